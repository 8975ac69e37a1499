//===- intrinsic_implementations_test.cpp - Own memory routines ----------===//
//
// The IR the pass leaves, case by case, and the routines executed in memory
// against the C library's on guarded buffers, at every level and on each
// x86-64 processor the host runs.
//
//===----------------------------------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "memory_callers.h"
#include "passes/94_pass_intrinsic_implementations.h"
#include "support/jit.h"
#include "target/90_target.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;

namespace {

const char Declarations[] = R"(
declare void @llvm.memcpy.p0.p0.i64(ptr, ptr, i64, i1)
declare void @llvm.memcpy.p0.p0.i32(ptr, ptr, i32, i1)
declare void @llvm.memcpy.p0.p0.i16(ptr, ptr, i16, i1)
declare void @llvm.memcpy.p0.p0.i8(ptr, ptr, i8, i1)
declare void @llvm.memmove.p0.p0.i64(ptr, ptr, i64, i1)
declare void @llvm.memmove.p0.p0.i32(ptr, ptr, i32, i1)
declare void @llvm.memmove.p0.p0.i16(ptr, ptr, i16, i1)
declare void @llvm.memmove.p0.p0.i8(ptr, ptr, i8, i1)
declare void @llvm.memset.p0.i64(ptr, i8, i64, i1)
declare void @llvm.memset.p0.i32(ptr, i8, i32, i1)
declare void @llvm.memset.p0.i16(ptr, i8, i16, i1)
declare void @llvm.memset.p0.i8(ptr, i8, i8, i1)
declare i32 @movra.trelk.memcmp(ptr, ptr, i64)
)";

std::string print(const Module &M) {
  std::string Text;
  raw_string_ostream OS(Text);
  M.print(OS, nullptr);
  return Text;
}

// The stores of \p F, or of its blocks whose names begin with \p Block, in
// order: (offset from the pointer argument, stored bytes).
std::vector<std::pair<int64_t, uint64_t>> stores(const Function &F,
                                                 StringRef Block = "") {
  std::vector<std::pair<int64_t, uint64_t>> Result;
  const DataLayout &DL = F.getParent()->getDataLayout();
  for (const BasicBlock &BB : F) {
    if (!BB.getName().starts_with(Block))
      continue;
    for (const Instruction &I : BB)
      if (const auto *S = dyn_cast<StoreInst>(&I)) {
        APInt Offset(64, 0);
        S->getPointerOperand()->stripAndAccumulateConstantOffsets(DL, Offset,
                                                                  true);
        Result.push_back({Offset.getSExtValue(),
                          DL.getTypeStoreSize(S->getValueOperand()->getType())
                              .getFixedValue()});
      }
  }
  return Result;
}

std::vector<std::string> callees(const Function &F) {
  std::vector<std::string> Names;
  for (const Instruction &I : instructions(F))
    if (const auto *Call = dyn_cast<CallBase>(&I))
      if (const Function *Callee = Call->getCalledFunction())
        Names.push_back(Callee->getName().str());
  return Names;
}

class IntrinsicImplementationsTest : public testing::Test {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override {
    for (trelk_TargetMachine *TM : Machines)
      trelk_DestroyTargetMachine(TM);
    Modules.clear();
    trelk_DestroyContext(Context);
  }

  trelk_TargetMachine *machine(int32_t Platform, uint32_t Processor) {
    Machines.push_back(trelk_CreateTargetMachine(Platform, "", Processor, false,
                                                 0, 0, 2, 0, 0, false));
    return Machines.back();
  }

  Module &parse(StringRef Body, trelk_TargetMachine *TM) {
    SMDiagnostic Err;
    std::unique_ptr<Module> M = parseAssemblyString(
        (Declarations + Body).str(), Err, *trelk::unwrap(Context));
    EXPECT_TRUE(M) << Err.getMessage().str();
    trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
    Modules.push_back(std::move(M));
    return *Modules.back();
  }

  // Runs the pass on \p Body bound to the machine; the module after it.
  Module &run(StringRef Body, int32_t Platform, uint32_t Processor,
              bool Skip = false) {
    trelk_TargetMachine *TM = machine(Platform, Processor);
    Module &M = parse(Body, TM);
    IntrinsicImplementations(TM, Skip).run(M);
    EXPECT_EQ(test::verify(M), "") << print(M);
    return M;
  }

  TrelkContextRef Context = nullptr;
  std::vector<trelk_TargetMachine *> Machines;
  std::vector<std::unique_ptr<Module>> Modules;
};

constexpr int32_t Linux = 2, LinuxArm64 = 13, IOS = 4;

const char Copy100[] = R"(
define void @f(ptr %d, ptr %s) {
  call void @llvm.memcpy.p0.p0.i64(ptr %d, ptr %s, i64 100, i1 false)
  ret void
}
)";

