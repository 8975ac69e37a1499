//===- 94_pass_sleef_injection.cpp - Bodies deferred to optimisation -----===//

#include "passes/94_pass_sleef_injection.h"

#include "builder/multi_llvm.h"
#include "intrinsics/llvm_provider.h"
#include "intrinsics/low_precision_provider.h"
#include "intrinsics/sleef_provider.h"

#include "llvm/ADT/DenseSet.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/ValueHandle.h"

using namespace llvm;

namespace trelk {

namespace {

constexpr int InliningThreshold = 300;

// llvm.powi(x, n) becomes llvm.pow(x, n as a floating-point value).
void rewritePowi(Module &M) {
  SmallVector<CallInst *, 8> Calls;
  for (Function &F : M)
    if (F.getIntrinsicID() == Intrinsic::powi)
      for (User *U : F.users())
        if (auto *Call = dyn_cast<CallInst>(U))
          if (Call->getCalledOperand() == &F)
            Calls.push_back(Call);
  for (CallInst *Call : Calls) {
    IRBuilder<> B(Call);
    B.SetCurrentDebugLocation(Call->getDebugLoc());
    Type *Ty = Call->getType();
    Value *N = B.CreateSIToFP(Call->getArgOperand(1), Ty->getScalarType());
    if (auto *VectorTy = dyn_cast<VectorType>(Ty))
      N = B.CreateVectorSplat(VectorTy->getElementCount(), N);
    Function *Pow = multiLLVMGetIntrinsicDeclaration(&M, Intrinsic::pow, {Ty});
    CallInst *New = B.CreateCall(Pow, {Call->getArgOperand(0), N});
    New->setFastMathFlags(Call->getFastMathFlags());
    Call->replaceAllUsesWith(New);
    Call->eraseFromParent();
  }
}

bool implementDeferred(Function &F, const trelk_TargetMachine &TM) {
  return LowPrecisionIntrinsicProvider(F, TM, false) ||
         LlvmIntrinsicProvider(F, TM, false) ||
         SleefIntrinsicProvider(F, TM, false);
}

// Every use of \p F is a direct call of it, of its own type.
bool onlyCalledDirectly(const Function &F) {
  for (const Use &U : F.uses()) {
    auto *Call = dyn_cast<CallInst>(U.getUser());
    if (!Call || !Call->isCallee(&U) ||
        Call->getFunctionType() != F.getFunctionType())
      return false;
  }
  return true;
}

struct WorkItem {
  WeakTrackingVH Call;
  // The function that held the call when it was put on the list.
  Function *Caller;
  // Its entry in the inline history; -1 for calls of the module itself.
  int History;
};

class Injector {
public:
  Injector(Module &M, FunctionAnalysisManager *FAM) : M(M), FAM(FAM) {}

  void erase(Function &F) {
    Removed.insert(&F);
    if (FAM)
      FAM->clear(F, F.getName());
    F.eraseFromParent();
  }
  void deleteBody(Function &F) {
    Removed.insert(&F);
    if (FAM)
      FAM->clear(F, F.getName());
    F.deleteBody();
  }

  // The C library's square roots become llvm.sqrt where that is one-for-one.
  void mapSquareRoot(StringRef Name, Type *Ty) {
    Function *F = M.getFunction(Name);
    if (!F || F->getFunctionType() != FunctionType::get(Ty, {Ty}, false) ||
        !onlyCalledDirectly(*F))
      return;
    F->replaceAllUsesWith(
        multiLLVMGetIntrinsicDeclaration(&M, Intrinsic::sqrt, {Ty}));
    erase(*F);
  }

  bool inHistory(Function *F, int Entry) const {
    for (; Entry >= 0; Entry = History[Entry].second)
      if (History[Entry].first == F)
        return true;
    return false;
  }

