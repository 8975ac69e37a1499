//===- spmd_vectorizer_test.cpp - Kernels inlined into vectorised loops ---===//

#include "builder/c_api_wrapping.h"
#include "passes/optimized_modules.h"
#include "passes/94_pass_spmd_vectorizer.h"
#include "support/jit.h"

#include "llvm/ADT/bit.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

using RunFn = int64_t(void *, void *, void *, void *, int64_t);
using Outputs = std::vector<int64_t>;

// No power-of-two vector width above 1 divides 1003, so a vectorised loop also leaves a remainder:
// with eight lanes, 125 full vectors cover 1000 elements and 3 are left over. Results from both
// paths then land in the same output.
constexpr int64_t N = 1003;

// Widens the elements to int64_t so that integer and float cases share one result type.
template <typename T> void append(Outputs &Out, const std::vector<T> &V) {
  for (T X : V) {
    // Floats go in as their bit pattern, not their value. The comparison is therefore exact to the
    // last bit, tells 0.0 from -0.0, and lets a NaN equal itself when the bits agree.
    if constexpr (std::is_same_v<T, float>)
      Out.push_back(bit_cast<uint32_t>(X));
    else
      Out.push_back(int64_t(X));
  }
}

// Repeatable pseudo-random input: the same seed and modulo give the same N values on each call.
// Execute and Reference rely on this to build equal inputs without sharing a vector.
std::vector<int32_t> ints(int Seed, int Modulo) {
  std::vector<int32_t> V(N);
  uint32_t S = uint32_t(Seed) * 2654435761u + 1;
  for (int32_t &X : V) {
    // The arithmetic is unsigned, so overflow wraps and is well defined.
    S = S * 1664525u + 1013904223u;
    // Centres the values around zero. A modulo of 5 gives 0..4 minus 2, so -2..2; a modulo of 2
    // gives 0..1 minus 1, so -1 or 0. Modulo has to be positive.
    X = int32_t((S >> 8) % uint32_t(Modulo)) - Modulo / 2;
  }
  return V;
}

// Maybe leaves the shape unasserted and compares results only. WithChecks demands vector values
// and a memcheck block in @run; WithoutChecks demands vector values and no such block.
enum class Vectorised { Maybe, WithChecks, WithoutChecks };

// The loop function of every case: run(a, b, c, d, n) for i in [0, n).
struct ExecutedCase {
  const char *Name;
  // Complete module text that defines both @kernel and @run; these two names are looked up
  // literally by the test.
  std::string IR;
  // Zero takes the fixture's ordinary target machine; any other value gets a machine created for
  // that compilation.
  int32_t FloatMode;
  // When true, @kernel must still be defined after optimisation and be found by the JIT, although
  // @run no longer calls it. When false it must be gone.
  bool Exported;
  // What the loop must become on avx2.
  Vectorised Shape;
  // Runs the loop function, the kernel's effects as results.
  std::function<Outputs(RunFn *)> Execute;
  // The same computed by the test, one element at a time.
  std::function<Outputs()> Reference;
};

// The loop function of the executed cases: run(...) for i in [0, n), n > 0,
// with \p Body in the loop after the induction variable.
std::string runLoop(const std::string &Params, const std::string &Body,
                    const std::string &Result = "0") {
  // Body is pasted directly behind the phi of %i, so it has to begin and end with a newline, and
  // phis of its own must come first in it. The exit test sits at the bottom, so the body runs once
  // before %n is looked at. Result may name a value from the body, such as %t.next, because the
  // loop block dominates the exit.
  return "define i64 @run(" + Params +
         ", i64 %n) {\n"
         "entry:\n"
         "  br label %loop\n"
         "loop:\n"
         "  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]" +
         Body +
         "  %i.next = add nuw nsw i64 %i, 1\n"
         "  %more = icmp slt i64 %i.next, %n\n"
         "  br i1 %more, label %loop, label %exit\n"
         "exit:\n"
         "  ret i64 " +
         Result + "\n}\n";
}

// The attributes on %x allow its load to run without the guard, but the sdiv may not: dividing by
// zero is undefined in IR and traps on x86. A vectorised form has to keep the zero lanes away from
// the division.
const std::string GuardedDivision = R"(
define internal void @kernel(ptr align 4 dereferenceable(4) %x, ptr %d, ptr %out) {
entry:
  %dv = load i32, ptr %d
  %nz = icmp ne i32 %dv, 0
  br i1 %nz, label %divide, label %join
divide:
  %xv = load i32, ptr %x
  %q = sdiv i32 %xv, %dv
  br label %join
join:
  %r = phi i32 [ %q, %divide ], [ 0, %entry ]
  store i32 %r, ptr %out
  ret void
}

)" + runLoop("ptr %x, ptr %d, ptr %out, ptr %unused", R"(
  %px = getelementptr inbounds i32, ptr %x, i64 %i
  %pd = getelementptr inbounds i32, ptr %d, i64 %i
  %po = getelementptr inbounds i32, ptr %out, i64 %i
  call void @kernel(ptr %px, ptr %pd, ptr %po)
)");

// Unlike the division kernel, %p carries no dereferenceable attribute, so nothing permits reading
// it before the null test.
const std::string GuardedNull = R"(
define internal void @kernel(ptr %p, ptr %out) {
entry:
  %nn = icmp ne ptr %p, null
  br i1 %nn, label %read, label %join
read:
  %v = load i32, ptr %p
  br label %join
join:
  %r = phi i32 [ %v, %read ], [ -1, %entry ]
  store i32 %r, ptr %out
  ret void
}

)" + runLoop("ptr %ptrs, ptr %out, ptr %b, ptr %c", R"(
  %pp = getelementptr inbounds ptr, ptr %ptrs, i64 %i
  %p = load ptr, ptr %pp
  %po = getelementptr inbounds i32, ptr %out, i64 %i
  call void @kernel(ptr %p, ptr %po)
)");

