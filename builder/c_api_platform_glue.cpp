//===- c_api_platform_glue.cpp - Aborts, frames, set-jump and long-jump --===//

#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"
#include "builder/platform_glue.h"

#include "llvm/ADT/SmallVector.h"

using namespace llvm;
using namespace trelk;

TRELK_API void trelk_AbortTrampoline(TrelkFunctionBodyBuilderRef Builder,
                                     TrelkModuleRef *Modules, int32_t Count) {
  SmallVector<Module *, 4> List;
  for (int32_t I = 0; I < Count; ++I)
    List.push_back(unwrap(Modules[I]));
  installAbortTrampoline(*unwrap(Builder), List);
}

TRELK_API void trelk_RegisterFrameInfo(TrelkModuleRef Module,
                                       TrelkFunctionBodyBuilderRef Builder) {
  registerFrameInfo(*unwrap(Module), *unwrap(Builder));
}

TRELK_API TrelkValueRef trelk_SetJump(TrelkFunctionBodyBuilderRef Builder,
                                      TrelkValueRef Buffer) {
  return trelk::wrap(createSetJump(*unwrap(Builder), unwrap(Buffer)));
}

TRELK_API void trelk_LongJump(TrelkFunctionBodyBuilderRef Builder,
                              TrelkValueRef Buffer) {
  createLongJump(*unwrap(Builder), unwrap(Buffer));
}

TRELK_API TrelkValueRef trelk_DebugTrap(TrelkFunctionBodyBuilderRef Builder) {
  return trelk::wrap(createDebugTrap(*unwrap(Builder)));
}
