//===- inliner_test.cpp - Inlining by the library's cost policy ----------===//

#include "passes/94_pass_inliner.h"
#include "passes/optimized_modules.h"
#include "support/jit.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

using InlinerTest = OptimizedModuleTest;

struct Config {
  unsigned Level;
  bool Size;
};

const Config Configs[] = {{0, false}, {0, true},  {1, false}, {2, false},
                          {2, true},  {3, false}, {3, true}};

// The names of the functions \p F calls or invokes directly.
std::multiset<std::string> callees(const Function &F) {
  std::multiset<std::string> Names;
  for (const Instruction &I : instructions(F))
    if (const auto *Call = dyn_cast<CallBase>(&I))
      if (const Function *Callee = Call->getCalledFunction())
        if (!Callee->isIntrinsic())
          Names.insert(Callee->getName().str());
  return Names;
}

bool hasIndirectCall(const Function &F) {
  for (const Instruction &I : instructions(F))
    if (const auto *Call = dyn_cast<CallBase>(&I))
      if (Call->isIndirectCall())
        return true;
  return false;
}

// One caller of every kind of callee the policy tells apart.
const char PolicyIR[] = R"(
declare i32 @__gxx_personality_v0(...)

define internal i32 @small_once(i32 %x) {
  %y = add i32 %x, 3
  ret i32 %y
}

; Costs more than 5 and much less than 300.
define i32 @medium(i32 %x) {
  %a = mul i32 %x, 7
  %b = xor i32 %a, 12345
  %c = add i32 %b, %x
  %d = lshr i32 %c, 3
  %e = mul i32 %d, %a
  %f = sub i32 %e, %b
  %g = shl i32 %f, 2
  %h = or i32 %g, %c
  %i = udiv i32 %h, 9
  %j = add i32 %i, %e
  ret i32 %j
}

define i32 @big_always(i32 %x) alwaysinline {
  %a = mul i32 %x, 11
  %b = xor i32 %a, 777
  %c = add i32 %b, %x
  %d = lshr i32 %c, 5
  %e = mul i32 %d, %a
  %f = sub i32 %e, %b
  %g = shl i32 %f, 1
  %h = or i32 %g, %c
  %i = urem i32 %h, 1001
  %j = add i32 %i, %e
  ret i32 %j
}

define void @writes(ptr %p, i32 %v) memory(argmem: write) {
  store i32 %v, ptr %p
  %p1 = getelementptr i32, ptr %p, i64 1
  %v1 = mul i32 %v, 3
  store i32 %v1, ptr %p1
  %p2 = getelementptr i32, ptr %p, i64 2
  %v2 = xor i32 %v1, 99
  store i32 %v2, ptr %p2
  %p3 = getelementptr i32, ptr %p, i64 3
  %v3 = add i32 %v2, %v
  store i32 %v3, ptr %p3
  ret void
}

define i32 @kept_noinline(i32 %x) noinline {
  %y = sub i32 %x, 1
  ret i32 %y
}

; May throw: the hook is written, so its call stays indirect.
@hook = global ptr @kept_noinline

define void @set_hook(ptr %f) {
  store ptr %f, ptr @hook
  ret void
}

define i32 @small_invoked(i32 %x) {
  %f = load ptr, ptr @hook
  %y = call i32 %f(i32 %x)
  ret i32 %y
}

define i32 @apply(ptr %f, i32 %x) {
  %r = call i32 %f(i32 %x)
  ret i32 %r
}

define i32 @entry(i32 %x, ptr %buf) personality ptr @__gxx_personality_v0 {
  %a = call i32 @small_once(i32 %x)
  %b = call i32 @medium(i32 %a)
  %c = call i32 @medium(i32 %b)
  %d = call i32 @big_always(i32 %c)
  call void @writes(ptr %buf, i32 %d)
  %e = call i32 @kept_noinline(i32 %d)
  %f = invoke i32 @small_invoked(i32 %e) to label %ok unwind label %lp
ok:
  %g = call i32 @apply(ptr @kept_noinline, i32 %f)
  ret i32 %g
lp:
  %l = landingpad { ptr, i32 } catch ptr null
  ret i32 -1
}
)";

