//===- types.h - IR types of the interface -----------------------*- C++ -*-===//

#ifndef TRELK_BUILDER_TYPES_H
#define TRELK_BUILDER_TYPES_H

#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Module.h"

namespace trelk {

/// The IR type of a built-in kind 0 to 18.
llvm::Type *getBuiltinType(llvm::LLVMContext &Context, int Kind);

/// The packed literal structure {First, Second}.
llvm::StructType *createPairType(llvm::Type *First, llvm::Type *Second);

/// ABI alignment and allocation size in bytes from the module's data layout.
uint32_t typeAlignment(const llvm::Module &M, llvm::Type *Ty);
uint64_t typeAllocSize(const llvm::Module &M, llvm::Type *Ty);

} // namespace trelk

#endif
