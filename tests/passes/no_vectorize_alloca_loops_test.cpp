//===- no_vectorize_alloca_loops_test.cpp - Scalar loops that allocate ---===//

#include "passes/94_pass_no_vectorize_alloca_loops.h"
#include "passes/optimized_modules.h"
#include "support/jit.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Dominators.h"
#include "llvm/Transforms/Utils/LoopUtils.h"

#include <gtest/gtest.h>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

using NoVectorizeAllocaLoopsTest = OptimizedModuleTest;

// @nested: the outer loop holds an inner loop with an alloca, then a
// sibling without one. @preset: an alloca in a loop that asks for width 4.
// @entry_only: the alloca is outside every loop.
const char LoopsIR[] = R"(
declare void @use(ptr)

define i32 @nested(i32 %n) {
entry:
  %acc = alloca i32
  store i32 0, ptr %acc
  br label %outer
outer:
  %i = phi i32 [ 0, %entry ], [ %i.next, %sibling.end ]
  br label %inner
inner:
  %j = phi i32 [ 0, %outer ], [ %j.next, %inner ]
  %slot = alloca i32
  store i32 %j, ptr %slot
  call void @use(ptr %slot)
  %v = load i32, ptr %slot
  %a = load i32, ptr %acc
  %s = add i32 %a, %v
  store i32 %s, ptr %acc
  %j.next = add i32 %j, 1
  %j.more = icmp slt i32 %j.next, %n
  br i1 %j.more, label %inner, label %sibling, !llvm.loop !0
sibling:
  %k = phi i32 [ 0, %inner ], [ %k.next, %sibling ]
  %b = load i32, ptr %acc
  %t = add i32 %b, %k
  store i32 %t, ptr %acc
  %k.next = add i32 %k, 1
  %k.more = icmp slt i32 %k.next, %n
  br i1 %k.more, label %sibling, label %sibling.end, !llvm.loop !2
sibling.end:
  %i.next = add i32 %i, 1
  %i.more = icmp slt i32 %i.next, %n
  br i1 %i.more, label %outer, label %exit
exit:
  %r = load i32, ptr %acc
  ret i32 %r
}

define i32 @preset(i32 %n) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %i.next, %loop ]
  %sum = phi i32 [ 0, %entry ], [ %sum.next, %loop ]
  %slot = alloca i32
  store i32 %i, ptr %slot
  call void @use(ptr %slot)
  %v = load i32, ptr %slot
  %sum.next = add i32 %sum, %v
  %i.next = add i32 %i, 1
  %more = icmp slt i32 %i.next, %n
  br i1 %more, label %loop, label %exit, !llvm.loop !4
exit:
  ret i32 %sum.next
}

define i32 @entry_only(i32 %n) {
entry:
  %slot = alloca i32
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %i.next, %loop ]
  store i32 %i, ptr %slot
  call void @use(ptr %slot)
  %i.next = add i32 %i, 1
  %more = icmp slt i32 %i.next, %n
  br i1 %more, label %loop, label %exit
exit:
  %r = load i32, ptr %slot
  ret i32 %r
}

!0 = distinct !{!0, !1}
!1 = !{!"llvm.loop.unroll.disable"}
!2 = distinct !{!2}
!4 = distinct !{!4, !5, !1}
!5 = !{!"llvm.loop.vectorize.width", i32 4}
)";

// The loop's option \p Name, -1 when it has none.
int64_t option(Loop *L, StringRef Name) {
  // The lookup has three outcomes: no such option, an option that is a bare name, and an option
  // with a value operand. They map to -1, 0 and the value, so a width of 4 gives 4 and a missing
  // width cannot be confused with a bare name.
  std::optional<const MDOperand *> Value = findStringMetadataForLoop(L, Name);
  if (!Value)
    return -1;
  if (!*Value)
    return 0;
  // The extraction requires the operand to be an integer constant, which holds for the width and
  // interleave options this helper is asked for.
  return mdconst::extract<ConstantInt>(**Value)->getSExtValue();
}

