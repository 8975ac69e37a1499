//===- c_api_cloning.cpp - Function cloning across modules ---------------===//

#include "builder/c_api_wrapping.h"
#include "builder/function_cloning.h"

using namespace llvm;
using namespace trelk;

// Forwards cloning requests between functions and modules, leaving the work to the cloning
// helpers. Destination precedes Source where both are given, and TargetMachine isn't consulted.
TRELK_API void trelk_CloneFunctionInto(trelk_TargetMachine *TargetMachine,
                                       TrelkValueRef Destination,
                                       TrelkValueRef Source,
                                       bool TagForTargetCpu) {
  cloneFunctionInto(*unwrap<Function>(Destination), *unwrap<Function>(Source),
                    TagForTargetCpu);
}

TRELK_API TrelkValueRef trelk_CloneFunctionWithoutBodyToModule(
    TrelkValueRef Function, TrelkModuleRef Module) {
  // The parameter named Function hides the LLVM class of that name, hence the qualified
  // llvm::Function; the two functions without such a parameter use the short form.
  return trelk::wrap(cloneFunctionWithoutBodyToModule(
      *unwrap<llvm::Function>(Function), *unwrap(Module)));
}

TRELK_API void trelk_CopyFunctionLinkage(TrelkValueRef Destination,
                                         TrelkValueRef Source) {
  copyFunctionLinkage(*unwrap<Function>(Destination),
                      *unwrap<Function>(Source));
}
