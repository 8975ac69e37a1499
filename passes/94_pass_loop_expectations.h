//===- 94_pass_loop_expectations.h - Loop vectorisation expectations -*- C++ -*-===//
//
// A front end states inside a loop that the loop is expected to be
// vectorised, or not, as a call of "llvm.trelk.loop.expect.vectorized" or
// "llvm.trelk.loop.expect.not.vectorized" whose argument is the statement's
// encoded source location. The replacement pass turns the first statement of
// each loop into an entry of the loop's ID that LLVM's loop vectoriser hands
// on to the loops it makes, and lists the function's entries in the function
// metadata "trelk.loop"; the validation pass, after vectorisation, reports
// the entries whose loops did not turn out as expected or are gone.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_LOOP_EXPECTATIONS_H
#define TRELK_PASSES_LOOP_EXPECTATIONS_H

#include "passes/pass_managers.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/PassManager.h"

#include <cstdint>
#include <optional>

namespace trelk {

struct LoopIntrinsicReplacement {
  bool EraseOnly;

  /// Whether an expectation call was removed.
  bool run(llvm::Function &F, llvm::function_ref<llvm::LoopInfo &()> GetLI);
};

struct LoopIntrinsicValidation {
  struct Entry {
    int16_t Number;
    bool Expected;
    llvm::StringRef Location;
  };

  void run(llvm::Function &F, llvm::function_ref<llvm::LoopInfo &()> GetLI);

  /// The fields of an entry !{"trelk.loop", i16 number, i1 expected,
  /// location}; none when \p Node does not have that shape.
  static std::optional<Entry> getTrelkLoopMetadata(const llvm::MDNode &Node);
};

struct LoopIntrinsicReplacementPass
    : llvm::PassInfoMixin<LoopIntrinsicReplacementPass> {
  explicit LoopIntrinsicReplacementPass(bool EraseOnly)
      : EraseOnly(EraseOnly) {}
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() { return "Trelk Loop Intrinsic Replacement"; }
  static bool isRequired() { return true; }

  bool EraseOnly;
};

struct LoopIntrinsicValidationPass
    : llvm::PassInfoMixin<LoopIntrinsicValidationPass> {
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() { return "Trelk Loop Intrinsic Validation"; }
  static bool isRequired() { return true; }
};

void trelk_AddLoopIntrinsicReplacementPass(TrelkCustomFunctionPassManager &FPM,
                                           bool EraseOnly);
void trelk_AddLoopIntrinsicValidationPass(TrelkCustomFunctionPassManager &FPM);

} // namespace trelk

#endif
