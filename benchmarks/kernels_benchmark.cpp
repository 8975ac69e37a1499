//===- kernels_benchmark.cpp - Managed kernels against clang -O3 ---------===//
//
// A few kernels built through the C interface as a managed front end builds
// them (locals in stack slots, 32-bit indices, calls of small helpers),
// optimised at level 3 for AVX2 and compiled in memory, against the same
// kernels in C compiled by clang-22 -O3 for the same instruction set
// (-ffp-contract=off). Results are compared before timing; the ratios and
// their geometric mean are printed at the end.
//
//===----------------------------------------------------------------------===//

#include "median_times.h"
#include "trelk.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern "C" {
// C linkage lets these names match the kernels compiled as C. Their signatures must equal the
// fields of Kernels below, and saxpy takes the array it writes first.
int32_t c_sum_squares(const int32_t *A, int32_t N);
void c_saxpy(float *Y, const float *X, float A, int32_t N);
int32_t c_count_below(const int32_t *A, int32_t N, int32_t T);
double c_dot(const double *A, const double *B, int32_t N);
}

namespace {

// These numbers select builtin types in trelk_GetBuiltinType, so they are part of the interface
// and cannot be renumbered.
enum Kind { Void = 0, Int32 = 11, Int64 = 12, Float = 13, Double = 14 };
// Used as the target CPU of the compilation and as the least level main accepts from the host.
constexpr uint32_t Avx2 = 6;
constexpr int32_t Elements = 1 << 16;

// A front end's view of one module under construction.
struct FrontEnd {
  // Context must be the one Module was begun in, as the types and constants made here are used in
  // that module.
  TrelkContextRef Context;
  TrelkModuleRef Module;

  TrelkTypeRef type(Kind K) { return trelk_GetBuiltinType(Context, K); }
  // One pointer type serves the int, float and double arrays alike. The element type is named at
  // each address computation and each load instead.
  TrelkTypeRef pointer() { return trelk_NewPointerType(type(Int32)); }

  TrelkValueRef declare(const char *Name, TrelkTypeRef Result,
                        std::vector<TrelkTypeRef> Parameters, int32_t Linkage) {
    // Declares without a body, so the returned value can be called or given a body later. Kernels
    // pass linkage 0 and the helpers pass 6. A kernel's name is also the string by which Compiled
    // looks it up.
    TrelkFunctionDeclarationBuilderRef Decl =
        trelk_BeginFunction(Module, Result, 0, Name);
    for (TrelkTypeRef P : Parameters)
      trelk_AddFunctionParameter(Decl, P, "", false, 0, 0);
    TrelkValueRef F = trelk_EndFunction(Decl);
    trelk_SetFunctionLinkage(F, Linkage);
    return F;
  }

  // An internal helper of two parameters whose body is one expression.
  template <typename Expression>
  TrelkValueRef helper(const char *Name, Kind Result, Kind A, Kind B,
                       Expression Body) {
    // Body is called once with the builder and the two argument values, and whatever value it
    // returns becomes the function's result. That value has to be of type Result.
    TrelkValueRef F = declare(Name, type(Result), {type(A), type(B)}, 6);
    TrelkFunctionBodyBuilderRef Builder = trelk_BeginFunctionBody(F, nullptr);
    trelk_Return(Builder, Body(Builder, trelk_LoadArgument(Builder, 0),
                               trelk_LoadArgument(Builder, 1)));
    trelk_EndFunctionBody(Builder);
    return F;
  }

  TrelkValueRef call(TrelkFunctionBodyBuilderRef B, TrelkValueRef Callee,
                     std::vector<TrelkValueRef> Arguments) {
    // Arguments are added in the order of the callee's parameters, and the returned value is the
    // result of the call.
    TrelkCallBuilderRef Call = trelk_BeginCall(B, Callee, 0);
    for (TrelkValueRef A : Arguments)
      trelk_AddCallArgument(B, Call, A);
    return trelk_EndCall(B, Call);
  }