TEST_F(InlinerTest, DecisionsFollowThePolicyAtEachLevelAndThreshold) {
  std::unique_ptr<Module> Plain = bound(PolicyIR);
  TestJit Reference;
  Reference.add(*Plain);
  using Entry = int32_t(int32_t, int32_t *);
  auto *Want = Reference.function<Entry>("entry");
  ASSERT_TRUE(Want);

  for (const Config &C : Configs) {
    SCOPED_TRACE(testing::Message()
                 << "level " << C.Level << " size " << C.Size);
    std::unique_ptr<Module> M = optimized(PolicyIR, C.Level, C.Size);
    std::multiset<std::string> Calls = callees(*M->getFunction("entry"));
    bool Inlines = C.Level >= 2;
    EXPECT_EQ(Calls.count("small_once"), Inlines ? 0u : 1u);
    EXPECT_EQ(hasFunction(*M, "small_once"), !Inlines);
    EXPECT_EQ(Calls.count("medium"), Inlines && !C.Size ? 0u : 2u);
    EXPECT_EQ(Calls.count("big_always"), Inlines ? 0u : 1u);
    EXPECT_EQ(Calls.count("writes"), Inlines ? 0u : 1u);
    EXPECT_GE(Calls.count("kept_noinline"), 1u);
    EXPECT_EQ(Calls.count("small_invoked"), 1u);
    EXPECT_TRUE(hasIndirectCall(*M->getFunction("apply")));

    TestJit Optimised;
    Optimised.add(*M);
    auto *Got = Optimised.function<Entry>("entry");
    ASSERT_TRUE(Got);
    for (int32_t X : {0, 1, -1, 1234567, INT32_MIN, INT32_MAX}) {
      int32_t BufWant[4] = {}, BufGot[4] = {};
      EXPECT_EQ(Got(X, BufGot), Want(X, BufWant)) << X;
      EXPECT_EQ(std::memcmp(BufGot, BufWant, sizeof BufWant), 0) << X;
    }
  }
}

// Recursion, helpers called in loops, results through pointer arguments.
const char CallsIR[] = R"(
define internal i32 @fib(i32 %n) {
entry:
  %small = icmp slt i32 %n, 2
  br i1 %small, label %done, label %rec
rec:
  %n1 = sub i32 %n, 1
  %n2 = sub i32 %n, 2
  %a = call i32 @fib(i32 %n1)
  %b = call i32 @fib(i32 %n2)
  %s = add i32 %a, %b
  ret i32 %s
done:
  ret i32 %n
}

define internal void @even_odd(i32 %n, ptr %even, ptr %odd) {
entry:
  %zero = icmp sle i32 %n, 0
  br i1 %zero, label %done, label %step
step:
  %bit = and i32 %n, 1
  %isodd = icmp ne i32 %bit, 0
  %slot = select i1 %isodd, ptr %odd, ptr %even
  %v = load i32, ptr %slot
  %v1 = add i32 %v, %n
  store i32 %v1, ptr %slot
  %m = sub i32 %n, 1
  call void @even_odd(i32 %m, ptr %even, ptr %odd)
  ret void
done:
  ret void
}

define internal i32 @clamp(i32 %v, i32 %lo, i32 %hi) {
  %below = icmp slt i32 %v, %lo
  %a = select i1 %below, i32 %lo, i32 %v
  %above = icmp sgt i32 %a, %hi
  %b = select i1 %above, i32 %hi, i32 %a
  ret i32 %b
}

define internal void @swap(ptr %p, ptr %q) {
  %a = load i32, ptr %p
  %b = load i32, ptr %q
  store i32 %b, ptr %p
  store i32 %a, ptr %q
  ret void
}

define i32 @run(ptr %data, i32 %n) {
entry:
  %i.slot = alloca i32
  %acc.slot = alloca i32
  %even = alloca i32
  %odd = alloca i32
  store i32 0, ptr %i.slot
  store i32 0, ptr %acc.slot
  store i32 0, ptr %even
  store i32 0, ptr %odd
  br label %head
head:
  %i = load i32, ptr %i.slot
  %more = icmp slt i32 %i, %n
  br i1 %more, label %body, label %tail
body:
  %idx = sext i32 %i to i64
  %p = getelementptr inbounds i32, ptr %data, i64 %idx
  %x = load i32, ptr %p
  %c = call i32 @clamp(i32 %x, i32 -50, i32 50)
  %acc = load i32, ptr %acc.slot
  %acc1 = add i32 %acc, %c
  store i32 %acc1, ptr %acc.slot
  %last = sub i32 %n, 1
  %j = sub i32 %last, %i
  %jdx = sext i32 %j to i64
  %q = getelementptr inbounds i32, ptr %data, i64 %jdx
  %half = sdiv i32 %n, 2
  %front = icmp slt i32 %i, %half
  br i1 %front, label %do.swap, label %next
do.swap:
  call void @swap(ptr %p, ptr %q)
  br label %next
next:
  %i1 = add i32 %i, 1
  store i32 %i1, ptr %i.slot
  br label %head
tail:
  %k = and i32 %n, 15
  %f = call i32 @fib(i32 %k)
  call void @even_odd(i32 %n, ptr %even, ptr %odd)
  %e = load i32, ptr %even
  %o = load i32, ptr %odd
  %acc2 = load i32, ptr %acc.slot
  %r1 = mul i32 %acc2, 31
  %r2 = add i32 %r1, %f
  %r3 = mul i32 %r2, 17
  %r4 = add i32 %r3, %e
  %r5 = xor i32 %r4, %o
  ret i32 %r5
}
)";

