//===- c_api_debug.cpp - Debug information -------------------------------===//

#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"
#include "builder/debug_functions.h"
#include "builder/debug_module.h"

using namespace llvm;
using namespace trelk;

namespace {

StringRef orEmpty(const char *S) { return S ? S : ""; }

} // namespace

TRELK_API TrelkDebugModuleRef trelk_CreateDebugModule(
    TrelkModuleRef Module, uint32_t Flags, const char *FileName,
    const char *Directory, const char *FrontEndVersion) {
  return trelk::wrap(new DebugModule(*unwrap(Module), Flags, orEmpty(FileName),
                                     orEmpty(Directory),
                                     orEmpty(FrontEndVersion)));
}

TRELK_API TrelkMetadataRef trelk_CreateDebugFile(
    TrelkDebugModuleRef DebugModule, const char *FileName,
    const char *Directory, const char *Checksum, int32_t ChecksumKind) {
  return trelk::wrap(unwrap(DebugModule)
                         ->createFile(orEmpty(FileName), orEmpty(Directory),
                                      Checksum, ChecksumKind));
}

TRELK_API void trelk_DestroyDebugModule(TrelkDebugModuleRef DebugModule) {
  delete unwrap(DebugModule);
}

TRELK_API void trelk_FinalizeDebugModule(TrelkDebugModuleRef DebugModule,
                                         int32_t DeleteTemporaries) {
  unwrap(DebugModule)->finalize(DeleteTemporaries != 0);
}

TRELK_API TrelkMetadataRef
trelk_CreateDebugLexicalBlock(TrelkDebugModuleRef DebugModule,
                              TrelkMetadataRef Scope, TrelkMetadataRef File) {
  return trelk::wrap(unwrap(DebugModule)
                         ->createLexicalBlock(unwrapMetadata<DIScope>(Scope),
                                              unwrapMetadata<DIFile>(File)));
}

TRELK_API void
trelk_SetCurrentDebugLocation(TrelkFunctionBodyBuilderRef Builder,
                              TrelkMetadataRef Scope, uint32_t Line) {
  setCurrentDebugLocation(*unwrap(Builder), unwrapMetadata<DIScope>(Scope),
                          Line);
}

TRELK_API TrelkMetadataRef
trelk_GetDebugBuiltinType(TrelkDebugModuleRef DebugModule, int32_t Kind) {
  return trelk::wrap(unwrap(DebugModule)->getBuiltinType(Kind));
}

TRELK_API TrelkMetadataRef trelk_NewDebugPointerType(
    TrelkDebugModuleRef DebugModule, TrelkMetadataRef PointeeType) {
  return trelk::wrap(
      unwrap(DebugModule)
          ->createPointerType(unwrapMetadata<DIType>(PointeeType)));
}

TRELK_API TrelkMetadataRef
trelk_NewDebugVectorType(TrelkDebugModuleRef DebugModule,
                         TrelkMetadataRef ElementType, uint32_t Count) {
  return trelk::wrap(
      unwrap(DebugModule)
          ->createVectorType(unwrapMetadata<DIType>(ElementType), Count));
}

TRELK_API TrelkMetadataRef
trelk_NewDebugArrayType(TrelkDebugModuleRef DebugModule,
                        TrelkMetadataRef ElementType, uint32_t Count) {
  return trelk::wrap(
      unwrap(DebugModule)
          ->createArrayType(unwrapMetadata<DIType>(ElementType), Count));
}

TRELK_API TrelkMetadataRef trelk_CreateDebugPairType(
    TrelkDebugModuleRef DebugModule, TrelkMetadataRef FirstType,
    TrelkMetadataRef SecondType) {
  return trelk::wrap(unwrap(DebugModule)
                         ->createPairType(unwrapMetadata<DIType>(FirstType),
                                          unwrapMetadata<DIType>(SecondType)));
}

