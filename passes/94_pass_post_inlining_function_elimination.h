//===- 94_pass_post_inlining_function_elimination.h - Unused functions -*- C++ -*-===//
//
// Erases the functions that nothing outside the module can reach through
// the call graph and that have no use left, typically after inlining.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_POST_INLINING_FUNCTION_ELIMINATION_H
#define TRELK_PASSES_POST_INLINING_FUNCTION_ELIMINATION_H

#include "passes/pass_managers.h"

#include "llvm/IR/Module.h"
#include "llvm/IR/PassManager.h"

namespace trelk {

struct PostInliningFunctionElimination {
  /// Whether a function was erased.
  bool run(llvm::Module &M);
};

struct PostInliningFunctionEliminationPass
    : llvm::PassInfoMixin<PostInliningFunctionEliminationPass> {
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() {
    return "Trelk Post Inlining Function Elimination";
  }
  static bool isRequired() { return false; }
};

void trelk_AddPostInliningDeadFunctionEliminationPass(
    TrelkCustomModulePassManager &MPM);

} // namespace trelk

#endif
