//===- sleef_provider.h - Elementary functions of the shared image -*- C++ -*-//
//
// Implements elementary functions by a call of a function of the shared
// image, chosen by name from the operation, the argument type, the accuracy,
// the processor's instruction sets and the float mode; vectors are split,
// widened or narrowed when the chosen function's lane count differs.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_INTRINSICS_SLEEF_PROVIDER_H
#define TRELK_INTRINSICS_SLEEF_PROVIDER_H

#include "intrinsics/intrinsic_names.h"

#include "llvm/IR/Function.h"

#include <string>
#include <vector>

struct trelk_TargetMachine;

namespace trelk {

bool SleefIntrinsicProvider(llvm::Function &Declaration,
                            const trelk_TargetMachine &TM, bool AtFinalize);

/// The numbers implemented only during optimisation.
bool IsSleefIntrinsicDeferred(trelk_intrinsic_id Id);

/// The names the search tries for \p Declaration, in order; empty when the
/// provider refuses it.
std::vector<std::string> getSleefCandidates(const llvm::Function &Declaration,
                                            const trelk_TargetMachine &TM,
                                            bool AtFinalize);

} // namespace trelk

#endif
