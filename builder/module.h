//===- module.h - Module handles ---------------------------------*- C++ -*-===//

#ifndef TRELK_BUILDER_MODULE_H
#define TRELK_BUILDER_MODULE_H

#include "llvm/IR/Module.h"

namespace trelk {

/// Prints the module's textual IR on standard error.
void dumpModule(const llvm::Module &M);

/// Copies the named-metadata roots "llvm.module.flags", "llvm.dbg.cu" and
/// "Debug Info Version" that the destination lacks, through one value map.
void copyDebugInfoModule(llvm::Module &Destination, const llvm::Module &Source);

} // namespace trelk

#endif
