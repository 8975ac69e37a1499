//===- arm_neon_provider.h - Bodies from the embedded Arm modules -*- C++ -*-//

#ifndef TRELK_INTRINSICS_ARM_NEON_PROVIDER_H
#define TRELK_INTRINSICS_ARM_NEON_PROVIDER_H

#include "llvm/IR/Function.h"

struct trelk_TargetMachine;

namespace trelk {

/// Gives a declaration whose name contains "trelk_armneon_" or
/// "trelk_arm64_" the body of the function of that name in the Arm module of
/// the target processor, as an internal always-inline function; fatal when
/// the module has no such function. AtFinalize is not read.
bool ArmNeonIntrinsicProvider(llvm::Function &Declaration,
                              const trelk_TargetMachine &TM, bool AtFinalize);

} // namespace trelk

#endif
