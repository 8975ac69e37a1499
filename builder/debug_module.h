//===- debug_module.h - Debug information of a module: types ---*- C++ -*-===//
//
// A DebugModule is the debug-information builder of one module: LLVM's
// DIBuilder with the compile unit it made, the flags it was created with and
// the forward-declared structures that have no body yet. It makes the debug
// types of the managed types: built-in kinds under their managed names,
// pointers, vectors, arrays, pairs and structures laid out as their IR types.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_BUILDER_DEBUG_MODULE_H
#define TRELK_BUILDER_DEBUG_MODULE_H

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/DIBuilder.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Module.h"

#include <string>
#include <utility>

namespace trelk {

/// Bits of the debug flags word.
enum DebugFlag : uint32_t {
  DebugFlagDwarf = 2,
  DebugFlagOptimized = 4,
  DebugFlagLineTablesOnly = 8,
};

/// The producer text of the compile unit and of "llvm.ident".
std::string debugProducer(llvm::StringRef FrontEndVersion);

/// \p Name with "." and "/" turned into "::" and generic arity markers (a
/// backquote and its digits) removed.
std::string DebugMetadata_FixNamespace(llvm::StringRef Name);
/// \p Name without the compiler's closure-class markers, then
/// DebugMetadata_FixNamespace.
std::string DebugMetadata_FilterTypeNames(llvm::StringRef Name);

class DebugModule {
public:
  /// Sets up the module flags, "llvm.ident" and the compile unit.
  DebugModule(llvm::Module &M, uint32_t Flags, llvm::StringRef FileName,
              llvm::StringRef Directory, llvm::StringRef FrontEndVersion);

  llvm::DIBuilder &getBuilder() { return Builder; }
  llvm::Module &getModule() const { return M; }
  uint32_t getFlags() const { return Flags; }
  llvm::DICompileUnit *getCompileUnit() const { return Unit; }
  bool isLineTablesOnly() const { return Flags & DebugFlagLineTablesOnly; }
  bool isOptimized() const { return Flags & DebugFlagOptimized; }

  /// A file; \p Checksum is attached only when it fits its kind (1 SHA-1,
  /// other non-zero kinds SHA-256).
  llvm::DIFile *createFile(llvm::StringRef FileName, llvm::StringRef Directory,
                           const char *Checksum, int32_t ChecksumKind);
  /// With \p DeleteTemporaries, first disposes of the forward declarations
  /// that never received a body; then DIBuilder::finalize.
  void finalize(bool DeleteTemporaries);

  llvm::DILexicalBlockFile *createLexicalBlock(llvm::DIScope *Scope,
                                               llvm::DIFile *File);
  /// The debug type of a built-in kind; null for kinds 0, 15 and above 18.
  llvm::DIType *getBuiltinType(int32_t Kind);
  llvm::DIDerivedType *createPointerType(llvm::DIType *Pointee);
  llvm::DICompositeType *createVectorType(llvm::DIType *Element,
                                          uint32_t Count);
  llvm::DICompositeType *createArrayType(llvm::DIType *Element, uint32_t Count);
  /// The packed structure "trelk.pair_<first>_<second>".
  llvm::DICompositeType *createPairType(llvm::DIType *First,
                                        llvm::DIType *Second);
  /// A temporary forward declaration, until completeStruct gives it a body.
  llvm::DICompositeType *createForwardStruct(llvm::StringRef Name);
  /// A distinct structure laid out as \p Layout with \p Members in its member
  /// order; replaces and deletes \p Forward.
  llvm::DICompositeType *completeStruct(
      llvm::StructType *Layout, llvm::DICompositeType *Forward,
      llvm::ArrayRef<std::pair<llvm::DIType *, std::string>> Members);

private:
  uint64_t pointerSizeInBits() const;

  llvm::DIBuilder Builder;
  llvm::Module &M;
  uint32_t Flags;
  llvm::DICompileUnit *Unit = nullptr;
  /// Forward declarations still temporary, in order of creation.
  llvm::SmallVector<llvm::DICompositeType *, 8> ForwardStructs;
};

/// The members of one structure, from trelk_BeginDebugStructBody to
/// trelk_EndDebugStructBody.
class DebugStructBodyBuilder {
public:
  DebugStructBodyBuilder(DebugModule &DM, llvm::StructType *Layout,
                         llvm::DICompositeType *Forward)
      : DM(DM), Layout(Layout), Forward(Forward) {}

  void addMember(llvm::DIType *Type, const char *Name) {
    Members.emplace_back(Type, Name ? Name : "");
  }
  llvm::DICompositeType *end() {
    return DM.completeStruct(Layout, Forward, Members);
  }

private:
  DebugModule &DM;
  llvm::StructType *Layout;
  llvm::DICompositeType *Forward;
  llvm::SmallVector<std::pair<llvm::DIType *, std::string>, 8> Members;
};

} // namespace trelk

#endif
