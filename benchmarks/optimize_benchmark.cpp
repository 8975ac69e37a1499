//===- optimize_benchmark.cpp - trelk_OptimizeModule against LLVM's O2 ----===//
//
// Each benchmark is one pair: trelk_OptimizeModule at level 2 against LLVM's
// default<O2> pipeline over the same target machine, or trelk_OptimizeModule
// with against without the own alias analyses. Every pass optimises a fresh
// copy of the module on each side, alternating which side goes first, and
// verifies both results; copying and verifying are not timed. The
// code-generation pair also writes each optimised module as an object file
// through the same machine. The closing table gives the ratio of the fastest
// pass of each side: load on a shared machine only ever adds time, so the
// fastest pass is the closest to the undisturbed cost, and both sides get
// the same number of chances at it. The counters also show the ratio of the
// medians.
//
//===----------------------------------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "passes/zraa_alias_analysis.h"
#include "target/90_target.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Transforms/Utils/Cloning.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace llvm;

namespace {

// Times two optimisers over the same IR text and prints how they compare. A macro registers a pair
// of benchmarks per module; both go through optimizeCopies, which fetches a parsed module from a
// map keyed by name and hands one clone per iteration to its optimiser. Whichever run asks first
// builds that module, and it must stay unmodified because later clones come from it. The reporter
// collects times while the runs go on, so the ratios are printed after them, and main frees the
// modules last.
const char KernelIR[] = R"(
declare float @llvm.sin.f32(float)

define void @madd(ptr noalias %out, ptr noalias %a, ptr noalias %b,
                  ptr noalias %c, i64 %n) {
entry:
  %any = icmp sgt i64 %n, 0
  br i1 %any, label %loop, label %exit

loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %pa = getelementptr inbounds float, ptr %a, i64 %i
  %pb = getelementptr inbounds float, ptr %b, i64 %i
  %pc = getelementptr inbounds float, ptr %c, i64 %i
  %va = load float, ptr %pa, align 4
  %vb = load float, ptr %pb, align 4
  %vc = load float, ptr %pc, align 4
  %m = fmul float %va, %vb
  %s = fadd float %m, %vc
  %y = call float @llvm.sin.f32(float %s)
  %dst = getelementptr inbounds float, ptr %out, i64 %i
  store float %y, ptr %dst, align 4
  %next = add nuw nsw i64 %i, 1
  %more = icmp slt i64 %next, %n
  br i1 %more, label %loop, label %exit

exit:
  ret void
}

define i32 @dot(ptr %a, ptr %b, i32 %n) {
entry:
  br label %head

head:
  %i = phi i32 [ 0, %entry ], [ %next, %body ]
  %acc = phi i32 [ 0, %entry ], [ %sum, %body ]
  %more = icmp slt i32 %i, %n
  br i1 %more, label %body, label %exit

body:
  %slot = alloca i32, align 4
  %ia = sext i32 %i to i64
  %pa = getelementptr inbounds i32, ptr %a, i64 %ia
  %pb = getelementptr inbounds i32, ptr %b, i64 %ia
  %va = load i32, ptr %pa, align 4
  %vb = load i32, ptr %pb, align 4
  %p = mul i32 %va, %vb
  store i32 %p, ptr %slot, align 4
  %q = load i32, ptr %slot, align 4
  %sum = add i32 %acc, %q
  %next = add i32 %i, 1
  br label %head

exit:
  ret i32 %acc
}
)";

