//===- trelk_internal.h - Helpers shared by all subsystems -----*- C++ -*-===//
//
// Target-processor predicates and names, the per-processor tag, declarations
// that may carry it, the OR-reduction of a boolean vector, and a memory
// location of unbounded extent.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_BUILDER_TRELK_INTERNAL_H
#define TRELK_BUILDER_TRELK_INTERNAL_H

#include "llvm/Analysis/MemoryLocation.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Module.h"

#include <cstdint>

namespace trelk {

enum trelk_TargetCpu : uint32_t {
  TargetCpuAuto = 0,
  TargetCpuX86Sse2 = 1,
  TargetCpuX86Sse4 = 2,
  TargetCpuX64Sse2 = 3,
  TargetCpuX64Sse4 = 4,
  TargetCpuAvx = 5,
  TargetCpuAvx2 = 6,
  TargetCpuWasm32 = 7,
  TargetCpuArmv7a = 8,
  TargetCpuArmv8a = 9,
  TargetCpuArmThumb2 = 10,
  TargetCpuArmv8aHalfFp = 11,
  TargetCpuArmv9a = 12,
  TargetCpuWasm64 = 13,
};

bool isX86Cpu(trelk_TargetCpu Cpu);
bool isX64Cpu(trelk_TargetCpu Cpu);
bool isArmCpu(trelk_TargetCpu Cpu);
bool isArm64Cpu(trelk_TargetCpu Cpu);
/// The processor's name; empty above the last processor.
llvm::StringRef targetCpuName(trelk_TargetCpu Cpu);

/// Function metadata and module flag "movra.trelk.target.meta".
inline constexpr char TargetMetaName[] = "movra.trelk.target.meta";

/// Marks \p F as needing a name unique per target processor.
void tagFunctionAsRequiringUniqueNameForTargetCpu(llvm::Function &F);
/// The processor of a module bound to its target.
trelk_TargetCpu fetchTargetCpuFromModule(const llvm::Module &M);

/// The function named \p Name, else a new declaration of type \p Ty; with
/// \p Tag, only a declaration made here gets the per-processor tag.
llvm::FunctionCallee getOrInsertFunction(llvm::Module &M, llvm::StringRef Name,
                                         llvm::FunctionType *Ty, bool Tag);

/// The OR of all lanes of a boolean vector.
llvm::Value *createOrReduce(llvm::IRBuilderBase &B, llvm::Value *Vector,
                            bool Flag = false);

/// The memory at \p Ptr, of any extent before and after it.
llvm::MemoryLocation getMemoryLocation(const llvm::Value *Ptr);

} // namespace trelk

#endif
