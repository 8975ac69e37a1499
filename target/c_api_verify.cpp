//===- c_api_verify.cpp - Verification, dispatch cross-check, exports -----===//

#include "builder/c_api_wrapping.h"
#include "target/94_verify.h"

#include <vector>

using namespace trelk;

// Offers C callers the checks on finished modules, and the listing of external functions through a
// name callback; messages go to the caller's callback and the checks report their outcome as a
// bool.
TRELK_API bool trelk_VerifyModule(TrelkModuleRef Module, void *UserData,
                                  trelk_MessageCallback Callback) {
  return verifyModule(*unwrap(Module), UserData, Callback);
}

TRELK_API bool trelk_CrossVerifyModulesForDispatch(
    TrelkModuleRef *Modules, const uint32_t *ProcessorIds, size_t Count,
    void *UserData, trelk_MessageCallback Callback) {
  std::vector<const llvm::Module *> List;
  for (size_t I = 0; I != Count; ++I)
    List.push_back(unwrap(Modules[I]));
  return crossVerifyModulesForDispatch(
      List, llvm::ArrayRef<uint32_t>(ProcessorIds, Count), UserData, Callback);
}

TRELK_API void trelk_GetExternalFunctionsInModule(TrelkModuleRef Module,
                                                  trelk_NameCallback Callback) {
  getExternalFunctionsInModule(*unwrap(Module), Callback);
}
