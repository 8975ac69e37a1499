//===- functions.h - Looking up, renaming and copying functions -*- C++ -*-===//

#ifndef TRELK_BUILDER_FUNCTIONS_H
#define TRELK_BUILDER_FUNCTIONS_H

#include "llvm/IR/Function.h"
#include "llvm/IR/GlobalVariable.h"

namespace trelk {

/// Drops the body; the function becomes an external declaration.
void deleteFunctionBody(llvm::Function &F);
/// A body-less function beside \p F with its type, linkage, attributes,
/// metadata and argument names.
llvm::Function *copyFunctionSignature(llvm::Function &F, llvm::StringRef Name);
/// Makes the global a declaration.
void clearGlobalVariableInitializer(llvm::GlobalVariable &G);
/// The operands of the function's index metadata.
uint32_t getMetaCount(const llvm::Function &F);
/// Operand \p Index of the index metadata, -1 when there is none.
int64_t getMetaIndex(const llvm::Function &F, uint32_t Index);

} // namespace trelk

#endif
