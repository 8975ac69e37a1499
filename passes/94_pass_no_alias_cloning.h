//===- 94_pass_no_alias_cloning.h - No-alias parameters for disjoint calls -*- C++ -*-//
//
// Walks the call graph from the module's entry points. Where every pointer
// argument of a direct call of an internal function is proven apart from
// the others (and from what the callee reaches through them), the callee's
// parameters become noalias: on the callee itself when the call is its only
// use, else on a clone for that set of parameters, shared by the calls
// wanting the same set. Internal functions left without callers go.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_NO_ALIAS_CLONING_H
#define TRELK_PASSES_NO_ALIAS_CLONING_H

#include "passes/pass_managers.h"

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/SmallBitVector.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/PassManager.h"

namespace trelk {

class NoAliasCloning {
public:
  explicit NoAliasCloning(bool SizeLevel) : SizeLevel(SizeLevel) {}

  struct Analyses {
    llvm::AAResults *AA;
    llvm::DominatorTree *DT;
  };
  using AnalysesGetter = llvm::function_ref<Analyses(llvm::Function &)>;

  bool run(llvm::Module &M, AnalysesGetter Get);

  llvm::SmallBitVector getDesiredNoAliasArguments(llvm::CallInst &Call,
                                                  const Analyses &A);
  /// Whether argument \p A may overlap argument \p B (for A = B: memory
  /// reachable from itself).
  bool doCallArgsAlias(llvm::CallInst &Call, llvm::AAResults &AA, unsigned A,
                       unsigned B);
  /// Collects the addresses of \p V's pointee's members and the pointers they
  /// hold, \p Depth levels deep, as instructions before the call; false when
  /// some pointee is unknown.
  bool findSubPointers(llvm::CallInst &Call, llvm::Value *V,
                       llvm::SmallVectorImpl<llvm::Value *> &List,
                       unsigned Depth);

private:
  bool SizeLevel;
  llvm::SmallVector<llvm::Instruction *, 16> Temporaries;
  llvm::DenseMap<const llvm::Value *, llvm::Type *> MemberTypes;
  void eraseTemporaries();
};

struct NoAliasCloningPass : llvm::PassInfoMixin<NoAliasCloningPass> {
  explicit NoAliasCloningPass(bool SizeLevel) : SizeLevel(SizeLevel) {}
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() { return "Trelk No Alias Cloning"; }
  static bool isRequired() { return false; }

private:
  bool SizeLevel;
};

void trelk_AddNoAliasCloningPass(TrelkCustomModulePassManager &MPM,
                                 bool SizeLevel);

} // namespace trelk

#endif
