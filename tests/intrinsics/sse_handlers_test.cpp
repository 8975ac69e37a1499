//===- sse_handlers_test.cpp - x86 SSE rows against the instructions -----===//
//
// Every SSE row, for each operand type it serves and every immediate it
// takes, is built through the interface, compiled in memory for avx2 (without
// optimisation and at level 2) and run beside clang-22's <immintrin.h> on the
// same inputs; the outputs agree bit for bit, except that NaN results of the
// arithmetic need only be NaN. A sample of the rows built for armv8a and
// wasm32 and run under qemu and Node.js gives the x86 results.
//
//===----------------------------------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "intrinsics/by_name.h"
#include "sse_cases.h"
#include "support/cross.h"
#include "support/jit.h"
#include "support/programs.h"

#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/Support/FileSystem.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <map>
#include <set>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

using CaseFunction = void(const unsigned char *, unsigned char *);

constexpr unsigned Chunks = 8;

/// The functions of the cases that \p Pick selects, one per immediate.
std::vector<SseFunction> functionsOf(
    function_ref<bool(size_t Index)> Pick,
    function_ref<bool(size_t Position, size_t Count)> PickImmediate =
        [](size_t, size_t) { return true; },
    const std::vector<SseCase> &Cases = sseCases(),
    const char *Prefix = "sse_") {
  std::vector<SseFunction> Functions;
  for (size_t I = 0; I < Cases.size(); ++I) {
    if (!Pick(I))
      continue;
    const std::vector<int32_t> &Imms = Cases[I].Immediates;
    for (size_t K = 0; K < Imms.size(); ++K)
      if (PickImmediate(K, Imms.size()))
        Functions.push_back(
            {&Cases[I], Imms[K],
             Prefix + std::to_string(I) + "_" + std::to_string(K)});
  }
  return Functions;
}

/// Inputs per case, made once.
const std::vector<std::vector<unsigned char>> &inputsOf(const SseCase &C) {
  static std::map<const SseCase *, std::vector<std::vector<unsigned char>>>
      Inputs;
  auto [It, New] = Inputs.try_emplace(&C);
  if (New)
    It->second = sseInputs(C);
  return It->second;
}

/// Runs one function on one input set; the 64 output bytes.
std::vector<unsigned char> runOn(CaseFunction *F,
                                 const std::vector<unsigned char> &Input) {
  alignas(64) unsigned char In[InputBytes], Out[OutputBytes];
  std::memcpy(In, Input.data(), InputBytes);
  std::memset(Out, Untouched, OutputBytes);
  F(In, Out);
  return std::vector<unsigned char>(Out, Out + OutputBytes);
}

std::string describe(const SseFunction &F, unsigned Set) {
  std::string S = std::string(F.Case->Row) + "(";
  for (const char *T : F.Case->Operands)
    S += std::string(T) + " ";
  return S + ") imm " + std::to_string(F.Immediate) + " input set " +
         std::to_string(Set) + ": ";
}

class SseHandlersTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(sys::fs::createUniqueDirectory("trelk-sse", Dir));
  }
  void TearDown() override {
    if (Reference)
      dlclose(Reference);
    sys::fs::remove_directories(Dir);
  }

  std::string path(StringRef Name) const { return (Dir + "/" + Name).str(); }

  /// Compiles the references with clang-22 into a library and loads it.
  void loadReferences(const std::vector<SseFunction> &Functions) {
    std::string Src = path("reference.c"), Lib = path("reference.so");
    writeFile(Src, sseReferenceSource(Functions));
    RunResult R =
        run({toolPath("clang"), "-O0", "-mavx2", "-mfma", "-mf16c", "-mbmi",
             "-mbmi2", "-shared", "-fPIC", "-ferror-limit=0", Src, "-o", Lib},
            Dir);
    ASSERT_EQ(R.ExitCode, 0) << R.Output;
    Reference = dlopen(Lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(Reference, nullptr) << dlerror();
  }

  void runAgainstReferences(const std::vector<SseFunction> &Functions);

  CaseFunction *reference(const SseFunction &F) {
    return reinterpret_cast<CaseFunction *>(dlsym(Reference, F.Name.c_str()));
  }

  SmallString<128> Dir;
  void *Reference = nullptr;
};

