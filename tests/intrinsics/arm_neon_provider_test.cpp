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
#include "support/jit.h"
#include "support/programs.h"
#include "target/90_target.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

// UserData has to point to a std::string. The length is passed on, so the text needs no
// terminating zero and several messages pile up in one string.
void collect(void *UserData, const char *Text, size_t Length) {
  static_cast<std::string *>(UserData)->append(Text, Length);
}

// Receives the object file piece by piece, in order. Zero bytes inside the object survive because
// the append goes by length, not by terminator.
void appendBytes(void *UserData, const char *Bytes, size_t Length) {
  static_cast<std::string *>(UserData)->append(Bytes, Length);
}

// Overwrites Length bytes that appendBytes has already stored, for a writer that goes back to fill
// in an earlier field. As many bytes go in as come out, so the string keeps its size and later
// offsets stay valid. The range must lie inside what was appended: replace throws for an offset
// past the end.
void patchBytes(void *UserData, const char *Bytes, size_t Length,
                uint64_t Offset) {
  static_cast<std::string *>(UserData)->replace(Offset, Length, Bytes, Length);
}

// One call: the function's name after its prefix, IR and C types of the
// result and the arguments. Argument k is read from byte 16 * k of the input,
// the result of row r is stored at byte 16 * r of the output.
struct Call {
  // Kept apart from Name because the two sides need different spellings: moduleIR declares Prefix
  // + Name, while mainSource calls the bare Name, which is clang's intrinsic.
  const char *Prefix;
  const char *Name;
  // At most 16 bytes wide, since the next row's result starts 16 bytes further on. A narrower
  // result leaves the rest of its slot untouched.
  const char *IRResult;
  // Must match CArgs in count, order and width, because both sides read argument k from the same
  // offset. Three arguments are the limit: the third takes bytes 32 to 47 and the input buffer has
  // 48.
  std::vector<const char *> IRArgs;
  const char *CResult;
  std::vector<const char *> CArgs;
};

// Run on both targets, so only intrinsics that 32-bit Neon also has may be added here. vpadd_s32
// is row 4 with an 8-byte result: it fills output bytes 64 to 71, and 72 to 79 keep their fill
// pattern on both sides.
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

// Appended to the common rows for the 64-bit target only. The dot product, SHA-256 and CRC rows
// also need their features in that target's clang flags, or the reference program does not
// compile.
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
  // Declarations and body grow in separate strings because the calls all sit in one function while
  // each declaration stands outside it. A function may appear only once in Calls: the IR parser
  // rejects a second declaration of the same name.
  std::string IR, Body;
  for (size_t R = 0; R < Calls.size(); ++R) {
    const Call &C = Calls[R];
    std::string Args, Decl;
    for (size_t K = 0; K < C.IRArgs.size(); ++K) {
      // Row and argument number together keep the value names unique within the single function,
      // for example %a2_1 for the second argument of the third call.
      std::string V = "%a" + std::to_string(R) + "_" + std::to_string(K);
      Body += "  " + V + ".p = getelementptr i8, ptr %in, i64 " +
              std::to_string(16 * K) + "\n";
      // The buffers are plain byte arrays in the C program, so nothing promises the 16-byte
      // alignment a vector load would otherwise assume. The store below states align 1 for the
      // same reason.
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
    // Each row owns 16 output bytes whatever its width, so row 3 starts at byte 48 here and in
    // ref_run.
    Body += "  " + Res + ".p = getelementptr i8, ptr %out, i64 " +
            std::to_string(16 * R) + "\n";
    Body += "  store " + std::string(C.IRResult) + " " + Res + ", ptr " + Res +
            ".p, align 1\n";
  }
  return IR + "define void @trelk_test_run(ptr %in, ptr %out) {\n" + Body +
         "  ret void\n}\n";
}

