//===- function_cloning.cpp - Copying functions between modules ----------===//

#include "builder/function_cloning.h"

#include "builder/linkage.h"
#include "builder/trelk_internal.h"

#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Support/Error.h"
#include "llvm/Transforms/Utils/Cloning.h"

using namespace llvm;

namespace trelk {

namespace {

// Copies function bodies between modules and rebuilds types and attributes for another LLVM
// context. LLVM's cloner walks a body and hands unmapped values to the mover's materialize, which
// may start a nested copy of a callee; the value map, the depth counter and the list of touched
// functions are shared by these nested runs. Calling conventions and compile units are settled
// once, when the outermost copy ends. The cross-context routines stand apart from the mover: they
// declare a function without its body.
void materializeIgnoringErrors(GlobalValue &G) {
  if (Error E = G.materialize())
    consumeError(std::move(E));
}

} // namespace

// D must already sit in the target module, as its parent becomes the destination for nested copies
// and globals. D's linkage and attributes are set after the cloning, so they override what the
// cloner left there.
void FunctionMover::CloneFunctionInto(Function &D, Function &S) {
  materializeIgnoringErrors(S);
  Destination = D.getParent();
  for (auto [To, From] : zip(D.args(), S.args())) {
    To.setName(From.getName());
    ValueMap[&From] = &To;
  }
  // Mapped before the body is walked, so a recursive call in S resolves to D. It also ends cycles:
  // when S calls a function that calls S, the second meeting finds D in the map.
  ValueMap[&S] = &D;
  mapExistingGlobals(*S.getParent());

  // Callees copied from inside this call see a higher depth. If A calls B and B calls C, then
  // after the decrement C stands at 2, B at 1 and A at 0, so only A runs the closing steps.
  ++Depth;
  SmallVector<ReturnInst *, 8> Returns;
  llvm::CloneFunctionInto(&D, &S, ValueMap,
                          CloneFunctionChangeType::DifferentModule, Returns, "",
                          /*CodeInfo=*/nullptr, /*TypeMapper=*/nullptr, this);
  --Depth;

  // Cloning into a different module makes LLVM create this list even when there is no unit to put
  // in it; an empty one is taken out again.
  if (NamedMDNode *CUs = Destination->getNamedMetadata("llvm.dbg.cu"))
    if (CUs->getNumOperands() == 0)
      Destination->eraseNamedMetadata(CUs);
  if (TagForTargetCpu && Depth == 0)
    tagFunctionAsRequiringUniqueNameForTargetCpu(D);

  // An address-taken function can be called through a pointer, and the call-site pass below
  // adjusts direct calls only, so such a copy gets the plain C convention. The test applies when
  // the source module has no materializer attached.
  if (!S.getParent()->getMaterializer() && S.hasAddressTaken()) {
    setFunctionLinkage(D, LinkageInternalFastAlias);
    D.setCallingConv(CallingConv::C);
  } else if (LinkOnceODR) {
    setFunctionLinkage(D, LinkageLinkOnceODR);
  } else {
    D.setLinkage(S.getLinkage());
  }
  D.setAttributes(S.getAttributes());
  D.setDSOLocal(true);

  if (Depth != 0)
    return;

  // In LLVM a call whose convention differs from its callee's is undefined behaviour, so direct
  // calls follow the function they now reach. Calls made with another function type are left
  // alone.
  for (Function *F : Touched)
    for (User *U : F->users())
      if (auto *Call = dyn_cast<CallInst>(U))
        if (Call->getCalledOperand() == F &&
            Call->getFunctionType() == F->getFunctionType())
          Call->setCallingConv(F->getCallingConv());

  Touched.push_back(&D);
  if (NamedMDNode *CUs = Destination->getNamedMetadata("llvm.dbg.cu")) {
    // The verifier rejects a subprogram whose unit is missing from llvm.dbg.cu. The containment
    // test keeps a unit shared by several functions from being listed twice.
    for (Function *F : Touched) {
      DISubprogram *SP = F->getSubprogram();
      if (!SP || !SP->getUnit())
        continue;
      if (!is_contained(CUs->operands(), SP->getUnit()))
        CUs->addOperand(SP->getUnit());
    }
  }
  Touched.clear();
}

// Needs Destination to be set, which the two-argument overload does; materialize calls this during
// such a copy, after finding no function of that name there.
Function *FunctionMover::CloneFunctionInto(Function &S) {
  Function *D =
      Function::Create(S.getFunctionType(), S.getLinkage(),
                       Destination->getDataLayout().getProgramAddressSpace(),
                       S.getName(), Destination);
  CloneFunctionInto(*D, S);
  return D;
}

// Called back by LLVM's value mapper. A null result leaves the value to the mapper's default
// handling, as for constants that are neither variables nor functions.
Value *FunctionMover::materialize(Value *V) {
  auto Known = ValueMap.find(V);
  if (Known != ValueMap.end())
    return Known->second;
  if (auto *G = dyn_cast<GlobalVariable>(V))
    return copyGlobalVariable(*G);
  auto *F = dyn_cast<Function>(V);
  if (!F)
    return nullptr;
  if (F->getName().starts_with("llvm."))
    return Destination->getOrInsertFunction(F->getName(), F->getFunctionType())
        .getCallee();
  if (F->getParent() == Destination)
    return F;

  materializeIgnoringErrors(*F);
  // A function of the same name wins even if it is a mere declaration; the source body is then not
  // copied.
  if (Function *Existing = Destination->getFunction(F->getName())) {
    Touched.push_back(Existing);
    return Existing;
  }
  // A DLL-exported function is declared rather than copied, unless its name starts with "trelk.".
  if (CloneBodies && !F->isDeclaration() &&
      (!F->hasDLLExportStorageClass() || F->getName().starts_with("trelk."))) {
    Function *Copy = CloneFunctionInto(*F);
    Touched.push_back(Copy);
    return Copy;
  }
  auto *Declaration = cast<Function>(
      Destination->getOrInsertFunction(F->getName(), F->getFunctionType())
          .getCallee());
  copyFunctionLinkage(*Declaration, *F);
  Declaration->setAttributes(F->getAttributes());
  Touched.push_back(Declaration);
  return Declaration;
}

// Types belong to one context, so the type is rebuilt from its parts by recursion. A type already
// in Context is returned as it is.
Type *getTypeInContext(Type *Ty, LLVMContext &Context,
                       StringMap<StructType *> &Structs) {
  if (&Ty->getContext() == &Context)
    return Ty;
  auto Rebuild = [&](Type *Member) {
    return getTypeInContext(Member, Context, Structs);
  };
  switch (Ty->getTypeID()) {
  case Type::IntegerTyID:
    return IntegerType::get(Context, Ty->getIntegerBitWidth());
  case Type::PointerTyID:
    return PointerType::get(Context, Ty->getPointerAddressSpace());
  case Type::FixedVectorTyID:
  case Type::ScalableVectorTyID: {
    auto *Vector = cast<VectorType>(Ty);
    return VectorType::get(Rebuild(Vector->getElementType()),
                           Vector->getElementCount());
  }
  case Type::StructTyID: {
    auto *Struct = cast<StructType>(Ty);
    SmallVector<Type *, 8> Members;
    if (Struct->isLiteral()) {
      for (Type *Member : Struct->elements())
        Members.push_back(Rebuild(Member));
      return StructType::get(Context, Members, Struct->isPacked());
    }
    StructType *Copy = nullptr;
    if (Struct->hasName()) {
      // Sharing one entry per name keeps { %P, %P } built from a single %P. A second create under
      // the same name would yield a distinct type with a suffixed name.
      StructType *&Known = Structs[Struct->getName()];
      if (Known)
        return Known;
      Copy = Known = StructType::create(Context, Struct->getName());
    } else {
      Copy = StructType::create(Context);
    }
    // An opaque structure has no body to copy and stays opaque.
    if (!Struct->isOpaque()) {
      for (Type *Member : Struct->elements())
        Members.push_back(Rebuild(Member));
      Copy->setBody(Members, Struct->isPacked());
    }
    return Copy;
  }
  case Type::ArrayTyID:
    return ArrayType::get(Rebuild(Ty->getArrayElementType()),
                          Ty->getArrayNumElements());
  case Type::FunctionTyID: {
    auto *Function = cast<FunctionType>(Ty);
    SmallVector<Type *, 8> Params;
    for (Type *Param : Function->params())
      Params.push_back(Rebuild(Param));
    return FunctionType::get(Rebuild(Function->getReturnType()), Params,
                             Function->isVarArg());
  }
  case Type::TargetExtTyID: {
    auto *Ext = cast<TargetExtType>(Ty);
    SmallVector<Type *, 4> Params;
    for (Type *Param : Ext->type_params())
      Params.push_back(Rebuild(Param));
    SmallVector<unsigned, 4> Ints(Ext->int_params());
    return TargetExtType::get(Context, Ext->getName(), Params, Ints);
  }
  case Type::TypedPointerTyID:
    return PointerType::get(Context, 0);
  default:
    // Floating point, void, label, metadata, token and x86_amx.
    return Type::getPrimitiveType(Context, Ty->getTypeID());
  }
}

AttributeSet getAttributeSetInContext(LLVMContext &Context,
                                      AttributeSet Attrs) {
  if (!Attrs.hasAttributes())
    return Attrs;
  // A set of Context itself comes back unchanged: it is rebuilt from its own
  // uniqued attributes and types.
  StringMap<StructType *> Structs;
  AttrBuilder B(Context);
  for (const Attribute &A : Attrs) {
    // String attributes have no enum kind, and asking for one asserts, so they are handled first.
    if (A.isStringAttribute()) {
      B.addAttribute(A.getKindAsString(), A.getValueAsString());
      continue;
    }
    Attribute::AttrKind Kind = A.getKindAsEnum();
    if (A.isEnumAttribute())
      B.addAttribute(Kind);
    else if (A.isIntAttribute())
      B.addRawIntAttr(Kind, A.getValueAsInt());
    else if (A.isTypeAttribute())
      B.addTypeAttr(Kind,
                    getTypeInContext(A.getValueAsType(), Context, Structs));
    else if (A.isConstantRangeAttribute())
      B.addConstantRangeAttr(Kind, A.getValueAsConstantRange());
    else if (A.isConstantRangeListAttribute())
      B.addConstantRangeListAttr(Kind, A.getValueAsConstantRangeList());
  }
  return AttributeSet::get(Context, B);
}

void copyFunctionLinkage(Function &Destination, const Function &Source) {
  Destination.setLinkage(Source.getLinkage());
  Destination.setVisibility(Source.getVisibility());
  Destination.setDLLStorageClass(Source.getDLLStorageClass());
  Destination.setCallingConv(Source.getCallingConv());
  // Set after linkage and visibility, because those setters can turn dso_local on by themselves.
  Destination.setDSOLocal(Source.isDSOLocal());
  Destination.setUnnamedAddr(Source.getUnnamedAddr());
  // A comdat belongs to its module and cannot be shared with another, so only its absence is
  // carried over.
  if (!Source.hasComdat())
    Destination.setComdat(nullptr);
}

// If M already uses the name, LLVM gives the new declaration a suffixed one, so callers should use
// the returned pointer.
Function *cloneFunctionWithoutBodyToModule(Function &F, Module &M) {
  LLVMContext &Context = M.getContext();
  FunctionType *Ty = F.getFunctionType();
  if (&Context != &F.getContext()) {
    StringMap<StructType *> Structs;
    Ty = cast<FunctionType>(getTypeInContext(Ty, Context, Structs));
  }
  Function *D = Function::Create(Ty, GlobalValue::ExternalLinkage,
                                 M.getDataLayout().getProgramAddressSpace(),
                                 F.getName(), &M);
  setFunctionLinkage(*D, LinkageExternal);

  AttributeList Attrs = F.getAttributes();
  SmallVector<AttributeSet, 8> Params;
  for (unsigned I = 0, E = F.arg_size(); I != E; ++I)
    Params.push_back(getAttributeSetInContext(Context, Attrs.getParamAttrs(I)));
  D->setAttributes(AttributeList::get(
      Context, getAttributeSetInContext(Context, Attrs.getFnAttrs()),
      getAttributeSetInContext(Context, Attrs.getRetAttrs()), Params));

  for (auto [To, From] : zip(D->args(), F.args()))
    To.setName(From.getName());
  return D;
}

void cloneFunctionInto(Function &Destination, Function &Source,
                       bool TagForTargetCpu) {
  // A fresh mover for each call means the value map is not carried from one copy to the next.
  FunctionMover Mover(/*CloneBodies=*/true, /*LinkOnceODR=*/true,
                      TagForTargetCpu);
  Mover.CloneFunctionInto(Destination, Source);
}

} // namespace trelk
