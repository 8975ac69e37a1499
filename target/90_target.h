//===- 90_target.h - Target machines, binding and finalisation -*- C++ -*-===//
//
// The processor and platform catalogue: a platform number and a processor
// become an LLVM triple, features, options and target machine, kept in the
// record trelk_TargetMachine with the settings later stages read. Modules
// are bound to a record and finalised before optimisation.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TARGET_90_TARGET_H
#define TRELK_TARGET_90_TARGET_H

#include "builder/trelk_internal.h"

#include "llvm/IR/Module.h"
#include "llvm/Target/TargetMachine.h"

#include <memory>

/// The target-machine handle of the C interface.
struct trelk_TargetMachine {
  ~trelk_TargetMachine() {
    if (OwnsTargetMachine)
      delete TargetMachine;
  }

  /// Null only when the LLVM target has no target-machine constructor.
  llvm::TargetMachine *TargetMachine = nullptr;
  /// Cleared when a JIT takes the machine over; the record still refers to
  /// it until the JIT is destroyed.
  bool OwnsTargetMachine = true;
  int32_t Platform = 0;
  trelk::trelk_TargetCpu Processor = trelk::TargetCpuAuto;
  int32_t PrecisionLevel = 0;
  int32_t FloatMode = 0;
  int32_t BranchProtection = 0;
};

namespace trelk {

/// The settings of trelk_CreateTargetMachine, in its argument order.
struct TargetMachineSettings {
  int32_t Platform;
  const char *OSVersion;
  uint32_t Processor;
  bool InMemory;
  int32_t ObjectFormat;
  int32_t PrecisionLevel;
  int32_t OptimizationLevel;
  int32_t FloatMode;
  int32_t BranchProtection;
  bool WasmThreads;
};

/// The triple, the feature string and the resolved processor of a platform
/// and processor; fatal for "auto" where the platform does not allow it.
struct TargetDescription {
  llvm::Triple Triple;
  std::string Features;
  trelk_TargetCpu Processor;
};
TargetDescription describeTarget(const TargetMachineSettings &Settings);

/// Creates the record; failures are fatal.
trelk_TargetMachine *createTargetMachine(const TargetMachineSettings &Settings);

/// The processor to use for code that runs on this host.
trelk_TargetCpu getTargetCpuFromHost();

/// Gives the module the record's triple and data layout.
void setTripleAndDataLayout(llvm::Module &M, const trelk_TargetMachine &TM);
/// Binds the module: processor flag, PIC level where needed, triple and
/// data layout.
void setTargetMachineForModule(llvm::Module &M, const trelk_TargetMachine &TM);
/// Offers declarations to the intrinsic providers, imposes the float mode
/// and gives definitions their code-generation attributes.
void finalizeModule(llvm::Module &M, const trelk_TargetMachine &TM);
/// Imposes float mode 2 or above on floating-point instructions.
void trelk_ApplyFastFloatMode(llvm::Module *M, const trelk_TargetMachine *TM);
/// Marks the module for the context-saving pass.
void enableContextSavePassForModule(llvm::Module &M);

/// Named metadata that enables the context-saving pass.
inline constexpr char EnableContextSaveMetaName[] =
    "movra.trelk.enable.context.save.for.trelk.abort";

} // namespace trelk

#endif
