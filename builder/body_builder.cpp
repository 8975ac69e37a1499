//===- body_builder.cpp - The instruction builder of a function body -----===//

#include "builder/body_builder.h"
#include "builder/multi_llvm.h"

#include "llvm/ADT/bit.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Metadata.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;

namespace trelk {

// Emits a function body block by block. beginFunctionBody creates the entry block and a
// heap-allocated builder, labels and locals are then added through that builder, and
// endFunctionBody emits the parameter assumptions and deletes it. Labels join the function when
// created but receive code only once emitLabel moves the insertion point to them. Local slots go
// into the entry block, wherever the builder currently stands.
BasicBlock *TrelkCustomFunctionBodyBuilder::createLabel(StringRef Name) {
  return BasicBlock::Create(getContext(), Name, getFunction());
}

// Control falls through into BB: a branch is added only when the current block lacks a terminator,
// since a block may have just one, at its end.
void TrelkCustomFunctionBodyBuilder::emitLabel(BasicBlock *BB) {
  BasicBlock *Current = GetInsertBlock();
  if (Current->empty() || !Current->back().isTerminator())
    CreateBr(BB);
  SetInsertPoint(BB);
}

// Null and a void-typed value both give ret void, so the result of a void call can be passed on
// directly.
ReturnInst *TrelkCustomFunctionBodyBuilder::createReturn(Value *V) {
  if (!V || V->getType()->isVoidTy())
    return CreateRetVoid();
  return CreateRet(V);
}

// An alloca in the entry block runs once per call, even when the variable is declared inside a
// loop, and stays open to promotion to a register.
AllocaInst *
TrelkCustomFunctionBodyBuilder::createLocalVariable(Type *Ty, StringRef Name,
                                                    uint32_t Alignment) {
  const DataLayout &DL = getModule().getDataLayout();
  BasicBlock &Entry = getFunction()->getEntryBlock();
  auto *Slot =
      new AllocaInst(Ty, DL.getAllocaAddrSpace(), /*ArraySize=*/nullptr,
                     DL.getPrefTypeAlign(Ty), Name, &Entry);
  // The slot was appended at the end, so in an empty entry block it is itself the first
  // instruction and need not move. Otherwise newer slots land ahead of older ones.
  BasicBlock::iterator First = Entry.getFirstNonPHIIt();
  if (&*First != Slot)
    Slot->moveBefore(First);
  // Align accepts only powers of two, so the request is rounded down: 24 becomes 16. Zero keeps
  // the preferred alignment.
  if (Alignment)
    Slot->setAlignment(Align(llvm::bit_floor(Alignment)));
  return Slot;
}

LoadInst *TrelkCustomFunctionBodyBuilder::loadLocal(AllocaInst *Slot) {
  Type *Ty = Slot->getAllocatedType();
  return CreateAlignedLoad(Ty, Slot,
                           getModule().getDataLayout().getABITypeAlign(Ty));
}

// A zero aggregate is written with one memset instead of a store of the whole aggregate; scalar
// zeros take the ordinary store. The result is therefore either kind of instruction.
Instruction *TrelkCustomFunctionBodyBuilder::storeLocal(AllocaInst *Slot,
                                                        Value *V) {
  const DataLayout &DL = getModule().getDataLayout();
  Type *Ty = V->getType();
  if (!isa<ConstantAggregateZero>(V))
    return CreateAlignedStore(V, Slot, DL.getABITypeAlign(Ty));

  PointerType *PtrTy = multiLLVMBuilderGetPtrTy(*this);
  // The data layout may place allocas in another address space than the one the memset is declared
  // for.
  Value *Dest = CreatePointerBitCastOrAddrSpaceCast(Slot, PtrTy);
  // Rounds up to whole bytes: 65 bits take 9.
  uint64_t Bytes = (DL.getTypeSizeInBits(Ty).getFixedValue() + 7) / 8;
  Function *MemSet = multiLLVMGetIntrinsicDeclaration(
      &getModule(), Intrinsic::memset, {PtrTy, getInt64Ty()});
  CallInst *Call = multiLLVMCreateCall(
      *this, MemSet, {Dest, getInt8(0), getInt64(Bytes), getFalse()});
  cast<MemSetInst>(Call)->setDestAlignment(Align(1));
  return Call;
}

// A parameter with a slot is read from memory, so a value stored there since entry is seen; others
// are used directly.
Value *TrelkCustomFunctionBodyBuilder::loadArgument(uint32_t Index) {
  auto Slot = ParameterSlots.find(Index);
  if (Slot != ParameterSlots.end())
    return loadLocal(Slot->second);
  return getFunction()->getArg(Index);
}

CallInst *TrelkCustomFunctionBodyBuilder::getStackPointer() {
  Function *StackSave = multiLLVMGetIntrinsicDeclaration(
      &getModule(), Intrinsic::stacksave, {multiLLVMBuilderGetPtrTy(*this)});
  return multiLLVMCreateCall(*this, StackSave, {});
}

CallInst *TrelkCustomFunctionBodyBuilder::getFramePointer() {
  Function *FrameAddress = multiLLVMGetIntrinsicDeclaration(
      &getModule(), Intrinsic::frameaddress, {multiLLVMBuilderGetPtrTy(*this)});
  return multiLLVMCreateCall(*this, FrameAddress, {getInt32(0)});
}

// The metadata has one operand per parameter: an empty node for no range, or low bound, high bound
// and a signedness flag. Both bounds are inclusive; an unsigned 0 to 1023 becomes arg >= 0 and arg
// <= 1023.
void TrelkCustomFunctionBodyBuilder::emitParameterRangeAssumptions() {
  Function *F = getFunction();
  MDNode *Ranges = F->getMetadata(FunctionAssumptionMetaName);
  if (!Ranges)
    return;

  BasicBlock &Entry = F->getEntryBlock();
  BasicBlock::iterator First = Entry.getFirstNonPHIOrDbgOrLifetime();
  // Also takes the debug location of the instruction at First.
  SetInsertPoint(&Entry, First);

  for (unsigned I = 0, E = Ranges->getNumOperands(); I != E; ++I) {
    auto *Range = cast<MDNode>(Ranges->getOperand(I));
    if (Range->getNumOperands() == 0)
      continue;
    Argument *Arg = F->getArg(I);
    Type *Ty = Arg->getType();
    Value *Low = mdconst::extract<Constant>(Range->getOperand(0));
    Value *High = mdconst::extract<Constant>(Range->getOperand(1));
    bool Signed = mdconst::extract<ConstantInt>(Range->getOperand(2))->isOne();

    // A bound may be narrower than its parameter, and the flag decides how it grows: an i8 with
    // all bits set becomes -1 when signed and 255 when unsigned.
    auto Widen = [&](Value *Bound) {
      if (Bound->getType()->getScalarSizeInBits() == Ty->getScalarSizeInBits())
        return CreateBitCast(Bound, Ty);
      return Signed ? CreateSExt(Bound, Ty) : CreateZExt(Bound, Ty);
    };
    Low = Widen(Low);
    High = Widen(High);

    Function *Assume =
        multiLLVMGetIntrinsicDeclaration(F->getParent(), Intrinsic::assume);
    Value *AtLeastLow =
        CreateICmp(Signed ? CmpInst::ICMP_SGE : CmpInst::ICMP_UGE, Arg, Low);
    multiLLVMCreateCall(*this, Assume, {AtLeastLow});
    Value *AtMostHigh =
        CreateICmp(Signed ? CmpInst::ICMP_SLE : CmpInst::ICMP_ULE, Arg, High);
    multiLLVMCreateCall(*this, Assume, {AtMostHigh});
  }
  // With the metadata gone, a second call returns early instead of emitting the assumptions again.
  F->eraseMetadata(F->getContext().getMDKindID(FunctionAssumptionMetaName));
}

// The caller owns the builder until it passes it to endFunctionBody. F should have no blocks yet,
// or the new one would not be its entry.
TrelkCustomFunctionBodyBuilder *beginFunctionBody(Function &F,
                                                  DebugModule *DM) {
  BasicBlock *Entry = BasicBlock::Create(F.getContext(), "entry", &F);
  return new TrelkCustomFunctionBodyBuilder(Entry, DM);
}

// Call this once the body is complete: the assumptions move the insertion point, and B is gone
// afterwards.
void endFunctionBody(TrelkCustomFunctionBodyBuilder *B) {
  B->emitParameterRangeAssumptions();
  delete B;
}

void dumpValue(const Value &V) { V.print(errs()); }

SmallVector<Value *, 4> loadArguments(TrelkCustomFunctionBodyBuilder &B,
                                      const Function &F) {
  SmallVector<Value *, 4> Args;
  for (unsigned I = 0, E = F.arg_size(); I != E; ++I)
    Args.push_back(B.loadArgument(I));
  return Args;
}

} // namespace trelk
