//===- 92_jit.h - In-memory compiler and raw memory ------------*- C++ -*-===//
//
// An MCJIT engine over the LLVM target machine of a trelk_TargetMachine:
// modules are registered, compiled on the first address request that needs
// them and can be listed through a callback. Four small operations give the
// host mapped memory with chosen protections and a byte copy into it.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TARGET_92_JIT_H
#define TRELK_TARGET_92_JIT_H

#include "builder/c_api_wrapping.h"
#include "target/90_target.h"

#include "llvm/ExecutionEngine/ExecutionEngine.h"
#include "llvm/ExecutionEngine/JITEventListener.h"

#include <memory>
#include <string>
#include <vector>

namespace trelk {

/// Records the function symbols of every object the engine loads.
class MyJITEventListener : public llvm::JITEventListener {
public:
  struct FunctionRecord {
    std::string Name;
    /// Code size in bytes.
    uint64_t Size;
    /// Where the code was loaded; 0 when its section is unknown. Names do not
    /// identify code: internal functions of several modules share them.
    uint64_t Address;
  };

  void
  notifyObjectLoaded(ObjectKey Key, const llvm::object::ObjectFile &Obj,
                     const llvm::RuntimeDyld::LoadedObjectInfo &L) override;

  /// The records in recording order; the list only grows.
  const std::vector<FunctionRecord> &functions() const { return Functions; }

private:
  std::vector<FunctionRecord> Functions;
};

/// The handle of trelk_CreateJIT.
struct JitEngine {
  /// The engine first: it may still notify the listener while it is
  /// destroyed.
  ~JitEngine() {
    Engine.reset();
    Listener.reset();
  }

  /// Owns the root module, every registered module and the target machine.
  std::unique_ptr<llvm::ExecutionEngine> Engine;
  std::unique_ptr<MyJITEventListener> Listener;
};

/// The lazy function creator of the engine: the C library's memory routines
/// and fmodf directly, every other name from the running process; fatal when
/// the process lacks it.
void *ResolveUnknownFunctions(const std::string &Name);

/// Creates the engine over an empty "RootModule" and takes the record's LLVM
/// target machine over.
JitEngine *createJIT(llvm::LLVMContext &Context, trelk_TargetMachine &TM);
/// Hands a bound module to the engine; link-once-ODR functions become
/// internal.
void jitRegisterModule(JitEngine &Jit, llvm::Module *M);
/// Stores \p Address into the slot Name + "_Ptr" and returns the slot's
/// address, or null when no registered module defines the slot.
void *jitRegisterExternalFunction(JitEngine &Jit, const char *Name,
                                  void *Address);
/// The address of the function \p Name of \p M, compiling as needed; 0 when
/// \p M has no such function. With \p Listing, lists the loaded code.
uint64_t jitCompileFunction(JitEngine &Jit, llvm::Module &M, const char *Name,
                            trelk_ListingCallback Listing);
void destroyJIT(JitEngine *Jit);

/// Maps a block with the protections of \p Flags (bit 0 read, bit 1 write,
/// bit 2 execute); null when mapping fails. Fatal for the combinations that
/// LLVM cannot map: none, and write with execute but without read.
void *allocateMemory(uint32_t Size, uint32_t Flags);
void freeMemory(void *Address, uint32_t Size);
/// Copies byte by byte from the first byte to the last.
void jitWrite(void *Destination, const void *Source, uint32_t Count);

TRELK_DEFINE_CONVERSIONS(JitEngine, TrelkJitRef)

} // namespace trelk

#endif
