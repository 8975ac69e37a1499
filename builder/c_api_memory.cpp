//===- c_api_memory.cpp - Memory access and aggregate elements -----------===//

#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"
#include "builder/memory.h"

#include "llvm/ADT/SmallVector.h"

using namespace llvm;
using namespace trelk;

// Emits address computations, loads, stores, block memory operations, stack allocations and access
// to aggregate elements. Handles are unwrapped here and the memory helpers build the instructions
// at the given builder. Two routes lead to an element: through memory, by computing its address
// and then loading or storing, or directly on an aggregate value, by extracting or inserting.
TRELK_API TrelkValueRef trelk_GetElementAddress(
    TrelkFunctionBodyBuilderRef Builder, TrelkTypeRef ElementType,
    TrelkValueRef Pointer, TrelkValueRef *Indices, uint32_t Count) {
  // Handles are unwrapped one by one into a list with inline room for four, so longer index lists
  // cost a heap allocation. With Count 0 the loop doesn't run and Indices isn't read.
  SmallVector<Value *, 4> IndexValues;
  for (TrelkValueRef Index : ArrayRef(Indices, Count))
    IndexValues.push_back(unwrap(Index));
  return trelk::wrap(createElementAddress(*unwrap(Builder), unwrap(ElementType),
                                          unwrap(Pointer), IndexValues));
}

TRELK_API TrelkValueRef trelk_Load(TrelkFunctionBodyBuilderRef Builder,
                                   TrelkTypeRef Type, TrelkValueRef Pointer,
                                   uint32_t Alignment, bool IsVolatile,
                                   bool IsAtomic, bool IsInvariant,
                                   bool IsDereferenceable) {
  // The four adjacent bool parameters are copied into named fields, so their order matters in this
  // signature alone. In LLVM, invariant and dereferenceable are promises by the caller that the
  // optimizer builds on; a false one can change what the program does.
  LoadFlags Flags;
  Flags.Volatile = IsVolatile;
  Flags.Atomic = IsAtomic;
  Flags.Invariant = IsInvariant;
  Flags.Dereferenceable = IsDereferenceable;
  return trelk::wrap(createLoad(*unwrap(Builder), unwrap(Type), unwrap(Pointer),
                                Alignment, Flags));
}

TRELK_API TrelkValueRef trelk_Store(TrelkFunctionBodyBuilderRef Builder,
                                    TrelkValueRef Pointer, TrelkValueRef Value,
                                    uint32_t Alignment, bool IsVolatile) {
  // Pointer comes before Value, the reverse of the order in LLVM's own CreateStore.
  return trelk::wrap(createStore(*unwrap(Builder), unwrap(Pointer),
                                 unwrap(Value), Alignment, IsVolatile));
}

TRELK_API TrelkValueRef trelk_Memset(TrelkFunctionBodyBuilderRef Builder,
                                     TrelkValueRef Destination,
                                     TrelkValueRef Byte, TrelkValueRef Size,
                                     uint32_t Alignment, bool IsVolatile) {
  return trelk::wrap(createMemset(*unwrap(Builder), unwrap(Destination),
                                  unwrap(Byte), unwrap(Size), Alignment,
                                  IsVolatile));
}

// The two ranges must not partly overlap. Copying 8 bytes from p to p + 4 shares 4 bytes and needs
// trelk_Memmove.
TRELK_API TrelkValueRef trelk_Memcpy(TrelkFunctionBodyBuilderRef Builder,
                                     TrelkValueRef Destination,
                                     TrelkValueRef Source, TrelkValueRef Size,
                                     uint32_t Alignment, bool IsVolatile) {
  return trelk::wrap(createMemcpy(*unwrap(Builder), unwrap(Destination),
                                  unwrap(Source), unwrap(Size), Alignment,
                                  IsVolatile));
}

TRELK_API TrelkValueRef trelk_Memmove(TrelkFunctionBodyBuilderRef Builder,
                                      TrelkValueRef Destination,
                                      TrelkValueRef Source, TrelkValueRef Size,
                                      uint32_t Alignment, bool IsVolatile) {
  return trelk::wrap(createMemmove(*unwrap(Builder), unwrap(Destination),
                                   unwrap(Source), unwrap(Size), Alignment,
                                   IsVolatile));
}

// Outside the entry block, an alloca takes new stack space each time it runs and keeps it until
// the function returns: 64 bytes in a loop of 10 rounds hold 640. An alloca in the entry block
// avoids that, but its ArraySize must then be available there, such as a constant or an argument.
TRELK_API TrelkValueRef trelk_Alloca(TrelkFunctionBodyBuilderRef Builder,
                                     TrelkTypeRef Type, TrelkValueRef ArraySize,
                                     uint32_t Alignment, bool AtEntry) {
  return trelk::wrap(createAlloca(*unwrap(Builder), unwrap(Type),
                                  unwrap(ArraySize), Alignment, AtEntry));
}

// Index is a plain number, not a value handle, because LLVM fixes the element when the instruction
// is built. An index known at run time needs the aggregate in memory and trelk_GetElementAddress.
TRELK_API TrelkValueRef
trelk_ExtractFromAggregate(TrelkFunctionBodyBuilderRef Builder,
                           TrelkValueRef Aggregate, uint32_t Index) {
  return trelk::wrap(
      createExtractFromAggregate(*unwrap(Builder), unwrap(Aggregate), Index));
}

TRELK_API TrelkValueRef trelk_InsertIntoAggregate(
    TrelkFunctionBodyBuilderRef Builder, TrelkValueRef Aggregate,
    TrelkValueRef Value, uint32_t Index) {
  // The result is a new aggregate and the input stays as it was: putting 7 at index 1 of {1, 2}
  // returns {1, 7}, while the old handle still means {1, 2}. To fill several elements, pass each
  // result to the next call.
  return trelk::wrap(createInsertIntoAggregate(
      *unwrap(Builder), unwrap(Aggregate), unwrap(Value), Index));
}