TEST_F(IntrinsicImplementationsTest, ConstantLengthsBecomeChunksInPlace) {
  struct Row {
    const char *Name;
    const char *Body;
    uint32_t Processor;
    std::vector<std::pair<int64_t, uint64_t>> Stores;
  } Rows[] = {
      {"memcpy 100 on avx2",
       Copy100,
       TargetCpuAvx2,
       {{0, 32}, {32, 32}, {64, 32}, {96, 4}}},
      {"memcpy 45 on sse4",
       R"(
define void @f(ptr %d, ptr %s) {
  call void @llvm.memcpy.p0.p0.i64(ptr %d, ptr %s, i64 45, i1 true)
  ret void
})",
       TargetCpuX64Sse4,
       {{0, 16}, {16, 16}, {32, 8}, {40, 4}, {44, 1}}},
      {"memset 3",
       R"(
define void @f(ptr %d, i8 %v) {
  call void @llvm.memset.p0.i64(ptr %d, i8 %v, i64 3, i1 false)
  ret void
})",
       TargetCpuAvx2,
       {{0, 2}, {2, 1}}},
      {"memcpy 0",
       R"(
define void @f(ptr %d, ptr %s) {
  call void @llvm.memcpy.p0.p0.i32(ptr %d, ptr %s, i32 0, i1 false)
  ret void
})",
       TargetCpuAvx2,
       {}},
      {"memset 1024 with an i16 length",
       R"(
define void @f(ptr %d, i8 %v) {
  call void @llvm.memset.p0.i16(ptr %d, i8 %v, i16 1024, i1 false)
  ret void
})",
       TargetCpuAvx,
       {}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Module &M = run(R.Body, Linux, R.Processor);
    const Function &F = *M.getFunction("f");
    EXPECT_TRUE(callees(F).empty()) << print(M);
    for (const Function &G : M)
      EXPECT_FALSE(test::isMemoryRoutineLeftover(G)) << G.getName().str();
    if (StringRef(R.Name).starts_with("memset 1024")) {
      auto S = stores(F);
      ASSERT_EQ(S.size(), 32u);
      EXPECT_EQ(S.back(), std::make_pair(int64_t(992), uint64_t(32)));
      continue;
    }
    EXPECT_EQ(stores(F), R.Stores) << print(M);
  }
}

TEST_F(IntrinsicImplementationsTest, MemmoveInPlaceMovesByDirection) {
  Module &M = run(R"(
define void @f(ptr %d, ptr %s) {
  call void @llvm.memmove.p0.p0.i64(ptr %d, ptr %s, i64 20, i1 false)
  ret void
}
define void @g(ptr %d, ptr %s) {
  call void @llvm.memmove.p0.p0.i64(ptr %d, ptr %s, i64 45, i1 false)
  ret void
}
)",
                  Linux, TargetCpuX64Sse4);
  using Stores = std::vector<std::pair<int64_t, uint64_t>>;
  const Function &F = *M.getFunction("f");
  EXPECT_EQ(stores(F, "forward"), (Stores{{0, 16}, {16, 4}})) << print(M);
  EXPECT_EQ(stores(F, "backward"), (Stores{{4, 16}, {0, 4}})) << print(M);
  const Function &G = *M.getFunction("g");
  EXPECT_EQ(stores(G, "backward"),
            (Stores{{29, 16}, {13, 16}, {5, 8}, {1, 4}, {0, 1}}));
  // Every chunk is loaded whole before it is stored.
  for (const BasicBlock &BB : F) {
    const LoadInst *Pending = nullptr;
    for (const Instruction &I : BB) {
      if (const auto *L = dyn_cast<LoadInst>(&I)) {
        EXPECT_EQ(Pending, nullptr);
        Pending = L;
      } else if (const auto *S = dyn_cast<StoreInst>(&I)) {
        EXPECT_EQ(S->getValueOperand(), Pending);
        Pending = nullptr;
      }
    }
  }
}