  // Element I (an int32 local) of the array at the pointer argument.
  TrelkValueRef element(TrelkFunctionBodyBuilderRef B, Kind K,
                        uint32_t Argument, TrelkValueRef I) {
    // Both the index and the base pointer are read again at each use, and the 32-bit index is
    // widened before it scales by the size of K. Cleaning up this repetition is part of what the
    // benchmark measures.
    TrelkValueRef Index =
        trelk_ConvertTo(B, trelk_LoadLocal(B, I), 1, type(Int64), 1);
    return trelk_GetElementAddress(B, type(K), trelk_LoadArgument(B, Argument),
                                   &Index, 1);
  }

  // for (int I = 0; I < N; ++I) Body(I), with I in a stack slot and N the
  // argument \p Count.
  template <typename Statement>
  void countedLoop(TrelkFunctionBodyBuilderRef B, uint32_t Count,
                   Statement Body) {
    // Body is invoked once at build time and gets the slot of I, not its value. Count is a
    // parameter position, so it differs between kernels: 1 for sum_squares, 2 for dot, 3 for
    // saxpy.
    TrelkValueRef I = trelk_CreateLocalVariable(B, type(Int32), "i", 0);
    trelk_StoreLocal(B, I, trelk_ConstantInt(type(Int32), 0));
    TrelkLabelRef Head = trelk_CreateLabel(B, "head");
    TrelkLabelRef Loop = trelk_CreateLabel(B, "body");
    TrelkLabelRef Done = trelk_CreateLabel(B, "done");
    trelk_EmitLabel(B, Head);
    // The comparison is at the top, so a length of zero or less never enters the body. The slot
    // and the argument are loaded afresh on every round.
    trelk_GotoIfElse(B,
                     trelk_CompareLessThan(B, trelk_LoadLocal(B, I),
                                           trelk_LoadArgument(B, Count), false),
                     Loop, Done);
    trelk_EmitLabel(B, Loop);
    Body(I);
    trelk_StoreLocal(B, I,
                     trelk_Add(B, trelk_LoadLocal(B, I),
                               trelk_ConstantInt(type(Int32), 1), false));
    trelk_Goto(B, Head);
    // The builder is left at the exit label, where reduction emits the load of the accumulator and
    // the return.
    trelk_EmitLabel(B, Done);
  }

  // A kernel whose loop accumulates into a local: Acc = Step(Acc, I).
  template <typename Step>
  void reduction(const char *Name, Kind Result,
                 std::vector<TrelkTypeRef> Params, uint32_t Count,
                 TrelkValueRef Zero, Step Accumulate) {
    // Zero is both the starting value and the result for an empty array, and must have the type
    // Result because it is stored in the accumulator's slot.
    TrelkValueRef F = declare(Name, type(Result), Params, 0);
    TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(F, nullptr);
    TrelkValueRef Acc = trelk_CreateLocalVariable(B, type(Result), "acc", 0);
    trelk_StoreLocal(B, Acc, Zero);
    countedLoop(B, Count, [&](TrelkValueRef I) {
      // The old accumulator is loaded before Accumulate emits its code, and the new value is
      // stored after it, so each iteration sees the sum of those before.
      trelk_StoreLocal(B, Acc, Accumulate(B, trelk_LoadLocal(B, Acc), I));
    });
    trelk_Return(B, trelk_LoadLocal(B, Acc));
    trelk_EndFunctionBody(B);
  }

