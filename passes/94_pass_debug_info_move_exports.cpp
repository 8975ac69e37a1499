//===- 94_pass_debug_info_move_exports.cpp - Exports under source names --===//

#include "passes/94_pass_debug_info_move_exports.h"

#include "builder/body_builder.h"
#include "builder/call_builder.h"
#include "builder/function_cloning.h"
#include "builder/function_declaration.h"

#include "llvm/IR/DebugInfoMetadata.h"

using namespace llvm;

namespace trelk {

namespace {

bool isCandidate(const Function &F) {
  return !F.isDeclaration() && F.hasExternalLinkage() &&
         F.hasDLLExportStorageClass() && F.getSubprogram();
}

// Declares the wrapper of \p F, now internal, under the export symbol
// \p Symbol and gives it a body that forwards to \p F.
void createWrapper(Function &F, StringRef Symbol) {
  Function *W = cloneFunctionWithoutBodyToModule(F, *F.getParent());
  if (MDNode *Index = F.getMetadata(IndexMetaName))
    W->setMetadata(IndexMetaName, Index);
  W->setLinkage(GlobalValue::ExternalLinkage);
  W->setDLLStorageClass(GlobalValue::DLLExportStorageClass);
  if (!W->hasDefaultVisibility())
    W->setDSOLocal(true);
  // The host calls the symbol with the function's convention.
  W->setCallingConv(F.getCallingConv());
  W->setName(Symbol);
  W->setSubprogram(nullptr);

  TrelkCustomFunctionBodyBuilder *B = beginFunctionBody(*W, nullptr);
  auto *Call = new CallBuilder(&F, /*TailKind=*/0);
  for (unsigned I = 0, E = W->arg_size(); I != E; ++I)
    Call->addArgument(B->loadArgument(I));
  CallInst *Result = endCall(*B, Call);
  copyFunctionAttributesToCall(*W, *Result);
  B->createReturn(F.getReturnType()->isVoidTy() ? nullptr : Result);
  endFunctionBody(B);
}

} // namespace

bool DebugInfoMoveExports::run(Module &M) {
  if (TM->Processor == TargetCpuWasm32 || TM->Processor == TargetCpuWasm64)
    return false;

  SmallVector<Function *, 16> Candidates;
  for (Function &F : M)
    if (isCandidate(F))
      Candidates.push_back(&F);

  bool Changed = false;
  for (Function *F : Candidates) {
    std::string Symbol = F->getName().str();
    StringRef SourceName = F->getSubprogram()->getName();
    // Under its own source name the function needs no wrapper: the wrapper
    // could not have the symbol.
    if (SourceName == Symbol)
      continue;

    F->setLinkage(GlobalValue::InternalLinkage);
    F->setVisibility(GlobalValue::DefaultVisibility);
    F->setDLLStorageClass(GlobalValue::DefaultStorageClass);
    F->setName(SourceName);
    createWrapper(*F, Symbol);
    // noinline and alwaysinline together are invalid IR.
    F->removeFnAttr(Attribute::AlwaysInline);
    F->addFnAttr(Attribute::NoInline);
    Changed = true;
  }
  return Changed;
}

PreservedAnalyses DebugInfoMoveExportsPass::run(Module &M,
                                                ModuleAnalysisManager &) {
  return Worker.run(M) ? PreservedAnalyses::none() : PreservedAnalyses::all();
}

void trelk_AddInfoMoveExportsPass(TrelkCustomModulePassManager &MPM,
                                  const trelk_TargetMachine *TM) {
  MPM.addPass(DebugInfoMoveExportsPass(TM));
}

} // namespace trelk