// The read of q may run early on its own, but not above the write of p.
const std::string EqualPointers = R"(
define internal void @kernel(i32 %f, ptr align 4 dereferenceable(4) %p, ptr align 4 dereferenceable(4) %q, ptr %out) {
entry:
  %on = icmp ne i32 %f, 0
  br i1 %on, label %write, label %join
write:
  store i32 7, ptr %p
  %r = load i32, ptr %q
  br label %join
join:
  %v = phi i32 [ %r, %write ], [ 0, %entry ]
  store i32 %v, ptr %out
  ret void
}

)" + runLoop("ptr %flags, ptr %a, ptr %b, ptr %out", R"(
  %pf = getelementptr inbounds i32, ptr %flags, i64 %i
  %f = load i32, ptr %pf
  %pa = getelementptr inbounds i32, ptr %a, i64 %i
  %pb = getelementptr inbounds i32, ptr %b, i64 %i
  %po = getelementptr inbounds i32, ptr %out, i64 %i
  call void @kernel(i32 %f, ptr %pa, ptr %pb, ptr %po)
)");

// The instructions carry no fast-math flags, and the result is compared bit by bit. Fusing a
// multiply and an add, or replacing the division by a reciprocal estimate, could show up as a
// mismatch.
const std::string FloatKernel = R"(
define internal void @kernel(ptr %in, ptr %out) {
entry:
  %x = load float, ptr %in
  %sq = fmul float %x, %x
  %half = fmul float %sq, 5.000000e-01
  %y = fadd float %half, %x
  %d = fadd float %x, 3.000000e+00
  %z = fdiv float %y, %d
  store float %z, ptr %out
  ret void
}

)" + runLoop("ptr %in, ptr %out, ptr %b, ptr %c", R"(
  %pi = getelementptr inbounds float, ptr %in, i64 %i
  %po = getelementptr inbounds float, ptr %out, i64 %i
  call void @kernel(ptr %pi, ptr %po)
)");

// The kernel has external linkage here, so inlining it into @run does not make its definition
// removable.
const std::string ExportedKernel = R"(
define void @kernel(ptr %in, ptr %out) {
entry:
  %x = load i32, ptr %in
  %m = mul i32 %x, 3
  %y = add i32 %m, 1
  store i32 %y, ptr %out
  ret void
}

)" + runLoop("ptr %in, ptr %out, ptr %b, ptr %c", R"(
  %pi = getelementptr inbounds i32, ptr %in, i64 %i
  %po = getelementptr inbounds i32, ptr %out, i64 %i
  call void @kernel(ptr %pi, ptr %po)
)");

// The loop's own accesses conflict between iterations.
const std::string Histogram = R"(
define internal void @kernel(ptr %in, ptr %out) {
entry:
  %x = load i32, ptr %in
  %y = mul i32 %x, 3
  store i32 %y, ptr %out
  ret void
}

)" + runLoop("ptr %in, ptr %idx, ptr %hist, ptr %out", R"(
  %t = phi i64 [ 0, %entry ], [ %t.next, %loop ]
  %pi = getelementptr inbounds i32, ptr %in, i64 %i
  %po = getelementptr inbounds i32, ptr %out, i64 %i
  call void @kernel(ptr %pi, ptr %po)
  %pk = getelementptr inbounds i32, ptr %idx, i64 %i
  %k = load i32, ptr %pk
  %ke = sext i32 %k to i64
  %ph = getelementptr inbounds i32, ptr %hist, i64 %ke
  %h = load i32, ptr %ph
  %h1 = add i32 %h, 1
  store i32 %h1, ptr %ph
  %x = load i32, ptr %pi
  %xe = sext i32 %x to i64
  %t.next = add i64 %t, %xe
)",
             "%t.next");

// The kernel reads what the loop stored just before the call.
const std::string StoredBeforeCall = R"(
define internal void @kernel(ptr %tmp, ptr %out) {
entry:
  %v = load i32, ptr %tmp
  %w = mul i32 %v, 2
  store i32 %w, ptr %out
  ret void
}

)" + runLoop("ptr %x, ptr %tmp, ptr %out, ptr %c", R"(
  %px = getelementptr inbounds i32, ptr %x, i64 %i
  %xv = load i32, ptr %px
  %x1 = add i32 %xv, 1
  %pt = getelementptr inbounds i32, ptr %tmp, i64 %i
  store i32 %x1, ptr %pt
  %po = getelementptr inbounds i32, ptr %out, i64 %i
  call void @kernel(ptr %pt, ptr %po)
  store i32 0, ptr %pt
)");

// Forcing the vectoriser would let it reorder the sum.
const std::string FloatSum = R"(
define internal float @kernel(ptr %in) {
  %x = load float, ptr %in
  %y = fmul float %x, 0x3FF19999A0000000
  ret float %y
}
define i64 @run(ptr %in, ptr %b, ptr %c, ptr %d, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  %t = phi float [ 0.0, %entry ], [ %t.next, %loop ]
  %pi = getelementptr inbounds float, ptr %in, i64 %i
  %y = call float @kernel(ptr %pi)
  %t.next = fadd float %t, %y
  %i.next = add nuw nsw i64 %i, 1
  %more = icmp slt i64 %i.next, %n
  br i1 %more, label %loop, label %exit
exit:
  %bits = bitcast float %t.next to i32
  %r = zext i32 %bits to i64
  ret i64 %r
}
)";

// Mirrors the IR of FloatKernel, one operation per statement and in the same order, so that each
// step rounds alike. For X = 1 it gives Sq 1, Half 0.5, Y 1.5, D 4 and the result 0.375.
float floatKernel(float X) {
  float Sq = X * X;
  float Half = Sq * 0.5f;
  float Y = Half + X;
  float D = X + 3.0f;
  return Y / D;
}

