//===- struct_layout.cpp - Named structures and their alias metadata -----===//

#include "builder/struct_layout.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Metadata.h"

using namespace llvm;

namespace trelk {

namespace {

// Builds a structure's body in step with a named metadata list. createStruct starts the list with
// the i1 flag, then each addMember appends an i2 kind, so member i is described by operand i + 1.
// The type stays opaque until end sets the collected members.
MDNode *entry(LLVMContext &Context, unsigned Bits, uint64_t Value) {
  return MDTuple::get(Context, {ConstantAsMetadata::get(ConstantInt::get(
                                   IntegerType::get(Context, Bits), Value))});
}

std::string metadataName(StructType *Struct) {
  return (ZraaPrefix + Struct->getName()).str();
}

} // namespace

StructType *createStruct(Module &M, StringRef Name, bool Flag) {
  StructType *Struct = StructType::create(M.getContext(), Name);
  // The name is read back from Struct because LLVM adds a suffix when the context already has a
  // type called Name.
  M.getOrInsertNamedMetadata(metadataName(Struct))
      ->addOperand(entry(M.getContext(), 1, Flag));
  return Struct;
}

void StructBodyBuilder::addMember(Type *Ty, uint32_t Kind) {
  Members.push_back(Ty);
  // Relies on createStruct having made the list in this same module: getNamedMetadata creates
  // nothing and returns null for an unknown name.
  M.getNamedMetadata(metadataName(Struct))
      ->addOperand(entry(M.getContext(), 2, Kind));
}

void StructBodyBuilder::end(bool Packed) { Struct->setBody(Members, Packed); }

} // namespace trelk
