//===- neon_handlers_test.cpp - The NEON rows against the instructions ---===//
//
// Every NEON row, for the operand types of its NEON operations and every
// lane or shift count they take, is built through the interface for
// armv8a_halffp without optimisation and at level 2, verified, linked with
// lld against Debian's arm64 C library and run under qemu-aarch64 beside
// clang-22's <arm_neon.h> on the same inputs: the outputs agree bit for bit
// (a NaN need only be a NaN) and no byte beyond the result is written. The
// plain-IR rows also run on this host, where shift counts of the element
// width meet consumers that would expose poison.
//
//===----------------------------------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "intrinsics/by_name.h"
#include "sse_cases.h"
#include "support/cross.h"
#include "support/jit.h"
#include "support/programs.h"

#include "llvm/Support/FileSystem.h"

#include <gtest/gtest.h>

#include <set>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

constexpr unsigned Chunks = 4;

void ignoreDiagnostic(void *, uint32_t, int32_t, const char *, size_t,
                      const char *, size_t) {}

std::vector<SseFunction> neonFunctions(unsigned Chunk) {
  std::vector<SseFunction> Functions;
  const std::vector<SseCase> &Cases = neonCases();
  for (size_t I = Chunk; I < Cases.size(); I += Chunks)
    for (size_t K = 0; K < Cases[I].Immediates.size(); ++K)
      Functions.push_back(
          {&Cases[I], Cases[I].Immediates[K],
           "neon_" + std::to_string(I) + "_" + std::to_string(K)});
  return Functions;
}

/// The program: runs each library function and its reference on every input
/// set from the file argv[1], printing both outputs in hexadecimal.
std::string program(const std::vector<SseFunction> &Functions) {
  std::vector<SseFunction> References = Functions;
  for (SseFunction &F : References)
    F.Name = "ref_" + F.Name;
  std::string S = referenceSource(References, NeonPrelude, neonType);
  S += "#include <stdio.h>\n";
  std::string Table;
  for (const SseFunction &F : Functions) {
    S += "void " + F.Name + "(const unsigned char *, unsigned char *);\n";
    Table += "    {" + F.Name + ", ref_" + F.Name + "},\n";
  }
  S += "static void (*const Functions[][2])(const unsigned char *, unsigned "
       "char *) = {\n" +
       Table + "};\n";
  S += R"(int main(int argc, char **argv) {
  static unsigned char in[128] __attribute__((aligned(64)));
  static unsigned char out[64] __attribute__((aligned(64)));
  FILE *inputs = fopen(argv[1], "rb");
  if (!inputs)
    return 2;
  for (unsigned f = 0; f < sizeof Functions / sizeof Functions[0]; ++f)
    for (unsigned s = 0; s < )" +
       std::to_string(InputSets) + R"(; ++s) {
      if (fread(in, 1, sizeof in, inputs) != sizeof in)
        return 3;
      for (int k = 0; k < 2; ++k) {
        memset(out, 0xa5, sizeof out);
        Functions[f][k](in, out);
        for (unsigned i = 0; i < sizeof out; ++i)
          printf("%02x", out[i]);
        printf("\n");
      }
    }
  return 0;
}
)";
  return S;
}

std::vector<unsigned char> unhex(StringRef Line) {
  std::vector<unsigned char> Bytes;
  for (size_t I = 0; I + 1 < Line.size(); I += 2) {
    unsigned V = 0;
    Line.substr(I, 2).getAsInteger(16, V);
    Bytes.push_back((unsigned char)V);
  }
  return Bytes;
}

/// The references need the half-precision and rounding-doubling
/// instructions as well.
ArmLinux halfPrecisionArm64() {
  ArmLinux T = arm64Linux();
  T.ClangFlags.push_back("-march=armv8.2-a+dotprod+crc+sha2+fp16+rdm");
  return T;
}

class NeonHandlersTest : public testing::TestWithParam<unsigned> {
protected:
  void SetUp() override {
    ASSERT_FALSE(sys::fs::createUniqueDirectory("trelk-neon", Dir));
  }
  void TearDown() override { sys::fs::remove_directories(Dir); }
  SmallString<128> Dir;
};

TEST_P(NeonHandlersTest, RowsGiveTheInstructionsResults) {
  std::vector<SseFunction> Functions = neonFunctions(GetParam());
  ASSERT_FALSE(Functions.empty());
  std::string Inputs;
  for (const SseFunction &F : Functions)
    for (const std::vector<unsigned char> &Set : sseInputs(*F.Case))
      Inputs.append(Set.begin(), Set.end());
  std::string InputFile = (Dir + "/inputs.bin").str();
  writeFile(InputFile, Inputs);
  std::string Main = program(Functions);

  for (int Level : {0, 2}) {
    SCOPED_TRACE("level " + std::to_string(Level));
    TrelkContextRef Context = trelk_CreateContext();
    trelk_TargetMachine *TM =
        trelk_CreateTargetMachine(13, "", 11, false, 0, 0, Level, 0, 0, false);
    TrelkModuleRef M = trelk_BeginModule(Context, "neon");
    trelk_SetTargetMachineForModule(M, TM);
    for (const SseFunction &F : Functions) {
      std::string Problem;
      EXPECT_TRUE(buildSseFunction(M, F, Problem))
          << F.Case->Row << " imm " << F.Immediate << ": " << Problem;
    }
    ASSERT_EQ(test::verify(*trelk::unwrap(M)), "");
    trelk_FinalizeModule(M, TM);
    if (Level)
      trelk_OptimizeModule(M, TM, nullptr, ignoreDiagnostic, Level, false, 0);
    ASSERT_EQ(test::verify(*trelk::unwrap(M)), "");
    std::string Object = objectOf(*trelk::unwrap(M), TM);
    RunResult R = runArmProgram(halfPrecisionArm64(), Object, Main, Dir,
                                {InputFile});
    trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(Context);
    ASSERT_EQ(R.ExitCode, 0) << R.Output.substr(0, 2000);
    SmallVector<StringRef, 0> Lines;
    StringRef(R.Output).split(Lines, '\n', -1, /*KeepEmpty=*/false);
    ASSERT_EQ(Lines.size(), 2 * Functions.size() * InputSets);
    unsigned Failures = 0;
    for (size_t L = 0; L < Lines.size(); L += 2) {
      const SseFunction &F = Functions[L / 2 / InputSets];
      std::vector<unsigned char> Got = unhex(Lines[L]);
      std::vector<unsigned char> Want = unhex(Lines[L + 1]);
      ASSERT_EQ(Got.size(), size_t(OutputBytes));
      std::string Problem = compareSseOutputs(*F.Case, Got.data(), Want.data());
      if (!Problem.empty() && ++Failures <= 20)
        ADD_FAILURE() << F.Case->Row << "(" << F.Case->Operands[0] << ") imm "
                      << F.Immediate << " input set " << L / 2 % InputSets
                      << ": " << Problem;
    }
    EXPECT_EQ(Failures, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Chunks, NeonHandlersTest, testing::Range(0u, Chunks));

TEST(NeonCasesTest, EveryNeonRowIsExecuted) {
  std::set<std::string> Rows;
  for (const SseCase &C : neonCases())
    Rows.insert(C.Row);
  for (const ByNameHandlerRow &Row : byNameHandlers())
    if (Row.Index >= 66 && Row.Index <= 153)
      EXPECT_TRUE(Rows.count(Row.Name)) << Row.Name;
}

} // namespace