class SseExecutionTest : public SseHandlersTest,
                         public testing::WithParamInterface<unsigned> {};

/// Runs \p Functions compiled in memory for avx2, without optimisation and
/// at level 2, beside their references.
void SseHandlersTest::runAgainstReferences(
    const std::vector<SseFunction> &Functions) {
  ASSERT_FALSE(Functions.empty());
  loadReferences(Functions);
  ASSERT_NE(Reference, nullptr);

  for (int Level : {0, 2}) {
    SCOPED_TRACE("level " + std::to_string(Level));
    TrelkContextRef Context = trelk_CreateContext();
    trelk_TargetMachine *TM =
        trelk_CreateTargetMachine(2, "", 6, true, 0, 0, Level, 0, 0, false);
    TrelkModuleRef M = buildModule(Context, TM, Functions, Level);
    TrelkJitRef Jit = trelk_CreateJIT(Context, TM);
    trelk_JITRegisterModule(Jit, M);
    unsigned Failures = 0;
    for (const SseFunction &F : Functions) {
      auto *Lib = reinterpret_cast<CaseFunction *>(
          trelk_JITCompileFunction(Jit, M, F.Name.c_str(), nullptr));
      CaseFunction *Ref = reference(F);
      ASSERT_NE(Lib, nullptr) << F.Name;
      ASSERT_NE(Ref, nullptr) << F.Name;
      const auto &Inputs = inputsOf(*F.Case);
      for (unsigned S = 0; S < Inputs.size(); ++S) {
        std::vector<unsigned char> X = runOn(Lib, Inputs[S]);
        std::vector<unsigned char> Y = runOn(Ref, Inputs[S]);
        std::string Problem = compareSseOutputs(*F.Case, X.data(), Y.data());
        if (!Problem.empty() && ++Failures <= 20)
          ADD_FAILURE() << describe(F, S) << Problem;
      }
    }
    EXPECT_EQ(Failures, 0u);
    trelk_DestroyJIT(Jit);
    trelk_DestroyContext(Context);
  }
}

TEST_P(SseExecutionTest, RowsGiveTheInstructionsResults) {
  if (trelk_cpu_get_feature_x86_64() < 6)
    GTEST_SKIP() << "the host has no AVX2";
  runAgainstReferences(
      functionsOf([](size_t I) { return I % Chunks == GetParam(); }));
}

INSTANTIATE_TEST_SUITE_P(Chunks, SseExecutionTest, testing::Range(0u, Chunks));

class AvxExecutionTest : public SseHandlersTest,
                         public testing::WithParamInterface<unsigned> {};

// The AVX, gather, FMA and bit-manipulation rows likewise; gathers read
// memory in which only the elements of their active lanes are readable.
TEST_P(AvxExecutionTest, RowsGiveTheInstructionsResults) {
  if (trelk_cpu_get_feature_x86_64() < 6)
    GTEST_SKIP() << "the host has no AVX2";
  runAgainstReferences(
      functionsOf([](size_t I) { return I % Chunks == GetParam(); },
                  [](size_t, size_t) { return true; }, avxCases(), "avx_"));
}

INSTANTIATE_TEST_SUITE_P(Chunks, AvxExecutionTest, testing::Range(0u, Chunks));

constexpr const char *WasmRunner = R"(
const fs = require('fs');
const api = new WebAssembly.Instance(
    new WebAssembly.Module(fs.readFileSync(process.argv[2])), {}).exports;
const inputs = fs.readFileSync(process.argv[3]);
const names = fs.readFileSync(process.argv[4], 'utf8').split('\n')
                  .filter(n => n.length);
const sets = Number(process.argv[5]);
const base = api.memory.grow(1) * 65536, input = base, output = base + 1024;
const lines = [];
let offset = 0;
for (const name of names)
  for (let s = 0; s < sets; ++s, offset += 128) {
    const memory = new Uint8Array(api.memory.buffer);
    memory.set(inputs.subarray(offset, offset + 128), input);
    memory.fill(0xa5, output, output + 64);
    api[name](input, output);
    lines.push(Buffer.from(memory.subarray(output, output + 64))
                   .toString('hex'));
  }
