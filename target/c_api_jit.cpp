//===- c_api_jit.cpp - In-memory compiler and raw memory -----------------===//

#include "builder/c_api_wrapping.h"
#include "target/92_jit.h"

using namespace trelk;

// Puts a C interface over the in-memory compiler: callers create a compiler for a context and
// target machine, register modules and external functions with it, compile functions by name, and
// finally destroy it. The functions hold no state of their own, they unwrap the handles and pass
// the call on. Raw memory calls need no compiler handle.
TRELK_API TrelkJitRef trelk_CreateJIT(TrelkContextRef Context,
                                      trelk_TargetMachine *TM) {
  return trelk::wrap(createJIT(*unwrap(Context), *TM));
}

TRELK_API void trelk_JITRegisterModule(TrelkJitRef Jit, TrelkModuleRef Module) {
  jitRegisterModule(*unwrap(Jit), unwrap(Module));
}

// The second parameter is accepted and ignored; it has to stay so that the argument positions of
// the exported function do not shift.
TRELK_API void *trelk_JITRegisterExternalFunction(TrelkJitRef Jit,
                                                  void * /*Unused*/,
                                                  const char *Name,
                                                  void *Address) {
  return jitRegisterExternalFunction(*unwrap(Jit), Name, Address);
}

TRELK_API uint64_t trelk_JITCompileFunction(TrelkJitRef Jit,
                                            TrelkModuleRef Module,
                                            const char *Name,
                                            trelk_ListingCallback Listing) {
  return jitCompileFunction(*unwrap(Jit), *unwrap(Module), Name, Listing);
}

TRELK_API void trelk_DestroyJIT(TrelkJitRef Jit) { destroyJIT(unwrap(Jit)); }

TRELK_API void *trelk_AllocateMemory(uint32_t Size, uint32_t Flags) {
  return allocateMemory(Size, Flags);
}

// The size is passed in by the caller, who therefore has to remember it along with the address.
TRELK_API void trelk_FreeMemory(void *Address, uint32_t Size) {
  freeMemory(Address, Size);
}

TRELK_API void trelk_JitWrite(void *Destination, const void *Source,
                              uint32_t Count) {
  jitWrite(Destination, Source, Count);
}
