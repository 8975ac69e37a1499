//===- fixtures.h - Small module fixtures shared by the tests --*- C++ -*-===//

#ifndef TRELK_TESTS_SUPPORT_FIXTURES_H
#define TRELK_TESTS_SUPPORT_FIXTURES_H

#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Module.h"

namespace trelk::test {

/// Gives \p M the triple and data layout of this host.
void useHostTarget(llvm::Module &M);

/// A compile unit and a definition subprogram for \p F (and the module's
/// debug-information version flag), so that instructions in \p F can carry
/// locations.
llvm::DISubprogram *attachSubprogram(llvm::Function &F);

} // namespace trelk::test

#endif
