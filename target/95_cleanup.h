//===- 95_cleanup.h - Deterministic module clean-up -------------*- C++ -*-===//
//
// The last transformation before a module is written or compiled: calling
// conventions for unoptimised code and for the WebAssembly and vectorcall
// platforms, branch-protection marks for 64-bit Arm on Android, and an order
// of functions and global variables that depends only on linkage and names.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TARGET_95_CLEANUP_H
#define TRELK_TARGET_95_CLEANUP_H

#include "target/90_target.h"

#include "llvm/ADT/StringRef.h"
#include "llvm/IR/Module.h"

namespace trelk {

/// Names as byte strings: the first differing byte decides as an unsigned
/// value, a prefix comes before the longer name.
inline bool nameBefore(llvm::StringRef A, llvm::StringRef B) {
  return A.compare(B) < 0;
}

/// Adjusts conventions, adds branch-protection marks where the target asks
/// for them, and sorts the functions and the global variables.
void cleanupModule(llvm::Module &M, const trelk_TargetMachine &TM);

} // namespace trelk

#endif
