//===- c_api_optimize.cpp - Optimisation ---------------------------------===//

#include "builder/c_api_wrapping.h"
#include "target/96_optimize.h"

using namespace trelk;

// Hands a module and its target machine from C callers to the optimiser; both are dereferenced, so
// neither may be null, and the level is passed on without a range check.
TRELK_API void trelk_OptimizeModule(TrelkModuleRef Module,
                                    const trelk_TargetMachine *TM,
                                    void *UserData,
                                    trelk_DiagnosticCallback Callback,
                                    uint32_t Level, bool SizeLevel,
                                    trelk_DebugDataFlags DebugFlags) {
  optimizeModule(*unwrap(Module), *TM, UserData, Callback, Level, SizeLevel,
                 DebugFlags);
}
