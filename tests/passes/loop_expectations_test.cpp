//===- loop_expectations_test.cpp - Loop vectorisation expectations -------===//

#include "builder/c_api_wrapping.h"
#include "builder/diagnostic_info.h"
#include "passes/94_pass_loop_expectations.h"
#include "passes/optimized_modules.h"
#include "support/jit.h"

#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/Module.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

// One diagnostic as the tests compare it. The strings are owned copies, so a report stays valid
// after the callback that delivered it has returned.
struct Report {
  uint32_t Code;
  int32_t Severity;
  std::string Location;
  std::string Message;

  // Compares all four fields. The tests compare whole vectors of reports, so a missing, extra or
  // reordered report fails as much as a wrong text.
  bool operator==(const Report &O) const {
    return std::tie(Code, Severity, Location, Message) ==
           std::tie(O.Code, O.Severity, O.Location, O.Message);
  }
};

// GoogleTest finds this operator through the argument's namespace and uses it to print readable
// reports when a comparison fails.
std::ostream &operator<<(std::ostream &OS, const Report &R) {
  return OS << R.Code << " " << R.Severity << " [" << R.Location << "] "
            << R.Message;
}

// Callback handed to trelk_OptimizeModule. UserData must point to a std::vector<Report>, which
// grows by one element per call with a nonzero code, in the order of delivery.
void collect(void *UserData, uint32_t Code, int32_t Severity,
             const char *Location, size_t LocationLength, const char *Message,
             size_t MessageLength) {
  // LLVM's remarks pass through the same callback; only the own codes count.
  if (Code == 0)
    return;
  // The texts are built from pointer and length, so nothing here relies on a terminating null
  // character.
  static_cast<std::vector<Report> *>(UserData)->push_back(
      {Code, Severity, std::string(Location, LocationLength),
       std::string(Message, MessageLength)});
}

// Put in front of each template so that its calls resolve. @opaque has neither body nor
// attributes, so LLVM must assume that it has side effects; calling it in a loop body is how the
// table gets a loop that stays scalar.
const char Declarations[] = R"(
declare void @llvm.trelk.loop.expect.vectorized(metadata)
declare void @llvm.trelk.loop.expect.not.vectorized(metadata)
declare void @opaque(i64)
)";

// A loop of n >= 1 iterations over a[i] = b[i] + 1; %STMT% stands for the
// statements in its body, %CALL% for a further instruction, %BOUND% for the
// trip count.
const char CopyLoop[] = R"(
define void @f(ptr noalias %a, ptr noalias %b, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  %STMT%
  %pb = getelementptr inbounds i32, ptr %b, i64 %i
  %v = load i32, ptr %pb
  %w = add i32 %v, 1
  %pa = getelementptr inbounds i32, ptr %a, i64 %i
  store i32 %w, ptr %pa
  %CALL%
  %i.next = add nuw i64 %i, 1
  %c = icmp ult i64 %i.next, %BOUND%
  br i1 %c, label %loop, label %exit
exit:
  ret void
}
)";

// A loop whose work nothing sees: later passes delete it.
const char DeadLoop[] = R"(
define i64 @f(ptr noalias %a, ptr noalias %b, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  %STMT%
  %i.next = add nuw i64 %i, 1
  %c = icmp ult i64 %i.next, %n
  br i1 %c, label %loop, label %exit
exit:
  ret i64 %n
}
)";

// Statements only outside loops.
const char Straight[] = R"(
define void @f(ptr noalias %a, ptr noalias %b, i64 %n) {
entry:
  %STMT%
  store i32 1, ptr %a
  ret void
}
)";

// A loop whose body is an SPMD kernel (as trelk_SetFunctionAttribute marks
// one), expected to be vectorised.
const char SpmdLoop[] = R"(
define internal void @kernel(ptr %a, ptr %b, i64 %i) noinline !trelk.spmd !0 {
  %pb = getelementptr inbounds i32, ptr %b, i64 %i
  %v = load i32, ptr %pb
  %w = mul i32 %v, 5
  %pa = getelementptr inbounds i32, ptr %a, i64 %i
  store i32 %w, ptr %pa
  ret void
}

