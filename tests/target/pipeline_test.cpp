//===- pipeline_test.cpp - The pass order by level and the own managers ---===//

#include "builder/c_api_wrapping.h"
#include "passes/pass_managers.h"
#include "support/jit.h"
#include "target/97_pipeline.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Passes/StandardInstrumentations.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Transforms/Scalar/ADCE.h"
#include "llvm/Transforms/Scalar/InstSimplifyPass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;

namespace {

//===-- The expected pass sequence ---------------------------------------===//

// Pass texts as LLVM prints them for the options of the pipeline.
const char InstCombine[] = "instcombine<max-iterations=1;no-verify-fixpoint>";
const char SROA[] = "sroa<preserve-cfg>";
const char EarlyCSE[] = "early-cse<>";
const char EarlyCSEMemSSA[] = "early-cse<memssa>";
// Loops stay in the form that later loop passes expect, switches are not yet turned into lookup
// tables, and common instructions are neither hoisted nor sunk. The whole option list is compared,
// so a changed default in LLVM shows up as a mismatch.
const char SimplifyCFG[] =
    "simplifycfg<bonus-inst-threshold=1;no-forward-switch-cond;"
    "no-switch-range-to-icmp;no-switch-to-arithmetic;no-switch-to-lookup;"
    "keep-loops;no-hoist-common-insts;"
    "no-hoist-loads-stores-with-cond-faulting;no-sink-common-insts;"
    "speculate-blocks;simplify-cond-branch;no-speculate-unpredictables>";
// Differs from the text above in five options: switch conditions are forwarded, lookup tables are
// allowed, loops need not be kept, and common instructions are hoisted and sunk. It is expected
// once, after the vectoriser, from level 2 on.
const char SimplifyCFGLate[] =
    "simplifycfg<bonus-inst-threshold=1;forward-switch-cond;"
    "no-switch-range-to-icmp;no-switch-to-arithmetic;switch-to-lookup;"
    "no-keep-loops;hoist-common-insts;"
    "no-hoist-loads-stores-with-cond-faulting;sink-common-insts;"
    "speculate-blocks;simplify-cond-branch;no-speculate-unpredictables>";
const char JumpThreading[] = "jump-threading";
const char GVN[] = "gvn<memdep;>";
const char LICM[] = "licm<allowspeculation>";

// The own passes by title, present in the text only once registered.
const char EarlyIndexMetaGroup[] = "Group IndexMeta To External Functions Pass";
const char EarlyMemOpts[] = "Trelk Early Mem Opts";
const char DeterministicConstantFolding[] =
    "Trelk Deterministic Constant Folding";
const char LoopIntrinsicReplacement[] = "Trelk Loop Intrinsic Replacement";
const char Peephole[] = "Trelk Peephole";
const char PreInliningAssumePropagation[] =
    "Trelk Pre Inlining Assume Propagation";
// This title serves only as the key for the registration lookup. The pipeline text shows the pass
// as "inline", which is why it goes through the two-argument own().
const char Inliner[] = "InlinerPass";
const char DeadLoopRemoval[] = "Trelk Dead Loop Removal";
const char PostInliningFunctionElimination[] =
    "Trelk Post Inlining Function Elimination";
const char FoldConstantVariables[] = "Trelk Fold Constant Variables";
const char SPMDVectorize[] = "Trelk SPMD Vectorize";
const char ConditionalAbortTransform[] = "Trelk Conditional Abort Transform";
const char NoAliasCloning[] = "Trelk No Alias Cloning";
const char ZRAAIntrinsicReplacement[] = "Trelk ZRAA Intrinsic Replacement";
const char NoVectorizeAllocaLoops[] = "Trelk No Vectorize Alloca Loops";
const char LoopIntrinsicValidation[] = "Trelk Loop Intrinsic Validation";
const char ConditionalAbortInsertion[] = "Trelk Conditional Abort Insertion";
const char SleefInjection[] = "Trelk Sleef Injection";
const char IntrinsicImplementations[] = "Trelk Intrinsic Implementations";
const char RenameTaggedInfo[] = "Trelk Rename ODR tagged CPU METADATA Pass";
const char SaveContext[] = "Trelk Save Context State For Safe Trelk Abort";
const char StripDebugInfo[] = "Trelk Strip Debug Info Pass";
const char MakeExportsDebugFriendly[] = "Trelk Make Exports Debug Friendly";

// A sequence of pass texts; own passes that are not registered yet are left
// out.
class Seq {
public:
  Seq &add(const std::string &Text) {
    Items.push_back(Text);
    return *this;
  }
  // The title is both the lookup key and the expected text. An unregistered pass adds no item at
  // all, so no stray comma appears in the joined text.
  Seq &own(const char *Title) {
    if (isOwnPassRegistered(Title))
      Items.push_back(Title);
    return *this;
  }
  // An own pass that LLVM's class-name mapping prints as \p Text.
  Seq &own(const char *Title, const std::string &Text) {
    if (isOwnPassRegistered(Title))
      Items.push_back(Text);
    return *this;
  }
  // The text argument is built even when the condition is false and then dropped, so a nested
  // sequence may be passed here without a check of its own.
  Seq &addIf(bool Condition, const std::string &Text) {
    return Condition ? add(Text) : *this;
  }
  Seq &ownIf(bool Condition, const char *Title) {
    return Condition ? own(Title) : *this;
  }

