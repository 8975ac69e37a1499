//===- c_api_context.cpp - Version, context and error handler ------------===//

#include "builder/c_api_wrapping.h"
#include "builder/error_handler.h"

#include "llvm/Config/llvm-config.h"

using namespace trelk;

// Answers version queries with fixed numbers and manages the context and the process's error
// handler.
TRELK_API int32_t trelk_GetStubArchitecture() { return 0; }

TRELK_API int32_t trelk_GetVersion() { return 108 << 8; }

TRELK_API int32_t trelk_GetLLVMMajorVersion() { return LLVM_VERSION_MAJOR; }

TRELK_API TrelkContextRef trelk_CreateContext() {
  return trelk::wrap(createContext());
}

TRELK_API void trelk_DestroyContext(TrelkContextRef Context) {
  // Types and constants live in the context, so their handles die with it.
  delete unwrap(Context);
}

TRELK_API TrelkModuleRef trelk_GetSharedModule(TrelkContextRef Context) {
  return trelk::wrap(unwrap(Context)->getSharedModule());
}

TRELK_API void trelk_InstallErrorHandler(trelk_ErrorHandlerCallback Callback) {
  installErrorHandler(Callback);
}

TRELK_API void trelk_RemoveErrorHandler() { removeErrorHandler(); }