define void @f(ptr %a, ptr %b, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  call void @llvm.trelk.loop.expect.vectorized(metadata !"S.cs|1")
  call void @kernel(ptr %a, ptr %b, i64 %i)
  %i.next = add nuw i64 %i, 1
  %c = icmp ult i64 %i.next, %n
  br i1 %c, label %loop, label %exit
exit:
  ret void
}

!0 = !{}
)";

// Builds one statement as IR text. For example, expectCall(false, "A.cs|2") gives a call of
// @llvm.trelk.loop.expect.not.vectorized with metadata !"A.cs|2". The closing newline and indent
// let results be joined with +, which is how rows put two statements in one body.
std::string expectCall(bool Vectorized, const std::string &Location) {
  return std::string("call void @llvm.trelk.loop.expect.") +
         (Vectorized ? "" : "not.") + "vectorized(metadata !\"" + Location +
         "\")\n  ";
}
std::string yes(const std::string &Location) {
  return expectCall(true, Location);
}
std::string no(const std::string &Location) {
  return expectCall(false, Location);
}

// Fills in a template and prepends the declarations. With the defaults, %CALL% becomes an empty
// line and %BOUND% becomes the argument %n; passing "16" as Bound gives a constant trip count
// instead.
std::string instantiate(std::string IR, const std::string &Statements,
                        const std::string &Call = "",
                        const std::string &Bound = "%n") {
  // Replaces the first occurrence only, so a placeholder may appear once per template. A missing
  // key is skipped, which lets DeadLoop and Straight go without %CALL% and %BOUND%.
  auto Replace = [&](const std::string &Key, const std::string &With) {
    size_t At = IR.find(Key);
    if (At != std::string::npos)
      IR.replace(At, Key.size(), With);
  };
  Replace("%STMT%", Statements);
  Replace("%CALL%", Call);
  Replace("%BOUND%", Bound);
  return Declarations + IR;
}

const std::string Outside = " must be called inside a loop.";
// The 1320 message is one of these two method names followed by Outside, chosen by which of the
// two statements stood outside a loop.
const std::string ExpectVectorized =
    "`Movra.Trelk.CompilerServices.Loop.ExpectVectorized()`";
const std::string ExpectNotVectorized =
    "`Movra.Trelk.CompilerServices.Loop.ExpectNotVectorized()`";
// Paired with no(): the loop was vectorised although the statement expected otherwise. NotButIs is
// the reverse case and pairs with yes(). Both come with code 1321.
const std::string IsButNot = "The loop is vectorized where it was expected "
                             "that it is not vectorized.";
const std::string NotButIs = "The loop is not vectorized where it was "
                             "expected that it is vectorized.";
// Code 1322 covers loops that no longer exist. The text still depends on the expectation, GoneBe
// for yes() and GoneNotBe for no(), and either expectation is reported.
const std::string GoneBe =
    "The loop was optimized away but it was expected that it would be "
    "vectorized.";
const std::string GoneNotBe =
    "The loop was optimized away but it was expected that it would not be "
    "vectorized.";

// One table entry: a module text and the reports wanted from it. Level 0 has no column because the
// test expects no report there for any row.
struct Row {
  const char *Name;
  // Complete module text including the declarations, not a template.
  std::string IR;
  std::vector<Report> Level1; // also what level 2 reports before validation
  std::vector<Report> Level3;
};

