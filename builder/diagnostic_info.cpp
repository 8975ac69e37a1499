//===- diagnostic_info.cpp - The library's own LLVM diagnostic -----------===//

#include "builder/diagnostic_info.h"

#include "llvm/IR/DiagnosticPrinter.h"

namespace trelk {

const int TrelkDiagnosticInfoKind = llvm::getNextAvailablePluginDiagnosticKind();

void TrelkDiagnosticInfo::print(llvm::DiagnosticPrinter &DP) const {
  DP << Message;
}

} // namespace trelk
