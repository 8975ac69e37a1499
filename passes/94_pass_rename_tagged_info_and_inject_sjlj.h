//===- 94_pass_rename_tagged_info_and_inject_sjlj.h - Renaming --*- C++ -*-===//
//
// Tagged functions take the module's processor name as a suffix; where
// aborts return by long jump, every abort-handler call is followed by a long
// jump to the job's start, should the handler return.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_94_PASS_RENAME_TAGGED_INFO_AND_INJECT_SJLJ_H
#define TRELK_PASSES_94_PASS_RENAME_TAGGED_INFO_AND_INJECT_SJLJ_H

#include "passes/pass_managers.h"

namespace trelk {

class RenameTaggedInfoAndInjectSJLJ {
public:
  bool run(llvm::Module &M);
};

class RenameTaggedInfoAndInjectSJLJPass
    : public llvm::PassInfoMixin<RenameTaggedInfoAndInjectSJLJPass> {
public:
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() {
    return "Trelk Rename ODR tagged CPU METADATA Pass";
  }
  static bool isRequired() { return true; }
};

void trelk_AddRenameTaggedInfoAndInjectSJLJPass(
    TrelkCustomModulePassManager &MPM);

} // namespace trelk

#endif
