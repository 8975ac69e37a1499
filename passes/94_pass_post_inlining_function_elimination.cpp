//===- 94_pass_post_inlining_function_elimination.cpp - Unused functions --===//

#include "passes/94_pass_post_inlining_function_elimination.h"

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Analysis/CallGraph.h"

using namespace llvm;

namespace trelk {

namespace {

// The functions that outside code can reach through calls. Link-once-ODR
// functions are no roots: another module has a copy.
DenseMap<const Function *, CallGraphNode *> reachedFunctions(CallGraph &CG) {
  DenseMap<const Function *, CallGraphNode *> Reached;
  SmallVector<CallGraphNode *, 8> Pending;
  for (const CallGraphNode::CallRecord &Record : *CG.getExternalCallingNode()) {
    CallGraphNode *Callee = Record.second;
    Function *F = Callee->getFunction();
    if (F && F->hasLinkOnceODRLinkage())
      continue;
    if (Reached.try_emplace(F, Callee).second)
      Pending.push_back(Callee);
  }
  while (!Pending.empty()) {
    CallGraphNode *Node = Pending.pop_back_val();
    for (const CallGraphNode::CallRecord &Record : *Node) {
      CallGraphNode *Callee = Record.second;
      if (Reached.try_emplace(Callee->getFunction(), Callee).second)
        Pending.push_back(Callee);
    }
  }
  return Reached;
}

} // namespace

bool PostInliningFunctionElimination::run(Module &M) {
  // Decided in one scan: a function that only a dead one uses stays until a
  // later run.
  SmallVector<Function *, 4> Dead;
  {
    CallGraph CG(M);
    DenseMap<const Function *, CallGraphNode *> Reached = reachedFunctions(CG);
    for (Function &F : M)
      if (!Reached.count(&F) && !F.getName().starts_with("llvm.") &&
          F.use_empty())
        Dead.push_back(&F);
  }

  for (Function *F : Dead) {
    F->dropAllReferences();
    F->deleteBody();
  }
  for (Function *F : Dead)
    F->eraseFromParent();
  return !Dead.empty();
}

PreservedAnalyses
PostInliningFunctionEliminationPass::run(Module &M, ModuleAnalysisManager &) {
  return PostInliningFunctionElimination().run(M) ? PreservedAnalyses::none()
                                                  : PreservedAnalyses::all();
}

void trelk_AddPostInliningDeadFunctionEliminationPass(
    TrelkCustomModulePassManager &MPM) {
  MPM.addPass(PostInliningFunctionEliminationPass());
}

} // namespace trelk
