//===- function_declaration.h - Declaring functions ------------*- C++ -*-===//
//
// A function is declared through a builder: a return type, parameters with
// their passing style, extension, no-alias flag, optional value range and
// pointee type, and an optional index number. Ending the builder creates the
// function with its parameter attributes and the metadata later stages read.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_BUILDER_FUNCTION_DECLARATION_H
#define TRELK_BUILDER_FUNCTION_DECLARATION_H

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Constant.h"
#include "llvm/IR/Function.h"

#include <memory>
#include <string>

namespace trelk {

/// Per-parameter value ranges, turned into assumptions when the body ends.
inline constexpr char FunctionAssumptionMetaName[] =
    "movra.trelk.function.assumption";
/// Index entries that the front end attaches.
inline constexpr char IndexMetaName[] = "trelk.index.meta";
/// A kernel that the SPMD vectoriser inlines into parallel loops.
inline constexpr char SpmdMetaName[] = "trelk.spmd";

enum ParameterExtension : uint32_t { SignExtend = 1, ZeroExtend = 2 };

enum ParameterPassing : uint32_t {
  PassByValue = 1,
  PassStructReturn = 2,
  PassInRegister = 3,
  PassNonNullNoCapture = 4,
};

struct ParameterRecord {
  std::string Name;
  llvm::Type *Ty = nullptr;
  bool NoAlias = false;
  uint32_t Extension = 0;
  uint32_t Passing = 0;
  llvm::Constant *RangeLow = nullptr;
  llvm::Constant *RangeHigh = nullptr;
  uint32_t RangeSignedness = 0; // 1 signed, anything else unsigned
  llvm::Type *PointeeTy = nullptr;
};

class FunctionDeclarationBuilder {
public:
  FunctionDeclarationBuilder(llvm::Module &M, llvm::Type *ReturnTy,
                             llvm::StringRef Name)
      : M(M), ReturnTy(ReturnTy), Name(Name.str()) {}

  void addParameter(llvm::Type *Ty, llvm::StringRef Name, bool NoAlias,
                    uint32_t Extension, uint32_t Passing);
  /// An inclusive range for the last parameter added.
  void addRangeToLastParameter(uint32_t Signedness, llvm::Constant *Low,
                               llvm::Constant *High);
  void addPointeeTypeToLastParameter(llvm::Type *Ty);
  void setIndex(int64_t Value) { Index = Value; }

  /// Creates the function.
  llvm::Function *end();

private:
  llvm::Module &M;
  llvm::Type *ReturnTy;
  std::string Name;
  llvm::SmallVector<std::unique_ptr<ParameterRecord>, 8> Parameters;
  int64_t Index = -1;
};

} // namespace trelk

#endif
