//===- types.cpp - IR types of the interface ------------------------------===//

#include "builder/types.h"

#include "llvm/IR/DataLayout.h"

using namespace llvm;

namespace trelk {

namespace {

struct BuiltinType {
  Type::TypeID ID;
  unsigned Bits; // integers only
};

// Indexed by kind: void, the bools of 1 to 32 bits, the unsigned and the
// signed integers of 8 to 64 bits, float, double, metadata, half, pointer,
// i128.
constexpr BuiltinType BuiltinTypes[] = {
    {Type::VoidTyID, 0},      {Type::IntegerTyID, 1},  {Type::IntegerTyID, 8},
    {Type::IntegerTyID, 16},  {Type::IntegerTyID, 32}, {Type::IntegerTyID, 8},
    {Type::IntegerTyID, 16},  {Type::IntegerTyID, 32}, {Type::IntegerTyID, 64},
    {Type::IntegerTyID, 8},   {Type::IntegerTyID, 16}, {Type::IntegerTyID, 32},
    {Type::IntegerTyID, 64},  {Type::FloatTyID, 0},    {Type::DoubleTyID, 0},
    {Type::MetadataTyID, 0},  {Type::HalfTyID, 0},     {Type::PointerTyID, 0},
    {Type::IntegerTyID, 128},
};

} // namespace

Type *getBuiltinType(LLVMContext &Context, int Kind) {
  const BuiltinType &Row = BuiltinTypes[Kind];
  switch (Row.ID) {
  case Type::IntegerTyID:
    return IntegerType::get(Context, Row.Bits);
  case Type::PointerTyID:
    return PointerType::get(Context, 0);
  default:
    return Type::getPrimitiveType(Context, Row.ID);
  }
}

StructType *createPairType(Type *First, Type *Second) {
  return StructType::get(First->getContext(), {First, Second},
                         /*isPacked=*/true);
}

uint32_t typeAlignment(const Module &M, Type *Ty) {
  return uint32_t(M.getDataLayout().getABITypeAlign(Ty).value());
}

uint64_t typeAllocSize(const Module &M, Type *Ty) {
  // LLVM's own conversion: a scalable size is a fatal error.
  return M.getDataLayout().getTypeAllocSize(Ty);
}

} // namespace trelk