// Functions that loop, branch, use the stack and call earlier functions, so
// that every part of both pipelines has work.
std::string generatedModule(unsigned Count) {
  std::string IR;
  raw_string_ostream OS(IR);
  for (unsigned I = 0; I < Count; ++I) {
    // K cycles through 1 to 7: f0 stores 1 in its slot, f6 stores 7 and f7 stores 1 again.
    unsigned K = I % 7 + 1;
    // Every fourth function is external, so f0 and f4 must survive, while f1 to f3 may be inlined
    // or deleted. The xor constant below wraps to 32 bits before the modulo: 761 for f1, 226 for
    // f2.
    OS << "define " << (I % 4 == 0 ? "" : "internal ") << "i32 @f" << I
       << "(ptr %a, ptr %b, i32 %n) {\n"
       << "entry:\n"
       << "  %slot = alloca i32, align 4\n"
       << "  store i32 " << K << ", ptr %slot, align 4\n"
       << "  %any = icmp sgt i32 %n, 0\n"
       << "  br i1 %any, label %loop, label %exit\n"
       << "loop:\n"
       << "  %i = phi i32 [ 0, %entry ], [ %next, %latch ]\n"
       << "  %acc = phi i32 [ 0, %entry ], [ %acc2, %latch ]\n"
       << "  %ii = sext i32 %i to i64\n"
       << "  %pa = getelementptr inbounds i32, ptr %a, i64 %ii\n"
       << "  %pb = getelementptr inbounds i32, ptr %b, i64 %ii\n"
       << "  %va = load i32, ptr %pa, align 4\n"
       << "  %vb = load i32, ptr %pb, align 4\n"
       << "  %k = load i32, ptr %slot, align 4\n"
       << "  %m = mul i32 %va, %k\n"
       << "  %odd = and i32 %i, 1\n"
       << "  %isodd = icmp ne i32 %odd, 0\n"
       << "  br i1 %isodd, label %then, label %latch\n"
       << "then:\n"
       << "  %t = xor i32 %m, " << (I * 2654435761u % 1000) << "\n"
       << "  store i32 %t, ptr %pb, align 4\n"
       << "  br label %latch\n"
       << "latch:\n"
       << "  %v = phi i32 [ %m, %loop ], [ %vb, %then ]\n"
       << "  %acc2 = add i32 %acc, %v\n"
       << "  %next = add nsw i32 %i, 1\n"
       << "  %more = icmp slt i32 %next, %n\n"
       << "  br i1 %more, label %loop, label %exit\n"
       << "exit:\n"
       << "  %r = phi i32 [ 0, %entry ], [ %acc2, %latch ]\n";
    // Only nonzero multiples of 3 call their predecessor: f3 calls f2, f6 calls f5. A callee is
    // never such a multiple itself, so chains are one call deep and nothing recurses.
    if (I > 0 && I % 3 == 0)
      OS << "  %c = call i32 @f" << I - 1 << "(ptr %a, ptr %b, i32 %r)\n"
         << "  %r2 = add i32 %r, %c\n"
         << "  ret i32 %r2\n";
    else
      OS << "  ret i32 %r\n";
    OS << "}\n\n";
  }
  return IR;
}

// One module, bound to the target machine, copied afresh for every run.
struct Subject {
  TrelkContextRef Context;
  trelk_TargetMachine *Machine;
  // Non-null marks the entry as fully parsed, which subject uses to return early. It lives inside
  // Context and must be released before it.
  std::unique_ptr<Module> Original;
};

std::map<const std::string *, Subject> &subjects() {
  static std::map<const std::string *, Subject> Subjects;
  return Subjects;
}

Subject &subject(const std::string &IR) {
  Subject &S = subjects()[&IR];
  if (S.Original)
    return S;
  S.Context = trelk_CreateContext();
  S.Machine = trelk_CreateTargetMachine(2, "", 6, false, 0, 0, 2, 0, 0, false);
  SMDiagnostic Err;
  S.Original = parseAssemblyString(IR, Err, *trelk::unwrap(S.Context));
  if (!S.Original) {
    std::fprintf(stderr, "%s\n", Err.getMessage().data());
    std::abort();
  }
  trelk_SetTargetMachineForModule(trelk::wrap(S.Original.get()), S.Machine);
  if (verifyModule(*S.Original, &errs()))
    std::abort();
  return S;
}

void ignoreDiagnostic(void *, uint32_t, int32_t, const char *, size_t,
                      const char *, size_t) {}

void runTrelk(Module &M, trelk_TargetMachine *TM) {
  trelk_OptimizeModule(trelk::wrap(&M), TM, nullptr, ignoreDiagnostic, 2, false,
                       0);
}

