//===- pre_inlining_assume_propagation_test.cpp - Call ranges as assumes -===//

#include "early_passes_fixture.h"
#include "passes/94_pass_pre_inlining_assume_propagation.h"

#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Analysis/InlineCost.h"
#include "llvm/Transforms/IPO/Inliner.h"
#include "llvm/Transforms/Scalar/EarlyCSE.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

class AssumePropagationTest : public EarlyPassTest {
protected:
  void propagateAlone(Module &M) {
    TrelkCustomFunctionPassManager FPM;
    trelk_AddPreInliningAssumePropagationPass(FPM);
    runAlone(M, std::move(FPM));
  }
};

// The instructions after the call %r, up to the terminator, as printed.
std::vector<std::string> afterCall(const Function &F) {
  std::vector<std::string> Lines;
  bool Seen = false;
  for (const Instruction &I : F.getEntryBlock()) {
    if (I.isTerminator())
      break;
    if (Seen) {
      std::string Text;
      raw_string_ostream OS(Text);
      I.print(OS);
      Lines.push_back(StringRef(Text).trim().str());
    }
    Seen |= I.getName() == "r";
  }
  return Lines;
}

std::string callerOf(const std::string &Type, const std::string &Range) {
  return "declare " + Type + " @f()\n" + "define " + Type +
         " @caller() {\n  %r = call " + Type + " @f()" + Range + "\n  ret " +
         Type + " %r\n}\n" + "!0 = !{!\"other\"}\n";
}

TEST_F(AssumePropagationTest, EachRangeShapeGivesItsOneComparison) {
  struct Row {
    const char *Type;
    const char *Metadata; // attached to the call
    std::vector<std::string> Expected;
  };
  const Row Rows[] = {
      {"i32",
       ", !range !{i32 0, i32 10}",
       {"%1 = icmp ult i32 %r, 10", "call void @llvm.assume(i1 %1)"}},
      {"i32",
       ", !range !{i32 5, i32 6}",
       {"%1 = icmp eq i32 %r, 5", "call void @llvm.assume(i1 %1)"}},
      {"i32",
       ", !range !{i32 1, i32 0}",
       {"%1 = icmp ne i32 %r, 0", "call void @llvm.assume(i1 %1)"}},
      {"i32",
       ", !range !{i32 10, i32 0}",
       {"%1 = icmp uge i32 %r, 10", "call void @llvm.assume(i1 %1)"}},
      {"i8",
       ", !range !{i8 -128, i8 100}",
       {"%1 = icmp slt i8 %r, 100", "call void @llvm.assume(i1 %1)"}},
      {"i8",
       ", !range !{i8 7, i8 -128}",
       {"%1 = icmp sge i8 %r, 7", "call void @llvm.assume(i1 %1)"}},
      // Two ranges joined: [0, 4) and [8, 10) hull to [0, 10).
      {"i32",
       ", !range !{i32 0, i32 4, i32 8, i32 10}",
       {"%1 = icmp ult i32 %r, 10", "call void @llvm.assume(i1 %1)"}},
      // No single comparison without an offset.
      {"i32", ", !range !{i32 3, i32 10}", {}},
      {"i32", "", {}},
      {"i32", ", !annotation !0", {}},
      {"<4 x i32>",
       ", !range !{i32 0, i32 10}",
       {"%1 = icmp ult <4 x i32> %r, splat (i32 10)",
        "%2 = extractelement <4 x i1> %1, i64 0",
        "call void @llvm.assume(i1 %2)",
        "%3 = extractelement <4 x i1> %1, i64 1",
        "call void @llvm.assume(i1 %3)",
        "%4 = extractelement <4 x i1> %1, i64 2",
        "call void @llvm.assume(i1 %4)",
        "%5 = extractelement <4 x i1> %1, i64 3",
        "call void @llvm.assume(i1 %5)"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Type) + R.Metadata);
    std::unique_ptr<Module> M = parse(callerOf(R.Type, R.Metadata));
    ASSERT_TRUE(M);
    propagateAlone(*M);
    EXPECT_EQ(afterCall(*M->getFunction("caller")), R.Expected);
    // The range stays on the call.
    const auto &Call =
        cast<CallInst>(*M->getFunction("caller")->getEntryBlock().begin());
    EXPECT_EQ(Call.hasMetadata(LLVMContext::MD_range),
              StringRef(R.Metadata).contains("range"));
  }
}

TEST_F(AssumePropagationTest, InvokesAndMustTailCallsAreLeftAlone) {
  std::unique_ptr<Module> M = parse(R"(
declare i32 @f(i32)
declare i32 @personality(...)

define i32 @tail(i32 %x) {
  %r = musttail call i32 @f(i32 %x), !range !0
  ret i32 %r
}

define i32 @invoked(i32 %x) personality ptr @personality {
entry:
  %r = invoke i32 @f(i32 %x) to label %done unwind label %pad, !range !0
done:
  ret i32 %r
pad:
  %lp = landingpad { ptr, i32 } cleanup
  ret i32 0
}

!0 = !{i32 0, i32 10}
)");
  ASSERT_TRUE(M);
  std::string Before = print(*M);
  propagateAlone(*M);
  EXPECT_EQ(print(*M), Before);
}

