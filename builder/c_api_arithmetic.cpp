//===- c_api_arithmetic.cpp - Arithmetic, comparison and conversion ------===//

#include "builder/arithmetic.h"
#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"

using namespace llvm;
using namespace trelk;

// One exported function per binary operation; the flag's C type follows its
// meaning: a bool no-wrap flag, an int signed flag (any non-zero value is
// signed), or none.
#define TRELK_BINARY_FUNCTION_NoWrap(Name)                                     \
  TRELK_API TrelkValueRef trelk_##Name(TrelkFunctionBodyBuilderRef Builder,    \
                                       TrelkValueRef A, TrelkValueRef B,       \
                                       bool NoWrap) {                          \
    return trelk::wrap(createBinaryOperation(*unwrap(Builder),                 \
                                             BinaryOperation::Name, unwrap(A), \
                                             unwrap(B), NoWrap));              \
  }
// Reduces the flag with != 0 before it reaches the same last parameter that carries the no-wrap
// flag for other operations. A caller may thus pass 1, 2 or -1 and get the signed form each time.
// trelk_ConvertTo tests its flags differently, so a value that works here can't be reused there
// unchecked.
#define TRELK_BINARY_FUNCTION_Signed(Name)                                     \
  TRELK_API TrelkValueRef trelk_##Name(TrelkFunctionBodyBuilderRef Builder,    \
                                       TrelkValueRef A, TrelkValueRef B,       \
                                       int32_t Signed) {                       \
    return trelk::wrap(createBinaryOperation(*unwrap(Builder),                 \
                                             BinaryOperation::Name, unwrap(A), \
                                             unwrap(B), Signed != 0));         \
  }
// Shape for operations where neither wrapping nor signedness applies. The exported function has no
// flag parameter, and the constant false merely fills the argument that createBinaryOperation
// takes for every shape.
#define TRELK_BINARY_FUNCTION_None(Name)                                       \
  TRELK_API TrelkValueRef trelk_##Name(TrelkFunctionBodyBuilderRef Builder,    \
                                       TrelkValueRef A, TrelkValueRef B) {     \
    return trelk::wrap(createBinaryOperation(*unwrap(Builder),                 \
                                             BinaryOperation::Name, unwrap(A), \
                                             unwrap(B), false));               \
  }
// Chooses one of the three shapes by pasting Flag onto the macro name: an entry whose last column
// is Signed becomes TRELK_BINARY_FUNCTION_Signed(Name). Flag must therefore be spelled exactly
// NoWrap, Signed or None, or the pasted name matches no macro. The three opcode columns go unused
// here, but they must stay in the parameter list because the operation list passes five arguments
// per entry.
#define TRELK_BINARY_FUNCTION(Name, FloatOp, IntOp, SignedOp, Flag)            \
  TRELK_BINARY_FUNCTION_##Flag(Name)
// Expands the shared list into the exported functions. The Name column becomes both the suffix of
// the C symbol and the BinaryOperation enumerator, so renaming an entry changes the exported
// interface, and changing its Flag column changes the C signature callers must use.
TRELK_BINARY_OPERATIONS(TRELK_BINARY_FUNCTION)

// trelk_Compare + the comparison's name; the ordered ones take the
// unsigned-or-unordered flag.
#define TRELK_COMPARISON_FUNCTION_Ordered(Name)                                \
  TRELK_API TrelkValueRef trelk_Compare##Name(                                 \
      TrelkFunctionBodyBuilderRef Builder, TrelkValueRef A, TrelkValueRef B,   \
      bool UnsignedOrUnordered) {                                              \
    return trelk::wrap(createComparison(*unwrap(Builder), Comparison::Name,    \
                                        unwrap(A), unwrap(B),                  \
                                        UnsignedOrUnordered));                 \
  }
#define TRELK_COMPARISON_FUNCTION_Equality(Name)                               \
  TRELK_API TrelkValueRef trelk_Compare##Name(                                 \
      TrelkFunctionBodyBuilderRef Builder, TrelkValueRef A, TrelkValueRef B) { \
    return trelk::wrap(createComparison(*unwrap(Builder), Comparison::Name,    \
                                        unwrap(A), unwrap(B), false));         \
  }
