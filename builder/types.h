//===- types.h - IR types of the interface -----------------------*- C++ -*-===//

#ifndef TRELK_BUILDER_TYPES_H
#define TRELK_BUILDER_TYPES_H

#include "llvm/IR/Type.h"

namespace trelk {

/// The IR type of a built-in kind 0 to 18.
llvm::Type *getBuiltinType(llvm::LLVMContext &Context, int Kind);

} // namespace trelk

#endif
