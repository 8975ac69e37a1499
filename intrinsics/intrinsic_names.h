//===- intrinsic_names.h - Names and numbers of own intrinsics -*- C++ -*-===//
//
// An own intrinsic is a declaration named "trelk.intrinsic." + base name +
// "." + number + one "." + type tag per argument; the name is its only
// record.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_INTRINSICS_INTRINSIC_NAMES_H
#define TRELK_INTRINSICS_INTRINSIC_NAMES_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/IR/Function.h"

#include <string>

namespace trelk {

enum trelk_intrinsic_id : uint32_t {
  NotAnIntrinsic = 0,
#define TRELK_INTRINSIC(Number, Base, Arguments, Result, Memory)               \
  Intrinsic_##Base = Number,
#include "intrinsics/intrinsic_table.def"
};

inline constexpr char IntrinsicPrefix[] = "trelk.intrinsic.";

/// The tag of an argument type in an intrinsic name.
std::string getMangledTypeStr(llvm::Type *Ty);
/// \p PrefixAndBase ("trelk.intrinsic." + base) + "." + the number + the
/// tags of \p ArgumentTypes.
std::string getIntrinsicName(llvm::StringRef PrefixAndBase,
                             trelk_intrinsic_id Id,
                             llvm::ArrayRef<llvm::Type *> ArgumentTypes);

/// The number of an own intrinsic's name, 0 for any other name; \p Base
/// receives the base name (a view into \p Name).
trelk_intrinsic_id trelk_GetIntrinsicId(llvm::StringRef Name,
                                        llvm::StringRef &Base);
trelk_intrinsic_id trelk_GetIntrinsicId(const llvm::Function &F,
                                        llvm::StringRef &Base);

} // namespace trelk

#endif
