//===- memory_benchmark.cpp - Own memory routines against the C library ---===//
//
// The loop routines that replace llvm.memcpy, llvm.memmove, llvm.memset and
// the memory compare, compiled in memory for x64_sse4 (16-byte chunks) and
// avx2 (32-byte chunks), against the C library's functions on the same
// buffers. One benchmark per operation, length class and processor runs
// both, alternating which goes first, and keeps the fastest pass of each.
// The closing table gives the C library's time over ours (above 1: ours is
// faster).
//
//===----------------------------------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "trelk.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/SourceMgr.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// Compiles four small IR callers in memory and times them against the C library's functions. main
// builds a set of function pointers for each listed processor the host reaches and registers a
// benchmark per operation and length class. runPair times both sides through timePass and keeps
// the minima in the map behind best(), which main reads back for the table. One pair of buffers,
// owned by main, serves all cases, so runPair resets the destination before it measures.
const char CallersIR[] = R"(
declare void @llvm.memcpy.p0.p0.i64(ptr, ptr, i64, i1)
declare void @llvm.memmove.p0.p0.i64(ptr, ptr, i64, i1)
declare void @llvm.memset.p0.i64(ptr, i8, i64, i1)
declare i32 @movra.trelk.memcmp(ptr, ptr, i64)
define void @cpy(ptr %d, ptr %s, i64 %n) {
  call void @llvm.memcpy.p0.p0.i64(ptr %d, ptr %s, i64 %n, i1 false)
  ret void
}
define void @mov(ptr %d, ptr %s, i64 %n) {
  call void @llvm.memmove.p0.p0.i64(ptr %d, ptr %s, i64 %n, i1 false)
  ret void
}
define void @set(ptr %d, i32 %v, i64 %n) {
  %b = trunc i32 %v to i8
  call void @llvm.memset.p0.i64(ptr %d, i8 %b, i64 %n, i1 false)
  ret void
}
define i32 @cmp(ptr %a, ptr %b, i64 %n) {
  %r = call i32 @movra.trelk.memcmp(ptr %a, ptr %b, i64 %n)
  ret i32 %r
}
)";

using CopyFn = void *(void *, const void *, size_t);
using SetFn = void *(void *, int, size_t);
using CompareFn = int(const void *, const void *, size_t);
using OwnCopyFn = void(void *, const void *, size_t);
using OwnSetFn = void(void *, int, size_t);

struct Routines {
  OwnCopyFn *Cpy, *Mov;
  // The value is an int as in memset; the IR function takes it as i32 and truncates it to the byte
  // that is stored.
  OwnSetFn *Set;
  CompareFn *Cmp;
};

// The callers optimised at level 2 for \p Processor and compiled in memory.
Routines compile(TrelkContextRef Context, uint32_t Processor) {
  trelk_TargetMachine *TM =
      trelk_CreateTargetMachine(2, "", Processor, true, 0, 0, 2, 0, 0, false);
  llvm::SMDiagnostic Err;
  std::unique_ptr<llvm::Module> M =
      llvm::parseAssemblyString(CallersIR, Err, *trelk::unwrap(Context));
  // release() gives up the unique_ptr's ownership, so the module outlives this function's scope
  // and stays valid for the JIT.
  TrelkModuleRef Ref = trelk::wrap(M.release());
  trelk_SetTargetMachineForModule(Ref, TM);
  trelk_FinalizeModule(Ref, TM);
  trelk_OptimizeModule(
      Ref, TM, nullptr,
      [](void *, uint32_t, int32_t, const char *, size_t, const char *,
         size_t) {},
      2, false, 0);
  TrelkJitRef Jit = trelk_CreateJIT(Context, TM);
  trelk_JITRegisterModule(Jit, Ref);
  // The name must match a define in CallersIR.
  auto Address = [&](const char *Name) {
    return trelk_JITCompileFunction(Jit, Ref, Name, nullptr);
  };
  // The order follows the members of Routines. Cpy and Mov have the same type, so swapping them
  // would still compile and time the wrong routine.
  return {reinterpret_cast<OwnCopyFn *>(Address("cpy")),
          reinterpret_cast<OwnCopyFn *>(Address("mov")),
          reinterpret_cast<OwnSetFn *>(Address("set")),
          reinterpret_cast<CompareFn *>(Address("cmp"))};
}

constexpr size_t MiB = 1 << 20;

struct LengthClass {
  const char *Name;
  size_t Length; // 0: the lengths 1 to 64 in turn
  // Calls per timed pass, fewer for longer lengths. The 1-64 class runs its 64 lengths 16 times:
  // 16 * 2080 = 33,280 bytes. The 4KiB class covers 64 * 4096 = 262,144 bytes.
  unsigned Calls;
};
const LengthClass Classes[] = {
    {"1-64", 0, 1024}, {"4KiB", 4096, 64}, {"1MiB", MiB, 1}};

// Both buffers start with equal bytes, so a compare has to go through the whole length. The
// largest access is 1 MiB at offset 0; the short lengths end at most at 31 + 64 = 95.
struct Buffers {
  std::vector<unsigned char> Dst = std::vector<unsigned char>(MiB + 64, 1);
  std::vector<unsigned char> Src = std::vector<unsigned char>(MiB + 64, 1);
};

