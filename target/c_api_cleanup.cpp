//===- c_api_cleanup.cpp - Deterministic module clean-up ------------------===//

#include "builder/c_api_wrapping.h"
#include "target/95_cleanup.h"

using namespace trelk;

// Lets C callers run the module clean-up; both handles are dereferenced and must not be null.
TRELK_API void trelk_CleanupModule(TrelkModuleRef Module,
                                   trelk_TargetMachine *TM) {
  cleanupModule(*unwrap(Module), *TM);
}