process.stdout.write(lines.join('\n') + '\n');
)";

std::string hex(const std::vector<unsigned char> &Bytes) {
  std::string S;
  char Digits[3];
  for (unsigned char B : Bytes) {
    snprintf(Digits, sizeof Digits, "%02x", B);
    S += Digits;
  }
  return S;
}

// Plain IR runs on every target: rows built for armv8a and wasm32 give what
// they give on x86. The row that calls an x86 intrinsic stays on x86.
TEST_F(SseHandlersTest, RowsGiveTheSameResultsOnArmAndWebAssembly) {
  std::vector<SseFunction> Functions = functionsOf(
      [](size_t I) {
        return I % 3 == 0 && StringRef(sseCases()[I].Row) != "wrapped.cmp.sd";
      },
      [](size_t K, size_t Count) {
        return K == 0 || K == Count / 2 || K + 1 == Count || K == 17;
      });
  ASSERT_GT(Functions.size(), 100u);
  std::string Inputs, Names;
  for (const SseFunction &F : Functions) {
    for (const std::vector<unsigned char> &Set : inputsOf(*F.Case))
      Inputs.append(Set.begin(), Set.end());
    Names += F.Name + "\n";
  }
  std::string InputFile = path("inputs.bin"), NameFile = path("names.txt");
  writeFile(InputFile, Inputs);
  writeFile(NameFile, Names);

  TrelkContextRef Context = trelk_CreateContext();
  // The x86 outputs, in memory at level 2.
  std::vector<std::string> Expected;
  {
    trelk_TargetMachine *TM =
        trelk_CreateTargetMachine(2, "", 6, true, 0, 0, 2, 0, 0, false);
    TrelkModuleRef M = buildModule(Context, TM, Functions, 2);
    TrelkJitRef Jit = trelk_CreateJIT(Context, TM);
    trelk_JITRegisterModule(Jit, M);
    for (const SseFunction &F : Functions) {
      auto *Lib = reinterpret_cast<CaseFunction *>(
          trelk_JITCompileFunction(Jit, M, F.Name.c_str(), nullptr));
      ASSERT_NE(Lib, nullptr);
      for (const std::vector<unsigned char> &Set : inputsOf(*F.Case))
        Expected.push_back(hex(runOn(Lib, Set)));
    }
    trelk_DestroyJIT(Jit);
  }

  struct Target {
    const char *Name;
    int32_t Platform;
    uint32_t Processor;
    int32_t Format;
  };
  for (Target T : {Target{"armv8a", 13, 9, 0}, Target{"wasm32", 7, 7, 3}}) {
    SCOPED_TRACE(T.Name);
    trelk_TargetMachine *TM = trelk_CreateTargetMachine(
        T.Platform, "", T.Processor, false, T.Format, 0, 2, 0, 0, false);
    TrelkModuleRef M = buildModule(Context, TM, Functions, 2);
    std::string Object = objectOf(*trelk::unwrap(M), TM);
    RunResult R =
        T.Processor == 9
            ? runArmProgram(arm64Linux(), Object,
                            runnerProgram(Functions, false), Dir, {InputFile})
            : runWasmScript(Object, WasmRunner,
                            {InputFile, NameFile, std::to_string(InputSets)},
                            Dir);
    trelk_DestroyModule(M);
    trelk_DestroyTargetMachine(TM);
    ASSERT_EQ(R.ExitCode, 0) << R.Output.substr(0, 2000);
    SmallVector<StringRef, 0> Lines;
    StringRef(R.Output).split(Lines, '\n', -1, /*KeepEmpty=*/false);
    ASSERT_EQ(Lines.size(), Expected.size());
    unsigned Failures = 0;
    for (size_t L = 0; L < Lines.size(); ++L) {
      const SseFunction &F = Functions[L / InputSets];
      std::vector<unsigned char> Got = unhex(Lines[L]);
      std::vector<unsigned char> Want = unhex(Expected[L]);
      ASSERT_EQ(Got.size(), size_t(OutputBytes));
      std::string Problem = compareSseOutputs(*F.Case, Got.data(), Want.data());
      if (!Problem.empty() && ++Failures <= 20)
        ADD_FAILURE() << describe(F, L % InputSets) << Problem;
    }
    EXPECT_EQ(Failures, 0u);
  }
  trelk_DestroyContext(Context);
}

