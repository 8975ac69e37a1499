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

#include "llvm/IR/Module.h"
#include "llvm/Support/FileSystem.h"

#include <gtest/gtest.h>

#include <cstring>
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

/// The references with their C library, then the program that runs them.
std::string program(const std::vector<SseFunction> &Functions) {
  std::vector<SseFunction> References = Functions;
  for (SseFunction &F : References)
    F.Name = "ref_" + F.Name;
  return referenceSource(References, NeonPrelude, neonType) +
         runnerProgram(Functions, true);
}

/// Whether \p F's row builds plain IR for its operands: no intrinsic whose
/// name begins with \p Prefix in the function it gives.
bool avoids(const SseFunction &F, StringRef Prefix) {
  TrelkContextRef Context = trelk_CreateContext();
  TrelkModuleRef M = trelk_BeginModule(Context, "probe");
  std::string Problem;
  bool Avoids = buildSseFunction(M, F, Problem);
  for (const Function &Fn : *trelk::unwrap(M))
    if (Fn.getName().starts_with(Prefix))
      Avoids = false;
  trelk_DestroyContext(Context);
  return Avoids;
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

  // The references' outputs, function by function and set by set.
  std::vector<std::vector<unsigned char>> Expected;
  for (int Level : {0, 2}) {
    SCOPED_TRACE("level " + std::to_string(Level));
    TrelkContextRef Context = trelk_CreateContext();
    trelk_TargetMachine *TM =
        trelk_CreateTargetMachine(13, "", 11, false, 0, 0, Level, 0, 0, false);
    TrelkModuleRef M = buildModule(Context, TM, Functions, Level);
    std::string Object = objectOf(*trelk::unwrap(M), TM);
    RunResult R =
        runArmProgram(halfPrecisionArm64(), Object, Main, Dir, {InputFile});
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
      if (Level == 0)
        Expected.push_back(Want);
      std::string Problem = compareSseOutputs(*F.Case, Got.data(), Want.data());
      if (!Problem.empty() && ++Failures <= 20)
        ADD_FAILURE() << F.Case->Row << "(" << F.Case->Operands[0] << ") imm "
                      << F.Immediate << " input set " << L / 2 % InputSets
                      << ": " << Problem;
    }
    EXPECT_EQ(Failures, 0u);
  }

  // The rows of plain IR give the same on this host and on Armv7-A.
  std::vector<size_t> Plain;
  for (size_t I = 0; I < Functions.size(); ++I)
    if (avoids(Functions[I], "llvm.aarch64."))
      Plain.push_back(I);
  ASSERT_FALSE(Plain.empty());
  std::vector<SseFunction> PlainFunctions;
  std::string PlainInputs;
  for (size_t I : Plain) {
    PlainFunctions.push_back(Functions[I]);
    for (const std::vector<unsigned char> &Set : sseInputs(*Functions[I].Case))
      PlainInputs.append(Set.begin(), Set.end());
  }
  std::string PlainFile = (Dir + "/plain.bin").str();
  writeFile(PlainFile, PlainInputs);
  for (int Level : {0, 2}) {
    SCOPED_TRACE("host, level " + std::to_string(Level));
    TrelkContextRef Context = trelk_CreateContext();
    trelk_TargetMachine *TM =
        trelk_CreateTargetMachine(2, "", 6, true, 0, 0, Level, 0, 0, false);
    TrelkModuleRef M = buildModule(Context, TM, PlainFunctions, Level);
    TrelkJitRef Jit = trelk_CreateJIT(Context, TM);
    trelk_JITRegisterModule(Jit, M);
    unsigned Failures = 0;
    for (size_t P = 0; P < Plain.size(); ++P) {
      const SseFunction &F = Functions[Plain[P]];
      auto *Lib =
          reinterpret_cast<void (*)(const unsigned char *, unsigned char *)>(
              trelk_JITCompileFunction(Jit, M, F.Name.c_str(), nullptr));
      ASSERT_NE(Lib, nullptr) << F.Name;
      std::vector<std::vector<unsigned char>> Sets = sseInputs(*F.Case);
      for (unsigned S = 0; S < InputSets; ++S) {
        alignas(64) unsigned char Out[OutputBytes];
        std::memset(Out, Untouched, OutputBytes);
        Lib(Sets[S].data(), Out);
        std::string Problem = compareSseOutputs(
            *F.Case, Out, Expected[Plain[P] * InputSets + S].data());
        if (!Problem.empty() && ++Failures <= 20)
          ADD_FAILURE() << F.Case->Row << " imm " << F.Immediate << " set " << S
                        << ": " << Problem;
      }
    }
    EXPECT_EQ(Failures, 0u);
    trelk_DestroyJIT(Jit);
    trelk_DestroyContext(Context);
  }
  // Integer rows only: Armv7-A's NEON flushes denormals and gives the
  // default NaN, and without a fused multiply-add llvm.fma becomes a call
  // of the C library, whose float arguments this platform's triple passes
  // by another convention than the hard-float library.
  std::vector<size_t> Armv7;
  std::vector<SseFunction> Armv7Functions;
  std::string Armv7Inputs;
  for (size_t I : Plain)
    if (laneType(Functions[I].Case->Result).Kind != 'f' &&
        laneType(Functions[I].Case->Operands[0]).Kind != 'f') {
      Armv7.push_back(I);
      Armv7Functions.push_back(Functions[I]);
      for (const std::vector<unsigned char> &Set :
           sseInputs(*Functions[I].Case))
        Armv7Inputs.append(Set.begin(), Set.end());
    }
  std::string Armv7File = (Dir + "/armv7.bin").str();
  writeFile(Armv7File, Armv7Inputs);
  if (!Armv7.empty()) {
    SCOPED_TRACE("armv7a, level 2");
    TrelkContextRef Context = trelk_CreateContext();
    trelk_TargetMachine *TM =
        trelk_CreateTargetMachine(13, "", 8, false, 0, 0, 2, 0, 0, false);
    TrelkModuleRef M = buildModule(Context, TM, Armv7Functions, 2);
    std::string Object = objectOf(*trelk::unwrap(M), TM);
    RunResult R =
        runArmProgram(armv7Linux(), Object,
                      runnerProgram(Armv7Functions, false), Dir, {Armv7File});
    trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(Context);
    ASSERT_EQ(R.ExitCode, 0) << R.Output.substr(0, 2000);
    SmallVector<StringRef, 0> Lines;
    StringRef(R.Output).split(Lines, '\n', -1, /*KeepEmpty=*/false);
    ASSERT_EQ(Lines.size(), Armv7.size() * InputSets);
    unsigned Failures = 0;
    for (size_t L = 0; L < Lines.size(); ++L) {
      size_t Index = Armv7[L / InputSets];
      std::vector<unsigned char> Got = unhex(Lines[L]);
      ASSERT_EQ(Got.size(), size_t(OutputBytes));
      std::string Problem =
          compareSseOutputs(*Functions[Index].Case, Got.data(),
                            Expected[Index * InputSets + L % InputSets].data());
      if (!Problem.empty() && ++Failures <= 20)
        ADD_FAILURE() << Functions[Index].Case->Row << " imm "
                      << Functions[Index].Immediate << " set " << L % InputSets
                      << ": " << Problem;
    }
    EXPECT_EQ(Failures, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Chunks, NeonHandlersTest, testing::Range(0u, Chunks));

// The rounding doubling multiply-accumulates are composed of two saturating
// steps; where the fused SQRDMLAH and SQRDMLSH round once they differ.
TEST_F(NeonHandlersTest, ComposedMultiplyAccumulateDiffersFromTheFusedOne) {
  const SseCase Cases[] = {{"emulated.vqrdmlahh.lane",
                            {"i16", "i16", "i16x4"},
                            "i16",
                            "vqrdmlahh_lane_s16(a, b, c, IMM)",
                            {0}},
                           {"emulated.vqrdmlshh.lane",
                            {"i16", "i16", "i16x4"},
                            "i16",
                            "vqrdmlshh_lane_s16(a, b, c, IMM)",
                            {0}}};
  // (a, b, c lane 0): the composed and the fused results.
  struct Input {
    int16_t A, B, C, Composed, Fused;
  };
  const Input Inputs[] = {{-1, INT16_MIN, INT16_MIN, 32766, 32767},
                          {0, 16384, 1, -1, 0}};
  std::vector<SseFunction> Functions;
  for (unsigned I = 0; I < 2; ++I)
    Functions.push_back({&Cases[I], 0, "fused_" + std::to_string(I)});
  std::string Sets;
  for (unsigned I = 0; I < 2; ++I)
    for (unsigned S = 0; S < InputSets; ++S) {
      std::vector<unsigned char> In(InputBytes, 0);
      const Input &V = Inputs[I];
      std::memcpy(&In[0], &V.A, 2);
      std::memcpy(&In[32], &V.B, 2);
      std::memcpy(&In[64], &V.C, 2);
      Sets.append(In.begin(), In.end());
    }
  std::string File = (Dir + "/fused.bin").str();
  writeFile(File, Sets);
  TrelkContextRef Context = trelk_CreateContext();
  trelk_TargetMachine *TM =
      trelk_CreateTargetMachine(13, "", 11, false, 0, 0, 2, 0, 0, false);
  TrelkModuleRef M = buildModule(Context, TM, Functions, 2);
  std::string Object = objectOf(*trelk::unwrap(M), TM);
  RunResult R = runArmProgram(halfPrecisionArm64(), Object, program(Functions),
                              Dir, {File});
  trelk_DestroyTargetMachine(TM);
  trelk_DestroyContext(Context);
  ASSERT_EQ(R.ExitCode, 0) << R.Output.substr(0, 2000);
  SmallVector<StringRef, 0> Lines;
  StringRef(R.Output).split(Lines, '\n', -1, /*KeepEmpty=*/false);
  ASSERT_EQ(Lines.size(), 2 * 2 * InputSets);
  for (unsigned I = 0; I < 2; ++I) {
    SCOPED_TRACE(Cases[I].Row);
    std::vector<unsigned char> Lib = unhex(Lines[2 * I * InputSets]);
    std::vector<unsigned char> Ref = unhex(Lines[2 * I * InputSets + 1]);
    int16_t Got, Fused;
    std::memcpy(&Got, Lib.data(), 2);
    std::memcpy(&Fused, Ref.data(), 2);
    EXPECT_EQ(Got, Inputs[I].Composed);
    EXPECT_EQ(Fused, Inputs[I].Fused);
  }
}

// A lane zero-extended and shifted left by its own width is negative in the
// wide type when it was 128 or more: optimised at level 2, a sign test of
// the result sees it.
TEST(NeonShiftTest, LongShiftByTheWidthKeepsTheSignBit) {
  struct Shape {
    const char *Row;
    unsigned Bits, Lanes;
  };
  const Shape Shapes[] = {{"emulated.vushll", 8, 8},
                          {"emulated.vushll", 16, 4},
                          {"emulated.vushll", 32, 2},
                          {"emulated.vushll.high", 8, 16},
                          {"emulated.vushll.high", 32, 4}};
  TrelkContextRef Context = trelk_CreateContext();
  trelk_TargetMachine *TM =
      trelk_CreateTargetMachine(2, "", 6, true, 0, 0, 2, 0, 0, false);
  TrelkModuleRef M = trelk_BeginModule(Context, "sign");
  trelk_SetTargetMachineForModule(M, TM);
  TrelkTypeRef Ptr = trelk_GetBuiltinType(Context, 17);
  for (unsigned I = 0; I < std::size(Shapes); ++I) {
    const Shape &S = Shapes[I];
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(M, trelk_GetBuiltinType(Context, 0), 0,
                            ("sign" + std::to_string(I)).c_str());
    trelk_AddFunctionParameter(D, Ptr, "in", false, 0, 0);
    trelk_AddFunctionParameter(D, Ptr, "out", false, 0, 0);
    TrelkFunctionBodyBuilderRef B =
        trelk_BeginFunctionBody(trelk_EndFunction(D), nullptr);
    auto &IR = *trelk::unwrap(B);
    Type *Narrow = FixedVectorType::get(IR.getIntNTy(S.Bits), S.Lanes);
    Value *A = IR.CreateLoad(Narrow, trelk::unwrap(trelk_LoadArgument(B, 0)));
    Value *R =
        trelk_Intrinsic_byname(IR, S.Row, {A}, int32_t(S.Bits), 0, 32, nullptr);
    ASSERT_NE(R, nullptr);
    Value *Negative =
        IR.CreateSExt(IR.CreateICmpSLT(R, Constant::getNullValue(R->getType())),
                      R->getType());
    IR.CreateStore(Negative, trelk::unwrap(trelk_LoadArgument(B, 1)));
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
  }
  trelk_FinalizeModule(M, TM);
  trelk_OptimizeModule(M, TM, nullptr, ignoreDiagnostic, 2, false, 0);
  ASSERT_EQ(test::verify(*trelk::unwrap(M)), "");
  TrelkJitRef Jit = trelk_CreateJIT(Context, TM);
  trelk_JITRegisterModule(Jit, M);
  for (unsigned I = 0; I < std::size(Shapes); ++I) {
    const Shape &S = Shapes[I];
    SCOPED_TRACE(std::string(S.Row) + " of " + std::to_string(S.Bits) +
                 "-bit lanes");
    auto *F = reinterpret_cast<void (*)(const void *, void *)>(
        trelk_JITCompileFunction(Jit, M, ("sign" + std::to_string(I)).c_str(),
                                 nullptr));
    ASSERT_NE(F, nullptr);
    // Lane k holds k * 37 in its top byte: both signs, high half as well.
    alignas(16) unsigned char In[16] = {}, Out[64];
    unsigned Bytes = S.Bits / 8;
    for (unsigned K = 0; K < S.Lanes; ++K)
      In[K * Bytes + Bytes - 1] = (unsigned char)(K * 37 + 100);
    std::memset(Out, Untouched, sizeof Out);
    F(In, Out);
    unsigned First = StringRef(S.Row).ends_with("high") ? S.Lanes / 2 : 0;
    unsigned Results =
        StringRef(S.Row).ends_with("high") ? S.Lanes / 2 : S.Lanes;
    for (unsigned K = 0; K < Results; ++K) {
      bool Set = In[(First + K) * Bytes + Bytes - 1] >= 128;
      for (unsigned J = 0; J < 2 * Bytes; ++J)
        EXPECT_EQ(Out[K * 2 * Bytes + J], Set ? 0xff : 0) << "lane " << K;
    }
  }
  trelk_DestroyJIT(Jit);
  trelk_DestroyContext(Context);
}

TEST(NeonCasesTest, EveryNeonRowIsExecuted) {
  std::set<std::string> Rows;
  for (const SseCase &C : neonCases())
    Rows.insert(C.Row);
  for (const ByNameHandlerRow &Row : byNameHandlers())
    if (Row.Index >= 66 && Row.Index <= 153) {
      EXPECT_TRUE(Rows.count(Row.Name)) << Row.Name;
    }
}

} // namespace
