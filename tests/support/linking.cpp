//===- linking.cpp - Link and run programs of other targets --------------===//

#include "support/linking.h"
#include "support/programs.h"

#include "builder/c_api_wrapping.h"
#include "trelk.h"

#include "llvm/ADT/SmallString.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/Path.h"
#include "llvm/Support/Program.h"

using namespace llvm;

namespace trelk::test {

// Gives the tests what they need to turn a bound module into a program and run it: object bytes
// from the library, a C library for the target and a linker command line. objectOf collects the
// object in a string through two callbacks, one that appends and one that overwrites earlier
// bytes. executableArgs builds arguments from a CLibrary, and linkWith passes such arguments to
// trelk_Link. A CLibrary's Runner then goes in front of the program's path.
void appendBytes(void *UserData, const char *Bytes, size_t Length) {
  static_cast<std::string *>(UserData)->append(Bytes, Length);
}

namespace {
// Overwrites Length bytes at Offset, which must already have been appended: std::string::replace
// throws when Offset lies past the end.
void patchBytes(void *UserData, const char *Bytes, size_t Length,
                uint64_t Offset) {
  static_cast<std::string *>(UserData)->replace(Offset, Length, Bytes, Length);
}
} // namespace

std::string objectOf(Module &M, trelk_TargetMachine *TM) {
  std::string Bytes;
  trelk_WriteModuleObjectToMemory(TM, trelk::wrap(&M), &Bytes, appendBytes,
                                  patchBytes);
  return Bytes;
}

// The fallback is returned as it is, without a check that the file exists.
std::string programPath(StringRef Name, StringRef Fallback) {
  ErrorOr<std::string> Found = sys::findProgramByName(Name);
  return Found ? *Found : Fallback.str();
}

CLibrary hostCLibrary() {
  // The static makes clang run once per process; later calls reuse the directory.
  static std::string CrtDir = [] {
    // clang knows where the host's start files are.
    SmallString<128> Dir;
    sys::fs::createUniqueDirectory("trelk-crt", Dir);
    RunResult R = run({toolPath("clang"), "-print-file-name=crt1.o"}, Dir);
    // run has already read its output files into R, so the directory can go before R is used.
    sys::fs::remove_directories(Dir);
    // Trimming drops the newline that clang prints, then the file name is cut off:
    // "/usr/lib/crt1.o" gives "/usr/lib".
    return sys::path::parent_path(StringRef(R.Output).trim()).str();
  }();
  return {"x86_64-linux-gnu", CrtDir, "/lib64/ld-linux-x86-64.so.2", {}};
}

CLibrary arm64CLibrary() {
  return {"aarch64-linux-gnu",
          "/usr/aarch64-linux-gnu/lib",
          "/lib/ld-linux-aarch64.so.1",
          {programPath("qemu-aarch64", "/usr/bin/qemu-aarch64"), "-L",
           "/usr/aarch64-linux-gnu"}};
}

CLibrary armhfCLibrary() {
  return {"armv7a-linux-gnueabihf",
          "/usr/arm-linux-gnueabihf/lib",
          "/lib/ld-linux-armhf.so.3",
          {programPath("qemu-arm", "/usr/bin/qemu-arm"), "-L",
           "/usr/arm-linux-gnueabihf"}};
}

// Inputs stand between the start files and -lc so that the library can resolve what they leave
// undefined; crtn.o must come last.
std::vector<std::string>
executableArgs(const CLibrary &C, StringRef Output,
               const std::vector<std::string> &Inputs) {
  std::vector<std::string> Args{"-o",
                                Output.str(),
                                "-dynamic-linker",
                                C.DynamicLinker,
                                C.CrtDir + "/crt1.o",
                                C.CrtDir + "/crti.o"};
  Args.insert(Args.end(), Inputs.begin(), Inputs.end());
  Args.push_back("-L" + C.CrtDir);
  Args.push_back("-lc");
  Args.push_back(C.CrtDir + "/crtn.o");
  return Args;
}

namespace {
void appendMessage(void *UserData, const char *Text, size_t Length) {
  static_cast<std::string *>(UserData)->append(Text, Length);
}
} // namespace

bool linkWith(const char *Flavour, const std::vector<std::string> &Args,
              std::string &Messages) {
  // Argv borrows the characters of Flavour and Args, so both must stay unchanged until trelk_Link
  // returns.
  std::vector<const char *> Argv{"trelk-test-link", "", Flavour};
  for (const std::string &A : Args)
    Argv.push_back(A.c_str());
  return !trelk_Link(int(Argv.size()), Argv.data(), &Messages, appendMessage);
}

} // namespace trelk::test