  void build() {
    // helper has two parameters, so this one ignores its second and its caller passes the element
    // twice.
    TrelkValueRef Square =
        helper("square", Int32, Int32, Int32,
               [](auto B, auto X, auto) { return trelk_Mul(B, X, X, false); });
    // For the array 1, -2, 3 the accumulator goes 0, 1, 5, 14. Each element passes through a call
    // that the optimiser has to inline before the loop can be vectorised well.
    reduction("sum_squares", Int32, {pointer(), type(Int32)}, 1,
              trelk_ConstantInt(type(Int32), 0), [&](auto B, auto Acc, auto I) {
                TrelkValueRef X =
                    trelk_Load(B, type(Int32), element(B, Int32, 0, I), 0,
                               false, false, false, false);
                TrelkValueRef Y = call(B, Square, {X, X});
                return trelk_Add(B, Acc, Y, false);
              });

    // The comparison gives a one-bit value that must be widened to int32 before it can be added.
    // The lambda captures this because it calls type.
    TrelkValueRef Below =
        helper("below", Int32, Int32, Int32, [&](auto B, auto X, auto T) {
          return trelk_ConvertBool1To(B, trelk_CompareLessThan(B, X, T, false),
                                      type(Int32));
        });
    // The threshold is argument 2 and the test is strict: with a threshold of 17, the elements 5,
    // 17, 20 count as 1.
    reduction("count_below", Int32, {pointer(), type(Int32), type(Int32)}, 1,
              trelk_ConstantInt(type(Int32), 0), [&](auto B, auto Acc, auto I) {
                TrelkValueRef X =
                    trelk_Load(B, type(Int32), element(B, Int32, 0, I), 0,
                               false, false, false, false);
                TrelkValueRef C = call(B, Below, {X, trelk_LoadArgument(B, 2)});
                return trelk_Add(B, Acc, C, false);
              });

    TrelkValueRef Product =
        helper("product", Double, Double, Double, [](auto B, auto X, auto Y) {
          return trelk_Mul(B, X, Y, false);
        });
    // The count is argument 2 here because two arrays come first. The results are later compared
    // exactly, so the products have to be rounded and added in index order, as on the C side.
    reduction("dot", Double, {pointer(), pointer(), type(Int32)}, 2,
              trelk_ConstantFloat64(Context, 0.0),
              [&](auto B, auto Acc, auto I) {
                TrelkValueRef X =
                    trelk_Load(B, type(Double), element(B, Double, 0, I), 0,
                               false, false, false, false);
                TrelkValueRef Y =
                    trelk_Load(B, type(Double), element(B, Double, 1, I), 0,
                               false, false, false, false);
                return trelk_Add(B, Acc, call(B, Product, {X, Y}), false);
              });

    // y[i] = axpy(a, x[i], y[i]); axpy takes three arguments.
    TrelkValueRef Axpy = declare("axpy", type(Float),
                                 {type(Float), type(Float), type(Float)}, 6);
    {
      TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(Axpy, nullptr);
      // Computes argument 0 times argument 1 plus argument 2. The first inputs of the comparison,
      // a = 1.5, x = -12 and y = 0, give -18.
      TrelkValueRef M = trelk_Mul(B, trelk_LoadArgument(B, 0),
                                  trelk_LoadArgument(B, 1), false);
      trelk_Return(B, trelk_Add(B, M, trelk_LoadArgument(B, 2), false));
      trelk_EndFunctionBody(B);
    }
    TrelkValueRef Saxpy =
        declare("saxpy", type(Void),
                {pointer(), pointer(), type(Float), type(Int32)}, 0);
    TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(Saxpy, nullptr);
    countedLoop(B, 3, [&](TrelkValueRef I) {
      // The address of y[i] is computed once and serves the load and the store, which is valid
      // because the index slot does not change within the body.
      TrelkValueRef YAddress = element(B, Float, 0, I);
      TrelkValueRef X = trelk_Load(B, type(Float), element(B, Float, 1, I), 0,
                                   false, false, false, false);
      TrelkValueRef Y =
          trelk_Load(B, type(Float), YAddress, 0, false, false, false, false);
      trelk_Store(B, YAddress, call(B, Axpy, {trelk_LoadArgument(B, 2), X, Y}),
                  0, false);
    });
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
  }
};

// Clang is initialised by position, so the order of the fields matters. The four signatures differ
// from each other, which makes a wrong order a compile error.
struct Kernels {
  int32_t (*SumSquares)(const int32_t *, int32_t);
  void (*Saxpy)(float *, const float *, float, int32_t);
  int32_t (*CountBelow)(const int32_t *, int32_t, int32_t);
  double (*Dot)(const double *, const double *, int32_t);
};

// Drops the optimiser's diagnostics so that they do not mix with the benchmark output.
void ignoreDiagnostic(void *, uint32_t, int32_t, const char *, size_t,
                      const char *, size_t) {}

// Takes the kernels from building to callable code. The pointers in Functions lead into code owned
// by Jit and must not be used after this object is gone.
struct Compiled {
  TrelkContextRef Context = nullptr;
  TrelkJitRef Jit = nullptr;
  Kernels Functions{};

