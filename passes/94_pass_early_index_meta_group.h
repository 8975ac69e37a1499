//===- 94_pass_early_index_meta_group.h - Index entries of reachable code -*- C++
//-*-===//
//
// Gives every externally callable function with a "trelk.index.meta" entry
// the entries of all functions it can reach through calls, so that they can
// be read from it after its callees were inlined or removed.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_EARLY_INDEX_META_GROUP_H
#define TRELK_PASSES_EARLY_INDEX_META_GROUP_H

#include "passes/pass_managers.h"

#include "llvm/IR/Module.h"
#include "llvm/IR/PassManager.h"

namespace trelk {

class EarlyIndexMetaGroup {
public:
  /// True when some function received a new tuple.
  bool run(llvm::Module &M);
};

class EarlyIndexMetaGroupPass
    : public llvm::PassInfoMixin<EarlyIndexMetaGroupPass> {
public:
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() {
    return "Group IndexMeta To External Functions Pass";
  }
  static bool isRequired() { return false; }
};

void trelk_AddEarlyIndexMetaGroupPass(TrelkCustomModulePassManager &MPM);

} // namespace trelk

#endif
