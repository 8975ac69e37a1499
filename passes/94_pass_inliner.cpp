//===- 94_pass_inliner.cpp - Inlining by the library's cost policy --------===//

#include "passes/94_pass_inliner.h"

#include "builder/multi_llvm.h"

#include "llvm/Analysis/AssumptionCache.h"
#include "llvm/Analysis/OptimizationRemarkEmitter.h"
#include "llvm/Analysis/ReplayInlineAdvisor.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/Analysis/TargetTransformInfo.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Support/ErrorHandling.h"

using namespace llvm;

namespace trelk {

namespace {

// Decides call by call whether LLVM's call-graph inliner may inline, by comparing the library's
// cost estimate with a threshold. registerInlineAdvisor has to run before the pipeline: it
// installs the advisor factory and computes the module analysis that component passes can only
// look up. For each component, InlinerPass::run builds an advisor with its own Params inside that
// cached result and then hands over to LLVM's inliner, which puts its questions to getAdviceImpl.
// If either part of the registration is absent, the run ends in a fatal error.
constexpr int DefaultThreshold = 300;
constexpr int SizeThreshold = 5;

// The plug-in advisor factory: the own advisor with the pass's parameters.
llvm::InlineAdvisor *createInlineAdvisor(Module &M,
                                         FunctionAnalysisManager &FAM,
                                         InlineParams Params, InlineContext) {
  // The raw pointer passes to the analysis result, which owns the advisor from then on.
  return new InlineAdvisor(M, FAM, Params);
}

bool isBelowThreshold(const InlineCost &Cost) {
  // getCost() is only defined for variable costs.
  if (Cost.isAlways())
    return true;
  if (Cost.isNever())
    return false;
  // The comparison is strict: against a threshold of 300, a cost of 299 is inlined and a cost of
  // 300 is not.
  return Cost.getCost() < Cost.getThreshold();
}

InlineAdvisorAnalysis::Result *cachedAdvisors(LazyCallGraph::SCC &C,
                                              CGSCCAnalysisManager &AM,
                                              LazyCallGraph &CG) {
  Module &M = *C.begin()->getFunction().getParent();
  // The proxy gives component passes read access to module analyses already computed and cannot
  // start one, so null here means that nobody computed the advisor analysis beforehand.
  return AM.getResult<ModuleAnalysisManagerCGSCCProxy>(C, CG)
      .getCachedResult<InlineAdvisorAnalysis>(M);
}

} // namespace

InlineAdvisor::InlineAdvisor(Module &M, FunctionAnalysisManager &FAM,
                             const InlineParams &Params)
    : llvm::InlineAdvisor(M, FAM), Params(Params) {}

std::unique_ptr<InlineAdvice> InlineAdvisor::getAdviceImpl(CallBase &CB) {
  auto &ORE = FAM.getResult<OptimizationRemarkEmitterAnalysis>(*CB.getCaller());
  // Invokes are refused before any cost is computed.
  if (!isa<CallInst>(CB))
    return std::make_unique<InlineAdvice>(this, CB, ORE, false);

  auto GetTTI = [&](Function &F) -> TargetTransformInfo & {
    return FAM.getResult<TargetIRAnalysis>(F);
  };
  auto GetTLI = [&](Function &F) -> const TargetLibraryInfo & {
    return FAM.getResult<TargetLibraryAnalysis>(F);
  };
  auto GetAC = [&](Function &F) -> AssumptionCache & {
    return FAM.getResult<AssumptionAnalysis>(F);
  };
  InlineCost Cost = multiLLVMGetInlineCost(CB, GetTTI, GetTLI, GetAC, Params,
                                           /*PSI=*/nullptr);
  return std::make_unique<InlineAdvice>(this, CB, ORE, isBelowThreshold(Cost));
}

std::unique_ptr<InlineAdvice> InlineAdvisor::getMandatoryAdvice(CallBase &CB,
                                                                bool Advice) {
  // The decision arrives ready-made in Advice, so no cost or threshold is consulted here.
  return std::make_unique<InlineAdvice>(this, CB, getCallerORE(CB), Advice);
}

PreservedAnalyses InlinerPass::run(LazyCallGraph::SCC &C,
                                   CGSCCAnalysisManager &AM, LazyCallGraph &CG,
                                   CGSCCUpdateResult &UR) {
  // Without the analysis LLVM's inliner would fall back to its own advisor.
  InlineAdvisorAnalysis::Result *Advisors = cachedAdvisors(C, AM, CG);
  if (!Advisors)
    report_fatal_error("InlinerPass: the inline advisor analysis was not "
                       "computed before the pipeline ran");
  // A fresh advisor for every component.
  if (!Advisors->tryCreate(
          Params, InliningAdvisorMode::Default, {},
          {ThinOrFullLTOPhase::None, InlinePass::CGSCCInliner}) ||
      !dynamic_cast<InlineAdvisor *>(Advisors->getAdvisor()))
    report_fatal_error("InlinerPass: the library's inline advisor is not "
                       "registered as the plug-in advisor");
  // LLVM's inliner fetches its advisor from the same cached analysis, so the advisor has to be in
  // place by now.
  return Inliner.run(C, AM, CG, UR);
}

InlineParams getInlinerParams(bool SizeFlag) {
  return getInlineParams(SizeFlag ? SizeThreshold : DefaultThreshold);
}

void registerInlineAdvisor(ModuleAnalysisManager &MAM, Module &M) {
  // Creating an advisor looks for this plug-in analysis in the manager and falls back to LLVM's
  // own advisor without it.
  MAM.registerPass(
      [] { return PluginInlineAdvisorAnalysis(&createInlineAdvisor); });
  // Stateless: the result survives every pass that does not abandon it.
  MAM.getResult<InlineAdvisorAnalysis>(M);
}

void trelk_AddInlinerPass(TrelkCustomCGSCCPassManager &CGPM, bool SizeFlag) {
  CGPM.addPass(InlinerPass(getInlinerParams(SizeFlag)));
}

} // namespace trelk
