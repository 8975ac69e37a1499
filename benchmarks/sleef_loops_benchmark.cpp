//===- sleef_loops_benchmark.cpp - Library loops against libsleef in C ---===//
//
// Loops of sin, exp and log over float and double arrays, built through the
// library (llvm.sin etc. at optimisation level 2 on avx2, precision level
// 1, vectorised and given the shared image's functions), against the same
// loops in C calling the installed SLEEF's same-width functions, timed
// alternately in one run. The ratios (SLEEF's time / ours) close the run.
//
//===----------------------------------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "target/90_target.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
// The C loops handle whole vectors only, 8 floats or 4 doubles at a time, and leave a remainder
// unwritten. All six share one parameter order, which timeLoop relies on when it casts.
void sleef_sin_f(float *, const float *, long);
void sleef_exp_f(float *, const float *, long);
void sleef_log_f(float *, const float *, long);
void sleef_sin_d(double *, const double *, long);
void sleef_exp_d(double *, const double *, long);
void sleef_log_d(double *, const double *, long);
}

namespace {

void ignoreDiagnostic(void *, uint32_t, int32_t, const char *, size_t,
                      const char *, size_t) {}

// A multiple of both vector widths: 512 float or 1024 double vectors, so the C loops cover the
// whole array.
constexpr long Elements = 4096;

std::string loopIR(const char *Fn, bool Double) {
  std::string T = Double ? "double" : "float";
  // The intrinsic's suffix must agree with the element type: "sin" with Double set gives
  // @llvm.sin.f64 on double. The loop tests its condition at the bottom, so the entry check is
  // what keeps a count of zero from running one iteration. The noalias parameters spare the
  // vectoriser a check for overlapping arrays.
  std::string Tag = Double ? "f64" : "f32";
  std::string Callee = std::string("@llvm.") + Fn + "." + Tag;
  return "declare " + T + " " + Callee + "(" + T + ")\n" +
         "define void @loop(ptr noalias %out, ptr noalias %in, i64 %n) {\n"
         "entry:\n  %any = icmp sgt i64 %n, 0\n"
         "  br i1 %any, label %loop, label %exit\n"
         "loop:\n  %i = phi i64 [ 0, %entry ], [ %next, %loop ]\n"
         "  %src = getelementptr inbounds " +
         T +
         ", ptr %in, i64 %i\n"
         "  %x = load " +
         T +
         ", ptr %src\n"
         "  %y = call " +
         T + " " + Callee + "(" + T +
         " %x)\n"
         "  %dst = getelementptr inbounds " +
         T +
         ", ptr %out, i64 %i\n"
         "  store " +
         T +
         " %y, ptr %dst\n"
         "  %next = add nuw nsw i64 %i, 1\n"
         "  %more = icmp slt i64 %next, %n\n"
         "  br i1 %more, label %loop, label %exit\n"
         "exit:\n  ret void\n}\n";
}

// One library-built loop, compiled in memory for avx2.
struct Built {
  TrelkContextRef Context;
  TrelkJitRef Jit;
  // Address obtained from Jit, to be called only while Jit exists; null is treated as a failed
  // compilation.
  void *Loop;
};

Built build(const char *Fn, bool Double) {
  Built B;
  B.Context = trelk_CreateContext();
  trelk_TargetMachine *TM = trelk_CreateTargetMachine(
      2, "", trelk::TargetCpuAvx2, true, 0, 1, 2, 0, 0, false);
  B.Jit = trelk_CreateJIT(B.Context, TM);
  std::string IR = loopIR(Fn, Double);
  TrelkModuleRef M =
      trelk_ReadModule(B.Context, IR.data(), IR.size(), nullptr, nullptr);
  trelk_SetTargetMachineForModule(M, TM);
  trelk_FinalizeModule(M, TM);
  // Optimisation has to precede registration and compilation, since the optimised loop is what
  // gets measured.
  trelk_OptimizeModule(M, TM, nullptr, ignoreDiagnostic, 2, false, 0);
  trelk_JITRegisterModule(B.Jit, M);
  B.Loop = reinterpret_cast<void *>(
      trelk_JITCompileFunction(B.Jit, M, "loop", nullptr));
  return B;
}

// One line of the table, with its input range and its results. Double must match the element type
// of the function in Sleef, because the void pointer no longer carries it.
struct Row {
  const char *Fn;
  bool Double;
  void *Sleef;
  // Inputs run from Lo up to but not including Hi. The log rows start above 0, where the logarithm
  // is defined.
  double Lo, Hi;
  // Written by runRow and read by main once the run is over.
  double Ours = 0, Theirs = 0;
};

Row Rows[] = {
    {"sin", false, (void *)&sleef_sin_f, -10, 10},
    {"exp", false, (void *)&sleef_exp_f, -20, 20},
    {"log", false, (void *)&sleef_log_f, 1e-3, 1e3},
    {"sin", true, (void *)&sleef_sin_d, -10, 10},
    {"exp", true, (void *)&sleef_exp_d, -20, 20},
    {"log", true, (void *)&sleef_log_d, 1e-3, 1e3},
};

template <typename T> double timeLoop(void *Fn, T *Out, const T *In) {
  // Restores the signature that void * erased. The IR loop takes its count as i64, so long has to
  // be 64 bits wide here.
  auto *Loop = reinterpret_cast<void (*)(T *, const T *, long)>(Fn);
  auto Start = std::chrono::steady_clock::now();
  Loop(Out, In, Elements);
  benchmark::ClobberMemory();
  return std::chrono::duration<double, std::nano>(
             std::chrono::steady_clock::now() - Start)
      .count();
}

// Ours and SLEEF's alternately over the same arrays; the fastest pass of
// each counts.
template <typename T> void runRow(benchmark::State &State, Row &R) {
  // Compilation happens before the timing loop and is not measured, but it is repeated each time
  // the library calls this function.
  Built B = build(R.Fn, R.Double);
  if (!B.Loop) {
    State.SkipWithError("the loop did not compile");
    return;
  }
  std::vector<T> In(Elements), Out(Elements);
  // 7919 is odd and so shares no factor with 4096: each of the 4096 evenly spaced values occurs
  // once, in scattered order. For sin, I = 1 gives 7919 % 4096 = 3823 and an input of about 8.67.
  for (long I = 0; I != Elements; ++I)
    In[I] = T(R.Lo + (R.Hi - R.Lo) * double(I * 7919 % Elements) / Elements);
  // Larger than any real pass in nanoseconds, so the first one replaces it.
  double Ours = 1e30, Theirs = 1e30;
  for (auto _ : State) {
    Ours = std::min(Ours, timeLoop<T>(B.Loop, Out.data(), In.data()));
    Theirs = std::min(Theirs, timeLoop<T>(R.Sleef, Out.data(), In.data()));
  }
  // Overwrites the results of an earlier call, so the table shows the minima of the last one.
  R.Ours = Ours;
  R.Theirs = Theirs;
  State.counters["ours_ns"] = Ours;
  State.counters["sleef_ns"] = Theirs;
  State.counters["ratio"] = Theirs / Ours;
  // The JIT goes only after the last call of the loop, and before the context it was created in.
  trelk_DestroyJIT(B.Jit);
  trelk_DestroyContext(B.Context);
}

} // namespace

