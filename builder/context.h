//===- context.h - The compilation context and its embedded modules -*- C++ -*-//
//
// TrelkCustomContext is an LLVMContext with four lazily loaded modules, parsed
// from the bitcode images embedded in the library. Every context the library
// hands out is one of these, so any IR object reaches it through its
// LLVMContext.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_BUILDER_CONTEXT_H
#define TRELK_BUILDER_CONTEXT_H

#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/raw_ostream.h"

namespace trelk {

class TrelkCustomContext : public llvm::LLVMContext {
public:
  enum ArmNeonModuleType {
    Armv7Neon = 0,
    Arm64AdvSimd = 1,
    Arm64AdvSimdHalf = 2,
  };

  TrelkCustomContext() = default;
  ~TrelkCustomContext();

  /// The shared module (vector math and the CPU-feature routines), loaded
  /// on first request; it belongs to the context.
  llvm::Module *getSharedModule();
  /// One of the Arm function modules, loaded on first request; any other type
  /// than the three enumerators is a fatal error.
  llvm::Module *getArmNeonModule(int Type);

  static TrelkCustomContext &get(llvm::LLVMContext &Context) {
    return static_cast<TrelkCustomContext &>(Context);
  }

private:
  llvm::Module *SharedModule = nullptr;
  llvm::Module *ArmNeonModules[3] = {nullptr, nullptr, nullptr};
};

/// Parses the library's LLVM options. With a null \p Errs a second parse
/// of the same options ends the process; pass a stream to parse them again.
void setLibraryOptions(llvm::raw_ostream *Errs = &llvm::nulls());

/// Initialises LLVM once per process (options and targets); safe to call
/// from many threads at once.
void initializeLLVMOnce();

/// Creates a context, initialising LLVM first when this is the first one.
TrelkCustomContext *createContext();

/// The image bytes of the embedded modules.
llvm::StringRef getSharedImage();
llvm::StringRef getArmNeonImage(TrelkCustomContext::ArmNeonModuleType Type);

} // namespace trelk

#endif
