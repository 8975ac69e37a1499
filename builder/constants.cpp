//===- constants.cpp - Scalar constants of the interface -----------------===//

#include "builder/constants.h"

#include "llvm/IR/DerivedTypes.h"
#include "llvm/Support/ErrorHandling.h"

using namespace llvm;

namespace trelk {

// Creates integer and zero constants for scalar types and, through the element type, for vectors.
Constant *constantInt(Type *Ty, uint64_t Value, bool IsSigned) {
  unsigned Bits = Ty->getScalarSizeInBits();
  APInt Wide(64, Value, IsSigned);
  // Truncation keeps the low bits: 300 becomes 44 in i8. With all 64 bits set, i128 receives -1 if
  // signed and 2^64 - 1 if not.
  return ConstantInt::get(Ty, IsSigned ? Wide.sextOrTrunc(Bits)
                                       : Wide.zextOrTrunc(Bits));
}

Constant *constantZero(Type *Ty) {
  if (Ty->isFloatingPointTy())
    return ConstantFP::get(Ty, 0.0);
  if (Ty->isIntegerTy())
    return ConstantInt::get(Ty, 0);
  if (auto *Ptr = dyn_cast<PointerType>(Ty))
    return ConstantPointerNull::get(Ptr);
  if (Ty->isStructTy() || Ty->isArrayTy())
    return ConstantAggregateZero::get(Ty);
  // Recurses once for the lane value and repeats it, so a vector of four floats becomes four times
  // 0.0. Using the element count covers scalable vectors too.
  if (auto *Vector = dyn_cast<VectorType>(Ty))
    return ConstantVector::getSplat(Vector->getElementCount(),
                                    constantZero(Vector->getElementType()));
  report_fatal_error("Unsupported type for trelk_ConstantZero");
}

} // namespace trelk
