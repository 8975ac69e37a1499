//===- c_api_types.cpp - Types and struct layouts ------------------------===//

#include "builder/c_api_wrapping.h"
#include "builder/multi_llvm.h"
#include "builder/struct_layout.h"
#include "builder/types.h"

#include "llvm/Support/raw_ostream.h"

using namespace llvm;
using namespace trelk;

// Builds and queries LLVM types for C callers. Most functions translate handles and forward one
// call, and the types they return belong to the context, so there is nothing to free. Struct
// bodies are the exception: a named struct is created first, then a heap-allocated body builder is
// begun on it, fed members in order and ended, which also frees the builder.
TRELK_API TrelkTypeRef trelk_GetBuiltinType(TrelkContextRef Context,
                                            int32_t Kind) {
  return trelk::wrap(getBuiltinType(*unwrap(Context), Kind));
}

TRELK_API TrelkTypeRef trelk_NewPointerType(TrelkTypeRef Type) {
  // The pointee only supplies the context. Pointers to i32 and to float from one context therefore
  // come out as the same opaque type.
  return trelk::wrap(multiLLVMGetOpaquePointerType(unwrap(Type)->getContext()));
}

TRELK_API TrelkTypeRef trelk_NewVectorType(TrelkTypeRef ElementType,
                                           uint32_t Count) {
  return trelk::wrap(multiLLVMGetVectorType(unwrap(ElementType), Count));
}

TRELK_API TrelkTypeRef trelk_NewArrayType(TrelkTypeRef ElementType,
                                          uint32_t Count) {
  // LLVM uniques array types, so equal arguments return the same handle. A count of 0 is legal and
  // gives an empty array type.
  return trelk::wrap(ArrayType::get(unwrap(ElementType), Count));
}

TRELK_API TrelkTypeRef trelk_NewFunctionType(TrelkTypeRef ReturnType,
                                             TrelkTypeRef *ParameterTypes,
                                             uint32_t Count) {
  // Handles are reinterpreted pointers, so an array of handles can be read directly as an array of
  // Type pointers. This holds only while wrap and unwrap leave the pointer value unchanged.
  auto *Params = reinterpret_cast<Type **>(ParameterTypes);
  return trelk::wrap(FunctionType::get(unwrap(ReturnType),
                                       ArrayRef<Type *>(Params, Count),
                                       /*isVarArg=*/false));
}

TRELK_API TrelkTypeRef trelk_CreatePairType(TrelkTypeRef First,
                                            TrelkTypeRef Second) {
  return trelk::wrap(createPairType(unwrap(First), unwrap(Second)));
}

TRELK_API TrelkTypeRef trelk_CreateStruct(TrelkModuleRef Module,
                                          const char *Name, int32_t Flag) {
  // A null name is replaced by an empty one before it reaches createStruct.
  return trelk::wrap(createStruct(*unwrap(Module), Name ? Name : "", Flag));
}

TRELK_API TrelkStructBodyBuilderRef
trelk_BeginStructBody(TrelkModuleRef Module, TrelkTypeRef Struct,
                      int32_t Unused) {
  // The type must be a struct type, as cast does not convert anything else. The new builder stays
  // allocated until trelk_EndStructBody.
  return trelk::wrap(
      new StructBodyBuilder(*unwrap(Module), cast<StructType>(unwrap(Struct))));
}

TRELK_API void trelk_AddStructMember(TrelkStructBodyBuilderRef Builder,
                                     TrelkTypeRef Type, const char *Name,
                                     uint32_t Kind) {
  // Name is not forwarded: LLVM struct members have no names and are addressed by index, so the
  // order of these calls matters.
  unwrap(Builder)->addMember(unwrap(Type), Kind);
}

TRELK_API void trelk_EndStructBody(TrelkStructBodyBuilderRef Builder,
                                   bool Packed) {
  // The body has to be finished before the builder is deleted; the builder handle is dead once
  // this function returns.
  unwrap(Builder)->end(Packed);
  delete unwrap(Builder);
}

TRELK_API uint32_t trelk_TypeAlignment(TrelkModuleRef Module,
                                       TrelkTypeRef Type) {
  return typeAlignment(*unwrap(Module), unwrap(Type));
}

TRELK_API uint64_t trelk_TypeAllocSize(TrelkModuleRef Module,
                                       TrelkTypeRef Type) {
  return typeAllocSize(*unwrap(Module), unwrap(Type));
}

TRELK_API void trelk_DumpType(TrelkTypeRef Type) {
  // Prints to standard error without a trailing newline.
  unwrap(Type)->print(errs());
}

TRELK_API TrelkTypeRef trelk_GetTypeOfValue(TrelkValueRef Value) {
  return trelk::wrap(unwrap(Value)->getType());
}

TRELK_API bool trelk_IsVectorType(TrelkTypeRef Type) {
  // True for fixed and for scalable vectors, but false for arrays.
  return unwrap(Type)->isVectorTy();
}

TRELK_API TrelkTypeRef trelk_GetArrayElementType(TrelkTypeRef Type) {
  // Accepts array types only; a vector type also has elements but fails this cast.
  return trelk::wrap(cast<ArrayType>(unwrap(Type))->getElementType());
}

TRELK_API uint32_t trelk_GetArrayElementCount(TrelkTypeRef Type) {
  // LLVM keeps the count in 64 bits. Counts given to trelk_NewArrayType are 32-bit already and
  // come back unchanged.
  return uint32_t(cast<ArrayType>(unwrap(Type))->getNumElements());
}
