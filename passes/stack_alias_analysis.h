//===- stack_alias_analysis.h - Uncaptured slots and fresh memory -*- C++ -*-//
//
// Two stateless alias analyses. StackAliasAnalysis separates stack slots
// whose address never escapes from memory reached through globals and
// arguments; ReturnNoAliasAnalysis separates uncaptured results of calls
// returning no-alias memory from stack slots and arguments. Both answer only
// NoAlias or MayAlias. A pointer loaded from memory is of unknown origin to
// both: it may be anything that was stored there.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_STACK_ALIAS_ANALYSIS_H
#define TRELK_PASSES_STACK_ALIAS_ANALYSIS_H

#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/IR/PassManager.h"

namespace trelk {

/// Whether the address \p V may escape its function (LLVM's capture
/// tracking, returns counted as captures).
bool isValueCaptured(const llvm::Value *V);

/// A result without state, valid for a whole optimisation run.
class StatelessAliasResult : public llvm::AAResultBase {
public:
  bool invalidate(llvm::Function &, const llvm::PreservedAnalyses &,
                  llvm::FunctionAnalysisManager::Invalidator &) {
    return false;
  }
};

class StackAliasAnalysis : public StatelessAliasResult {
public:
  /// 0 an uncaptured stack slot, 1 anything else, 2 a global or an argument.
  static unsigned isInNonAddressableStack(const llvm::Value *V);

  llvm::AliasResult alias(const llvm::MemoryLocation &A,
                          const llvm::MemoryLocation &B, llvm::AAQueryInfo &,
                          const llvm::Instruction *);
};

class ReturnNoAliasAnalysis : public StatelessAliasResult {
public:
  /// 0 an uncaptured no-alias call result, 1 an argument, 2 a stack slot,
  /// 3 anything else.
  static unsigned recursivelyGetState(const llvm::Value *V);

  llvm::AliasResult alias(const llvm::MemoryLocation &A,
                          const llvm::MemoryLocation &B, llvm::AAQueryInfo &,
                          const llvm::Instruction *);
};

struct StackAliasAnalysisProvider
    : llvm::AnalysisInfoMixin<StackAliasAnalysisProvider> {
  using Result = StackAliasAnalysis;
  Result run(llvm::Function &, llvm::FunctionAnalysisManager &) {
    return Result();
  }
  static llvm::StringRef name() { return "StackAliasAnalysisProvider"; }

private:
  friend llvm::AnalysisInfoMixin<StackAliasAnalysisProvider>;
  static llvm::AnalysisKey Key;
};

struct ReturnNoAliasAnalysisProvider
    : llvm::AnalysisInfoMixin<ReturnNoAliasAnalysisProvider> {
  using Result = ReturnNoAliasAnalysis;
  Result run(llvm::Function &, llvm::FunctionAnalysisManager &) {
    return Result();
  }
  static llvm::StringRef name() { return "ReturnNoAliasAnalysisProvider"; }

private:
  friend llvm::AnalysisInfoMixin<ReturnNoAliasAnalysisProvider>;
  static llvm::AnalysisKey Key;
};

} // namespace trelk

#endif
