//===- c_api_calls.cpp - Calls and memory compare ------------------------===//

#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"
#include "builder/call_builder.h"

#include "llvm/IR/Function.h"

using namespace llvm;
using namespace trelk;

// Builds a call in steps: a begin function allocates a CallBuilder, the add functions record
// arguments and a result range in it, and trelk_EndCall passes it to endCall together with the
// body's builder. The steps before the last ignore their Builder argument, so the insertion point
// that counts is the one at trelk_EndCall.
TRELK_API TrelkCallBuilderRef
trelk_BeginCall(TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Callee,
                int32_t TailKind) {
  return trelk::wrap(new CallBuilder(unwrap<llvm::Function>(Callee), TailKind));
}

TRELK_API TrelkCallBuilderRef trelk_BeginIndirectCall(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef CalleePointer,
    TrelkTypeRef FunctionType, int32_t TailKind) {
  // A direct call can take its signature from the callee, but a plain pointer needs it supplied.
  // The cast requires FunctionType to be a function type.
  return trelk::wrap(new CallBuilder(
      unwrap(CalleePointer), cast<llvm::FunctionType>(unwrap(FunctionType)),
      TailKind));
}

TRELK_API void trelk_AddCallArgument(TrelkFunctionBodyBuilderRef Builder,
                                     TrelkCallBuilderRef Call,
                                     TrelkValueRef Value) {
  unwrap(Call)->addArgument(unwrap(Value));
}

TRELK_API void
trelk_AddReturnIntRangeAssumptionToCall(TrelkFunctionBodyBuilderRef Builder,
                                        TrelkCallBuilderRef Call,
                                        TrelkValueRef Low, TrelkValueRef High) {
  // The bounds aren't symmetric: Low may be any constant, while High must be an integer constant.
  unwrap(Call)->addResultRange(unwrap<Constant>(Low),
                               unwrap<ConstantInt>(High));
}

TRELK_API TrelkValueRef trelk_EndCall(TrelkFunctionBodyBuilderRef Builder,
                                      TrelkCallBuilderRef Call) {
  return trelk::wrap(endCall(*unwrap(Builder), unwrap(Call)));
}

TRELK_API void trelk_CopyFunctionAttributesToCall(TrelkValueRef Function,
                                                  TrelkValueRef Call) {
  // Works on a finished call instruction, such as the result of trelk_EndCall, not on the handle
  // of a call still being built.
  copyFunctionAttributesToCall(*unwrap<llvm::Function>(Function),
                               *unwrap<CallBase>(Call));
}

TRELK_API TrelkValueRef trelk_Memcmp(TrelkFunctionBodyBuilderRef Builder,
                                     TrelkValueRef Lhs, TrelkValueRef Rhs,
                                     TrelkValueRef Length) {
  return trelk::wrap(
      createMemcmp(*unwrap(Builder), unwrap(Lhs), unwrap(Rhs), unwrap(Length)));
}
