//===- math_benchmark.cpp - Vector math library against SLEEF -------------===//
//
// Each vector function of the library, natively compiled for the host's x86
// instruction sets, against the installed libsleef's same-named function,
// side by side in one run; the closing table gives the throughput of ours
// relative to SLEEF's (above 1: ours is faster), from the fastest of the
// repetitions of each.
//
//===----------------------------------------------------------------------===//

#include "math_reference.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace trelk_math;

namespace {

constexpr long N = 1024;

struct Data {
  std::vector<double> Xd, Yd, Od, O2d;
  std::vector<float> Xf, Yf, Of, O2f;
  std::vector<int> E;
};

// Typical arguments of each function, with results in the range of float.
void fill(const std::string &Base, Data &D) {
  std::mt19937_64 R(42);
  auto U = [&](double A, double B) {
    return std::uniform_real_distribution<double>(A, B)(R);
  };
  D.Xd.resize(N);
  D.Yd.resize(N);
  D.E.resize(N);
  for (long I = 0; I < N; ++I) {
    double X, Y = 1;
    if (Base.find("sin") != std::string::npos ||
        Base.find("cos") != std::string::npos || Base == "tan")
      X = U(-10, 10);
    else if (Base == "exp")
      X = U(-80, 80);
    else if (Base == "exp2")
      X = U(-120, 120);
    else if (Base == "exp10")
      X = U(-35, 35);
    else if (Base.rfind("log", 0) == 0)
      X = std::exp2(U(-100, 100));
    else if (Base == "pow" || Base == "fastpow") {
      X = U(0.01, 10);
      Y = U(-10, 10);
    } else if (Base == "fmod") {
      X = U(-1000, 1000);
      Y = U(0.5, 10);
    } else {
      X = U(-100, 100);
      Y = U(-100, 100);
    }
    D.Xd[I] = X;
    D.Yd[I] = Y;
    D.E[I] = int(U(-20, 20));
  }
  D.Xf.assign(D.Xd.begin(), D.Xd.end());
  D.Yf.assign(D.Yd.begin(), D.Yd.end());
  D.Od.resize(N);
  D.O2d.resize(N);
  D.Of.resize(N);
  D.O2f.resize(N);
}

void runOne(benchmark::State &State, vm_array_fn Fn, const vm_entry *E,
            Data *D) {
  bool F = E->precision == 'f';
  bool Ldexp = std::string(E->base) == "ldexp";
  const void *X = F ? (const void *)D->Xf.data() : D->Xd.data();
  const void *Y = Ldexp ? (const void *)D->E.data()
                  : F   ? (const void *)D->Yf.data()
                        : D->Yd.data();
  void *O = F ? (void *)D->Of.data() : D->Od.data();
  void *O2 = F ? (void *)D->O2f.data() : D->O2d.data();
  for (auto _ : State) {
    Fn(X, Y, O, O2, N);
    benchmark::ClobberMemory();
  }
  State.SetItemsProcessed(State.iterations() * N);
}

std::map<std::string, double> &times() {
  static std::map<std::string, double> T;
  return T;
}

class Recorder : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &Runs) override {
    // The fastest repetition: the least disturbed by other processes.
    for (const Run &R : Runs) {
      if (R.run_type != Run::RT_Iteration || R.error_occurred)
        continue;
      std::string Name = R.run_name.function_name;
      double T = R.GetAdjustedCPUTime();
      auto It = times().find(Name);
      if (It == times().end() || T < It->second)
        times()[Name] = T;
    }
    ConsoleReporter::ReportRuns(Runs);
  }
};

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  std::map<std::string, Data> Inputs;
  std::vector<std::string> Names;
  for (const Isa &I : hostIsas()) {
    if (!I.Supported)
      continue;
    for (const vm_entry *E = I.Entries; E->name; ++E) {
      if (E->lanes == 1 || !E->reference_symbol)
        continue;
      Data &D = Inputs[E->base];
      if (D.Xd.empty())
        fill(E->base, D);
      std::string Name = E->name;
      benchmark::RegisterBenchmark((Name + "/ours").c_str(), runOne, E->fn, E,
                                   &D);
      benchmark::RegisterBenchmark((Name + "/sleef").c_str(), runOne,
                                   E->reference, E, &D);
      Names.push_back(Name);
    }
  }
  Recorder Rec;
  benchmark::RunSpecifiedBenchmarks(&Rec);
  printf("\n%-36s %10s %10s %7s\n", "function", "ours ns", "sleef ns", "ratio");
  int Below = 0;
  for (const std::string &Name : Names) {
    auto A = times().find(Name + "/ours"), B = times().find(Name + "/sleef");
    if (A == times().end() || B == times().end())
      continue;
    double Ratio = B->second / A->second;
    Below += Ratio < 0.8;
    printf("%-36s %10.1f %10.1f %7.2f%s\n", Name.c_str(), A->second, B->second,
           Ratio, Ratio < 0.8 ? "  < 0.8" : "");
  }
  printf("%d of %zu below 0.8\n", Below, Names.size());
  benchmark::Shutdown();
  return 0;
}
