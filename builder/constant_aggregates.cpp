//===- constant_aggregates.cpp - Constant vectors, arrays, structs -------===//

#include "builder/constant_aggregates.h"

#include "llvm/IR/DerivedTypes.h"
#include "llvm/Support/ErrorHandling.h"

using namespace llvm;

namespace trelk {

// Collects constants and folds them into one vector, array or structure. Elements are adjusted to
// the element type on entry, so building can rely on uniform types; structure members are stored
// unchanged and must match their fields. Ending a builder frees it, while the resulting constant
// belongs to the context.
void ConstantAggregateBuilder::add(Constant *C) {
  if ((Kind == AggregateVector || Kind == AggregateArray) && C->getType() != Ty)
    C = ConstantExpr::getBitCast(C, Ty);
  Elements.push_back(C);
}

Constant *ConstantAggregateBuilder::build() const {
  switch (Kind) {
  case AggregateVector:
    if (Elements.empty())
      return nullptr;
    // The lane type comes from the elements, not from Ty; the two agree because add has already
    // cast them.
    return ConstantVector::get(Elements);
  case AggregateArray:
    return ConstantArray::get(ArrayType::get(Ty, Elements.size()), Elements);
  case AggregateStructure:
    return ConstantStruct::get(cast<StructType>(Ty), Elements);
  default:
    return nullptr;
  }
}

ConstantAggregateBuilder *beginConstantAggregate(int32_t Kind, Type *Ty) {
  // Checked early because build casts Ty to StructType.
  if (Kind == AggregateStructure && !Ty->isStructTy())
    report_fatal_error("Type parameter must to a structure type when creating "
                       "a structure with trelk_BeginConstantAggregate");
  return new ConstantAggregateBuilder(Kind, Ty);
}

Constant *endConstantAggregate(ConstantAggregateBuilder *B) {
  Constant *Result = B->build();
  delete B;
  return Result;
}

} // namespace trelk
