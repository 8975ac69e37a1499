//===- 94_pass_strip_debug_info.cpp - Debug information kept -------------===//

#include "passes/94_pass_strip_debug_info.h"

#include "llvm/IR/DebugInfo.h"

using namespace llvm;

namespace trelk {

PreservedAnalyses StripDebugInfoPass::run(Module &M, ModuleAnalysisManager &) {
  bool Changed = false;
  if (Flags & DebugDataLineTablesOnly)
    Changed = stripNonLineTableDebugInfo(M);
  else if (!(Flags & DebugDataFull))
    Changed = StripDebugInfo(M);
  return Changed ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

void trelk_AddStripDebugInfoPass(TrelkCustomModulePassManager &MPM,
                                 trelk_DebugDataFlags Flags) {
  MPM.addPass(StripDebugInfoPass(Flags));
}

} // namespace trelk
