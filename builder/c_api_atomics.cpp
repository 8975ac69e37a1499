//===- c_api_atomics.cpp - Sequentially consistent atomics ---------------===//

#include "builder/atomics.h"
#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"

using namespace llvm;
using namespace trelk;

// Emits atomic memory operations and fences at the builder's insertion point. Add and subtract
// share one read-modify-write helper and differ in the opcode passed, while exchange and
// compare-exchange go through helpers of their own. No function takes a memory ordering, so a
// caller can't ask for a weaker one.
TRELK_API TrelkValueRef trelk_AtomicAdd(TrelkFunctionBodyBuilderRef Builder,
                                        TrelkValueRef Pointer,
                                        TrelkValueRef Value) {
  return trelk::wrap(atomicReadModifyWrite(*unwrap(Builder), AtomicRMWInst::Add,
                                           unwrap(Pointer), unwrap(Value)));
}

TRELK_API TrelkValueRef trelk_AtomicSub(TrelkFunctionBodyBuilderRef Builder,
                                        TrelkValueRef Pointer,
                                        TrelkValueRef Value) {
  return trelk::wrap(atomicReadModifyWrite(*unwrap(Builder), AtomicRMWInst::Sub,
                                           unwrap(Pointer), unwrap(Value)));
}

TRELK_API TrelkValueRef
trelk_AtomicExchange(TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Pointer,
                     TrelkValueRef Value) {
  return trelk::wrap(
      atomicExchange(*unwrap(Builder), unwrap(Pointer), unwrap(Value)));
}

// Expected comes before NewValue, and both have the same handle type, so swapped arguments still
// compile. With 5 in memory, Expected 5 and NewValue 9 leave 9; had memory held 6, it would stay
// 6.
TRELK_API TrelkValueRef trelk_AtomicCompareExchange(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Pointer,
    TrelkValueRef Expected, TrelkValueRef NewValue) {
  return trelk::wrap(atomicCompareExchange(*unwrap(Builder), unwrap(Pointer),
                                           unwrap(Expected), unwrap(NewValue)));
}

TRELK_API void trelk_AtomicMemoryBarrier(TrelkFunctionBodyBuilderRef Builder) {
  atomicMemoryBarrier(*unwrap(Builder));
}