// Each lambda builds its own inputs from fixed seeds or formulas. Some loops overwrite their
// inputs, and Execute runs once for the plain code and once for the optimised code, so shared
// vectors would carry one run's writes into the next.
std::vector<ExecutedCase> executedCases() {
  return {
      {"guarded division with zero divisors", GuardedDivision, 0, false,
       Vectorised::WithoutChecks,
       [](RunFn *Run) {
         // X lies in -1000..999 and D in -2..2, so zero divisors can occur but INT32_MIN / -1
         // cannot. Out starts at -9, so an element the loop skips shows up unless its expected
         // quotient happens to be -9.
         std::vector<int32_t> X = ints(1, 2000), D = ints(2, 5), Out(N, -9);
         Run(X.data(), D.data(), Out.data(), nullptr, N);
         Outputs R;
         append(R, Out);
         return R;
       },
       [] {
         std::vector<int32_t> X = ints(1, 2000), D = ints(2, 5), Out(N);
         for (int64_t I = 0; I != N; ++I)
           Out[I] = D[I] != 0 ? X[I] / D[I] : 0;
         Outputs R;
         append(R, Out);
         return R;
       }},
      {"guarded read through null pointers", GuardedNull, 0, false,
       Vectorised::Maybe,
       [](RunFn *Run) {
         std::vector<int32_t> V = ints(3, 1000), Out(N, -9);
         std::vector<int32_t *> P(N);
         // Indices divisible by 3 get a null pointer, the others point to scattered elements: I =
         // 1 reads V[7], I = 3 is null, and I = 144 wraps from 1008 to V[5].
         for (int64_t I = 0; I != N; ++I)
           P[I] = I % 3 ? &V[(I * 7) % N] : nullptr;
         Run(P.data(), Out.data(), nullptr, nullptr, N);
         Outputs R;
         append(R, Out);
         return R;
       },
       [] {
         std::vector<int32_t> V = ints(3, 1000), Out(N);
         // Follows the same index rule as the pointers above, with -1 standing for the kernel's
         // null path.
         for (int64_t I = 0; I != N; ++I)
           Out[I] = I % 3 ? V[(I * 7) % N] : -1;
         Outputs R;
         append(R, Out);
         return R;
       }},
      {"store and load through equal pointers", EqualPointers, 0, false,
       Vectorised::WithChecks,
       [](RunFn *Run) {
         // F holds only 0 and -1, and the kernel tests for non-zero, so -1 takes the writing path.
         // The expected outputs are 0 or 7, so a leftover -9 is always noticed.
         std::vector<int32_t> F = ints(4, 2), A = ints(5, 100), Out(N, -9);
         // A is passed for both %a and %b, which makes %p and %q the same address in each
         // iteration. The arguments alone do not tell the compiler this.
         Run(F.data(), A.data(), A.data(), Out.data(), N);
         Outputs R;
         append(R, Out);
         append(R, A);
         return R;
       },
       [] {
         std::vector<int32_t> F = ints(4, 2), A = ints(5, 100), Out(N);
         for (int64_t I = 0; I != N; ++I) {
           Out[I] = 0;
           if (F[I]) {
             // The write comes before the read, as in the kernel. With A[I] = 30 and the flag set,
             // Out[I] is 7; a load moved above the store would give 30.
             A[I] = 7;
             Out[I] = A[I];
           }
         }
         Outputs R;
         append(R, Out);
         append(R, A);
         return R;
       }},
      {"float kernel at float mode 2", FloatKernel, 2, false,
       Vectorised::WithoutChecks,
       [](RunFn *Run) {
         std::vector<float> In(N), Out(N);
         // The inputs run from -90 to about 280. None of them is exactly -3, so the kernel's
         // divisor x + 3 never becomes zero.
         for (int64_t I = 0; I != N; ++I)
           In[I] = float(I) * 0.37f - 90.0f;
         Run(In.data(), Out.data(), nullptr, nullptr, N);
         Outputs R;
         append(R, Out);
         return R;
       },
       [] {
         std::vector<float> Out(N);
         for (int64_t I = 0; I != N; ++I)
           Out[I] = floatKernel(float(I) * 0.37f - 90.0f);
         Outputs R;
         append(R, Out);
         return R;
       }},
      {"float sum at float mode 2", FloatSum, 2, false, Vectorised::Maybe,
       [](RunFn *Run) {
         std::vector<float> In(N);
         for (int64_t I = 0; I != N; ++I)
           In[I] = float(I) * 0.37f - 90.0f;
         // @run already returns the bits of the sum, zero-extended to 64 bits, so the value goes
         // in without append.
         return Outputs{Run(In.data(), nullptr, nullptr, nullptr, N)};
       },
       [] {
         // Adds strictly from left to right. Float addition is not associative, so summing in
         // lanes and combining them afterwards would usually end in different bits.
         float T = 0;
         for (int64_t I = 0; I != N; ++I)
           T = T + (float(I) * 0.37f - 90.0f) * 1.1f;
         // The step through uint32_t matches the zext in the IR; a signed conversion would fill
         // the upper half with ones for a negative sum.
         return Outputs{int64_t(bit_cast<uint32_t>(T))};
       }},
      {"exported kernel", ExportedKernel, 0, true, Vectorised::WithoutChecks,
       [](RunFn *Run) {
         // The expected values have the form 3x + 1, which is never -9 for an integer x, so any
         // element left unwritten is a mismatch.
         std::vector<int32_t> In = ints(6, 1000), Out(N, -9);
         Run(In.data(), Out.data(), nullptr, nullptr, N);
         Outputs R;
         append(R, Out);
         return R;
       },
       [] {
         std::vector<int32_t> In = ints(6, 1000), Out(N);
         for (int64_t I = 0; I != N; ++I)
           Out[I] = In[I] * 3 + 1;
         Outputs R;
         append(R, Out);
         return R;
       }},
      {"kernel beside a histogram of the loop's own", Histogram, 0, false,
       Vectorised::Maybe,
       [](RunFn *Run) {
         std::vector<int32_t> In = ints(7, 1000), Idx = ints(8, 16),
                              Hist(16, 0), Out(N, -9);
         // Moves the indices from -8..7 to 0..15, the bounds of Hist. Without this the loop would
         // write in front of the array.
         for (int32_t &K : Idx)
           K += 8;
         // The return value is the loop's own running sum of the inputs, so the reduction is
         // checked along with the two arrays.
         int64_t Total = Run(In.data(), Idx.data(), Hist.data(), Out.data(), N);
         Outputs R{Total};
         append(R, Out);
         append(R, Hist);
         return R;
       },
       [] {
         std::vector<int32_t> In = ints(7, 1000), Idx = ints(8, 16),
                              Hist(16, 0), Out(N);
         int64_t Total = 0;
         for (int64_t I = 0; I != N; ++I) {
           // The three statements stand for the kernel, the histogram update and the sum. Equal
           // indices in nearby iterations have to count one after the other; if eight lanes loaded
           // the same bin together, some increments would be lost.
           Out[I] = In[I] * 3;
           ++Hist[Idx[I] + 8];
           Total += In[I];
         }
         Outputs R{Total};
         append(R, Out);
         append(R, Hist);
         return R;
       }},
      {"kernel reads what the loop stored before the call", StoredBeforeCall, 0,
       false, Vectorised::Maybe,
       [](RunFn *Run) {
         // Tmp also starts at -9, so a kernel load moved above the loop's store would read the old
         // value and yield -18, an even number that could still be told from the expected one in
         // nearly all elements.
         std::vector<int32_t> X = ints(9, 1000), Tmp(N, -9), Out(N, -9);
         Run(X.data(), Tmp.data(), Out.data(), nullptr, N);
         Outputs R;
         append(R, Out);
         append(R, Tmp);
         return R;
       },
       [] {
         std::vector<int32_t> X = ints(9, 1000), Tmp(N), Out(N);
         for (int64_t I = 0; I != N; ++I) {
           // With X[I] = 4 the loop stores 5 and the kernel writes 10. Only afterwards is Tmp
           // cleared; clearing it before the kernel's load would turn the output into 0.
           Out[I] = (X[I] + 1) * 2;
           Tmp[I] = 0;
         }
         Outputs R;
         append(R, Out);
         append(R, Tmp);
         return R;
       }},
  };
}