  Module &M;
  FunctionAnalysisManager *FAM;
  DenseSet<Function *> Removed;
  // (inlined callee, entry of the call it was inlined at)
  SmallVector<std::pair<Function *, int>, 16> History;
};

} // namespace

bool SleefInjection::areAllUsersDead(Value *V) {
  if (isa<Instruction>(V) || isa<GlobalVariable>(V))
    return false;
  return all_of(V->users(), [](User *U) { return areAllUsersDead(U); });
}

bool SleefInjection::run(
    Module &M, function_ref<TargetTransformInfo &(Function &)> GetTTI,
    function_ref<const TargetLibraryInfo &(Function &)> GetTLI,
    function_ref<AssumptionCache &(Function &)> GetAC, ProfileSummaryInfo *PSI,
    FunctionAnalysisManager *FAM) {
  rewritePowi(M);

  SmallVector<Function *, 16> Unused;
  SmallVector<WorkItem, 64> Work;
  DenseSet<Value *> Listed;
  // Functions the providers append are visited when the walk reaches them.
  for (auto It = M.begin(); It != M.end(); ++It) {
    Function &F = *It;
    if (F.isDeclaration() && areAllUsersDead(&F)) {
      Unused.push_back(&F);
      continue;
    }
    bool Taken = AlwaysInline && F.hasFnAttribute(Attribute::AlwaysInline);
    if (!Taken && F.isDeclaration())
      Taken = implementDeferred(F, *TM);
    if (!Taken)
      continue;
    for (Use &U : F.uses())
      if (auto *Call = dyn_cast<CallInst>(U.getUser()))
        if (Call->isCallee(&U) && Listed.insert(Call).second)
          Work.push_back({Call, Call->getFunction(), -1});
  }
  if (Unused.empty() && Work.empty())
    return false;

  Injector In(M, FAM);
  for (Function *F : Unused)
    if (areAllUsersDead(F)) {
      F->replaceAllUsesWith(UndefValue::get(F->getType()));
      In.erase(*F);
    }
  In.mapSquareRoot("sqrtf", Type::getFloatTy(M.getContext()));
  In.mapSquareRoot("sqrt", Type::getDoubleTy(M.getContext()));
  for (Function &F : M)
    if (F.getName().starts_with("llvm."))
      F.addFnAttr(Attribute::StrictFP);

  InlineParams Params = getInlineParams(InliningThreshold);
  while (!Work.empty()) {
    WorkItem Item = Work.pop_back_val();
    auto *Call = cast_or_null<CallInst>(Item.Call);
    if (!Call || In.Removed.contains(Item.Caller))
      continue;
    Function *Caller = Call->getFunction();
    auto *F = dyn_cast<Function>(Call->getCalledOperand());
    if (!F || F->getFunctionType() != Call->getFunctionType() || F == Caller ||
        F->isDeclaration() || In.inHistory(F, Item.History))
      continue;

    InlineFunctionInfo IFI;
    multiLLVMInlineFunction(*Call, IFI, /*AAR=*/nullptr);
    if (FAM)
      FAM->invalidate(*Caller, PreservedAnalyses::none());
    int Entry = int(In.History.size());
    In.History.push_back({F, Item.History});
    for (CallBase *Site : IFI.InlinedCallSites)
      if (auto *New = dyn_cast<CallInst>(Site))
        if (multiLLVMGetInlineCost(*New, GetTTI, GetTLI, GetAC, Params, PSI))
          Work.push_back({New, Caller, Entry});

    if (F->use_empty())
      In.erase(*F);
    else if (none_of(F->users(), [](User *U) { return isa<CallInst>(U); }))
      In.deleteBody(*F);
  }
  return true;
}

PreservedAnalyses SleefInjectionPass::run(Module &M,
                                          ModuleAnalysisManager &MAM) {
  ProfileSummaryInfo &PSI = MAM.getResult<ProfileSummaryAnalysis>(M);
  FunctionAnalysisManager &FAM =
      MAM.getResult<FunctionAnalysisManagerModuleProxy>(M).getManager();
  auto GetTTI = [&](Function &F) -> TargetTransformInfo & {
    return FAM.getResult<TargetIRAnalysis>(F);
  };
  auto GetTLI = [&](Function &F) -> const TargetLibraryInfo & {
    return FAM.getResult<TargetLibraryAnalysis>(F);
  };
  auto GetAC = [&](Function &F) -> AssumptionCache & {
    return FAM.getResult<AssumptionAnalysis>(F);
  };
  if (!SleefInjection(TM, AlwaysInline)
           .run(M, GetTTI, GetTLI, GetAC, &PSI, &FAM))
    return PreservedAnalyses::all();
  PreservedAnalyses PA;
  PA.preserve<AAManager>();
  return PA;
}

void trelk_AddSleefInjectionPass(TrelkCustomModulePassManager &MPM,
                                 const trelk_TargetMachine *TM,
                                 bool AlwaysInline) {
  MPM.addPass(SleefInjectionPass(TM, AlwaysInline));
}

} // namespace trelk