// Misplaced statements (1320) are expected at level 1 already, while outcomes (1321, 1322) appear
// in the level 3 column only. In the A.cs|3 row, for instance, @opaque keeps the loop scalar
// against yes(), so level 1 is silent and level 3 reports NotButIs. Each row uses its own
// locations, so a report shows which statement was taken: with no("A.cs|5") before yes("A.cs|6"),
// the report must name A.cs|5. In the last row the malformed statement comes first, yet A.cs|13 is
// still the one that counts.
std::vector<Row> rows() {
  return {
      {"vectorised as expected", instantiate(CopyLoop, yes("A.cs|1")), {}, {}},
      {"vectorised against the expectation, reported once",
       instantiate(CopyLoop, no("A.cs|2")),
       {},
       {{1321, 0, "A.cs|2", IsButNot}}},
      {"not vectorised against the expectation",
       instantiate(CopyLoop, yes("A.cs|3"), "call void @opaque(i64 %i)"),
       {},
       {{1321, 0, "A.cs|3", NotButIs}}},
      {"not vectorised as expected",
       instantiate(CopyLoop, no("A.cs|4"), "call void @opaque(i64 %i)"),
       {},
       {}},
      {"two statements in one loop: the first counts",
       instantiate(CopyLoop, no("A.cs|5") + yes("A.cs|6")),
       {},
       {{1321, 0, "A.cs|5", IsButNot}}},
      {"two statements in one loop, the other way round",
       instantiate(CopyLoop, yes("A.cs|14") + no("A.cs|15")),
       {},
       {}},
      {"two statements outside loops: the first is reported",
       instantiate(Straight, yes("A.cs|7") + no("A.cs|8")),
       {{1320, 0, "A.cs|7", ExpectVectorized + Outside}},
       {{1320, 0, "A.cs|7", ExpectVectorized + Outside}}},
      {"two statements outside loops, the other way round",
       instantiate(Straight, no("A.cs|16") + yes("A.cs|17")),
       {{1320, 0, "A.cs|16", ExpectNotVectorized + Outside}},
       {{1320, 0, "A.cs|16", ExpectNotVectorized + Outside}}},
      {"not vectorized outside a loop",
       instantiate(Straight, no("A.cs|9")),
       {{1320, 0, "A.cs|9", ExpectNotVectorized + Outside}},
       {{1320, 0, "A.cs|9", ExpectNotVectorized + Outside}}},
      {"deleted loop expected vectorised",
       instantiate(DeadLoop, yes("A.cs|10")),
       {},
       {{1322, 0, "A.cs|10", GoneBe}}},
      {"deleted loop expected not vectorised",
       instantiate(DeadLoop, no("A.cs|11")),
       {},
       {{1322, 0, "A.cs|11", GoneNotBe}}},
      // The vectoriser leaves no loop behind, so the entry counts as gone.
      {"vectorised into straight code",
       // Sixteen ints: on avx2 the vector loop runs once and becomes
       // straight code.
       instantiate(CopyLoop, yes("A.cs|12"), "", "16"),
       {},
       {{1322, 0, "A.cs|12", GoneBe}}},
      {"a loop around an SPMD kernel, vectorised as expected",
       std::string(Declarations) + SpmdLoop,
       {},
       {}},
      {"an argument that is no string is dropped silently",
       instantiate(CopyLoop, "call void @llvm.trelk.loop.expect.not.vectorized("
                             "metadata !{})\n  " +
                                 no("A.cs|13")),
       {},
       {{1321, 0, "A.cs|13", IsButNot}}},
  };
}

class LoopExpectationTest : public OptimizedModuleTest {
protected:
  // Runs the pipeline on M in place and returns what reached collect. Callers can inspect the
  // changed module afterwards.
  std::vector<Report> optimize(Module &M, unsigned Level) {
    std::vector<Report> Reports;
    trelk_SetTargetMachineForModule(trelk::wrap(&M), machine(Level));
    // The address of the local vector goes in as user data and comes back as the first argument of
    // collect.
    trelk_OptimizeModule(trelk::wrap(&M), machine(Level), &Reports, &collect,
                         Level, false, 0);
    // An empty string from verify means valid IR. EXPECT is needed rather than ASSERT, because
    // GoogleTest's fatal assertions only work in functions that return void.
    EXPECT_EQ(verify(M), "") << "level " << Level;
    return Reports;
  }
};

// Looks for uses rather than for the functions themselves, so a declaration left without callers
// does not count.
bool hasExpectationCalls(const Module &M) {
  for (const char *Name : {"llvm.trelk.loop.expect.vectorized",
                           "llvm.trelk.loop.expect.not.vectorized"})
    if (const Function *F = M.getFunction(Name))
      if (!F->use_empty())
        return true;
  return false;
}