TEST_F(IntrinsicImplementationsTest, OtherCallsGoToLoopRoutinesByName) {
  struct Row {
    const char *Name;
    const char *Body;
    int32_t Platform;
    uint32_t Processor;
    bool Skip;
    const char *Routine;
  } Rows[] = {
      {"1025 bytes", R"(
define void @f(ptr %d, ptr %s) {
  call void @llvm.memcpy.p0.p0.i64(ptr %d, ptr %s, i64 1025, i1 false)
  ret void
})",
       Linux, TargetCpuAvx2, false, "trelk.memcpy.inline.AVX2.i64"},
      {"the skip flag", Copy100, Linux, TargetCpuAvx2, true,
       "trelk.memcpy.inline.AVX2.i64"},
      {"an i32 constant with its top bit set", R"(
define void @f(ptr %d, ptr %s) {
  call void @llvm.memcpy.p0.p0.i32(ptr %d, ptr %s, i32 -2147483644, i1 false)
  ret void
})",
       Linux, TargetCpuX64Sse2, false, "trelk.memcpy.inline.X64_SSE2.i32"},
      {"a variable memset on armv8a", R"(
define void @f(ptr %d, i8 %v, i32 %n) {
  call void @llvm.memset.p0.i32(ptr %d, i8 %v, i32 %n, i1 false)
  ret void
})",
       LinuxArm64, TargetCpuArmv8a, false,
       "trelk.memset.inline.ARMV8A_AARCH64.i32"},
      {"a variable memmove of an i8 length", R"(
define void @f(ptr %d, ptr %s, i8 %n) {
  call void @llvm.memmove.p0.p0.i8(ptr %d, ptr %s, i8 %n, i1 false)
  ret void
})",
       Linux, TargetCpuAvx, false, "trelk.memmove.inline.AVX.i8"},
      {"memcmp on wasm32", R"(
define i32 @f(ptr %a, ptr %b, i64 %n) {
  %r = call i32 @movra.trelk.memcmp(ptr %a, ptr %b, i64 %n)
  ret i32 %r
})",
       7, TargetCpuWasm32, false, "trelk.memcmp.inline.i64"},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    Module &M = run(R.Body, R.Platform, R.Processor, R.Skip);
    EXPECT_EQ(callees(*M.getFunction("f")), std::vector<std::string>{R.Routine})
        << print(M);
    const Function *Routine = M.getFunction(R.Routine);
    ASSERT_NE(Routine, nullptr);
    EXPECT_EQ(Routine->getLinkage(), GlobalValue::LinkOnceODRLinkage);
    EXPECT_EQ(Routine->getCallingConv(), CallingConv::Fast);
    ASSERT_NE(Routine->getComdat(), nullptr);
    EXPECT_EQ(Routine->getComdat()->getName(), R.Routine);
    for (const Instruction &I : instructions(*M.getFunction("f"))) {
      if (const auto *Call = dyn_cast<CallBase>(&I)) {
        EXPECT_EQ(Call->getCallingConv(), CallingConv::Fast);
      }
    }
    // WebAssembly keeps its own memcpy, memmove and memset.
    for (const Function &G : M) {
      EXPECT_TRUE(!test::isMemoryRoutineLeftover(G) ||
                  (R.Platform == 7 && G.isIntrinsic()))
          << G.getName().str();
    }
    // A narrower length reaches the offsets widened without sign.
    if (Routine->getFunctionType()->getParamType(2)->getIntegerBitWidth() <
        64) {
      EXPECT_NE(print(M).find("zext i"), std::string::npos);
    }
  }
}

TEST_F(IntrinsicImplementationsTest, PlatformsThatKeepTheirMemoryFunctions) {
  const char Body[] = R"(
define i32 @f(ptr %d, ptr %s, i64 %n) {
  call void @llvm.memcpy.p0.p0.i64(ptr %d, ptr %s, i64 %n, i1 false)
  call void @llvm.memmove.p0.p0.i64(ptr %d, ptr %s, i64 8, i1 false)
  call void @llvm.memset.p0.i64(ptr %d, i8 0, i64 %n, i1 false)
  %r = call i32 @movra.trelk.memcmp(ptr %d, ptr %s, i64 %n)
  ret i32 %r
}
)";
  for (int32_t Platform : {4, 5, 7, 10, 12, 20}) {
    SCOPED_TRACE(Platform);
    uint32_t Processor = Platform == 7   ? TargetCpuWasm32
                         : Platform == 5 ? TargetCpuAvx
                                         : TargetCpuArmv8a;
    Module &M = run(Body, Platform, Processor);
    std::vector<std::string> Names = callees(*M.getFunction("f"));
    ASSERT_EQ(Names.size(), 4u);
    EXPECT_EQ(Names[0], "llvm.memcpy.p0.p0.i64");
    EXPECT_EQ(Names[1], "llvm.memmove.p0.p0.i64");
    EXPECT_EQ(Names[2], "llvm.memset.p0.i64");
    EXPECT_TRUE(StringRef(Names[3]).starts_with("trelk.memcmp.inline."));
    EXPECT_EQ(M.getFunction("movra.trelk.memcmp"), nullptr);
  }
  EXPECT_EQ(IOS, 4);
}

TEST_F(IntrinsicImplementationsTest, ModuleWithoutTargetsIsPreserved) {
  trelk_TargetMachine *TM = machine(Linux, TargetCpuAvx2);
  Module &M = parse(R"(
declare void @llvm.memcpy.inline.p0.p0.i64(ptr, ptr, i64, i1)
define void @f(ptr %d, ptr %s) {
  call void @llvm.memcpy.inline.p0.p0.i64(ptr %d, ptr %s, i64 64, i1 false)
  ret void
}
)",
                    TM);
  // Unused declarations of the targets are no calls to replace, but they
  // are targets: drop them for a module without any.
  for (const char *Name :
       {"llvm.memcpy.p0.p0.i64", "llvm.memcpy.p0.p0.i32",
        "llvm.memcpy.p0.p0.i16", "llvm.memcpy.p0.p0.i8",
        "llvm.memmove.p0.p0.i64", "llvm.memmove.p0.p0.i32",
        "llvm.memmove.p0.p0.i16", "llvm.memmove.p0.p0.i8", "llvm.memset.p0.i64",
        "llvm.memset.p0.i32", "llvm.memset.p0.i16", "llvm.memset.p0.i8",
        "movra.trelk.memcmp"})
    M.getFunction(Name)->eraseFromParent();
  std::string Before = print(M);
  ModuleAnalysisManager MAM;
  PassBuilder PB;
  PB.registerModuleAnalyses(MAM);
  IntrinsicImplementationsPass Pass(TM, false);
  PreservedAnalyses PA = Pass.run(M, MAM);
  EXPECT_TRUE(PA.areAllPreserved());
  EXPECT_EQ(print(M), Before);

  // A module with a target preserves nothing.
  Module &N = parse("", TM);
  EXPECT_FALSE(Pass.run(N, MAM).areAllPreserved());
  EXPECT_EQ(N.getFunction("llvm.memcpy.p0.p0.i64"), nullptr);
}

