//===- entry_points.cpp - Emitting the library's own intrinsics ----------===//

#include "intrinsics/entry_points.h"
#include "builder/arithmetic.h"
#include "builder/linkage.h"
#include "builder/multi_llvm.h"
#include "builder/trelk_internal.h"

#include "llvm/IR/IntrinsicsAArch64.h"
#include "llvm/IR/IntrinsicsARM.h"
#include "llvm/IR/IntrinsicsX86.h"

using namespace llvm;

namespace trelk {

namespace {

// Emits intrinsic calls and atomics at a builder's insertion point, in three ways. Numbered
// intrinsics get their signature and memory attributes from a table row, which rowOf looks up
// using the two enums here, together with the argument types. MXCSR access goes through small
// helper functions whose bodies are generated on first use in a module and then shared. The
// remaining emitters call fixed-name expectation intrinsics or stock LLVM ones. The module is
// reached through the insertion block, so that block must already belong to a function.
enum ResultKind { SameAsFirst, ElementOfFirst, Int32, Void };
enum MemoryKind { NoMemory, ArgumentWritesOnly, Unknown };

struct IntrinsicRow {
  ResultKind Result;
  MemoryKind Memory;
};

// Indexed by number; the reserved numbers keep an unused row.
constexpr IntrinsicRow rowOf(trelk_intrinsic_id Id) {
  // The table expands into case labels, so a number used twice fails to compile.
  switch (Id) {
#define TRELK_INTRINSIC(Number, Base, Arguments, Result, Memory)               \
  case Number:                                                                 \
    return {Result, Memory};
#include "intrinsics/intrinsic_table.def"
  // A number without a table row gets the cautious answer: Unknown adds no memory attribute, which
  // leaves the optimizer to assume arbitrary access.
  default:
    return {SameAsFirst, Unknown};
  }
}

// For a first argument of <4 x float>, SameAsFirst gives <4 x float>, ElementOfFirst gives float
// and Int32 gives i32. A scalar first argument is its own element type.
Type *resultType(ResultKind Kind, Type *First) {
  switch (Kind) {
  case SameAsFirst:
    return First;
  case ElementOfFirst:
    return First->isVectorTy() ? cast<VectorType>(First)->getElementType()
                               : First;
  case Int32:
    return Type::getInt32Ty(First->getContext());
  case Void:
    return Type::getVoidTy(First->getContext());
  }
  llvm_unreachable("unknown result kind");
}

// Created reports that the function has no body yet, and the caller must then supply one. Once it
// has a body, later requests find a definition and reuse it with its linkage unchanged.
Function *getOrCreateHelper(Module &M, StringRef Name, FunctionType *Ty,
                            bool &Created) {
  auto *F = cast<Function>(
      getOrInsertFunction(M, Name, Ty, /*Tag=*/true).getCallee());
  Created = F->isDeclaration();
  if (Created)
    setFunctionLinkage(*F, LinkageInternalFast);
  return F;
}

CallInst *callHelper(TrelkCustomFunctionBodyBuilder &B, Function *Helper,
                     ArrayRef<Value *> Args) {
  CallInst *Call = multiLLVMCreateCall(B, Helper, Args);
  // In LLVM a call whose convention differs from its callee's is undefined behaviour, so the
  // convention is copied from the helper.
  Call->setCallingConv(Helper->getCallingConv());
  return Call;
}

} // namespace

CallInst *emitOwnIntrinsic(TrelkCustomFunctionBodyBuilder &B,
                           trelk_intrinsic_id Id, StringRef Base,
                           ArrayRef<Value *> Args) {
  Module &M = *B.GetInsertBlock()->getModule();
  SmallVector<Type *, 4> Types;
  for (Value *Arg : Args)
    Types.push_back(Arg->getType());
  IntrinsicRow Row = rowOf(Id);
  std::string Name =
      getIntrinsicName((IntrinsicPrefix + Base).str(), Id, Types);
  // At least one argument is required, even for a Void result, because resultType takes the LLVM
  // context from the first type.
  auto *Ty = FunctionType::get(resultType(Row.Result, Types.front()), Types,
                               /*isVarArg=*/false);
  FunctionCallee Callee = getOrInsertFunction(M, Name, Ty, /*Tag=*/true);
  if (auto *F = dyn_cast<Function>(Callee.getCallee())) {
    // These attributes let the optimizer merge or move calls, so a table row that claims less
    // memory access than the intrinsic performs leads to wrong code. Setting them again on a later
    // call changes nothing.
    if (Row.Memory == NoMemory)
      F->setDoesNotAccessMemory();
    else if (Row.Memory == ArgumentWritesOnly)
      F->setMemoryEffects(MemoryEffects::argMemOnly(ModRefInfo::Mod));
  }
  return multiLLVMCreateCall(B, Callee, Args);
}

CallInst *emitExpectation(TrelkCustomFunctionBodyBuilder &B, Expectation Kind,
                          ArrayRef<Value *> Args) {
  // Indexed by the value of Expectation, so the order must match the enum: NotVectorized is 3 and
  // picks the last name.
  static constexpr const char *Names[] = {
      "llvm.zraa.expect.alias", "llvm.zraa.expect.no.alias",
      "llvm.trelk.loop.expect.vectorized",
      "llvm.trelk.loop.expect.not.vectorized"};
  Module &M = *B.GetInsertBlock()->getModule();
  LLVMContext &C = M.getContext();
  Type *Metadata = Type::getMetadataTy(C);
  bool IsAlias = Kind == Expectation::Alias || Kind == Expectation::NoAlias;
  FunctionType *Ty;
  if (IsAlias) {
    Type *Ptr = multiLLVMGetOpaquePointerType(C);
    Type *I64 = Type::getInt64Ty(C);
    Ty = FunctionType::get(Type::getVoidTy(C), {Ptr, I64, Ptr, I64, Metadata},
                           false);
  } else {
    Ty = FunctionType::get(Type::getVoidTy(C), {Metadata}, false);
  }
  FunctionCallee Callee =
      getOrInsertFunction(M, Names[unsigned(Kind)], Ty, /*Tag=*/false);
  if (IsAlias) {
    auto *F = cast<Function>(Callee.getCallee());
    // Parameters 0 and 2 are the two pointers. Marking them as neither captured nor accessed keeps
    // the check from disturbing the alias analysis it is meant to test.
    for (unsigned Param : {0u, 2u}) {
      F->addParamAttr(Param,
                      Attribute::getWithCaptureInfo(C, CaptureInfo::none()));
      F->addParamAttr(Param, Attribute::ReadNone);
    }
  }
  return multiLLVMCreateCall(B, Callee, Args);
}

CallInst *emitGetCsr(TrelkCustomFunctionBodyBuilder &B) {
  Module &M = *B.GetInsertBlock()->getModule();
  LLVMContext &C = M.getContext();
  bool Created;
  Function *Helper =
      getOrCreateHelper(M, "trelk.x86_sse_stmxcsr",
                        FunctionType::get(Type::getInt32Ty(C), false), Created);
  if (Created) {
    // A separate builder fills the helper, which leaves the insertion point of B where the caller
    // put it.
    IRBuilder<> H(BasicBlock::Create(C, "", Helper));
    // The instruction stores the register to memory, not to a result, so the value passes through
    // a stack slot and is loaded back.
    Value *Slot = H.CreateAlloca(H.getInt32Ty());
    Value *Ptr = H.CreateBitCast(Slot, multiLLVMBuilderGetPtrTy(H));
    multiLLVMCreateCall(
        H, multiLLVMGetIntrinsicDeclaration(&M, Intrinsic::x86_sse_stmxcsr),
        {Ptr});
    H.CreateRet(H.CreateLoad(H.getInt32Ty(), Slot));
  }
  return callHelper(B, Helper, {});
}

CallInst *emitSetCsr(TrelkCustomFunctionBodyBuilder &B, Value *Value) {
  Module &M = *B.GetInsertBlock()->getModule();
  LLVMContext &C = M.getContext();
  bool Created;
  Function *Helper = getOrCreateHelper(
      M, "trelk.x86_sse_ldmxcsr",
      FunctionType::get(Type::getVoidTy(C), {Type::getInt32Ty(C)}, false),
      Created);
  if (Created) {
    IRBuilder<> H(BasicBlock::Create(C, "", Helper));
    // The qualified name is needed because the parameter Value hides the type of the same name.
    llvm::Value *Slot = H.CreateAlloca(H.getInt32Ty());
    // The load instruction reads its operand from memory, so the argument has to be stored in the
    // slot before the intrinsic call.
    H.CreateStore(Helper->getArg(0), Slot);
    llvm::Value *Ptr = H.CreateBitCast(Slot, multiLLVMBuilderGetPtrTy(H));
    multiLLVMCreateCall(
        H, multiLLVMGetIntrinsicDeclaration(&M, Intrinsic::x86_sse_ldmxcsr),
        {Ptr});
    H.CreateRetVoid();
  }
  return callHelper(B, Helper, {Value});
}

CallInst *emitPause(TrelkCustomFunctionBodyBuilder &B) {
  Module &M = *B.GetInsertBlock()->getModule();
  switch (M.getTargetTriple().getArch()) {
  case Triple::arm:
  case Triple::armeb:
    return multiLLVMCreateCall(
        B, multiLLVMGetIntrinsicDeclaration(&M, Intrinsic::arm_hint),
        {B.getInt32(1)});
  case Triple::aarch64:
  case Triple::aarch64_be:
    return multiLLVMCreateCall(
        B, multiLLVMGetIntrinsicDeclaration(&M, Intrinsic::aarch64_hint),
        {B.getInt32(1)});
  case Triple::x86:
  case Triple::x86_64:
    return multiLLVMCreateCall(
        B, multiLLVMGetIntrinsicDeclaration(&M, Intrinsic::x86_sse2_pause), {});
  // Nothing is emitted for other architectures, so callers must allow for a null result.
  default:
    return nullptr;
  }
}

// The intrinsic is overloaded on the pointer type, so pointers in different address spaces get
// separate declarations. The last operand is fixed here and callers cannot choose it.
CallInst *emitPrefetch(TrelkCustomFunctionBodyBuilder &B, Value *Ptr,
                       Value *ReadWrite, Value *Locality) {
  Module &M = *B.GetInsertBlock()->getModule();
  return multiLLVMCreateCall(B,
                             multiLLVMGetIntrinsicDeclaration(
                                 &M, Intrinsic::prefetch, {Ptr->getType()}),
                             {Ptr, ReadWrite, Locality, B.getInt32(1)});
}

// The i1 overload is used whatever the type of V, so V is converted first and the result is an i1
// as well.
CallInst *emitExpect(TrelkCustomFunctionBodyBuilder &B, Value *V,
                     bool Expected) {
  Module &M = *B.GetInsertBlock()->getModule();
  return multiLLVMCreateCall(
      B,
      multiLLVMGetIntrinsicDeclaration(&M, Intrinsic::expect, {B.getInt1Ty()}),
      {convertToBool1(B, V), B.getInt1(Expected)});
}

CallInst *emitAssume(TrelkCustomFunctionBodyBuilder &B, Value *V) {
  Module &M = *B.GetInsertBlock()->getModule();
  return multiLLVMCreateCall(
      B, multiLLVMGetIntrinsicDeclaration(&M, Intrinsic::assume),
      {convertToBool1(B, V)});
}

// V is passed without conversion, and its type selects the overload: an i32 uses
// llvm.is.constant.i32. The result is an i1.
CallInst *emitIsConstant(TrelkCustomFunctionBodyBuilder &B, Value *V) {
  Module &M = *B.GetInsertBlock()->getModule();
  return multiLLVMCreateCall(B,
                             multiLLVMGetIntrinsicDeclaration(
                                 &M, Intrinsic::is_constant, {V->getType()}),
                             {V});
}

Value *emitAtomic(TrelkCustomFunctionBodyBuilder &B, AtomicRMWInst::BinOp Op,
                  Value *Ptr, Value *V) {
  // With no alignment given, IRBuilder assumes the store size of the value's type, so Ptr must be
  // 4-byte aligned for an i32.
  return B.CreateAtomicRMW(Op, Ptr, V, MaybeAlign(),
                           AtomicOrdering::SequentiallyConsistent);
}

} // namespace trelk
