//===- 94_pass_dead_loop_removal.h - Loops whose work nothing sees -*- C++ -*-===//
//
// Deletes outermost loops that provably end and whose instructions have no
// side effects and no users outside the loop.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_DEAD_LOOP_REMOVAL_H
#define TRELK_PASSES_DEAD_LOOP_REMOVAL_H

#include "passes/pass_managers.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/PostDominators.h"
#include "llvm/Analysis/ScalarEvolution.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/PassManager.h"

namespace trelk {

struct DeadLoopRemoval {
  /// Whether a loop was deleted. The loop information and scalar evolution
  /// are computed on demand, the trees are kept up to date when they exist
  /// (null otherwise).
  bool run(llvm::Function &F, llvm::function_ref<llvm::LoopInfo &()> GetLI,
           llvm::function_ref<llvm::ScalarEvolution &()> GetSE,
           llvm::function_ref<llvm::DominatorTree *()> GetDT,
           llvm::function_ref<llvm::PostDominatorTree *()> GetPDT);
};

struct DeadLoopRemovalPass : llvm::PassInfoMixin<DeadLoopRemovalPass> {
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() { return "Trelk Dead Loop Removal"; }
  static bool isRequired() { return false; }
};

void trelk_AddDeadLoopRemovalPass(TrelkCustomFunctionPassManager &FPM);

} // namespace trelk

#endif