TRELK_API TrelkMetadataRef
trelk_CreateDebugStruct(TrelkDebugModuleRef DebugModule, const char *Name) {
  return trelk::wrap(unwrap(DebugModule)->createForwardStruct(orEmpty(Name)));
}

TRELK_API TrelkDebugStructBodyBuilderRef trelk_BeginDebugStructBody(
    TrelkDebugModuleRef DebugModule, TrelkTypeRef StructType,
    TrelkMetadataRef ForwardDeclaration, int32_t Unused) {
  return trelk::wrap(new DebugStructBodyBuilder(
      *unwrap(DebugModule), cast<llvm::StructType>(unwrap(StructType)),
      unwrapMetadata<DICompositeType>(ForwardDeclaration)));
}

TRELK_API void
trelk_AddDebugStructMember(TrelkDebugStructBodyBuilderRef Builder,
                           TrelkMetadataRef Type, const char *Name) {
  if (DebugStructBodyBuilder *B = unwrap(Builder))
    B->addMember(unwrapMetadata<DIType>(Type), Name);
}

TRELK_API TrelkMetadataRef
trelk_EndDebugStructBody(TrelkDebugStructBodyBuilderRef Builder) {
  std::unique_ptr<DebugStructBodyBuilder> B(unwrap(Builder));
  return B ? trelk::wrap(B->end()) : nullptr;
}

TRELK_API TrelkDebugFunctionBuilderRef trelk_BeginDebugFunction(
    TrelkDebugModuleRef DebugModule, const char *Name, const char *LinkageName,
    TrelkMetadataRef ReturnType, TrelkMetadataRef Owner, int32_t ThisIndex) {
  return trelk::wrap(new DebugFunctionBuilder(
      *unwrap(DebugModule), orEmpty(Name), orEmpty(LinkageName),
      unwrapMetadata<DIType>(ReturnType), unwrapMetadata<DIType>(Owner),
      ThisIndex));
}

TRELK_API void
trelk_AddDebugFunctionParameter(TrelkDebugFunctionBuilderRef Builder,
                                TrelkMetadataRef Type, const char *Name) {
  if (DebugFunctionBuilder *B = unwrap(Builder))
    B->addParameter(unwrapMetadata<DIType>(Type));
}

TRELK_API TrelkMetadataRef
trelk_EndDebugFunction(TrelkDebugFunctionBuilderRef Builder,
                       TrelkMetadataRef File, uint32_t Line) {
  std::unique_ptr<DebugFunctionBuilder> B(unwrap(Builder));
  return B ? trelk::wrap(B->end(unwrapMetadata<DIFile>(File), Line)) : nullptr;
}

TRELK_API TrelkDebugRecordRef trelk_CreateDebugLocalVariable(
    TrelkDebugModuleRef DebugModule, TrelkValueRef Storage,
    TrelkMetadataRef Scope, TrelkMetadataRef Type, const char *Name,
    TrelkMetadataRef File, uint32_t Line, int32_t ArgumentNumber) {
  return trelk::wrap(createDebugLocalVariable(
      *unwrap(DebugModule), unwrap(Storage), unwrapMetadata<DIScope>(Scope),
      unwrapMetadata<DIType>(Type), Name, unwrapMetadata<DIFile>(File), Line,
      ArgumentNumber));
}

TRELK_API void trelk_BindTypeAndDebugType(TrelkModuleRef Module,
                                          TrelkTypeRef Type,
                                          TrelkMetadataRef DebugType) {
  bindTypeAndDebugType(*unwrap(Module), unwrap(Type),
                       unwrapMetadata<DIType>(DebugType));
}

TRELK_API void
trelk_MirrorParametersToStackSlot(TrelkFunctionBodyBuilderRef Builder,
                                  TrelkMetadataRef Scope, TrelkMetadataRef File,
                                  uint32_t Line) {
  mirrorParametersToStackSlot(*unwrap(Builder), unwrapMetadata<DIScope>(Scope),
                              unwrapMetadata<DIFile>(File), Line);
}
