//===- 94_pass_fold_constant_variables.cpp - Globals nothing writes -------===//

#include "passes/94_pass_fold_constant_variables.h"

#include "builder/platform_glue.h"

#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Instruction.h"
#include "llvm/Transforms/Utils/GlobalStatus.h"

using namespace llvm;

namespace trelk {

namespace {

constexpr StringLiteral InitializerPrefix = "trelk.initialize";

// Globals that change outside the module: declarations, externally
// initialised or interposable ones, the slots the host fills after loading
// ("..._Ptr"), the abort handler slots and the runtime's context-slot getter,
// which a module may define itself.
bool mayChangeOutside(const GlobalVariable &GV) {
  return !GV.hasDefinitiveInitializer() || GV.getName().ends_with("_Ptr") ||
         GV.getName().starts_with(AbortHandlerPrefix) ||
         GV.getName() == ThreadContextSlotGetterName;
}

bool isReadByInitializer(
    const GlobalVariable &GV,
    const SmallPtrSetImpl<const Function *> &Initializers) {
  for (const User *U : GV.users())
    if (const auto *I = dyn_cast<Instruction>(U))
      if (I->mayReadFromMemory() && Initializers.count(I->getFunction()))
        return true;
  return false;
}

} // namespace

bool FoldConstantVariables::doesWriteMemory(const GlobalVariable &GV) {
  // Every use but loads, comparisons, copies from it and further derived
  // addresses counts as a write, as does any address that escapes.
  GlobalStatus Status;
  return GlobalStatus::analyzeGlobal(&GV, Status) ||
         Status.StoredType != GlobalStatus::NotStored;
}

bool FoldConstantVariables::run(Module &M) {
  SmallPtrSet<const Function *, 4> Initializers;
  for (const Function &F : M)
    if (F.getName().starts_with(InitializerPrefix))
      Initializers.insert(&F);

  SmallVector<GlobalVariable *, 8> Candidates;
  for (GlobalVariable &GV : M.globals())
    if (!mayChangeOutside(GV) && !isReadByInitializer(GV, Initializers))
      Candidates.push_back(&GV);

  // Stores that initialiser functions make stay: nothing guarantees that
  // they store the initial value, so such a global is written like any other.
  bool Changed = false;
  for (GlobalVariable *GV : Candidates) {
    if (GV->isConstant() || doesWriteMemory(*GV))
      continue;
    GV->setConstant(true);
    Changed = true;
  }
  return Changed;
}

PreservedAnalyses FoldConstantVariablesPass::run(Module &M,
                                                 ModuleAnalysisManager &) {
  return FoldConstantVariables().run(M) ? PreservedAnalyses::none()
                                        : PreservedAnalyses::all();
}

void trelk_AddFoldConstantVariablesPass(TrelkCustomModulePassManager &MPM) {
  MPM.addPass(FoldConstantVariablesPass());
}

} // namespace trelk
