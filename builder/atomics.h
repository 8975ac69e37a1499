//===- atomics.h - Sequentially consistent atomics --------------*- C++ -*-===//
//
// Every access is seq_cst in the system scope, aligned to the store size of
// its value. Pointers never reach an atomic instruction: they travel as
// integers of the pointer's width. cmpxchg takes no floating-point values
// either, so those compare-exchange their bits.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_BUILDER_ATOMICS_H
#define TRELK_BUILDER_ATOMICS_H

#include "llvm/IR/Instructions.h"

namespace trelk {

class TrelkCustomFunctionBodyBuilder;

/// atomicrmw \p Op of an integer; returns the old value.
llvm::AtomicRMWInst *atomicReadModifyWrite(TrelkCustomFunctionBodyBuilder &B,
                                           llvm::AtomicRMWInst::BinOp Op,
                                           llvm::Value *Ptr, llvm::Value *V);
/// The old value, of \p V's type.
llvm::Value *atomicExchange(TrelkCustomFunctionBodyBuilder &B, llvm::Value *Ptr,
                            llvm::Value *V);
/// The value that was in memory, of \p Expected's type; the caller compares
/// it with \p Expected to learn whether \p New was stored.
llvm::Value *atomicCompareExchange(TrelkCustomFunctionBodyBuilder &B,
                                   llvm::Value *Ptr, llvm::Value *Expected,
                                   llvm::Value *New);
void atomicMemoryBarrier(TrelkCustomFunctionBodyBuilder &B);

} // namespace trelk

#endif
