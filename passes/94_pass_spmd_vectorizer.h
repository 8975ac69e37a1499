//===- 94_pass_spmd_vectorizer.h - Kernels inlined into vectorisable loops -*- C++
//-*-===//
//
// A front end marks a function written for one element as an SPMD kernel
// (function metadata "trelk.spmd"). The loops that call kernels are declared
// parallel as far as the kernels' memory accesses go and asked to be
// vectorised; the kernels are straightened by hoisting what may run early
// into single predecessors, inlined at every call, and discarded when
// nothing else refers to them.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_SPMD_VECTORIZER_H
#define TRELK_PASSES_SPMD_VECTORIZER_H

#include "passes/pass_managers.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/PassManager.h"

namespace trelk {

struct SPMDVectorizer {
  /// Whether the module holds a kernel call and was changed.
  bool run(llvm::Module &M,
           llvm::function_ref<llvm::LoopInfo &(llvm::Function &)> GetLI,
           llvm::function_ref<llvm::AAResults &(llvm::Function &)> GetAA);
};

struct SPMDVectorizerPass : llvm::PassInfoMixin<SPMDVectorizerPass> {
  llvm::PreservedAnalyses run(llvm::Module &M,
                              llvm::ModuleAnalysisManager &MAM);
  static llvm::StringRef name() { return "Trelk SPMD Vectorize"; }
  static bool isRequired() { return false; }
};

void trelk_AddSPMDVectorizerPass(TrelkCustomModulePassManager &MPM);

} // namespace trelk

#endif