  // The comma is written only when something has already been joined, so there is none at the
  // front, and an empty sequence gives an empty string.
  std::string text() const {
    std::string Joined;
    for (const std::string &Item : Items)
      Joined += (Joined.empty() ? "" : ",") + Item;
    return Joined;
  }

private:
  std::vector<std::string> Items;
};

// The wrappers print their brackets even around nothing, as a nested manager without passes does.
// At level 0 both function groups of the call graph are empty and the result is
// "cgscc(function(),function())".
std::string function(const Seq &S) { return "function(" + S.text() + ")"; }
std::string loop(const Seq &S) { return "loop-mssa(" + S.text() + ")"; }
std::string cgscc(const Seq &S) { return "cgscc(" + S.text() + ")"; }

// With the size flag set, rotation must not duplicate the loop header, since the copy would make
// the code larger.
std::string loopRotate(bool S) {
  return S ? "loop-rotate<no-header-duplication;no-prepare-for-lto>"
           : "loop-rotate<header-duplication;no-prepare-for-lto>";
}

// The module pipeline for level L, size flag S and float mode F, in the
// order and with the options the pipeline is defined by.
std::string expectedPipeline(unsigned L, bool S, int F) {
  // At level 0 this group holds at most own passes, but its "function(...)" wrapper is still
  // expected.
  Seq Early;
  Early.own(EarlyMemOpts);
  if (L >= 1)
    Early.add(SimplifyCFG)
        .add(SROA)
        .add(EarlyCSE)
        .own(DeterministicConstantFolding);
  Early.own(LoopIntrinsicReplacement);

  Seq PreInlining;
  if (L >= 1)
    PreInlining.add(InstCombine).own(DeterministicConstantFolding);
  // The test is for exactly 3, so level 4 takes the second branch: it gets the assume propagation,
  // but neither the peephole pass nor the extra CFG simplification.
  if (L == 3)
    PreInlining.own(Peephole)
        .add(SimplifyCFG)
        .own(PreInliningAssumePropagation);
  else if (L >= 2)
    PreInlining.own(PreInliningAssumePropagation);

  Seq PostInlining;
  // Below level 2 this sequence stays empty and later prints as "function()".
  if (L >= 2) {
    // The ">= 3" here also covers level 4, unlike the "== 3" a few lines below. Level 2 expects
    // "early-cse<>", levels 3 and 4 "early-cse<memssa>".
    PostInlining.add(SROA)
        .add(L >= 3 ? EarlyCSEMemSSA : EarlyCSE)
        .add(JumpThreading)
        .add("correlated-propagation")
        .own(DeterministicConstantFolding);
    if (L == 3)
      PostInlining.add(SimplifyCFG)
          .add("aggressive-instcombine")
          .add(InstCombine)
          .own(Peephole);
    PostInlining.add("tailcallelim").add(SimplifyCFG).add("reassociate");
    // All these loop passes share one "loop-mssa(...)" group, so they are expected in a single
    // loop manager. The size flag acts twice inside it: it stops header duplication in the
    // rotation and limits unswitching to trivial cases.
    PostInlining.add(loop(Seq()
                              .add(loopRotate(S))
                              .add(LICM)
                              .add(S ? "simple-loop-unswitch<no-nontrivial;"
                                       "trivial>"
                                     : "simple-loop-unswitch<nontrivial;"
                                       "trivial>")
                              .add("loop-simplifycfg")
                              .add("indvars")
                              .add("loop-idiom")
                              .add("loop-deletion")));
    PostInlining.add("mldst-motion<no-split-footer-bb>")
        .add(GVN)
        .add("memcpyopt")
        .add("sccp")
        .addIf(L >= 3, "bdce");
    PostInlining.add(InstCombine)
        .own(DeterministicConstantFolding)
        .own(Peephole);
    // Jump threading and value propagation are expected a second time, now that GVN, SCCP and
    // instruction combining have exposed more constant conditions.
    if (L == 3)
      PostInlining.add(JumpThreading).add("correlated-propagation");
    // The extra LICM is a loop pass inside a function sequence, so it needs a loop group of its
    // own and cannot join the earlier one.
    PostInlining.add("dse").addIf(L == 3, loop(Seq().add(LICM)));
    PostInlining.add("adce")
        .add(SimplifyCFG)
        .add(InstCombine)
        .own(DeterministicConstantFolding)
        .own(DeadLoopRemoval)
        .add(SROA)
        .add("memcpyopt");
  }

  Seq CallGraph;
  CallGraph.add(function(PreInlining));
  // The inliner stands between the two function groups, so a function is simplified before its
  // callees are inlined into it and cleaned up afterwards. "function-attrs" is LLVM's own pass and
  // is expected whether or not the inliner is registered.
  if (L >= 2)
    CallGraph.own(Inliner, "inline").add("function-attrs");
  CallGraph.add(function(PostInlining));

  Seq Late;
  Late.add("inject-tli-mappings")
      .add("lower-constant-intrinsics")
      .own(ZRAAIntrinsicReplacement);
  // Below level 2 nothing is added to the loop group, but the group itself is still there and
  // prints as "loop-mssa()".
  Seq LateLoops;
  if (L >= 2)
    LateLoops.add(LICM).add(loopRotate(S));
  Late.add(loop(LateLoops));
  // Float mode 2 changes two things in this block: the vectoriser takes only loops where
  // vectorisation is forced, and the SLP vectoriser is left out. The unroller's text carries the
  // level as given, so level 4 expects "loop-unroll<O4>".
  if (L >= 2) {
    Late.add("loop-distribute")
        .own(NoVectorizeAllocaLoops)
        .add(F == 2 ? "loop-vectorize<no-interleave-forced-only;"
                      "vectorize-forced-only;>"
                    : "loop-vectorize<no-interleave-forced-only;"
                      "no-vectorize-forced-only;>")
        .add("loop-load-elim")
        .add(InstCombine)
        .add(SimplifyCFGLate)
        .addIf(F != 2, "slp-vectorizer")
        .add("vector-combine")
        .addIf(L == 3, InstCombine)
        .add("loop-unroll<O" + std::to_string(L) + ">")
        .add(SROA)
        .add(GVN)
        .add(InstCombine);
    if (L == 3)
      Late.add(loop(Seq().add(LICM))).add("instsimplify").add(SimplifyCFG);
    // The warning pass reports forced loop transformations that were not carried out, so it has to
    // follow the vectoriser and the unroller.
    Late.add("transform-warning").own(LoopIntrinsicValidation);
  }

  // The groups built above are put together here. Their order in the module is fixed by this
  // block, not by the order in which they were filled.
  Seq Module;
  Module.own(EarlyIndexMetaGroup).add(function(Early));
  if (L == 3)
    Module.add("ipsccp").add("globalopt");
  Module.add(cgscc(CallGraph)).own(PostInliningFunctionElimination);
  if (L >= 2)
    Module.add("globalopt")
        .own(FoldConstantVariables)
        .own(SPMDVectorize)
        .own(ConditionalAbortTransform)
        .own(NoAliasCloning);
  Module.add(function(Late))
      .ownIf(L >= 2, ConditionalAbortInsertion)
      .own(SleefInjection)
      .own(IntrinsicImplementations);
  // The function group is expected from level 1 on even if its single own pass is not registered;
  // it then reads "function()".
  if (L >= 1)
    Module.add(function(Seq().own(DeterministicConstantFolding)))
        .addIf(L >= 2, "constmerge");
  // These closing passes do not depend on level, size flag or float mode, only on being
  // registered.
  Module.own(RenameTaggedInfo)
      .own(SaveContext)
      .own(StripDebugInfo)
      .own(MakeExportsDebugFriendly);
  return Module.text();
}

//===-- The pipeline as built --------------------------------------------===//

class PipelineTextTest : public testing::Test {
protected:
  static void SetUpTestSuite() { Context = trelk_CreateContext(); }
  // The machines go before the context. Clearing the map matters because the statics outlive the
  // suite: if the tests are repeated in one process, machine() must find no pointers to destroyed
  // machines.
  static void TearDownTestSuite() {
    for (auto &[Key, TM] : Machines)
      trelk_DestroyTargetMachine(TM);
    Machines.clear();
    trelk_DestroyContext(Context);
  }

