//===- intrinsic_providers.cpp - Providers of intrinsic bodies -----------===//

#include "intrinsics/intrinsic_providers.h"

#include "intrinsics/arm_neon_provider.h"
#include "intrinsics/llvm_provider.h"
#include "intrinsics/low_precision_provider.h"
#include "intrinsics/sleef_provider.h"

#include <array>

namespace trelk {

namespace {

// Fixes the order in which finalisation offers a declaration to the providers: the first to answer
// true ends the search, so moving an entry changes which body wins where two providers accept the
// same declaration.
constexpr std::array<IntrinsicProvider, 4> Providers = {
    LowPrecisionIntrinsicProvider,
    LlvmIntrinsicProvider,
    SleefIntrinsicProvider,
    ArmNeonIntrinsicProvider,
};

} // namespace

llvm::ArrayRef<IntrinsicProvider> getIntrinsicProviders() {
  return llvm::ArrayRef<IntrinsicProvider>(Providers.data(), Providers.size());
}

} // namespace trelk
