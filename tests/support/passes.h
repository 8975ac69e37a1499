//===- passes.h - Run own passes and the pipeline in tests -----*- C++ -*-===//

#ifndef TRELK_TESTS_SUPPORT_PASSES_H
#define TRELK_TESTS_SUPPORT_PASSES_H

#include "passes/pass_managers.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/IR/Module.h"

struct trelk_TargetMachine;

namespace trelk::test {

/// Runs the module passes \p Add appends, with LLVM's analyses; whether
/// they preserved every analysis. A test failure when \p M does not verify
/// afterwards.
bool runModulePasses(
    llvm::Module &M,
    llvm::function_ref<void(TrelkCustomModulePassManager &)> Add);

/// Finalises and optimises \p M, bound to \p TM, at \p Level (for size
/// when \p SizeLevel), dropping the optimiser's diagnostics.
void finalizeAndOptimize(llvm::Module &M, trelk_TargetMachine *TM,
                         uint32_t Level, bool SizeLevel = false);

} // namespace trelk::test

#endif
