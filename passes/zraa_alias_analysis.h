//===- zraa_alias_analysis.h - Disjointness from managed types --*- C++ -*-===//
//
// Follows each pointer back to a root (a global, an argument or a call
// result) through loads, constant address arithmetic and aggregate
// extraction, turns the derivation into a typed access path with the debug
// types of the roots and the types bound in "trelk.typemap", and compares two
// paths step by step with the member kinds of the "zraa." struct metadata.
// Answers only NoAlias or MayAlias.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_ZRAA_ALIAS_ANALYSIS_H
#define TRELK_PASSES_ZRAA_ALIAS_ANALYSIS_H

#include "passes/pass_managers.h"

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/PassManager.h"

#include <memory>
#include <optional>

namespace trelk {

class ZRAAAliasAnalysis : public llvm::AAResultBase {
public:
  /// Entry 0 is the struct-level flag, entry k + 1 the kind of member k.
  using StructInfo = llvm::SmallVector<unsigned, 8>;

  struct MemoryStep {
    enum Kind : unsigned { Root, Load, Extract };
    const llvm::Value *V;
    unsigned StepKind;
    int64_t Offset;
    uint64_t Index;
    llvm::Type *TypeOverride;
  };

  struct AccessStep {
    enum Kind : int { Root, Dereference, Field, Offset };
    int StepKind;
    uint64_t Index;
    int64_t ByteOffset;
    const llvm::Value *RootValue;
    llvm::StructType *Struct;
    bool FromOffset;
  };

  using MemoryPath = llvm::SmallVector<MemoryStep, 16>;
  using AccessPath = llvm::SmallVector<AccessStep, 16>;

  /// Rebuilds the maps when \p F belongs to another module than the cached
  /// one; whether it did.
  bool update(const llvm::Function &F);

  llvm::AliasResult alias(const llvm::MemoryLocation &A,
                          const llvm::MemoryLocation &B, llvm::AAQueryInfo &,
                          const llvm::Instruction *);

  /// Invalid only for a function of another module.
  bool invalidate(llvm::Function &F, const llvm::PreservedAnalyses &,
                  llvm::FunctionAnalysisManager::Invalidator &) {
    return F.getParent() != M;
  }

  static bool getMemoryPath(const llvm::Value *V, const llvm::DataLayout &DL,
                            MemoryPath &Path);
  bool getAccessPath(const MemoryPath &Memory, AccessPath &Access) const;
  llvm::AliasResult getPathAliasing(const AccessPath &A,
                                    const AccessPath &B) const;

private:
  struct Maps {
    llvm::DenseMap<const llvm::StructType *, StructInfo> Structs;
    llvm::DenseMap<const llvm::DIType *, llvm::Type *> IRTypeOf;
    llvm::DenseMap<const llvm::Type *, const llvm::DIType *> DebugTypeOf;
  };

  unsigned structEntry(const llvm::StructType *S, uint64_t Entry) const;
  llvm::AliasResult getStepAliasing(const AccessStep &A,
                                    const AccessStep &B) const;
  bool skipRemainingFields(const AccessPath &Path, size_t From) const;

  std::shared_ptr<Maps> Info = std::make_shared<Maps>();
  const llvm::Module *M = nullptr;
  const llvm::DataLayout *DL = nullptr;
};

struct ZRAAAliasAnalysisProvider
    : llvm::AnalysisInfoMixin<ZRAAAliasAnalysisProvider> {
  using Result = ZRAAAliasAnalysis;
  Result run(llvm::Function &F, llvm::FunctionAnalysisManager &) {
    Cached.update(F);
    return Cached;
  }
  static llvm::StringRef name() { return "ZRAAAliasAnalysisProvider"; }

private:
  friend llvm::AnalysisInfoMixin<ZRAAAliasAnalysisProvider>;
  static llvm::AnalysisKey Key;
  ZRAAAliasAnalysis Cached;
};

/// Test-only switch: false leaves the three analyses below out of the alias
/// stack, so that benchmarks can measure what they cost and bring.
extern bool ExtraAliasAnalysesEnabled;

/// Registers the ZRAA, stack and return-no-alias analyses with \p FAM (each
/// unless already there) and appends them, in that order, to \p AA.
void trelk_AddExtraAliasAnalysisPass(TrelkCustomFunctionAnalysisManager &FAM,
                                     llvm::AAManager &AA);

} // namespace trelk

#endif
