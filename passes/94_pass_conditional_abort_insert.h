//===- 94_pass_conditional_abort_insert.h - Abort bodies --------*- C++ -*-===//
//
// After vectorisation: the conditional-abort declarations and their vector
// variants get bodies that call the abort handler of the first failing lane,
// and every direct abort-handler call is followed by a debug trap.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_94_PASS_CONDITIONAL_ABORT_INSERT_H
#define TRELK_PASSES_94_PASS_CONDITIONAL_ABORT_INSERT_H

#include "passes/pass_managers.h"

struct trelk_TargetMachine;

namespace trelk {

class ConditionalAbortInsert {
public:
  explicit ConditionalAbortInsert(const trelk_TargetMachine *TM) : TM(TM) {}
  bool run(llvm::Module &M);

private:
  const trelk_TargetMachine *TM;
};

class ConditionalAbortInsertPass
    : public llvm::PassInfoMixin<ConditionalAbortInsertPass> {
public:
  explicit ConditionalAbortInsertPass(const trelk_TargetMachine *TM) : TM(TM) {}
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() { return "Trelk Conditional Abort Insertion"; }

private:
  const trelk_TargetMachine *TM;
};

void trelk_AddConditionalAbortInsertPass(TrelkCustomModulePassManager &MPM,
                                         const trelk_TargetMachine *TM);

} // namespace trelk

#endif
