//===- function_attributes.cpp - Attributes of declared functions --------===//

#include "builder/function_attributes.h"
#include "builder/function_declaration.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/IR/Metadata.h"

using namespace llvm;

namespace trelk {

namespace {

// Translates numeric attribute kinds into LLVM attributes and metadata on an existing function.
// Kinds that force or forbid inlining take their opposites off first, because LLVM's verifier
// rejects alwaysinline beside noinline or optnone. Unknown kinds, and pointer attributes requested
// on other types, change nothing and report nothing.
void makeNoInline(Function &F) {
  F.removeFnAttr(Attribute::AlwaysInline);
  F.removeFnAttr(Attribute::InlineHint);
  F.addFnAttr(Attribute::NoInline);
}

} // namespace

void setFunctionAttribute(Function &F, int32_t Kind) {
  switch (Kind) {
  case AttributeNoInline:
    makeNoInline(F);
    return;
  case AttributeAlwaysInline:
    // The later request wins: noinline, and optnone which needs it, go.
    F.removeFnAttr(Attribute::NoInline);
    F.removeFnAttr(Attribute::OptimizeNone);
    F.addFnAttr(Attribute::AlwaysInline);
    return;
  case AttributeInlineHint:
    F.addFnAttr(Attribute::InlineHint);
    return;
  case AttributeOptNone:
    // optnone is only valid together with noinline.
    F.removeFnAttr(Attribute::AlwaysInline);
    F.addFnAttr(Attribute::NoInline);
    F.addFnAttr(Attribute::OptimizeNone);
    return;
  case AttributeOnlyReadsMemory:
    F.setOnlyReadsMemory();
    return;
  case AttributeOnlyAccessesArgMemory:
    F.setOnlyAccessesArgMemory();
    return;
  case AttributeNoAliasReturn:
    // noalias is valid on pointer results only, so for another return type the request is dropped.
    if (F.getReturnType()->isPointerTy())
      F.addRetAttr(Attribute::NoAlias);
    return;
  case AttributeNoReturn:
    F.addFnAttr(Attribute::NoReturn);
    return;
  case AttributeCold:
    F.addFnAttr(Attribute::Cold);
    return;
  case AttributeSpmdKernel:
    // The node is empty because its presence alone is the mark. noinline then keeps LLVM's inliner
    // from dissolving the kernel into its callers.
    F.addMetadata(SpmdMetaName, *MDTuple::get(F.getContext(), {}));
    makeNoInline(F);
    return;
  case AttributeNoInlineLineTables:
    F.addFnAttr("no-inline-line-tables", "");
    return;
  default:
    return;
  }
}

// Index counts from zero and must be below the parameter count, since the argument is fetched
// before anything is checked.
void setParameterAttribute(Function &F, uint32_t Index, int32_t Kind) {
  // The three attributes are only valid on pointers.
  if (!F.getArg(Index)->getType()->isPointerTy())
    return;
  switch (Kind) {
  case ParameterNoCapture:
    F.addParamAttr(Index, Attribute::getWithCaptureInfo(F.getContext(),
                                                        CaptureInfo::none()));
    return;
  case ParameterReadOnly:
    F.addParamAttr(Index, Attribute::ReadOnly);
    return;
  case ParameterNonNull:
    F.addParamAttr(Index, Attribute::NonNull);
    return;
  default:
    return;
  }
}

void setStackProtectorLevel(Function &F, int32_t Level, uint32_t BufferSize) {
  static constexpr Attribute::AttrKind Levels[] = {
      Attribute::StackProtect, Attribute::StackProtectStrong,
      Attribute::StackProtectReq};
  // Levels 1 to 3 select entries 0 to 2, so level 2 gives sspstrong. Level 0 or 4 leaves the
  // function as it was, without even the buffer size.
  if (Level < 1 || Level > 3)
    return;
  F.addFnAttr(Levels[Level - 1]);
  F.addFnAttr("stack-protector-buffer-size", utostr(BufferSize));
}

void setLibraryAndName(Function &F, StringRef Library, StringRef Entry) {
  LLVMContext &Context = F.getContext();
  F.setMetadata("pinvokeInfo",
                MDTuple::get(Context, {MDString::get(Context, Library),
                                       MDString::get(Context, Entry)}));
}

} // namespace trelk
