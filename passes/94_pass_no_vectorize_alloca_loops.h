//===- 94_pass_no_vectorize_alloca_loops.h - Scalar loops that allocate -*- C++ -*-===//
//
// Tells the loop vectoriser to leave alone every loop that holds an alloca
// in its body, and every loop around it: vector width 1, interleave count 1.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_NO_VECTORIZE_ALLOCA_LOOPS_H
#define TRELK_PASSES_NO_VECTORIZE_ALLOCA_LOOPS_H

#include "passes/pass_managers.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/PassManager.h"

namespace trelk {

struct NoVectorizeAllocaLoops {
  /// Whether a loop's metadata was changed.
  bool run(llvm::Function &F, llvm::function_ref<llvm::LoopInfo &()> GetLI);
};

struct NoVectorizeAllocaLoopsPass
    : llvm::PassInfoMixin<NoVectorizeAllocaLoopsPass> {
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() { return "Trelk No Vectorize Alloca Loops"; }
  static bool isRequired() { return false; }
};

void trelk_AddNoVectorizeAllocaLoopsPass(TrelkCustomFunctionPassManager &FPM);

} // namespace trelk

#endif
