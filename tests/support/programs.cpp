//===- programs.cpp - Files and programs for the tests -------------------===//

#include "support/programs.h"

#include "llvm/ADT/Twine.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/Program.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace llvm;

namespace trelk::test {

// Finds tools, moves bytes between strings and files, and runs programs with their output
// captured. runTool resolves a name with toolPath and calls run, which sends the output to files
// and reads them back with readFile. The directory comes from TRELK_TOOLS, and an empty value
// counts as unset.
std::string toolPath(StringRef Name) {
  const char *Dir = std::getenv("TRELK_TOOLS");
  return (Twine(Dir && *Dir ? Dir : "/usr/lib/llvm-22/bin") + "/" + Name).str();
}

std::string readFile(StringRef Path) {
  // Binary mode without a terminating null keeps the bytes of object files exactly as they are on
  // disk.
  ErrorOr<std::unique_ptr<MemoryBuffer>> Buffer =
      MemoryBuffer::getFile(Path, /*IsText=*/false,
                            /*RequiresNullTerminator=*/false);
  return Buffer ? (*Buffer)->getBuffer().str() : std::string();
}

void writeFile(StringRef Path, StringRef Bytes) {
  std::error_code EC;
  raw_fd_ostream OS(Path, EC);
  // A failed assertion returns from this function only; the caller carries on.
  ASSERT_FALSE(EC) << Path.str() << ": " << EC.message();
  OS << Bytes;
}

RunResult run(const std::vector<std::string> &Args, StringRef Dir) {
  std::string Out = (Dir + "/run.stdout").str();
  std::string Err = (Dir + "/run.stderr").str();
  // The redirections do not truncate.
  sys::fs::remove(Out);
  // Both file names are the same for each run in Dir, so a leftover longer output would otherwise
  // show behind a shorter new one. Runs that overlap in time need separate directories.
  sys::fs::remove(Err);
  std::vector<StringRef> Refs(Args.begin(), Args.end());
  // In order these are standard input, output and error; the empty path connects input to the null
  // device, so a program cannot wait for typing.
  std::optional<StringRef> Redirects[] = {StringRef(""), StringRef(Out),
                                          StringRef(Err)};
  std::string Message;
  int Code = sys::ExecuteAndWait(Args[0], Refs, std::nullopt, Redirects, 0, 0,
                                 &Message);
  // A negative code means that the program could not be started or did not end normally, and
  // Message then replaces its output.
  if (Code < 0)
    return {Code, Message};
  return {Code, readFile(Out) + readFile(Err)};
}

std::string runTool(const std::string &Name,
                    const std::vector<std::string> &Args, StringRef Dir) {
  // "/usr/bin/env" is used as given, while "clang" becomes a path in the tools directory.
  std::vector<std::string> Command{
      StringRef(Name).starts_with("/") ? Name : toolPath(Name)};
  Command.insert(Command.end(), Args.begin(), Args.end());
  RunResult R = run(Command, Dir);
  EXPECT_EQ(R.ExitCode, 0) << Name << ": " << R.Output;
  return R.Output;
}

namespace {

void appendBytes(void *UserData, const char *Bytes, size_t Length) {
  static_cast<std::string *>(UserData)->append(Bytes, Length);
}

// The range must lie within the bytes appended so far, so that the string keeps its length.
void patchBytes(void *UserData, const char *Bytes, size_t Length,
                uint64_t Offset) {
  static_cast<std::string *>(UserData)->replace(Offset, Length, Bytes, Length);
}

} // namespace

std::string writeObject(trelk_TargetMachine *TM, TrelkModuleRef M) {
  std::string Bytes;
  trelk_WriteModuleObjectToMemory(TM, M, &Bytes, appendBytes, patchBytes);
  return Bytes;
}

void ignoreDiagnostic(void *, uint32_t, int32_t, const char *, size_t,
                      const char *, size_t) {}

} // namespace trelk::test