  // Creates a machine on first use and keeps it for the suite; only the float mode varies. The
  // reference points into the map, where a new key starts as null, so the assignment stores the
  // machine for later calls. The map owns it and callers must not destroy it.
  static trelk_TargetMachine *machine(int32_t FloatMode) {
    trelk_TargetMachine *&TM = Machines[FloatMode];
    if (!TM)
      TM = trelk_CreateTargetMachine(2, "", 6, false, 0, 0, 2, FloatMode, 0,
                                     false);
    return TM;
  }

  // LLVM's pipeline text, with the pass names of LLVM's registry.
  static std::string pipelineText(unsigned L, bool S, int32_t F) {
    // The pipeline is only built and printed here, never run, so no module or analysis managers
    // are needed.
    trelk_TargetMachine *TM = machine(F);
    // The callbacks object must be handed to the pass builder, which supplies it with the mapping
    // from class names to pass names. Without that, LLVM's passes would print as class names and
    // match none of the expected texts.
    PassInstrumentationCallbacks PIC;
    PassBuilder PB(TM->TargetMachine, PipelineTuningOptions(), std::nullopt,
                   &PIC);
    TrelkCustomModulePassManager MPM;
    buildOptimizationPipeline(MPM, *TM, L, S, /*DebugFlags=*/0);
    std::string Text;
    raw_string_ostream OS(Text);
    // A class that the registry does not know yields an empty name; its class name is then printed
    // unchanged.
    MPM.printPipeline(OS, [&](StringRef ClassName) {
      StringRef PassName = PIC.getPassNameForClassName(ClassName);
      return PassName.empty() ? ClassName : PassName;
    });
    return Text;
  }

