//===- 94_pass_intrinsic_implementations_loops.cpp - Memory loop routines -===//
//
// One routine per operation, processor and length width: a loop over whole
// chunks of the processor's width, then a loop over the remaining bytes.
// Offsets are computed in the data layout's index type, the length widened
// to it without sign, so that no length of any width wraps an offset or a
// loop test.
//
//===----------------------------------------------------------------------===//

#include "passes/94_pass_intrinsic_implementations.h"

#include "builder/linkage.h"
#include "builder/trelk_internal.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"

#include <array>

using namespace llvm;

namespace trelk {

namespace {

// Routine-name suffixes by processor number.
constexpr std::array<const char *, 14> ProcessorSuffixes = {
    "",
    ".X86_SSE2",
    ".X86_SSE4",
    ".X64_SSE2",
    ".X64_SSE4",
    ".AVX",
    ".AVX2",
    "",
    ".ARMV7A_NEON32",
    ".ARMV8A_AARCH64",
    ".THUMB2_NEON32",
    ".ARMV8A_AARCH64_HALFFP",
    ".ARMV9A",
    "",
};

constexpr char MemcpyBase[] = "trelk.memcpy.inline";
constexpr char MemsetBase[] = "trelk.memset.inline";
constexpr char MemmoveBase[] = "trelk.memmove.inline";
constexpr char MemcmpBase[] = "trelk.memcmp.inline";

// The length argument widened (or, beyond the address space, narrowed)
// to the index type of the pointer arguments.
Value *indexLength(IRBuilder<> &B, Function &F) {
  Type *Index =
      F.getParent()->getDataLayout().getIndexType(F.getArg(0)->getType());
  return B.CreateZExtOrTrunc(F.getArg(2), Index);
}

} // namespace

Type *memoryChunkType(LLVMContext &C, unsigned Width) {
  Type *Byte = Type::getInt8Ty(C);
  return Width == 1 ? Byte : FixedVectorType::get(Byte, Width);
}

Value *byteAddress(IRBuilder<> &B, Value *Ptr, Value *Offset) {
  return B.CreateInBoundsGEP(B.getInt8Ty(), Ptr, Offset);
}

Value *loadChunk(IRBuilder<> &B, Value *Ptr, Value *Offset, unsigned Width) {
  return B.CreateAlignedLoad(memoryChunkType(B.getContext(), Width),
                             byteAddress(B, Ptr, Offset), Align(1));
}

void moveChunk(IRBuilder<> &B, Value *Dst, Value *Src, Value *Offset,
               unsigned Width) {
  Value *Chunk = loadChunk(B, Src, Offset, Width);
  B.CreateAlignedStore(Chunk, byteAddress(B, Dst, Offset), Align(1));
}

void storeByteChunk(IRBuilder<> &B, Value *Dst, Value *Byte, Value *Offset,
                    unsigned Width) {
  Value *Chunk = Width == 1 ? Byte : B.CreateVectorSplat(Width, Byte);
  B.CreateAlignedStore(Chunk, byteAddress(B, Dst, Offset), Align(1));
}

unsigned IntrinsicImplementations::chunkWidth() const {
  return TM->Processor == TargetCpuAvx || TM->Processor == TargetCpuAvx2 ? 32
                                                                         : 16;
}

std::string
IntrinsicImplementations::makeTargetSpecificName(StringRef Base,
                                                 Type *LengthType) const {
  const char *Suffix = TM->Processor < ProcessorSuffixes.size()
                           ? ProcessorSuffixes[TM->Processor]
                           : "";
  return (Base + Suffix + ".i" + Twine(LengthType->getIntegerBitWidth())).str();
}

std::pair<BasicBlock *, Value *>
IntrinsicImplementations::createForLoop(BasicBlock *Preheader, Value *Start,
                                        Value *End, Value *Step,
                                        LoopBody Body) {
  Function *F = Preheader->getParent();
  LLVMContext &C = F->getContext();
  BasicBlock *BodyBlock = BasicBlock::Create(C, "loop.body", F);
  BasicBlock *Footer = BasicBlock::Create(C, "loop.footer", F);

  // Start and every index stay at or below End, so End minus either cannot
  // wrap, where Index + 2 * Step could.
  IRBuilder<> B(Preheader);
  Value *Fits =
      B.CreateICmpUGE(B.CreateSub(End, Start, "", /*HasNUW=*/true), Step);
  B.CreateCondBr(Fits, BodyBlock, Footer);

  B.SetInsertPoint(BodyBlock);
  PHINode *Index = B.CreatePHI(Start->getType(), 2, "loop.index");
  Index->addIncoming(Start, Preheader);
  Value *Next = B.CreateAdd(Index, Step, "", /*HasNUW=*/true);
  Body(B, Index);
  BasicBlock *Latch = B.GetInsertBlock();
  Index->addIncoming(Next, Latch);
  Value *NextFits =
      B.CreateICmpUGE(B.CreateSub(End, Next, "", /*HasNUW=*/true), Step);
  B.CreateCondBr(NextFits, BodyBlock, Footer);

  B.SetInsertPoint(Footer);
  PHINode *Remaining = B.CreatePHI(Start->getType(), 2, "loop.remaining");
  Remaining->addIncoming(Start, Preheader);
  Remaining->addIncoming(Next, Latch);
  return {Footer, Remaining};
}

Function *IntrinsicImplementations::findOrCreate(Module &M,
                                                 const std::string &Name,
                                                 FunctionType *Ty,
                                                 bool &Created) const {
  Function *F = M.getFunction(Name);
  // A function of the name but of another type (an overload in another
  // address space) leaves the new routine a name of its own.
  Created = !F || F->getFunctionType() != Ty;
  if (Created)
    F = Function::Create(Ty, GlobalValue::InternalLinkage, Name, M);
  return F;
}

Function *IntrinsicImplementations::createLoopRoutine(Function *Replaced,
                                                      StringRef Base,
                                                      bool &Created) {
  FunctionType *Ty = Replaced->getFunctionType();
  Function *F = findOrCreate(*Replaced->getParent(),
                             makeTargetSpecificName(Base, Ty->getParamType(2)),
                             Ty, Created);
  if (Created)
    setFunctionLinkage(*F, LinkageLinkOnceODR);
  return F;
}

// The two loops of a copy or fill from the bottom up, after \p From; \p Chunk
// handles the chunk of a width at an offset. Returns the last footer.
BasicBlock *IntrinsicImplementations::createChunkLoops(BasicBlock *From,
                                                       Value *Len,
                                                       ChunkBody Chunk) {
  Type *Ty = Len->getType();
  unsigned W = chunkWidth();
  auto [Chunks, Rest] =
      createForLoop(From, ConstantInt::get(Ty, 0), Len, ConstantInt::get(Ty, W),
                    [&](IRBuilder<> &B, Value *I) { Chunk(B, I, W); });
  return createForLoop(Chunks, Rest, Len, ConstantInt::get(Ty, 1),
                       [&](IRBuilder<> &B, Value *J) { Chunk(B, J, 1); })
      .first;
}

Function *IntrinsicImplementations::getMemcpy(Function *Replaced) {
  bool Created;
  Function *F = createLoopRoutine(Replaced, MemcpyBase, Created);
  if (!Created)
    return F;
  Value *Dst = F->getArg(0), *Src = F->getArg(1);
  BasicBlock *Entry = BasicBlock::Create(F->getContext(), "entry", F);
  IRBuilder<> B(Entry);
  BasicBlock *Done = createChunkLoops(
      Entry, indexLength(B, *F), [&](IRBuilder<> &B, Value *I, unsigned W) {
        moveChunk(B, Dst, Src, I, W);
      });
  ReturnInst::Create(F->getContext(), Done);
  return F;
}

Function *IntrinsicImplementations::getMemset(Function *Replaced) {
  bool Created;
  Function *F = createLoopRoutine(Replaced, MemsetBase, Created);
  if (!Created)
    return F;
  Value *Dst = F->getArg(0), *Byte = F->getArg(1);
  BasicBlock *Entry = BasicBlock::Create(F->getContext(), "entry", F);
  IRBuilder<> B(Entry);
  BasicBlock *Done = createChunkLoops(
      Entry, indexLength(B, *F), [&](IRBuilder<> &B, Value *I, unsigned W) {
        storeByteChunk(B, Dst, Byte, I, W);
      });
  ReturnInst::Create(F->getContext(), Done);
  return F;
}

Function *IntrinsicImplementations::getMemmove(Function *Replaced) {
  bool Created;
  Function *F = createLoopRoutine(Replaced, MemmoveBase, Created);
  if (!Created)
    return F;
  LLVMContext &C = F->getContext();
  Value *Dst = F->getArg(0), *Src = F->getArg(1);
  BasicBlock *Entry = BasicBlock::Create(C, "entry", F);
  BasicBlock *Forward = BasicBlock::Create(C, "forward", F);
  BasicBlock *Backward = BasicBlock::Create(C, "backward", F);
  IRBuilder<> B(Entry);
  Value *Len = indexLength(B, *F);
  // Equal pointers go backward: either direction is right for them.
  Value *Below = B.CreateICmpULT(B.CreatePtrToInt(Dst, B.getInt64Ty()),
                                 B.CreatePtrToInt(Src, B.getInt64Ty()));
  B.CreateCondBr(Below, Forward, Backward);

  BasicBlock *Up =
      createChunkLoops(Forward, Len, [&](IRBuilder<> &B, Value *I, unsigned W) {
        moveChunk(B, Dst, Src, I, W);
      });
  ReturnInst::Create(C, Up);
  // From the top down: the chunk just below what has been moved.
  BasicBlock *Down = createChunkLoops(
      Backward, Len, [&](IRBuilder<> &B, Value *Moved, unsigned W) {
        Value *Top = B.CreateSub(Len, Moved, "", /*HasNUW=*/true);
        Value *Offset = B.CreateSub(Top, ConstantInt::get(Len->getType(), W),
                                    "", /*HasNUW=*/true);
        moveChunk(B, Dst, Src, Offset, W);
      });
  ReturnInst::Create(C, Down);
  return F;
}

Function *IntrinsicImplementations::getMemcmp(Function *Replaced) {
  bool Created;
  Function *F = createLoopRoutine(Replaced, MemcmpBase, Created);
  if (!Created)
    return F;
  LLVMContext &C = F->getContext();
  Value *Lhs = F->getArg(0), *Rhs = F->getArg(1);
  BasicBlock *Entry = BasicBlock::Create(C, "entry", F);
  BasicBlock *NoMatch = BasicBlock::Create(C, "no.match", F);
  IRBuilder<> B(Entry);
  Value *Len = indexLength(B, *F);
  Type *Ty = Len->getType();
  // The offset of the chunk or byte where a difference was seen.
  PHINode *Differs = PHINode::Create(Ty, 0, "", NoMatch);

  // Leaves for NoMatch when the chunk differs, else goes on in a new block.
  BasicBlock *Same =
      createChunkLoops(Entry, Len, [&](IRBuilder<> &B, Value *I, unsigned W) {
        Value *Different =
            B.CreateICmpNE(loadChunk(B, Lhs, I, W), loadChunk(B, Rhs, I, W));
        if (W > 1)
          Different = createOrReduce(B, Different);
        Differs->addIncoming(I, B.GetInsertBlock());
        BasicBlock *Continue = BasicBlock::Create(C, "loop.continue", F);
        B.CreateCondBr(Different, NoMatch, Continue);
        B.SetInsertPoint(Continue);
      });
  ReturnInst::Create(C, ConstantInt::get(Type::getInt32Ty(C), 0), Same);

  // The first differing byte of the chunk decides, compared without sign:
  // -1 when Lhs's is below Rhs's, else +1.
  BasicBlock *Exhausted =
      createForLoop(
          NoMatch, Differs, Len, ConstantInt::get(Ty, 1),
          [&](IRBuilder<> &B, Value *K) {
            Value *L = loadChunk(B, Lhs, K, 1);
            Value *R = loadChunk(B, Rhs, K, 1);
            BasicBlock *Break = BasicBlock::Create(C, "loop.break", F);
            BasicBlock *Continue = BasicBlock::Create(C, "loop.continue", F);
            B.CreateCondBr(B.CreateICmpNE(L, R), Break, Continue);
            B.SetInsertPoint(Break);
            Value *Below = B.CreateSExt(B.CreateICmpULT(L, R), B.getInt32Ty());
            B.CreateRet(B.CreateAdd(B.CreateShl(Below, 1), B.getInt32(1)));
            B.SetInsertPoint(Continue);
          })
          .first;
  // A chunk that differed holds a differing byte.
  new UnreachableInst(C, Exhausted);
  return F;
}

} // namespace trelk
