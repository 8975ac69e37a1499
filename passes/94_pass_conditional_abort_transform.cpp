//===- 94_pass_conditional_abort_transform.cpp - Guarded aborts ----------===//

#include "passes/94_pass_conditional_abort_transform.h"

#include "builder/platform_glue.h"
#include "builder/trelk_internal.h"

#include "llvm/ADT/SetVector.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Module.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"

using namespace llvm;

namespace trelk {

namespace {

/// The conditional branch ending the single predecessor of \p BB, when it
/// enters \p BB on exactly one of its edges.
BranchInst *getGuardingBranch(BasicBlock *BB) {
  BasicBlock *Pred = BB->getSinglePredecessor();
  if (!Pred)
    return nullptr;
  auto *Branch = dyn_cast<BranchInst>(Pred->getTerminator());
  if (!Branch || !Branch->isConditional() ||
      Branch->getSuccessor(0) == Branch->getSuccessor(1))
    return nullptr;
  return Branch;
}

/// Whether every argument of \p Call is a constant or an instruction of
/// another block than \p BB.
bool argumentsDefinedOutside(const CallInst &Call, const BasicBlock *BB) {
  for (const Value *Arg : Call.args()) {
    if (isa<Constant>(Arg))
      continue;
    auto *I = dyn_cast<Instruction>(Arg);
    if (!I || I->getParent() == BB)
      return false;
  }
  return true;
}

/// Whether an instruction of \p Call's block in front of it, or with \p
/// WholeBlock after it too, has side effects.
bool blockHasOtherSideEffects(const CallInst &Call, bool WholeBlock) {
  for (const Instruction &I : *Call.getParent()) {
    if (&I == &Call) {
      if (!WholeBlock)
        return false;
      continue;
    }
    if (I.mayHaveSideEffects())
      return true;
  }
  return false;
}

bool isCandidate(const CallInst &Call) {
  // The handler's two pointers become the declaration's last arguments.
  if (Call.arg_size() < 2 || !Call.getArgOperand(0)->getType()->isPointerTy() ||
      !Call.getArgOperand(1)->getType()->isPointerTy())
    return false;
  const BasicBlock *BB = Call.getParent();
  return getGuardingBranch(const_cast<BasicBlock *>(BB)) &&
         argumentsDefinedOutside(Call, BB) &&
         !blockHasOtherSideEffects(Call, /*WholeBlock=*/true);
}

Function *getOrCreateDeclaration(Module &M) {
  LLVMContext &Context = M.getContext();
  PointerType *PtrTy = PointerType::getUnqual(Context);
  auto *Ty = FunctionType::get(Type::getFloatTy(Context),
                               {Type::getInt1Ty(Context), PtrTy, PtrTy, PtrTy},
                               /*isVarArg=*/false);
  if (Function *F = M.getFunction(ConditionalAbortFunctionName))
    if (F->getFunctionType() == Ty)
      return F;
  Function *F = Function::Create(Ty, GlobalValue::ExternalWeakLinkage,
                                 ConditionalAbortFunctionName, M);
  // Exactly no memory access: nounwind would let InstCombine drop a store in
  // front of the call, and with willreturn too the call is deleted.
  F->setMemoryEffects(MemoryEffects::none());
  tagFunctionAsRequiringUniqueNameForTargetCpu(*F);
  return F;
}

/// Moves \p Call into the guarding predecessors of its block for as long as
/// its arguments allow, and-ing the edge conditions into its condition.
void climb(CallInst &Call) {
  while (true) {
    BasicBlock *BB = Call.getParent();
    BranchInst *Branch = getGuardingBranch(BB);
    if (!Branch || !argumentsDefinedOutside(Call, BB) ||
        blockHasOtherSideEffects(Call, /*WholeBlock=*/false))
      return;
    IRBuilder<> B(Branch);
    Value *Edge = getConditionForBlock(*Branch, BB);
    Call.setArgOperand(0, B.CreateAnd(Call.getArgOperand(0), Edge));
    Call.moveBefore(Branch->getIterator());
  }
}

/// Branches straight to the other successor of the branch into \p BB and
/// deletes \p BB.
void removeEmptiedBlock(BasicBlock *BB) {
  if (!BB->hasOneUse())
    return;
  auto *Branch = dyn_cast<BranchInst>(BB->user_back());
  if (!Branch || !Branch->isConditional())
    return;
  BasicBlock *Other = Branch->getSuccessor(Branch->getSuccessor(0) == BB);
  BranchInst::Create(Other, Branch->getIterator())
      ->setDebugLoc(Branch->getDebugLoc());
  Value *Condition = Branch->getCondition();
  Branch->eraseFromParent();
  if (auto *I = dyn_cast<Instruction>(Condition))
    if (I->use_empty() && !I->mayHaveSideEffects())
      I->eraseFromParent();
  DeleteDeadBlock(BB);
}

} // namespace

Value *getConditionForBlock(BranchInst &Branch, BasicBlock *Target) {
  Value *Condition = Branch.getCondition();
  if (Branch.getSuccessor(0) == Target)
    return Condition;
  if (auto *Cmp = dyn_cast<CmpInst>(Condition)) {
    auto *Inverse = cast<CmpInst>(Cmp->clone());
    Inverse->setPredicate(Cmp->getInversePredicate());
    Inverse->insertBefore(Cmp->getIterator());
    return Inverse;
  }
  auto *I = dyn_cast<Instruction>(Condition);
  if (!I || I->isTerminator()) {
    IRBuilder<> B(&Branch);
    return B.CreateNot(Condition);
  }
  BasicBlock::iterator After = std::next(I->getIterator());
  while (isa<PHINode>(*After))
    ++After;
  IRBuilder<> B(I->getParent(), After);
  B.SetCurrentDebugLocation(After->getDebugLoc());
  return B.CreateNot(Condition);
}

bool ConditionalAbortTransform::run(Module &M) {
  Function *Declaration = nullptr;
  for (GlobalVariable &G : M.globals()) {
    if (!isAbortHandlerGlobal(G))
      continue;

    SmallVector<LoadInst *, 8> Loads;
    SmallVector<CallInst *, 8> Candidates;
    for (User *U : G.users())
      if (auto *Load = dyn_cast<LoadInst>(U))
        Loads.push_back(Load);
    for (CallInst *Call : collectAbortHandlerCalls(G))
      if (isCandidate(*Call))
        Candidates.push_back(Call);

    SmallSetVector<BasicBlock *, 8> Emptied;
    SmallVector<CallInst *, 8> Made;
    for (CallInst *Call : Candidates) {
      if (!Declaration)
        Declaration = getOrCreateDeclaration(M);
      BasicBlock *BB = Call->getParent();
      Emptied.insert(BB);
      BranchInst *Branch = getGuardingBranch(BB);
      IRBuilder<> B(Branch);
      Value *Condition = getConditionForBlock(*Branch, BB);
      CallInst *Conditional =
          B.CreateCall(Declaration, {Condition, &G, Call->getArgOperand(0),
                                     Call->getArgOperand(1)});
      Conditional->setCallingConv(Declaration->getCallingConv());
      Conditional->copyMetadata(*Call);
      Call->eraseFromParent();
      Made.push_back(Conditional);
    }

    for (CallInst *Call : Made)
      climb(*Call);
    for (LoadInst *Load : Loads)
      if (Load->use_empty())
        Load->eraseFromParent();
    for (BasicBlock *BB : Emptied)
      removeEmptiedBlock(BB);
  }
  return Declaration != nullptr;
}

PreservedAnalyses ConditionalAbortTransformPass::run(Module &M,
                                                     ModuleAnalysisManager &) {
  return ConditionalAbortTransform().run(M) ? PreservedAnalyses::none()
                                            : PreservedAnalyses::all();
}

void trelk_AddConditionalAbortTransformPass(TrelkCustomModulePassManager &MPM) {
  MPM.addPass(ConditionalAbortTransformPass());
}

} // namespace trelk
