//===- intrinsic_names.cpp - Names and numbers of own intrinsics ---------===//

#include "intrinsics/intrinsic_names.h"

#include "llvm/ADT/StringExtras.h"
#include "llvm/CodeGen/ValueTypes.h"
#include "llvm/IR/DerivedTypes.h"

using namespace llvm;

namespace trelk {

// Writes and reads the dotted names that carry an intrinsic's number. getIntrinsicName appends the
// number and one recursively built type tag per argument, and trelk_GetIntrinsicId takes the base
// and number back out, ignoring the tags. Both must agree on the dot as separator.
std::string getMangledTypeStr(Type *Ty) {
  if (auto *Ptr = dyn_cast<PointerType>(Ty))
    return "ptr" + utostr(Ptr->getAddressSpace());
  if (auto *Array = dyn_cast<ArrayType>(Ty))
    return "a" + utostr(Array->getNumElements()) +
           getMangledTypeStr(Array->getElementType());
  if (auto *Struct = dyn_cast<StructType>(Ty)) {
    // A named struct is tagged by its name alone, while a literal one has no name and is spelled
    // out by its members: {i32, float} gives sl_i32f32s.
    if (!Struct->isLiteral())
      return ("s_" + Struct->getName() + "s").str();
    std::string Tag = "sl_";
    for (Type *Member : Struct->elements())
      Tag += getMangledTypeStr(Member);
    return Tag + "s";
  }
  if (auto *Fn = dyn_cast<FunctionType>(Ty)) {
    std::string Tag = "f_" + getMangledTypeStr(Fn->getReturnType());
    for (Type *Param : Fn->params())
      Tag += getMangledTypeStr(Param);
    if (Fn->isVarArg())
      Tag += "vararg";
    return Tag + "f";
  }
  if (auto *Vector = dyn_cast<VectorType>(Ty))
    return "v" + utostr(Vector->getElementCount().getKnownMinValue()) +
           getMangledTypeStr(Vector->getElementType());
  return EVT::getEVT(Ty, /*HandleUnknown=*/true).getEVTString();
}

std::string getIntrinsicName(StringRef PrefixAndBase, trelk_intrinsic_id Id,
                             ArrayRef<Type *> ArgumentTypes) {
  std::string Name = (PrefixAndBase + "." + utostr(Id)).str();
  for (Type *Ty : ArgumentTypes)
    Name += "." + getMangledTypeStr(Ty);
  return Name;
}

trelk_intrinsic_id trelk_GetIntrinsicId(StringRef Name, StringRef &Base) {
  // Cleared first so that a name without the prefix leaves no stale base behind. A prefixed name
  // with no second dot still yields its base, with number 0.
  Base = StringRef();
  if (!Name.consume_front(IntrinsicPrefix))
    return NotAnIntrinsic;
  size_t Dot = Name.find('.');
  Base = Name.substr(0, Dot);
  if (Dot == StringRef::npos)
    return NotAnIntrinsic;
  // The number ends at the next dot or the end of the name: "cos.12.v4f32" after the prefix gives
  // "12", read as 1 * 10 + 2.
  StringRef Number = Name.substr(Dot + 1);
  Number = Number.substr(0, Number.find('.'));
  uint32_t Value = 0;
  for (char C : Number)
    Value = Value * 10 + uint32_t(int32_t(static_cast<signed char>(C)) - 48);
  return trelk_intrinsic_id(Value);
}

trelk_intrinsic_id trelk_GetIntrinsicId(const Function &F, StringRef &Base) {
  return trelk_GetIntrinsicId(F.getName(), Base);
}

} // namespace trelk
