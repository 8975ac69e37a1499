//===- atomics.cpp - Sequentially consistent atomics ---------------------===//

#include "builder/atomics.h"
#include "builder/arithmetic.h"
#include "builder/body_builder.h"
#include "builder/multi_llvm.h"

using namespace llvm;

namespace trelk {

namespace {

constexpr AtomicOrdering SeqCst = AtomicOrdering::SequentiallyConsistent;

// The integer of the data layout's pointer width in address space 0.
IntegerType *pointerSizedInt(TrelkCustomFunctionBodyBuilder &B) {
  const DataLayout &DL = B.getFunction()->getParent()->getDataLayout();
  return B.getIntNTy(DL.getPointerSizeInBits(0));
}

// How a value type reaches an atomic instruction: pointers as pointer-sized
// integers; with \p FloatBits, floating-point values as integers of their
// width. Null when the type goes as it is.
IntegerType *exchangeType(TrelkCustomFunctionBodyBuilder &B, Type *Ty,
                          bool FloatBits) {
  if (Ty->isPointerTy())
    return pointerSizedInt(B);
  if (FloatBits && Ty->isFloatingPointTy())
    return B.getIntNTy(Ty->getPrimitiveSizeInBits().getFixedValue());
  return nullptr;
}

Value *toExchangeType(TrelkCustomFunctionBodyBuilder &B, Value *V,
                      IntegerType *IntTy) {
  if (V->getType()->isPointerTy())
    return pointerToInt(B, V, IntTy);
  return bitCastTo(&B, V, IntTy);
}

Value *fromExchangeType(TrelkCustomFunctionBodyBuilder &B, Value *V, Type *Ty) {
  if (Ty->isPointerTy())
    return intToPointer(B, V, Ty);
  return bitCastTo(&B, V, Ty);
}

// The address as a pointer to the exchanged integer.
Value *exchangeAddress(TrelkCustomFunctionBodyBuilder &B, Value *Ptr,
                       IntegerType *IntTy) {
  return bitCastTo(&B, Ptr, multiLLVMGetOpaquePointerType(IntTy->getContext()));
}

} // namespace

AtomicRMWInst *atomicReadModifyWrite(TrelkCustomFunctionBodyBuilder &B,
                                     AtomicRMWInst::BinOp Op, Value *Ptr,
                                     Value *V) {
  return B.CreateAtomicRMW(Op, Ptr, V, MaybeAlign(), SeqCst);
}

Value *atomicExchange(TrelkCustomFunctionBodyBuilder &B, Value *Ptr, Value *V) {
  Type *Ty = V->getType();
  IntegerType *IntTy = exchangeType(B, Ty, /*FloatBits=*/false);
  if (!IntTy)
    return atomicReadModifyWrite(B, AtomicRMWInst::Xchg, Ptr, V);
  Value *Old = atomicReadModifyWrite(B, AtomicRMWInst::Xchg,
                                     exchangeAddress(B, Ptr, IntTy),
                                     toExchangeType(B, V, IntTy));
  return fromExchangeType(B, Old, Ty);
}

Value *atomicCompareExchange(TrelkCustomFunctionBodyBuilder &B, Value *Ptr,
                             Value *Expected, Value *New) {
  Type *Ty = Expected->getType();
  IntegerType *IntTy = exchangeType(B, Ty, /*FloatBits=*/true);
  if (IntTy) {
    Ptr = exchangeAddress(B, Ptr, IntTy);
    Expected = toExchangeType(B, Expected, IntTy);
    New = toExchangeType(B, New, IntTy);
  }
  AtomicCmpXchgInst *Exchange =
      B.CreateAtomicCmpXchg(Ptr, Expected, New, MaybeAlign(), SeqCst, SeqCst);
  Value *Old = B.CreateExtractValue(Exchange, 0);
  return IntTy ? fromExchangeType(B, Old, Ty) : Old;
}

void atomicMemoryBarrier(TrelkCustomFunctionBodyBuilder &B) {
  B.CreateFence(SeqCst);
}

} // namespace trelk