  static TrelkContextRef Context;
  static std::map<int32_t, trelk_TargetMachine *> Machines;
};

TrelkContextRef PipelineTextTest::Context = nullptr;
std::map<int32_t, trelk_TargetMachine *> PipelineTextTest::Machines;

TEST_F(PipelineTextTest, EveryLevelSizeAndFloatModeGivesTheFixedOrder) {
  // Covers 5 levels, 2 size flags and 2 float modes, 20 pipelines in all. Level 4 is included
  // because "== 3" and ">= 3" only differ above 3.
  for (unsigned L = 0; L <= 4; ++L)
    for (bool S : {false, true})
      for (int32_t F : {0, 2}) {
        // Adds the combination to a failure message, since the two long texts do not show which
        // one was being compared.
        SCOPED_TRACE(testing::Message()
                     << "L=" << L << " S=" << S << " F=" << F);
        EXPECT_EQ(pipelineText(L, S, F), expectedPipeline(L, S, F));
      }
}

TEST_F(PipelineTextTest, LevelsDifferOnlyWhereTheirConditionsSay) {
  // Level 0 and 1 never vectorise, unroll or rotate loops.
  for (unsigned L : {0u, 1u})
    for (const char *Absent :
         {"loop-vectorize", "slp-vectorizer", "loop-unroll", "loop-rotate",
          "function-attrs", "globalopt", "constmerge"})
      EXPECT_EQ(pipelineText(L, false, 0).find(Absent), std::string::npos)
          << L << " " << Absent;
  // The float mode only decides the vectoriser's option and SLP.
  std::string Fast = pipelineText(2, false, 0);
  std::string Strict = pipelineText(2, false, 2);
  EXPECT_NE(Fast.find("slp-vectorizer"), std::string::npos);
  EXPECT_EQ(Strict.find("slp-vectorizer"), std::string::npos);
  // The leading semicolon is essential: "no-vectorize-forced-only;" contains the option name too,
  // and without the semicolon the search would also hit the negated form.
  EXPECT_NE(Strict.find(";vectorize-forced-only;"), std::string::npos);
  EXPECT_EQ(Fast.find(";vectorize-forced-only;"), std::string::npos);
}

TEST_F(PipelineTextTest, LevelAboveThreeIsLevelTwoWithItsConditionsAsWritten) {
  // Conditions "L >= 3" hold for 4, "L is 3" does not: the level-2 pipeline
  // with EarlyCSE over MemorySSA and BDCE after inlining, and the unroller
  // gets the level unchanged.
  std::string Two = pipelineText(2, false, 0);
  std::string Four = pipelineText(4, false, 0);
  std::string Expected = Two;
  // The assertion leaves only the lambda, not the test. If the text is not found, the string stays
  // as it was and the comparison further down fails as well.
  auto replaceOnce = [](std::string &Text, const std::string &From,
                        const std::string &To, size_t After = 0) {
    size_t At = Text.find(From, After);
    ASSERT_NE(At, std::string::npos) << From;
    Text.replace(At, From.size(), To);
  };
  // The first EarlyCSE is the early pipeline's, the second the post-inlining
  // one.
  size_t CallGraph = Expected.find("cgscc(");
  replaceOnce(Expected, "early-cse<>", "early-cse<memssa>", CallGraph);
  // The commas on both sides tie the match to the whole pass name, so a name that merely ends in
  // "sccp", such as "ipsccp", cannot be hit.
  replaceOnce(Expected, ",sccp,", ",sccp,bdce,", CallGraph);
  replaceOnce(Expected, "loop-unroll<O2>", "loop-unroll<O4>");
  EXPECT_EQ(Four, Expected);
  // The equality above would still hold if level 2 gained these passes too, so their absence is
  // checked separately.
  EXPECT_EQ(Four.find("ipsccp"), std::string::npos);
  EXPECT_EQ(Four.find("aggressive-instcombine"), std::string::npos);
}

//===-- The own managers -------------------------------------------------===//

// A pass that logs its runs and its destruction under a tag.
struct LoggingPass : PassInfoMixin<LoggingPass> {
  // The pass keeps a pointer to the caller's log, so the log must outlive the pass and any manager
  // holding it. The tests declare the log before the managers for this reason.
  LoggingPass(std::vector<std::string> &Log, std::string Tag)
      : Log(&Log), Tag(std::move(Tag)) {}
  // Adding a pass moves it from a temporary into the manager. Clearing the source's pointer
  // silences the destructors of the moved-from objects, so one added pass logs its destruction
  // once. Declaring this constructor also rules out copies, which would log twice.
  LoggingPass(LoggingPass &&Other) : Log(Other.Log), Tag(std::move(Other.Tag)) {
    Other.Log = nullptr;
  }
  ~LoggingPass() {
    if (Log)
      Log->push_back("~" + Tag);
  }

