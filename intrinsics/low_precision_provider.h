//===- low_precision_provider.h - Short float approximations ---*- C++ -*-===//
//
// At precision level 3, single-precision exponentials, logarithms and the
// remainder that are still declarations during optimisation get short
// polynomial bodies of integer and floating-point instructions.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_INTRINSICS_LOW_PRECISION_PROVIDER_H
#define TRELK_INTRINSICS_LOW_PRECISION_PROVIDER_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Value.h"

struct trelk_TargetMachine;

namespace trelk {

class TrelkCustomFunctionBodyBuilder;

bool LowPrecisionIntrinsicProvider(llvm::Function &Declaration,
                                   const trelk_TargetMachine &TM,
                                   bool AtFinalize);

/// The i32 type of the shape of the float type \p Ty.
llvm::Type *getCorrespondingIntType(llvm::Type *Ty);
/// A float constant (splatted for vectors) of the double \p V.
llvm::Constant *makeConstant(llvm::Type *Ty, double V);
/// An i32 constant of the shape of \p Ty.
llvm::Constant *makeConstant(llvm::Type *Ty, unsigned V);
llvm::Constant *makeConstant(llvm::Type *Ty, int V);

#define TRELK_LOW_PRECISION_BODY(Name)                                         \
  llvm::Value *build_##Name(const trelk_TargetMachine &TM,                     \
                            TrelkCustomFunctionBodyBuilder &B,                 \
                            llvm::ArrayRef<llvm::Value *> Args);
TRELK_LOW_PRECISION_BODY(log2)
TRELK_LOW_PRECISION_BODY(log)
TRELK_LOW_PRECISION_BODY(log10)
TRELK_LOW_PRECISION_BODY(exp)
TRELK_LOW_PRECISION_BODY(exp2)
TRELK_LOW_PRECISION_BODY(exp10)
TRELK_LOW_PRECISION_BODY(fmod)
#undef TRELK_LOW_PRECISION_BODY

} // namespace trelk

#endif