struct Best {
  // Infinity lets the first measured pass replace it through std::min.
  double Ours = std::numeric_limits<double>::infinity();
  double Theirs = std::numeric_limits<double>::infinity();
};

// An entry appears when runPair first asks for its name, so a missing name means that the
// benchmark did not run. References to entries stay valid while others are added.
std::map<std::string, Best> &best() {
  static std::map<std::string, Best> B;
  return B;
}

// A pass of the class's calls of one operation; its time in nanoseconds.
template <typename Call>
double timePass(const LengthClass &C, Call &&Operation) {
  auto T0 = std::chrono::steady_clock::now();
  for (unsigned I = 0; I < C.Calls; ++I) {
    // Call 5 has length 6 and offset 35 % 32 = 3; call 64 starts again at length 1. As 7 and 32
    // share no factor, 32 calls in a row use 32 different offsets.
    size_t Length = C.Length ? C.Length : 1 + I % 64;
    // Offsets cycle too, so that the short lengths start anywhere.
    size_t Offset = C.Length ? 0 : (I * 7) % 32;
    Operation(Offset, Length);
  }
  // Makes the compiler assume that memory is read here, so the writes are neither dropped nor
  // moved past the second clock reading.
  benchmark::ClobberMemory();
  auto T1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(T1 - T0).count();
}

struct Case {
  std::string Name;
  std::string Operation;
  // Points into the static array Classes, so it remains valid when the benchmark runs after
  // registration.
  const LengthClass *Class;
  Routines R;
  Buffers *B;
};

void runPair(benchmark::State &State, Case C) {
  unsigned char *Dst = C.B->Dst.data(), *Src = C.B->Src.data();
  // Collects the compare results; together with DoNotOptimize below it keeps the compiler from
  // removing the std::memcmp calls.
  int Sink = 0;
  // Ours or the C library's, by name.
  auto Run = [&](bool Ours) {
    // The operation is chosen by name inside the timed loop, at the same cost for both sides.
    const std::string &Op = C.Operation;
    return timePass(*C.Class, [&](size_t Offset, size_t Length) {
      if (Op == "memcpy")
        Ours ? C.R.Cpy(Dst + Offset, Src, Length)
             : (void)std::memcpy(Dst + Offset, Src, Length);
      else if (Op == "memmove")
        Ours ? C.R.Mov(Dst + Offset, Src, Length)
             : (void)std::memmove(Dst + Offset, Src, Length);
      else if (Op == "memset")
        Ours ? C.R.Set(Dst + Offset, 0x5A, Length)
             : (void)std::memset(Dst + Offset, 0x5A, Length);
      else
        Sink +=
            Ours ? C.R.Cmp(Dst, Src, Length) : std::memcmp(Dst, Src, Length);
    });
  };
  // A memset case leaves 0x5A in Dst. Without this refill a later memcmp would find a difference
  // at the first byte and stop there.
  std::fill(C.B->Dst.begin(), C.B->Dst.end(), 1);
  // The library may call this function several times while it settles the iteration count; the
  // entry persists, so the minimum spans all those calls.
  Best &B = best()[C.Name];
  bool OursFirst = true;
  for (auto _ : State) {
    if (OursFirst) {
      B.Ours = std::min(B.Ours, Run(true));
      B.Theirs = std::min(B.Theirs, Run(false));
    } else {
      B.Theirs = std::min(B.Theirs, Run(false));
      B.Ours = std::min(B.Ours, Run(true));
    }
    OursFirst = !OursFirst;
  }
  benchmark::DoNotOptimize(Sink);
  State.counters["ours_ns"] = B.Ours;
  State.counters["libc_ns"] = B.Theirs;
  State.counters["ratio"] = B.Theirs / B.Ours;
}

} // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  TrelkContextRef Context = trelk_CreateContext();
  Buffers B;
  // Keeps the registration order for the table, as the map would sort by name.
  std::vector<std::string> Names;
  struct Processor {
    const char *Name;
    uint32_t Number;
  } Processors[] = {{"x64_sse4", 4}, {"avx2", 6}};
  for (const Processor &P : Processors) {
    // A host numbered 4 or 5 gets only x64_sse4; from 6 on both are compiled and run.
    if (P.Number > trelk_GetTargetCpuFromHost())
      continue;
    Routines R = compile(Context, P.Number);
    for (const char *Op : {"memcpy", "memmove", "memset", "memcmp"})
      for (const LengthClass &C : Classes) {
        // For example "memcpy/4KiB/avx2". The same string names the benchmark and keys best().
        std::string Name = std::string(Op) + "/" + C.Name + "/" + P.Name;
        benchmark::RegisterBenchmark(Name.c_str(), runPair,
                                     Case{Name, Op, &C, R, &B});
        Names.push_back(Name);
      }
  }
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%-28s %12s %12s %7s\n", "routine", "ours ns", "libc ns",
              "ratio");
  for (const std::string &Name : Names) {
    auto It = best().find(Name);
    // Skips benchmarks that a command-line filter left out.
    if (It == best().end())
      continue;
    std::printf("%-28s %12.1f %12.1f %7.2f\n", Name.c_str(), It->second.Ours,
                It->second.Theirs, It->second.Theirs / It->second.Ours);
  }
  benchmark::Shutdown();
  return 0;
}