  // There is one overload for each kind of IR unit, so the same type fits into function, call
  // graph and module managers. Nothing is changed, hence all analyses are reported as preserved.
  PreservedAnalyses run(Function &F, FunctionAnalysisManager &) {
    Log->push_back(Tag + ":" + F.getName().str());
    return PreservedAnalyses::all();
  }
  PreservedAnalyses run(LazyCallGraph::SCC &, CGSCCAnalysisManager &,
                        LazyCallGraph &, CGSCCUpdateResult &) {
    Log->push_back(Tag + ":scc");
    return PreservedAnalyses::all();
  }
  PreservedAnalyses run(Module &, ModuleAnalysisManager &) {
    Log->push_back(Tag + ":module");
    return PreservedAnalyses::all();
  }
  // Prints the tag in place of the class name and ignores the name mapping, so several instances
  // can be told apart in the pipeline text.
  void printPipeline(raw_ostream &OS, function_ref<StringRef(StringRef)>) {
    OS << Tag;
  }
  // An optional pass may be skipped by the instrumentation, which is what happens on optnone
  // functions.
  static bool isRequired() { return false; }

  std::vector<std::string> *Log;
  std::string Tag;
};

// Hides the base's isRequired(), so instrumentation cannot skip this pass. The name still comes
// from the mixin of the base, so both types report the same pass name and only their tags
// distinguish them.
struct RequiredLoggingPass : LoggingPass {
  using LoggingPass::LoggingPass;
  static bool isRequired() { return true; }
};

class OwnManagerTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override { trelk_DestroyContext(Context); }

