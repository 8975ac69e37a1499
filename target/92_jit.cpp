//===- 92_jit.cpp - In-memory compiler and raw memory --------------------===//

#include "target/92_jit.h"

#include "llvm-c/Disassembler.h"
#include "llvm/ExecutionEngine/MCJIT.h"
#include "llvm/Object/SymbolSize.h"
#include "llvm/Support/DynamicLibrary.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/Support/Memory.h"
#include "llvm/TargetParser/Host.h"

#include <cmath>
#include <cstring>

using namespace llvm;

namespace trelk {

namespace {

// Compiles modules in memory with LLVM's MCJIT, lists the resulting machine code and manages raw
// memory for the host. An engine is created around an empty root module, bound modules are then
// handed over to it, and code is generated when an address is first requested. As objects load,
// the listener records each function's name, size and address, which the listing later
// disassembles. Symbols that the modules do not define are resolved from a fixed table, then from
// the process.
void rtlib_bzero(void *Address, size_t Length) {
  std::memset(Address, 0, Length);
}

struct KnownFunction {
  const char *Name;
  void *Address;
};

// Searched before the process's own symbols. The memory functions also appear with an extra
// leading underscore, the prefix that Mach-O symbol names carry.
const KnownFunction KnownFunctions[] = {
    {"fmodf", reinterpret_cast<void *>(&::fmodf)},
    {"memset", reinterpret_cast<void *>(&::memset)},
    {"_memset", reinterpret_cast<void *>(&::memset)},
    {"memcpy", reinterpret_cast<void *>(&::memcpy)},
    {"_memcpy", reinterpret_cast<void *>(&::memcpy)},
    {"memmove", reinterpret_cast<void *>(&::memmove)},
    {"_memmove", reinterpret_cast<void *>(&::memmove)},
    {"__bzero", reinterpret_cast<void *>(&rtlib_bzero)},
    {"___bzero", reinterpret_cast<void *>(&rtlib_bzero)},
};

// Receives each disassembled instruction of a listing.
char ListingLine[255];

// Covers the functions recorded by the listener, so ones loaded by earlier compilations can appear
// again. The process's triple is used because the code was generated to run here.
void writeListing(const MyJITEventListener &Listener, StringRef MainName,
                  trelk_ListingCallback Listing) {
  if (Listener.functions().empty())
    return;
  std::string ProcessTriple = sys::getProcessTriple();
  LLVMDisasmContextRef Disassembler =
      LLVMCreateDisasm(ProcessTriple.c_str(), nullptr, 0, nullptr, nullptr);
  if (!Disassembler)
    return;
  for (const MyJITEventListener::FunctionRecord &F : Listener.functions()) {
    std::string Header = "function " + F.Name + ":";
    if (F.Name == MainName)
      Header += " (main)";
    Header += "\n";
    Listing(Header.c_str());
    auto *Code = reinterpret_cast<uint8_t *>(F.Address);
    uint64_t Offset = 0;
    // An address of 0 marks a function whose place is unknown: its header is printed without
    // instructions.
    while (Code && Offset < F.Size) {
      // With 10 bytes and a first instruction of 3, the next call starts at offset 3 with 7 bytes
      // left. Offset also serves as the program counter, so it counts from the function's start.
      // The next instruction overwrites ListingLine, so the callback must copy text it keeps.
      size_t Length =
          LLVMDisasmInstruction(Disassembler, Code + Offset, F.Size - Offset,
                                Offset, ListingLine, sizeof(ListingLine));
      // Bytes that do not decode end the function's listing.
      if (Length == 0)
        break;
      Listing(ListingLine);
      Offset += Length;
    }
  }
  LLVMDisasmDispose(Disassembler);
}

// The combinations that sys::Memory maps on this platform: any of read,
// write and execute except none and write with execute but without read.
bool isMappableProtection(uint32_t Flags) { return Flags != 0 && Flags != 6; }

} // namespace

void MyJITEventListener::notifyObjectLoaded(
    ObjectKey, const object::ObjectFile &Obj,
    const RuntimeDyld::LoadedObjectInfo &L) {
  // One size entry per symbol, in symbol-table order.
  for (const auto &[Symbol, Size] : object::computeSymbolSizes(Obj)) {
    Expected<StringRef> Name = Symbol.getName();
    if (!Name) {
      consumeError(Name.takeError());
      continue;
    }
    Expected<object::SymbolRef::Type> Type = Symbol.getType();
    if (!Type) {
      consumeError(Type.takeError());
      continue;
    }
    if (*Type != object::SymbolRef::ST_Function)
      continue;

    uint64_t Address = 0;
    Expected<uint64_t> Value = Symbol.getAddress();
    Expected<object::section_iterator> Section = Symbol.getSection();
    // Moves the symbol from its address in the object to its loaded place: a section at 0x100
    // loaded at 0x7000 puts symbol 0x140 at 0x7040. Otherwise Address stays 0.
    if (Value && Section && *Section != Obj.section_end())
      if (uint64_t Load = L.getSectionLoadAddress(**Section))
        Address = Load + *Value - (*Section)->getAddress();
    if (!Value)
      consumeError(Value.takeError());
    // An Expected holding an error must be consumed before it is destroyed, or LLVM's checked
    // builds abort.
    if (!Section)
      consumeError(Section.takeError());
    Functions.push_back({Name->str(), Size, Address});
  }
}

void *ResolveUnknownFunctions(const std::string &Name) {
  for (const KnownFunction &Known : KnownFunctions)
    if (Name == Known.Name)
      return Known.Address;
  if (void *Address = sys::DynamicLibrary::SearchForAddressOfSymbol(Name))
    return Address;
  report_fatal_error(
      Twine("Attempt to call to an unresolved external function: ") + Name);
}

JitEngine *createJIT(LLVMContext &Context, trelk_TargetMachine &TM) {
  auto Root = std::make_unique<Module>("RootModule", Context);
  setTripleAndDataLayout(*Root, TM);

  std::string Error;
  EngineBuilder Builder(std::move(Root));
  Builder.setEngineKind(EngineKind::JIT)
      .setErrorStr(&Error)
      .setVerifyModules(false);
  // The builder owns the machine from here on, even when it fails.
  TM.OwnsTargetMachine = false;
  std::unique_ptr<ExecutionEngine> Engine(Builder.create(TM.TargetMachine));
  if (!Engine)
    report_fatal_error(Twine("Could not create the in-memory compiler: ") +
                       Error);
  Engine->InstallLazyFunctionCreator(ResolveUnknownFunctions);

  auto *Jit = new JitEngine();
  Jit->Engine = std::move(Engine);
  Jit->Listener = std::make_unique<MyJITEventListener>();
  // The engine keeps only a raw pointer, so the listener must stay alive while objects can still
  // be loaded.
  Jit->Engine->RegisterJITEventListener(Jit->Listener.get());
  return Jit;
}

void jitRegisterModule(JitEngine &Jit, Module *M) {
  if (M->getTargetTriple().empty())
    report_fatal_error("The specified module must be attached to a "
                       "TargetMachine via trelk_SetTargetMachineForModule");
  // Internal linkage gives each module its own copy, so equal definitions in several modules do
  // not meet by name. Such functions can then no longer be looked up by name from outside.
  for (Function &F : *M)
    if (F.getLinkage() == GlobalValue::LinkOnceODRLinkage)
      F.setLinkage(GlobalValue::InternalLinkage);
  // The engine owns M from here on and the caller must not delete it; the raw pointer stays usable
  // below.
  Jit.Engine->addModule(std::unique_ptr<Module>(M));
  TargetMachine *Machine = Jit.Engine->getTargetMachine();
  M->setTargetTriple(Machine->getTargetTriple());
  M->setDataLayout(Machine->createDataLayout());
}

void *jitRegisterExternalFunction(JitEngine &Jit, const char *Name,
                                  void *Address) {
  std::string SlotName = std::string(Name) + "_Ptr";
  // The engine hands names that no module defines to the lazy function
  // creator, which is fatal for a missing symbol: ask only for a slot that a
  // registered module defines.
  if (!Jit.Engine->FindGlobalVariableNamed(SlotName))
    return nullptr;
  // Generates and finalises the defining module's code if that has not happened yet. For "foo" the
  // slot is "foo_Ptr", and the address returned is the slot's, not the function's.
  uint64_t Slot = Jit.Engine->getGlobalValueAddress(SlotName);
  if (!Slot)
    return nullptr;
  *reinterpret_cast<void **>(Slot) = Address;
  return reinterpret_cast<void *>(Slot);
}

uint64_t jitCompileFunction(JitEngine &Jit, Module &M, const char *Name,
                            trelk_ListingCallback Listing) {
  // M serves only for this check, which keeps an unknown name from reaching the fatal symbol
  // lookup. The engine searches its own modules, so M must already be registered.
  if (!M.getFunction(Name))
    return 0;
  uint64_t Address = Jit.Engine->getFunctionAddress(Name);
  // After compiling, so that the listing holds the requested function.
  if (Listing)
    writeListing(*Jit.Listener, Name, Listing);
  return Address;
}

// Registered modules, generated code and the target machine go with the engine; pointers to them
// are invalid afterwards.
void destroyJIT(JitEngine *Jit) { delete Jit; }

void *allocateMemory(uint32_t Size, uint32_t Flags) {
  // Bit 1 is read, 2 is write and 4 is execute; higher bits are ignored. Flags 13 gives 5, read
  // and execute.
  uint32_t Access = Flags & 7;
  if (!isMappableProtection(Access))
    report_fatal_error(
        Twine("trelk_AllocateMemory: unsupported memory protection flags ") +
        Twine(Flags) +
        (Access ? " (write and execute without read)" : " (no access)"));
  unsigned Protection = 0;
  if (Access & 1)
    Protection |= sys::Memory::MF_READ;
  if (Access & 2)
    Protection |= sys::Memory::MF_WRITE;
  if (Access & 4)
    Protection |= sys::Memory::MF_EXEC;
  std::error_code Error;
  // Error is not passed on: a failed mapping or a Size of 0 shows up as a null result.
  return sys::Memory::allocateMappedMemory(Size, nullptr, Protection, Error)
      .base();
}

void freeMemory(void *Address, uint32_t Size) {
  // The block is rebuilt from the caller's values, so Size must be the one given to
  // allocateMemory.
  sys::MemoryBlock Block(Address, Size);
  sys::Memory::releaseMappedMemory(Block);
}

void jitWrite(void *Destination, const void *Source, uint32_t Count) {
  auto *To = static_cast<uint8_t *>(Destination);
  const auto *From = static_cast<const uint8_t *>(Source);
  // Copies upwards byte by byte, so overlap matters: with A B C, a destination one byte above the
  // source and Count 2 give A A A.
  for (uint32_t I = 0; I < Count; ++I)
    To[I] = From[I];
}

} // namespace trelk
