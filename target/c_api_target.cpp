//===- c_api_target.cpp - Target machines, binding and finalisation ------===//

#include "builder/c_api_wrapping.h"
#include "target/90_target.h"

using namespace trelk;

// Covers the life of a target machine for C callers: it is created from plain numbers, bound to
// modules, used to finalise them and destroyed in the end. Modules and machines are unwrapped and
// passed on, with no state kept here.
TRELK_API trelk_TargetMachine *
trelk_CreateTargetMachine(int32_t Platform, const char *OSVersion,
                          uint32_t Processor, bool InMemory,
                          int32_t ObjectFormat, int32_t PrecisionLevel,
                          int32_t OptimizationLevel, int32_t FloatMode,
                          int32_t BranchProtection, bool WasmThreads) {
  // The braces fill the options by position. Several neighbours share the type int32_t, so a
  // swapped pair would still compile.
  return createTargetMachine({Platform, OSVersion, Processor, InMemory,
                              ObjectFormat, PrecisionLevel, OptimizationLevel,
                              FloatMode, BranchProtection, WasmThreads});
}

// The caller owns the machine and ends its life here; a null pointer is accepted by delete.
TRELK_API void trelk_DestroyTargetMachine(trelk_TargetMachine *TM) {
  delete TM;
}

TRELK_API uint32_t trelk_GetTargetCpuFromHost() {
  return getTargetCpuFromHost();
}

TRELK_API void trelk_SetTargetMachineForModule(TrelkModuleRef Module,
                                               trelk_TargetMachine *TM) {
  setTargetMachineForModule(*unwrap(Module), *TM);
}

TRELK_API void trelk_FinalizeModule(TrelkModuleRef Module,
                                    trelk_TargetMachine *TM) {
  finalizeModule(*unwrap(Module), *TM);
}

TRELK_API void trelk_EnableContextSavePassForModule(TrelkModuleRef Module) {
  enableContextSavePassForModule(*unwrap(Module));
}
