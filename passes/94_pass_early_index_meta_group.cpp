//===- 94_pass_early_index_meta_group.cpp - Index entries of reachable code -===//

#include "passes/94_pass_early_index_meta_group.h"

#include "builder/function_declaration.h"

#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Analysis/CallGraph.h"
#include "llvm/IR/Metadata.h"

#include <utility>
#include <vector>

using namespace llvm;

namespace trelk {

namespace {

// The entries of every function reachable from \p Root, the root's first,
// in the order of a depth-first walk that takes the last callee first.
SmallVector<Metadata *, 8> reachableEntries(CallGraphNode &Root) {
  SmallVector<Metadata *, 8> Entries;
  SmallPtrSet<CallGraphNode *, 16> Visited;
  SmallVector<CallGraphNode *, 16> Stack{&Root};
  while (!Stack.empty()) {
    CallGraphNode *Node = Stack.pop_back_val();
    if (!Visited.insert(Node).second)
      continue;
    // An empty tuple holds no entry.
    if (MDNode *Meta = Node->getFunction()->getMetadata(IndexMetaName))
      if (Meta->getNumOperands() != 0)
        Entries.push_back(Meta->getOperand(0));
    for (const CallGraphNode::CallRecord &Record : *Node) {
      CallGraphNode *Callee = Record.second;
      if (Callee->getFunction() && !Visited.count(Callee))
        Stack.push_back(Callee);
    }
  }
  return Entries;
}

} // namespace

bool EarlyIndexMetaGroup::run(Module &M) {
  CallGraph Graph(M);
  // Every list is taken from the entries as they were before the pass.
  std::vector<std::pair<Function *, SmallVector<Metadata *, 8>>> Groups;
  for (const CallGraphNode::CallRecord &Record :
       *Graph.getExternalCallingNode()) {
    Function *Root = Record.second->getFunction();
    if (!Root || Root->hasLinkOnceODRLinkage() ||
        !Root->getMetadata(IndexMetaName))
      continue;
    Groups.emplace_back(Root, reachableEntries(*Record.second));
  }

  bool Changed = false;
  for (auto &[Root, Entries] : Groups) {
    if (Entries.empty())
      continue;
    Root->setMetadata(IndexMetaName, MDTuple::get(M.getContext(), Entries));
    Changed = true;
  }
  return Changed;
}

PreservedAnalyses EarlyIndexMetaGroupPass::run(Module &M,
                                               ModuleAnalysisManager &) {
  return EarlyIndexMetaGroup().run(M) ? PreservedAnalyses::none()
                                      : PreservedAnalyses::all();
}

void trelk_AddEarlyIndexMetaGroupPass(TrelkCustomModulePassManager &MPM) {
  MPM.addPass(EarlyIndexMetaGroupPass());
}

} // namespace trelk
