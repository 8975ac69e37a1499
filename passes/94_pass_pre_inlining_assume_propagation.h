//===- 94_pass_pre_inlining_assume_propagation.h - Call ranges as assumes -*- C++
//-*-===//
//
// The "range" metadata of a call is lost when the callee is inlined. This
// pass restates it as llvm.assume calls right after the call, which survive
// inlining.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_PRE_INLINING_ASSUME_PROPAGATION_H
#define TRELK_PASSES_PRE_INLINING_ASSUME_PROPAGATION_H

#include "passes/pass_managers.h"

#include "llvm/IR/Function.h"
#include "llvm/IR/PassManager.h"

namespace trelk {

/// Adds, after every call with "range" metadata whose range is one integer
/// comparison, an assume of that comparison (one per lane for vectors).
class PreInliningAssumePropagation {
public:
  bool run(llvm::Function &F);
};

class PreInliningAssumePropagationPass
    : public llvm::PassInfoMixin<PreInliningAssumePropagationPass> {
public:
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() {
    return "Trelk Pre Inlining Assume Propagation";
  }
  static bool isRequired() { return false; }
};

void trelk_AddPreInliningAssumePropagationPass(
    TrelkCustomFunctionPassManager &FPM);

} // namespace trelk

#endif
