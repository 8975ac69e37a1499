//===- 97_pipeline.cpp - The optimisation pipeline by level --------------===//
//
// LLVM's passes in a fixed order by level, with the library's own passes
// added through their registration calls; every own pass's title is in
// RegisteredOwnPassTitles.
//
//===----------------------------------------------------------------------===//

#include "target/97_pipeline.h"

#include "passes/94_pass_conditional_abort_insert.h"
#include "passes/94_pass_conditional_abort_transform.h"
#include "passes/94_pass_dead_loop_removal.h"
#include "passes/94_pass_debug_info_move_exports.h"
#include "passes/94_pass_deterministic_constant_folding.h"
#include "passes/94_pass_early_index_meta_group.h"
#include "passes/94_pass_early_mem_opts.h"
#include "passes/94_pass_fold_constant_variables.h"
#include "passes/94_pass_inliner.h"
#include "passes/94_pass_intrinsic_implementations.h"
#include "passes/94_pass_loop_expectations.h"
#include "passes/94_pass_no_alias_cloning.h"
#include "passes/94_pass_no_vectorize_alloca_loops.h"
#include "passes/94_pass_peephole.h"
#include "passes/94_pass_post_inlining_function_elimination.h"
#include "passes/94_pass_pre_inlining_assume_propagation.h"
#include "passes/94_pass_rename_tagged_info_and_inject_sjlj.h"
#include "passes/94_pass_save_context_for_trelk_abort.h"
#include "passes/94_pass_sleef_injection.h"
#include "passes/94_pass_spmd_vectorizer.h"
#include "passes/94_pass_strip_debug_info.h"
#include "passes/94_pass_zraa_intrinsic_replacement.h"

#include "llvm/Analysis/CGSCCPassManager.h"
#include "llvm/Config/llvm-config.h"
#include "llvm/Transforms/AggressiveInstCombine/AggressiveInstCombine.h"
#include "llvm/Transforms/IPO/ConstantMerge.h"
#include "llvm/Transforms/IPO/FunctionAttrs.h"
#include "llvm/Transforms/IPO/GlobalOpt.h"
#include "llvm/Transforms/IPO/SCCP.h"
#include "llvm/Transforms/InstCombine/InstCombine.h"
#include "llvm/Transforms/Scalar/ADCE.h"
#include "llvm/Transforms/Scalar/BDCE.h"
#include "llvm/Transforms/Scalar/CorrelatedValuePropagation.h"
#include "llvm/Transforms/Scalar/DeadStoreElimination.h"
#include "llvm/Transforms/Scalar/EarlyCSE.h"
#include "llvm/Transforms/Scalar/GVN.h"
#include "llvm/Transforms/Scalar/IndVarSimplify.h"
#include "llvm/Transforms/Scalar/InstSimplifyPass.h"
#include "llvm/Transforms/Scalar/JumpThreading.h"
#include "llvm/Transforms/Scalar/LICM.h"
#include "llvm/Transforms/Scalar/LoopDeletion.h"
#include "llvm/Transforms/Scalar/LoopDistribute.h"
#include "llvm/Transforms/Scalar/LoopIdiomRecognize.h"
#include "llvm/Transforms/Scalar/LoopLoadElimination.h"
#include "llvm/Transforms/Scalar/LoopPassManager.h"
#include "llvm/Transforms/Scalar/LoopRotation.h"
#include "llvm/Transforms/Scalar/LoopSimplifyCFG.h"
#include "llvm/Transforms/Scalar/LoopUnrollPass.h"
#include "llvm/Transforms/Scalar/LowerConstantIntrinsics.h"
#include "llvm/Transforms/Scalar/MemCpyOptimizer.h"
#include "llvm/Transforms/Scalar/MergedLoadStoreMotion.h"
#include "llvm/Transforms/Scalar/Reassociate.h"
#include "llvm/Transforms/Scalar/SCCP.h"
#include "llvm/Transforms/Scalar/SROA.h"
#include "llvm/Transforms/Scalar/SimpleLoopUnswitch.h"
#include "llvm/Transforms/Scalar/SimplifyCFG.h"
#include "llvm/Transforms/Scalar/TailRecursionElimination.h"
#include "llvm/Transforms/Scalar/WarnMissedTransforms.h"
#include "llvm/Transforms/Utils/InjectTLIMappings.h"
#include "llvm/Transforms/Vectorize/LoopVectorize.h"
#include "llvm/Transforms/Vectorize/SLPVectorizer.h"
#include "llvm/Transforms/Vectorize/VectorCombine.h"

using namespace llvm;