// The same without the managed-type, stack and return alias analyses.
void runTrelkWithoutOwnAA(Module &M, trelk_TargetMachine *TM) {
  trelk::ExtraAliasAnalysesEnabled = false;
  runTrelk(M, TM);
  trelk::ExtraAliasAnalysesEnabled = true;
}

// The pass builder, analysis managers and pipeline are built anew on each call, so their set-up
// counts towards LLVM's time.
void runLLVM(Module &M, trelk_TargetMachine *TM) {
  PassBuilder PB(TM->TargetMachine);
  // Keep this order: the managers refer to each other once the proxies are registered, and they
  // are destroyed in reverse, module first and loop last.
  LoopAnalysisManager LAM;
  FunctionAnalysisManager FAM;
  CGSCCAnalysisManager CGAM;
  ModuleAnalysisManager MAM;
  PB.registerModuleAnalyses(MAM);
  PB.registerCGSCCAnalyses(CGAM);
  PB.registerFunctionAnalyses(FAM);
  PB.registerLoopAnalyses(LAM);
  PB.crossRegisterProxies(LAM, FAM, CGAM, MAM);
  ModulePassManager MPM =
      PB.buildPerModuleDefaultPipeline(OptimizationLevel::O2);
  MPM.run(M, MAM);
}

void discardBytes(void *UserData, const char *, size_t Length) {
  *static_cast<size_t *>(UserData) += Length;
}
void discardPatch(void *, const char *, size_t, uint64_t) {}

void emitObject(Module &M, trelk_TargetMachine *TM) {
  size_t Bytes = 0;
  trelk_WriteModuleObjectToMemory(TM, trelk::wrap(&M), &Bytes, discardBytes,
                                  discardPatch);
  benchmark::DoNotOptimize(Bytes);
}

void runTrelkAndEmit(Module &M, trelk_TargetMachine *TM) {
  runTrelk(M, TM);
  emitObject(M, TM);
}

void runLLVMAndEmit(Module &M, trelk_TargetMachine *TM) {
  runLLVM(M, TM);
  emitObject(M, TM);
}

using OptimizeFn = void (*)(Module &, trelk_TargetMachine *);

// The time of every pass of each side of one pair, in milliseconds, and the
// size of the last result.
struct PairTimes {
  std::vector<double> First, Second;
  size_t FirstInstructions = 0, SecondInstructions = 0;
};

std::map<std::string, PairTimes> &pairTimes() {
  static std::map<std::string, PairTimes> Times;
  return Times;
}

double fastest(const std::vector<double> &Times) {
  return *std::min_element(Times.begin(), Times.end());
}

double median(std::vector<double> Times) {
  std::sort(Times.begin(), Times.end());
  size_t Half = Times.size() / 2;
  return Times.size() % 2 ? Times[Half] : (Times[Half - 1] + Times[Half]) / 2;
}

// Optimises a fresh copy of the subject's module and checks the result; only
// the optimisation is timed. Returns milliseconds, or a negative number when
// the result does not verify.
double timeOne(Subject &S, OptimizeFn Optimize, size_t &Instructions) {
  std::unique_ptr<Module> Copy = CloneModule(*S.Original);
  auto T0 = std::chrono::steady_clock::now();
  Optimize(*Copy, S.Machine);
  auto T1 = std::chrono::steady_clock::now();
  Instructions = Copy->getInstructionCount();
  if (verifyModule(*Copy, &errs()))
    return -1;
  return std::chrono::duration<double, std::milli>(T1 - T0).count();
}

