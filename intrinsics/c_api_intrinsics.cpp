//===- c_api_intrinsics.cpp - Intrinsic entry points ---------------------===//

#include "builder/c_api_wrapping.h"
#include "intrinsics/by_name.h"
#include "intrinsics/entry_points.h"

using namespace llvm;
using namespace trelk;

// Exports the intrinsic emitters through a C interface. Each entry point turns its opaque
// references into C++ objects with unwrap, lets one emitter work at the builder, and hands a value
// back through wrap where it has one. The entry points of the numbered intrinsics are generated
// from the rows of intrinsic_table.def by the macros that follow; the others are written out by
// hand. The byname group differs only in how many operands it gathers before calling
// trelk_Intrinsic_byname. No state is kept here, so the order of calls matters only through the
// builder.
#define TRELK_RESULT_SameAsFirst TrelkValueRef
#define TRELK_RESULT_ElementOfFirst TrelkValueRef
#define TRELK_RESULT_Int32 TrelkValueRef
#define TRELK_RESULT_Void void
// A row's Result word is pasted onto these prefixes, so a new kind of result needs both a
// TRELK_RESULT_ and a TRELK_RETURN_ macro. The three value kinds expand alike; Void alone discards
// the emitted call and gives the C function no result.
#define TRELK_RETURN_SameAsFirst(Call) return trelk::wrap(Call)
#define TRELK_RETURN_ElementOfFirst(Call) return trelk::wrap(Call)
#define TRELK_RETURN_Int32(Call) return trelk::wrap(Call)
#define TRELK_RETURN_Void(Call) (void)(Call)

#define TRELK_PARAMETERS_1 TrelkValueRef X
#define TRELK_PARAMETERS_2 TrelkValueRef A, TrelkValueRef B
#define TRELK_PARAMETERS_3 TrelkValueRef A, TrelkValueRef B, TrelkValueRef C
// The braces build a temporary operand list that lasts until the emitter call ends. Its commas
// split no macro argument, because the list stays inside the parentheses of the emitOwnIntrinsic
// call.
#define TRELK_ARGUMENTS_1                                                      \
  { unwrap(X) }
#define TRELK_ARGUMENTS_2                                                      \
  { unwrap(A), unwrap(B) }
#define TRELK_ARGUMENTS_3                                                      \
  { unwrap(A), unwrap(B), unwrap(C) }

// A row with Base dot and Arguments 2 defines trelk_Intrinsic_dot(Builder, A, B). Arguments must
// be 1, 2 or 3, the counts that have a parameter and an argument macro. Memory plays no part in
// this expansion.
#define TRELK_INTRINSIC(Number, Base, Arguments, Result, Memory)               \
  TRELK_API TRELK_RESULT_##Result trelk_Intrinsic_##Base(                      \
      TrelkFunctionBodyBuilderRef Builder, TRELK_PARAMETERS_##Arguments) {     \
    TRELK_RETURN_##Result(emitOwnIntrinsic(*unwrap(Builder),                   \
                                           trelk_intrinsic_id(Number), #Base,  \
                                           TRELK_ARGUMENTS_##Arguments));      \
  }
#include "intrinsics/intrinsic_table.def"

TRELK_API TrelkValueRef trelk_Intrinsic_expectAlias(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef A, TrelkValueRef SizeA,
    TrelkValueRef B, TrelkValueRef SizeB, TrelkValueRef Location) {
  // The operands travel as one flat list in which position alone tells a pointer from its size, so
  // the order pointer, size, pointer, size, location has to stay the same here and in
  // expectNoAlias.
  return trelk::wrap(emitExpectation(
      *unwrap(Builder), Expectation::Alias,
      {unwrap(A), unwrap(SizeA), unwrap(B), unwrap(SizeB), unwrap(Location)}));
}

TRELK_API TrelkValueRef trelk_Intrinsic_expectNoAlias(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef A, TrelkValueRef SizeA,
    TrelkValueRef B, TrelkValueRef SizeB, TrelkValueRef Location) {
  return trelk::wrap(emitExpectation(
      *unwrap(Builder), Expectation::NoAlias,
      {unwrap(A), unwrap(SizeA), unwrap(B), unwrap(SizeB), unwrap(Location)}));
}

TRELK_API TrelkValueRef trelk_Intrinsic_expectVectorized(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Location) {
  return trelk::wrap(emitExpectation(*unwrap(Builder), Expectation::Vectorized,
                                     {unwrap(Location)}));
}

TRELK_API TrelkValueRef trelk_Intrinsic_expectNotVectorized(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Location) {
  return trelk::wrap(emitExpectation(
      *unwrap(Builder), Expectation::NotVectorized, {unwrap(Location)}));
}

TRELK_API TrelkValueRef
trelk_Intrinsic_x86getcsr(TrelkFunctionBodyBuilderRef Builder) {
  return trelk::wrap(emitGetCsr(*unwrap(Builder)));
}

TRELK_API TrelkValueRef trelk_Intrinsic_x86setcsr(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Value) {
  // The helper is called for its effect alone. The null returned afterwards is the normal result,
  // not a sign that nothing was emitted.
  emitSetCsr(*unwrap(Builder), unwrap(Value));
  return nullptr;
}

TRELK_API TrelkValueRef trelk_Intrinsic_prefetch(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Pointer,
    TrelkValueRef ReadWrite, TrelkValueRef Locality) {
  return trelk::wrap(emitPrefetch(*unwrap(Builder), unwrap(Pointer),
                                  unwrap(ReadWrite), unwrap(Locality)));
}

