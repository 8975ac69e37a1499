//===- memory.cpp - Memory access and aggregate elements -----------------===//

#include "builder/memory.h"
#include "builder/body_builder.h"
#include "builder/multi_llvm.h"

#include "llvm/ADT/bit.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"

#include <optional>

using namespace llvm;

namespace trelk {

namespace {

// Emits loads, stores, memory intrinsics, stack slots and aggregate element access through a body
// builder. The builder's function leads to the module, which supplies the data layout and
// intrinsic declarations, so that function must already belong to a module. Loads and stores start
// with the ABI alignment of their type, which a non-zero argument then replaces. A store of a
// large zero aggregate is handed on to the memset path, so its result is a general instruction.
Module &moduleOf(TrelkCustomFunctionBodyBuilder &B) {
  return *B.getFunction()->getParent();
}

// Zero is handled first because Align accepts only powers of two, and bit_floor(0) is 0. An
// argument of 12 gives 8.
MaybeAlign byteAlignment(uint32_t Alignment) {
  if (!Alignment)
    return std::nullopt;
  return Align(llvm::bit_floor(Alignment));
}

MDNode *invariantNode(Module &M) {
  NamedMDNode *Invariant = M.getOrInsertNamedMetadata(InvariantMetaName);
  // The first invariant load in a module adds the node; later ones find and share it.
  if (Invariant->getNumOperands() == 0)
    Invariant->addOperand(MDTuple::get(M.getContext(), {}));
  return Invariant->getOperand(0);
}

CallInst *createMemTransfer(TrelkCustomFunctionBodyBuilder &B, Intrinsic::ID Id,
                            Value *Dest, Value *Src, Value *Size,
                            uint32_t Alignment, bool Volatile) {
  // The overload types select the declaration in this order, for example llvm.memcpy.p0.p0.i64 for
  // two default-space pointers and a 64-bit size.
  Function *Decl = multiLLVMGetIntrinsicDeclaration(
      &moduleOf(B), Id, {Dest->getType(), Src->getType(), Size->getType()});
  CallInst *Call =
      multiLLVMCreateCall(B, Decl, {Dest, Src, Size, B.getInt1(Volatile)});
  // The alignment is kept as attributes on the call's pointer arguments, so it can be set only
  // once the call exists.
  if (MaybeAlign A = byteAlignment(Alignment)) {
    auto *Transfer = cast<MemTransferInst>(Call);
    Transfer->setDestAlignment(*A);
    Transfer->setSourceAlignment(*A);
  }
  return Call;
}

} // namespace

Value *createElementAddress(TrelkCustomFunctionBodyBuilder &B, Type *ElementTy,
                            Value *Ptr, ArrayRef<Value *> Indices) {
  // Without inbounds, an address outside the object does not by itself turn the result into
  // poison.
  return B.CreateGEP(ElementTy, Ptr, Indices, "", GEPNoWrapFlags::none());
}

LoadInst *createLoad(TrelkCustomFunctionBodyBuilder &B, Type *Ty, Value *Ptr,
                     uint32_t Alignment, LoadFlags Flags) {
  Module &M = moduleOf(B);
  const DataLayout &DL = M.getDataLayout();
  LoadInst *Load = B.CreateAlignedLoad(Ty, Ptr, DL.getABITypeAlign(Ty));
  if (MaybeAlign A = byteAlignment(Alignment))
    Load->setAlignment(*A);
  Load->setVolatile(Flags.Volatile);
  // LLVM rejects atomic loads of aggregates, so this flag needs a type such as an integer or a
  // pointer.
  if (Flags.Atomic)
    Load->setAtomic(AtomicOrdering::SequentiallyConsistent, SyncScope::System);
  if (Flags.Invariant)
    Load->setMetadata(LLVMContext::MD_invariant_load, invariantNode(M));
  if (Flags.Dereferenceable) {
    // LLVM accepts this metadata only on loads that yield a pointer.
    Constant *Bytes = B.getInt64(DL.getTypeAllocSize(Ty).getFixedValue());
    Load->setMetadata(
        LLVMContext::MD_dereferenceable,
        MDTuple::get(M.getContext(), {ConstantAsMetadata::get(Bytes)}));
  }
  return Load;
}

Instruction *createStore(TrelkCustomFunctionBodyBuilder &B, Value *Ptr,
                         Value *V, uint32_t Alignment, bool Volatile) {
  const DataLayout &DL = moduleOf(B).getDataLayout();
  Type *Ty = V->getType();
  uint64_t Bits = DL.getTypeSizeInBits(Ty).getFixedValue();
  // A zero [128 x i8] has exactly 1024 bits and stays a store; [129 x i8] has 1032 and becomes a
  // memset. Scalar zeros are not ConstantAggregateZero and stay stores.
  if (isa<ConstantAggregateZero>(V) && Bits > MaxZeroStoreBits) {
    // The memset is issued on a default address space pointer, so a pointer from another space is
    // cast first.
    Value *Dest =
        B.CreatePointerBitCastOrAddrSpaceCast(Ptr, multiLLVMBuilderGetPtrTy(B));
    // Bits are rounded up to whole bytes: 1025 bits give 129 bytes.
    return createMemset(B, Dest, B.getInt8(0), B.getInt64((Bits + 7) / 8),
                        Alignment, Volatile);
  }
  StoreInst *Store = B.CreateAlignedStore(V, Ptr, DL.getABITypeAlign(Ty));
  if (MaybeAlign A = byteAlignment(Alignment))
    Store->setAlignment(*A);
  Store->setVolatile(Volatile);
  return Store;
}

CallInst *createMemset(TrelkCustomFunctionBodyBuilder &B, Value *Dest,
                       Value *Byte, Value *Size, uint32_t Alignment,
                       bool Volatile) {
  // Only the pointer and size types are overloaded; Byte must be an i8.
  Function *Decl = multiLLVMGetIntrinsicDeclaration(
      &moduleOf(B), Intrinsic::memset, {Dest->getType(), Size->getType()});
  CallInst *Call =
      multiLLVMCreateCall(B, Decl, {Dest, Byte, Size, B.getInt1(Volatile)});
  // With 0 the call carries no alignment, unlike loads and stores, which fall back to the ABI
  // alignment.
  if (MaybeAlign A = byteAlignment(Alignment))
    cast<MemSetInst>(Call)->setDestAlignment(*A);
  return Call;
}

CallInst *createMemcpy(TrelkCustomFunctionBodyBuilder &B, Value *Dest,
                       Value *Src, Value *Size, uint32_t Alignment,
                       bool Volatile) {
  // The two ranges must not partly overlap; createMemmove is the choice when they may.
  return createMemTransfer(B, Intrinsic::memcpy, Dest, Src, Size, Alignment,
                           Volatile);
}

CallInst *createMemmove(TrelkCustomFunctionBodyBuilder &B, Value *Dest,
                        Value *Src, Value *Size, uint32_t Alignment,
                        bool Volatile) {
  return createMemTransfer(B, Intrinsic::memmove, Dest, Src, Size, Alignment,
                           Volatile);
}

AllocaInst *createAlloca(TrelkCustomFunctionBodyBuilder &B, Type *Ty,
                         Value *ArraySize, uint32_t Alignment, bool AtEntry) {
  const DataLayout &DL = moduleOf(B).getDataLayout();
  // Stays empty without AtEntry. Otherwise it restores the builder's position when the function
  // returns, after the slot has been created.
  std::optional<IRBuilderBase::InsertPointGuard> Guard;
  if (AtEntry) {
    Guard.emplace(B);
    // An entry-block slot is allocated once per call, while one inside a loop takes more stack on
    // each pass. ArraySize must already be available at this point, such as a constant or an
    // argument.
    BasicBlock &Entry = B.getFunction()->getEntryBlock();
    // Also takes the debug location of the instruction there.
    B.SetInsertPoint(&Entry, Entry.getFirstNonPHIIt());
  }
  // The data layout names the stack's address space, which is not 0 on some targets, so the slot's
  // pointer type can differ from the default one.
  AllocaInst *Slot = B.CreateAlloca(Ty, DL.getAllocaAddrSpace(), ArraySize);
  if (MaybeAlign A = byteAlignment(Alignment))
    Slot->setAlignment(*A);
  return Slot;
}

Value *createExtractFromAggregate(TrelkCustomFunctionBodyBuilder &B,
                                  Value *Aggregate, uint32_t Index) {
  return B.CreateExtractValue(Aggregate, {Index});
}

Value *createInsertIntoAggregate(TrelkCustomFunctionBodyBuilder &B,
                                 Value *Aggregate, Value *Element,
                                 uint32_t Index) {
  // The result is a new aggregate value; the one passed in keeps its old element.
  return B.CreateInsertValue(Aggregate, Element, {Index});
}

} // namespace trelk
