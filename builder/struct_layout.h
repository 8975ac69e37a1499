//===- struct_layout.h - Named structures and their alias metadata -*- C++ -*-//
//
// Named structures are made opaque and given their body member by member.
// Alongside, the module's named metadata "zraa." + the structure's name
// records a struct-level flag and one kind per member for the alias
// analysis that reads them.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_BUILDER_STRUCT_LAYOUT_H
#define TRELK_BUILDER_STRUCT_LAYOUT_H

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Module.h"

namespace trelk {

/// Prefix of the alias metadata of structures and functions.
inline constexpr char ZraaPrefix[] = "zraa.";

/// A new opaque named structure and its named metadata holding \p Flag.
llvm::StructType *createStruct(llvm::Module &M, llvm::StringRef Name,
                               bool Flag);

class StructBodyBuilder {
public:
  StructBodyBuilder(llvm::Module &M, llvm::StructType *Struct)
      : M(M), Struct(Struct) {}

  /// Appends a member and its kind (0 to 3) to the structure's metadata.
  void addMember(llvm::Type *Ty, uint32_t Kind);
  /// Gives the structure its body.
  void end(bool Packed);

private:
  llvm::Module &M;
  llvm::StructType *Struct;
  llvm::SmallVector<llvm::Type *, 16> Members;
};

} // namespace trelk

#endif