TEST_F(IntrinsicImplementationsTest, RoutinesAreMadeOnceAndNamedPerProcessor) {
  // Names from the processor table: 32-bit and 64-bit x86, Arm, and no
  // suffix for "auto", WebAssembly and numbers past the table.
  const std::pair<uint32_t, const char *> Names[] = {
      {0, "trelk.memcpy.inline.i16"},
      {1, "trelk.memcpy.inline.X86_SSE2.i16"},
      {4, "trelk.memcpy.inline.X64_SSE4.i16"},
      {6, "trelk.memcpy.inline.AVX2.i16"},
      {7, "trelk.memcpy.inline.i16"},
      {10, "trelk.memcpy.inline.THUMB2_NEON32.i16"},
      {11, "trelk.memcpy.inline.ARMV8A_AARCH64_HALFFP.i16"},
      {12, "trelk.memcpy.inline.ARMV9A.i16"},
      {13, "trelk.memcpy.inline.i16"},
      {14, "trelk.memcpy.inline.i16"},
  };
  LLVMContext &C = *trelk::unwrap(Context);
  for (auto [Processor, Name] : Names) {
    trelk_TargetMachine TM;
    TM.Processor = trelk_TargetCpu(Processor);
    IntrinsicImplementations II(&TM, false);
    EXPECT_EQ(
        II.makeTargetSpecificName("trelk.memcpy.inline", Type::getInt16Ty(C)),
        Name);
    EXPECT_EQ(II.chunkWidth(), Processor == 5 || Processor == 6 ? 32u : 16u);
  }
  trelk_TargetMachine TM;
  TM.Processor = TargetCpuArmv8a;
  EXPECT_EQ(IntrinsicImplementations(&TM, false)
                .makeTargetSpecificName("x", Type::getIntNTy(C, 99)),
            "x.ARMV8A_AARCH64.i99");

  trelk_TargetMachine *Avx2 = machine(Linux, TargetCpuAvx2);
  Module &M = parse("", Avx2);
  IntrinsicImplementations II(Avx2, false);
  Function *Memcmp = M.getFunction("movra.trelk.memcmp");
  Function *Memset = M.getFunction("llvm.memset.p0.i64");
  Function *First = II.getMemcmp(Memcmp);
  EXPECT_EQ(II.getMemcmp(Memcmp), First);
  EXPECT_EQ(First->getName(), "trelk.memcmp.inline.AVX2.i64");
  EXPECT_EQ(First->getFunctionType(), Memcmp->getFunctionType());
  EXPECT_EQ(II.getMemset(Memset), II.getMemset(Memset));
  EXPECT_EQ(
      II.getMemcpyConstantLength(M.getFunction("llvm.memcpy.p0.p0.i64"), 7)
          ->getName(),
      "trelk.memcpy.inline.constant.7");
  EXPECT_EQ(test::verify(M), "");
}

// The optimiser expands constant lengths in place at levels 2 and 3 only,
// and not for small code.
TEST_F(IntrinsicImplementationsTest,
       PipelineSkipsExpansionBelowLevelTwoOrForSize) {
  struct Row {
    unsigned Level;
    bool Size;
    bool InPlace;
  } Rows[] = {{0, false, false}, {1, false, false}, {2, false, true},
              {2, true, false},  {3, false, true},  {3, true, false}};
  for (const Row &R : Rows) {
    SCOPED_TRACE(testing::Message() << R.Level << " " << R.Size);
    trelk_TargetMachine *TM = machine(Linux, TargetCpuAvx2);
    Module &M = parse(R"(
define void @f(ptr %d, ptr %s) {
  call void @llvm.memcpy.p0.p0.i64(ptr %d, ptr %s, i64 100, i1 false)
  ret void
}
)",
                      TM);
    trelk_FinalizeModule(trelk::wrap(&M), TM);
    trelk_OptimizeModule(
        trelk::wrap(&M), TM, nullptr,
        [](void *, uint32_t, int32_t, const char *, size_t, const char *,
           size_t) {},
        R.Level, R.Size, 0);
    ASSERT_EQ(test::verify(M), "");
    std::vector<std::string> Expected;
    if (!R.InPlace)
      Expected.push_back("trelk.memcpy.inline.AVX2.i64");
    EXPECT_EQ(callees(*M.getFunction("f")), Expected) << print(M);
  }
}

