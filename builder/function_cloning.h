//===- function_cloning.h - Copying functions between modules --*- C++ -*-===//
//
// FunctionMover copies a function body into a declaration of another module,
// together with the globals it reads and, recursively, the functions it
// calls. Declaring a function in a module of another context rebuilds its
// type and attributes there.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_BUILDER_FUNCTION_CLONING_H
#define TRELK_BUILDER_FUNCTION_CLONING_H

#include "builder/globals.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringMap.h"
#include "llvm/IR/Attributes.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Function.h"

namespace trelk {

/// Copies functions into the module of their destination. Callees are
/// resolved to the destination's function of the same name, copied when they
/// have a body, or declared; "llvm." intrinsics are always declared. Nested
/// copies share the value map; the outermost one gives every direct call of a
/// touched function that function's calling convention and lists the compile
/// units of the touched functions.
class FunctionMover : public GlobalMover {
public:
  FunctionMover(bool CloneBodies, bool LinkOnceODR, bool TagForTargetCpu)
      : CloneBodies(CloneBodies), LinkOnceODR(LinkOnceODR),
        TagForTargetCpu(TagForTargetCpu) {}

  llvm::Value *materialize(llvm::Value *V) override;
  /// Copies the body of \p Source into the declaration \p Destination.
  void CloneFunctionInto(llvm::Function &Destination, llvm::Function &Source);
  /// Copies \p Source into a new function of the current destination module.
  llvm::Function *CloneFunctionInto(llvm::Function &Source);

private:
  llvm::SmallVector<llvm::Function *, 16> Touched;
  int32_t Depth = 0;
  bool CloneBodies;
  bool LinkOnceODR;
  bool TagForTargetCpu;
};

/// \p Ty rebuilt in \p Context; named structures are looked up in, and
/// entered into, \p Structs by name.
llvm::Type *getTypeInContext(llvm::Type *Ty, llvm::LLVMContext &Context,
                             llvm::StringMap<llvm::StructType *> &Structs);
/// \p Attrs rebuilt in \p Context.
llvm::AttributeSet getAttributeSetInContext(llvm::LLVMContext &Context,
                                            llvm::AttributeSet Attrs);

/// Copies linkage, visibility, DLL storage, calling convention, dso_local and
/// unnamed_addr; drops the destination's comdat when the source has none.
void copyFunctionLinkage(llvm::Function &Destination,
                         const llvm::Function &Source);
/// Declares \p F in \p M, which may belong to another context.
llvm::Function *cloneFunctionWithoutBodyToModule(llvm::Function &F,
                                                 llvm::Module &M);
/// Copies \p Source with its callees into the declaration \p Destination;
/// copied callees become link-once ODR.
void cloneFunctionInto(llvm::Function &Destination, llvm::Function &Source,
                       bool TagForTargetCpu);

} // namespace trelk

#endif
