//===- constants.h - Scalar constants of the interface ---------*- C++ -*-===//

#ifndef TRELK_BUILDER_CONSTANTS_H
#define TRELK_BUILDER_CONSTANTS_H

#include "llvm/IR/Constants.h"

namespace trelk {

/// An integer constant of \p Ty (a splat for integer vectors) from the low
/// bits of \p Value, sign- or zero-extended to wider types.
llvm::Constant *constantInt(llvm::Type *Ty, uint64_t Value, bool IsSigned);
/// The zero of a first-class value type; fatal for other types.
llvm::Constant *constantZero(llvm::Type *Ty);

} // namespace trelk

#endif
