//===- 94_pass_early_mem_opts.h - Stack slots and large copies early -*- C++ -*-===//
//
// Local memory rewrites made before any simplification, at every level:
// constant-size stack slots that run at most once move to the entry block,
// large aggregate stores of a load or a constant array become memmoves, and
// one element extracted from a large loaded aggregate is loaded alone.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_EARLY_MEM_OPTS_H
#define TRELK_PASSES_EARLY_MEM_OPTS_H

#include "passes/pass_managers.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/CycleAnalysis.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/InstVisitor.h"
#include "llvm/IR/PassManager.h"

#include <cstdint>
#include <optional>

namespace trelk {

class EarlyMemOpts : public llvm::InstVisitor<EarlyMemOpts> {
public:
  explicit EarlyMemOpts(uint32_t MinimumSize) : MinimumSize(MinimumSize) {}

  /// Rewrites \p F; true when something changed. The getters are asked only
  /// when a rewrite needs their analysis.
  bool run(llvm::Function &F, llvm::function_ref<llvm::LoopInfo &()> GetLoops,
           llvm::function_ref<llvm::CycleInfo &()> GetCycles,
           llvm::function_ref<llvm::AAResults &()> GetAA);

  void visitAllocaInst(llvm::AllocaInst &AI);
  void visitStoreInst(llvm::StoreInst &SI);
  void visitExtractValueInst(llvm::ExtractValueInst &EVI);

private:
  /// The size in bytes of a struct or array type larger than the minimum.
  std::optional<uint64_t> largeAggregateSize(llvm::Type *Ty) const;
  /// Whether the instructions strictly between \p Load and \p Use leave what
  /// \p Load reads, and with \p Destination also that location, untouched.
  bool nothingWritesBetween(llvm::LoadInst &Load, llvm::Instruction &Use,
                            llvm::Value *Destination);
  llvm::GlobalVariable *createConstant(llvm::Module &M, llvm::Constant *Init,
                                       const char *Prefix, llvm::Align Al);
  void copyConstantInPieces(llvm::StoreInst &SI,
                            llvm::ConstantDataArray &Array);

  bool Changed = false;
  /// Numbers the constant globals over every function this object visits.
  uint32_t GlobalCounter = 0;
  std::optional<llvm::function_ref<llvm::LoopInfo &()>> Loops;
  std::optional<llvm::function_ref<llvm::CycleInfo &()>> Cycles;
  std::optional<llvm::function_ref<llvm::AAResults &()>> AA;
  const llvm::DataLayout *DL = nullptr;
  uint32_t MinimumSize;
};

class EarlyMemOptsPass : public llvm::PassInfoMixin<EarlyMemOptsPass> {
public:
  explicit EarlyMemOptsPass(uint32_t MinimumSize) : Worker(MinimumSize) {}

  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &FAM);
  static llvm::StringRef name() { return "Trelk Early Mem Opts"; }
  static bool isRequired() { return true; }

private:
  EarlyMemOpts Worker;
};

void trelk_AddEarlyMemOptsPass(TrelkCustomFunctionPassManager &FPM);

} // namespace trelk

#endif