//===-- Executed against the C library -----------------------------------===//

std::string lengthName(unsigned Bits) { return "i" + std::to_string(Bits); }

const uint64_t ConstantLengths[] = {0,  1,   2,    3,    7,    15,   16,
                                    17, 31,  32,   33,   45,   63,   64,
                                    65, 100, 1023, 1024, 1025, 1026, 4096};

std::vector<uint8_t> pattern(size_t Size, uint32_t Seed) {
  std::vector<uint8_t> Bytes(Size);
  for (uint8_t &B : Bytes) {
    Seed = Seed * 1103515245u + 12345u;
    B = uint8_t(Seed >> 16);
  }
  return Bytes;
}

int sign(int V) { return (V > 0) - (V < 0); }

// The lengths each width is run with: 0 to 100, around 1024, 4096, and the
// lengths near each width's maximum.
std::vector<uint64_t> lengthsFor(unsigned Bits) {
  std::vector<uint64_t> Lengths;
  for (uint64_t L = 0; L <= 100; ++L)
    Lengths.push_back(L);
  if (Bits == 8) {
    for (uint64_t L : {127, 128, 129, 224, 239, 240, 241, 254, 255})
      Lengths.push_back(L);
    return Lengths;
  }
  for (uint64_t L : {1023, 1024, 1025, 1026, 4096})
    Lengths.push_back(L);
  if (Bits == 16)
    for (uint64_t L : {32767, 32768, 32769, 65504, 65535})
      Lengths.push_back(L);
  return Lengths;
}

using CopyFn = void(uint8_t *, const uint8_t *, uint64_t);
using SetFn = void(uint8_t *, int32_t, uint64_t);
using CompareFn = int32_t(const uint8_t *, const uint8_t *, uint64_t);

// One compiled module and how to call its functions with a length of any
// width: the length argument is passed in the register of a 64-bit one, and
// the callee reads only its low bits.
struct Compiled {
  TrelkJitRef Jit = nullptr;
  Module *M = nullptr;

  template <typename F> F *get(const std::string &Name) {
    uint64_t Address =
        trelk_JITCompileFunction(Jit, trelk::wrap(M), Name.c_str(), nullptr);
    EXPECT_NE(Address, 0u) << Name;
    return reinterpret_cast<F *>(Address);
  }
};

constexpr size_t Guard = 64;

void checkCopy(CopyFn *Ours, bool Move, uint64_t Length, size_t DstAlign,
               size_t SrcAlign, const std::string &What) {
  size_t Size = Length + 2 * Guard + 32;
  std::vector<uint8_t> Src = pattern(Size, 1 + uint32_t(Length));
  std::vector<uint8_t> Mine = pattern(Size, 7), Theirs = Mine;
  Ours(Mine.data() + Guard + DstAlign, Src.data() + Guard + SrcAlign, Length);
  (Move ? std::memmove : std::memcpy)(Theirs.data() + Guard + DstAlign,
                                      Src.data() + Guard + SrcAlign, Length);
  EXPECT_TRUE(Mine == Theirs) << What << " length " << Length << " alignments "
                              << DstAlign << "/" << SrcAlign;
}

void checkOverlap(CopyFn *Ours, uint64_t Length, int Shift,
                  const std::string &What) {
  size_t Size = Length + 2 * Guard + 128;
  std::vector<uint8_t> Mine = pattern(Size, 3 + uint32_t(Length)),
                       Theirs = Mine;
  size_t Base = Guard + 48;
  Ours(Mine.data() + Base + Shift, Mine.data() + Base, Length);
  std::memmove(Theirs.data() + Base + Shift, Theirs.data() + Base, Length);
  EXPECT_TRUE(Mine == Theirs)
      << What << " length " << Length << " overlap " << Shift;
}

void checkSet(SetFn *Ours, uint64_t Length, size_t Align, int32_t Value,
              const std::string &What) {
  size_t Size = Length + 2 * Guard + 32;
  std::vector<uint8_t> Mine = pattern(Size, 5), Theirs = Mine;
  Ours(Mine.data() + Guard + Align, Value, Length);
  std::memset(Theirs.data() + Guard + Align, Value, Length);
  EXPECT_TRUE(Mine == Theirs) << What << " length " << Length << " value "
                              << Value << " alignment " << Align;
}