int main(int argc, char **argv) {
  // Both sides execute AVX2 instructions, which an older processor cannot run. The exit code 0
  // makes this a skipped run, not a failure.
  if (trelk_GetTargetCpuFromHost() < trelk::TargetCpuAvx2) {
    std::printf("the host has no AVX2\n");
    return 0;
  }
  // The lambdas run after this loop has ended. Capturing R by reference works because it refers to
  // an element of the global Rows, and it lets runRow store its results there.
  for (Row &R : Rows) {
    std::string Name = std::string(R.Fn) + (R.Double ? "_double" : "_float");
    if (R.Double)
      benchmark::RegisterBenchmark(
          Name.c_str(), [&R](benchmark::State &S) { runRow<double>(S, R); });
    else
      benchmark::RegisterBenchmark(
          Name.c_str(), [&R](benchmark::State &S) { runRow<float>(S, R); });
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%-14s %10s %10s %7s\n", "loop", "ours ns", "sleef ns",
              "ratio");
  // The ratio is SLEEF's time over ours: 3000 ns against 2000 ns prints 1.50.
  for (const Row &R : Rows)
    std::printf("%-14s %10.0f %10.0f %7.2f\n",
                (std::string(R.Fn) + (R.Double ? " double" : " float")).c_str(),
                R.Ours, R.Theirs, R.Theirs / R.Ours);
  benchmark::Shutdown();
  return 0;
}