// Loops of the function and whether each carries an entry and is marked
// vectorised, in preorder.
std::vector<std::pair<bool, bool>> loopMarks(Function &F) {
  // Both analyses are computed afresh from the optimised function. The loops belong to LI and end
  // with it, so only plain flags are returned.
  DominatorTree DT(F);
  LoopInfo LI(DT);
  std::vector<std::pair<bool, bool>> Marks;
  for (Loop *L : LI.getLoopsInPreorder())
    Marks.push_back(
        {findOptionMDForLoop(L, "trelk.loop") != nullptr,
         findOptionMDForLoop(L, "llvm.loop.isvectorized") != nullptr});
  return Marks;
}

TEST_F(LoopExpectationTest, ReportsThroughTheCallbackByLevel) {
  if (trelk_GetTargetCpuFromHost() != 6)
    GTEST_SKIP() << "the vectorisation outcomes assume an avx2 host";
  for (const Row &R : rows()) {
    SCOPED_TRACE(R.Name);
    for (unsigned Level : {0u, 1u, 3u}) {
      SCOPED_TRACE("level " + std::to_string(Level));
      // The module is made anew for each level, because optimize changes it in place and would
      // leave no statements for the next round.
      std::unique_ptr<Module> M = bound(R.IR);
      std::vector<Report> Reports = optimize(*M, Level);
      EXPECT_EQ(Reports, Level == 0   ? std::vector<Report>()
                         : Level == 1 ? R.Level1
                                      : R.Level3);
      // The calls must be gone at level 0 as well, where nothing is reported.
      EXPECT_FALSE(hasExpectationCalls(*M));
      Function *F = M->getFunction("f");
      ASSERT_NE(F, nullptr);
      // Entries at levels 1 and above, none at level 0.
      EXPECT_EQ(F->getMetadata("trelk.loop") != nullptr, Level >= 1);
    }
  }
}

TEST_F(LoopExpectationTest, VectorLoopAndEpilogueCarryTheEntry) {
  if (trelk_GetTargetCpuFromHost() != 6)
    GTEST_SKIP() << "the vectorisation outcomes assume an avx2 host";
  // The trip count is the unknown %n, so the vectoriser has to keep a scalar loop for leftover
  // iterations beside the vector loop.
  std::unique_ptr<Module> M = bound(instantiate(CopyLoop, no("B.cs|1")));
  // Two loops carry the entry afterwards, yet the mismatch must be reported once.
  EXPECT_EQ(optimize(*M, 3),
            (std::vector<Report>{{1321, 0, "B.cs|1", IsButNot}}));
  std::vector<std::pair<bool, bool>> Marks = loopMarks(*M->getFunction("f"));
  // Without this lower bound the checks below would pass on an empty list.
  ASSERT_GE(Marks.size(), 2u) << print(*M);
  for (auto [HasEntry, Vectorized] : Marks) {
    EXPECT_TRUE(HasEntry);
    // LLVM also sets this mark on the scalar remainder loop, to keep it from being vectorised
    // again, so it is expected on every loop here.
    EXPECT_TRUE(Vectorized);
  }
}

TEST_F(LoopExpectationTest, StatementsOnlyOutsideLoopsLeaveAnEmptyList) {
  std::unique_ptr<Module> M = bound(instantiate(Straight, yes("C.cs|1")));
  optimize(*M, 1);
  MDNode *List = M->getFunction("f")->getMetadata("trelk.loop");
  // An empty list differs from a missing one: null is what the table test expects at level 0,
  // while from level 1 on the list exists even with no entries.
  ASSERT_NE(List, nullptr);
  EXPECT_EQ(List->getNumOperands(), 0u);
  // Once no call is left, the declarations go too.
  EXPECT_FALSE(hasFunction(*M, "llvm.trelk.loop.expect.vectorized"));
}

