//===- 94_pass_intrinsic_implementations.cpp - Own memory routines --------===//

#include "passes/94_pass_intrinsic_implementations.h"

#include "builder/call_builder.h"
#include "builder/multi_llvm.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/Transforms/Utils/Cloning.h"

using namespace llvm;

namespace trelk {

namespace {

// Replaces calls of the memory intrinsics and of the module's memory compare function, then
// deletes the replaced functions. The work runs in two rounds over targets collected beforehand:
// short constant-length calls are first pointed at a routine and inlined at once, then every use
// still left is redirected to a loop routine. The bodies of the constant-length copy, move and set
// routines follow chunk lists, whose order matters for overlapping moves.
constexpr uint64_t MaxInlineLength = 1024;

// Platforms whose own memcpy, memmove and memset stay: iOS, PlayStation 4,
// WebAssembly, the FreeBSD aarch64 platforms and tvOS.
bool keepsMemoryIntrinsics(int32_t Platform) {
  for (int32_t Kept : {4, 5, 7, 10, 12, 20})
    if (Platform == Kept)
      return true;
  return false;
}

struct Chunk {
  uint64_t Offset;
  unsigned Width;
};

// The greedy chunks of \p Length bytes, widest first, by increasing offset.
SmallVector<Chunk, 16> chunksOf(uint64_t Length, unsigned W) {
  // W has to be a power of two so that halving reaches 1 and the list covers every byte. With W =
  // 16, 23 bytes give 16 at offset 0, 4 at 16, 2 at 20 and 1 at 22. A length of 0 gives an empty
  // list.
  SmallVector<Chunk, 16> Chunks;
  uint64_t Offset = 0;
  for (unsigned Width = W; Width >= 1; Width /= 2)
    for (; Length - Offset >= Width; Offset += Width)
      Chunks.push_back({Offset, Width});
  return Chunks;
}

// The same chunks taken from the top of the range down.
SmallVector<Chunk, 16> chunksFromTop(uint64_t Length, unsigned W) {
  // The widths keep their order and only the offsets change: 23 bytes with W = 16 give 16 at
  // offset 7, 4 at 3, 2 at 1 and 1 at 0.
  SmallVector<Chunk, 16> Chunks = chunksOf(Length, W);
  uint64_t Moved = 0;
  for (Chunk &C : Chunks) {
    Moved += C.Width;
    C.Offset = Length - Moved;
  }
  return Chunks;
}

// In LLVM a call whose convention differs from its callee's is undefined behaviour, so this has to
// follow every redirection of calls to a routine. Users that merely pass the routine as an
// argument are left alone.
void setCallingConventionOfCalls(Function &Routine) {
  for (User *U : Routine.users())
    if (auto *Call = dyn_cast<CallBase>(U))
      if (Call->getCalledOperand() == &Routine)
        Call->setCallingConv(Routine.getCallingConv());
}

std::string constantLengthName(StringRef Operation, long long Length) {
  return ("trelk." + Operation + ".inline.constant." + Twine(Length)).str();
}

} // namespace

//===-- Constant-length routines ------------------------------------------===//

namespace {

// An internal function of the intrinsic's type named for its length, whose
// body \p Build gives when it is new.
Function *
constantLengthRoutine(Function *Intrinsic, StringRef Operation,
                      long long Length,
                      function_ref<void(Function &, Type *Index)> Build) {
  Module &M = *Intrinsic->getParent();
  std::string Name = constantLengthName(Operation, Length);
  FunctionType *Ty = Intrinsic->getFunctionType();
  // The type is compared too, since intrinsics that differ in address space or length type share
  // this name. On a mismatch LLVM makes the new function's name unique with a suffix.
  if (Function *F = M.getFunction(Name); F && F->getFunctionType() == Ty)
    return F;
  Function *F = Function::Create(Ty, GlobalValue::InternalLinkage, Name, M);
  F->setCallingConv(CallingConv::C);
  Build(*F, M.getDataLayout().getIndexType(Ty->getParamType(0)));
  return F;
}

// Moves are emitted strictly in list order, which getMemmoveConstantLength relies on.
void emitChunks(IRBuilder<> &B, Type *Index, ArrayRef<Chunk> Chunks,
                function_ref<void(Value *, unsigned)> Move) {
  for (const Chunk &C : Chunks)
    Move(ConstantInt::get(Index, C.Offset), C.Width);
}

} // namespace

Function *IntrinsicImplementations::getMemcpyConstantLength(Function *Intrinsic,
                                                            long long Length) {
  unsigned W = chunkWidth();
  return constantLengthRoutine(
      Intrinsic, "memcpy", Length, [&](Function &F, Type *Index) {
        IRBuilder<> B(BasicBlock::Create(F.getContext(), "", &F));
        // Inside the lambda W is the width of the current chunk and hides the outer W, the widest
        // chunk allowed.
        emitChunks(B, Index, chunksOf(Length, W), [&](Value *Off, unsigned W) {
          moveChunk(B, F.getArg(0), F.getArg(1), Off, W);
        });
        B.CreateRetVoid();
      });
}

Function *IntrinsicImplementations::getMemsetConstantLength(Function *Intrinsic,
                                                            long long Length) {
  unsigned W = chunkWidth();
  return constantLengthRoutine(
      Intrinsic, "memset", Length, [&](Function &F, Type *Index) {
        IRBuilder<> B(BasicBlock::Create(F.getContext(), "", &F));
        emitChunks(B, Index, chunksOf(Length, W), [&](Value *Off, unsigned W) {
          storeByteChunk(B, F.getArg(0), F.getArg(1), Off, W);
        });
        B.CreateRetVoid();
      });
}

Function *
IntrinsicImplementations::getMemmoveConstantLength(Function *Intrinsic,
                                                   long long Length) {
  unsigned W = chunkWidth();
  return constantLengthRoutine(
      Intrinsic, "memmove", Length, [&](Function &F, Type *Index) {
        LLVMContext &C = F.getContext();
        Value *Dst = F.getArg(0), *Src = F.getArg(1);
        BasicBlock *Entry = BasicBlock::Create(C, "entry", &F);
        BasicBlock *Forward = BasicBlock::Create(C, "forward", &F);
        BasicBlock *Backward = BasicBlock::Create(C, "backward", &F);
        IRBuilder<> B(Entry);
        // Equal pointers go backward: either direction is right for them.
        B.CreateCondBr(B.CreateICmpULT(B.CreatePtrToInt(Dst, B.getInt64Ty()),
                                       B.CreatePtrToInt(Src, B.getInt64Ty())),
                       Forward, Backward);
        // B is captured by reference, so the moves land in whichever block the insert point names
        // when emitChunks runs.
        auto Move = [&](Value *Off, unsigned W) {
          moveChunk(B, Dst, Src, Off, W);
        };
        // With the destination lower, ascending offsets overwrite only source bytes already read.
        // For Dst = 100, Src = 104 and 20 bytes, the first 16-byte chunk writes 100 to 115, and
        // the last chunk still finds 120 to 123 intact.
        B.SetInsertPoint(Forward);
        emitChunks(B, Index, chunksOf(Length, W), Move);
        B.CreateRetVoid();
        // With the destination higher, the top has to move first. For Dst = 104, Src = 100 and 20
        // bytes, the 16-byte chunk at offset 4 writes 108 to 123, leaving 100 to 103 intact for
        // the final chunk.
        B.SetInsertPoint(Backward);
        emitChunks(B, Index, chunksFromTop(Length, W), Move);
        B.CreateRetVoid();
      });
}

//===-- The pass ----------------------------------------------------------===//

Function *IntrinsicImplementations::getConstantLengthRoutine(Function *F,
                                                             long long Length) {
  switch (F->getIntrinsicID()) {
  case Intrinsic::memcpy:
    return getMemcpyConstantLength(F, Length);
  case Intrinsic::memmove:
    return getMemmoveConstantLength(F, Length);
  case Intrinsic::memset:
    return getMemsetConstantLength(F, Length);
  default:
    // The memory compare expands its loop routine in place.
    return getMemcmp(F);
  }
}

Function *IntrinsicImplementations::getLoopRoutine(Function *F) {
  switch (F->getIntrinsicID()) {
  case Intrinsic::memcpy:
    return getMemcpy(F);
  case Intrinsic::memmove:
    return getMemmove(F);
  case Intrinsic::memset:
    return getMemset(F);
  default:
    return getMemcmp(F);
  }
}

bool IntrinsicImplementations::run(Module &M) {
  bool ReplaceIntrinsics = !keepsMemoryIntrinsics(TM->Platform);
  // Collected up front because the rounds below add functions to the module and erase others from
  // it.
  SmallVector<Function *, 8> Targets;
  for (Function &F : M) {
    switch (F.getIntrinsicID()) {
    case Intrinsic::memcpy:
    case Intrinsic::memmove:
    case Intrinsic::memset:
      if (ReplaceIntrinsics)
        Targets.push_back(&F);
      break;
    default:
      // The compare function is no intrinsic, so it is recognised by name, whatever the platform.
      if (F.getName() == MemcmpFunctionName)
        Targets.push_back(&F);
      break;
    }
  }
  if (Targets.empty())
    return false;

  if (!SkipConstantLength) {
    for (Function *F : Targets) {
      // A copy of the user list, since redirecting and inlining a call changes the list being
      // walked.
      SmallVector<User *, 16> Users(F->users());
      for (User *U : Users) {
        auto *Call = dyn_cast<CallInst>(U);
        if (!Call || Call->getCalledOperand() != F)
          continue;
        auto *Length = dyn_cast<ConstantInt>(Call->getArgOperand(2));
        // The test is unsigned and inclusive: 1024 is expanded, 1025 is left for the loop routine.
        // It also guarantees that the value fits the conversion below.
        if (!Length || Length->getValue().ugt(MaxInlineLength))
          continue;
        Function *Routine = getConstantLengthRoutine(F, Length->getZExtValue());
        Call->setCalledFunction(Routine);
        setCallingConventionOfCalls(*Routine);
        InlineFunctionInfo IFI;
        multiLLVMInlineFunction(*Call, IFI, /*AAR=*/nullptr);
        // A routine normally serves one call and is built afresh for the next. If the call could
        // not be inlined, it still uses the routine, which then stays.
        if (Routine->use_empty())
          Routine->eraseFromParent();
      }
    }
  }

  for (Function *F : Targets) {
    // What remains are calls with variable or longer lengths, invokes, other uses, and everything
    // when SkipConstantLength is set.
    if (!F->use_empty()) {
      Function *Routine = getLoopRoutine(F);
      F->replaceAllUsesWith(Routine);
      // Only after the replacement are these calls users of Routine, so the order matters.
      setCallingConventionOfCalls(*Routine);
    }
    // Erasing requires that no use is left; targets that never had one go as well, which is why
    // run reports a change even without a call.
    F->eraseFromParent();
  }
  return true;
}

PreservedAnalyses IntrinsicImplementationsPass::run(Module &M,
                                                    ModuleAnalysisManager &) {
  return IntrinsicImplementations(TM, SkipConstantLength).run(M)
             ? PreservedAnalyses::none()
             : PreservedAnalyses::all();
}

void trelk_AddIntrinsicImplementationsPass(TrelkCustomModulePassManager &MPM,
                                           const trelk_TargetMachine *TM,
                                           bool SkipConstantLength) {
  MPM.addPass(IntrinsicImplementationsPass(TM, SkipConstantLength));
}

} // namespace trelk
