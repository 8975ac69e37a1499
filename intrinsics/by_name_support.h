//===- by_name_support.h - Shared pieces of the emulation handlers -*- C++ -*-//
//
// Lane counts, shuffles and integer vector types used by every family of
// handlers. The lane count is that of the first operand.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_INTRINSICS_BY_NAME_SUPPORT_H
#define TRELK_INTRINSICS_BY_NAME_SUPPORT_H

#include "builder/body_builder.h"
#include "builder/multi_llvm.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"

namespace trelk {

using Mask = llvm::SmallVector<unsigned, 32>;

/// A shuffle-mask entry that gives a poison lane.
constexpr unsigned PoisonLane = ~0u;

inline unsigned lanes(llvm::Value *V) {
  return multiLLVMGetVectorNumElements(
      llvm::cast<llvm::VectorType>(V->getType()));
}

inline unsigned elementBits(llvm::Value *V) {
  return V->getType()->getScalarSizeInBits();
}

inline llvm::Value *shuffle(TrelkCustomFunctionBodyBuilder &B, llvm::Value *X,
                            llvm::Value *Y, llvm::ArrayRef<unsigned> M) {
  return multiLLVMCreateShuffleVector(B, X, Y, M);
}

/// A shuffle of \p X alone; the second source is undefined.
inline llvm::Value *shuffle(TrelkCustomFunctionBodyBuilder &B, llvm::Value *X,
                            llvm::ArrayRef<unsigned> M) {
  return shuffle(B, X, llvm::UndefValue::get(X->getType()), M);
}

/// \p Count bits of the immediate from bit \p Shift on, read from its 32-bit
/// pattern.
inline uint64_t immBits(int32_t Immediate, unsigned Shift, unsigned Count = 1) {
  if (Shift >= 64)
    return 0;
  return (uint64_t(uint32_t(Immediate)) >> Shift) &
         ((uint64_t(1) << Count) - 1);
}

/// \p Lanes lanes of an integer type \p Bits wide.
inline llvm::FixedVectorType *intVector(llvm::LLVMContext &C, unsigned Lanes,
                                        unsigned Bits) {
  return multiLLVMGetVectorType(llvm::IntegerType::get(C, Bits), Lanes);
}

} // namespace trelk

#endif