// Returns zero exactly when both results are equal. Different lengths count as the longer length,
// which is non-zero because at least one side then has elements.
size_t mismatches(const Outputs &A, const Outputs &B) {
  if (A.size() != B.size())
    return std::max(A.size(), B.size());
  size_t Count = 0;
  for (size_t I = 0; I != A.size(); ++I)
    Count += A[I] != B[I];
  return Count;
}

bool hasVectorValues(const Function &F) {
  for (const Instruction &I : instructions(F)) {
    if (I.getType()->isVectorTy())
      return true;
    // The result type alone is not enough: a vector store has type void, and a reduction takes a
    // vector but returns a scalar.
    for (const Value *Op : I.operands())
      if (Op->getType()->isVectorTy())
        return true;
  }
  return false;
}

// Whether the vectoriser checked the loop's accesses at run time.
bool hasMemoryCheck(const Function &F) {
  // Relies on the block name the loop vectoriser gives its overlap test, so it works only while
  // value names are kept.
  for (const BasicBlock &BB : F)
    if (BB.getName().contains("memcheck"))
      return true;
  return false;
}

// Counts direct calls only. Passing the function as an argument or storing its address, as @slot
// does in one case, is a use but not a call to it.
bool callsFunction(const Module &M, StringRef Name) {
  const Function *Callee = M.getFunction(Name);
  if (!Callee)
    return false;
  for (const User *U : Callee->users())
    if (const auto *Call = dyn_cast<CallBase>(U))
      if (Call->getCalledOperand() == Callee)
        return true;
  return false;
}

// Adds target machines with a chosen float mode to the base fixture, and a helper that takes IR
// text through the C API the way a client would: mark, finalise, optimise.
class SPMDVectorizerTest : public OptimizedModuleTest {
protected:
  void TearDown() override {
    // The extra machines are released here, so test bodies must not destroy what machine()
    // returned.
    for (trelk_TargetMachine *TM : StrictMachines)
      trelk_DestroyTargetMachine(TM);
    OptimizedModuleTest::TearDown();
  }

  using OptimizedModuleTest::machine;
  // Declaring this overload would hide the base version, which is why the using-declaration above
  // brings it back for calls with a level alone.
  trelk_TargetMachine *machine(unsigned Level, int32_t FloatMode) {
    if (FloatMode == 0)
      return OptimizedModuleTest::machine(Level);
    // Nothing is cached: each call with a non-zero mode creates another machine. A case compiled
    // at levels 0, 2 and 3 leaves three of them until TearDown.
    StrictMachines.push_back(
        trelk_CreateTargetMachine(2, "", trelk_GetTargetCpuFromHost(), true, 0,
                                  0, int32_t(Level), FloatMode, 0, false));
    return StrictMachines.back();
  }

