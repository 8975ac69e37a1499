//===- context.cpp - The compilation context and its embedded modules ----===//

#include "builder/context.h"
#include "builder/once_flag.h"

#include "llvm/Bitcode/BitcodeReader.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/TargetSelect.h"

using namespace llvm;

// The images, assembled into the library with .incbin; each is followed by a
// symbol marking its end.
extern "C" {
// Sets up LLVM and supplies contexts that parse embedded bitcode modules on demand. Creating a
// context first runs the process-wide initialisation. A module request then wraps the matching
// image bytes in a buffer, parses it lazily and caches the module in the context, which deletes it
// at the end. Later requests return the same module, so changes made to it are seen by all users
// of that context.
extern const char TrelkLLVMShared[], TrelkLLVMSharedEnd[];
extern const char TrelkLLVM_armv7_neon[], TrelkLLVM_armv7_neonEnd[];
extern const char TrelkLLVM_arm64_advsimd[], TrelkLLVM_arm64_advsimdEnd[];
extern const char TrelkLLVM_arm64_advsimd_half[],
    TrelkLLVM_arm64_advsimd_halfEnd[];
}

namespace trelk {

namespace {

/// Presents an image to the bitcode reader without copying it; the bytes
/// belong to the library and outlive every buffer.
template <const char *Identifier>
class ImageMemoryBuffer : public MemoryBuffer {
public:
  explicit ImageMemoryBuffer(StringRef Image) {
    // The end symbol directly follows the image, so no terminating zero may be expected there.
    init(Image.begin(), Image.end(), /*RequiresNullTerminator=*/false);
  }
  StringRef getBufferIdentifier() const override { return Identifier; }
  BufferKind getBufferKind() const override { return MemoryBuffer_MMap; }
};

// A template argument cannot be a string literal, so the names are arrays with static storage.
constexpr char SharedModuleMemoryBufferName[] = "SharedModuleMemoryBuffer";
constexpr char ArmNeonModuleMemoryBufferName[] = "ArmNeonModuleMemoryBuffer";
using SharedModuleMemoryBuffer =
    ImageMemoryBuffer<SharedModuleMemoryBufferName>;
using ArmNeonModuleMemoryBuffer =
    ImageMemoryBuffer<ArmNeonModuleMemoryBufferName>;

// The module takes over the buffer, since function bodies are read from it later when they are
// materialised. The returned pointer is owned by the caller.
Module *loadImage(std::unique_ptr<MemoryBuffer> Buffer, LLVMContext &Context,
                  const char *ErrorMessage) {
  Expected<std::unique_ptr<Module>> M = getOwningLazyBitcodeModule(
      std::move(Buffer), Context, /*ShouldLazyLoadMetadata=*/false,
      /*IsImporting=*/false);
  if (!M) {
    // An LLVM Error must be consumed before it is destroyed; its details are dropped in favour of
    // the fixed message.
    consumeError(M.takeError());
    report_fatal_error(ErrorMessage);
  }
  return M->release();
}

// One flag serves the whole process because LLVM's options and target registry are global, not per
// context.
OnceFlag LLVMInitialized{0};

} // namespace

StringRef getSharedImage() {
  // The size is the distance between the two symbols, so zero bytes inside the image do not cut it
  // short.
  return StringRef(TrelkLLVMShared, TrelkLLVMSharedEnd - TrelkLLVMShared);
}

StringRef getArmNeonImage(TrelkCustomContext::ArmNeonModuleType Type) {
  switch (Type) {
  case TrelkCustomContext::Armv7Neon:
    return StringRef(TrelkLLVM_armv7_neon,
                     TrelkLLVM_armv7_neonEnd - TrelkLLVM_armv7_neon);
  case TrelkCustomContext::Arm64AdvSimd:
    return StringRef(TrelkLLVM_arm64_advsimd,
                     TrelkLLVM_arm64_advsimdEnd - TrelkLLVM_arm64_advsimd);
  case TrelkCustomContext::Arm64AdvSimdHalf:
    return StringRef(TrelkLLVM_arm64_advsimd_half,
                     TrelkLLVM_arm64_advsimd_halfEnd -
                         TrelkLLVM_arm64_advsimd_half);
  }
  // getArmNeonModule rejects other values beforehand; direct callers must pass one of the
  // enumerators.
  llvm_unreachable("unknown Arm module type");
}

// The modules go before the LLVMContext base is destroyed, which they still need. That base has no
// virtual destructor, so a context must be deleted as a TrelkCustomContext for this to run. Slots
// never loaded are null, which delete ignores.
TrelkCustomContext::~TrelkCustomContext() {
  delete SharedModule;
  for (Module *M : ArmNeonModules)
    delete M;
}

// The tables are made private once, right after loading. The lookup allows internal linkage and
// skips a table the image lacks. There is no lock, as an LLVMContext is meant for one thread at a
// time.
Module *TrelkCustomContext::getSharedModule() {
  if (SharedModule)
    return SharedModule;
  SharedModule = loadImage(
      std::make_unique<SharedModuleMemoryBuffer>(getSharedImage()), *this,
      "Error while parsing Trelk shared module.");
  // The tables are reached only through the functions that are copied with
  // them, so each copy stays private to the module it lands in.
  for (StringRef Name : {"rempitabdp", "rempitabsp"})
    if (GlobalVariable *G =
            SharedModule->getGlobalVariable(Name, /*AllowInternal=*/true))
      G->setLinkage(GlobalValue::PrivateLinkage);
  return SharedModule;
}

Module *TrelkCustomContext::getArmNeonModule(int Type) {
  // Type is a plain int, so it is checked before it indexes the three slots.
  if (Type != Armv7Neon && Type != Arm64AdvSimd && Type != Arm64AdvSimdHalf)
    report_fatal_error("Non-existent Arm Neon module type requested.");
  // A reference, so that the assignment below fills the cache itself.
  Module *&Slot = ArmNeonModules[Type];
  if (!Slot)
    Slot = loadImage(std::make_unique<ArmNeonModuleMemoryBuffer>(
                         getArmNeonImage(ArmNeonModuleType(Type))),
                     *this, "Error while parsing Trelk Arm Neon module.");
  return Slot;
}

void setLibraryOptions(raw_ostream *Errs) {
  // The parser takes entry 0 as the program name and reads options from entry 1. The count passed
  // below must grow with this array.
  const char *Args[] = {"", "-x86-asm-syntax=intel",
                        "-disable-nounwind-inference"};
  cl::ParseCommandLineOptions(3, Args, "", Errs, /*VFS=*/nullptr,
                              /*EnvVar=*/nullptr,
                              /*LongOptionsUseDoubleDash=*/false);
}

void initializeLLVMOnce() {
  callOnce(LLVMInitialized, [] {
    // Null is acceptable here because the flag lets this parse happen once.
    setLibraryOptions(/*Errs=*/nullptr);
    // Each layer for all four targets before the next layer.
#define TRELK_TARGETS(LAYER)                                                   \
  LAYER(ARM) LAYER(X86) LAYER(AArch64) LAYER(WebAssembly)
// Token pasting forms the function names: TRELK_INFO(ARM) becomes LLVMInitializeARMTargetInfo().
#define TRELK_INFO(T) LLVMInitialize##T##TargetInfo();
#define TRELK_TARGET(T) LLVMInitialize##T##Target();
#define TRELK_MC(T) LLVMInitialize##T##TargetMC();
#define TRELK_PRINTER(T) LLVMInitialize##T##AsmPrinter();
#define TRELK_PARSER(T) LLVMInitialize##T##AsmParser();
    // Five layers for four targets make 20 calls. Target info comes first because it registers the
    // targets that the later layers attach to.
    TRELK_TARGETS(TRELK_INFO)
    TRELK_TARGETS(TRELK_TARGET)
    TRELK_TARGETS(TRELK_MC)
    TRELK_TARGETS(TRELK_PRINTER)
    TRELK_TARGETS(TRELK_PARSER)
  });
}

TrelkCustomContext *createContext() {
  // Must precede the constructor call so that options and targets are ready before the context is
  // used; the caller owns the result.
  initializeLLVMOnce();
  return new TrelkCustomContext();
}

} // namespace trelk