/// A program that runs @trelk_test_run and clang's own intrinsics on the same
/// input and prints both outputs in hexadecimal.
std::string mainSource(const std::vector<Call> &Calls) {
  // Every call gets a block of its own in the generated C, so the names a0, a1 and r can be reused
  // with different types.
  std::string Ref;
  for (size_t R = 0; R < Calls.size(); ++R) {
    const Call &C = Calls[R];
    std::string Args;
    Ref += "  {\n";
    for (size_t K = 0; K < C.CArgs.size(); ++K) {
      std::string V = "a" + std::to_string(K);
      // memcpy reads the bytes without any demand on alignment, and sizeof takes just as many as
      // the type holds: one byte for the uint8_t of __crc32b, 16 for a vector.
      Ref += std::string("    ") + C.CArgs[K] + " " + V + ";\n    memcpy(&" +
             V + ", in + " + std::to_string(16 * K) + ", sizeof " + V + ");\n";
      Args += (K ? ", " : "") + V;
    }
    Ref += std::string("    ") + C.CResult + " r = " + C.Name + "(" + Args +
           ");\n    memcpy(out + " + std::to_string(16 * R) +
           ", &r, sizeof r);\n  }\n";
  }
  // Six common calls give 96 bytes and the eleven 64-bit calls 176. The same number sizes both
  // arrays and bounds the printing loop.
  std::string Size = std::to_string(16 * Calls.size());
  // Eight floats fill input bytes 0 to 31 and a fixed generator fills 32 to 47, so every run sees
  // the same input. Both outputs start as 0xa5: slots that a narrow result fills only partly still
  // compare equal, and a stray write by one side shows up as a difference. Printing raw bytes
  // makes the comparison exact to the bit, including the sign of zero.
  return R"(#include <arm_neon.h>
#include <arm_acle.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
void trelk_test_run(const unsigned char *in, unsigned char *out);
static void ref_run(const unsigned char *in, unsigned char *out) {
)" + Ref +
         R"(}
static void print(const char *tag, const unsigned char *bytes) {
  printf("%s ", tag);
  for (int i = 0; i < )" +
         Size + R"(; ++i)
    printf("%02x", bytes[i]);
  printf("\n");
}
int main(void) {
  static const float floats[8] = {1.5f, -2.25f, 3.0e10f, 0.1f,
                                  -0.0f, 7.75f, 1.0e-3f, -65504.0f};
  unsigned char in[48], lib[)" +
         Size + R"(], ref[)" + Size + R"(];
  memcpy(in, floats, sizeof floats);
  uint32_t state = 12345u;
  for (int i = 32; i < 48; ++i) {
    state = state * 1103515245u + 12345u;
    in[i] = (unsigned char)(state >> 16);
  }
  memset(lib, 0xa5, sizeof lib);
  memset(ref, 0xa5, sizeof ref);
  trelk_test_run(in, lib);
  ref_run(in, ref);
  print("lib", lib);
  print("ref", ref);
  return 0;
}
)";
}

// Ties one processor number of the library to the toolchain that builds and runs the reference for
// it.
struct Target {
  const char *Name;
  // Has to select the same architecture as the --target flag in ClangFlags, because the two
  // objects are linked into one program.
  uint32_t Processor;
  std::vector<Call> Calls;
  std::vector<std::string> ClangFlags;
  // Used three times: for the C headers, for the startup files and libc at link time, and as the
  // prefix under which qemu finds the dynamic linker.
  std::string Sysroot;
  // Recorded in the executable as an absolute path without the sysroot. qemu's -L option puts the
  // sysroot in front of it when the program starts.
  std::string DynamicLinker;
  std::string Qemu;
};

// Owns everything the tests create: the context, the parsed modules, the target machines and a
// scratch directory. Tests take references and pointers from parse and machine and must not free
// them.
class ArmNeonProviderTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    // The call returns an error code that converts to true on failure, hence the inverted
    // assertion.
    ASSERT_FALSE(sys::fs::createUniqueDirectory("trelk-armneon", Dir));
  }
  void TearDown() override {
    // Modules go first because an LLVM module uses types and constants owned by its context and
    // must not outlive it.
    Modules.clear();
    for (trelk_TargetMachine *TM : Machines)
      trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(Context);
    sys::fs::remove_directories(Dir);
  }

  std::string path(StringRef Name) const { return (Dir + "/" + Name).str(); }

  // Makes a new machine on each call, differing only in the processor number. The fixture keeps
  // the pointer and destroys it in TearDown.
  trelk_TargetMachine *machine(uint32_t Processor) {
    Machines.push_back(trelk_CreateTargetMachine(13, "", Processor, false, 0, 0,
                                                 2, 0, 0, false));
    return Machines.back();
  }

  // The returned reference stays valid when later calls grow the vector, since the vector moves
  // only the owning pointers and not the modules themselves.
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

