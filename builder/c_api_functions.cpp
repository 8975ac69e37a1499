//===- c_api_functions.cpp - Declarations, linkage and attributes --------===//

#include "builder/c_api_wrapping.h"
#include "builder/function_attributes.h"
#include "builder/function_declaration.h"
#include "builder/functions.h"
#include "builder/linkage.h"
#include "builder/trelk_internal.h"

#include "llvm/IR/Constants.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;
using namespace trelk;

// Declares functions and then adjusts or queries them and global variables. A declaration is built
// in steps: begin allocates a builder, parameters are added in order, and trelk_EndFunction
// creates the function and frees the builder. Calls that refer to the last parameter act on the
// one added most recently, so they must come before the next parameter is added. The remaining
// functions take finished handles and can be used at any time after that.
TRELK_API TrelkFunctionDeclarationBuilderRef
trelk_BeginFunction(TrelkModuleRef Module, TrelkTypeRef ReturnType,
                    uint8_t Unused, const char *Name) {
  return trelk::wrap(
      new FunctionDeclarationBuilder(*unwrap(Module), unwrap(ReturnType), Name));
}

TRELK_API void
trelk_AddFunctionParameter(TrelkFunctionDeclarationBuilderRef Builder,
                           TrelkTypeRef Type, const char *Name, bool NoAlias,
                           uint32_t Extension, uint32_t Passing) {
  unwrap(Builder)->addParameter(unwrap(Type), Name, NoAlias, Extension,
                                Passing);
}

TRELK_API void trelk_AddIntRangeAssumptionToLastParameter(
    TrelkFunctionDeclarationBuilderRef Builder, uint32_t Signedness,
    TrelkValueRef Low, TrelkValueRef High) {
  unwrap(Builder)->addRangeToLastParameter(
      Signedness, unwrap<Constant>(Low), unwrap<Constant>(High));
}

TRELK_API void
trelk_AddPointeeTypeToLastParameter(TrelkFunctionDeclarationBuilderRef Builder,
                                    TrelkTypeRef Type) {
  unwrap(Builder)->addPointeeTypeToLastParameter(unwrap(Type));
}

TRELK_API void
trelk_AddInt64MetadataToFunction(TrelkFunctionDeclarationBuilderRef Builder,
                                 int64_t Value) {
  unwrap(Builder)->setIndex(Value);
}

TRELK_API TrelkValueRef
trelk_EndFunction(TrelkFunctionDeclarationBuilderRef Builder) {
  // The function must be obtained before the builder is deleted. The builder handle is invalid
  // from then on, so a second end call on it would use freed memory.
  Function *F = unwrap(Builder)->end();
  delete unwrap(Builder);
  return trelk::wrap(F);
}

TRELK_API void trelk_SetFunctionLinkage(TrelkValueRef Function, int32_t Kind) {
  setFunctionLinkage(*unwrap<llvm::Function>(Function), Kind);
}

TRELK_API void trelk_SetGlobalVariableLinkage(TrelkValueRef Global,
                                              int32_t Kind) {
  // Global must be a variable; functions have their own setter, and each setter passes Kind to its
  // own helper.
  setGlobalVariableLinkage(*unwrap<GlobalVariable>(Global), Kind);
}

TRELK_API void trelk_ClearGlobalVariableInitialiser(TrelkValueRef Global) {
  // To LLVM, a variable without an initializer is a declaration, and the verifier accepts
  // declarations only with external or extern_weak linkage. The linkage therefore has to match
  // once the initializer is gone.
  clearGlobalVariableInitializer(*unwrap<GlobalVariable>(Global));
}

TRELK_API void trelk_SetFunctionAttribute(TrelkValueRef Function,
                                          int32_t Kind) {
  setFunctionAttribute(*unwrap<llvm::Function>(Function), Kind);
}

TRELK_API void trelk_SetParameterAttribute(TrelkValueRef Function,
                                           uint32_t Index, int32_t Kind) {
  setParameterAttribute(*unwrap<llvm::Function>(Function), Index, Kind);
}

TRELK_API void trelk_SetFunctionStackProtectorLevel(TrelkValueRef Function,
                                                    int32_t Level,
                                                    uint32_t BufferSize) {
  setStackProtectorLevel(*unwrap<llvm::Function>(Function), Level, BufferSize);
}

TRELK_API void trelk_SetFunctionLibraryAndName(TrelkValueRef Function,
                                               const char *Library,
                                               const char *Entry) {
  // Null for either string is replaced by an empty one, so the helper receives valid text in both
  // places.
  setLibraryAndName(*unwrap<llvm::Function>(Function), Library ? Library : "",
                    Entry ? Entry : "");
}

TRELK_API void trelk_SetFunctionFloatMode(TrelkValueRef Function,
                                          int32_t Mode) {}

TRELK_API void trelk_DumpFunction(TrelkValueRef Function) {
  unwrap<llvm::Function>(Function)->print(errs());
}

TRELK_API TrelkValueRef trelk_FindFunctionByName(TrelkModuleRef Module,
                                                 const char *Name) {
  // The lookup gives null when the module has no symbol of that name or when the symbol isn't a
  // function, so callers must test the handle. Declarations without a body are found as well.
  return trelk::wrap(unwrap(Module)->getFunction(Name));
}

TRELK_API TrelkTypeRef trelk_GetFunctionType(TrelkValueRef Function) {
  return trelk::wrap(unwrap<llvm::Function>(Function)->getFunctionType());
}

TRELK_API uint32_t trelk_GetFunctionTypeParameterCount(TrelkTypeRef Type) {
  // Counts the fixed parameters: a variadic type with one named parameter gives 1. Type must be a
  // function type, such as the result of trelk_GetFunctionType.
  return cast<FunctionType>(unwrap(Type))->getNumParams();
}

TRELK_API void trelk_SetFunctionName(TrelkValueRef Value, const char *Name) {
  // Accepts any value, not just functions. If the name is already taken in the symbol table, LLVM
  // adds a suffix, so a second function named f may end up as f.1; code that relies on the exact
  // name should read it back.
  unwrap(Value)->setName(Name);
}

TRELK_API void trelk_DeleteFunctionBody(TrelkValueRef Function) {
  deleteFunctionBody(*unwrap<llvm::Function>(Function));
}

TRELK_API TrelkValueRef trelk_CopyFunctionSignature(TrelkValueRef Function,
                                                    const char *Name) {
  return trelk::wrap(
      copyFunctionSignature(*unwrap<llvm::Function>(Function), Name));
}

TRELK_API bool trelk_IsFunctionWithVoidReturnType(TrelkValueRef Function) {
  return unwrap<llvm::Function>(Function)->getReturnType()->isVoidTy();
}

TRELK_API uint32_t trelk_GetMetaCount(TrelkValueRef Function) {
  return getMetaCount(*unwrap<llvm::Function>(Function));
}

TRELK_API int64_t trelk_GetMetaIndex(TrelkValueRef Function, uint32_t Index) {
  return getMetaIndex(*unwrap<llvm::Function>(Function), Index);
}

TRELK_API void trelk_RenameFunctionForOneDefinition(TrelkValueRef Function) {
  tagFunctionAsRequiringUniqueNameForTargetCpu(
      *unwrap<llvm::Function>(Function));
}