// Equal ranges, and ranges that first differ at the first, a middle and the
// last byte by 0x7F against 0x80 either way, with a later difference of the
// other sign.
void checkCompare(CompareFn *Ours, uint64_t Length, size_t Align,
                  const std::string &What) {
  size_t Size = Length + 2 * Guard;
  std::vector<uint8_t> A = pattern(Size, 9), B = A;
  const uint8_t *PA = A.data() + Guard + Align, *PB = B.data() + Guard;
  std::memmove(B.data() + Guard, A.data() + Guard + Align, Length);
  // Bytes after the ranges differ: they must not be read as part of them.
  A[Guard + Align + Length] ^= 0xFF;
  auto Check = [&](const char *Case) {
    int Got = Ours(PA, PB, Length);
    int Want = std::memcmp(PA, PB, Length);
    EXPECT_TRUE(Got >= -1 && Got <= 1) << What << " " << Case << " " << Got;
    EXPECT_EQ(Got, sign(Want)) << What << " " << Case << " length " << Length
                               << " alignment " << Align;
  };
  Check("equal");
  if (Length == 0)
    return;
  for (uint64_t At : {uint64_t(0), Length / 2, Length - 1})
    for (bool LhsLow : {true, false}) {
      uint8_t *MA = A.data() + Guard + Align, *MB = B.data() + Guard;
      uint8_t SavedA = MA[At], SavedB = MB[At];
      MA[At] = LhsLow ? 0x7F : 0x80;
      MB[At] = LhsLow ? 0x80 : 0x7F;
      uint64_t Later = At + 1 + (Length - At) / 2;
      uint8_t LaterA = 0, LaterB = 0;
      if (Later < Length) {
        LaterA = MA[Later];
        LaterB = MB[Later];
        MA[Later] = LhsLow ? 0xFF : 0x00;
        MB[Later] = LhsLow ? 0x00 : 0xFF;
      }
      Check(LhsLow ? "lhs below" : "lhs above");
      MA[At] = SavedA;
      MB[At] = SavedB;
      if (Later < Length) {
        MA[Later] = LaterA;
        MB[Later] = LaterB;
      }
    }
}

void countErrors(void *UserData, uint32_t, int32_t Severity, const char *,
                 size_t, const char *, size_t) {
  *static_cast<int *>(UserData) += Severity == 0;
}

struct Configuration {
  uint32_t Processor;
  unsigned Level;
  bool Size;
};

class MemoryRoutinesExecutionTest
    : public testing::TestWithParam<Configuration> {
protected:
  void SetUp() override { Context = trelk_CreateContext(); }
  void TearDown() override {
    if (Program.Jit)
      trelk_DestroyJIT(Program.Jit);
    trelk_DestroyContext(Context);
  }

  // The module optimised for the configuration and compiled in memory;
  // false when the host cannot run the processor's code.
  bool compile() {
    const Configuration &C = GetParam();
    if (C.Processor > trelk_GetTargetCpuFromHost())
      return false;
    trelk_TargetMachine *TM = trelk_CreateTargetMachine(
        2, "", C.Processor, true, 0, 0, C.Level, 0, 0, false);
    SMDiagnostic Err;
    std::unique_ptr<Module> M = parseAssemblyString(
        test::memoryCallersIR(ConstantLengths), Err, *trelk::unwrap(Context));
    EXPECT_TRUE(M) << Err.getMessage().str();
    trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
    trelk_FinalizeModule(trelk::wrap(M.get()), TM);
    int Errors = 0;
    trelk_OptimizeModule(trelk::wrap(M.get()), TM, &Errors, countErrors,
                         C.Level, C.Size, 0);
    EXPECT_EQ(Errors, 0);
    EXPECT_EQ(test::verify(*M), "");
    // One loop routine per operation and width, named for the processor.
    std::string Suffix =
        "." + targetCpuName(trelk_TargetCpu(C.Processor)).upper() + ".i";
    std::set<std::string> Routines,
        Expected = {"trelk.memcmp.inline" + Suffix + "64"};
    for (const char *Op : {"memcpy", "memmove", "memset"})
      for (unsigned Bits : test::MemoryLengthBits)
        Expected.insert(std::string("trelk.") + Op + ".inline" + Suffix +
                        std::to_string(Bits));
    for (const Function &F : *M) {
      EXPECT_FALSE(test::isMemoryRoutineLeftover(F)) << F.getName().str();
      if (F.getName().starts_with("trelk.mem"))
        Routines.insert(F.getName().str());
    }
    EXPECT_EQ(Routines, Expected);
    Program.M = M.get();
    Program.Jit = trelk_CreateJIT(Context, TM);
    trelk_JITRegisterModule(Program.Jit, trelk::wrap(M.release()));
    return true;
  }

  TrelkContextRef Context = nullptr;
  Compiled Program;
};

