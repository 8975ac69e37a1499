//===- c_api_module.cpp - Modules and global variables -------------------===//

#include "builder/c_api_wrapping.h"
#include "builder/globals.h"
#include "builder/module.h"

#include "llvm/IR/Constants.h"
#include "llvm/Transforms/Utils/Cloning.h"

using namespace llvm;
using namespace trelk;

// Lets C callers create, clone, inspect and destroy modules and add globals to them, by turning
// handles back into LLVM pointers and forwarding the work. Handles are bare pointers without
// reference counts: a created or cloned module belongs to the caller until it is passed to the
// destroy function. A null name gives a module with an empty name. The module lives in the context
// it was created in, so it must not be used after that context is gone.
TRELK_API TrelkModuleRef trelk_BeginModule(TrelkContextRef Context,
                                           const char *Name) {
  return trelk::wrap(new Module(Name ? Name : "", *unwrap(Context)));
}

// Leaves the module alive and its handle valid; the memory is released by trelk_DestroyModule.
TRELK_API void trelk_EndModule(TrelkModuleRef Module) {}

TRELK_API TrelkModuleRef trelk_CloneModule(TrelkModuleRef Module) {
  // release() drops the unique_ptr's ownership, so the caller must destroy the clone separately
  // from the original.
  return trelk::wrap(CloneModule(*unwrap(Module)).release());
}

TRELK_API void trelk_DestroyModule(TrelkModuleRef Module) {
  // Functions and globals die with their module, so value handles to them dangle afterwards, while
  // types belong to the context and stay valid.
  delete unwrap(Module);
}

TRELK_API void trelk_DumpModule(TrelkModuleRef Module) {
  dumpModule(*unwrap(Module));
}

TRELK_API void trelk_CopyDebugInfoModule(TrelkModuleRef Destination,
                                         TrelkModuleRef Source) {
  // The destination comes first here, whereas trelk_CloneGlobals takes the source first.
  copyDebugInfoModule(*unwrap(Destination), *unwrap(Source));
}

TRELK_API TrelkValueRef trelk_CreateGlobalString(TrelkModuleRef Module,
                                                 const char *Name,
                                                 const char *Text) {
  return trelk::wrap(createGlobalString(*unwrap(Module), Name, Text));
}

TRELK_API TrelkValueRef trelk_CreateGlobalByteBuffer(TrelkModuleRef Module,
                                                     const char *Name,
                                                     const uint8_t *Bytes,
                                                     uint32_t Length,
                                                     int32_t Index) {
  // The explicit length lets the data contain zero bytes. The cast keeps the bits of Index, so -1
  // arrives as 4294967295.
  return trelk::wrap(createGlobalByteBuffer(*unwrap(Module), Name,
                                     ArrayRef<uint8_t>(Bytes, Length),
                                     uint32_t(Index)));
}

TRELK_API TrelkValueRef trelk_CreateGlobalVariable(
    TrelkModuleRef Module, TrelkTypeRef Type, const char *Name,
    bool IsConstant, TrelkValueRef Initializer, bool IsExternallyInitialized,
    uint32_t Alignment) {
  // A null initializer is passed on as null because cast does not accept one; any other value has
  // to be a Constant.
  return trelk::wrap(createGlobalVariable(
      *unwrap(Module), unwrap(Type), Name, IsConstant,
      Initializer ? unwrap<Constant>(Initializer) : nullptr,
      IsExternallyInitialized, Alignment));
}

TRELK_API void trelk_ForEachModuleGlobal(TrelkModuleRef Module,
                                         void *UserData,
                                         trelk_GlobalVariableCallback Callback) {
  // The loop steps on from G after the callback returns, so the callback must not erase G. Globals
  // it appends to the module are visited too.
  for (GlobalVariable &G : unwrap(Module)->globals())
    Callback(UserData, Module, trelk::wrap(&G));
}

TRELK_API void trelk_CloneGlobals(TrelkModuleRef Source,
                                  TrelkModuleRef Destination,
                                  bool MergeByName) {
  cloneGlobals(*unwrap(Source), *unwrap(Destination), MergeByName);
}
