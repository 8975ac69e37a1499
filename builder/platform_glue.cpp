//===- platform_glue.cpp - Aborts, frames, set-jump and long-jump --------===//

#include "builder/platform_glue.h"
#include "builder/arithmetic.h"
#include "builder/body_builder.h"
#include "builder/function_declaration.h"
#include "builder/globals.h"
#include "builder/linkage.h"
#include "builder/multi_llvm.h"
#include "builder/trelk_internal.h"

#include "llvm/ADT/SetVector.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/InlineAsm.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/Support/ErrorHandling.h"

using namespace llvm;

namespace trelk {

namespace {

// Offsets of xmm6 to xmm15 in a context record: 16 bytes each from 0x10.
constexpr char SaveRegistersAsm[] = "movdqa %xmm6, 0x10($0)\n"
                                    "movdqa %xmm7, 0x20($0)\n"
                                    "movdqa %xmm8, 0x30($0)\n"
                                    "movdqa %xmm9, 0x40($0)\n"
                                    "movdqa %xmm10, 0x50($0)\n"
                                    "movdqa %xmm11, 0x60($0)\n"
                                    "movdqa %xmm12, 0x70($0)\n"
                                    "movdqa %xmm13, 0x80($0)\n"
                                    "movdqa %xmm14, 0x90($0)\n"
                                    "movdqa %xmm15, 0xA0($0)\n";
constexpr char RestoreRegistersAsm[] = "movdqa 0x10($0),%xmm6\n"
                                       "movdqa 0x20($0),%xmm7\n"
                                       "movdqa 0x30($0),%xmm8\n"
                                       "movdqa 0x40($0),%xmm9\n"
                                       "movdqa 0x50($0),%xmm10\n"
                                       "movdqa 0x60($0),%xmm11\n"
                                       "movdqa 0x70($0),%xmm12\n"
                                       "movdqa 0x80($0),%xmm13\n"
                                       "movdqa 0x90($0),%xmm14\n"
                                       "movdqa 0xA0($0),%xmm15\n";
constexpr char RestoreRegistersConstraints[] =
    "q,~{xmm6},~{xmm7},~{xmm8},~{xmm9},~{xmm10},~{xmm11},~{xmm12},~{xmm13},"
    "~{xmm14},~{xmm15}";

constexpr uint32_t ContextRecordSize = 176;
constexpr uint32_t ContextRecordAlignment = 32;
constexpr uint32_t SjljFlagValue = 0x736A6C6A; // "sjlj"

PointerType *ptrTy(LLVMContext &Context) {
  return multiLLVMGetOpaquePointerType(Context);
}

/// The module's global \p Name unless it is local, else a new external,
/// non-constant pointer declaration of that name.
GlobalVariable *getOrDeclareRuntimeGlobal(Module &M, StringRef Name) {
  if (GlobalVariable *G = M.getGlobalVariable(Name))
    return G;
  return new GlobalVariable(M, ptrTy(M.getContext()), /*isConstant=*/false,
                            GlobalValue::ExternalLinkage,
                            /*Initializer=*/nullptr, Name);
}

/// The thread's slot of the context chain, from the runtime's getter.
Value *loadThreadContextSlot(TrelkCustomFunctionBodyBuilder &B) {
  Module &M = *B.getFunction()->getParent();
  PointerType *PtrTy = ptrTy(M.getContext());
  GlobalVariable *Getter =
      getOrDeclareRuntimeGlobal(M, ThreadContextSlotGetterName);
  Value *Fn = B.CreateAlignedLoad(PtrTy, Getter, Align(8));
  return B.CreateCall(FunctionType::get(PtrTy, /*isVarArg=*/false), Fn);
}

/// The register fragment of type void (ptr) on \p Record.
void callRegisterFragment(TrelkCustomFunctionBodyBuilder &B, Value *Record,
                          StringRef Text, StringRef Constraints) {
  auto *Ty = FunctionType::get(B.getVoidTy(), {Record->getType()},
                               /*isVarArg=*/false);
  InlineAsm *Asm =
      InlineAsm::get(Ty, Text, Constraints, /*hasSideEffects=*/false,
                     /*isAlignStack=*/false, InlineAsm::AD_ATT,
                     /*canThrow=*/false);
  B.CreateCall(Ty, Asm, {Record});
}

/// Stores the previous head of \p Record into \p Slot.
void unlinkRecord(TrelkCustomFunctionBodyBuilder &B, Value *Slot,
                  Value *Record) {
  PointerType *PtrTy = ptrTy(B.getContext());
  Value *Previous = B.CreateAlignedLoad(PtrTy, Record, Align(8));
  B.CreateAlignedStore(Previous, Slot, Align(8));
}

bool hasAbortHandlerGlobal(const Module &M) {
  for (const GlobalVariable &G : M.globals())
    if (G.getName() == AbortHandlerPrefix && !G.hasLocalLinkage())
      return true;
  return false;
}

/// A declaration of the C library's \p Name with parameter "context".
Function *declareLibraryJump(Module &M, StringRef Name, Type *ReturnTy,
                             Attribute::AttrKind Kind) {
  if (Function *F = M.getFunction(Name))
    return F;
  FunctionDeclarationBuilder Declaration(M, ReturnTy, Name);
  Declaration.addParameter(ptrTy(M.getContext()), "context", /*NoAlias=*/false,
                           /*Extension=*/0, /*Passing=*/0);
  Function *F = Declaration.end();
  setFunctionLinkage(*F, LinkageExternal);
  F->addFnAttr(Kind);
  F->addFnAttr(Attribute::NoUnwind);
  return F;
}

bool usesCLibraryJumps(const Module &M) {
  return isArm64Cpu(fetchTargetCpuFromModule(M));
}

} // namespace

bool isAbortHandlerGlobal(const GlobalVariable &G) {
  return G.getName().starts_with(AbortHandlerPrefix);
}

SmallVector<CallInst *, 8> collectAbortHandlerCalls(GlobalVariable &G) {
  SmallSetVector<CallInst *, 8> Calls;
  for (User *U : G.users())
    if (auto *Load = dyn_cast<LoadInst>(U))
      for (User *LoadUser : Load->users())
        if (auto *Call = dyn_cast<CallInst>(LoadUser))
          Calls.insert(Call);
  return SmallVector<CallInst *, 8>(Calls.begin(), Calls.end());
}

Function *getPtrContextFunction(Module &M) {
  if (M.getModuleFlag(TargetMetaName)) {
    std::string Suffixed = (Twine(PtrContextName) + "_" +
                            targetCpuName(fetchTargetCpuFromModule(M)))
                               .str();
    if (Function *F = M.getFunction(Suffixed))
      return F;
  }
  if (Function *F = M.getFunction(PtrContextName))
    return F;
  report_fatal_error(Twine("Aborts return by long jump, but the module does "
                           "not declare ") +
                     PtrContextName);
}

void trelk_EntryPointSaveExtraContextWinX64(TrelkCustomFunctionBodyBuilder &B) {
  PointerType *PtrTy = ptrTy(B.getContext());
  Value *Slot = loadThreadContextSlot(B);
  AllocaInst *Record =
      B.createLocalVariable(ArrayType::get(B.getInt8Ty(), ContextRecordSize),
                            "contextHead", ContextRecordAlignment);
  Value *Head = B.CreateAlignedLoad(PtrTy, Slot, Align(8));
  B.CreateAlignedStore(Record, Slot, Align(8));
  B.CreateAlignedStore(Head, Record, Align(8));
  callRegisterFragment(B, Record, SaveRegistersAsm, "q");
}

void trelk_ExitPointClearExtraContextWinX64(TrelkCustomFunctionBodyBuilder &B) {
  Value *Slot = loadThreadContextSlot(B);
  Value *Head = B.CreateAlignedLoad(ptrTy(B.getContext()), Slot, Align(8));
  unlinkRecord(B, Slot, Head);
}

void installAbortTrampoline(TrelkCustomFunctionBodyBuilder &B,
                            ArrayRef<Module *> Modules) {
  if (llvm::none_of(Modules, [](const Module *M) {
        return M && hasAbortHandlerGlobal(*M);
      }))
    return;
  Module &M = *B.getFunction()->getParent();
  // The records and the register fragment exist on x86-64 only.
  Triple::ArchType Arch = M.getTargetTriple().getArch();
  if (Arch != Triple::UnknownArch && Arch != Triple::x86_64)
    return;

  LLVMContext &Context = M.getContext();
  PointerType *PtrTy = ptrTy(Context);
  getOrDeclareRuntimeGlobal(M, ThreadContextSlotGetterName);
  GlobalVariable *Handler = getOrDeclareRuntimeGlobal(M, AbortHandlerPrefix);
  GlobalVariable *Previous =
      M.getGlobalVariable(TrampolineHandlerName, /*AllowInternal=*/true);
  if (!Previous)
    Previous = createGlobalVariable(M, PtrTy, TrampolineHandlerName,
                                    /*IsConstant=*/false,
                                    ConstantPointerNull::get(PtrTy),
                                    /*ExternallyInitialized=*/false,
                                    /*Alignment=*/8);

  Value *OldHandler = B.CreateAlignedLoad(PtrTy, Handler, Align(1));
  FunctionDeclarationBuilder Declaration(M, Type::getVoidTy(Context),
                                         AbortTrampolineName);
  for (const char *Name : {"a", "b"})
    Declaration.addParameter(Type::getInt64Ty(Context), Name,
                             /*NoAlias=*/false, /*Extension=*/0,
                             /*Passing=*/0);
  Function *Trampoline = Declaration.end();
  Trampoline->addFnAttr(Attribute::NoReturn);
  B.CreateAlignedStore(Trampoline, Handler, Align(1));
  B.CreateAlignedStore(OldHandler, Previous, Align(1));

  TrelkCustomFunctionBodyBuilder *Body =
      beginFunctionBody(*Trampoline, /*DM=*/nullptr);
  Type *I64 = Body->getInt64Ty();
  AllocaInst *A = Body->createLocalVariable(I64, "a", 0);
  AllocaInst *Bv = Body->createLocalVariable(I64, "b", 0);
  Body->CreateAlignedStore(Trampoline->getArg(0), A, Align(1));
  Body->CreateAlignedStore(Trampoline->getArg(1), Bv, Align(1));
  Value *Slot = loadThreadContextSlot(*Body);
  Value *Head = Body->CreateAlignedLoad(PtrTy, Slot, Align(8));

  // Without a record (no export saved one on this thread) there is nothing
  // to restore or unlink.
  BasicBlock *Restore = Body->createLabel("restore_context");
  BasicBlock *CallHandler = Body->createLabel("call_handler");
  Body->CreateCondBr(Body->CreateIsNull(Head), CallHandler, Restore);
  Body->SetInsertPoint(Restore);
  callRegisterFragment(*Body, Head, RestoreRegistersAsm,
                       RestoreRegistersConstraints);
  unlinkRecord(*Body, Slot, Head);
  Body->emitLabel(CallHandler);

  Value *Target = Body->CreateAlignedLoad(PtrTy, Previous, Align(1));
  auto *HandlerTy = FunctionType::get(Body->getVoidTy(), {I64, I64},
                                      /*isVarArg=*/false);
  Body->CreateCall(HandlerTy, Target,
                   {Body->loadLocal(A), Body->loadLocal(Bv)});
  Body->CreateUnreachable();
  endFunctionBody(Body);
}

void registerFrameInfo(Module &M, TrelkCustomFunctionBodyBuilder &B) {
  // Apple's unwinder finds the frames itself, and Mach-O has no section of
  // that name.
  if (M.getTargetTriple().isOSBinFormatMachO())
    return;

  LLVMContext &Context = M.getContext();
  PointerType *PtrTy = ptrTy(Context);
  GlobalVariable *Register =
      getOrDeclareRuntimeGlobal(M, RegisterFrameInfoName);
  GlobalVariable *Begin = M.getGlobalVariable(FrameBeginName, true);
  if (!Begin) {
    auto *Ty = ArrayType::get(Type::getInt32Ty(Context), 0);
    Begin = new GlobalVariable(M, Ty, /*isConstant=*/true,
                               GlobalValue::InternalLinkage,
                               ConstantAggregateZero::get(Ty), FrameBeginName);
    Begin->setSection(".eh_frame");
  }
  GlobalVariable *Buffer = M.getGlobalVariable(FrameObjectBufferName, true);
  if (!Buffer) {
    auto *Ty = ArrayType::get(PtrTy, 8);
    Buffer = new GlobalVariable(
        M, Ty, /*isConstant=*/false, GlobalValue::InternalLinkage,
        ConstantAggregateZero::get(Ty), FrameObjectBufferName);
  }

  BasicBlock *Post = B.createLabel("post_register");
  BasicBlock *Do = B.createLabel("do_regsiter");
  Value *Fn = B.CreateAlignedLoad(PtrTy, Register, Align(1));
  Value *IsNull = createComparison(B, Comparison::Equal, Fn,
                                   ConstantPointerNull::get(PtrTy),
                                   /*UnsignedOrUnordered=*/false);
  B.CreateCondBr(IsNull, Post, Do);
  B.SetInsertPoint(Do);
  auto *Ty = FunctionType::get(B.getVoidTy(), {PtrTy, PtrTy},
                               /*isVarArg=*/false);
  B.CreateCall(Ty, Fn, {Begin, Buffer});
  B.CreateBr(Post);
  B.SetInsertPoint(Post);
}

CallInst *createSetJump(TrelkCustomFunctionBodyBuilder &B, Value *Buffer) {
  Module &M = *B.getFunction()->getParent();
  if (!M.getModuleFlag(UsesSjljMetaName))
    M.addModuleFlag(Module::Override, UsesSjljMetaName, SjljFlagValue);

  CallInst *Call;
  if (usesCLibraryJumps(M)) {
    Function *SetJmp = declareLibraryJump(M, "setjmp", B.getInt32Ty(),
                                          Attribute::ReturnsTwice);
    Call = multiLLVMCreateCall(B, SetJmp, {Buffer});
  } else {
    // LLVM's long jump reloads the frame pointer from slot 0, the resume
    // address from slot 1 and the stack pointer from slot 2, but its
    // set-jump stores only slot 1.
    const DataLayout &DL = M.getDataLayout();
    Align PtrAlign(DL.getPointerSize());
    B.CreateAlignedStore(B.getFramePointer(), Buffer, PtrAlign);
    Value *StackSlot = B.CreateConstInBoundsGEP1_32(B.getInt8Ty(), Buffer,
                                                    2 * DL.getPointerSize());
    B.CreateAlignedStore(B.getStackPointer(), StackSlot, PtrAlign);
    Function *SetJmp =
        multiLLVMGetIntrinsicDeclaration(&M, Intrinsic::eh_sjlj_setjmp);
    Call = multiLLVMCreateCall(B, SetJmp, {Buffer});
  }
  // Keeps the caller's frame alive: no sibling call may reuse it.
  Call->addFnAttr(Attribute::ReturnsTwice);
  return Call;
}

CallInst *createLongJump(TrelkCustomFunctionBodyBuilder &B, Value *Buffer) {
  Module &M = *B.getFunction()->getParent();
  if (usesCLibraryJumps(M)) {
    Function *LongJmp =
        declareLibraryJump(M, "longjmp", B.getVoidTy(), Attribute::NoReturn);
    return multiLLVMCreateCall(B, LongJmp, {Buffer});
  }
  Function *LongJmp =
      multiLLVMGetIntrinsicDeclaration(&M, Intrinsic::eh_sjlj_longjmp);
  return multiLLVMCreateCall(B, LongJmp, {Buffer});
}

CallInst *createDebugTrap(IRBuilderBase &B) {
  Module &M = *B.GetInsertBlock()->getModule();
  return multiLLVMCreateCall(
      B, multiLLVMGetIntrinsicDeclaration(&M, Intrinsic::debugtrap), {});
}

} // namespace trelk
