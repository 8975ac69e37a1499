//===- cross.h - Run what the library builds for other targets -*- C++ -*-===//
//
// Objects for Arm are linked by the library's linker against Debian's cross
// C libraries and run under qemu-user; WebAssembly objects are linked into a
// module that Node.js runs.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TESTS_SUPPORT_CROSS_H
#define TRELK_TESTS_SUPPORT_CROSS_H

#include "support/linking.h"
#include "support/programs.h"
#include "trelk.h"

#include "llvm/IR/Module.h"

#include <string>
#include <vector>

namespace trelk::test {

/// A Linux Arm target: clang's flags for C code, the cross C library and
/// the emulator.
struct ArmLinux {
  const char *Name;
  std::vector<std::string> ClangFlags;
  std::string Sysroot;
  std::string DynamicLinker;
  std::string Qemu;
};
/// AArch64 with dot product, CRC32 and SHA-2; Armv7-A with NEON, hard float.
ArmLinux arm64Linux();
ArmLinux armv7Linux();

/// Compiles \p MainSource for \p T, links it with \p Object and runs it
/// with \p Args; failures of the compile and the link are test failures and
/// give exit code -1.
RunResult runArmProgram(const ArmLinux &T, llvm::StringRef Object,
                        llvm::StringRef MainSource, llvm::StringRef Dir,
                        const std::vector<std::string> &Args = {});

/// An intrinsic of clang's <arm_neon.h> or <arm_acle.h> with the C types of
/// its result and operands.
struct NeonCall {
  std::string Intrinsic;
  std::string CResult;
  std::vector<std::string> COperands;
};

/// A program that runs trelk_test_run(in, out) of the library's object and
/// the same calls through clang's intrinsics on one input (operand k at byte
/// 16 k, result r at byte 16 r; eight floats, then random bytes) and prints
/// both outputs in hexadecimal, on the lines "lib ..." and "ref ...".
std::string neonComparisonMain(const std::vector<NeonCall> &Calls);
/// Expects that output, with equal lines for \p Calls results.
void expectEqualNeonOutputs(const RunResult &R, size_t Calls);

/// Links a WebAssembly object into a module that exports all its functions
/// and its memory, then runs the Node.js \p Script with the module's path
/// and \p Args.
RunResult runWasmScript(llvm::StringRef Object, llvm::StringRef Script,
                        const std::vector<std::string> &Args,
                        llvm::StringRef Dir);

} // namespace trelk::test

#endif
