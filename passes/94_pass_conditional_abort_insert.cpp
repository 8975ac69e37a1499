//===- 94_pass_conditional_abort_insert.cpp - Conditional abort bodies ---===//

#include "passes/94_pass_conditional_abort_insert.h"
#include "passes/94_pass_conditional_abort_transform.h"

#include "builder/body_builder.h"
#include "builder/linkage.h"
#include "builder/multi_llvm.h"
#include "builder/platform_glue.h"
#include "builder/trelk_internal.h"
#include "target/90_target.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace trelk {

namespace {

bool removeCompilerUsed(Module &M) {
  GlobalVariable *Used =
      M.getGlobalVariable("llvm.compiler.used", /*AllowInternal=*/true);
  if (!Used)
    return false;
  Constant *Init = Used->hasInitializer() ? Used->getInitializer() : nullptr;
  Used->eraseFromParent();
  if (Init && Init->use_empty() && !isa<GlobalValue>(Init))
    Init->destroyConstant();
  return true;
}

bool addDebugTraps(Module &M) {
  bool Changed = false;
  for (GlobalVariable &G : M.globals()) {
    if (!isAbortHandlerGlobal(G))
      continue;
    for (CallInst *Call : collectAbortHandlerCalls(G)) {
      IRBuilder<> B(Call->getNextNode());
      createDebugTrap(B);
      Changed = true;
    }
  }
  return Changed;
}

/// Tests the condition of every lane and calls the handler of the first
/// lane that holds it; the result means nothing.
void giveBody(Function &F, bool ArmProcessor) {
  Module &M = *F.getParent();
  setFunctionLinkage(F, LinkageLinkOnceODR);
  for (User *U : F.users())
    if (auto *Call = dyn_cast<CallInst>(U))
      Call->setCallingConv(F.getCallingConv());
  F.addFnAttr(Attribute::AlwaysInline);
  // With a body the function does access memory and need not return.
  F.removeFnAttr(Attribute::Memory);

  auto *VectorTy = dyn_cast<FixedVectorType>(F.getArg(0)->getType());
  PointerType *PtrTy = multiLLVMGetOpaquePointerType(M.getContext());

  TrelkCustomFunctionBodyBuilder *B = beginFunctionBody(F, /*DM=*/nullptr);
  BasicBlock *True = B->createLabel("true");
  BasicBlock *False = B->createLabel("false");
  Value *Any = VectorTy ? createOrReduce(*B, F.getArg(0), ArmProcessor)
                        : static_cast<Value *>(F.getArg(0));
  B->CreateCondBr(Any, True, False);

  B->SetInsertPoint(True);
  Value *Slot = F.getArg(1), *First = F.getArg(2), *Second = F.getArg(3);
  if (VectorTy) {
    // The lowest lane whose condition holds.
    unsigned Lanes = VectorTy->getNumElements();
    SmallVector<Constant *, 8> Indices;
    for (unsigned Lane = 0; Lane < Lanes; ++Lane)
      Indices.push_back(B->getInt32(Lane));
    Value *Candidates =
        B->CreateSelect(F.getArg(0), ConstantVector::get(Indices),
                        Constant::getAllOnesValue(
                            multiLLVMGetVectorType(B->getInt32Ty(), Lanes)));
    Value *Lane =
        B->CreateUnaryIntrinsic(Intrinsic::vector_reduce_umin, Candidates);
    Slot = B->CreateExtractElement(Slot, Lane);
    First = B->CreateExtractElement(First, Lane);
    Second = B->CreateExtractElement(Second, Lane);
  }
  Value *Handler = B->CreateAlignedLoad(
      PtrTy, Slot, M.getDataLayout().getABITypeAlign(PtrTy));
  auto *HandlerTy = FunctionType::get(B->getVoidTy(), {PtrTy, PtrTy},
                                      /*isVarArg=*/false);
  B->CreateCall(HandlerTy, Handler, {First, Second});
  if (M.getModuleFlag(UsesSjljMetaName)) {
    Function *Context = getPtrContextFunction(M);
    CallInst *Buffer = B->CreateCall(Context, {});
    Buffer->setCallingConv(Context->getCallingConv());
    createLongJump(*B, Buffer);
  } else {
    createDebugTrap(*B);
  }
  B->CreateUnreachable();

  B->SetInsertPoint(False);
  B->CreateRet(ConstantFP::getQNaN(F.getReturnType()));
  endFunctionBody(B);
}

} // namespace

bool ConditionalAbortInsert::run(Module &M) {
  bool Changed = removeCompilerUsed(M);
  Changed |= addDebugTraps(M);

  StringRef Prefix = ConditionalAbortFunctionName;
  std::string VariantPrefix = (Prefix + ".").str();
  SmallVector<Function *, 4> Unused;
  for (Function &F : M) {
    if (!F.isDeclaration() || !F.getName().starts_with(Prefix))
      continue;
    Changed = true;
    F.removeDeadConstantUsers();
    if (F.use_empty())
      Unused.push_back(&F);
    else
      giveBody(F, isArmCpu(TM->Processor));
    if (F.getName().starts_with(VariantPrefix))
      tagFunctionAsRequiringUniqueNameForTargetCpu(F);
  }
  for (Function *F : Unused)
    F->eraseFromParent();
  return Changed;
}

PreservedAnalyses ConditionalAbortInsertPass::run(Module &M,
                                                  ModuleAnalysisManager &) {
  return ConditionalAbortInsert(TM).run(M) ? PreservedAnalyses::none()
                                           : PreservedAnalyses::all();
}

void trelk_AddConditionalAbortInsertPass(TrelkCustomModulePassManager &MPM,
                                         const trelk_TargetMachine *TM) {
  MPM.addPass(ConditionalAbortInsertPass(TM));
}

} // namespace trelk
