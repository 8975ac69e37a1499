//===- c_api_link.cpp - Linking and archives ------------------------------===//

#include "builder/c_api_wrapping.h"
#include "target/93_link.h"

using namespace trelk;

// Gives C callers the linker and the archive writer, turning pointer and count pairs into array
// references.
TRELK_API bool trelk_IsLinkingSupported() { return true; }

TRELK_API void trelk_LinkSanitizeArgs() {}

TRELK_API bool trelk_Link(int Argc, const char *const *Argv, void *UserData,
                          trelk_MessageCallback Callback) {
  // A negative count becomes an empty list; converted to size_t directly, -1 would claim an
  // enormous array.
  return runLinker(llvm::ArrayRef(Argv, Argc > 0 ? size_t(Argc) : 0), UserData,
                   Callback);
}

TRELK_API bool trelk_CreateArchive(const char *ArchivePath,
                                   const char *const *MemberPaths,
                                   int MemberCount, void *UserData,
                                   trelk_MessageCallback Callback) {
  // The member count gets the same guard, so zero or less means no members.
  return createArchive(
      ArchivePath,
      llvm::ArrayRef(MemberPaths, MemberCount > 0 ? size_t(MemberCount) : 0),
      UserData, Callback);
}
