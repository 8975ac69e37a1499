//===- arm_neon_provider_test.cpp - Bodies from the embedded Arm modules -===//
//
// Modules that call Arm functions are finalised, written as objects, linked
// with lld against Debian's cross C libraries and run under qemu, beside the
// same intrinsics compiled by clang.
//
//===----------------------------------------------------------------------===//

#include "builder/c_api_wrapping.h"
#include "intrinsics/arm_neon_provider.h"
#include "intrinsics/intrinsic_providers.h"
#include "support/cross.h"
#include "support/jit.h"
#include "support/programs.h"
#include "target/90_target.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

// One call: the function's name after its prefix, IR and C types of the
// result and the arguments. Argument k is read from byte 16 * k of the input,
// the result of row r is stored at byte 16 * r of the output.
struct Call {
  // Prefix plus Name is the symbol the IR module declares; Name alone goes to the C side, so the
  // two together must spell the provider's full function name.
  const char *Prefix;
  const char *Name;
  // Pasted verbatim into IR text. It has to describe the same bytes as CResult, just as IRArgs
  // must pair up with CArgs entry by entry, because both programs are compared on raw output.
  const char *IRResult;
  std::vector<const char *> IRArgs;
  const char *CResult;
  std::vector<const char *> CArgs;
};

// Run for both targets, so a row added here has to exist on 32-bit Arm too.
const std::vector<Call> CommonCalls = {
    {"trelk_armneon_",
     "vaddq_f32",
     "<4 x float>",
     {"<4 x float>", "<4 x float>"},
     "float32x4_t",
     {"float32x4_t", "float32x4_t"}},
    {"trelk_armneon_",
     "vmulq_s32",
     "<4 x i32>",
     {"<4 x i32>", "<4 x i32>"},
     "int32x4_t",
     {"int32x4_t", "int32x4_t"}},
    {"trelk_armneon_",
     "vqaddq_s16",
     "<8 x i16>",
     {"<8 x i16>", "<8 x i16>"},
     "int16x8_t",
     {"int16x8_t", "int16x8_t"}},
    {"trelk_armneon_",
     "vcntq_u8",
     "<16 x i8>",
     {"<16 x i8>"},
     "uint8x16_t",
     {"uint8x16_t"}},
    {"trelk_armneon_",
     "vpadd_s32",
     "<2 x i32>",
     {"<2 x i32>", "<2 x i32>"},
     "int32x2_t",
     {"int32x2_t", "int32x2_t"}},
    {"trelk_armneon_",
     "vrecpeq_f32",
     "<4 x float>",
     {"<4 x float>"},
     "float32x4_t",
     {"float32x4_t"}},
};

// Appended after the common rows for the 64-bit target only, which makes the first of these row 6
// there. Scalar results fill just the first bytes of their output slot.
const std::vector<Call> Arm64Calls = {
    {"trelk_armneon_",
     "vaddvq_s32",
     "i32",
     {"<4 x i32>"},
     "int32_t",
     {"int32x4_t"}},
    {"trelk_armneon_",
     "vmaxvq_f32",
     "float",
     {"<4 x float>"},
     "float32_t",
     {"float32x4_t"}},
    {"trelk_arm64_",
     "vdotq_s32",
     "<4 x i32>",
     {"<4 x i32>", "<16 x i8>", "<16 x i8>"},
     "int32x4_t",
     {"int32x4_t", "int8x16_t", "int8x16_t"}},
    {"trelk_arm64_",
     "vsha256hq_u32",
     "<4 x i32>",
     {"<4 x i32>", "<4 x i32>", "<4 x i32>"},
     "uint32x4_t",
     {"uint32x4_t", "uint32x4_t", "uint32x4_t"}},
    {"trelk_arm64_",
     "__crc32b",
     "i32",
     {"i32", "i8"},
     "uint32_t",
     {"uint32_t", "uint8_t"}},
};

/// @trelk_test_run(in, out): every call, through declarations.
std::string moduleIR(const std::vector<Call> &Calls) {
  // Declarations gather in IR and instructions in Body, since one loop produces both but a
  // declaration cannot stand inside a function.
  std::string IR, Body;
  for (size_t R = 0; R < Calls.size(); ++R) {
    const Call &C = Calls[R];
    std::string Args, Decl;
    for (size_t K = 0; K < C.IRArgs.size(); ++K) {
      // All calls share one function body, so names carry row and argument to stay unique: %a2_1
      // is the second argument of row 2, read from byte 16.
      std::string V = "%a" + std::to_string(R) + "_" + std::to_string(K);
      Body += "  " + V + ".p = getelementptr i8, ptr %in, i64 " +
              std::to_string(16 * K) + "\n";
      // Without the explicit align 1, LLVM would assume the natural alignment of the vector type,
      // which the buffers behind %in and %out need not have.
      Body +=
          "  " + V + " = load " + C.IRArgs[K] + ", ptr " + V + ".p, align 1\n";
      Args += std::string(K ? ", " : "") + C.IRArgs[K] + " " + V;
      Decl += std::string(K ? ", " : "") + C.IRArgs[K];
    }
    std::string Res = "%r" + std::to_string(R);
    IR += std::string("declare ") + C.IRResult + " @" + C.Prefix + C.Name +
          "(" + Decl + ")\n";
    Body += "  " + Res + " = call " + C.IRResult + " @" + C.Prefix + C.Name +
            "(" + Args + ")\n";
    // Every row gets a full 16-byte slot whatever its result size. vpadd_s32 in row 4 writes bytes
    // 64 to 71 and leaves 72 to 79 untouched. The 11 rows of the 64-bit target need 176 output
    // bytes.
    Body += "  " + Res + ".p = getelementptr i8, ptr %out, i64 " +
            std::to_string(16 * R) + "\n";
    Body += "  store " + std::string(C.IRResult) + " " + Res + ", ptr " + Res +
            ".p, align 1\n";
  }
  return IR + "define void @trelk_test_run(ptr %in, ptr %out) {\n" + Body +
         "  ret void\n}\n";
}

