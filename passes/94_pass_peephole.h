//===- 94_pass_peephole.h - Local rewrites proven by scalar evolution -*- C++ -*-===//
//
// No-wrap flags that scalar evolution proves, logical shifts for arithmetic
// shifts of non-negative values, extensions moved in front of shifts, exact
// square-root comparisons against constants, and llvm.expect as branch
// weights.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_PEEPHOLE_H
#define TRELK_PASSES_PEEPHOLE_H

#include "passes/pass_managers.h"

#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/ScalarEvolution.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/PassManager.h"

namespace trelk {

class Peephole {
public:
  /// Rewrites \p F; true when something changed.
  bool run(llvm::Function &F, llvm::LoopInfo &LI, llvm::ScalarEvolution &SE);

private:
  void visitBinaryOperator(llvm::BinaryOperator &BO);
  void visitSExt(llvm::SExtInst &SExt);
  void visitZExt(llvm::ZExtInst &ZExt);
  /// Replaces \p Ext of \p Shift by the shift of the extended operands.
  void widenShift(llvm::CastInst &Ext, llvm::BinaryOperator &Shift);
  void visitFCmp(llvm::FCmpInst &Cmp);
  void visitCall(llvm::CallInst &Call);
  void propagateExpectToBranchWeights(llvm::CallInst &Expect,
                                      const llvm::ConstantInt &Expected);
  const llvm::SCEV *scev(llvm::Value *V);

  llvm::LoopInfo *LI = nullptr;
  llvm::ScalarEvolution *SE = nullptr;
  bool Changed = false;
};

/// The exact square of \p C for comparing the radicand of a square root
/// with: null unless every lane is positive, finite and of half, float or
/// double type, its square exact, and the neighbour of the square on the
/// side that \p Predicate (square root on the left) looks at has a root
/// other than the lane.
llvm::Constant *replaceWithSquaredConstant(llvm::Constant *C,
                                           llvm::CmpInst::Predicate Predicate);

class PeepholePass : public llvm::PassInfoMixin<PeepholePass> {
public:
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() { return "Trelk Peephole"; }
  static bool isRequired() { return false; }

private:
  Peephole Worker;
};

void trelk_AddPeepholePass(TrelkCustomFunctionPassManager &FPM);

} // namespace trelk

#endif