#define TRELK_COMPARISON_FUNCTION(Name, Signed, Unsigned, Ordered, Unordered,  \
                                  Form)                                        \
  TRELK_COMPARISON_FUNCTION_##Form(Name)
TRELK_COMPARISONS(TRELK_COMPARISON_FUNCTION)

TRELK_API TrelkValueRef trelk_Not(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef Value) {
  // The wrap call is qualified because the llvm namespace is open too and has its own wrap
  // overloads for values; the qualifier makes sure that the handle type of this interface is the
  // one returned.
  return trelk::wrap(createNot(*unwrap(Builder), unwrap(Value)));
}

TRELK_API TrelkValueRef trelk_Neg(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkValueRef Value) {
  return trelk::wrap(createNeg(*unwrap(Builder), unwrap(Value)));
}

// Only the value 1 means signed here.
TRELK_API TrelkValueRef trelk_ConvertTo(TrelkFunctionBodyBuilderRef Builder,
                                        TrelkValueRef Value,
                                        int32_t SourceSigned, TrelkTypeRef Type,
                                        int32_t DestinationSigned) {
  // The two flags are tested separately, so the source can be read as signed while the destination
  // is unsigned, or the reverse. A flag of 2 or -1 counts as unsigned here, although the binary
  // operations with a signed flag would treat it as signed.
  return trelk::wrap(convertTo(*unwrap(Builder), unwrap(Value),
                               SourceSigned == 1, unwrap(Type),
                               DestinationSigned == 1));
}

TRELK_API TrelkValueRef
trelk_ConvertToBool1(TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Value) {
  return trelk::wrap(convertToBool1(*unwrap(Builder), unwrap(Value)));
}

TRELK_API TrelkValueRef
trelk_ConvertBool1To(TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Value,
                     TrelkTypeRef Type) {
  return trelk::wrap(
      convertBool1To(*unwrap(Builder), unwrap(Value), unwrap(Type)));
}

TRELK_API TrelkValueRef trelk_PointerToInt(TrelkFunctionBodyBuilderRef Builder,
                                           TrelkValueRef Pointer,
                                           TrelkTypeRef Type) {
  return trelk::wrap(
      pointerToInt(*unwrap(Builder), unwrap(Pointer), unwrap(Type)));
}

TRELK_API TrelkValueRef trelk_IntToPointer(TrelkFunctionBodyBuilderRef Builder,
                                           TrelkValueRef Value,
                                           TrelkTypeRef Type) {
  return trelk::wrap(
      intToPointer(*unwrap(Builder), unwrap(Value), unwrap(Type)));
}

TRELK_API TrelkValueRef trelk_BitCastTo(TrelkFunctionBodyBuilderRef Builder,
                                        TrelkValueRef Value,
                                        TrelkTypeRef Type) {
  // bitCastTo takes the builder as a pointer where the neighbouring conversions take a reference,
  // so this line doesn't dereference the handle.
  return trelk::wrap(bitCastTo(unwrap(Builder), unwrap(Value), unwrap(Type)));
}

// The size is derived from Type alone. The first argument is never read, so the result doesn't
// depend on a builder or its insertion point, and callers may pass null for it.
TRELK_API TrelkValueRef trelk_SizeOf(void *Unused, TrelkTypeRef Type) {
  return trelk::wrap(sizeOf(unwrap(Type)));
}

TRELK_API TrelkValueRef trelk_Select(TrelkFunctionBodyBuilderRef Builder,
                                     TrelkValueRef Condition,
                                     TrelkValueRef IfTrue,
                                     TrelkValueRef IfFalse) {
  // Both IfTrue and IfFalse are values that already exist, so whatever computes them runs
  // whichever one is chosen; code that must run on one side only needs trelk_GotoIfElse and
  // labels. The two must have the same type. With three constant operands the folder returns a
  // constant instead of an instruction: selecting on true between 4 and 9 gives the constant 4.
  return trelk::wrap(unwrap(Builder)->CreateSelect(
      unwrap(Condition), unwrap(IfTrue), unwrap(IfFalse)));
}
