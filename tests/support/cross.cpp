//===- cross.cpp - Run what the library builds for other targets ---------===//

#include "support/cross.h"

#include "llvm/Support/Program.h"

#include <gtest/gtest.h>

using namespace llvm;

namespace trelk::test {

namespace {

/// Links with the library's linker; false, with a test failure, when the
/// link fails.
bool link(const char *Flavour, const std::vector<std::string> &Args) {
  std::string Messages;
  bool Linked = linkWith(Flavour, Args, Messages);
  // EXPECT lets the function go on and return false, so that callers can turn the failure into
  // exit code -1. GoogleTest's ASSERT macros cannot be used in a function that returns a value.
  EXPECT_TRUE(Linked) << Messages;
  return Linked;
}

// Looks for the program on the path, then falls back to /usr/bin, so "qemu-arm" may become
// "/usr/bin/qemu-arm". The call is qualified because this one-argument function hides the
// two-argument one from unqualified lookup here.
std::string programPath(StringRef Name) {
  return trelk::test::programPath(Name, ("/usr/bin/" + Name).str());
}

} // namespace

// The sysroot serves three steps in runArmProgram: headers for clang, start files and libc for the
// linker, and the prefix under which qemu finds the dynamic linker.
ArmLinux arm64Linux() {
  return {"aarch64",
          {"--target=aarch64-linux-gnu", "-march=armv8.2-a+dotprod+crc+sha2"},
          "/usr/aarch64-linux-gnu",
          "/lib/ld-linux-aarch64.so.1",
          "qemu-aarch64"};
}

// The hard-float flags must match the gnueabihf C library, which passes floating-point arguments
// in registers.
ArmLinux armv7Linux() {
  return {"armv7",
          {"--target=arm-linux-gnueabihf", "-march=armv7-a", "-mfpu=neon",
           "-mfloat-abi=hard"},
          "/usr/arm-linux-gnueabihf",
          "/lib/ld-linux-armhf.so.3",
          "qemu-arm"};
}

RunResult runArmProgram(const ArmLinux &T, StringRef Object,
                        StringRef MainSource, StringRef Dir,
                        const std::vector<std::string> &Args) {
  // The target's name starts each file name, so armv7 and aarch64 files can lie in one directory,
  // as in armv7-lib.o and aarch64-lib.o.
  std::string Base = (Dir + "/" + T.Name).str();
  std::string Lib = Base + "-lib.o", Src = Base + "-main.c",
              Main = Base + "-main.o", Exe = Base + "-program";
  writeFile(Lib, Object);
  writeFile(Src, MainSource);
  std::vector<std::string> Clang{toolPath("clang")};
  Clang.insert(Clang.end(), T.ClangFlags.begin(), T.ClangFlags.end());
  Clang.insert(Clang.end(), {"-isystem", T.Sysroot + "/include", "-O1", "-c",
                             Src, "-o", Main});
  RunResult Compiled = run(Clang, Dir);
  EXPECT_EQ(Compiled.ExitCode, 0) << Compiled.Output;
  if (Compiled.ExitCode != 0)
    return {-1, Compiled.Output};

  std::string Crt = T.Sysroot + "/lib";
  // Order matters to the linker: crt1.o and crti.o come before the program's objects and crtn.o
  // last, since crti.o and crtn.o hold the opening and closing parts of the init and fini
  // sections.
  if (!link("ld",
            {"-o", Exe, "-dynamic-linker", T.DynamicLinker, Crt + "/crt1.o",
             Crt + "/crti.o", Main, Lib, "-L" + Crt, "-lc", Crt + "/crtn.o"}))
    return {-1, "link failed"};
  // Everything after Exe goes to the emulated program, not to qemu.
  std::vector<std::string> Command{programPath(T.Qemu), "-L", T.Sysroot, Exe};
  Command.insert(Command.end(), Args.begin(), Args.end());
  return run(Command, Dir);
}

// Each call becomes a braced block in ref_run, so the names a0, a1 and r can be used again. The
// input has 48 bytes, which is room for three operands: the first two read the floats, the third
// the generated bytes.
std::string neonComparisonMain(const std::vector<NeonCall> &Calls) {
  std::string Ref;
  for (size_t R = 0; R < Calls.size(); ++R) {
    const NeonCall &C = Calls[R];
    std::string Args;
    Ref += "  {\n";
    for (size_t K = 0; K < C.COperands.size(); ++K) {
      std::string V = "a" + std::to_string(K);
      // sizeof copies only as much as the operand's type holds. Operand 1 of type float32x4_t
      // gives "float32x4_t a1;" and a memcpy of 16 bytes from in + 16.
      Ref += "    " + C.COperands[K] + " " + V + ";\n    memcpy(&" + V +
             ", in + " + std::to_string(16 * K) + ", sizeof " + V + ");\n";
      Args += (K ? ", " : "") + V;
    }
    Ref += "    " + C.CResult + " r = " + C.Intrinsic + "(" + Args +
           ");\n    memcpy(out + " + std::to_string(16 * R) +
           ", &r, sizeof r);\n  }\n";
  }
  std::string Size = std::to_string(16 * Calls.size());
  // Both output buffers start as 0xa5, so the tail of a slot whose result is shorter than 16 bytes
  // compares equal, and a stray write into it shows up. The generator has a fixed seed, which
  // makes runs repeatable.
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

void expectEqualNeonOutputs(const RunResult &R, size_t Calls) {
  ASSERT_EQ(R.ExitCode, 0) << R.Output;
  StringRef Out(R.Output);
  // Only the first two lines are read. Standard error follows standard output in Output, so
  // warnings after them do not disturb the comparison.
  auto [LibLine, Rest] = Out.split('\n');
  StringRef RefLine = Rest.split('\n').first;
  ASSERT_TRUE(LibLine.consume_front("lib ")) << R.Output;
  ASSERT_TRUE(RefLine.consume_front("ref ")) << R.Output;
  // Each result takes 16 bytes, printed as 32 hex digits, so two calls give 64 characters. Without
  // this check two equally short lines would pass.
  EXPECT_EQ(LibLine.size(), 32 * Calls);
  EXPECT_EQ(LibLine, RefLine);
}

RunResult runWasmScript(StringRef Object, StringRef Script,
                        const std::vector<std::string> &Args, StringRef Dir) {
  std::string Obj = (Dir + "/wasm-lib.o").str();
  std::string Wasm = (Dir + "/wasm-lib.wasm").str();
  // The .cjs ending makes Node.js load the script as CommonJS whatever a package.json nearby says.
  std::string Js = (Dir + "/wasm-run.cjs").str();
  writeFile(Obj, Object);
  writeFile(Js, Script);
  if (!link("wasm", {"--no-entry", "--export-all", "-o", Wasm, Obj}))
    return {-1, "link failed"};
  // The script finds the module's path in process.argv[2] and the first of Args in
  // process.argv[3].
  std::vector<std::string> Command{programPath("node"), Js, Wasm};
  Command.insert(Command.end(), Args.begin(), Args.end());
  return run(Command, Dir);
}

} // namespace trelk::test
