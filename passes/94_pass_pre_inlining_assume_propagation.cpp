//===- 94_pass_pre_inlining_assume_propagation.cpp - Call ranges as assumes -===//

#include "passes/94_pass_pre_inlining_assume_propagation.h"

#include "llvm/IR/ConstantRange.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"

using namespace llvm;

namespace trelk {

namespace {

// Assumes the range of \p Call after it; false when the range is not one
// comparison with a constant.
bool assumeRange(CallInst &Call, const MDNode &Range) {
  // Nothing may stand between a musttail call and its return.
  if (Call.isMustTailCall())
    return false;
  ConstantRange Values = getConstantRangeFromMetadata(Range);
  CmpInst::Predicate Predicate;
  APInt Bound;
  if (!Values.getEquivalentICmp(Predicate, Bound))
    return false;

  IRBuilder<> Builder(Call.getParent(), std::next(Call.getIterator()));
  Value *Holds = Builder.CreateICmp(Predicate, &Call,
                                    ConstantInt::get(Call.getType(), Bound));
  if (auto *Lanes = dyn_cast<FixedVectorType>(Holds->getType())) {
    for (unsigned Lane = 0, E = Lanes->getNumElements(); Lane != E; ++Lane)
      Builder.CreateAssumption(
          Builder.CreateExtractElement(Holds, Builder.getInt64(Lane)));
  } else {
    Builder.CreateAssumption(Holds);
  }
  return true;
}

} // namespace

bool PreInliningAssumePropagation::run(Function &F) {
  bool Changed = false;
  for (BasicBlock &Block : F)
    for (Instruction &I : make_early_inc_range(Block)) {
      auto *Call = dyn_cast<CallInst>(&I);
      if (!Call || !Call->hasMetadata())
        continue;
      if (const MDNode *Range = Call->getMetadata(LLVMContext::MD_range))
        Changed |= assumeRange(*Call, *Range);
    }
  return Changed;
}

PreservedAnalyses
PreInliningAssumePropagationPass::run(Function &F, FunctionAnalysisManager &) {
  return PreInliningAssumePropagation().run(F) ? PreservedAnalyses::none()
                                               : PreservedAnalyses::all();
}

void trelk_AddPreInliningAssumePropagationPass(
    TrelkCustomFunctionPassManager &FPM) {
  FPM.addPass(PreInliningAssumePropagationPass());
}

} // namespace trelk
