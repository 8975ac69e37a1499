//===- linking.h - Link and run programs of other targets ------*- C++ -*-===//
//
// The C libraries executables are linked against, their runners (qemu for
// Arm), and links through trelk_Link.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TESTS_SUPPORT_LINKING_H
#define TRELK_TESTS_SUPPORT_LINKING_H

#include "llvm/ADT/StringRef.h"
#include "llvm/IR/Module.h"

#include <string>
#include <vector>

struct trelk_TargetMachine;

namespace trelk::test {

/// A write callback appending to the std::string at \p UserData.
void appendBytes(void *UserData, const char *Bytes, size_t Length);
/// The object file of a bound module, written by the library.
std::string objectOf(llvm::Module &M, trelk_TargetMachine *TM);

/// The program on the path, else \p Fallback.
std::string programPath(llvm::StringRef Name, llvm::StringRef Fallback);

/// A C library to link executables against.
struct CLibrary {
  std::string ClangTarget;
  std::string CrtDir;
  std::string DynamicLinker;
  std::vector<std::string> Runner; // prefix of the command that runs it
};
CLibrary hostCLibrary();
CLibrary arm64CLibrary();
CLibrary armhfCLibrary();

/// The linker arguments of a dynamically linked executable.
std::vector<std::string> executableArgs(const CLibrary &C,
                                        llvm::StringRef Output,
                                        const std::vector<std::string> &Inputs);

/// Links with trelk_Link and \p Flavour; the linker's messages, joined, in
/// \p Messages. True on success.
bool linkWith(const char *Flavour, const std::vector<std::string> &Args,
              std::string &Messages);

} // namespace trelk::test

#endif