// Drops the prefix, as clang knows the intrinsics by their plain names. The order is kept, so row
// r means the same call in both programs.
std::vector<NeonCall> neonCalls(const std::vector<Call> &Calls) {
  std::vector<NeonCall> Neon;
  for (const Call &C : Calls)
    Neon.push_back({C.Name, C.CResult,
                    std::vector<std::string>(C.CArgs.begin(), C.CArgs.end())});
  return Neon;
}

// Processor selects the target machine and Linux the environment the object is run in; the two
// must describe the same architecture.
struct Target {
  uint32_t Processor;
  std::vector<Call> Calls;
  ArmLinux Linux;
};

// Owns whatever a test creates: modules and machines are recorded as they are made and released in
// TearDown, so tests use them without freeing them.
class ArmNeonProviderTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    // The call returns an error code that is true on failure, hence ASSERT_FALSE.
    ASSERT_FALSE(sys::fs::createUniqueDirectory("trelk-armneon", Dir));
  }
  void TearDown() override {
    // Modules refer to types and constants owned by the context, so they have to be gone before it
    // is destroyed.
    Modules.clear();
    for (trelk_TargetMachine *TM : Machines)
      trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(Context);
    sys::fs::remove_directories(Dir);
  }

  // Only the processor varies between tests. The result stays owned by the fixture.
  trelk_TargetMachine *machine(uint32_t Processor) {
    Machines.push_back(trelk_CreateTargetMachine(13, "", Processor, false, 0, 0,
                                                 2, 0, 0, false));
    return Machines.back();
  }

  // The returned reference stays valid when later calls grow the vector, because the vector holds
  // pointers and not the modules themselves.
  Module &parse(StringRef IR) {
    SMDiagnostic Err;
    std::unique_ptr<Module> M =
        parseAssemblyString(IR, Err, *trelk::unwrap(Context));
    EXPECT_TRUE(M) << Err.getMessage().str();
    Modules.push_back(std::move(M));
    return *Modules.back();
  }

  TrelkContextRef Context = nullptr;
  std::vector<std::unique_ptr<Module>> Modules;
  std::vector<trelk_TargetMachine *> Machines;
  SmallString<128> Dir;
};

TEST_F(ArmNeonProviderTest, FinalisedModulesRunAsClangsIntrinsics) {
  std::vector<Call> Arm64 = CommonCalls;
  Arm64.insert(Arm64.end(), Arm64Calls.begin(), Arm64Calls.end());
  const Target Targets[] = {{9, Arm64, arm64Linux()},
                            {8, CommonCalls, armv7Linux()}};
  for (const Target &T : Targets) {
    SCOPED_TRACE(T.Linux.Name);
    Module &M = parse(moduleIR(T.Calls));
    trelk_TargetMachine *TM = machine(T.Processor);
    trelk_SetTargetMachineForModule(trelk::wrap(&M), TM);
    trelk_FinalizeModule(trelk::wrap(&M), TM);
    // An empty string means the verifier found nothing; the assertion stops here so that no broken
    // module reaches code generation.
    ASSERT_EQ(test::verify(M), "");
    // Finalisation must have turned each declaration into a private, inlinable definition.
    for (const Call &C : T.Calls) {
      Function *F = M.getFunction(std::string(C.Prefix) + C.Name);
      ASSERT_NE(F, nullptr) << C.Name;
      EXPECT_FALSE(F->isDeclaration()) << C.Name;
      EXPECT_TRUE(F->hasInternalLinkage()) << C.Name;
      EXPECT_TRUE(F->hasFnAttribute(Attribute::AlwaysInline)) << C.Name;
      EXPECT_EQ(F->getCallingConv(), CallingConv::C) << C.Name;
      // A target-cpu attribute left on a body would override the CPU of the machine the module is
      // compiled for.
      EXPECT_FALSE(F->hasFnAttribute("target-cpu")) << C.Name;
    }

    // The last argument is the number of 16-byte result rows to compare: 11 for processor 9, 6 for
    // processor 8.
    expectEqualNeonOutputs(runArmProgram(T.Linux, objectOf(M, TM),
                                         neonComparisonMain(neonCalls(T.Calls)),
                                         Dir),
                           T.Calls.size());
  }
}

