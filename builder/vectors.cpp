//===- vectors.cpp - Vector lanes, shuffles and lane counts --------------===//

#include "builder/vectors.h"
#include "builder/body_builder.h"
#include "builder/multi_llvm.h"

#include "llvm/IR/Constants.h"

using namespace llvm;

namespace trelk {

// Emits lane reads, lane writes and shuffles through the body builder, and adapts values to a
// wanted lane count. The plain variants take the lane or mask as an IR value, the Fixed ones as
// numbers known while building. Writes return a new vector value and leave the operand unchanged.
Value *vectorGetComponent(TrelkCustomFunctionBodyBuilder &B, Value *Vector,
                          Value *Index) {
  return B.CreateExtractElement(Vector, Index);
}

Value *vectorGetComponentFixed(TrelkCustomFunctionBodyBuilder &B, Value *Vector,
                               unsigned Lane) {
  return multiLLVMExtractElement(B, Vector, Lane);
}

Value *vectorSetComponent(TrelkCustomFunctionBodyBuilder &B, Value *Vector,
                          Value *Element, Value *Index) {
  return B.CreateInsertElement(Vector, Element, Index);
}

Value *vectorSetComponentFixed(TrelkCustomFunctionBodyBuilder &B, Value *Vector,
                               Value *Element, unsigned Lane) {
  return B.CreateInsertElement(Vector, Element, B.getInt64(Lane));
}

Value *vectorShuffle(TrelkCustomFunctionBodyBuilder &B, Value *A, Value *Bv,
                     Constant *Mask) {
  // The result has as many lanes as Mask has elements, whatever the length of A and Bv.
  return B.CreateShuffleVector(A, Bv, Mask);
}

Value *vectorShuffleFixed(TrelkCustomFunctionBodyBuilder &B, Value *A,
                          Value *Bv, ArrayRef<unsigned> Mask) {
  return multiLLVMCreateShuffleVector(B, A, Bv, Mask);
}

Value *convertToVector(TrelkCustomFunctionBodyBuilder &B, Value *V,
                       unsigned Lanes, bool UndefinedTail) {
  auto *VectorTy = dyn_cast<VectorType>(V->getType());
  if (!VectorTy)
    return B.CreateVectorSplat(Lanes, V);
  unsigned Have = multiLLVMGetVectorNumElements(VectorTy);
  if (Have == Lanes)
    return V;
  // Lane Have is lane 0 of the second operand.
  unsigned Mask[MaxConvertedLanes];
  // Lanes may be at most MaxConvertedLanes, the size of Mask. Widening 2 lanes to 4 gives 0, 1, 2,
  // 2; narrowing 4 to 2 gives 0, 1 and never reaches the second operand.
  for (unsigned I = 0; I != Lanes; ++I)
    Mask[I] = I < Have ? I : Have;
  // With V as second operand, the index Have selects V's own lane 0 again, which fills the tail
  // with copies of it.
  Value *Tail = UndefinedTail ? UndefValue::get(VectorTy) : V;
  return multiLLVMCreateShuffleVector(B, V, Tail, ArrayRef(Mask, Lanes));
}

} // namespace trelk
