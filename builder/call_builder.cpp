//===- call_builder.cpp - Calls and memory compare -----------------------===//

#include "builder/call_builder.h"
#include "builder/body_builder.h"
#include "builder/multi_llvm.h"
#include "builder/trelk_internal.h"

#include "llvm/IR/MDBuilder.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace trelk {

// Turns a collected call description into a call instruction, and offers attribute copying and a
// memory compare call beside it. Callee, arguments and an optional result range gather in the
// builder; emission reads them without changing them, and endCall then frees the builder. The
// range is stored half-open, as LLVM's range metadata expects.
void CallBuilder::addResultRange(Constant *Low, ConstantInt *High) {
  RangeLow = Low;
  RangeEnd = ConstantInt::get(High->getType(), High->getValue() + 1);
}

CallInst *CallBuilder::emit(TrelkCustomFunctionBodyBuilder &B) const {
  CallInst *Call;
  if (Callee) {
    Call = B.CreateCall(Callee->getFunctionType(), Callee, Arguments);
    // LLVM treats a call whose convention differs from its callee's as undefined behaviour, so the
    // convention must be copied.
    Call->setCallingConv(Callee->getCallingConv());
    const AttributeList &Attrs = Callee->getAttributes();
    for (unsigned I = 0, E = Arguments.size(); I != E; ++I)
      for (Attribute A : multiLLVMGetParamAttrs(Attrs, I))
        Call->addParamAttr(I, A);
  } else {
    Call =
        multiLLVMCreateCall(B, FunctionCallee(FnTy, CalleePointer), Arguments);
  }

  // Other values leave the tail call kind as it was created.
  switch (TailKind) {
  case CallNoTail:
    Call->setTailCallKind(CallInst::TCK_NoTail);
    break;
  case CallTail:
    Call->setTailCallKind(CallInst::TCK_Tail);
    break;
  case CallMustTail:
    Call->setTailCallKind(CallInst::TCK_MustTail);
    break;
  default:
    break;
  }

  if (Callee && multiLLVMGetRetAttrs(Callee->getAttributes())
                    .hasAttribute(Attribute::NoAlias))
    multiLLVMAddRetAttr(*Call, Attribute::NoAlias);

  if (RangeLow) {
    Type *Ty = Call->getType();
    // The bounds are cut to the result type, so they must be at least as wide. For an i8 result,
    // the i32 range 0 to 255 is stored as 0 and 256, which truncate to 0 and 0; createRange
    // returns null for equal bounds and no metadata is attached.
    Call->setMetadata(
        LLVMContext::MD_range,
        MDBuilder(B.getContext())
            .createRange(ConstantExpr::getTruncOrBitCast(RangeLow, Ty),
                         ConstantExpr::getTruncOrBitCast(RangeEnd, Ty)));
  }
  return Call;
}

CallInst *endCall(TrelkCustomFunctionBodyBuilder &B, CallBuilder *CB) {
  CallInst *Call = CB->emit(B);
  delete CB;
  return Call;
}

void copyFunctionAttributesToCall(const Function &F, CallBase &Call) {
  // Attributes set by emit are lost here, but the calling convention, tail kind and range metadata
  // remain.
  Call.setAttributes(F.getAttributes());
}

CallInst *createMemcmp(TrelkCustomFunctionBodyBuilder &B, Value *Lhs,
                       Value *Rhs, Value *Length) {
  PointerType *PtrTy = multiLLVMBuilderGetPtrTy(B);
  // The declaration fixes the length as i64, so a narrower length must be extended by the caller
  // first.
  auto *Ty =
      FunctionType::get(B.getInt32Ty(), {PtrTy, PtrTy, B.getInt64Ty()}, false);
  FunctionCallee Memcmp = getOrInsertFunction(
      *B.getFunction()->getParent(), MemcmpFunctionName, Ty, /*Tag=*/false);
  return multiLLVMCreateCall(B, Memcmp, {Lhs, Rhs, Length});
}

} // namespace trelk
