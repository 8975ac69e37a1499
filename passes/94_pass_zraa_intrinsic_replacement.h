//===- 94_pass_zraa_intrinsic_replacement.h - Alias expectations -*- C++ -*-===//
//
// Checks the calls of "llvm.zraa.expect.alias" and "llvm.zraa.expect.no.alias"
// against the pipeline's alias analysis, reports each unmet expectation as
// error 1310 at the call's encoded source location, and removes the calls.
// With the erase-only flag the calls go unchecked.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_ZRAA_INTRINSIC_REPLACEMENT_H
#define TRELK_PASSES_ZRAA_INTRINSIC_REPLACEMENT_H

#include "passes/pass_managers.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/IR/PassManager.h"

namespace trelk {

/// The code of an unmet alias expectation.
inline constexpr uint32_t AliasExpectationCode = 1310;

struct ZRAAIntrinsicReplacement {
  bool EraseOnly;

  /// Whether an expectation call of \p F was removed.
  bool run(llvm::Function &F, llvm::function_ref<llvm::AAResults &()> GetAA);
};

struct ZRAAIntrinsicReplacementPass
    : llvm::PassInfoMixin<ZRAAIntrinsicReplacementPass> {
  explicit ZRAAIntrinsicReplacementPass(bool EraseOnly)
      : EraseOnly(EraseOnly) {}
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() { return "Trelk ZRAA Intrinsic Replacement"; }
  static bool isRequired() { return true; }

private:
  bool EraseOnly;
};

void trelk_AddZRAAIntrinsicReplacementPass(TrelkCustomFunctionPassManager &FPM,
                                           bool EraseOnly);

} // namespace trelk

#endif
