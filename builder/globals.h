//===- globals.h - Global variables and their copying ----------*- C++ -*-===//

#ifndef TRELK_BUILDER_GLOBALS_H
#define TRELK_BUILDER_GLOBALS_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/ValueMap.h"
#include "llvm/Transforms/Utils/ValueMapper.h"

namespace trelk {

/// A private constant byte array holding exactly \p Bytes, aligned to 1;
/// returns the address of the byte at \p Index in it.
llvm::Constant *createGlobalByteBuffer(llvm::Module &M, llvm::StringRef Name,
                                       llvm::ArrayRef<uint8_t> Bytes,
                                       uint32_t Index);
/// The text with its terminating zero, as a byte buffer at index 0.
llvm::Constant *createGlobalString(llvm::Module &M, llvm::StringRef Name,
                                   llvm::StringRef Text);
/// An external global; its alignment is the largest power of two not above
/// max(Alignment, 16).
llvm::GlobalVariable *createGlobalVariable(llvm::Module &M, llvm::Type *Ty,
                                           llvm::StringRef Name,
                                           bool IsConstant,
                                           llvm::Constant *Initializer,
                                           bool ExternallyInitialized,
                                           uint32_t Alignment);

/// Copies global variables into a destination module. Globals referenced by
/// a copied initialiser are copied first or resolved to the destination's
/// global of the same name; references to other values are kept as they are.
/// FunctionMover extends it with functions and shares its value map.
class GlobalMover : public llvm::ValueMaterializer {
public:
  explicit GlobalMover(llvm::Module &Destination) : Destination(&Destination) {}

  llvm::Value *materialize(llvm::Value *V) override;
  void CloneGlobal(llvm::GlobalVariable &G);

protected:
  GlobalMover() = default;

  /// Maps the global variables of \p Source to themselves when it is the
  /// destination, else to the destination's globals of the same name.
  void mapExistingGlobals(llvm::Module &Source);
  /// A copy of \p G in the destination, mapped before its initialiser is
  /// mapped through this materializer.
  llvm::GlobalVariable *copyGlobalVariable(llvm::GlobalVariable &G);

  llvm::ValueToValueMapTy ValueMap;
  llvm::Module *Destination = nullptr;
};

/// Copies every global of \p Source into \p Destination. With \p MergeByName,
/// a global that the destination already holds under the same name with
/// non-local linkage is not copied; the destination's takes the larger
/// explicit alignment.
void cloneGlobals(llvm::Module &Source, llvm::Module &Destination,
                  bool MergeByName);

} // namespace trelk

#endif