// Both sides of a pair in every pass, alternating which goes first, so that
// changes of clock frequency and load on a shared machine fall on both alike.
void runPair(benchmark::State &State, const std::string &Pair,
             const std::string &(*Source)(), OptimizeFn First,
             OptimizeFn Second) {
  Subject &S = subject(Source());
  PairTimes &T = pairTimes()[Pair];
  bool FirstGoesFirst = T.First.size() % 2 == 0;
  for (auto _ : State) {
    double A, B;
    if (FirstGoesFirst) {
      A = timeOne(S, First, T.FirstInstructions);
      B = timeOne(S, Second, T.SecondInstructions);
    } else {
      B = timeOne(S, Second, T.SecondInstructions);
      A = timeOne(S, First, T.FirstInstructions);
    }
    if (A < 0 || B < 0) {
      State.SkipWithError("invalid module after optimisation");
      break;
    }
    T.First.push_back(A);
    T.Second.push_back(B);
    State.SetIterationTime((A + B) / 1000);
    FirstGoesFirst = !FirstGoesFirst;
  }
  if (T.First.empty())
    return;
  State.counters["first_ms"] = fastest(T.First);
  State.counters["second_ms"] = fastest(T.Second);
  State.counters["ratio"] = fastest(T.First) / fastest(T.Second);
  State.counters["median_ratio"] = median(T.First) / median(T.Second);
  State.counters["first_insts"] = double(T.FirstInstructions);
  State.counters["second_insts"] = double(T.SecondInstructions);
}

const std::string &kernel() {
  static const std::string IR = KernelIR;
  return IR;
}
const std::string &hundred() {
  static const std::string IR = generatedModule(100);
  return IR;
}
const std::string &thousand() {
  static const std::string IR = generatedModule(1000);
  return IR;
}

// One pass of a 1,000-function pair takes seconds, one of the kernel a
// millisecond: the number of passes is set per module.
constexpr int KernelPasses = 200, HundredPasses = 20, ThousandPasses = 7;

#define TRELK_BENCHMARK_PAIR(Name, Source, Passes, First, Second)              \
  void BM_##Name(benchmark::State &State) {                                    \
    runPair(State, #Name, Source, First, Second);                              \
  }                                                                            \
  BENCHMARK(BM_##Name)                                                         \
      ->Unit(benchmark::kMillisecond)                                          \
      ->Iterations(Passes)                                                     \
      ->UseManualTime();

// trelk_OptimizeModule (first) against LLVM's default<O2> (second).
TRELK_BENCHMARK_PAIR(Kernel, kernel, KernelPasses, runTrelk, runLLVM)
TRELK_BENCHMARK_PAIR(Functions100, hundred, HundredPasses, runTrelk, runLLVM)
TRELK_BENCHMARK_PAIR(Functions1000, thousand, ThousandPasses, runTrelk, runLLVM)
TRELK_BENCHMARK_PAIR(Functions1000Codegen, thousand, ThousandPasses,
                     runTrelkAndEmit, runLLVMAndEmit)
// trelk_OptimizeModule with (first) and without (second) the own analyses.
TRELK_BENCHMARK_PAIR(OwnAA_Functions100, hundred, HundredPasses, runTrelk,
                     runTrelkWithoutOwnAA)
TRELK_BENCHMARK_PAIR(OwnAA_Functions1000, thousand, ThousandPasses, runTrelk,
                     runTrelkWithoutOwnAA)

void printRatio(const char *Label, const std::string &Pair) {
  auto It = pairTimes().find(Pair);
  if (It == pairTimes().end() || It->second.First.empty())
    return;
  double First = fastest(It->second.First), Second = fastest(It->second.Second);
  std::printf("  %-21s %6.3f  (%.3f ms / %.3f ms)\n", Label, First / Second,
              First, Second);
}

void printRatios() {
  std::printf("\nReal time of trelk_OptimizeModule(level 2) / "
              "LLVM default<O2> (Codegen: each with object emission),\n"
              "fastest pass of each:\n");
  for (const char *Module :
       {"Kernel", "Functions100", "Functions1000", "Functions1000Codegen"})
    printRatio(Module, Module);
  std::printf("\nReal time with / without the own alias analyses, fastest "
              "pass of each:\n");
  for (const char *Module : {"Functions100", "Functions1000"})
    printRatio(Module, std::string("OwnAA_") + Module);
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  printRatios();
  for (auto &[Name, S] : subjects()) {
    S.Original.reset();
    trelk_DestroyTargetMachine(S.Machine);
    trelk_DestroyContext(S.Context);
  }
  benchmark::Shutdown();
  return 0;
}
