//===- 98_optimizer_diagnostics.h - Optimiser diagnostics ------*- C++ -*-===//
//
// While a module is optimised, every diagnostic of its context becomes one
// call of the host's diagnostic callback: the library's own diagnostics with
// their code and location, optimisation remarks as labelled text, passed
// remarks not at all.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_TARGET_98_OPTIMIZER_DIAGNOSTICS_H
#define TRELK_TARGET_98_OPTIMIZER_DIAGNOSTICS_H

#include "trelk.h"

#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/IR/LLVMContext.h"

namespace trelk {

/// The handler's opaque context: the host's callback and its user data.
struct OptimizerDiagnosticContext {
  void *UserData;
  trelk_DiagnosticCallback Callback;
};

/// Forwards \p DI to the OptimizerDiagnosticContext at \p Context.
void forwardOptimizerDiagnostic(const llvm::DiagnosticInfo *DI, void *Context);

/// Sends every diagnostic of \p Context, unfiltered, to \p Sink, which must
/// outlive the installation.
void installOptimizerDiagnosticHandler(llvm::LLVMContext &Context,
                                       OptimizerDiagnosticContext &Sink);
/// Ends the forwarding: diagnostics are printed on standard error again, and
/// errors among them do not end the process.
void removeOptimizerDiagnosticHandler(llvm::LLVMContext &Context);

} // namespace trelk

#endif
