//===- 94_pass_no_vectorize_alloca_loops.cpp - Scalar loops that allocate -===//

#include "passes/94_pass_no_vectorize_alloca_loops.h"

#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Transforms/Utils/LoopUtils.h"

using namespace llvm;

namespace trelk {

bool NoVectorizeAllocaLoops::run(Function &F,
                                 function_ref<LoopInfo &()> GetLI) {
  LoopInfo &LI = GetLI();
  if (LI.empty())
    return false;
  SmallPtrSet<Loop *, 4> Marked;
  for (BasicBlock &BB : F) {
    Loop *L = LI.getLoopFor(&BB);
    if (!L || none_of(BB, [](Instruction &I) { return isa<AllocaInst>(I); }))
      continue;
    for (; L; L = L->getParentLoop())
      Marked.insert(L);
  }
  for (Loop *L : Marked) {
    addStringMetadataToLoop(L, "llvm.loop.vectorize.width", 1);
    addStringMetadataToLoop(L, "llvm.loop.interleave.count", 1);
  }
  return !Marked.empty();
}

PreservedAnalyses
NoVectorizeAllocaLoopsPass::run(Function &F, FunctionAnalysisManager &FAM) {
  NoVectorizeAllocaLoops().run(
      F, [&]() -> LoopInfo & { return FAM.getResult<LoopAnalysis>(F); });
  // Only loop metadata changes.
  return PreservedAnalyses::all();
}

void trelk_AddNoVectorizeAllocaLoopsPass(TrelkCustomFunctionPassManager &FPM) {
  FPM.addPass(NoVectorizeAllocaLoopsPass());
}

} // namespace trelk
