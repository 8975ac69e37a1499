//===- 94_pass_strip_debug_info.h - Debug information kept -----*- C++ -*-===//
//
// The strip pass keeps full debug information, line tables only or none, as
// the optimiser's debug-data flags ask.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_94_PASS_STRIP_DEBUG_INFO_H
#define TRELK_PASSES_94_PASS_STRIP_DEBUG_INFO_H

#include "passes/pass_managers.h"
#include "trelk.h"

namespace trelk {

/// Bits of trelk_DebugDataFlags that the strip pass reads; line tables only
/// takes precedence over full debug information.
enum DebugDataFlag : uint32_t {
  DebugDataLineTablesOnly = 8,
  DebugDataFull = 0x20,
};

class StripDebugInfoPass : public llvm::PassInfoMixin<StripDebugInfoPass> {
public:
  explicit StripDebugInfoPass(trelk_DebugDataFlags Flags) : Flags(Flags) {}

  llvm::PreservedAnalyses run(llvm::Module &M, llvm::ModuleAnalysisManager &);
  static llvm::StringRef name() { return "Trelk Strip Debug Info Pass"; }
  static bool isRequired() { return true; }

private:
  trelk_DebugDataFlags Flags;
};

void trelk_AddStripDebugInfoPass(TrelkCustomModulePassManager &MPM,
                                 trelk_DebugDataFlags Flags);

} // namespace trelk

#endif
