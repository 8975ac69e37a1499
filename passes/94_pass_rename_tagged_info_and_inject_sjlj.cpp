//===- 94_pass_rename_tagged_info_and_inject_sjlj.cpp - Names, jumps -----===//

#include "passes/94_pass_rename_tagged_info_and_inject_sjlj.h"

#include "builder/body_builder.h"
#include "builder/platform_glue.h"
#include "builder/trelk_internal.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace trelk {

namespace {

bool renameTaggedFunctions(Module &M) {
  bool Changed = false;
  unsigned Kind = M.getContext().getMDKindID(TargetMetaName);
  for (Function &F : M) {
    if (!F.hasMetadata(Kind))
      continue;
    std::string Suffix =
        ("_" + targetCpuName(fetchTargetCpuFromModule(M))).str();
    F.setName(F.getName() + Suffix);
    F.eraseMetadata(Kind);
    if (F.hasComdat())
      F.setComdat(M.getOrInsertComdat(F.getName()));
    Changed = true;
  }
  return Changed;
}

bool injectLongJumps(Module &M) {
  if (!M.getModuleFlag(UsesSjljMetaName))
    return false;
  SmallVector<CallInst *, 8> Calls;
  for (GlobalVariable &G : M.globals())
    if (isAbortHandlerGlobal(G))
      for (CallInst *Call : collectAbortHandlerCalls(G))
        Calls.push_back(Call);
  if (Calls.empty())
    return false;

  Function *Context = getPtrContextFunction(M);
  bool Changed = false;
  for (CallInst *Call : Calls) {
    Instruction *Next = Call->getNextNode();
    if (auto *NextCall = dyn_cast<CallInst>(Next))
      if (NextCall->getCalledFunction() == Context)
        continue;
    BasicBlock *Head = Call->getParent();
    BasicBlock *Tail = Head->splitBasicBlock(Next->getIterator());

    TrelkCustomFunctionBodyBuilder B(Head, /*DM=*/nullptr);
    BasicBlock *Jump = B.createLabel("sjlj");
    // The continuation stays reachable in the control-flow graph.
    Head->getTerminator()->eraseFromParent();
    B.SetInsertPoint(Head);
    B.CreateCondBr(B.getTrue(), Jump, Tail);

    B.SetInsertPoint(Jump);
    B.SetCurrentDebugLocation(Next->getDebugLoc());
    CallInst *Buffer = B.CreateCall(Context, {});
    Buffer->setCallingConv(Context->getCallingConv());
    createLongJump(B, Buffer);
    B.CreateUnreachable();
    Changed = true;
  }
  return Changed;
}

} // namespace

bool RenameTaggedInfoAndInjectSJLJ::run(Module &M) {
  bool Changed = renameTaggedFunctions(M);
  Changed |= injectLongJumps(M);
  return Changed;
}

PreservedAnalyses
RenameTaggedInfoAndInjectSJLJPass::run(Module &M, ModuleAnalysisManager &) {
  return RenameTaggedInfoAndInjectSJLJ().run(M) ? PreservedAnalyses::none()
                                                : PreservedAnalyses::all();
}

void trelk_AddRenameTaggedInfoAndInjectSJLJPass(
    TrelkCustomModulePassManager &MPM) {
  MPM.addPass(RenameTaggedInfoAndInjectSJLJPass());
}

} // namespace trelk
