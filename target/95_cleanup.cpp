//===- 95_cleanup.cpp - Deterministic module clean-up ---------------------===//

#include "target/95_cleanup.h"

#include "llvm/ADT/STLExtras.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/InstrTypes.h"

#include <vector>

using namespace llvm;

namespace trelk {

namespace {

constexpr int32_t AndroidPlatform = 3;
constexpr int32_t WebAssemblyPlatform = 7;
constexpr int32_t VectorCallPlatform = 8;

bool isUnoptimised(const trelk_TargetMachine &TM) {
  return !TM.TargetMachine ||
         TM.TargetMachine->getOptLevel() == CodeGenOptLevel::None;
}

void setCallingConventions(Module &M, const trelk_TargetMachine &TM) {
  if (isUnoptimised(TM) || TM.Platform == WebAssemblyPlatform) {
    // Every call, not only those of the module's functions: an indirect
    // call may reach one of them through a table.
    for (Function &F : M) {
      F.setCallingConv(CallingConv::C);
      for (Instruction &I : instructions(F))
        if (auto *Call = dyn_cast<CallBase>(&I))
          Call->setCallingConv(CallingConv::C);
    }
    return;
  }
  if (TM.Platform != VectorCallPlatform)
    return;
  for (Function &F : M) {
    if (F.getCallingConv() == CallingConv::X86_VectorCall) {
      F.setCallingConv(CallingConv::Fast);
      for (Use &U : F.uses())
        if (auto *Call = dyn_cast<CallBase>(U.getUser());
            Call && Call->isCallee(&U))
          Call->setCallingConv(CallingConv::Fast);
    }
    if (F.hasLinkOnceODRLinkage() && !F.hasComdat())
      F.setComdat(M.getOrInsertComdat(F.getName()));
  }
}

void addFlagUnlessPresent(Module &M, StringRef Name) {
  if (!M.getModuleFlag(Name))
    M.addModuleFlag(Module::Warning, Name, 1);
}

// LLVM reads return-address signing from "sign-return-address" (with
// "sign-return-address-all" for its scope): both are added so that the
// marks take effect in the code and in the object's property note.
void addBranchProtection(Module &M, const trelk_TargetMachine &TM) {
  if (TM.Platform != AndroidPlatform || !isArm64Cpu(TM.Processor) ||
      TM.BranchProtection != 1)
    return;
  addFlagUnlessPresent(M, "branch-target-enforcement");
  addFlagUnlessPresent(M, "sign-return-address-all");
  addFlagUnlessPresent(M, "sign-return-address");
  for (Function &F : M) {
    if (F.isDeclaration())
      continue;
    if (F.hasLocalLinkage()) {
      // Reachable by indirect calls: needs its landing pad in an object
      // that declares branch-target enforcement.
      if (F.hasAddressTaken())
        F.addFnAttr("branch-target-enforcement");
      continue;
    }
    F.addFnAttr("branch-target-enforcement");
    F.addFnAttr("sign-return-address-all");
    if (!F.hasFnAttribute("sign-return-address"))
      F.addFnAttr("sign-return-address", "all");
  }
}

void sortFunctions(Module &M) {
  M.getFunctionList().sort([](const Function &A, const Function &B) {
    bool AExternal = A.hasExternalLinkage();
    if (AExternal != B.hasExternalLinkage())
      return AExternal;
    return nameBefore(A.getName(), B.getName());
  });
}

void sortGlobalVariables(Module &M) {
  std::vector<GlobalVariable *> Globals;
  for (GlobalVariable &GV : M.globals())
    Globals.push_back(&GV);
  llvm::stable_sort(Globals,
                    [](const GlobalVariable *A, const GlobalVariable *B) {
                      return nameBefore(A->getName(), B->getName());
                    });
  for (GlobalVariable *GV : Globals)
    M.removeGlobalVariable(GV);
  for (GlobalVariable *GV : Globals)
    M.insertGlobalVariable(GV);
}

} // namespace

void cleanupModule(Module &M, const trelk_TargetMachine &TM) {
  setCallingConventions(M, TM);
  addBranchProtection(M, TM);
  sortFunctions(M);
  sortGlobalVariables(M);
}

} // namespace trelk
