//===- dead_loop_removal_test.cpp - Loops whose work nothing sees --------===//

#include "passes/94_pass_dead_loop_removal.h"
#include "passes/optimized_modules.h"
#include "support/jit.h"

#include "llvm/Analysis/AssumptionCache.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/IR/Dominators.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

using DeadLoopRemovalTest = OptimizedModuleTest;

// Checks which loops the dead-loop removal deletes and that functions still compute the same
// afterwards. LLVM IR held as text becomes a module, is changed by the pass alone or by the whole
// optimisation pipeline, and is then judged by the loops left in it and by calling the compiled
// functions. One test instead hands the transformation its own analyses to see that they are kept
// right. A loop that may never end is called in a child process, so that it cannot hang the test
// run.
unsigned loopCount(Function &F) {
  DominatorTree DT(F);
  LoopInfo LI(DT);
  // Outermost loops only: stays_nested has one loop inside another and counts as 1, the number
  // expected of the other stays_ functions too.
  return unsigned(LI.getTopLevelLoops().size());
}

ModulePassManager deadLoopRemovalAlone() {
  ModulePassManager MPM;
  // With nothing else in the pipeline, a loop that disappears was deleted by this pass and not by
  // LLVM's own loop deletion.
  MPM.addPass(createModuleToFunctionPassAdaptor(DeadLoopRemovalPass()));
  return MPM;
}

// Each function (i32 %n, i32 %k) -> i32 holds one loop; the name says
// whether the pass alone deletes it.
const char LoopsIR[] = R"(
@g = global i32 0

define void @opaque() {
  ret void
}
define i32 @pure(i32 %x) memory(none) nounwind willreturn {
  ret i32 %x
}
define i32 @pure_may_not_return(i32 %x) memory(none) nounwind {
  ret i32 %x
}

; The loop's values are used only inside it; the exit has a PHI of a value
; from before the loop, and no preheader: the guard branches to the header.
define i32 @gone_guarded(i32 %n, i32 %k) {
entry:
  %any = icmp sgt i32 %n, 0
  br i1 %any, label %loop, label %end
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %sq = mul i32 %i, %i
  %x = call i32 @pure(i32 %sq)
  %next = add nsw i32 %i, 1
  %more = icmp slt i32 %next, %n
  br i1 %more, label %loop, label %exit
exit:
  %r = phi i32 [ %k, %loop ]
  br label %end
end:
  %v = phi i32 [ %r, %exit ], [ -1, %entry ]
  ret i32 %v
}

define i32 @gone_with_preheader(i32 %n, i32 %k) {
entry:
  br label %ph
ph:
  br label %loop
loop:
  %i = phi i32 [ 0, %ph ], [ %next, %loop ]
  %next = add i32 %i, 1
  %more = icmp ult i32 %next, 1000
  br i1 %more, label %loop, label %exit
exit:
  %r = phi i32 [ %n, %loop ]
  %s = add i32 %r, %k
  ret i32 %s
}

define i32 @gone_must_progress(i32 %n, i32 %k) mustprogress {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %next = add i32 %i, 2
  %more = icmp ne i32 %next, %n
  br i1 %more, label %loop, label %exit
exit:
  ret i32 %k
}

define i32 @stays_result_used(i32 %n, i32 %k) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %next = add nsw i32 %i, 1
  %more = icmp slt i32 %next, %n
  br i1 %more, label %loop, label %exit
exit:
  %r = phi i32 [ %next, %loop ]
  %s = add i32 %r, %k
  ret i32 %s
}

define i32 @stays_store(i32 %n, i32 %k) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  store i32 %i, ptr @g
  %next = add nsw i32 %i, 1
  %more = icmp slt i32 %next, %n
  br i1 %more, label %loop, label %exit
exit:
  ret i32 %k
}

define i32 @stays_call(i32 %n, i32 %k) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  call void @opaque()
  %next = add nsw i32 %i, 1
  %more = icmp slt i32 %next, %n
  br i1 %more, label %loop, label %exit
exit:
  ret i32 %k
}

define i32 @stays_may_not_return(i32 %n, i32 %k) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %x = call i32 @pure_may_not_return(i32 %i)
  %next = add nsw i32 %i, 1
  %more = icmp slt i32 %next, %n
  br i1 %more, label %loop, label %exit
exit:
  ret i32 %k
}

define i32 @stays_volatile(i32 %n, i32 %k) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %x = load volatile i32, ptr @g
  %next = add nsw i32 %i, 1
  %more = icmp slt i32 %next, %n
  br i1 %more, label %loop, label %exit
exit:
  ret i32 %k
}

define i32 @stays_two_exits(i32 %n, i32 %k) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %latch ]
  %odd = icmp eq i32 %i, 7
  br i1 %odd, label %early, label %latch
