//===- multi_llvm.cpp - Wrappers over LLVM APIs that move between releases ===//

#include "builder/multi_llvm.h"

#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/IR/Intrinsics.h"

using namespace llvm;

namespace trelk {

// Forwards to the current LLVM calls and fills in fixed choices where LLVM asks for more than a
// wrapper exposes; a vector mapping, for instance, becomes unmasked, of fixed width and without a
// calling convention. No state is kept between calls. Real decisions sit in two places: the
// pointee lookup tries two sources in turn, and the cost query settles several kinds of callee
// before it asks LLVM's model.
MultiLLVMVecDesc::operator VecDesc() const {
  return VecDesc(ScalarName, VectorName,
                 ElementCount::getFixed(VectorizationFactor),
                 /*Masked=*/false, VectorABIPrefix,
                 /*Conv=*/std::nullopt);
}

// Asking again with the same types returns the declaration already in the module.
Function *multiLLVMGetIntrinsicDeclaration(Module *M, Intrinsic::ID Id,
                                           ArrayRef<Type *> OverloadTypes) {
  return Intrinsic::getOrInsertDeclaration(M, Id, OverloadTypes);
}

PointerType *multiLLVMBuilderGetPtrTy(IRBuilderBase &B) {
  return B.getPtrTy();
}

PointerType *multiLLVMGetOpaquePointerType(LLVMContext &Context) {
  return PointerType::get(Context, 0);
}

CallInst *multiLLVMCreateCall(IRBuilderBase &B, FunctionCallee Callee,
                              ArrayRef<Value *> Args) {
  return B.CreateCall(Callee, Args);
}

unsigned multiLLVMGetVectorNumElements(VectorType *Ty) {
  // For a scalable vector this is the minimum count: both <4 x i32> and <vscale x 4 x i32> give 4.
  return Ty->getElementCount().getKnownMinValue();
}

Value *multiLLVMCreateShuffleVector(IRBuilderBase &B, Value *V1, Value *V2,
                                    ArrayRef<unsigned> Mask) {
  // LLVM takes signed lanes, where -1 means poison; an unsigned mask entry of all ones becomes
  // that value.
  SmallVector<int, 16> IntMask(Mask.begin(), Mask.end());
  return B.CreateShuffleVector(V1, V2, IntMask);
}

// AAR serves only as a switch for merging attributes; its analysis is not consulted. After
// successful inlining LLVM has erased Call, so the reference must not be used again.
void multiLLVMInlineFunction(CallBase &Call, InlineFunctionInfo &IFI,
                             AAResults *AAR) {
  InlineFunction(Call, IFI, /*MergeAttributes=*/AAR != nullptr,
                 /*CalleeAAR=*/nullptr, /*InsertLifetime=*/true);
}

FixedVectorType *multiLLVMGetVectorType(Type *ElementTy, unsigned Lanes) {
  return FixedVectorType::get(ElementTy, Lanes);
}

Value *multiLLVMExtractElement(IRBuilderBase &B, Value *Vector,
                               unsigned Lane) {
  return B.CreateExtractElement(Vector, B.getInt64(Lane));
}

Value *multiLLVMOr(IRBuilderBase &B, Value *LHS, Value *RHS) {
  return B.CreateOr(LHS, RHS);
}

// A void function marked this way is later rated "always" by multiLLVMGetInlineCost, unless it is
// noinline.
void multiLLVMSetFunctionOnlyWritesMemory(Function &F) {
  F.setOnlyWritesMemory();
}

AttributeSet multiLLVMGetFnAttrs(const AttributeList &Attrs) {
  return Attrs.getFnAttrs();
}

AttributeSet multiLLVMGetRetAttrs(const AttributeList &Attrs) {
  return Attrs.getRetAttrs();
}

// ParamNo counts from 0 at the first argument and does not include the return value.
AttributeSet multiLLVMGetParamAttrs(const AttributeList &Attrs,
                                    unsigned ParamNo) {
  return Attrs.getParamAttrs(ParamNo);
}

bool multiLLVMHasParamAttr(const AttributeList &Attrs, unsigned ParamNo,
                           Attribute::AttrKind Kind) {
  return Attrs.hasParamAttr(ParamNo, Kind);
}

void multiLLVMAddRetAttr(CallBase &Call, Attribute::AttrKind Kind) {
  Call.addRetAttr(Kind);
}

Align multiLLVMGetAlignment(const StoreInst &Store) {
  return Store.getAlign();
}

// Pointers carry no pointee type in LLVM here, so any pointer type counts as opaque.
bool multiLLVMIsOpaquePointerType(const Type *Ty) { return Ty->isPointerTy(); }

Type *multiLLVMGetPointeeType(const Argument &Arg) {
  // Attributes such as byval and sret name the in-memory type and take precedence; elementtype is
  // the fallback, and without either the result is null.
  if (Type *Ty = Arg.getPointeeInMemoryValueType())
    return Ty;
  return Arg.getParent()->getAttributes().getParamElementType(Arg.getArgNo());
}

InlineCost multiLLVMGetInlineCost(
    CallBase &Call, function_ref<TargetTransformInfo &(Function &)> GetTTI,
    function_ref<const TargetLibraryInfo &(Function &)> GetTLI,
    function_ref<AssumptionCache &(Function &)> GetAC,
    const InlineParams &Params, ProfileSummaryInfo *PSI) {
  auto *Callee = dyn_cast<Function>(Call.getCalledOperand());
  // A direct call whose signature differs from the function's own is treated like an indirect
  // call.
  if (!Callee || Callee->getFunctionType() != Call.getFunctionType())
    return InlineCost::getNever("Function pointer calls cannot be inlined");
  if (Callee->isIntrinsic())
    return InlineCost::getNever("Intrinsics cannot be inlined");
  // The callee's own target information is used, since target features can differ between
  // functions.
  TargetTransformInfo &CalleeTTI = GetTTI(*Callee);
  // A callee that touches no memory at all also passes the write-only test. One marked noinline
  // skips this shortcut and goes on to LLVM's model.
  if (!Callee->hasFnAttribute(Attribute::NoInline) &&
      Callee->onlyWritesMemory() && Callee->getReturnType()->isVoidTy())
    return InlineCost::getAlways("Function is void-return and only writes data");
  // The null getters leave the model without block frequencies, optimisation remarks and a cache
  // of ephemeral values.
  return getInlineCost(Call, Params, CalleeTTI, GetAC, GetTLI,
                       /*GetBFI=*/nullptr, PSI, /*ORE=*/nullptr,
                       /*GetEphValuesCache=*/nullptr);
}

} // namespace trelk
