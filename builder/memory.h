//===- memory.h - Memory access and aggregate elements ---------*- C++ -*-===//
//
// Element addresses, loads, stores, the memory intrinsics, stack allocations
// and aggregate element access, emitted through a body builder. Alignment
// arguments are byte counts: 0 keeps LLVM's default, any other value is
// rounded down to a power of two.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_BUILDER_MEMORY_H
#define TRELK_BUILDER_MEMORY_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/IR/Instructions.h"

namespace trelk {

class TrelkCustomFunctionBodyBuilder;

/// Named metadata whose one operand, the empty tuple, is the
/// invariant.load node of every invariant load of the module.
inline constexpr char InvariantMetaName[] = "trelk.invariant";

/// Zero aggregates wider than this many bits are stored with a memset.
inline constexpr uint64_t MaxZeroStoreBits = 1024;

/// A getelementptr without inbounds or other no-wrap flags.
llvm::Value *createElementAddress(TrelkCustomFunctionBodyBuilder &B,
                                  llvm::Type *ElementTy, llvm::Value *Ptr,
                                  llvm::ArrayRef<llvm::Value *> Indices);

struct LoadFlags {
  bool Volatile = false;
  /// Sequentially consistent, system scope.
  bool Atomic = false;
  /// invariant.load with the module's shared node.
  bool Invariant = false;
  /// dereferenceable by the allocation size of the loaded type.
  bool Dereferenceable = false;
};

llvm::LoadInst *createLoad(TrelkCustomFunctionBodyBuilder &B, llvm::Type *Ty,
                           llvm::Value *Ptr, uint32_t Alignment,
                           LoadFlags Flags);
/// A store of \p V, or a memset of zeros when \p V is a zero aggregate of
/// more than MaxZeroStoreBits.
llvm::Instruction *createStore(TrelkCustomFunctionBodyBuilder &B,
                               llvm::Value *Ptr, llvm::Value *V,
                               uint32_t Alignment, bool Volatile);

llvm::CallInst *createMemset(TrelkCustomFunctionBodyBuilder &B,
                             llvm::Value *Dest, llvm::Value *Byte,
                             llvm::Value *Size, uint32_t Alignment,
                             bool Volatile);
/// \p Alignment applies to both pointers.
llvm::CallInst *createMemcpy(TrelkCustomFunctionBodyBuilder &B,
                             llvm::Value *Dest, llvm::Value *Src,
                             llvm::Value *Size, uint32_t Alignment,
                             bool Volatile);
llvm::CallInst *createMemmove(TrelkCustomFunctionBodyBuilder &B,
                              llvm::Value *Dest, llvm::Value *Src,
                              llvm::Value *Size, uint32_t Alignment,
                              bool Volatile);

/// An alloca of \p ArraySize (null: one) values of \p Ty. With \p AtEntry it
/// goes in front of the entry block's first non-PHI instruction, with that
/// instruction's debug location, and the insertion point and debug location
/// stay as they were.
llvm::AllocaInst *createAlloca(TrelkCustomFunctionBodyBuilder &B,
                               llvm::Type *Ty, llvm::Value *ArraySize,
                               uint32_t Alignment, bool AtEntry);

llvm::Value *createExtractFromAggregate(TrelkCustomFunctionBodyBuilder &B,
                                        llvm::Value *Aggregate, uint32_t Index);
llvm::Value *createInsertIntoAggregate(TrelkCustomFunctionBodyBuilder &B,
                                       llvm::Value *Aggregate,
                                       llvm::Value *Element, uint32_t Index);

} // namespace trelk

#endif
