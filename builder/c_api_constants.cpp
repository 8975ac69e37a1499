//===- c_api_constants.cpp - Constants -----------------------------------===//

#include "builder/c_api_wrapping.h"
#include "builder/constant_aggregates.h"
#include "builder/constants.h"

#include "llvm/IR/Metadata.h"

using namespace llvm;
using namespace trelk;

// Creates constants, which need a type or a context but no body builder, as they belong to no
// block. Scalars are made in one call. Aggregates take a sequence: begin with a kind and a type,
// add the elements, then end to get the value.
TRELK_API TrelkValueRef trelk_UndefValue(TrelkTypeRef Type) {
  return trelk::wrap(UndefValue::get(unwrap(Type)));
}

TRELK_API TrelkValueRef trelk_ConstantBool(TrelkTypeRef Type,
                                           uint32_t Value) {
  return trelk::wrap(constantInt(unwrap(Type), Value, /*IsSigned=*/false));
}

TRELK_API TrelkValueRef trelk_ConstantInt(TrelkTypeRef Type, int64_t Value) {
  // The cast keeps the bit pattern, and the signed flag keeps its meaning: -1 becomes
  // 0xFFFFFFFFFFFFFFFF, which without the flag would read as 2^64 - 1 in a type wider than 64
  // bits.
  return trelk::wrap(constantInt(unwrap(Type), uint64_t(Value),
                                 /*IsSigned=*/true));
}

TRELK_API TrelkValueRef trelk_ConstantUInt(TrelkTypeRef Type,
                                           uint64_t Value) {
  return trelk::wrap(constantInt(unwrap(Type), Value, /*IsSigned=*/false));
}

TRELK_API TrelkValueRef trelk_ConstantFloat32(TrelkContextRef Context,
                                              float Value) {
  // Widening a float to double is exact, so the constant keeps the caller's value.
  return trelk::wrap(ConstantFP::get(Type::getFloatTy(*unwrap(Context)),
                                     double(Value)));
}

TRELK_API TrelkValueRef trelk_ConstantFloat64(TrelkContextRef Context,
                                              double Value) {
  return trelk::wrap(
      ConstantFP::get(Type::getDoubleTy(*unwrap(Context)), Value));
}

TRELK_API TrelkValueRef trelk_ConstantZero(TrelkTypeRef Type) {
  return trelk::wrap(constantZero(unwrap(Type)));
}

TRELK_API TrelkValueRef trelk_MetadataString(TrelkContextRef Context,
                                             const char *Text) {
  LLVMContext &C = *unwrap(Context);
  // A metadata string isn't an LLVM value, so it is wrapped in MetadataAsValue to fit a value
  // handle. Null Text is treated as an empty string.
  return trelk::wrap(
      MetadataAsValue::get(C, MDString::get(C, Text ? Text : "")));
}

TRELK_API TrelkConstantAggregateBuilderRef
trelk_BeginConstantAggregate(int32_t Kind, TrelkTypeRef Type) {
  return trelk::wrap(beginConstantAggregate(Kind, unwrap(Type)));
}

TRELK_API void
trelk_AddConstantAggregateValue(TrelkConstantAggregateBuilderRef Builder,
                                TrelkValueRef Value) {
  unwrap(Builder)->add(unwrap<Constant>(Value));
}

TRELK_API TrelkValueRef
trelk_EndConstantAggregate(TrelkConstantAggregateBuilderRef Builder) {
  return trelk::wrap(endConstantAggregate(unwrap(Builder)));
}
