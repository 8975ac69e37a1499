//===- optimized_modules.h - Modules optimised for the pass tests -*- C++
//-*-===//
//
// The pass tests optimise IR for this host at a level and run it against
// the same IR unoptimised, both compiled by LLVM's own JIT.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TESTS_PASSES_OPTIMIZED_MODULES_H
#define TRELK_TESTS_PASSES_OPTIMIZED_MODULES_H

#include "trelk.h"

#include "llvm/IR/Module.h"
#include "llvm/IR/PassManager.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace trelk::test {

class OptimizedModuleTest : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  llvm::LLVMContext &context();
  /// An in-memory machine of the host's processor, destroyed with the test.
  trelk_TargetMachine *machine(unsigned Level);

  /// The IR parsed, verified and bound to the host's machine; a test failure
  /// when it does not parse.
  std::unique_ptr<llvm::Module> bound(llvm::StringRef IR);
  /// The bound IR after trelk_OptimizeModule at \p Level, verified.
  std::unique_ptr<llvm::Module> optimized(llvm::StringRef IR, unsigned Level,
                                          bool Size = false);

  /// Runs \p Passes on \p M with LLVM's analyses of the host's machine, then
  /// verifies \p M.
  void runAlone(llvm::Module &M, llvm::ModulePassManager Passes);

  TrelkContextRef Context = nullptr;
  std::map<unsigned, trelk_TargetMachine *> Machines;
};

/// The module's textual IR.
std::string print(const llvm::Module &M);
/// Whether \p M defines or declares a function of that name.
bool hasFunction(const llvm::Module &M, llvm::StringRef Name);

} // namespace trelk::test

#endif
