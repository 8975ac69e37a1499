//===- 99_static_lookup.h - The static method-lookup generator -*- C++ -*-===//
//
// For statically linked code: a function of the target module that maps the
// name of an exported function to its address, a decision tree with one
// switch per character position and a final comparison of the remaining
// characters. Built through the builder interface, as a front end would.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TARGET_99_STATIC_LOOKUP_H
#define TRELK_TARGET_99_STATIC_LOOKUP_H

#include "trelk.h"

#include "llvm/ADT/ArrayRef.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Module.h"

#include <cstdint>

namespace trelk {

/// Orders functions by name as byte strings: the first differing byte
/// decides without sign, a prefix comes first.
struct FunctionComparator {
  bool operator()(const llvm::Function *A, const llvm::Function *B) const {
    return A->getName().compare(B->getName()) < 0;
  }
};

/// The run of functions that share one character at one position: first and
/// last index, inclusive.
struct TreeSplitInfo {
  int32_t First;
  int32_t Last;
};

/// Renames the target's "trelk.initialize" to "Statictrelk_initialize" and
/// builds "StaticTrelkStaticMethodLookup" over the exported definitions of
/// \p Modules. Names must be distinct across the modules; a duplicate, or a
/// target without an initialiser, is fatal.
void StaticLinkageFixup(TrelkModuleRef *Modules, int Count,
                        TrelkModuleRef Target);

/// The lookup of one level: \p Functions, sorted, share their first
/// \p Level characters.
llvm::Function *GenerateCompareLevel(llvm::Module &Target,
                                     llvm::ArrayRef<llvm::Function *> Functions,
                                     int Level,
                                     llvm::Function *ValidateRemaingHash);

} // namespace trelk

#endif