TEST_F(LoopExpectationTest, EarlierLoopOptionsSurvive) {
  std::string IR = instantiate(CopyLoop, yes("D.cs|1"));
  // Attaches a loop ID to the back edge. The searched text must match the branch in CopyLoop
  // exactly, since replace throws when find returns npos.
  IR.replace(IR.find("br i1 %c, label %loop, label %exit"),
             strlen("br i1 %c, label %loop, label %exit"),
             "br i1 %c, label %loop, label %exit, !llvm.loop !0");
  // A loop ID is a distinct node whose first operand is itself; the options follow, here only
  // mustprogress.
  IR += "!0 = distinct !{!0, !1}\n!1 = !{!\"llvm.loop.mustprogress\"}\n";
  std::unique_ptr<Module> M = bound(IR);
  EXPECT_EQ(optimize(*M, 1), std::vector<Report>());
  DominatorTree DT(*M->getFunction("f"));
  LoopInfo LI(DT);
  ASSERT_EQ(LI.getTopLevelLoops().size(), 1u);
  Loop *L = LI.getTopLevelLoops()[0];
  EXPECT_NE(findOptionMDForLoop(L, "llvm.loop.mustprogress"), nullptr);
  MDNode *Entry = findOptionMDForLoop(L, "trelk.loop");
  ASSERT_NE(Entry, nullptr);
  // Decodes the node with the pass's own reader, so the test does not depend on the operand
  // layout.
  std::optional<LoopIntrinsicValidation::Entry> E =
      LoopIntrinsicValidation::getTrelkLoopMetadata(*Entry);
  ASSERT_TRUE(E);
  EXPECT_EQ(E->Number, 0);
  EXPECT_TRUE(E->Expected);
  EXPECT_EQ(E->Location, "D.cs|1");
  // LLVM's vectoriser hands the options listed under its followup attributes to the loops it
  // creates, the epilogue one to the remainder loop. Only their presence is checked here.
  EXPECT_NE(findOptionMDForLoop(L, "llvm.loop.vectorize.followup_all"),
            nullptr);
  EXPECT_NE(findOptionMDForLoop(L, "llvm.loop.vectorize.followup_epilogue"),
            nullptr);
}

// A callee's entry brought in by inlining has the same number as the
// caller's own entry of a deleted loop; the caller's entry is still missed.
TEST_F(LoopExpectationTest, InlinedEntryDoesNotHideTheCallersLoss) {
  // Written by hand in the state after inlining. The function's list !0 names Caller.cs|1, while
  // the remaining loop carries Kernel.cs|1, both with number 0. Matching by number alone would
  // take the caller's loop as still present.
  const char IR[] = R"(
define void @f(ptr %a, i64 %n) !trelk.loop !0 {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  %p = getelementptr inbounds i32, ptr %a, i64 %i
  store i32 0, ptr %p
  %i.next = add nuw i64 %i, 1
  %c = icmp ult i64 %i.next, %n
  br i1 %c, label %loop, label %exit, !llvm.loop !3
exit:
  ret void
}

!0 = !{!1}
!1 = !{!"trelk.loop", i16 0, i1 false, !"Caller.cs|1"}
!2 = !{!"trelk.loop", i16 0, i1 false, !"Kernel.cs|1"}
!3 = distinct !{!3, !2}
)";
  std::unique_ptr<Module> M = bound(IR);
  std::vector<Report> Reports;
  trelk_SetTargetMachineForModule(trelk::wrap(M.get()), machine(2));
  // Only the validation pass runs, so no earlier pass can alter the prepared metadata.
  TrelkCustomFunctionPassManager FPM;
  trelk_AddLoopIntrinsicValidationPass(FPM);
  ModulePassManager MPM;
  MPM.addPass(createModuleToFunctionPassAdaptor(std::move(FPM)));
  // This test bypasses optimize and its callback, so it gathers reports from the context's
  // diagnostics and ignores foreign ones. Severity is filled in as 0, not read, so the comparison
  // below says nothing about it.
  context().setDiagnosticHandlerCallBack(
      [](const DiagnosticInfo *DI, void *Sink) {
        if (const auto *Own = dyn_cast<TrelkDiagnosticInfo>(DI))
          static_cast<std::vector<Report> *>(Sink)->push_back(
              {Own->getDiagnosticId(), 0, Own->getEncodedLocation().str(),
               Own->getMessage().str()});
      },
      &Reports);
  runAlone(*M, std::move(MPM));
  // The handler holds a pointer to the local Reports and must be removed before that vector is
  // destroyed.
  context().setDiagnosticHandlerCallBack(nullptr);
  // Kernel.cs|1 must stay unreported: its loop still exists and is not vectorised, as its entry
  // expects.
  EXPECT_EQ(Reports,
            (std::vector<Report>{{1322, 0, "Caller.cs|1", GoneNotBe}}));
}

} // namespace