// The caller compares the result of an inlinable callee with the stated
// bound.
const char InlinedRangeIR[] = R"(
define internal i32 @value(i32 %x) {
  ret i32 %x
}

define i1 @below_ten(i32 %a) {
  %r = call i32 @value(i32 %a), !range !{i32 0, i32 10}
  %c = icmp ult i32 %r, 10
  ret i1 %c
}
)";

TEST_F(AssumePropagationTest, RangeStillFoldsTheComparisonAfterInlining) {
  for (bool Propagate : {false, true}) {
    SCOPED_TRACE(Propagate);
    std::unique_ptr<Module> M = parse(InlinedRangeIR);
    ASSERT_TRUE(M);
    TrelkCustomModulePassManager MPM;
    if (Propagate) {
      TrelkCustomFunctionPassManager FPM;
      trelk_AddPreInliningAssumePropagationPass(FPM);
      MPM.addPass(createModuleToFunctionPassAdaptor(std::move(FPM)));
    }
    MPM.addPass(ModuleInlinerWrapperPass(getInlineParams()));
    MPM.addPass(createModuleToFunctionPassAdaptor(EarlyCSEPass()));
    runAlone(*M, std::move(MPM));
    const Function &F = *M->getFunction("below_ten");
    auto *Ret = cast<ReturnInst>(F.getEntryBlock().getTerminator());
    // Inlined in both runs: only the assume keeps the bound.
    for (const Instruction &I : F.getEntryBlock()) {
      if (const auto *Call = dyn_cast<CallInst>(&I)) {
        EXPECT_NE(Call->getCalledFunction()->getName(), "value");
      }
    }
    EXPECT_EQ(isa<Constant>(Ret->getReturnValue()), Propagate) << print(F);
    if (Propagate) {
      EXPECT_TRUE(cast<Constant>(Ret->getReturnValue())->isOneValue());
    }
  }
}

// Each stated range is true of the inputs passed; the caller compares with
// signed and unsigned bounds, so a wrong predicate or bound in the assume
// folds one of them the wrong way.
const char RangedCallsIR[] = R"(
define internal i8 @value(i8 %x) {
  %y = xor i8 %x, 0
  ret i8 %y
}

define i32 @signed_below_hundred(i8 %a) {
  %r = call i8 @value(i8 %a), !range !{i8 -128, i8 100}
  %s = icmp slt i8 %r, 100
  %u = icmp ult i8 %r, 100
  %n = icmp sge i8 %r, 0
  %bs = zext i1 %s to i32
  %bu = zext i1 %u to i32
  %bn = zext i1 %n to i32
  %t1 = shl i32 %bu, 1
  %t2 = shl i32 %bn, 2
  %o1 = or i32 %bs, %t1
  %o2 = or i32 %o1, %t2
  ret i32 %o2
}

define i32 @from_ten_up(i8 %a) {
  %r = call i8 @value(i8 %a), !range !{i8 10, i8 0}
  %u = icmp uge i8 %r, 10
  %s = icmp sge i8 %r, 10
  %e = icmp eq i8 %r, 10
  %bu = zext i1 %u to i32
  %bs = zext i1 %s to i32
  %be = zext i1 %e to i32
  %t1 = shl i32 %bs, 1
  %t2 = shl i32 %be, 2
  %o1 = or i32 %bu, %t1
  %o2 = or i32 %o1, %t2
  ret i32 %o2
}

define i32 @not_seven(i8 %a) {
  %r = call i8 @value(i8 %a), !range !{i8 8, i8 7}
  %e = icmp eq i8 %r, 7
  %u = icmp ugt i8 %r, 7
  %be = zext i1 %e to i32
  %bu = zext i1 %u to i32
  %t = shl i32 %bu, 1
  %o = or i32 %be, %t
  ret i32 %o
}
)";

TEST_F(AssumePropagationTest,
       OptimisedCallersAgreeWithLevelZeroInsideTheRange) {
  auto Reference = compile(RangedCallsIR, std::nullopt);
  for (unsigned Level : {0u, 2u, 3u}) {
    SCOPED_TRACE(Level);
    auto Optimised = compile(RangedCallsIR, Level);
    struct Row {
      const char *Function;
      std::vector<int> Inputs; // all inside the function's range
    };
    const Row Rows[] = {
        {"signed_below_hundred", {-128, -5, -1, 0, 1, 99}},
        {"from_ten_up", {10, 11, 127, -128, -1}},
        {"not_seven", {-128, -1, 0, 6, 8, 127}},
    };
    for (const Row &R : Rows) {
      auto *Expected = Reference->function<int32_t(int8_t)>(R.Function);
      auto *Actual = Optimised->function<int32_t(int8_t)>(R.Function);
      ASSERT_TRUE(Expected && Actual);
      for (int X : R.Inputs)
        EXPECT_EQ(Actual(int8_t(X)), Expected(int8_t(X)))
            << R.Function << "(" << X << ")";
    }
  }
}

} // namespace
