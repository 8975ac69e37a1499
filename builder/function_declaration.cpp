//===- function_declaration.cpp - Declaring functions --------------------===//

#include "builder/function_declaration.h"
#include "builder/struct_layout.h"
#include "builder/types.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"
#include "llvm/TargetParser/Triple.h"

using namespace llvm;

namespace trelk {

// Collects a function's parameters one by one and creates the LLVM function from them in end().
// Range and pointee type go to the parameter added last, so they must follow its addParameter call
// and precede the next. end() then walks the records in order, setting argument attributes and
// building metadata whose entries match the parameters by position.
void FunctionDeclarationBuilder::addParameter(Type *Ty, StringRef Name,
                                              bool NoAlias, uint32_t Extension,
                                              uint32_t Passing) {
  auto P = std::make_unique<ParameterRecord>();
  P->Name = Name.str();
  P->Ty = Ty;
  P->NoAlias = NoAlias;
  P->Extension = Extension;
  P->Passing = Passing;
  Parameters.push_back(std::move(P));
}

void FunctionDeclarationBuilder::addRangeToLastParameter(uint32_t Signedness,
                                                         Constant *Low,
                                                         Constant *High) {
  // At least one parameter must have been added, as back() on an empty list is undefined.
  ParameterRecord &P = *Parameters.back();
  P.RangeSignedness = Signedness;
  P.RangeLow = Low;
  P.RangeHigh = High;
}

void FunctionDeclarationBuilder::addPointeeTypeToLastParameter(Type *Ty) {
  Parameters.back()->PointeeTy = Ty;
}

// The records stay in place afterwards, so a second call would declare another function, renamed
// by LLVM because the name is taken.
Function *FunctionDeclarationBuilder::end() {
  LLVMContext &Context = M.getContext();
  SmallVector<Type *, 8> ParamTypes;
  for (const auto &P : Parameters)
    ParamTypes.push_back(P->Ty);
  auto *Ty = FunctionType::get(ReturnTy, ParamTypes, /*isVarArg=*/false);
  Function *F =
      Function::Create(Ty, GlobalValue::ExternalLinkage,
                       M.getDataLayout().getProgramAddressSpace(), Name, &M);

  SmallVector<Metadata *, 8> Ranges;
  bool AnyRange = false;
  for (const auto &P : Parameters) {
    // A parameter without a range still gets an empty node to hold its position: with a range on
    // the second of three, the list is {}, {low, high, signed}, {}. A range needs both bounds,
    // since each is wrapped without a null check.
    if (!P->RangeLow && !P->RangeHigh) {
      Ranges.push_back(MDTuple::get(Context, {}));
      continue;
    }
    AnyRange = true;
    Metadata *Entry[] = {
        ConstantAsMetadata::get(P->RangeLow),
        ConstantAsMetadata::get(P->RangeHigh),
        ConstantAsMetadata::get(ConstantInt::getBool(
            Context, P->RangeSignedness == 1))};
    Ranges.push_back(MDTuple::get(Context, Entry));
  }
  if (AnyRange)
    F->setMetadata(FunctionAssumptionMetaName, MDTuple::get(Context, Ranges));

  SmallVector<Metadata *, 8> NoAlias;
  for (auto [P, Arg] : zip_equal(Parameters, F->args())) {
    Arg.setName(P->Name);
    if (P->NoAlias && Arg.getType()->isPointerTy())
      Arg.addAttr(Attribute::NoAlias);
    // Records the flag as requested, even where the attribute was skipped: noalias on an integer
    // gives true here and no attribute.
    NoAlias.push_back(
        ConstantAsMetadata::get(ConstantInt::getBool(Context, P->NoAlias)));

    switch (P->Passing) {
    // Both styles need the pointee type to have been added, as the attribute and the
    // dereferenceable size are derived from it.
    case PassByValue:
    case PassStructReturn:
      Arg.addAttr(P->Passing == PassByValue
                      ? Attribute::getWithByValType(Context, P->PointeeTy)
                      : Attribute::getWithStructRetType(Context, P->PointeeTy));
      Arg.addAttr(Attribute::getWithDereferenceableBytes(
          Context, typeAllocSize(M, P->PointeeTy)));
      Arg.addAttr(Attribute::NonNull);
      Arg.addAttr(Attribute::getWithCaptureInfo(Context, CaptureInfo::none()));
      break;
    case PassInRegister:
      Arg.addAttr(Attribute::InReg);
      break;
    case PassNonNullNoCapture:
      Arg.addAttr(Attribute::NonNull);
      Arg.addAttr(Attribute::getWithCaptureInfo(Context, CaptureInfo::none()));
      break;
    default:
      break;
    }
    if (P->Extension == SignExtend)
      Arg.addAttr(Attribute::SExt);
    else if (P->Extension == ZeroExtend)
      Arg.addAttr(Attribute::ZExt);
  }
  F->setMetadata(ZraaPrefix, MDTuple::get(Context, NoAlias));

  if (M.getTargetTriple().isAndroid())
    F->setUWTableKind(UWTableKind::Sync);
  // -1 stands for no index, so setting it explicitly attaches nothing either.
  if (Index != -1)
    F->setMetadata(IndexMetaName,
                   MDTuple::get(Context, {ConstantAsMetadata::get(ConstantInt::get(
                                             Type::getInt64Ty(Context), Index,
                                             /*IsSigned=*/true))}));
  return F;
}

} // namespace trelk