// For each target the module is finalised and checked, written as an object, linked with a
// clang-built main program and run. The program calls both versions on the same input, and the
// test compares the two lines it prints.
TEST_F(ArmNeonProviderTest, FinalisedModulesRunAsClangsIntrinsics) {
  std::vector<Call> Arm64 = CommonCalls;
  Arm64.insert(Arm64.end(), Arm64Calls.begin(), Arm64Calls.end());
  const Target Targets[] = {
      {"aarch64",
       9,
       Arm64,
       {"--target=aarch64-linux-gnu", "-march=armv8.2-a+dotprod+crc+sha2"},
       "/usr/aarch64-linux-gnu",
       "/lib/ld-linux-aarch64.so.1",
       "qemu-aarch64"},
      {"armv7",
       8,
       CommonCalls,
       {"--target=arm-linux-gnueabihf", "-march=armv7-a", "-mfpu=neon",
        "-mfloat-abi=hard"},
       "/usr/arm-linux-gnueabihf",
       "/lib/ld-linux-armhf.so.3",
       "qemu-arm"},
  };
  for (const Target &T : Targets) {
    SCOPED_TRACE(T.Name);
    Module &M = parse(moduleIR(T.Calls));
    trelk_TargetMachine *TM = machine(T.Processor);
    // The module is tied to its machine before anything is resolved, and the same machine is used
    // for finalising and for writing the object.
    trelk_SetTargetMachineForModule(trelk::wrap(&M), TM);
    trelk_FinalizeModule(trelk::wrap(&M), TM);
    // Stops here if finalising produced invalid IR, so that code generation never sees it.
    ASSERT_EQ(test::verify(M), "");
    // After finalising, no Arm function may be left as a declaration, or the link would look for a
    // symbol nobody defines. Internal linkage keeps the bodies out of the object's exported
    // symbols, and the C convention has to agree with the plain calls moduleIR wrote.
    for (const Call &C : T.Calls) {
      Function *F = M.getFunction(std::string(C.Prefix) + C.Name);
      ASSERT_NE(F, nullptr) << C.Name;
      EXPECT_FALSE(F->isDeclaration()) << C.Name;
      EXPECT_TRUE(F->hasInternalLinkage()) << C.Name;
      EXPECT_TRUE(F->hasFnAttribute(Attribute::AlwaysInline)) << C.Name;
      EXPECT_EQ(F->getCallingConv(), CallingConv::C) << C.Name;
      EXPECT_FALSE(F->hasFnAttribute("target-cpu")) << C.Name;
    }

    std::string Object;
    trelk_WriteModuleObjectToMemory(TM, trelk::wrap(&M), &Object, appendBytes,
                                    patchBytes);
    std::string Lib = path(std::string(T.Name) + "-lib.o");
    writeFile(Lib, Object);
    std::string Src = path(std::string(T.Name) + "-main.c");
    std::string Main = path(std::string(T.Name) + "-main.o");
    writeFile(Src, mainSource(T.Calls));
    std::vector<std::string> Clang{toolPath("clang")};
    Clang.insert(Clang.end(), T.ClangFlags.begin(), T.ClangFlags.end());
    // The flags before this fix the architecture and its extensions; the sysroot's headers serve
    // the cross target instead of the host's.
    Clang.insert(Clang.end(), {"-isystem", T.Sysroot + "/include", "-O1", "-c",
                               Src, "-o", Main});
    RunResult Compiled = run(Clang, Dir);
    ASSERT_EQ(Compiled.ExitCode, 0) << Compiled.Output;

    std::string Crt = T.Sysroot + "/lib";
    std::string Exe = path(T.Name);
    // The order matters to the linker: crt1.o and crti.o come before the program's objects and
    // crtn.o last, because crti.o and crtn.o hold the opening and closing parts of the init and
    // fini sections. The -L option precedes the -lc that relies on it.
    std::vector<std::string> Args{"trelk-armneon-test",
                                  "",
                                  "ld",
                                  "-o",
                                  Exe,
                                  "-dynamic-linker",
                                  T.DynamicLinker,
                                  Crt + "/crt1.o",
                                  Crt + "/crti.o",
                                  Main,
                                  Lib,
                                  "-L" + Crt,
                                  "-lc",
                                  Crt + "/crtn.o"};
    // Holds pointers into the strings of Args, so Args must stay unchanged until the link is done.
    // The loop takes each string by reference; a copy would leave its pointer dangling.
    std::vector<const char *> Argv;
    for (const std::string &A : Args)
      Argv.push_back(A.c_str());
    std::string Messages;
    // A true result means failure, and the collected messages then explain it.
    ASSERT_FALSE(trelk_Link(int(Argv.size()), Argv.data(), &Messages, collect))
        << Messages;

    // A host without the emulator fails the test instead of skipping it.
    ErrorOr<std::string> Qemu = sys::findProgramByName(T.Qemu);
    ASSERT_TRUE(Qemu) << T.Qemu;
    RunResult R = run({*Qemu, "-L", T.Sysroot, Exe}, Dir);
    ASSERT_EQ(R.ExitCode, 0) << R.Output;
    StringRef Out(R.Output);
    // The program prints the library's line first and the reference second; the tags are checked
    // and removed so that only the hexadecimal digits are compared.
    auto [LibLine, Rest] = Out.split('\n');
    StringRef RefLine = Rest.split('\n').first;
    ASSERT_TRUE(LibLine.consume_front("lib ")) << R.Output;
    ASSERT_TRUE(RefLine.consume_front("ref ")) << R.Output;
    // Two digits for each of 16 bytes make 32 per call: 192 for six calls, 352 for eleven. Without
    // this check two equally truncated lines would pass as equal.
    EXPECT_EQ(LibLine.size(), 32 * T.Calls.size());
    EXPECT_EQ(LibLine, RefLine);
  }
}