TEST_P(MemoryRoutinesExecutionTest, CopiesMovesFillsAndComparesAsTheCLibrary) {
  if (!compile())
    GTEST_SKIP() << "the host does not run this processor's code";
  for (unsigned Bits : test::MemoryLengthBits) {
    std::string N = lengthName(Bits);
    auto *Cpy = Program.get<CopyFn>("cpy" + N);
    auto *Mov = Program.get<CopyFn>("mov" + N);
    auto *Set = Program.get<SetFn>("set" + N);
    for (uint64_t L : lengthsFor(Bits)) {
      size_t A = L % 16, B = (L * 7 + 3) % 16;
      checkCopy(Cpy, false, L, A, B, "memcpy " + N);
      checkCopy(Mov, true, L, A, B, "memmove " + N);
      checkSet(Set, L, A, 0xA5, "memset " + N);
      for (int Shift : {-40, -17, -1, 1, 16, 33})
        checkOverlap(Mov, L, Shift, "memmove " + N);
    }
  }
  // Every pair of alignments, and every overlap, at a few lengths.
  auto *Cpy = Program.get<CopyFn>("cpyi64");
  auto *Mov = Program.get<CopyFn>("movi64");
  auto *Set = Program.get<SetFn>("seti64");
  auto *Cmp = Program.get<CompareFn>("cmp");
  for (uint64_t L : {uint64_t(37), uint64_t(100), uint64_t(1025)})
    for (size_t A = 0; A < 16; ++A) {
      for (size_t B = 0; B < 16; ++B) {
        checkCopy(Cpy, false, L, A, B, "memcpy alignments");
        checkCopy(Mov, true, L, A, B, "memmove alignments");
      }
      for (int32_t V : {0, 0xA5, 0xFF, 0x1234A5})
        checkSet(Set, L, A, V, "memset values");
      checkCompare(Cmp, L, A, "memcmp alignments");
    }
  for (uint64_t L : {uint64_t(20), uint64_t(45), uint64_t(100), uint64_t(1026)})
    for (int Shift = -40; Shift <= 40; ++Shift)
      checkOverlap(Mov, L, Shift, "memmove overlaps");
  for (uint64_t L : lengthsFor(64))
    checkCompare(Cmp, L, L % 16, "memcmp");

  for (uint64_t L : ConstantLengths) {
    std::string N = std::to_string(L);
    // The length argument is not read: the callee's length is its own.
    auto *ConstCpy = Program.get<CopyFn>("cpyc" + N);
    auto *ConstMov = Program.get<CopyFn>("movc" + N);
    auto *ConstSet = Program.get<SetFn>("setc" + N);
    auto *ConstCmp = Program.get<CompareFn>("cmpc" + N);
    checkCopy(ConstCpy, false, L, 3, 9, "constant memcpy");
    checkCopy(ConstMov, true, L, 0, 5, "constant memmove");
    for (int Shift : {-40, -5, -1, 1, 7, 40})
      checkOverlap(ConstMov, L, Shift, "constant memmove");
    for (int32_t V : {0, 0xA5, 0xFF, 0x1FF00})
      checkSet(ConstSet, L, 1, V, "constant memset");
    checkCompare(ConstCmp, L, 11, "constant memcmp");
  }
}

// A front end's trelk_Memcmp runs once optimised: its declaration has a
// body from then on.
TEST(MemoryCompareBuilderTest, TrelkMemcmpRunsAfterOptimisation) {
  TrelkContextRef Context = trelk_CreateContext();
  trelk_TargetMachine *TM = trelk_CreateTargetMachine(
      2, "", TargetCpuX64Sse4, true, 0, 0, 2, 0, 0, false);
  TrelkModuleRef M = trelk_BeginModule(Context, "compare");
  trelk_SetTargetMachineForModule(M, TM);
  TrelkTypeRef Ptr = trelk_GetBuiltinType(Context, 17);
  TrelkTypeRef I64 = trelk_GetBuiltinType(Context, 8);
  TrelkFunctionDeclarationBuilderRef D =
      trelk_BeginFunction(M, trelk_GetBuiltinType(Context, 11), 0, "compare");
  for (TrelkTypeRef T : {Ptr, Ptr, I64})
    trelk_AddFunctionParameter(D, T, "", false, 0, 0);
  TrelkValueRef F = trelk_EndFunction(D);
  trelk_SetFunctionLinkage(F, 0);
  TrelkFunctionBodyBuilderRef B = trelk_BeginFunctionBody(F, nullptr);
  TrelkValueRef Variable =
      trelk_Memcmp(B, trelk_LoadArgument(B, 0), trelk_LoadArgument(B, 1),
                   trelk_LoadArgument(B, 2));
  TrelkValueRef Fixed =
      trelk_Memcmp(B, trelk_LoadArgument(B, 0), trelk_LoadArgument(B, 1),
                   trelk_ConstantInt(I64, 24));
  // Both results in one: 3 * variable + fixed.
  trelk_Return(B, trelk_Add(B,
                            trelk_Mul(B, Variable,
                                      trelk_ConstantInt(
                                          trelk_GetBuiltinType(Context, 11), 3),
                                      false),
                            Fixed, false));
  trelk_EndFunctionBody(B);
  trelk_FinalizeModule(M, TM);
  int Errors = 0;
  trelk_OptimizeModule(M, TM, &Errors, countErrors, 2, false, 0);
  EXPECT_EQ(Errors, 0);
  ASSERT_EQ(test::verify(*trelk::unwrap(M)), "");
  EXPECT_EQ(trelk_FindFunctionByName(M, "movra.trelk.memcmp"), nullptr);
  TrelkJitRef Jit = trelk_CreateJIT(Context, TM);
  trelk_JITRegisterModule(Jit, M);
  auto *Compare =
      reinterpret_cast<int32_t (*)(const uint8_t *, const uint8_t *, uint64_t)>(
          trelk_JITCompileFunction(Jit, M, "compare", nullptr));
  ASSERT_NE(Compare, nullptr);
  std::vector<uint8_t> A = pattern(64, 1);
  for (uint64_t N : {0, 5, 24, 40, 64})
    for (int At : {-1, 0, 7, 23, 30, 63}) {
      std::vector<uint8_t> C = A;
      if (At >= 0)
        C[At] ^= 0x80;
      int Want = 3 * sign(std::memcmp(A.data(), C.data(), N)) +
                 sign(std::memcmp(A.data(), C.data(), 24));
      EXPECT_EQ(Compare(A.data(), C.data(), N), Want) << N << " " << At;
    }
  trelk_DestroyJIT(Jit);
  trelk_DestroyContext(Context);
}

