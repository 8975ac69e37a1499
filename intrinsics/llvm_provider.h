//===- llvm_provider.h - Own intrinsics from LLVM intrinsics ---*- C++ -*-===//
//
// Gives own intrinsic declarations (and the C library's sqrt and sqrtf)
// bodies built from LLVM intrinsics and plain instructions. At finalisation
// it implements the numbers with a short body of their own; during
// optimisation only the half precision fmod.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_INTRINSICS_LLVM_PROVIDER_H
#define TRELK_INTRINSICS_LLVM_PROVIDER_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Value.h"

struct trelk_TargetMachine;

namespace trelk {

class TrelkCustomFunctionBodyBuilder;

inline constexpr char CompressShuffleMaskArrayName[] =
    "trelk.compress.shuffle_mask_array";
inline constexpr char CompressPopcountArrayName[] =
    "trelk.compress.popcount_array";

bool LlvmIntrinsicProvider(llvm::Function &Declaration,
                           const trelk_TargetMachine &TM, bool AtFinalize);

// The bodies of the operations: each emits at the builder's insertion point
// and returns the result.
#define TRELK_LLVM_BODY(Name)                                                  \
  llvm::Value *trelk_llvm_##Name(const trelk_TargetMachine &TM,                \
                                 TrelkCustomFunctionBodyBuilder &B,            \
                                 llvm::ArrayRef<llvm::Value *> Args);
TRELK_LLVM_BODY(bitmask)
TRELK_LLVM_BODY(dot)
TRELK_LLVM_BODY(compress)
TRELK_LLVM_BODY(fma)
TRELK_LLVM_BODY(mad)
TRELK_LLVM_BODY(minnum)
TRELK_LLVM_BODY(maxnum)
TRELK_LLVM_BODY(copysign)
TRELK_LLVM_BODY(sign)
TRELK_LLVM_BODY(csum)
TRELK_LLVM_BODY(any)
TRELK_LLVM_BODY(all)
TRELK_LLVM_BODY(lzcnt)
TRELK_LLVM_BODY(tzcnt)
#undef TRELK_LLVM_BODY

} // namespace trelk

#endif