  // The module lives in the fixture's context, so it must be destroyed before TearDown. The test
  // holds it in a local variable, which ends with the test body.
  std::unique_ptr<Module> parse(StringRef IR) {
    SMDiagnostic Err;
    std::unique_ptr<Module> M =
        parseAssemblyString(IR, Err, *trelk::unwrap(Context));
    EXPECT_TRUE(M) << Err.getMessage().str();
    return M;
  }

  // Runs \p MPM on \p M with LLVM's analyses and the optnone
  // instrumentation; returns the names of the passes the instrumentation
  // let run, in order.
  std::vector<std::string> run(TrelkCustomModulePassManager &MPM, Module &M) {
    std::vector<std::string> Names;
    PassInstrumentationCallbacks PIC;
    OptNoneInstrumentation OptNone(false);
    OptNone.registerCallbacks(PIC);
    // This callback fires after the decision whether to run a pass, so skipped passes do not get
    // into the list.
    PIC.registerBeforeNonSkippedPassCallback(
        [&](StringRef PassID, Any) { Names.push_back(PassID.str()); });
    PassBuilder PB(nullptr, PipelineTuningOptions(), std::nullopt, &PIC);
    // The managers refer to each other through the proxies and are destroyed in reverse order of
    // declaration, so the module manager, declared last, goes first. Keep this order.
    LoopAnalysisManager LAM;
    TrelkCustomFunctionAnalysisManager FAM;
    CGSCCAnalysisManager CGAM;
    ModuleAnalysisManager MAM;
    PB.registerLoopAnalyses(LAM);
    PB.registerFunctionAnalyses(FAM);
    PB.registerCGSCCAnalyses(CGAM);
    PB.registerModuleAnalyses(MAM);
    // Without the proxies the adaptors could not reach the analysis manager of the inner level,
    // for example from module to function. The registrations above also make the instrumentation
    // callbacks available to the passes.
    PB.crossRegisterProxies(LAM, FAM, CGAM, MAM);
    MPM.run(M, MAM);
    return Names;
  }

  TrelkContextRef Context = nullptr;
};

// The call makes two separate call graph components, with @skipped visited before its caller
// @plain. LLVM accepts optnone only together with noinline, so both attributes are needed.
const char TwoFunctionsIR[] = R"(
define i32 @plain(i32 %x) {
  %y = add i32 %x, 1
  %z = call i32 @skipped(i32 %y)
  ret i32 %z
}

define i32 @skipped(i32 %x) noinline optnone {
  %y = add i32 %x, 2
  ret i32 %y
}
)";

