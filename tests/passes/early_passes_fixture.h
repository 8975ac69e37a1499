//===- early_passes_fixture.h - Running early passes on small IR -*- C++
//-*-===//
//
// Fixtures of the early-pass tests: IR parsed into a library context, run
// through one pass alone or through trelk_OptimizeModule, verified after
// every run, and compiled by LLVM's own JIT to compare results.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TESTS_PASSES_EARLY_PASSES_FIXTURE_H
#define TRELK_TESTS_PASSES_EARLY_PASSES_FIXTURE_H

#include "passes/pass_managers.h"
#include "support/jit.h"
#include "trelk.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/IR/Module.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trelk::test {

class EarlyPassTest : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  llvm::LLVMContext &context();

  /// Parses \p IR; a module without a triple gets the host's.
  std::unique_ptr<llvm::Module> parse(llvm::StringRef IR);

  /// Runs \p FPM on every function of \p M with LLVM's analyses, then
  /// verifies \p M.
  void runAlone(llvm::Module &M, TrelkCustomFunctionPassManager FPM);
  void runAlone(llvm::Module &M, TrelkCustomModulePassManager MPM);

  /// Binds \p M to an in-memory machine for \p Processor on Linux and runs
  /// trelk_OptimizeModule at \p Level; \p M is verified afterwards.
  void optimize(llvm::Module &M, unsigned Level,
                uint32_t Processor = trelk_GetTargetCpuFromHost());

  /// \p IR compiled by LLVM's JIT, unoptimised without \p Level, otherwise
  /// after trelk_OptimizeModule at that level.
  std::unique_ptr<TestJit> compile(llvm::StringRef IR,
                                   std::optional<unsigned> Level);

  /// What a table of results runs on: \p IR unoptimised, then after
  /// \p Alone, then after trelk_OptimizeModule at each of \p Levels.
  struct Stages {
    std::unique_ptr<TestJit> Reference;
    std::vector<std::unique_ptr<TestJit>> Optimised;
  };
  Stages stages(llvm::StringRef IR,
                llvm::function_ref<void(llvm::Module &)> Alone,
                std::initializer_list<unsigned> Levels);

  static std::string print(const llvm::Module &M);
  static std::string print(const llvm::Function &F);

  TrelkContextRef Context = nullptr;
};

} // namespace trelk::test

#endif
