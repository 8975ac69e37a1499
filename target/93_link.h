//===- 93_link.h - Linking with lld and writing static archives -*- C++ -*-===//
//
// Links files named by the host with lld's drivers, in process, and packs
// object files into static archives with LLVM's archive writer. Neither step
// knows of modules or targets.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TARGET_93_LINK_H
#define TRELK_TARGET_93_LINK_H

#include "trelk.h"

#include "llvm/ADT/ArrayRef.h"

namespace trelk {

/// Runs lld on \p Args: entry 0 is the program name, entry 1 is ignored,
/// entry 2 names the flavour and the rest are the linker's arguments. lld's
/// output, possibly empty, reaches \p Callback once. Returns true when the
/// link failed.
bool runLinker(llvm::ArrayRef<const char *> Args, void *UserData,
               trelk_MessageCallback Callback);

/// Writes a deterministic 64-bit Darwin archive of \p Members, in order, to
/// \p ArchivePath. Returns false, after passing each error to \p Callback,
/// when a member cannot be read or the archive cannot be written.
bool createArchive(const char *ArchivePath,
                   llvm::ArrayRef<const char *> Members, void *UserData,
                   trelk_MessageCallback Callback);

} // namespace trelk

#endif
