//===- 93_link.cpp - Linking with lld and writing static archives ---------===//

#include "target/93_link.h"

#include "builder/context.h"

#include "lld/Common/CommonLinkerContext.h"
#include "lld/Common/Driver.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Object/ArchiveWriter.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/CrashRecoveryContext.h"
#include "llvm/Support/raw_ostream.h"

#include <string>
#include <vector>

LLD_HAS_DRIVER(elf)
LLD_HAS_DRIVER(coff)
LLD_HAS_DRIVER(macho)
LLD_HAS_DRIVER(wasm)

using namespace llvm;

namespace trelk {

namespace {

struct LinkerFlavour {
  const char *Name;
  lld::Driver Driver;
};

/// Flavour names, compared without regard to case, and their drivers.
const LinkerFlavour LinkerFlavours[] = {
    {"ld", lld::elf::link},       {"ld.lld", lld::elf::link},
    {"gnu", lld::elf::link},      {"wasm", lld::wasm::link},
    {"ld-wasm", lld::wasm::link}, {"link", lld::coff::link},
    {"ld64", lld::macho::link},   {"ld64.lld", lld::macho::link},
    {"darwin", lld::macho::link},
};

lld::Driver findDriver(StringRef Flavour) {
  for (const LinkerFlavour &F : LinkerFlavours)
    if (Flavour.equals_insensitive(F.Name))
      return F.Driver;
  return nullptr;
}

void report(void *UserData, trelk_MessageCallback Callback, StringRef Text) {
  Callback(UserData, Text.data(), Text.size());
}

/// lld's fatal errors return to the caller only inside an enabled crash
/// recovery context. Enabling it installs process-wide signal handlers, so
/// it stays enabled for the link only, unless it was on already.
class CrashRecoveryScope {
public:
  CrashRecoveryScope() : WasEnabled(isEnabled()) {
    if (!WasEnabled)
      CrashRecoveryContext::Enable();
  }
  ~CrashRecoveryScope() {
    if (!WasEnabled)
      CrashRecoveryContext::Disable();
  }

private:
  static bool isEnabled() {
    CrashRecoveryContext CRC;
    bool Enabled = false;
    CRC.RunSafely(
        [&] { Enabled = CrashRecoveryContext::GetCurrent() != nullptr; });
    return Enabled;
  }

  bool WasEnabled;
};

/// Runs one driver as lld::lldMain does, but also frees the linker context
/// after a fatal error, which lldMain leaves allocated, and keeps the
/// library's LLVM options.
bool runDriver(lld::Driver Driver, ArrayRef<const char *> Args,
               raw_ostream &OS) {
  CrashRecoveryScope Recovery;
  bool Succeeded = false;
  {
    CrashRecoveryContext CRC;
    CRC.RunSafely([&] {
      Succeeded = Driver(Args, OS, OS, /*exitEarly=*/false,
                         /*disableOutput=*/false);
    });
  }
  CrashRecoveryContext CRC;
  CRC.RunSafely([] { lld::CommonLinkerContext::destroy(); });
  // Every lld driver resets all LLVM options to their defaults
  // (cl::ResetAllOptionOccurrences): set the library's again.
  setLibraryOptions();
  return Succeeded;
}

void reportError(Error E, void *UserData, trelk_MessageCallback Callback) {
  handleAllErrors(std::move(E), [&](const ErrorInfoBase &Info) {
    report(UserData, Callback, Info.message());
  });
}

} // namespace

bool runLinker(ArrayRef<const char *> Args, void *UserData,
               trelk_MessageCallback Callback) {
  if (Args.size() < 3) {
    report(UserData, Callback,
           "trelk_Link: the argument vector needs a program name, an "
           "ignored entry and a flavour name");
    return true;
  }
  StringRef Flavour = Args[2] ? Args[2] : "";
  lld::Driver Driver = findDriver(Flavour);
  if (!Driver) {
    std::string Message;
    raw_string_ostream OS(Message);
    OS << "trelk_Link: unknown linker flavour \"" << Flavour
       << "\"; known flavours:";
    for (const LinkerFlavour &F : LinkerFlavours)
      OS << ' ' << F.Name;
    report(UserData, Callback, Message);
    return true;
  }

  // The library's options are in place before lld can reset them.
  initializeLLVMOnce();
  std::vector<const char *> DriverArgs{Args[0]};
  DriverArgs.insert(DriverArgs.end(), Args.begin() + 3, Args.end());
  std::string Output;
  raw_string_ostream OS(Output);
  bool Succeeded = runDriver(Driver, DriverArgs, OS);
  report(UserData, Callback, Output);
  return !Succeeded;
}

bool createArchive(const char *ArchivePath, ArrayRef<const char *> Members,
                   void *UserData, trelk_MessageCallback Callback) {
  std::vector<NewArchiveMember> NewMembers;
  for (const char *Path : Members) {
    Expected<NewArchiveMember> Member =
        NewArchiveMember::getFile(Path ? Path : "", /*Deterministic=*/true);
    if (!Member) {
      reportError(Member.takeError(), UserData, Callback);
      return false;
    }
    NewMembers.push_back(std::move(*Member));
  }
  if (Error E = writeArchive(
          ArchivePath ? ArchivePath : "", NewMembers,
          SymtabWritingMode::NormalSymtab, object::Archive::K_DARWIN64,
          /*Deterministic=*/true, /*Thin=*/false,
          /*OldArchiveBuf=*/nullptr, /*IsEC=*/std::nullopt, warnToStderr)) {
    reportError(std::move(E), UserData, Callback);
    return false;
  }
  return true;
}

} // namespace trelk
