//===- c_api_module_io.cpp - Module input and output ---------------------===//

#include "builder/c_api_wrapping.h"
#include "target/91_module_io.h"

using namespace trelk;

// Exposes reading, writing and printing of modules to C callers. Input comes from a memory range
// and yields a module handle; output leaves through the caller's write callback together with its
// user data, so no function here opens a file.
TRELK_API TrelkModuleRef trelk_ReadModule(TrelkContextRef Context,
                                          const char *Data, size_t Size,
                                          void *UserData,
                                          trelk_MessageCallback Message) {
  // The unique pointer gives up the module, so the handle's holder becomes responsible for it. An
  // empty result is released as a null pointer.
  return trelk::wrap(
      readModule(*unwrap(Context), Data, Size, UserData, Message).release());
}

// Object output takes two callbacks, since a write can also name a position in the output.
TRELK_API void
trelk_WriteModuleObjectToMemory(trelk_TargetMachine *TM, TrelkModuleRef Module,
                                void *UserData, trelk_WriteCallback Write,
                                trelk_PositionedWriteCallback PositionedWrite) {
  writeModuleObjectToMemory(*TM, *unwrap(Module), UserData, Write,
                            PositionedWrite);
}

TRELK_API void trelk_PrintModuleAssembly(trelk_TargetMachine *TM, bool Verbose,
                                         TrelkModuleRef Module, void *UserData,
                                         trelk_WriteCallback Write) {
  printModuleAssembly(*TM, Verbose, *unwrap(Module), UserData, Write);
}

TRELK_API void trelk_WriteModule(TrelkModuleRef Module, void *UserData,
                                 trelk_WriteCallback Write) {
  writeModule(*unwrap(Module), UserData, Write);
}

TRELK_API void trelk_PrintModule(TrelkModuleRef Module, void *UserData,
                                 trelk_WriteCallback Write) {
  printModule(*unwrap(Module), UserData, Write);
}
