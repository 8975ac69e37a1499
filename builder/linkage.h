//===- linkage.h - Linkage kinds of functions and globals ------*- C++ -*-===//

#ifndef TRELK_BUILDER_LINKAGE_H
#define TRELK_BUILDER_LINKAGE_H

#include "llvm/IR/Function.h"
#include "llvm/IR/GlobalVariable.h"

namespace trelk {

enum FunctionLinkageKind : int32_t {
  LinkageExported = 0,
  LinkageExternal = 1,
  LinkageInternalFast = 2,
  LinkageInternalFastAlias = 3,
  LinkageImported = 4,
  LinkageLinkOnceODR = 5,
  LinkageInternal = 6,
};

/// The fast calling convention of the module's platform: the vector calling
/// convention on Windows x86 and x86-64, LLVM's fast convention elsewhere.
llvm::CallingConv::ID fastCallingConvention(const llvm::Module &M);

/// Applies a linkage kind with the platform rules of the function's module;
/// other kinds change nothing.
void setFunctionLinkage(llvm::Function &F, int32_t Kind);
void setGlobalVariableLinkage(llvm::GlobalVariable &G, int32_t Kind);

} // namespace trelk

#endif
