//===- 94_pass_spmd_vectorizer.cpp - Kernels inlined into vectorisable loops -===//

#include "passes/94_pass_spmd_vectorizer.h"

#include "builder/multi_llvm.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/Analysis/VectorUtils.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Metadata.h"
#include "llvm/Transforms/Utils/Cloning.h"

using namespace llvm;

namespace trelk {

namespace {

constexpr StringLiteral KernelMetadata = "trelk.spmd";

// A kernel call still to be inlined, with the kernels whose inlining
// brought it here (a kernel is not inlined into its own copy).
struct PendingCall {
  CallBase *Call;
  SmallVector<Function *, 2> History;
};

bool accessesMemory(const Instruction &I) {
  return I.mayHaveSideEffects() || I.mayReadOrWriteMemory();
}

void tag(Instruction &I, MDNode *Group) {
  I.setMetadata(
      LLVMContext::MD_access_group,
      uniteAccessGroups(I.getMetadata(LLVMContext::MD_access_group), Group));
}

// A floating-point value carried from one iteration to the next may be a
// reduction, which a forced vectoriser reorders whatever the float mode.
bool carriesFloatingPoint(const Loop &L) {
  for (const PHINode &Phi : L.getHeader()->phis())
    if (Phi.getType()->isFPOrFPVectorTy())
      return true;
  return false;
}

void markLoop(Loop &L, MDNode *Group) {
  LLVMContext &C = L.getHeader()->getContext();
  SmallVector<MDNode *, 2> Options = {MDTuple::get(
      C, {MDString::get(C, "llvm.loop.parallel_accesses"), Group})};
  if (!carriesFloatingPoint(L))
    Options.push_back(
        MDTuple::get(C, {MDString::get(C, "llvm.loop.vectorize.enable"),
                         ConstantAsMetadata::get(ConstantInt::getTrue(C))}));
  L.setLoopID(makePostTransformationMetadata(C, L.getLoopID(), {}, Options));
}

// I may run at the end of its block's single predecessor, whose terminator
// is T: it cannot trap or have an effect there, and if it reads memory, no
// write of its own block comes before it.
bool mayHoist(const Instruction &I, const Instruction &T, bool WriteBefore) {
  if (isa<PHINode>(I) || I.isTerminator() || I.mayHaveSideEffects())
    return false;
  if (I.mayReadFromMemory() && WriteBefore)
    return false;
  for (const Value *Op : I.operands()) {
    if (Op == &T)
      return false;
    if (const auto *OpI = dyn_cast<Instruction>(Op))
      if (OpI->getParent() == I.getParent())
        return false;
  }
  return isSafeToSpeculativelyExecute(&I, &T);
}

bool hoistIntoSinglePredecessors(Function &Kernel) {
  bool Changed = false;
  for (BasicBlock &BB : Kernel) {
    BasicBlock *Pred = BB.getSinglePredecessor();
    if (!Pred || Pred == &BB)
      continue;
    Instruction *T = Pred->getTerminator();
    SmallVector<Instruction *, 16> Snapshot;
    for (Instruction &I : BB)
      Snapshot.push_back(&I);
    bool WriteBefore = false;
    for (Instruction *I : Snapshot) {
      if (!mayHoist(*I, *T, WriteBefore)) {
        WriteBefore |= I->mayWriteToMemory();
        continue;
      }
      I->moveBefore(T->getIterator());
      I->dropUBImplyingAttrsAndMetadata({LLVMContext::MD_access_group});
      I->updateLocationAfterHoist();
      Changed = true;
    }
  }
  return Changed;
}

// Kernels that nothing outside the module may call.
bool mayDiscard(const Function &Kernel) {
  return Kernel.hasLocalLinkage() || Kernel.hasLinkOnceLinkage();
}

} // namespace

bool SPMDVectorizer::run(Module &M, function_ref<LoopInfo &(Function &)> GetLI,
                         function_ref<AAResults &(Function &)> GetAA) {
  SmallVector<Function *, 4> Kernels;
  SmallPtrSet<Function *, 4> IsKernel;
  SmallVector<CallBase *, 8> Calls;
  for (Function &F : M) {
    // An optnone function must stay noinline: such a kernel stays a call.
    if (!F.hasMetadata(KernelMetadata) || F.isDeclaration() || F.hasOptNone())
      continue;
    F.removeFnAttr(Attribute::NoInline);
    F.addFnAttr(Attribute::AlwaysInline);
    Kernels.push_back(&F);
    IsKernel.insert(&F);
    for (User *U : F.users())
      if (auto *Call = dyn_cast<CallInst>(U))
        if (Call->getCalledFunction() == &F)
          Calls.push_back(Call);
  }
  if (Calls.empty())
    return !Kernels.empty();

  // Only the kernels' accesses carry the group: a loop is parallel when they
  // are its only memory traffic, and goes through the vectoriser's
  // dependence checks otherwise.
  MDNode *Group = MDNode::getDistinct(M.getContext(), {});
  SmallPtrSet<Loop *, 4> MarkedLoops;
  SmallPtrSet<Function *, 4> Handled;
  for (CallBase *Call : Calls) {
    tag(*Call, Group);
    if (Loop *L = GetLI(*Call->getFunction()).getLoopFor(Call->getParent()))
      if (MarkedLoops.insert(L).second)
        markLoop(*L, Group);
  }
  for (CallBase *Call : Calls) {
    Function *Kernel = Call->getCalledFunction();
    if (!Handled.insert(Kernel).second)
      continue;
    for (Instruction &I : instructions(*Kernel))
      if (accessesMemory(I))
        tag(I, Group);
  }
  for (Function *Kernel : Kernels)
    if (Handled.count(Kernel))
      hoistIntoSinglePredecessors(*Kernel);

  SmallVector<PendingCall, 8> Worklist;
  for (CallBase *Call : Calls)
    Worklist.push_back({Call, {}});
  for (size_t Next = 0; Next != Worklist.size(); ++Next) {
    PendingCall Pending = Worklist[Next];
    Function *Kernel = Pending.Call->getCalledFunction();
    if (Kernel == Pending.Call->getFunction() ||
        is_contained(Pending.History, Kernel))
      continue;
    InlineFunctionInfo IFI;
    multiLLVMInlineFunction(*Pending.Call, IFI, &GetAA(*Kernel));
    // A kernel that calls kernels leaves copies of those calls behind.
    for (CallBase *Inlined : IFI.InlinedCallSites)
      if (Function *Callee = Inlined->getCalledFunction())
        if (IsKernel.count(Callee) && Handled.count(Callee)) {
          PendingCall Copy{Inlined, Pending.History};
          Copy.History.push_back(Kernel);
          Worklist.push_back(std::move(Copy));
        }
  }

  for (Function *Kernel : Kernels) {
    if (!Handled.count(Kernel) || !mayDiscard(*Kernel))
      continue;
    Kernel->removeDeadConstantUsers();
    if (Kernel->use_empty())
      Kernel->eraseFromParent();
  }
  return true;
}

PreservedAnalyses SPMDVectorizerPass::run(Module &M,
                                          ModuleAnalysisManager &MAM) {
  FunctionAnalysisManager &FAM =
      MAM.getResult<FunctionAnalysisManagerModuleProxy>(M).getManager();
  bool Changed = SPMDVectorizer().run(
      M,
      [&](Function &F) -> LoopInfo & { return FAM.getResult<LoopAnalysis>(F); },
      [&](Function &F) -> AAResults & { return FAM.getResult<AAManager>(F); });
  return Changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

void trelk_AddSPMDVectorizerPass(TrelkCustomModulePassManager &MPM) {
  MPM.addPass(SPMDVectorizerPass());
}

} // namespace trelk
