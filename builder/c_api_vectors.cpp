//===- c_api_vectors.cpp - Vector lanes, shuffles and lane counts --------===//

#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"
#include "builder/vectors.h"

#include "llvm/IR/Constant.h"

using namespace llvm;
using namespace trelk;

// Gives C callers access to the vector helpers: reading and writing lanes, shuffling, and
// converting a value to a vector. Each function unwraps its handles, passes the body builder on as
// the place where code is generated, and wraps the resulting value. Lane access comes in two
// forms, one taking the lane as an IR value and one taking it as a plain integer.
TRELK_API TrelkValueRef
trelk_VectorGetComponent(TrelkFunctionBodyBuilderRef Builder,
                         TrelkValueRef Vector, TrelkValueRef Index) {
  return trelk::wrap(
      vectorGetComponent(*unwrap(Builder), unwrap(Vector), unwrap(Index)));
}

// Lane is a number known while the IR is being built, so the caller needs no constant value for
// it.
TRELK_API TrelkValueRef trelk_VectorGetComponentFixed(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Vector, uint32_t Lane) {
  return trelk::wrap(
      vectorGetComponentFixed(*unwrap(Builder), unwrap(Vector), Lane));
}

TRELK_API TrelkValueRef trelk_VectorSetComponent(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Vector,
    TrelkValueRef Element, TrelkValueRef Index) {
  // IR values are immutable, so the vector passed in keeps its old lanes; callers must go on with
  // the returned value.
  return trelk::wrap(vectorSetComponent(*unwrap(Builder), unwrap(Vector),
                                        unwrap(Element), unwrap(Index)));
}

TRELK_API TrelkValueRef trelk_VectorSetComponentFixed(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Vector,
    TrelkValueRef Element, uint32_t Lane) {
  return trelk::wrap(vectorSetComponentFixed(*unwrap(Builder), unwrap(Vector),
                                             unwrap(Element), Lane));
}

TRELK_API TrelkValueRef trelk_VectorShuffle(TrelkFunctionBodyBuilderRef Builder,
                                            TrelkValueRef A, TrelkValueRef B,
                                            TrelkValueRef Mask) {
  // The mask is cast to Constant because LLVM shuffles cannot take a mask computed at run time.
  return trelk::wrap(vectorShuffle(*unwrap(Builder), unwrap(A), unwrap(B),
                                   unwrap<Constant>(Mask)));
}

TRELK_API TrelkValueRef trelk_VectorShuffleFixed(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef A, TrelkValueRef B,
    const uint32_t *Lanes, uint32_t Count) {
  // The ArrayRef only views the caller's array, which must hold Count entries and stay readable
  // during the call.
  return trelk::wrap(vectorShuffleFixed(*unwrap(Builder), unwrap(A), unwrap(B),
                                        ArrayRef<unsigned>(Lanes, Count)));
}

TRELK_API TrelkValueRef
trelk_ConvertToVector(TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Value,
                      uint32_t Count, bool UndefinedTail) {
  return trelk::wrap(
      convertToVector(*unwrap(Builder), unwrap(Value), Count, UndefinedTail));
}