// A function only the half-precision module has: found on the 64-bit Arm
// processors, fatal elsewhere.
TEST_F(ArmNeonProviderTest, HalfPrecisionModuleServesOnly64BitArm) {
  // Calls the provider directly, without finalising, so its return value and the linkage it leaves
  // can be checked.
  for (uint32_t Processor : {9u, 11u, 12u}) {
    SCOPED_TRACE(Processor);
    Module &M = parse(R"(
declare <4 x i32> @trelk_arm64_vdotq_s32(<4 x i32>, <16 x i8>, <16 x i8>)
declare <4 x float> @trelk_armneon_vaddq_f32(<4 x float>, <4 x float>)
declare float @other(float)
)");
    trelk_TargetMachine *TM = machine(Processor);
    trelk_SetTargetMachineForModule(trelk::wrap(&M), TM);
    for (const char *Name :
         {"trelk_arm64_vdotq_s32", "trelk_armneon_vaddq_f32"}) {
      Function *F = M.getFunction(Name);
      EXPECT_TRUE(ArmNeonIntrinsicProvider(*F, *TM, false)) << Name;
      EXPECT_FALSE(F->isDeclaration()) << Name;
      // Expects a comdat keyed by the function's own name. The null check turns a missing comdat
      // into a failed comparison instead of a crash.
      EXPECT_EQ(F->getComdat() ? F->getComdat()->getName() : "", Name);
    }
    // A name with neither prefix is declined by returning false, and the declaration stays as it
    // was.
    EXPECT_FALSE(ArmNeonIntrinsicProvider(*M.getFunction("other"), *TM, true));
    EXPECT_TRUE(M.getFunction("other")->isDeclaration());
    EXPECT_EQ(test::verify(M), "");
  }
}

// The first name has no prefix and the second lacks the underscore that ends it; both are refused
// without a fatal error.
TEST_F(ArmNeonProviderTest, OtherNamesAreRefused) {
  Module &M = parse(R"(
declare <4 x float> @vaddq_f32(<4 x float>, <4 x float>)
declare <4 x float> @trelk_armneonvaddq_f32(<4 x float>, <4 x float>)
)");
  trelk_TargetMachine *TM = machine(9);
  trelk_SetTargetMachineForModule(trelk::wrap(&M), TM);
  for (Function &F : M) {
    EXPECT_FALSE(ArmNeonIntrinsicProvider(F, *TM, true)) << F.getName().str();
    EXPECT_TRUE(F.isDeclaration());
  }
}

// The fatal message is compared whole by an error callback in the child.
std::string ExpectedMessage;

// Reports the comparison through the exit status, 0 for an exact match and 1 otherwise. _Exit ends
// the child at once, without running static destructors or exit handlers.
void exitOnExpectedMessage(const char *Message) {
  std::_Exit(Message == ExpectedMessage ? 0 : 1);
}

class ArmNeonProviderDeathTest : public ArmNeonProviderTest {
protected:
  void SetUp() override {
    // In this style the child re-executes the test binary and runs the test again from its start,
    // including SetUp, so the flag has to be set before the first EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ArmNeonProviderTest::SetUp();
  }
};

// Goes through trelk_FinalizeModule, unlike the direct provider tests, and expects the error to
// name the complete symbol.
TEST_F(ArmNeonProviderDeathTest, MissingFunctionIsFatal) {
  struct Row {
    uint32_t Processor;
    const char *Name;
  };
  const Row Rows[] = {
      {8, "trelk_arm64_vdotq_s32"},       // half precision only
      {10, "trelk_arm64_vdotq_s32"},      // likewise on Thumb-2
      {8, "trelk_armneon_vaddvq_s32"},    // AArch64 only
      {9, "trelk_armneon_no_such_thing"}, // nowhere
      {9, "x_trelk_arm64_vdotq_s32"},     // the prefix in the middle
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // One module per row, so the function named in the message can only be the one under test. The
    // signature is the same for all rows because the lookup fails on the name.
    Module &M = parse(std::string("declare void @") + R.Name + "(<4 x i32>)\n");
    trelk_TargetMachine *TM = machine(R.Processor);
    trelk_SetTargetMachineForModule(trelk::wrap(&M), TM);
    // The block runs in the child, so ExpectedMessage and the error handler are set only there. If
    // finalisation returned normally, the child would not exit and the expectation would fail.
    EXPECT_EXIT(
        {
          ExpectedMessage =
              std::string("Unable to find Arm Neon function `") + R.Name + "`";
          trelk_InstallErrorHandler(exitOnExpectedMessage);
          trelk_FinalizeModule(trelk::wrap(&M), TM);
        },
        testing::ExitedWithCode(0), "")
        << R.Processor;
  }
}

} // namespace