  /// \p IR with every function named "kernel" marked as an SPMD kernel,
  /// finalised and optimised at \p Level.
  std::unique_ptr<Module> compiled(StringRef IR, unsigned Level,
                                   int32_t FloatMode) {
    std::unique_ptr<Module> M = bound(IR);
    // The mark must be set before the optimiser runs. Only the exact name counts here, while
    // markKernels goes by prefix.
    if (Function *K = M->getFunction("kernel"))
      trelk_SetFunctionAttribute(trelk::wrap(K), 9);
    trelk_TargetMachine *TM = machine(Level, FloatMode);
    trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
    trelk_FinalizeModule(trelk::wrap(M.get()), TM);
    trelk_OptimizeModule(trelk::wrap(M.get()), TM, nullptr, &ignore, Level,
                         false, 0);
    // An empty string from verify means the module is valid. A failure is recorded with its level,
    // and the module is still returned.
    EXPECT_EQ(verify(*M), "") << "level " << Level;
    return M;
  }

  // Receives the optimiser's reports and drops them; these cases are judged by the resulting code
  // and its output.
  static void ignore(void *, uint32_t, int32_t, const char *, size_t,
                     const char *, size_t) {}

  // Owns the machines made for non-zero float modes until TearDown destroys them.
  std::vector<trelk_TargetMachine *> StrictMachines;
};

// Runs each case in three ways: the C++ reference, the code built at level 0 and the code built at
// level 2 or 3. If only the optimised count is non-zero, the fault lies in optimisation and not in
// the case itself.
TEST_F(SPMDVectorizerTest, ExecutedAgainstScalarCode) {
  for (const ExecutedCase &C : executedCases()) {
    SCOPED_TRACE(C.Name);
    std::unique_ptr<Module> Plain = compiled(C.IR, 0, C.FloatMode);
    // Lives outside the level loop because PlainRun points into its code and is called again for
    // each level.
    TestJit PlainJit;
    PlainJit.add(*Plain);
    auto *PlainRun = PlainJit.function<RunFn>("run");
    ASSERT_TRUE(PlainRun);
    for (unsigned Level : {2u, 3u}) {
      SCOPED_TRACE("level " + std::to_string(Level));
      std::unique_ptr<Module> Opt = compiled(C.IR, Level, C.FloatMode);
      // Holds for exported kernels too: the definition may stay, but @run must not call it.
      EXPECT_FALSE(callsFunction(*Opt, "kernel")) << print(*Opt);
      EXPECT_EQ(hasFunction(*Opt, "kernel"), C.Exported);
      Function *Run = Opt->getFunction("run");
      ASSERT_NE(Run, nullptr);
      // Instruction shapes are compared on this one CPU kind only; on other hosts the case still
      // has to inline its kernel and compute the right results.
      if (trelk_GetTargetCpuFromHost() == 6 && C.Shape != Vectorised::Maybe) {
        EXPECT_TRUE(hasVectorValues(*Run)) << print(*Opt);
        // A parallel loop needs no run-time check of its accesses.
        EXPECT_EQ(hasMemoryCheck(*Run), C.Shape == Vectorised::WithChecks)
            << print(*Opt);
      }

      TestJit OptJit;
      OptJit.add(*Opt);
      auto *OptRun = OptJit.function<RunFn>("run");
      ASSERT_TRUE(OptRun);
      if (C.Exported)
        EXPECT_NE(OptJit.lookup("kernel"), nullptr);
      // A trap fails this case alone.
      EXPECT_EXIT(
          {
            Outputs Expected = C.Reference();
            size_t Unoptimised = mismatches(C.Execute(PlainRun), Expected);
            size_t Optimised = mismatches(C.Execute(OptRun), Expected);
            std::fprintf(stderr, "wrong: %zu unoptimised, %zu optimised\n",
                         Unoptimised, Optimised);
            std::exit(Unoptimised + Optimised == 0 ? 0 : 1);
          },
          testing::ExitedWithCode(0), "wrong: 0 unoptimised, 0 optimised");
    }
  }
}

//===-- The pass alone on small modules ----------------------------------===//

// A module and what the pass must leave in it; every function whose name
// begins with "kernel" is marked as a kernel first.
struct IRCase {
  const char *Name;
  // May call @kernel without defining it, since KernelBody is appended before parsing.
  const char *IR;
  // Runs after the pass on the changed module. An ASSERT inside it leaves only the check, so the
  // remaining cases still run.
  std::function<void(Module &)> Check;
};

// Counts the entries of the loop's metadata whose first operand is the string Name. Further
// operands are ignored, so an entry such as trelk.loop with several values still counts as one.
unsigned countOptions(const Loop &L, StringRef Name) {
  unsigned Count = 0;
  MDNode *ID = L.getLoopID();
  if (!ID)
    return 0;
  // The first operand of a loop ID is the ID itself, which keeps it distinct, so the options begin
  // at the second.
  for (const MDOperand &Op : drop_begin(ID->operands()))
    if (auto *Node = dyn_cast<MDNode>(Op.get()))
      if (Node->getNumOperands() > 0)
        if (auto *S = dyn_cast<MDString>(Node->getOperand(0)))
          Count += S->getString() == Name;
  return Count;
}

// Each loop of @run carries the two options once, or none when not marked.
void expectMarkedLoops(Module &M, unsigned Marked) {
  Function &Run = *M.getFunction("run");
  DominatorTree DT(Run);
  LoopInfo LI(DT);
  unsigned Seen = 0;
  // For each loop both counts must be equal and at most one, so Seen is the number of loops that
  // carry the pair. An option added twice by two inlined calls fails here.
  for (Loop *L : LI.getLoopsInPreorder()) {
    unsigned Parallel = countOptions(*L, "llvm.loop.parallel_accesses");
    EXPECT_EQ(Parallel, countOptions(*L, "llvm.loop.vectorize.enable"));
    EXPECT_LE(Parallel, 1u);
    Seen += Parallel;
  }
  EXPECT_EQ(Seen, Marked);
}

// Searches in block layout order, which need not be execution order, and gives null when the
// opcode does not occur.
const Instruction *firstOf(const Function &F, unsigned Opcode) {
  for (const Instruction &I : instructions(F))
    if (I.getOpcode() == Opcode)
      return &I;
  return nullptr;
}