// An i32 length with its top bit set fills exactly its bytes: the offsets
// are widened without sign, so nothing below the buffer is written (a
// guard page there would fault) and the loops end.
TEST(LongLengthTest, I32LengthAboveTwoToTheThirtyFirstStaysInItsBuffer) {
  if (trelk_GetTargetCpuFromHost() < TargetCpuX64Sse4)
    GTEST_SKIP() << "the host does not run x64_sse4 code";
  TrelkContextRef Context = trelk_CreateContext();
  trelk_TargetMachine *TM = trelk_CreateTargetMachine(
      2, "", TargetCpuX64Sse4, true, 0, 0, 2, 0, 0, false);
  SMDiagnostic Err;
  std::unique_ptr<Module> M = parseAssemblyString(R"(
declare void @llvm.memset.p0.i32(ptr, i8, i32, i1)
define void @set(ptr %d, i8 %v, i32 %n) {
  call void @llvm.memset.p0.i32(ptr %d, i8 %v, i32 %n, i1 false)
  ret void
}
)",
                                                  Err, *trelk::unwrap(Context));
  ASSERT_TRUE(M) << Err.getMessage().str();
  TrelkModuleRef Ref = trelk::wrap(M.release());
  trelk_SetTargetMachineForModule(Ref, TM);
  trelk_FinalizeModule(Ref, TM);
  int Errors = 0;
  trelk_OptimizeModule(Ref, TM, &Errors, countErrors, 2, false, 0);
  EXPECT_EQ(Errors, 0);
  TrelkJitRef Jit = trelk_CreateJIT(Context, TM);
  trelk_JITRegisterModule(Jit, Ref);
  auto *Set = reinterpret_cast<void (*)(uint8_t *, uint8_t, uint32_t)>(
      trelk_JITCompileFunction(Jit, Ref, "set", nullptr));
  ASSERT_NE(Set, nullptr);

  const size_t Page = 4096;
  const uint32_t Length = 0x80000000u + 3 * Page + 37;
  // A guard page, the bytes, some slack, a guard page; pages are only
  // backed where they are written.
  size_t Total = Page + Length + Page + Page;
  Total = (Total + Page - 1) / Page * Page;
  auto *Base = static_cast<uint8_t *>(
      mmap(nullptr, Total, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  ASSERT_NE(Base, MAP_FAILED);
  ASSERT_EQ(mprotect(Base, Page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(Base + Total - Page, Page, PROT_NONE), 0);
  uint8_t *Bytes = Base + Page;
  Set(Bytes, 0xA5, Length);
  for (size_t At : {size_t(0), size_t(1), size_t(0x7FFFFFFF),
                    size_t(0x80000000), size_t(Length) - 1})
    EXPECT_EQ(Bytes[At], 0xA5) << At;
  for (size_t At = Length; At < Total - 2 * Page; ++At)
    ASSERT_EQ(Bytes[At], 0) << At;
  munmap(Base, Total);
  trelk_DestroyJIT(Jit);
  trelk_DestroyContext(Context);
}

INSTANTIATE_TEST_SUITE_P(
    ProcessorsAndLevels, MemoryRoutinesExecutionTest,
    testing::Values(Configuration{TargetCpuX64Sse2, 0, false},
                    Configuration{TargetCpuX64Sse2, 2, false},
                    Configuration{TargetCpuX64Sse4, 2, false},
                    Configuration{TargetCpuX64Sse4, 2, true},
                    Configuration{TargetCpuAvx2, 0, false},
                    Configuration{TargetCpuAvx2, 2, false},
                    Configuration{TargetCpuAvx2, 2, true}),
    [](const testing::TestParamInfo<Configuration> &Info) {
      return std::string(targetCpuName(trelk_TargetCpu(Info.param.Processor))) +
             "_O" + std::to_string(Info.param.Level) +
             (Info.param.Size ? "_size" : "");
    });

} // namespace
