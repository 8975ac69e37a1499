//===- 94_pass_deterministic_constant_folding.h - Host-independent folds -*-==//
//
// Folds calls of elementary functions on constants with the library's own
// deterministic scalar functions, so that a folded call gives the bits the
// same call gives at run time, whatever the host.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_PASSES_94_PASS_DETERMINISTIC_CONSTANT_FOLDING_H
#define TRELK_PASSES_94_PASS_DETERMINISTIC_CONSTANT_FOLDING_H

#include "passes/pass_managers.h"

#include "llvm/IR/DataLayout.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/PassManager.h"

#include <optional>
#include <string>

namespace trelk {

inline constexpr char DeterministicConstantFoldingTitle[] =
    "Trelk Deterministic Constant Folding";

class DeterministicConstantFolding {
public:
  /// True when anything was folded.
  bool run(llvm::Function &F);
  /// Folds and erases one call; true when it did.
  bool visitCall(llvm::CallInst &Call, const llvm::DataLayout &DL);
  /// Folds sincos(x, sine pointer, cosine pointer) into two stores.
  bool visitSinCos(llvm::CallInst &Call);
};

class DeterministicConstantFoldingPass
    : public llvm::PassInfoMixin<DeterministicConstantFoldingPass> {
public:
  llvm::PreservedAnalyses run(llvm::Function &F,
                              llvm::FunctionAnalysisManager &);
  static llvm::StringRef name() { return DeterministicConstantFoldingTitle; }
  static bool isRequired() { return false; }
};

void trelk_AddDeterministicConstantFoldingPass(
    TrelkCustomFunctionPassManager &FPM);

/// pow's rule: 1 when y is a zero or x is +1, NaN when x or y is NaN or when
/// a finite x below zero meets a finite y that is not an integer, else the
/// deterministic pow.
double deterministic_pow(double X, double Y);

/// The deterministic double-precision function of an own intrinsic number
/// (of one argument, or two for atan2, fmod and pow) applied with the
/// folding rules; nullopt when this build has no such function.
std::optional<double> foldDeterministic(unsigned Number, double X,
                                        double Y = 0);
std::optional<float> foldDeterministic(unsigned Number, float X, float Y = 0);

/// True when this build can fold \p Number in double (or single) precision.
bool canFoldDeterministically(unsigned Number, bool Double);

/// Marks strictfp every declaration of the LLVM intrinsics folded here, so
/// that LLVM's own folds (with the host's mathematics library) leave them.
void markFoldedIntrinsicsStrict(llvm::Module &M);

/// The deterministic function's name for a number and precision.
std::string getDeterministicFunctionName(unsigned Number, bool Double);

} // namespace trelk

#endif
