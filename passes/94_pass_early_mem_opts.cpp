//===- 94_pass_early_mem_opts.cpp - Stack slots and large copies early ----===//

#include "passes/94_pass_early_mem_opts.h"

#include "llvm/Analysis/MemoryLocation.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Module.h"

#include <string>

using namespace llvm;

namespace trelk {

namespace {

/// WebAssembly copies of this many bytes or more are never made as one call.
constexpr uint64_t WasmCopyLimit = 65529;
/// The bytes of one piece of a split constant: a multiple of every element
/// size.
constexpr uint64_t WasmPieceSize = 65528;

constexpr uint32_t DefaultMinimumSize = 32;

bool isLifetimeMarker(const Instruction &I) {
  const auto *II = dyn_cast<IntrinsicInst>(&I);
  return II && II->isLifetimeStartOrEnd();
}

bool isMemoryWriteIntrinsic(const Instruction &I) {
  const auto *Call = dyn_cast<CallInst>(&I);
  const Function *Callee = Call ? Call->getCalledFunction() : nullptr;
  if (!Callee)
    return false;
  switch (Callee->getIntrinsicID()) {
  case Intrinsic::memcpy:
  case Intrinsic::memcpy_inline:
  case Intrinsic::memmove:
  case Intrinsic::memset:
  case Intrinsic::memset_inline:
    return true;
  default:
    return false;
  }
}

} // namespace

bool EarlyMemOpts::run(Function &F, function_ref<LoopInfo &()> GetLoops,
                       function_ref<CycleInfo &()> GetCycles,
                       function_ref<AAResults &()> GetAA) {
  Changed = false;
  DL = &F.getDataLayout();
  Loops = GetLoops;
  Cycles = GetCycles;
  AA = GetAA;
  // A handler may erase its instruction or the load before it; what it
  // inserts before its instruction, or moves to the entry block, is not
  // visited.
  for (BasicBlock &Block : F)
    for (Instruction &I : make_early_inc_range(Block))
      visit(I);
  Loops.reset();
  Cycles.reset();
  AA.reset();
  DL = nullptr;
  return Changed;
}

std::optional<uint64_t> EarlyMemOpts::largeAggregateSize(Type *Ty) const {
  if (!Ty->isStructTy() && !Ty->isArrayTy())
    return std::nullopt;
  uint64_t Bytes = (DL->getTypeSizeInBits(Ty).getFixedValue() + 7) / 8;
  if (Bytes <= MinimumSize)
    return std::nullopt;
  return Bytes;
}

//===-- Stack slots ------------------------------------------------------===//

void EarlyMemOpts::visitAllocaInst(AllocaInst &AI) {
  if (!isa<ConstantInt>(AI.getArraySize()))
    return;
  BasicBlock *Block = AI.getParent();
  BasicBlock &Entry = Block->getParent()->getEntryBlock();
  if (Block == &Entry)
    return;
  // inalloca slots belong to their call sequence.
  if (AI.isUsedWithInAlloca())
    return;
  // A slot that may run more than once stays: loop information does not
  // see irreducible cycles, cycle information does.
  if ((*Loops)().getLoopFor(Block) || (*Cycles)().getCycle(Block))
    return;

  // The first insertion point, not the first non-PHI: an exception pad
  // stays first in its block.
  IRBuilder<> Builder(Block, Block->getFirstInsertionPt());
  Builder.CreateLifetimeStart(&AI);
  AI.moveBefore(Entry.getFirstNonPHIIt());
  Changed = true;
}

//===-- Large aggregate stores -------------------------------------------===//

bool EarlyMemOpts::nothingWritesBetween(LoadInst &Load, Instruction &Use,
                                        Value *Destination) {
  Value *Source = Load.getPointerOperand();
  auto Distinct = [&](const Value *Ptr, const Value *Other) {
    return (*AA)().alias(MemoryLocation::getBeforeOrAfter(Ptr),
                         MemoryLocation::getBeforeOrAfter(Other)) ==
           AliasResult::NoAlias;
  };
  auto DistinctFromBoth = [&](const Value *Ptr) {
    return (!Destination || Distinct(Ptr, Destination)) &&
           Distinct(Ptr, Source);
  };

  for (Instruction *I = Load.getNextNode(); I != &Use; I = I->getNextNode()) {
    // A marker of the source's object ends or restarts what the load read.
    if (isLifetimeMarker(*I)) {
      if (!Distinct(cast<IntrinsicInst>(I)->getArgOperand(0), Source))
        return false;
      continue;
    }
    if (!I->mayWriteToMemory())
      continue;
    // Only the element rule reads without a destination: it asks nothing.
    if (!Destination)
      return false;
    if (isMemoryWriteIntrinsic(*I)) {
      if (!DistinctFromBoth(
              cast<CallInst>(I)->getArgOperand(0)->stripPointerCasts()))
        return false;
      continue;
    }
    // Moving the read past a volatile or atomic store changes what other
    // observers see.
    auto *Store = dyn_cast<StoreInst>(I);
    if (!Store || !Store->isSimple() ||
        !DistinctFromBoth(Store->getPointerOperand()))
      return false;
  }
  return true;
}

GlobalVariable *EarlyMemOpts::createConstant(Module &M, Constant *Init,
                                             const char *Prefix, Align Al) {
  auto *G = new GlobalVariable(M, Init->getType(), /*isConstant=*/true,
                               GlobalValue::PrivateLinkage, Init,
                               Prefix + std::to_string(GlobalCounter++));
  // At least the alignment the copy reads it with.
  G->setAlignment(
      std::max(Al, M.getDataLayout().getPrefTypeAlign(Init->getType())));
  return G;
}

void EarlyMemOpts::copyConstantInPieces(StoreInst &SI,
                                        ConstantDataArray &Array) {
  Module &M = *SI.getModule();
  IRBuilder<> Builder(&SI);
  StringRef Bytes = Array.getRawDataValues();
  Type *Element = Array.getElementType();
  uint64_t ElementSize = Array.getElementByteSize();
  Value *Destination = SI.getPointerOperand();
  for (uint64_t Offset = 0; Offset < Bytes.size(); Offset += WasmPieceSize) {
    uint64_t Length = std::min<uint64_t>(Bytes.size() - Offset, WasmPieceSize);
    Constant *Piece = ConstantDataArray::getRaw(Bytes.substr(Offset, Length),
                                                Length / ElementSize, Element);
    GlobalVariable *G =
        createConstant(M, Piece, "__split_big_const", SI.getAlign());
    Value *At = Offset ? Builder.CreateConstGEP1_64(Builder.getInt8Ty(),
                                                    Destination, Offset)
                       : Destination;
    Builder.CreateMemTransferInst(Intrinsic::memmove, At,
                                  commonAlignment(SI.getAlign(), Offset), G,
                                  G->getAlign(), Builder.getInt64(Length));
  }
}

void EarlyMemOpts::visitStoreInst(StoreInst &SI) {
  Value *V = SI.getValueOperand();
  auto *Load = dyn_cast<LoadInst>(V);
  if (Load && Load->getParent() != SI.getParent())
    Load = nullptr;
  auto *Array = dyn_cast<ConstantDataArray>(V);
  if (!Load && !Array)
    return;
  std::optional<uint64_t> Size = largeAggregateSize(V->getType());
  if (!Size)
    return;
  // A volatile or atomic access must stay one.
  if (!SI.isSimple() || (Load && !Load->isSimple()))
    return;
  Value *Destination = SI.getPointerOperand();
  if (Load && !nothingWritesBetween(*Load, SI, Destination))
    return;

  Module &M = *SI.getModule();
  bool Split = false;
  if (M.getTargetTriple().isWasm() && *Size >= WasmCopyLimit) {
    if (Load)
      return;
    Split = true;
  }

  if (Split) {
    copyConstantInPieces(SI, *Array);
  } else {
    IRBuilder<> Builder(&SI);
    Value *Source;
    MaybeAlign SourceAlign;
    if (Load) {
      Source = Load->getPointerOperand();
      SourceAlign = Load->getAlign();
    } else {
      GlobalVariable *G =
          createConstant(M, Array, "__big_const", SI.getAlign());
      Source = G;
      SourceAlign = G->getAlign();
    }
    Builder.CreateMemTransferInst(Intrinsic::memmove, Destination,
                                  SI.getAlign(), Source, SourceAlign,
                                  Builder.getInt64(*Size));
  }
  SI.eraseFromParent();
  if (Load && Load->use_empty())
    Load->eraseFromParent();
  Changed = true;
}

//===-- One element of a large load --------------------------------------===//

void EarlyMemOpts::visitExtractValueInst(ExtractValueInst &EVI) {
  auto *Load = dyn_cast<LoadInst>(EVI.getAggregateOperand());
  if (!Load || Load->getParent() != EVI.getParent() || !Load->isSimple() ||
      !largeAggregateSize(Load->getType()))
    return;
  if (!nothingWritesBetween(*Load, EVI, /*Destination=*/nullptr))
    return;

  IRBuilder<> Builder(&EVI);
  SmallVector<Value *, 4> Indices{Builder.getInt32(0)};
  for (unsigned Index : EVI.indices())
    Indices.push_back(Builder.getInt32(Index));
  Type *ElementTy = GetElementPtrInst::getIndexedType(Load->getType(), Indices);
  Value *Address =
      Builder.CreateGEP(Load->getType(), Load->getPointerOperand(), Indices);
  LoadInst *Element = Builder.CreateAlignedLoad(ElementTy, Address, Align(1));
  EVI.replaceAllUsesWith(Element);
  EVI.eraseFromParent();
  if (Load->use_empty())
    Load->eraseFromParent();
  Changed = true;
}

PreservedAnalyses EarlyMemOptsPass::run(Function &F,
                                        FunctionAnalysisManager &FAM) {
  bool Changed = Worker.run(
      F, [&]() -> LoopInfo & { return FAM.getResult<LoopAnalysis>(F); },
      [&]() -> CycleInfo & { return FAM.getResult<CycleAnalysis>(F); },
      [&]() -> AAResults & { return FAM.getResult<AAManager>(F); });
  if (!Changed)
    return PreservedAnalyses::all();
  PreservedAnalyses PA;
  PA.preserve<LoopAnalysis>();
  PA.preserve<AAManager>();
  return PA;
}

void trelk_AddEarlyMemOptsPass(TrelkCustomFunctionPassManager &FPM) {
  FPM.addPass(EarlyMemOptsPass(DefaultMinimumSize));
}

} // namespace trelk