TRELK_API TrelkValueRef
trelk_Intrinsic_pause(TrelkFunctionBodyBuilderRef Builder) {
  // emitPause gives null for an architecture without a pause hint, so a front end cannot count on
  // getting an instruction.
  return trelk::wrap(emitPause(*unwrap(Builder)));
}

TRELK_API TrelkValueRef trelk_Intrinsic_likely(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Value) {
  // The expectation belongs to the result of llvm.expect, so the hint reaches a branch only when
  // the front end tests the returned value instead of Value itself.
  return trelk::wrap(emitExpect(*unwrap(Builder), unwrap(Value), true));
}

TRELK_API TrelkValueRef trelk_Intrinsic_unlikely(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Value) {
  return trelk::wrap(emitExpect(*unwrap(Builder), unwrap(Value), false));
}

TRELK_API TrelkValueRef trelk_Intrinsic_assume(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Value) {
  return trelk::wrap(emitAssume(*unwrap(Builder), unwrap(Value)));
}

TRELK_API TrelkValueRef trelk_Intrinsic_is_constant(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Value) {
  return trelk::wrap(emitIsConstant(*unwrap(Builder), unwrap(Value)));
}

TRELK_API TrelkValueRef
trelk_Intrinsic_atomic_and(TrelkFunctionBodyBuilderRef Builder,
                           TrelkValueRef Pointer, TrelkValueRef Value) {
  // The result is the value before the update: with 12 in memory and an operand of 10, memory
  // becomes 8 and the call yields 12. A caller that needs the new value has to apply the operation
  // again.
  return trelk::wrap(emitAtomic(*unwrap(Builder), AtomicRMWInst::And,
                                unwrap(Pointer), unwrap(Value)));
}

TRELK_API TrelkValueRef
trelk_Intrinsic_atomic_or(TrelkFunctionBodyBuilderRef Builder,
                          TrelkValueRef Pointer, TrelkValueRef Value) {
  // With 12 in memory and an operand of 10, memory becomes 14 and the call still yields 12.
  return trelk::wrap(emitAtomic(*unwrap(Builder), AtomicRMWInst::Or,
                                unwrap(Pointer), unwrap(Value)));
}

TRELK_API TrelkValueRef trelk_Intrinsic_byname0(
    TrelkFunctionBodyBuilderRef Builder, const char *Name, int32_t Immediate,
    int32_t OverloadMask, int32_t ImmediateWidth, TrelkTypeRef ReturnOverload) {
  // With no operands, OverloadMask has no argument type to select, so ReturnOverload is the one
  // possible overload type. An Immediate of -1 means none, here and in the other byname entry
  // points.
  return trelk::wrap(trelk_Intrinsic_byname(*unwrap(Builder), Name, {},
                                            Immediate, OverloadMask,
                                            ImmediateWidth,
                                            unwrap(ReturnOverload)));
}

TRELK_API TrelkValueRef trelk_Intrinsic_byname1(
    TrelkFunctionBodyBuilderRef Builder, const char *Name, TrelkValueRef A1,
    int32_t Immediate, int32_t OverloadMask, int32_t ImmediateWidth,
    TrelkTypeRef ReturnOverload) {
  // On the LLVM route an immediate becomes one more operand after these, so the intrinsic called
  // here may take two.
  Value *Args[] = {unwrap(A1)};
  return trelk::wrap(trelk_Intrinsic_byname(*unwrap(Builder), Name, Args,
                                            Immediate, OverloadMask,
                                            ImmediateWidth,
                                            unwrap(ReturnOverload)));
}

TRELK_API TrelkValueRef trelk_Intrinsic_byname2(
    TrelkFunctionBodyBuilderRef Builder, const char *Name, TrelkValueRef A1,
    TrelkValueRef A2, int32_t Immediate, int32_t OverloadMask,
    int32_t ImmediateWidth, TrelkTypeRef ReturnOverload) {
  Value *Args[] = {unwrap(A1), unwrap(A2)};
  return trelk::wrap(trelk_Intrinsic_byname(*unwrap(Builder), Name, Args,
                                            Immediate, OverloadMask,
                                            ImmediateWidth,
                                            unwrap(ReturnOverload)));
}

TRELK_API TrelkValueRef trelk_Intrinsic_byname3(
    TrelkFunctionBodyBuilderRef Builder, const char *Name, TrelkValueRef A1,
    TrelkValueRef A2, TrelkValueRef A3, int32_t Immediate,
    int32_t OverloadMask, int32_t ImmediateWidth, TrelkTypeRef ReturnOverload) {
  // The array lives on this frame and is only viewed by the callee's ArrayRef, which is enough
  // because the call is emitted before this function returns.
  Value *Args[] = {unwrap(A1), unwrap(A2), unwrap(A3)};
  return trelk::wrap(trelk_Intrinsic_byname(*unwrap(Builder), Name, Args,
                                            Immediate, OverloadMask,
                                            ImmediateWidth,
                                            unwrap(ReturnOverload)));
}

TRELK_API TrelkValueRef trelk_Intrinsic_byname4(
    TrelkFunctionBodyBuilderRef Builder, const char *Name, TrelkValueRef A1,
    TrelkValueRef A2, TrelkValueRef A3, TrelkValueRef A4, int32_t Immediate,
    int32_t OverloadMask, int32_t ImmediateWidth, TrelkTypeRef ReturnOverload) {
  Value *Args[] = {unwrap(A1), unwrap(A2), unwrap(A3), unwrap(A4)};
  return trelk::wrap(trelk_Intrinsic_byname(*unwrap(Builder), Name, Args,
                                            Immediate, OverloadMask,
                                            ImmediateWidth,
                                            unwrap(ReturnOverload)));
}