// Reads and writes p[i] only, so calls with different i touch different elements. It is appended
// to the text of each small case.
const char KernelBody[] = R"(
define internal void @kernel(ptr %p, i64 %i) {
  %q = getelementptr inbounds i32, ptr %p, i64 %i
  %v = load i32, ptr %q
  %w = add i32 %v, 1
  store i32 %w, ptr %q
  ret void
}
)";

std::vector<IRCase> irCases() {
  return {
      {"two calls in one loop, marked once", R"(
define void @run(ptr %p, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  call void @kernel(ptr %p, i64 %i)
  call void @kernel(ptr %p, i64 %i)
  %i.next = add nuw i64 %i, 1
  %c = icmp ult i64 %i.next, %n
  br i1 %c, label %loop, label %exit
exit:
  ret void
}
)",
       [](Module &M) { expectMarkedLoops(M, 1); }},
      {"two loops, both marked", R"(
define void @run(ptr %p, i64 %n) {
entry:
  br label %one
one:
  %i = phi i64 [ 0, %entry ], [ %i.next, %one ]
  call void @kernel(ptr %p, i64 %i)
  %i.next = add nuw i64 %i, 1
  %c = icmp ult i64 %i.next, %n
  br i1 %c, label %one, label %between
between:
  br label %two
two:
  %j = phi i64 [ 0, %between ], [ %j.next, %two ]
  call void @kernel(ptr %p, i64 %j)
  %j.next = add nuw i64 %j, 1
  %d = icmp ult i64 %j.next, %n
  br i1 %d, label %two, label %exit
exit:
  ret void
}
)",
       [](Module &M) { expectMarkedLoops(M, 2); }},
      {"a call outside loops is inlined", R"(
define void @run(ptr %p, i64 %n) {
  call void @kernel(ptr %p, i64 %n)
  ret void
}
)",
       [](Module &M) {
         // Without a loop there is nothing to mark, yet the inlined store must still carry its
         // access group.
         expectMarkedLoops(M, 0);
         const Instruction *Store =
             firstOf(*M.getFunction("run"), Instruction::Store);
         ASSERT_NE(Store, nullptr);
         EXPECT_NE(Store->getMetadata(LLVMContext::MD_access_group), nullptr);
       }},
      {"an address-taken kernel stays", R"(
@slot = global ptr @kernel
define void @run(ptr %p, i64 %n) {
  call void @kernel(ptr %p, i64 %n)
  ret void
}
)",
       [](Module &M) {
         // The global @slot holds the kernel's address, so the definition has to survive even
         // though the direct call in @run is inlined.
         Function *K = M.getFunction("kernel");
         ASSERT_NE(K, nullptr);
         EXPECT_TRUE(K->hasFnAttribute(Attribute::AlwaysInline));
         EXPECT_FALSE(K->hasFnAttribute(Attribute::NoInline));
       }},
      {"earlier loop options stay", R"(
define void @run(ptr %p, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  call void @kernel(ptr %p, i64 %i)
  %i.next = add nuw i64 %i, 1
  %c = icmp ult i64 %i.next, %n
  br i1 %c, label %loop, label %exit, !llvm.loop !0
exit:
  ret void
}
!0 = distinct !{!0, !1, !2}
!1 = !{!"llvm.loop.mustprogress"}
!2 = !{!"trelk.loop", i16 0, i1 true, !"Loop.cs|1"}
)",
       [](Module &M) {
         // The new options have to join the existing ones. Rebuilding the loop ID from scratch
         // would lose the two entries counted below.
         expectMarkedLoops(M, 1);
         Function &Run = *M.getFunction("run");
         DominatorTree DT(Run);
         LoopInfo LI(DT);
         Loop *L = LI.getLoopsInPreorder().front();
         EXPECT_EQ(countOptions(*L, "llvm.loop.mustprogress"), 1u);
         EXPECT_EQ(countOptions(*L, "trelk.loop"), 1u);
       }},
      {"a kernel calling a kernel", R"(
define internal void @kernel.outer(ptr %p, i64 %i) {
  call void @kernel(ptr %p, i64 %i)
  ret void
}
define void @run(ptr %p, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  call void @kernel.outer(ptr %p, i64 %i)
  %i.next = add nuw i64 %i, 1
  %c = icmp ult i64 %i.next, %n
  br i1 %c, label %loop, label %exit
exit:
  ret void
}
)",
       [](Module &M) {
         // Both levels have to be inlined into the loop, after which neither definition has a user
         // left, and the loop is still marked only once.
         expectMarkedLoops(M, 1);
         EXPECT_FALSE(hasFunction(M, "kernel.outer"));
         EXPECT_FALSE(hasFunction(M, "kernel"));
       }},
      // A kernel is inlined at most once along one chain of inlined
      // kernels; the calls that close the cycle stay.
      {"kernels calling each other", R"(
define internal void @kernel.a(ptr %p, i64 %i) {
entry:
  %z = icmp eq i64 %i, 0
  br i1 %z, label %done, label %more
more:
  %j = sub i64 %i, 1
  call void @kernel.b(ptr %p, i64 %j)
  br label %done
done:
  call void @kernel(ptr %p, i64 %i)
  ret void
}
define internal void @kernel.b(ptr %p, i64 %i) {
  call void @kernel.a(ptr %p, i64 %i)
  ret void
}
define void @run(ptr %p, i64 %n) {
  call void @kernel.a(ptr %p, i64 %n)
  ret void
}
)",
       [](Module &M) {
         // The calls left call kernels that are still defined.
         for (Function &F : M)
           for (Instruction &I : instructions(F))
             if (auto *Call = dyn_cast<CallBase>(&I))
               EXPECT_FALSE(Call->getCalledFunction()->isDeclaration());
         // Stopping the cycle leaves a call to one of the two, so at least that one must remain
         // defined. The plain @kernel called from @kernel.a is not part of the cycle and is
         // inlined.
         EXPECT_TRUE(hasFunction(M, "kernel.a") || hasFunction(M, "kernel.b"));
       }},
      {"the loop's own accesses stay untagged", R"(
define void @run(ptr %p, ptr %h, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  store i32 1, ptr %h
  call void @kernel(ptr %p, i64 %i)
  %i.next = add nuw i64 %i, 1
  %c = icmp ult i64 %i.next, %n
  br i1 %c, label %loop, label %exit
exit:
  ret void
}
)",
       [](Module &M) {
         unsigned Tagged = 0, Untagged = 0;
         for (const Instruction &I : instructions(*M.getFunction("run")))
           if (I.mayReadOrWriteMemory())
             ++(I.getMetadata(LLVMContext::MD_access_group) ? Tagged
                                                            : Untagged);
         // The kernel's load and store; the loop's store.
         EXPECT_EQ(Tagged, 2u);
         // The store to %h hits the same address in each iteration. Tagging it as a parallel
         // access would claim an independence between iterations that it does not have.
         EXPECT_EQ(Untagged, 1u);
       }},
  };
}

