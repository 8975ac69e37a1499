//===- programs.h - Files and programs for the tests ----------*- C++ -*-===//
//
// LLVM's tools, clang, lld's outputs and qemu are references of the tests:
// these helpers read and write their files and run them.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TESTS_SUPPORT_PROGRAMS_H
#define TRELK_TESTS_SUPPORT_PROGRAMS_H

#include "trelk.h"

#include "llvm/ADT/StringRef.h"

#include <string>
#include <vector>

namespace trelk::test {

/// An LLVM tool of the build's LLVM (TRELK_TOOLS, else LLVM 22's bin).
std::string toolPath(llvm::StringRef Name);

/// The file's bytes, empty when it cannot be read.
std::string readFile(llvm::StringRef Path);
/// Writes the bytes; a test failure when the file cannot be written.
void writeFile(llvm::StringRef Path, llvm::StringRef Bytes);

struct RunResult {
  int ExitCode;
  std::string Output; // standard output, then standard error
};

/// Runs a program to completion, its output kept in files of \p Dir.
RunResult run(const std::vector<std::string> &Args, llvm::StringRef Dir);
/// Runs the LLVM tool \p Name (or a program given by its absolute path),
/// expecting success; its output.
std::string runTool(const std::string &Name,
                    const std::vector<std::string> &Args, llvm::StringRef Dir);

/// The object file that the library writes for a module bound to \p TM.
std::string writeObject(trelk_TargetMachine *TM, TrelkModuleRef M);
/// A diagnostic callback of trelk_OptimizeModule that drops everything.
void ignoreDiagnostic(void *UserData, uint32_t Code, int32_t Severity,
                      const char *Location, size_t LocationLength,
                      const char *Message, size_t MessageLength);

} // namespace trelk::test

#endif
