//===- 98_optimizer_diagnostics.cpp - Optimiser diagnostics --------------===//

#include "target/98_optimizer_diagnostics.h"

#include "builder/diagnostic_info.h"
#include "target/91_module_io.h"

#include "llvm/IR/DiagnosticPrinter.h"
#include "llvm/IR/Function.h"
#include "llvm/Support/raw_ostream.h"

#include <string>

using namespace llvm;

namespace trelk {

namespace {

// Turns LLVM diagnostics into calls of the host's callback while the handler is installed. A
// diagnostic passes through the forwarding function, which builds its text in local strings and
// adds the number from this mapping: 0 for an error, 1 for a warning, 2 for remarks and notes.
int32_t severityCode(DiagnosticSeverity Severity) {
  switch (Severity) {
  case DS_Error:
    return 0;
  case DS_Warning:
    return 1;
  default:
    return 2;
  }
}

} // namespace

void forwardOptimizerDiagnostic(const DiagnosticInfo *DI, void *Context) {
  auto *Sink = static_cast<OptimizerDiagnosticContext *>(Context);
  uint32_t Code = 0;
  std::string Location;
  // Diagnostics that are not the library's own keep code 0 and an empty location.
  if (const auto *Own = dyn_cast<TrelkDiagnosticInfo>(DI)) {
    Code = Own->getDiagnosticId();
    Location = Own->getEncodedLocation().str();
  }

  std::string Message;
  raw_string_ostream OS(Message);
  const auto *Remark = dyn_cast<DiagnosticInfoOptimizationBase>(DI);
  if (Remark) {
    if (Remark->isPassed())
      return;
    static constexpr char Rule[] = "---------------------------\n";
    // Remarks of a further kind, such as a failed forced transformation, match neither branch:
    // they get the labels below but no rule or type line.
    if (Remark->isMissed())
      OS << Rule << "Remark Type: Missed Optimization\n";
    else if (Remark->isAnalysis())
      OS << Rule << "Remark Type: Analysis\n";
    OS << "Message:     ";
  }
  DiagnosticPrinterRawOStream Printer(OS);
  DI->print(Printer);
  if (Remark) {
    OS << "\nPass:        " << Remark->getPassName();
    OS << "\nRemark:      " << Remark->getRemarkName();
    OS << "\nFunction:    " << Remark->getFunction().getName();
  }
  OS.flush();

  // The pointers refer to local strings, so the host must copy what it wants to keep beyond the
  // call.
  Sink->Callback(Sink->UserData, Code, severityCode(DI->getSeverity()),
                 Location.c_str(), Location.size(), Message.c_str(),
                 Message.size());
}

void installOptimizerDiagnosticHandler(LLVMContext &Context,
                                       OptimizerDiagnosticContext &Sink) {
  // With filters respected, LLVM would drop remarks not enabled by its own options before they got
  // here.
  Context.setDiagnosticHandlerCallBack(forwardOptimizerDiagnostic, &Sink,
                                       /*RespectFilters=*/false);
}

void removeOptimizerDiagnosticHandler(LLVMContext &Context) {
  // Not LLVM's default path, which ends the process on an error.
  setStandardErrorDiagnosticHandler(Context);
}

} // namespace trelk