namespace trelk {

namespace {

//===-- Passes whose options differ between LLVM releases ----------------===//

// LLVM 22's InstCombine has no loop-information option: it never uses loop
// information.
InstCombinePass instCombine() {
  // One iteration per run keeps compile time down; from level 2 on the pipelines schedule this
  // pass again after the passes that expose new folds. The fixpoint check has to stay off, since
  // LLVM stops with a fatal error when it is on and one iteration was not enough.
  return InstCombinePass(
      InstCombineOptions().setMaxIterations(1).setVerifyFixpoint(false));
}

// LLVM 22's LoopRotate has no check-exit-count option: it never checks.
LoopRotatePass loopRotate(bool HeaderDuplication) {
  return LoopRotatePass(HeaderDuplication, /*PrepareForLTO=*/false);
}

//===-- Option sets ------------------------------------------------------===//

SROAPass sroa() { return SROAPass(SROAOptions::PreserveCFG); }

// The variant for after loop vectorisation. Unlike the plain SimplifyCFGPass() used elsewhere, it
// need not keep loops canonical, so it may fold away preheaders and shared latches, and it hoists,
// sinks and turns switches into lookup tables. Done earlier, those steps would hide case values
// and loop shapes from the passes that analyse them.
SimplifyCFGPass simplifyCFGLate() {
  return SimplifyCFGPass(SimplifyCFGOptions()
                             .bonusInstThreshold(1)
                             .forwardSwitchCondToPhi(true)
                             .convertSwitchRangeToICmp(false)
                             .convertSwitchToArithmetic(false)
                             .convertSwitchToLookupTable(true)
                             .needCanonicalLoops(false)
                             .hoistCommonInsts(true)
                             .hoistLoadsStoresWithCondFaulting(false)
                             .sinkCommonInsts(true)
                             .speculateBlocks(true)
                             .setSimplifyCondBranch(true)
                             .speculateUnpredictables(false));
}

// Minus one stands for no explicit limit: the pass then uses its own default for how many
// instructions it may duplicate per threaded block.
JumpThreadingPass jumpThreading() { return JumpThreadingPass(/*T=*/-1); }

// Memory dependence analysis is what lets GVN remove redundant loads as well as redundant
// arithmetic.
GVNPass gvn() { return GVNPass(GVNOptions().setMemDep(true)); }

// The two caps bound the work in big loops: how many memory-clobber queries are answered
// precisely, and how many accesses a loop may have before promotion to registers is given up.
// Beyond a cap the pass stays correct but hoists less. Speculation lets it hoist instructions that
// the loop might not have executed.
LICMPass licm() {
  return LICMPass(LICMOptions(/*MssaOptCap=*/100,
                              /*MssaNoAccForPromotionCap=*/250,
                              /*AllowSpeculation=*/true));
}

// MemorySSA must be requested here because LICM, which goes through this adaptor, refuses to run
// without it. The adaptor also puts loops into simplified and LCSSA form before the first loop
// pass sees them.
FunctionToLoopPassAdaptor loopPipeline(LoopPassManager &&Loops) {
  return createFunctionToLoopPassAdaptor(std::move(Loops),
                                         /*UseMemorySSA=*/true);
}

// A loop pass cannot be added to a function pass manager directly, so a single LICM run needs its
// own loop manager and adaptor.
FunctionToLoopPassAdaptor licmAlone() {
  LoopPassManager Loops;
  Loops.addPass(licm());
  return loopPipeline(std::move(Loops));
}

//===-- The pipelines ----------------------------------------------------===//

struct Pipeline {
  TrelkCustomModulePassManager &MPM;
  const trelk_TargetMachine &TM;
  // Not clamped, and the tests on it mix L == 3 with L >= 3. A level of 4 therefore gets BDCE and
  // constant merging but not IPSCCP or AggressiveInstCombine.
  unsigned L;
  // Holds back the steps that copy code: header duplication in loop rotation, non-trivial
  // unswitching, and unrolling that the loop does not demand.
  bool S;
  // Compared with 2 alone: that value limits the loop vectoriser to loops that demand
  // vectorisation and drops the SLP vectoriser. Other values all behave alike.
  int32_t F;
  trelk_DebugDataFlags DebugFlags;

