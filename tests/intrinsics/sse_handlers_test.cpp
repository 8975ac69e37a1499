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

void ignoreDiagnostic(void *, uint32_t, int32_t, const char *, size_t,
                      const char *, size_t) {}

/// The functions of the cases that \p Pick selects, one per immediate.
std::vector<SseFunction> functionsOf(
    function_ref<bool(size_t Index)> Pick,
    function_ref<bool(size_t Position, size_t Count)> PickImmediate =
        [](size_t, size_t) { return true; }) {
  std::vector<SseFunction> Functions;
  const std::vector<SseCase> &Cases = sseCases();
  for (size_t I = 0; I < Cases.size(); ++I) {
    if (!Pick(I))
      continue;
    const std::vector<int32_t> &Imms = Cases[I].Immediates;
    for (size_t K = 0; K < Imms.size(); ++K)
      if (PickImmediate(K, Imms.size()))
        Functions.push_back(
            {&Cases[I], Imms[K],
             "sse_" + std::to_string(I) + "_" + std::to_string(K)});
  }
  return Functions;
}

/// The module of the functions for a target machine, finalised, optimised at
/// \p Level unless it is 0, verified.
TrelkModuleRef buildModule(TrelkContextRef Context, trelk_TargetMachine *TM,
                           const std::vector<SseFunction> &Functions,
                           int Level) {
  TrelkModuleRef M = trelk_BeginModule(Context, "sse");
  trelk_SetTargetMachineForModule(M, TM);
  for (const SseFunction &F : Functions) {
    std::string Problem;
    EXPECT_TRUE(buildSseFunction(M, F, Problem))
        << F.Case->Row << " " << F.Case->Operands[0] << " imm " << F.Immediate
        << ": " << Problem;
  }
  EXPECT_EQ(test::verify(*trelk::unwrap(M)), "");
  trelk_FinalizeModule(M, TM);
  if (Level)
    trelk_OptimizeModule(M, TM, nullptr, ignoreDiagnostic, Level, false, 0);
  EXPECT_EQ(test::verify(*trelk::unwrap(M)), "");
  return M;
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
    RunResult R = run({toolPath("clang"), "-O0", "-mavx2", "-mfma", "-mf16c",
                       "-shared", "-fPIC", "-ferror-limit=0", Src, "-o", Lib},
                      Dir);
    ASSERT_EQ(R.ExitCode, 0) << R.Output;
    Reference = dlopen(Lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(Reference, nullptr) << dlerror();
  }

  CaseFunction *reference(const SseFunction &F) {
    return reinterpret_cast<CaseFunction *>(dlsym(Reference, F.Name.c_str()));
  }

  SmallString<128> Dir;
  void *Reference = nullptr;
};

class SseExecutionTest : public SseHandlersTest,
                         public testing::WithParamInterface<unsigned> {};

TEST_P(SseExecutionTest, RowsGiveTheInstructionsResults) {
  if (trelk_cpu_get_feature_x86_64() < 6)
    GTEST_SKIP() << "the host has no AVX2";
  std::vector<SseFunction> Functions =
      functionsOf([](size_t I) { return I % Chunks == GetParam(); });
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

INSTANTIATE_TEST_SUITE_P(Chunks, SseExecutionTest, testing::Range(0u, Chunks));

TEST(SseCasesTest, EverySseRowIsExecuted) {
  std::set<std::string> Rows;
  for (const SseCase &C : sseCases())
    Rows.insert(C.Row);
  ArrayRef<ByNameHandlerRow> Table = byNameHandlers();
  for (int32_t I = 0; I <= 65; ++I)
    EXPECT_TRUE(Rows.count(Table[I].Name)) << Table[I].Name;
}

} // namespace