latch:
  %next = add nsw i32 %i, 1
  %more = icmp slt i32 %next, %n
  br i1 %more, label %loop, label %exit
early:
  ret i32 %n
exit:
  ret i32 %k
}

define i32 @stays_shared_exit(i32 %n, i32 %k) {
entry:
  %any = icmp sgt i32 %n, 0
  br i1 %any, label %loop, label %exit
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %next = add nsw i32 %i, 1
  %more = icmp slt i32 %next, %n
  br i1 %more, label %loop, label %exit
exit:
  ret i32 %k
}

define i32 @stays_nested(i32 %n, i32 %k) {
entry:
  br label %outer
outer:
  %i = phi i32 [ 0, %entry ], [ %inext, %olatch ]
  br label %inner
inner:
  %j = phi i32 [ 0, %outer ], [ %jnext, %inner ]
  %jnext = add nsw i32 %j, 1
  %jmore = icmp slt i32 %jnext, %i
  br i1 %jmore, label %inner, label %olatch
olatch:
  %inext = add nsw i32 %i, 1
  %imore = icmp slt i32 %inext, %n
  br i1 %imore, label %outer, label %exit
exit:
  ret i32 %k
}

; Odd %n never ends: without mustprogress that is the program's behaviour.
define i32 @stays_may_not_end(i32 %n, i32 %k) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %next = add i32 %i, 2
  %more = icmp ne i32 %next, %n
  br i1 %more, label %loop, label %exit
exit:
  ret i32 %k
}
)";

TEST_F(DeadLoopRemovalTest, AloneDeletesOnlyInvisibleLoopsThatEnd) {
  std::unique_ptr<Module> M = bound(LoopsIR);
  runAlone(*M, deadLoopRemovalAlone());
  for (Function &F : *M) {
    if (F.arg_size() != 2)
      continue;
    // The name prefix is the expectation: a two-parameter function added to LoopsIR must start
    // with gone_ to be expected without a loop, and under another name must keep exactly one
    // outermost loop.
    bool Gone = F.getName().starts_with("gone_");
    EXPECT_EQ(loopCount(F), Gone ? 0u : 1u) << F.getName().str() << print(*M);
  }

  // Everything that ends gives the unoptimised results (a mustprogress loop
  // that never ends is undefined).
  std::unique_ptr<Module> Plain = bound(LoopsIR);
  TestJit Optimised, Reference;
  Optimised.add(*M);
  Reference.add(*Plain);
  using Loop = int32_t(int32_t, int32_t);
  // gone_must_progress and stays_may_not_end must stay out of this list: they count 2, 4, 6 and so
  // on until they equal N, which never happens for -5 or 1.
  for (const char *Name :
       {"gone_guarded", "gone_with_preheader", "stays_result_used",
        "stays_store", "stays_call", "stays_may_not_return", "stays_volatile",
        "stays_two_exits", "stays_shared_exit", "stays_nested"}) {
    auto *Got = Optimised.function<Loop>(Name);
    auto *Want = Reference.function<Loop>(Name);
    ASSERT_TRUE(Got && Want) << Name;
    // The values reach both sides of the loop tests. gone_guarded skips its loop for -5 and 0 and
    // returns -1, otherwise 31; stays_two_exits leaves early for 8 and 100 and returns N, but 31
    // for the smaller values.
    for (int32_t N : {-5, 0, 1, 2, 8, 100})
      EXPECT_EQ(Got(N, 31), Want(N, 31)) << Name << " " << N;
  }
}

// Runs the transformation on analyses owned by the test, so that the same objects can be inspected
// afterwards. The guard in gone_guarded branches straight to the header of its single loop.
TEST_F(DeadLoopRemovalTest, RemovingTheLastLoopKeepsExistingTreesRight) {
  std::unique_ptr<Module> M = bound(LoopsIR);
  Function &F = *M->getFunction("gone_guarded");
  DominatorTree DT(F);
  PostDominatorTree PDT(F);
  LoopInfo LI(DT);
  ScalarEvolution *SE = nullptr;
  TargetLibraryInfoImpl TLII(M->getTargetTriple());
  TargetLibraryInfo TLI(TLII);
  AssumptionCache AC(F);
  // Holds references to the analyses above, so it is declared after them and destroyed before
  // them.
  ScalarEvolution Evolution(F, TLI, AC, DT, LI);
  SE = &Evolution;
  EXPECT_TRUE(DeadLoopRemoval().run(
      F, [&]() -> LoopInfo & { return LI; },
      [&]() -> ScalarEvolution & { return *SE; }, [&] { return &DT; },
      [&] { return &PDT; }));
  // The loop must have been taken out of LoopInfo as well, not just out of the IR.
  EXPECT_TRUE(LI.empty());
  // verify compares the updated tree with one computed afresh from the function, so a deleted edge
  // that was not passed on to the tree shows up here.
  EXPECT_TRUE(DT.verify());
  EXPECT_TRUE(PDT.verify());
  EXPECT_EQ(verify(*M), "");
}