// The prefix also covers names such as kernel.outer and kernel.a. Declarations are skipped, having
// no body to inline.
void markKernels(Module &M) {
  for (Function &F : M)
    if (F.getName().starts_with("kernel") && !F.isDeclaration())
      trelk_SetFunctionAttribute(trelk::wrap(&F), 9);
}

TEST_F(SPMDVectorizerTest, PassAloneOnSmallModules) {
  for (const IRCase &C : irCases()) {
    SCOPED_TRACE(C.Name);
    std::unique_ptr<Module> M = bound(std::string(C.IR) + KernelBody);
    markKernels(*M);
    // A fresh manager is built for each case because runAlone takes it by move.
    ModulePassManager MPM;
    MPM.addPass(SPMDVectorizerPass());
    runAlone(*M, std::move(MPM));
    EXPECT_FALSE(callsFunction(*M, "kernel")) << print(*M);
    C.Check(*M);
  }
}

// What may run early moves into the block with the guard; a division and a
// read after a write stay where they were.
TEST_F(SPMDVectorizerTest, HoistsOnlyWhatMayRunEarly) {
  // The mul cannot trap, and the first load reads an aligned, dereferenceable pointer before any
  // write. The sdiv needs the guard because %d may be zero, and the second load follows a store to
  // %y, which may be the same address as %x.
  std::unique_ptr<Module> M = bound(R"(
define internal void @kernel(ptr align 4 dereferenceable(4) %x, ptr align 4 dereferenceable(4) %y, i32 %d, ptr %out) {
entry:
  %nz = icmp ne i32 %d, 0
  br i1 %nz, label %then, label %join
then:
  %m = mul i32 %d, 3
  %a = load i32, ptr %x
  %q = sdiv i32 %a, %d
  store i32 %m, ptr %y
  %b = load i32, ptr %x
  %s = add i32 %q, %b
  br label %join
join:
  %r = phi i32 [ %s, %then ], [ 0, %entry ]
  store i32 %r, ptr %out
  ret void
}
define void @run(ptr %x, ptr %y, i32 %d, ptr %out) {
  call void @kernel(ptr %x, ptr %y, i32 %d, ptr %out)
  ret void
}
)");
  markKernels(*M);
  ModulePassManager MPM;
  MPM.addPass(SPMDVectorizerPass());
  runAlone(*M, std::move(MPM));
  const Function &Run = *M->getFunction("run");
  // The only comparison in the kernel, so its block in @run is the one that holds the guard after
  // inlining.
  const Instruction *Guard = firstOf(Run, Instruction::ICmp);
  ASSERT_NE(Guard, nullptr);
  const BasicBlock *Guarded = Guard->getParent();
  // Nth counts from zero and goes down only on a matching opcode, so (Load, 1) passes over the
  // first load and returns the block of the second.
  auto BlockOf = [&](unsigned Opcode, unsigned Nth) {
    for (const Instruction &I : instructions(Run))
      if (I.getOpcode() == Opcode && Nth-- == 0)
        return I.getParent();
    // The cast gives both returns of the lambda the same type, which its deduced return type
    // requires.
    return (const BasicBlock *)nullptr;
  };
  EXPECT_EQ(BlockOf(Instruction::Mul, 0), Guarded) << print(*M);
  EXPECT_EQ(BlockOf(Instruction::Load, 0), Guarded) << print(*M);
  EXPECT_NE(BlockOf(Instruction::SDiv, 0), Guarded) << print(*M);
  EXPECT_NE(BlockOf(Instruction::Load, 1), Guarded) << print(*M);
}

// Internal functions cannot be named from other modules, and a linkonce_odr definition may be
// dropped when unused because any module that needs it brings its own. A plain external definition
// may have callers elsewhere and has to stay.
TEST_F(SPMDVectorizerTest, DiscardsOnlyKernelsNothingOutsideMayCall) {
  std::unique_ptr<Module> M = bound(R"(
define internal void @kernel.internal(ptr %p) {
  store i32 1, ptr %p
  ret void
}
define linkonce_odr void @kernel.linkonce(ptr %p) {
  store i32 2, ptr %p
  ret void
}
define void @kernel.exported(ptr %p) {
  store i32 3, ptr %p
  ret void
}
define void @run(ptr %p) {
  call void @kernel.internal(ptr %p)
  call void @kernel.linkonce(ptr %p)
  call void @kernel.exported(ptr %p)
  ret void
}
)");
  markKernels(*M);
  ModulePassManager MPM;
  MPM.addPass(SPMDVectorizerPass());
  runAlone(*M, std::move(MPM));
  EXPECT_FALSE(hasFunction(*M, "kernel.internal"));
  EXPECT_FALSE(hasFunction(*M, "kernel.linkonce"));
  // Asserted because the next lines dereference the function.
  ASSERT_TRUE(hasFunction(*M, "kernel.exported"));
  EXPECT_FALSE(M->getFunction("kernel.exported")->isDeclaration());
  // The exported kernel was inlined as well: its definition remains but nothing in this module
  // uses it.
  EXPECT_TRUE(M->getFunction("kernel.exported")->use_empty());
}