TEST_F(OwnManagerTest, NestedManagersCarryLLVMsNamesAndAreRequired) {
  std::unique_ptr<Module> M = parse(TwoFunctionsIR);
  std::vector<std::string> Log;
  TrelkCustomFunctionPassManager Functions;
  Functions.addPass(LoggingPass(Log, "optional"));
  Functions.addPass(RequiredLoggingPass(Log, "required"));
  TrelkCustomFunctionPassManager InCallGraph;
  InCallGraph.addPass(LoggingPass(Log, "cg-function"));
  TrelkCustomCGSCCPassManager CallGraph;
  CallGraph.addPass(LoggingPass(Log, "cg"));
  // The adaptor takes over the nested manager, so its passes must have been added before the move.
  CallGraph.addPass(createCGSCCToFunctionPassAdaptor(std::move(InCallGraph)));

  TrelkCustomModulePassManager MPM;
  MPM.addPass(createModuleToFunctionPassAdaptor(std::move(Functions)));
  MPM.addPass(createModuleToPostOrderCGSCCPassAdaptor(std::move(CallGraph)));
  // The outer manager lives until the end of the test, so the log compared below holds runs only
  // and no destruction entries.
  std::vector<std::string> Names = run(MPM, *M);

  // The names are compared in full, so the own managers must report exactly LLVM's names. Two
  // functions are visited once from the module and once from the call graph: 2 + 2 = 4 runs of the
  // function manager.
  const std::string FunctionManager = "PassManager<Function>";
  const std::string CallGraphManager =
      "PassManager<LazyCallGraph::SCC, CGSCCAnalysisManager, "
      "LazyCallGraph &, CGSCCUpdateResult &>";
  // Each function sees the nested function manager: also the optnone one,
  // because the manager is required.
  EXPECT_EQ(std::count(Names.begin(), Names.end(), FunctionManager), 4)
      << testing::PrintToString(Names);
  // One run per component, @skipped and @plain. The optnone attribute concerns functions, so the
  // component pass "cg" runs on both, while "cg-function" is left out for @skipped.
  EXPECT_EQ(std::count(Names.begin(), Names.end(), CallGraphManager), 2)
      << testing::PrintToString(Names);
  // Inside, the optnone function gets only the required pass; the call graph
  // is walked callee first.
  EXPECT_EQ(Log, (std::vector<std::string>{"optional:plain", "required:plain",
                                           "required:skipped", "cg:scc",
                                           "cg:scc", "cg-function:plain"}));
}

TEST_F(OwnManagerTest, PipelineTextJoinsThePassesWithCommas) {
  std::vector<std::string> Log;
  // Returns class names unchanged, so the LLVM pass added below is expected as "InstSimplifyPass"
  // and not under its registry name.
  auto Map = [](StringRef Name) { return Name; };
  TrelkCustomFunctionPassManager Functions;
  Functions.addPass(LoggingPass(Log, "first"));
  Functions.addPass(InstSimplifyPass());
  Functions.addPass(LoggingPass(Log, "third"));
  std::string Text;
  raw_string_ostream OS(Text);
  Functions.printPipeline(OS, Map);
  EXPECT_EQ(Text, "first,InstSimplifyPass,third");

  TrelkCustomCGSCCPassManager CallGraph;
  CallGraph.addPass(LoggingPass(Log, "a"));
  CallGraph.addPass(LoggingPass(Log, "b"));
  TrelkCustomModulePassManager MPM;
  // The function manager is moved only after its own text has been checked; from here on its
  // passes belong to the module manager.
  MPM.addPass(createModuleToFunctionPassAdaptor(std::move(Functions)));
  MPM.addPass(createModuleToPostOrderCGSCCPassAdaptor(std::move(CallGraph)));
  // The stream appends to this string, so the first result has to be removed before the second is
  // printed.
  Text.clear();
  MPM.printPipeline(OS, Map);
  // The adaptors contribute the "function(...)" and "cgscc(...)" wrappers; commas separate passes
  // inside a group and the groups themselves.
  EXPECT_EQ(Text, "function(first,InstSimplifyPass,third),cgscc(a,b)");
}

// The closing brace of a block destroys its manager, while the log outside the blocks survives to
// be compared. The order is worth pinning down because std::vector does not promise in which order
// it destroys its elements.
TEST_F(OwnManagerTest, ManagersDestroyTheirPassesLastAddedFirst) {
  std::vector<std::string> Log;
  {
    TrelkCustomFunctionPassManager Functions;
    Functions.addPass(LoggingPass(Log, "f1"));
    Functions.addPass(LoggingPass(Log, "f2"));
    Functions.addPass(LoggingPass(Log, "f3"));
  }
  {
    TrelkCustomModulePassManager Modules;
    Modules.addPass(LoggingPass(Log, "m1"));
    Modules.addPass(LoggingPass(Log, "m2"));
  }
  {
    TrelkCustomCGSCCPassManager CallGraph;
    CallGraph.addPass(LoggingPass(Log, "c1"));
    CallGraph.addPass(LoggingPass(Log, "c2"));
  }
  // Seven passes were added and seven entries are expected, so this also shows that the moved-from
  // temporaries log nothing. Within a block the order is reversed, f3 to f1, while the blocks
  // follow one another as written.
  EXPECT_EQ(Log, (std::vector<std::string>{"~f3", "~f2", "~f1", "~m2", "~m1",
                                           "~c2", "~c1"}));
}

} // namespace