// A function only the half-precision module has: found on the 64-bit Arm
// processors, fatal elsewhere.
TEST_F(ArmNeonProviderTest, HalfPrecisionModuleServesOnly64BitArm) {
  // Calls the provider directly on one function at a time, without the rest of finalising, for
  // each of three processors.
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
      // Straight from the provider a body sits in a comdat named after the function. This differs
      // from the internal linkage seen after trelk_FinalizeModule.
      EXPECT_EQ(F->getComdat() ? F->getComdat()->getName() : "", Name);
    }
    // A name without an Arm prefix is declined with false and stays a declaration; it is no error.
    EXPECT_FALSE(ArmNeonIntrinsicProvider(*M.getFunction("other"), *TM, true));
    EXPECT_TRUE(M.getFunction("other")->isDeclaration());
    EXPECT_EQ(test::verify(M), "");
  }
}

// The first name has no prefix at all and the second lacks the underscore that ends it. Both are
// refused quietly, unlike a properly prefixed name that cannot be found, which is fatal.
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

// Turns the comparison into an exit code the parent can test: 0 only if the whole message matches.
// _Exit leaves at once, without running destructors or exit handlers in the child.
void exitOnExpectedMessage(const char *Message) {
  std::_Exit(Message == ExpectedMessage ? 0 : 1);
}

class ArmNeonProviderDeathTest : public ArmNeonProviderTest {
protected:
  // The threadsafe style starts the test binary afresh for the child, which runs the test again up
  // to the death statement and so builds its own context, module and machine.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ArmNeonProviderTest::SetUp();
  }
};

TEST_F(ArmNeonProviderDeathTest, MissingFunctionIsFatal) {
  struct Row {
    uint32_t Processor;
    const char *Name;
  };
  // The last row shows that finalising treats a name as an Arm function even when the prefix is
  // not at its start, and then fails to find it.
  const Row Rows[] = {
      {8, "trelk_arm64_vdotq_s32"},       // half precision only
      {10, "trelk_arm64_vdotq_s32"},      // likewise on Thumb-2
      {8, "trelk_armneon_vaddvq_s32"},    // AArch64 only
      {9, "trelk_armneon_no_such_thing"}, // nowhere
      {9, "x_trelk_arm64_vdotq_s32"},     // the prefix in the middle
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Name);
    // The module holds a declaration and no call, so the declaration alone is enough to trigger
    // the lookup. The signature is the same for every row, as only the name decides the outcome.
    Module &M = parse(std::string("declare void @") + R.Name + "(<4 x i32>)\n");
    trelk_TargetMachine *TM = machine(R.Processor);
    trelk_SetTargetMachineForModule(trelk::wrap(&M), TM);
    // The block runs only in the child, so the handler and the expected text never change the
    // parent. If finalising returned normally the child would not exit by itself, and the test
    // would fail.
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
