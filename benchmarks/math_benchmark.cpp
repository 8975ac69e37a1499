//===- math_benchmark.cpp - Vector math library against SLEEF -------------===//
//
// Each vector function of the library, natively compiled for the host's x86
// instruction sets, against the installed libsleef's same-named function.
// One benchmark per function runs both over the same arrays, alternating
// which goes first, and keeps the fastest pass of each: both are measured
// within microseconds of each other, so changes of clock frequency and load
// on a shared machine affect them alike. The closing table gives the
// throughput of ours relative to SLEEF's (above 1: ours is faster).
//
//===----------------------------------------------------------------------===//

#include "math_reference.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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
    if (Base == "asin" || Base == "acos" || Base == "atanh")
      X = U(-1, 1);
    else if (Base == "acosh")
      X = U(1, 100);
    else if (Base == "sinh" || Base == "cosh" || Base == "tanh" ||
             Base == "expm1")
      X = U(-20, 20);
    else if (Base.find("sin") != std::string::npos ||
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

struct Best {
  double Ours = INFINITY, Sleef = INFINITY;
};

std::map<std::string, Best> &best() {
  static std::map<std::string, Best> B;
  return B;
}

double timeOne(vm_array_fn Fn, const void *X, const void *Y, void *O,
               void *O2) {
  auto T0 = std::chrono::steady_clock::now();
  Fn(X, Y, O, O2, N);
  benchmark::ClobberMemory();
  auto T1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(T1 - T0).count();
}

void runPair(benchmark::State &State, const vm_entry *E, Data *D) {
  bool F = E->precision == 'f';
  bool Ldexp = std::string(E->base) == "ldexp";
  const void *X = F ? (const void *)D->Xf.data() : D->Xd.data();
  const void *Y = Ldexp ? (const void *)D->E.data()
                  : F   ? (const void *)D->Yf.data()
                        : D->Yd.data();
  void *O = F ? (void *)D->Of.data() : D->Od.data();
  void *O2 = F ? (void *)D->O2f.data() : D->O2d.data();
  Best &B = best()[E->name];
  bool OursFirst = true;
  for (auto _ : State) {
    if (OursFirst) {
      B.Ours = std::min(B.Ours, timeOne(E->fn, X, Y, O, O2));
      B.Sleef = std::min(B.Sleef, timeOne(E->reference, X, Y, O, O2));
    } else {
      B.Sleef = std::min(B.Sleef, timeOne(E->reference, X, Y, O, O2));
      B.Ours = std::min(B.Ours, timeOne(E->fn, X, Y, O, O2));
    }
    OursFirst = !OursFirst;
  }
  State.SetItemsProcessed(State.iterations() * 2 * N);
  State.counters["ours_ns"] = B.Ours;
  State.counters["sleef_ns"] = B.Sleef;
  State.counters["ratio"] = B.Sleef / B.Ours;
}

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
      benchmark::RegisterBenchmark(Name.c_str(), runPair, E, &D);
      Names.push_back(Name);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  printf("\n%-36s %10s %10s %7s\n", "function", "ours ns", "sleef ns", "ratio");
  int Below = 0, Measured = 0;
  for (const std::string &Name : Names) {
    auto It = best().find(Name);
    if (It == best().end())
      continue;
    const Best &B = It->second;
    ++Measured;
    double Ratio = B.Sleef / B.Ours;
    Below += Ratio < 0.8;
    printf("%-36s %10.1f %10.1f %7.2f%s\n", Name.c_str(), B.Ours, B.Sleef,
           Ratio, Ratio < 0.8 ? "  < 0.8" : "");
  }
  printf("%d of %d below 0.8\n", Below, Measured);
  benchmark::Shutdown();
  return 0;
}
