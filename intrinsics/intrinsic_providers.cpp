//===- intrinsic_providers.cpp - Providers of intrinsic bodies -----------===//

#include "intrinsics/intrinsic_providers.h"

#include <array>

namespace trelk {

namespace {

// No provider is built yet: every declaration stays a declaration.
constexpr std::array<IntrinsicProvider, 0> Providers = {};

} // namespace

llvm::ArrayRef<IntrinsicProvider> getIntrinsicProviders() {
  return llvm::ArrayRef<IntrinsicProvider>(Providers.data(), Providers.size());
}

} // namespace trelk
