//===- 94_pass_save_context_for_trelk_abort.h - Wrappers --------*- C++ -*-===//
//
// On Windows x64, where the front end asks for it, every exported function
// with a subprogram is wrapped by a function of its name that saves xmm6 to
// xmm15 in the thread's context chain around the call, for the abort
// trampoline to restore.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_94_PASS_SAVE_CONTEXT_FOR_TRELK_ABORT_H
#define TRELK_PASSES_94_PASS_SAVE_CONTEXT_FOR_TRELK_ABORT_H

#include "passes/pass_managers.h"

struct trelk_TargetMachine;

namespace trelk {

class SaveContextForTrelkAbort {
public:
  explicit SaveContextForTrelkAbort(const trelk_TargetMachine *TM) : TM(TM) {}
  bool run(llvm::Module &M);

private:
  const trelk_TargetMachine *TM;
};

class SaveContextForTrelkAbortPass
    : public llvm::PassInfoMixin<SaveContextForTrelkAbortPass> {
public:
  explicit SaveContextForTrelkAbortPass(const trelk_TargetMachine *TM)
      : TM(TM) {}
  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() {
    return "Trelk Save Context State For Safe Trelk Abort";
  }
  static bool isRequired() { return true; }

private:
  const trelk_TargetMachine *TM;
};

void trelk_AddSaveContextForTrelkAbortPass(TrelkCustomModulePassManager &MPM,
                                           const trelk_TargetMachine *TM);

} // namespace trelk

#endif
