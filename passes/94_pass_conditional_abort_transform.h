//===- 94_pass_conditional_abort_transform.h - Guarded aborts ---*- C++ -*-===//
//
// Guarded calls of the abort handler become calls, in front of the guarding
// branch, of a declaration that does not access memory, so that loops holding
// checks can be vectorised.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_94_PASS_CONDITIONAL_ABORT_TRANSFORM_H
#define TRELK_PASSES_94_PASS_CONDITIONAL_ABORT_TRANSFORM_H

#include "passes/pass_managers.h"

#include "llvm/IR/Instructions.h"

namespace trelk {

/// The declaration the transform calls: float (i1 condition, ptr handler
/// slot, ptr, ptr); its vector variants append "." and the lane count.
inline constexpr char ConditionalAbortFunctionName[] =
    "movra.trelk.conditional.abort";

/// The condition under which \p Branch enters \p Target, built next to the
/// branch's condition.
llvm::Value *getConditionForBlock(llvm::BranchInst &Branch,
                                  llvm::BasicBlock *Target);

class ConditionalAbortTransform {
public:
  bool run(llvm::Module &M);
};

class ConditionalAbortTransformPass
    : public llvm::PassInfoMixin<ConditionalAbortTransformPass> {
public:
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() { return "Trelk Conditional Abort Transform"; }
  static bool isRequired() { return true; }
};

void trelk_AddConditionalAbortTransformPass(TrelkCustomModulePassManager &MPM);

} // namespace trelk

#endif