TEST_F(NoVectorizeAllocaLoopsTest, LoopsAroundAnAllocaStayScalar) {
  std::unique_ptr<Module> M = bound(LoopsIR);
  ModulePassManager Passes;
  // The pass works on functions while runAlone takes a module pipeline, hence the adaptor.
  Passes.addPass(
      createModuleToFunctionPassAdaptor(NoVectorizeAllocaLoopsPass()));
  runAlone(*M, std::move(Passes));

  struct Row {
    const char *Function, *Header;
    // Both are in the terms of option(), so -1 means the loop must not carry the option.
    int64_t Width, Interleave;
    bool UnrollDisabled;
  };
  // @nested's outer loop is held to 1 because the alloca of its inner loop also lies inside it,
  // although its own branch had no loop metadata to begin with. The sibling loop shares that
  // parent but holds no alloca and stays free. In @preset the requested width of 4 must be
  // replaced by 1, with the unroll option kept.
  const Row Rows[] = {
      {"nested", "outer", 1, 1, false},      {"nested", "inner", 1, 1, true},
      {"nested", "sibling", -1, -1, false},  {"preset", "loop", 1, 1, true},
      {"entry_only", "loop", -1, -1, false},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(std::string(R.Function) + " " + R.Header);
    Function &F = *M->getFunction(R.Function);
    // The analyses are built afresh from the function as the pass left it; the loop info is
    // derived from the dominator tree, so the tree comes first.
    DominatorTree DT(F);
    LoopInfo LI(DT);
    BasicBlock *Header = nullptr;
    // Loops have no names of their own, so a row names the header block. A header's innermost loop
    // is the loop it heads, which is why "outer" finds the outer loop and not the inner one.
    for (BasicBlock &BB : F)
      if (BB.getName() == R.Header)
        Header = &BB;
    ASSERT_NE(Header, nullptr);
    Loop *L = LI.getLoopFor(Header);
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(option(L, "llvm.loop.vectorize.width"), R.Width);
    EXPECT_EQ(option(L, "llvm.loop.interleave.count"), R.Interleave);
    // Existing options stay.
    EXPECT_EQ(
        findStringMetadataForLoop(L, "llvm.loop.unroll.disable").has_value(),
        R.UnrollDisabled);
  }
}

// Running the code needs a body for @use. The one put in triples the slot it is given, so a call
// that was dropped or run twice changes the result.
TEST_F(NoVectorizeAllocaLoopsTest, OptimisedLoopsComputeWhatLevelZeroComputes) {
  const char *Use = "define void @use(ptr %p) noinline {\n"
                    "  %v = load i32, ptr %p\n  %w = mul i32 %v, 3\n"
                    "  store i32 %w, ptr %p\n  ret void\n}\n";
  std::string IR = std::string(LoopsIR);
  // 22 is the length of the declaration being replaced; changing its text in LoopsIR means
  // changing this search string and the count together.
  IR.replace(IR.find("declare void @use(ptr)"), 22, Use);
  for (unsigned Level : {0u, 2u, 3u}) {
    std::unique_ptr<Module> M = optimized(IR, Level);
    TestJit Jit;
    Jit.add(*M);
    // N starts at 1 because the loops test their condition at the bottom and run their body at
    // least once.
    for (int32_t N : {1, 2, 7, 33}) {
      // sum over i < n of (3 * sum_{j<n} j + sum_{k<n} k), accumulated.
      int32_t Triangle = N * (N - 1) / 2;
      // For N = 7 the triangle is 21. One outer round adds 3 * 21 from the inner loop and 21 from
      // the sibling, and seven rounds give 7 * 4 * 21 = 588.
      EXPECT_EQ(Jit.function<int32_t(int32_t)>("nested")(N), N * 4 * Triangle)
          << "level " << Level << " n " << N;
      EXPECT_EQ(Jit.function<int32_t(int32_t)>("preset")(N), 3 * Triangle)
          << "level " << Level;
      // The slot is overwritten in each round, so what remains is the last index tripled: 18 for N
      // = 7.
      EXPECT_EQ(Jit.function<int32_t(int32_t)>("entry_only")(N), 3 * (N - 1))
          << "level " << Level;
    }
  }
}

} // namespace