TEST_F(InlinerTest, ProgramsWithCallsGiveTheUnoptimisedResults) {
  std::unique_ptr<Module> Plain = bound(CallsIR);
  TestJit Reference;
  Reference.add(*Plain);
  using Run = int32_t(int32_t *, int32_t);
  auto *Want = Reference.function<Run>("run");
  ASSERT_TRUE(Want);
  for (const Config &C : Configs) {
    SCOPED_TRACE(testing::Message()
                 << "level " << C.Level << " size " << C.Size);
    std::unique_ptr<Module> M = optimized(CallsIR, C.Level, C.Size);
    TestJit Optimised;
    Optimised.add(*M);
    auto *Got = Optimised.function<Run>("run");
    ASSERT_TRUE(Got);
    for (int32_t N : {0, 1, 2, 7, 16, 33}) {
      std::vector<int32_t> DataWant(N), DataGot(N);
      for (int32_t I = 0; I < N; ++I)
        DataWant[I] = DataGot[I] = (I * 37 % 211) - 105;
      EXPECT_EQ(Got(DataGot.data(), N), Want(DataWant.data(), N)) << N;
      EXPECT_EQ(DataGot, DataWant) << N;
    }
  }
}

// The callee gives 0 to 15; the caller states 0 to 9 for the call. The
// comparison with 12 folds only if the stated range survives inlining.
const char StatedRangeIR[] = R"(
define internal i32 @low_bits(i32 %x) {
  %r = and i32 %x, 15
  ret i32 %r
}

define i1 @under_twelve(i32 %x) {
  %r = call i32 @low_bits(i32 %x), !range !0
  %c = icmp ult i32 %r, 12
  ret i1 %c
}

!0 = !{i32 0, i32 10}
)";

// The same with the range stated as an assumption after the call.
const char AssumedRangeIR[] = R"(
declare void @llvm.assume(i1)

define internal i32 @low_bits(i32 %x) {
  %r = and i32 %x, 15
  ret i32 %r
}

define i1 @under_twelve(i32 %x) {
  %r = call i32 @low_bits(i32 %x)
  %in = icmp ult i32 %r, 10
  call void @llvm.assume(i1 %in)
  %c = icmp ult i32 %r, 12
  ret i1 %c
}
)";

void expectFoldsToTrue(const Module &M) {
  const Function &F = *M.getFunction("under_twelve");
  const auto *Ret = cast<ReturnInst>(F.getEntryBlock().getTerminator());
  EXPECT_TRUE(isa<ConstantInt>(Ret->getReturnValue()) &&
              cast<ConstantInt>(Ret->getReturnValue())->isOne())
      << print(M);
  EXPECT_FALSE(hasFunction(M, "low_bits"));
}

TEST_F(InlinerTest, AnAssumedRangeStillFoldsAfterInlining) {
  for (unsigned Level : {2u, 3u}) {
    SCOPED_TRACE(Level);
    expectFoldsToTrue(*optimized(AssumedRangeIR, Level));
  }
}

TEST_F(InlinerTest, AStatedCallRangeStillFoldsAfterInlining) {
  // The range becomes an assumption before inlining.
  if (!isOwnPassRegistered("Trelk Pre Inlining Assume Propagation"))
    GTEST_SKIP() << "needs the pre-inlining assume propagation";
  for (unsigned Level : {2u, 3u}) {
    SCOPED_TRACE(Level);
    std::unique_ptr<Module> M = optimized(StatedRangeIR, Level);
    expectFoldsToTrue(*M);
    TestJit Optimised;
    Optimised.add(*M);
    auto *Got = Optimised.function<bool(int32_t)>("under_twelve");
    ASSERT_TRUE(Got);
    for (int32_t X = 0; X < 10; ++X)
      EXPECT_TRUE(Got(X)) << X;
  }
}

TEST(InlinerParamsTest, ThresholdsAreThreeHundredAndFiveWithTheSizeFlag) {
  EXPECT_EQ(getInlinerParams(false).DefaultThreshold, 300);
  EXPECT_EQ(getInlinerParams(true).DefaultThreshold, 5);
}

TEST(InlinerParamsTest, PipelineTextIsTheTitle) {
  TrelkCustomCGSCCPassManager CGPM;
  trelk_AddInlinerPass(CGPM, true);
  std::string Text;
  raw_string_ostream OS(Text);
  CGPM.printPipeline(OS, [](StringRef ClassName) { return ClassName; });
  EXPECT_EQ(Text, "InlinerPass");
}

// Without the own advisor in place LLVM's inliner would decide alone.
using InlinerDeathTest = OptimizedModuleTest;

TEST_F(InlinerDeathTest, AMissingAdvisorIsFatal) {
  struct Row {
    bool ComputeAnalysis;
    const char *Message;
  } Rows[] = {
      {false, "the inline advisor analysis was not computed"},
      {true, "the library's inline advisor is not registered"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.ComputeAnalysis);
    EXPECT_DEATH(
        {
          std::unique_ptr<Module> M = bound(PolicyIR);
          ModulePassManager MPM;
          if (R.ComputeAnalysis)
            MPM.addPass(RequireAnalysisPass<InlineAdvisorAnalysis, Module>());
          MPM.addPass(createModuleToPostOrderCGSCCPassAdaptor(
              trelk::InlinerPass(getInlinerParams(false))));
          runAlone(*M, std::move(MPM));
        },
        R.Message);
  }
}

} // namespace