// Work that only dead-store elimination shows to be dead, after LLVM's loop
// deletion has run: the loop keeps a running value in a stack slot that is
// overwritten before anyone reads it.
const char StoreKilledLaterIR[] = R"(
define internal i32 @observe(ptr nocapture readonly %p) noinline {
  %v = load i32, ptr %p
  ret i32 %v
}

define i32 @sum_discarded(i32 %n) {
entry:
  %slot = alloca i32
  store i32 0, ptr %slot
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %s = load i32, ptr %slot
  %sq = mul i32 %i, %i
  %t = xor i32 %s, %sq
  store i32 %t, ptr %slot
  %next = add nsw i32 %i, 1
  %more = icmp slt i32 %next, %n
  br i1 %more, label %loop, label %exit
exit:
  store i32 %n, ptr %slot
  %r = call i32 @observe(ptr %slot)
  ret i32 %r
}
)";

// For N = 5 the loop leaves 0^1^4^9^16 = 28 in the slot, but the exit block stores 5 over it
// before observe reads it, so the result is N whatever the loop did.
TEST_F(DeadLoopRemovalTest, ALoopThatDiesInDeadStoreEliminationIsGone) {
  std::unique_ptr<Module> Plain = bound(StoreKilledLaterIR);
  TestJit Reference;
  Reference.add(*Plain);
  auto *Want = Reference.function<int32_t(int32_t)>("sum_discarded");
  ASSERT_TRUE(Want);
  for (unsigned Level : {2u, 3u})
    for (bool Size : {false, true}) {
      SCOPED_TRACE(testing::Message() << "level " << Level << " size " << Size);
      std::unique_ptr<Module> M = optimized(StoreKilledLaterIR, Level, Size);
      EXPECT_EQ(loopCount(*M->getFunction("sum_discarded")), 0u) << print(*M);
      TestJit Optimised;
      Optimised.add(*M);
      auto *Got = Optimised.function<int32_t(int32_t)>("sum_discarded");
      ASSERT_TRUE(Got);
      for (int32_t N : {-3, 0, 1, 5, 1000})
        EXPECT_EQ(Got(N), Want(N)) << N;
    }
}

// Whether the call returns within the time, in a child process.
bool returnsWithin(int32_t (*F)(int32_t, int32_t), int32_t N,
                   std::chrono::milliseconds Time) {
  // The child is a copy of the process with the compiled code at the same address, so F can be
  // called there, and an endless loop ties up a process that can be killed, unlike a thread.
  pid_t Child = fork();
  if (Child == 0) {
    F(N, 0);
    // _exit ends the child without exit handlers and without flushing output buffers copied from
    // the parent, which could otherwise print test output twice.
    _exit(0);
  }
  auto Deadline = std::chrono::steady_clock::now() + Time;
  int Status = 0;
  while (std::chrono::steady_clock::now() < Deadline) {
    // With WNOHANG waitpid gives 0 while the child still runs. A child ended by a signal, such as
    // a crash in F, counts as not having returned.
    if (waitpid(Child, &Status, WNOHANG) == Child)
      return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(Child, SIGKILL);
  // Waits for the killed child so that it does not remain as a zombie.
  waitpid(Child, &Status, 0);
  return false;
}

TEST_F(DeadLoopRemovalTest, ALoopThatMayNeverEndStillRunsWhenOptimised) {
  for (unsigned Level : {2u, 3u}) {
    SCOPED_TRACE(Level);
    std::unique_ptr<Module> M = optimized(LoopsIR, Level);
    EXPECT_EQ(loopCount(*M->getFunction("stays_may_not_end")), 1u);
    TestJit Optimised;
    Optimised.add(*M);
    auto *Spin =
        Optimised.function<int32_t(int32_t, int32_t)>("stays_may_not_end");
    ASSERT_TRUE(Spin);
    EXPECT_EQ(Spin(1000, 9), 9);
    // The counter stays even, also when it wraps at 2^32, so it never equals 7, while 1000 and 8
    // are reached after 500 and 4 steps. The call has to outlast the limit, which makes this line
    // take at least 300 ms.
    EXPECT_FALSE(returnsWithin(Spin, 7, std::chrono::milliseconds(300)));
    EXPECT_TRUE(returnsWithin(Spin, 8, std::chrono::milliseconds(5000)));
  }
}

} // namespace