// Every half converts as F16C does, for avx2 and, through LLVM's software
// conversion, for x64_sse4; a NaN need only stay a NaN.
TEST_F(SseHandlersTest, EveryHalfConvertsAsTheInstructionDoes) {
  if (trelk_cpu_get_feature_x86_64() < 6)
    GTEST_SKIP() << "the host has no AVX2";
  std::vector<SseFunction> Functions = functionsOf(
      [](size_t I) {
        const SseCase &C = avxCases()[I];
        return StringRef(C.Row).starts_with("emulated.vcvtph2ps") &&
               StringRef(C.Operands[0]) == "i16x8";
      },
      [](size_t, size_t) { return true; }, avxCases(), "half_");
  ASSERT_EQ(Functions.size(), 2u);
  loadReferences(Functions);
  ASSERT_NE(Reference, nullptr);
  for (uint32_t Processor : {6u, 4u})
    for (int Level : {0, 2}) {
      SCOPED_TRACE("processor " + std::to_string(Processor) + " level " +
                   std::to_string(Level));
      TrelkContextRef Context = trelk_CreateContext();
      trelk_TargetMachine *TM = trelk_CreateTargetMachine(
          2, "", Processor, true, 0, 0, Level, 0, 0, false);
      TrelkModuleRef M = buildModule(Context, TM, Functions, Level);
      TrelkJitRef Jit = trelk_CreateJIT(Context, TM);
      trelk_JITRegisterModule(Jit, M);
      unsigned Failures = 0;
      for (const SseFunction &F : Functions) {
        auto *Lib = reinterpret_cast<CaseFunction *>(
            trelk_JITCompileFunction(Jit, M, F.Name.c_str(), nullptr));
        ASSERT_NE(Lib, nullptr) << F.Name;
        std::vector<unsigned char> Input(InputBytes);
        for (uint32_t First = 0; First < 0x10000; First += 8) {
          for (uint32_t K = 0; K < 8; ++K) {
            uint16_t Half = uint16_t(First + K);
            std::memcpy(Input.data() + 2 * K, &Half, 2);
          }
          std::vector<unsigned char> X = runOn(Lib, Input);
          std::vector<unsigned char> Y = runOn(reference(F), Input);
          std::string Problem = compareSseOutputs(*F.Case, X.data(), Y.data());
          if (!Problem.empty() && ++Failures <= 20)
            ADD_FAILURE() << F.Case->Row << " from half " << First << ": "
                          << Problem;
        }
      }
      EXPECT_EQ(Failures, 0u);
      trelk_DestroyJIT(Jit);
      trelk_DestroyContext(Context);
    }
}

TEST(SseCasesTest, EverySseRowIsExecuted) {
  std::set<std::string> Rows;
  for (const SseCase &C : sseCases())
    Rows.insert(C.Row);
  ArrayRef<ByNameHandlerRow> Table = byNameHandlers();
  for (int32_t I = 0; I <= 65; ++I)
    EXPECT_TRUE(Rows.count(Table[I].Name)) << Table[I].Name;
}

TEST(SseCasesTest, EveryAvxRowIsExecuted) {
  std::set<std::string> Rows;
  for (const SseCase &C : avxCases())
    Rows.insert(C.Row);
  // The undefined values have nothing to compare (AvxHandlersTest).
  Rows.insert({"emulated.undefined_ps", "emulated.mm256_undefined_ps"});
  for (const ByNameHandlerRow &Row : byNameHandlers())
    if (Row.Index >= 154) {
      EXPECT_TRUE(Rows.count(Row.Name)) << Row.Name;
    }
}

} // namespace
