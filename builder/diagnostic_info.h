//===- diagnostic_info.h - The library's own LLVM diagnostic ---*- C++ -*-===//

#ifndef TRELK_BUILDER_DIAGNOSTIC_INFO_H
#define TRELK_BUILDER_DIAGNOSTIC_INFO_H

#include "llvm/IR/DiagnosticInfo.h"

namespace trelk {

/// The kind of TrelkDiagnosticInfo, taken from LLVM's plug-in kinds at load.
extern const int TrelkDiagnosticInfoKind;

/// An error with a numeric code and a source location that the raiser has
/// already encoded as text. Both strings belong to the raiser.
class TrelkDiagnosticInfo : public llvm::DiagnosticInfo {
public:
  TrelkDiagnosticInfo(uint32_t Code, llvm::StringRef EncodedLocation,
                      llvm::StringRef Message)
      : DiagnosticInfo(TrelkDiagnosticInfoKind, llvm::DS_Error), Code(Code),
        EncodedLocation(EncodedLocation), Message(Message) {}

  uint32_t getDiagnosticId() const { return Code; }
  llvm::StringRef getEncodedLocation() const { return EncodedLocation; }
  llvm::StringRef getMessage() const { return Message; }

  void print(llvm::DiagnosticPrinter &DP) const override;

  static bool classof(const llvm::DiagnosticInfo *DI) {
    return DI->getKind() == TrelkDiagnosticInfoKind;
  }

private:
  uint32_t Code;
  llvm::StringRef EncodedLocation;
  llvm::StringRef Message;
};

} // namespace trelk

#endif
