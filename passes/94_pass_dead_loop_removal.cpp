//===- 94_pass_dead_loop_removal.cpp - Loops whose work nothing sees ------===//

#include "passes/94_pass_dead_loop_removal.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/Analysis/DomTreeUpdater.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"

using namespace llvm;

namespace trelk {

namespace {

// No instruction has side effects or a user outside L (a user in a loop
// nested in L counts as outside), and L leaves through one edge.
bool isInvisible(const Loop &L, const LoopInfo &LI) {
  for (const BasicBlock *BB : L.blocks())
    for (const Instruction &I : *BB) {
      if (I.mayHaveSideEffects())
        return false;
      for (const User *U : I.users())
        if (const auto *UserI = dyn_cast<Instruction>(U))
          if (LI.getLoopFor(UserI->getParent()) != &L)
            return false;
    }
  const BasicBlock *Exit = L.getExitBlock();
  return Exit && Exit->hasNPredecessors(1);
}

// Without mustprogress a loop that never ends is defined behaviour: only a
// loop with a known bound on its iterations may go.
bool provablyEnds(const Loop &L, ScalarEvolution &SE) {
  return isMustProgress(&L) ||
         !isa<SCEVCouldNotCompute>(SE.getConstantMaxBackedgeTakenCount(&L));
}

void removeLoop(Loop &L, LoopInfo &LI) {
  BasicBlock *Exit = L.getExitBlock();
  // The exit's only predecessor is in L, so its PHIs have one entry, a value
  // from before the loop that dominates every way in.
  FoldSingleEntryPHINodes(Exit);

  SmallVector<BasicBlock *, 8> Blocks(L.blocks());
  for (BasicBlock *BB : Blocks) {
    for (Instruction &I : *BB)
      if (!I.getType()->isVoidTy())
        I.replaceAllUsesWith(UndefValue::get(I.getType()));
    BB->replaceAllUsesWith(Exit);
    LI.removeBlock(BB);
    BB->eraseFromParent();
  }

  SmallVector<BranchInst *, 2> Folded;
  for (User *U : Exit->users())
    if (auto *Branch = dyn_cast<BranchInst>(U))
      if (Branch->isConditional() &&
          Branch->getSuccessor(0) == Branch->getSuccessor(1))
        Folded.push_back(Branch);
  for (BranchInst *Branch : Folded) {
    BranchInst *Plain = BranchInst::Create(Exit, Branch->getIterator());
    Plain->setDebugLoc(Branch->getDebugLoc());
    Branch->eraseFromParent();
  }

  MergeBlockIntoPredecessor(Exit, /*DTU=*/nullptr, &LI);
  // L is outermost; removing it this way does not hand its (already empty)
  // subloops to anyone.
  LI.removeLoop(find(LI, &L));
  LI.destroy(&L);
}

} // namespace

bool DeadLoopRemoval::run(Function &F, function_ref<LoopInfo &()> GetLI,
                          function_ref<ScalarEvolution &()> GetSE,
                          function_ref<DominatorTree *()> GetDT,
                          function_ref<PostDominatorTree *()> GetPDT) {
  LoopInfo &LI = GetLI();
  SmallVector<Loop *, 2> Candidates;
  for (Loop *L : LI)
    if (isInvisible(*L, LI) && provablyEnds(*L, GetSE()))
      Candidates.push_back(L);
  if (Candidates.empty())
    return false;

  DomTreeUpdater DTU(GetDT(), GetPDT(), DomTreeUpdater::UpdateStrategy::Eager);
  for (Loop *L : Candidates)
    removeLoop(*L, LI);
  DTU.recalculate(F);
  return true;
}

PreservedAnalyses DeadLoopRemovalPass::run(Function &F,
                                           FunctionAnalysisManager &FAM) {
  bool Changed = DeadLoopRemoval().run(
      F, [&]() -> LoopInfo & { return FAM.getResult<LoopAnalysis>(F); },
      [&]() -> ScalarEvolution & {
        return FAM.getResult<ScalarEvolutionAnalysis>(F);
      },
      [&] { return FAM.getCachedResult<DominatorTreeAnalysis>(F); },
      [&] { return FAM.getCachedResult<PostDominatorTreeAnalysis>(F); });
  if (!Changed)
    return PreservedAnalyses::all();
  PreservedAnalyses PA;
  PA.preserve<DominatorTreeAnalysis>();
  PA.preserve<PostDominatorTreeAnalysis>();
  return PA;
}

void trelk_AddDeadLoopRemovalPass(TrelkCustomFunctionPassManager &FPM) {
  FPM.addPass(DeadLoopRemovalPass());
}

} // namespace trelk