  void build();
  void addEarlyFunctionPipeline();
  void addCallGraphPipeline();
  void addPreInliningPipeline(TrelkCustomCGSCCPassManager &CGPM);
  void addPostInliningPipeline(TrelkCustomCGSCCPassManager &CGPM);
  void addLateFunctionPipeline();
  void addFinalFoldingPipeline();
};

void Pipeline::build() {
  trelk_AddEarlyIndexMetaGroupPass(MPM);
  addEarlyFunctionPipeline();
  if (L == 3) {
    MPM.addPass(IPSCCPPass(IPSCCPOptions(/*AllowFuncSpec=*/true)));
    MPM.addPass(GlobalOptPass());
  }
  addCallGraphPipeline();
  trelk_AddPostInliningDeadFunctionEliminationPass(MPM);
  if (L >= 2) {
    MPM.addPass(GlobalOptPass());
    trelk_AddFoldConstantVariablesPass(MPM);
    trelk_AddSPMDVectorizerPass(MPM);
    trelk_AddConditionalAbortTransformPass(MPM);
    trelk_AddNoAliasCloningPass(MPM, S);
  }
  addLateFunctionPipeline();
  if (L >= 2)
    trelk_AddConditionalAbortInsertPass(MPM, &TM);
  trelk_AddSleefInjectionPass(MPM, &TM, L >= 2 && !S);
  trelk_AddIntrinsicImplementationsPass(MPM, &TM, L < 2 || S);
  if (L >= 1) {
    addFinalFoldingPipeline();
    if (L >= 2)
      MPM.addPass(ConstantMergePass());
  }
  trelk_AddRenameTaggedInfoAndInjectSJLJPass(MPM);
  trelk_AddSaveContextForTrelkAbortPass(MPM, &TM);
  trelk_AddStripDebugInfoPass(MPM, DebugFlags);
  trelk_AddInfoMoveExportsPass(MPM, &TM);
}

void Pipeline::addEarlyFunctionPipeline() {
  TrelkCustomFunctionPassManager Early;
  trelk_AddEarlyMemOptsPass(Early);
  if (L >= 1) {
    Early.addPass(SimplifyCFGPass());
    Early.addPass(sroa());
    Early.addPass(EarlyCSEPass(/*UseMemorySSA=*/false));
    trelk_AddDeterministicConstantFoldingPass(Early);
  }
  trelk_AddLoopIntrinsicReplacementPass(Early, L == 0);
  MPM.addPass(createModuleToFunctionPassAdaptor(std::move(Early),
                                                /*EagerlyInvalidate=*/false));
}

void Pipeline::addCallGraphPipeline() {
  TrelkCustomCGSCCPassManager CGPM;
  addPreInliningPipeline(CGPM);
  if (L >= 2) {
    trelk_AddInlinerPass(CGPM, S);
    CGPM.addPass(PostOrderFunctionAttrsPass(/*SkipNonRecursive=*/false));
  }
  addPostInliningPipeline(CGPM);
  MPM.addPass(createModuleToPostOrderCGSCCPassAdaptor(std::move(CGPM)));
}

void Pipeline::addPreInliningPipeline(TrelkCustomCGSCCPassManager &CGPM) {
  TrelkCustomFunctionPassManager PreInlining;
  if (L >= 1) {
    PreInlining.addPass(instCombine());
    trelk_AddDeterministicConstantFoldingPass(PreInlining);
  }
  if (L == 3) {
    trelk_AddPeepholePass(PreInlining);
    PreInlining.addPass(SimplifyCFGPass());
    trelk_AddPreInliningAssumePropagationPass(PreInlining);
  } else if (L >= 2) {
    trelk_AddPreInliningAssumePropagationPass(PreInlining);
  }
  CGPM.addPass(createCGSCCToFunctionPassAdaptor(std::move(PreInlining),
                                                /*EagerlyInvalidate=*/false,
                                                /*NoRerun=*/false));
}

void Pipeline::addPostInliningPipeline(TrelkCustomCGSCCPassManager &CGPM) {
  TrelkCustomFunctionPassManager PostInlining;
  if (L >= 2) {
    PostInlining.addPass(sroa());
    PostInlining.addPass(EarlyCSEPass(/*UseMemorySSA=*/L >= 3));
    PostInlining.addPass(jumpThreading());
    PostInlining.addPass(CorrelatedValuePropagationPass());
    trelk_AddDeterministicConstantFoldingPass(PostInlining);
    if (L == 3) {
      PostInlining.addPass(SimplifyCFGPass());
      PostInlining.addPass(AggressiveInstCombinePass());
      PostInlining.addPass(instCombine());
      trelk_AddPeepholePass(PostInlining);
    }
    PostInlining.addPass(TailCallElimPass());
    PostInlining.addPass(SimplifyCFGPass());
    PostInlining.addPass(ReassociatePass());

    LoopPassManager Loops;
    Loops.addPass(loopRotate(/*HeaderDuplication=*/!S));
    Loops.addPass(licm());
    Loops.addPass(SimpleLoopUnswitchPass(/*NonTrivial=*/!S, /*Trivial=*/true));
    Loops.addPass(LoopSimplifyCFGPass());
    Loops.addPass(IndVarSimplifyPass());
    Loops.addPass(LoopIdiomRecognizePass());
    Loops.addPass(LoopDeletionPass());
    PostInlining.addPass(loopPipeline(std::move(Loops)));

    PostInlining.addPass(MergedLoadStoreMotionPass());
    PostInlining.addPass(gvn());
    PostInlining.addPass(MemCpyOptPass());
    PostInlining.addPass(SCCPPass());
    if (L >= 3)
      PostInlining.addPass(BDCEPass());
    PostInlining.addPass(instCombine());
    trelk_AddDeterministicConstantFoldingPass(PostInlining);
    trelk_AddPeepholePass(PostInlining);
    if (L == 3) {
      PostInlining.addPass(jumpThreading());
      PostInlining.addPass(CorrelatedValuePropagationPass());
    }
    PostInlining.addPass(DSEPass());
    if (L == 3)
      PostInlining.addPass(licmAlone());
    PostInlining.addPass(ADCEPass());
    PostInlining.addPass(SimplifyCFGPass());
    PostInlining.addPass(instCombine());
    trelk_AddDeterministicConstantFoldingPass(PostInlining);
    trelk_AddDeadLoopRemovalPass(PostInlining);
    PostInlining.addPass(sroa());
    PostInlining.addPass(MemCpyOptPass());
  }
  CGPM.addPass(createCGSCCToFunctionPassAdaptor(std::move(PostInlining),
                                                /*EagerlyInvalidate=*/false,
                                                /*NoRerun=*/false));
}

void Pipeline::addLateFunctionPipeline() {
  TrelkCustomFunctionPassManager Late;
  Late.addPass(InjectTLIMappings());
  Late.addPass(LowerConstantIntrinsicsPass());
  trelk_AddZRAAIntrinsicReplacementPass(Late, L < 2);

  LoopPassManager Loops;
  if (L >= 2) {
    Loops.addPass(licm());
    Loops.addPass(loopRotate(/*HeaderDuplication=*/!S));
  }
  Late.addPass(loopPipeline(std::move(Loops)));

  if (L >= 2) {
    Late.addPass(LoopDistributePass());
    trelk_AddNoVectorizeAllocaLoopsPass(Late);
    Late.addPass(LoopVectorizePass(
        LoopVectorizeOptions(/*InterleaveOnlyWhenForced=*/false,
                             /*VectorizeOnlyWhenForced=*/F == 2)));
    Late.addPass(LoopLoadEliminationPass());
    Late.addPass(instCombine());
    Late.addPass(simplifyCFGLate());
    if (F != 2)
      Late.addPass(SLPVectorizerPass());
    Late.addPass(VectorCombinePass());
    if (L == 3)
      Late.addPass(instCombine());
    Late.addPass(LoopUnrollPass(LoopUnrollOptions(
        /*OptLevel=*/int(L), /*OnlyWhenForced=*/S, /*ForgetSCEV=*/false)));
    Late.addPass(sroa());
    Late.addPass(gvn());
    Late.addPass(instCombine());
    if (L == 3) {
      Late.addPass(licmAlone());
      Late.addPass(InstSimplifyPass());
      Late.addPass(SimplifyCFGPass());
    }
    Late.addPass(WarnMissedTransformationsPass());
    trelk_AddLoopIntrinsicValidationPass(Late);
  }
  MPM.addPass(createModuleToFunctionPassAdaptor(std::move(Late),
                                                /*EagerlyInvalidate=*/false));
}

void Pipeline::addFinalFoldingPipeline() {
  TrelkCustomFunctionPassManager FinalFolding;
  trelk_AddDeterministicConstantFoldingPass(FinalFolding);
  MPM.addPass(createModuleToFunctionPassAdaptor(std::move(FinalFolding),
                                                /*EagerlyInvalidate=*/false));
}

} // namespace

void buildOptimizationPipeline(TrelkCustomModulePassManager &MPM,
                               const trelk_TargetMachine &TM, unsigned Level,
                               bool SizeLevel,
                               trelk_DebugDataFlags DebugFlags) {
  // The braces fill the fields of Pipeline by position, so reordering those fields changes what is
  // passed. The object lives just for the build; the passes themselves go into MPM.
  Pipeline{MPM, TM, Level, SizeLevel, TM.FloatMode, DebugFlags}.build();
}

} // namespace trelk
