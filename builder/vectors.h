//===- vectors.h - Vector lanes, shuffles and lane counts -------*- C++ -*-===//

#ifndef TRELK_BUILDER_VECTORS_H
#define TRELK_BUILDER_VECTORS_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/IR/Constant.h"
#include "llvm/IR/Value.h"

namespace trelk {

class TrelkCustomFunctionBodyBuilder;

llvm::Value *vectorGetComponent(TrelkCustomFunctionBodyBuilder &B,
                                llvm::Value *Vector, llvm::Value *Index);
/// The lane becomes an i64 constant.
llvm::Value *vectorGetComponentFixed(TrelkCustomFunctionBodyBuilder &B,
                                     llvm::Value *Vector, unsigned Lane);
llvm::Value *vectorSetComponent(TrelkCustomFunctionBodyBuilder &B,
                                llvm::Value *Vector, llvm::Value *Element,
                                llvm::Value *Index);
llvm::Value *vectorSetComponentFixed(TrelkCustomFunctionBodyBuilder &B,
                                     llvm::Value *Vector, llvm::Value *Element,
                                     unsigned Lane);
/// Undefined elements of the constant \p Mask give undefined lanes.
llvm::Value *vectorShuffle(TrelkCustomFunctionBodyBuilder &B, llvm::Value *A,
                           llvm::Value *Bv, llvm::Constant *Mask);
llvm::Value *vectorShuffleFixed(TrelkCustomFunctionBodyBuilder &B,
                                llvm::Value *A, llvm::Value *Bv,
                                llvm::ArrayRef<unsigned> Mask);

/// The most lanes convertToVector takes or gives.
constexpr unsigned MaxConvertedLanes = 8;

/// \p V with \p Lanes lanes: a splat of a scalar; a vector as it is when the
/// count matches, else its first lanes, widened with copies of its first
/// lane or, with \p UndefinedTail, undefined lanes.
llvm::Value *convertToVector(TrelkCustomFunctionBodyBuilder &B, llvm::Value *V,
                             unsigned Lanes, bool UndefinedTail);

} // namespace trelk

#endif
