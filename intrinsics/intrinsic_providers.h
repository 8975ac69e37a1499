//===- intrinsic_providers.h - Providers of intrinsic bodies ---*- C++ -*-===//
//
// A provider gives a body-less declaration a body and answers true, or
// leaves it alone and answers false. Finalisation offers each declaration to
// the providers of the table in order; the first that answers true ends the
// search.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_INTRINSICS_INTRINSIC_PROVIDERS_H
#define TRELK_INTRINSICS_INTRINSIC_PROVIDERS_H

#include "llvm/ADT/ArrayRef.h"
#include "llvm/IR/Function.h"

struct trelk_TargetMachine;

namespace trelk {

using IntrinsicProvider = bool (*)(llvm::Function &Declaration,
                                   const trelk_TargetMachine &TM,
                                   bool AtFinalize);

/// The providers offered every declaration at finalisation, in order.
llvm::ArrayRef<IntrinsicProvider> getIntrinsicProviders();

} // namespace trelk

#endif
