//===- constant_aggregates.h - Constant vectors, arrays, structs -*- C++
//-*-===//

#ifndef TRELK_BUILDER_CONSTANT_AGGREGATES_H
#define TRELK_BUILDER_CONSTANT_AGGREGATES_H

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Constants.h"

namespace trelk {

enum ConstantAggregateKind : int32_t {
  AggregateVector = 0,
  AggregateArray = 1,
  AggregateStructure = 2,
};

/// Collects the elements of one constant aggregate, from
/// beginConstantAggregate to endConstantAggregate.
class ConstantAggregateBuilder {
public:
  /// \p Ty is the element type of vectors and arrays, the structure type of
  /// structures. Other kinds are accepted and build nothing.
  ConstantAggregateBuilder(int32_t Kind, llvm::Type *Ty) : Kind(Kind), Ty(Ty) {}

  /// Appends \p C; vector and array elements of another type are bit-cast to
  /// the element type.
  void add(llvm::Constant *C);
  /// The aggregate of the elements added so far, or null for other kinds
  /// and for a vector without elements (LLVM has no vector of zero lanes).
  llvm::Constant *build() const;

private:
  int32_t Kind;
  llvm::Type *Ty;
  llvm::SmallVector<llvm::Constant *, 16> Elements;
};

/// A new builder; fatal when a structure is asked for with a type that is
/// not a structure type.
ConstantAggregateBuilder *beginConstantAggregate(int32_t Kind, llvm::Type *Ty);
/// The aggregate (see ConstantAggregateBuilder::build); deletes \p B.
llvm::Constant *endConstantAggregate(ConstantAggregateBuilder *B);

} // namespace trelk

#endif
