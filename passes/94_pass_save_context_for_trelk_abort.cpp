//===- 94_pass_save_context_for_trelk_abort.cpp - Export wrappers --------===//

#include "passes/94_pass_save_context_for_trelk_abort.h"

#include "builder/body_builder.h"
#include "builder/call_builder.h"
#include "builder/function_cloning.h"
#include "builder/function_declaration.h"
#include "builder/platform_glue.h"
#include "builder/trelk_internal.h"
#include "target/90_target.h"

#include "llvm/IR/Module.h"

using namespace llvm;

namespace trelk {

namespace {

constexpr int32_t WindowsPlatform = 0;

bool isWrapped(const Function &F) {
  return !F.isDeclaration() && F.hasExternalLinkage() &&
         F.hasDLLExportStorageClass() && F.getSubprogram();
}

void wrapExport(Function &F, StringRef Cpu) {
  Module &M = *F.getParent();
  std::string Name = F.getName().str();
  F.setLinkage(GlobalValue::InternalLinkage);
  F.setVisibility(GlobalValue::DefaultVisibility);
  F.setDLLStorageClass(GlobalValue::DefaultStorageClass);
  F.setName(Name + "_" + Cpu.str() + "_safe");

  Function *W = cloneFunctionWithoutBodyToModule(F, M);
  if (MDNode *Index = F.getMetadata(IndexMetaName))
    W->setMetadata(IndexMetaName, Index);
  W->setLinkage(GlobalValue::ExternalLinkage);
  W->setDLLStorageClass(GlobalValue::DLLExportStorageClass);
  if (!W->hasDefaultVisibility())
    W->setDSOLocal(true);
  W->setName(Name);
  W->setSubprogram(nullptr);

  TrelkCustomFunctionBodyBuilder *B = beginFunctionBody(*W, /*DM=*/nullptr);
  trelk_EntryPointSaveExtraContextWinX64(*B);
  auto *Call = new CallBuilder(&F, /*TailKind=*/0);
  for (unsigned I = 0, E = W->arg_size(); I != E; ++I)
    Call->addArgument(B->loadArgument(I));
  CallInst *Result = endCall(*B, Call);
  copyFunctionAttributesToCall(*W, *Result);
  trelk_ExitPointClearExtraContextWinX64(*B);
  B->createReturn(Result);
  endFunctionBody(B);

  // The record brackets the whole execution of F.
  F.removeFnAttr(Attribute::AlwaysInline);
  F.addFnAttr(Attribute::NoInline);
}

} // namespace

bool SaveContextForTrelkAbort::run(Module &M) {
  if (!M.getNamedMetadata(EnableContextSaveMetaName) ||
      !isX64Cpu(TM->Processor) || TM->Platform != WindowsPlatform)
    return false;
  StringRef Cpu = targetCpuName(fetchTargetCpuFromModule(M));
  SmallVector<Function *, 8> Exports;
  for (Function &F : M)
    if (isWrapped(F))
      Exports.push_back(&F);
  for (Function *F : Exports)
    wrapExport(*F, Cpu);
  return !Exports.empty();
}

PreservedAnalyses SaveContextForTrelkAbortPass::run(Module &M,
                                                    ModuleAnalysisManager &) {
  return SaveContextForTrelkAbort(TM).run(M) ? PreservedAnalyses::none()
                                             : PreservedAnalyses::all();
}

void trelk_AddSaveContextForTrelkAbortPass(TrelkCustomModulePassManager &MPM,
                                           const trelk_TargetMachine *TM) {
  MPM.addPass(SaveContextForTrelkAbortPass(TM));
}

} // namespace trelk