// In LLVM optnone requires noinline, so the pass has to leave both the call and the attribute
// alone, even though the function is marked as a kernel.
TEST_F(SPMDVectorizerTest, OptNoneKernelStaysACall) {
  std::unique_ptr<Module> M = bound(R"(
define internal void @kernel(ptr %p) noinline optnone {
  store i32 1, ptr %p
  ret void
}
define void @run(ptr %p) {
  call void @kernel(ptr %p)
  ret void
}
)");
  markKernels(*M);
  ModulePassManager MPM;
  MPM.addPass(SPMDVectorizerPass());
  runAlone(*M, std::move(MPM));
  EXPECT_TRUE(callsFunction(*M, "kernel"));
  EXPECT_TRUE(M->getFunction("kernel")->hasFnAttribute(Attribute::NoInline));
}

// markKernels is deliberately not called, so @kernel is an ordinary function despite its name and
// its call has to stay.
TEST_F(SPMDVectorizerTest, ModuleWithoutKernelsIsUnchanged) {
  std::unique_ptr<Module> M = bound(std::string(R"(
define void @run(ptr %p, i64 %n) {
  call void @kernel(ptr %p, i64 %n)
  ret void
}
)") + KernelBody);
  // The printed text is compared in full, so even a change to attributes or metadata would be
  // noticed.
  std::string Before = print(*M);
  bool Changed = SPMDVectorizer().run(
      *M,
      [](Function &) -> LoopInfo & {
        // Asking for an analysis is a failure in itself here: a module without kernels must be
        // left before any is computed. The abort is needed because the callback has no reference
        // to return.
        ADD_FAILURE() << "loop information asked for";
        std::abort();
      },
      [](Function &) -> AAResults & {
        ADD_FAILURE() << "alias analysis asked for";
        std::abort();
      });
  EXPECT_FALSE(Changed);
  EXPECT_EQ(print(*M), Before);
}

//===-- Expectations inside kernels --------------------------------------===//

struct OwnReport {
  // Never zero in a collected report, as collectOwn drops those.
  uint32_t Code;
  std::string Location;
  std::string Message;
};

// UserData must point to a vector of OwnReport. The strings are copied by length, so the reports
// stay usable after the callback returns and need no terminator.
void collectOwn(void *UserData, uint32_t Code, int32_t Severity,
                const char *Location, size_t LocationLength,
                const char *Message, size_t MessageLength) {
  // Reports without a code are not the ones under test; for all others the severity must be 0.
  if (Code == 0)
    return;
  EXPECT_EQ(Severity, 0);
  static_cast<std::vector<OwnReport> *>(UserData)->push_back(
      {Code, std::string(Location, LocationLength),
       std::string(Message, MessageLength)});
}

// The kernel's entry, numbered 0 like the caller's, arrives in the caller by
// inlining; the caller's deleted loop is still reported.
TEST_F(SPMDVectorizerTest, InlinedEntryDoesNotHideTheCallersDeletedLoop) {
  // The caller's loop only counts and its result is unused, so it can be deleted, while the
  // kernel's loop stores to memory and can be vectorised. Both carry an expectation, and their
  // different locations show which one was reported.
  std::unique_ptr<Module> M = bound(R"(
declare void @llvm.trelk.loop.expect.vectorized(metadata)

define internal void @kernel(ptr %a, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %i.next, %loop ]
  call void @llvm.trelk.loop.expect.vectorized(metadata !"Kernel.cs|4")
  %p = getelementptr inbounds i32, ptr %a, i64 %i
  %t = trunc i64 %i to i32
  store i32 %t, ptr %p
  %i.next = add nuw i64 %i, 1
  %c = icmp ult i64 %i.next, %n
  br i1 %c, label %loop, label %exit
exit:
  ret void
}

define void @run(ptr %a, i64 %n) {
entry:
  br label %dead
dead:
  %i = phi i64 [ 0, %entry ], [ %i.next, %dead ]
  call void @llvm.trelk.loop.expect.vectorized(metadata !"Caller.cs|9")
  %i.next = add nuw i64 %i, 1
  %c = icmp ult i64 %i.next, %n
  br i1 %c, label %dead, label %exit
exit:
  call void @kernel(ptr %a, i64 %n)
  ret void
}
)");
  markKernels(*M);
  std::vector<OwnReport> Reports;
  trelk_SetTargetMachineForModule(trelk::wrap(M.get()), machine(3));
  trelk_OptimizeModule(trelk::wrap(M.get()), machine(3), &Reports, &collectOwn,
                       3, false, 0);
  EXPECT_EQ(verify(*M), "");
  // Confirms that the kernel really was inlined and dropped, without which the test would not
  // exercise the mix of both expectations in one function.
  EXPECT_FALSE(hasFunction(*M, "kernel"));
  // Exactly one report: none would mean the deleted loop was hidden, and a second one would be
  // more than the caller's loop accounts for. The assertion also guards the indexing below.
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Code, 1322u);
  EXPECT_EQ(Reports[0].Location, "Caller.cs|9");
  EXPECT_EQ(Reports[0].Message, "The loop was optimized away but it was "
                                "expected that it would be vectorized.");
}

} // namespace
