//===- 94_pass_fold_constant_variables.h - Globals nothing writes -*- C++ -*-===//
//
// Marks constant the global variables that no code of the module writes and
// that nothing outside it changes, so that later passes fold their loads
// into the initial values. A global that an initialiser function of the
// front end ("trelk.initialize...") reads is never marked.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_FOLD_CONSTANT_VARIABLES_H
#define TRELK_PASSES_FOLD_CONSTANT_VARIABLES_H

#include "passes/pass_managers.h"

#include "llvm/IR/Module.h"
#include "llvm/IR/PassManager.h"

namespace trelk {

struct FoldConstantVariables {
  /// Whether a global was marked constant.
  bool run(llvm::Module &M);
  /// Whether the global \p GV may be written through any use, directly or
  /// through an address derived from it.
  static bool doesWriteMemory(const llvm::GlobalVariable &GV);
};

struct FoldConstantVariablesPass
    : llvm::PassInfoMixin<FoldConstantVariablesPass> {
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() { return "Trelk Fold Constant Variables"; }
  static bool isRequired() { return false; }
};

void trelk_AddFoldConstantVariablesPass(TrelkCustomModulePassManager &MPM);

} // namespace trelk

#endif