  Compiled() {
    Context = trelk_CreateContext();
    trelk_TargetMachine *TM =
        trelk_CreateTargetMachine(2, "", Avx2, true, 0, 0, 3, 0, 0, false);
    FrontEnd FE{Context, trelk_BeginModule(Context, "kernels")};
    // The target is attached before the kernels are built, and the same machine is used again for
    // finalising, optimising and the JIT.
    trelk_SetTargetMachineForModule(FE.Module, TM);
    FE.build();
    trelk_FinalizeModule(FE.Module, TM);
    // Stops on malformed IR before the optimiser sees it; a nonzero result means the check failed.
    if (trelk_VerifyModule(FE.Module, nullptr, nullptr)) {
      std::fprintf(stderr, "the kernels do not verify\n");
      std::abort();
    }
    trelk_OptimizeModule(FE.Module, TM, nullptr, ignoreDiagnostic, 3, false, 0);
    Jit = trelk_CreateJIT(Context, TM);
    trelk_JITRegisterModule(Jit, FE.Module);
    // The names must match those given to declare. A null result passes through here and is caught
    // by resultsAgree.
    auto address = [&](const char *Name) {
      return trelk_JITCompileFunction(Jit, FE.Module, Name, nullptr);
    };
    Functions.SumSquares = reinterpret_cast<decltype(Functions.SumSquares)>(
        address("sum_squares"));
    Functions.Saxpy =
        reinterpret_cast<decltype(Functions.Saxpy)>(address("saxpy"));
    Functions.CountBelow = reinterpret_cast<decltype(Functions.CountBelow)>(
        address("count_below"));
    Functions.Dot = reinterpret_cast<decltype(Functions.Dot)>(address("dot"));
  }
  ~Compiled() {
    // The JIT was created from the context and is therefore destroyed before it.
    trelk_DestroyJIT(Jit);
    trelk_DestroyContext(Context);
  }
};

Compiled &compiled() {
  // Built at the first call, which main makes through resultsAgree, so compilation stays out of
  // the timed loops. It then lives until the program exits.
  static Compiled C;
  return C;
}

const Kernels Clang = {c_sum_squares, c_saxpy, c_count_below, c_dot};

struct Inputs {
  std::vector<int32_t> Ints;
  std::vector<float> X, Y;
  std::vector<double> A, B;
  Inputs()
      : Ints(Elements), X(Elements), Y(Elements), A(Elements), B(Elements) {
    for (int32_t I = 0; I < Elements; ++I) {
      // The product is formed in int32. Its largest value, 65535 * 7919 = 518971665, fits, but
      // Elements above about 271000 would overflow. The results lie between -1000 and 1000.
      Ints[I] = (I * 7919) % 2001 - 1000;
      // X covers -12 to 12 in steps of 0.25 and Y covers 0 to 44 in steps of 0.5, all exact in
      // float.
      X[I] = float(I % 97) * 0.25f - 12.0f;
      Y[I] = float(I % 89) * 0.5f;
      // Sines and cosines do not come out as round numbers, so the dot product depends on the
      // order of its additions and the exact comparison notices a reordering.
      A[I] = std::sin(double(I));
      B[I] = std::cos(double(I) * 0.5);
    }
  }
};

const Inputs &inputs() {
  static Inputs In;
  return In;
}

// Exact agreement of every kernel on every length up to 70 and the full one.
bool resultsAgree() {
  const Inputs &In = inputs();
  const Kernels &T = compiled().Functions;
  // Must come before the first call, as the JIT may have returned null for a kernel.
  if (!T.SumSquares || !T.Saxpy || !T.CountBelow || !T.Dot)
    return false;
  // N goes 0, 1, 2 and so on to 70, then jumps to 65536. The step would yield 65536 again from
  // there, so the break at the end of the body is what ends the loop.
  for (int32_t N = 0; N <= Elements; N = N < 70 ? N + 1 : Elements) {
    if (T.SumSquares(In.Ints.data(), N) !=
            Clang.SumSquares(In.Ints.data(), N) ||
        T.CountBelow(In.Ints.data(), N, 17) !=
            Clang.CountBelow(In.Ints.data(), N, 17) ||
        T.Dot(In.A.data(), In.B.data(), N) !=
            Clang.Dot(In.A.data(), In.B.data(), N))
      return false;
    // Both sides start from fresh copies, because saxpy updates its first array. Comparing the
    // whole vectors also catches writes beyond N.
    std::vector<float> Got = In.Y, Want = In.Y;
    T.Saxpy(Got.data(), In.X.data(), 1.5f, N);
    Clang.Saxpy(Want.data(), In.X.data(), 1.5f, N);
    if (Got != Want)
      return false;
    if (N == Elements)
      break;
  }
  return true;
}

template <bool Ours> void BM_SumSquares(benchmark::State &State) {
  // The template argument picks the compiled kernels or the C ones, and both are called through a
  // function pointer, so the cost of the call is the same on either side.
  const Kernels &K = Ours ? compiled().Functions : Clang;
  for (auto _ : State)
    benchmark::DoNotOptimize(K.SumSquares(inputs().Ints.data(), Elements));
}
template <bool Ours> void BM_CountBelow(benchmark::State &State) {
  const Kernels &K = Ours ? compiled().Functions : Clang;
  // The threshold 17 is the one used in the comparison, close to the middle of the values, so
  // about half of the elements count.
  for (auto _ : State)
    benchmark::DoNotOptimize(K.CountBelow(inputs().Ints.data(), Elements, 17));
}
template <bool Ours> void BM_Dot(benchmark::State &State) {
  const Kernels &K = Ours ? compiled().Functions : Clang;
  for (auto _ : State)
    benchmark::DoNotOptimize(
        K.Dot(inputs().A.data(), inputs().B.data(), Elements));
}
template <bool Ours> void BM_Saxpy(benchmark::State &State) {
  const Kernels &K = Ours ? compiled().Functions : Clang;
  // A private copy, since the kernel writes to it. It is not reset between passes, so y[0] goes 0,
  // -6, -12 and so on, for both sides alike.
  std::vector<float> Y = inputs().Y;
  for (auto _ : State) {
    K.Saxpy(Y.data(), inputs().X.data(), 0.5f, Elements);
    benchmark::ClobberMemory();
  }
}

// printRatios builds the same names to find the times, so the prefixes and kernel names must agree
// with it.
#define TRELK_KERNEL_PAIR(Kernel)                                              \
  BENCHMARK_TEMPLATE(BM_##Kernel, true)->Name("Trelk/" #Kernel);               \
  BENCHMARK_TEMPLATE(BM_##Kernel, false)->Name("Clang/" #Kernel);

TRELK_KERNEL_PAIR(SumSquares)
TRELK_KERNEL_PAIR(CountBelow)
TRELK_KERNEL_PAIR(Dot)
TRELK_KERNEL_PAIR(Saxpy)

class RatioReporter : public trelk::MedianTimesReporter {
public:
  void printRatios() const {
    std::printf("\nReal time of level 3 in memory / clang-22 -O3:\n");
    // The geometric mean is the exponential of the mean logarithm. Ratios of 0.5 and 2 average to
    // 1 this way, where the arithmetic mean would say 1.25.
    double LogSum = 0;
    unsigned Count = 0;
    for (const char *Kernel : {"SumSquares", "CountBelow", "Dot", "Saxpy"}) {
      double Ratio =
          ratio(std::string("Trelk/") + Kernel, std::string("Clang/") + Kernel);
      // Kernels without a usable ratio are left out of both the table and the mean, as the
      // logarithm needs a positive number.
      if (Ratio <= 0)
        continue;
      LogSum += std::log(Ratio);
      ++Count;
      std::printf("  %-12s %6.3f\n", Kernel, Ratio);
    }
    // With no ratio at all the mean line is omitted, which also avoids a division by zero.
    if (Count)
      std::printf("  %-12s %6.3f\n", "geo-mean", std::exp(LogSum / Count));
  }
};

} // namespace

int main(int argc, char **argv) {
  // Takes the benchmark library's own options out of the arguments, so that whatever remains can
  // be reported as unknown.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  // Has to run before the kernels are compiled and called, as they are built for AVX2. An older
  // host ends the program successfully, without results.
  if (trelk_GetTargetCpuFromHost() < Avx2) {
    std::printf("the host has no AVX2: nothing to measure\n");
    return 0;
  }
  // Ratios are worth printing only if both sides compute the same values, so any difference ends
  // the program before timing.
  if (!resultsAgree()) {
    std::fprintf(stderr, "the kernels' results differ from clang's\n");
    return 1;
  }
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  // The reporter holds the times only after the run, so the ratios are printed last.
  Reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
