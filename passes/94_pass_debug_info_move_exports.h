//===- 94_pass_debug_info_move_exports.h - Source-named exports -*- C++ -*-===//
//
// Every exported function with a subprogram takes its source-level name and
// becomes internal; a forwarding wrapper takes over its symbol, so stack
// traces show the front end's names while the host still finds the export.
// WebAssembly targets are left alone.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_94_PASS_DEBUG_INFO_MOVE_EXPORTS_H
#define TRELK_PASSES_94_PASS_DEBUG_INFO_MOVE_EXPORTS_H

#include "passes/pass_managers.h"
#include "target/90_target.h"

namespace trelk {

class DebugInfoMoveExports {
public:
  explicit DebugInfoMoveExports(const trelk_TargetMachine *TM) : TM(TM) {}

  /// True when a function was given a wrapper.
  bool run(llvm::Module &M);

private:
  const trelk_TargetMachine *TM;
};

class DebugInfoMoveExportsPass
    : public llvm::PassInfoMixin<DebugInfoMoveExportsPass> {
public:
  explicit DebugInfoMoveExportsPass(const trelk_TargetMachine *TM)
      : Worker(TM) {}

  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() { return "Trelk Make Exports Debug Friendly"; }
  static bool isRequired() { return true; }

private:
  DebugInfoMoveExports Worker;
};

void trelk_AddInfoMoveExportsPass(TrelkCustomModulePassManager &MPM,
                                  const trelk_TargetMachine *TM);

} // namespace trelk

#endif
