//===- debug_functions.h - Subprograms, variables, type bindings -*- C++
//-*-===//
//
// Subprograms of functions and methods, local and parameter variables with
// their declarations, the stack slots that mirror parameters for debuggers,
// and the bindings of IR types to debug types in "trelk.typemap", which the
// alias analyses read.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_BUILDER_DEBUG_FUNCTIONS_H
#define TRELK_BUILDER_DEBUG_FUNCTIONS_H

#include "builder/debug_module.h"

#include "llvm/IR/DebugProgramInstruction.h"

namespace trelk {

class TrelkCustomFunctionBodyBuilder;

/// Named metadata: one (null constant of an IR type, debug type) pair per
/// binding, in the order of the bindings.
inline constexpr char TypeMapMetaName[] = "trelk.typemap";

/// The argument number of an automatic variable.
inline constexpr int32_t AutoVariableArgument = -1;

/// The parameters of one subprogram, from trelk_BeginDebugFunction to
/// trelk_EndDebugFunction.
class DebugFunctionBuilder {
public:
  DebugFunctionBuilder(DebugModule &DM, llvm::StringRef Name,
                       llvm::StringRef LinkageName, llvm::DIType *ReturnType,
                       llvm::DIType *Owner, int32_t ThisIndex)
      : DM(DM), Name(Name), LinkageName(LinkageName), ReturnType(ReturnType),
        Owner(Owner), ThisIndex(ThisIndex) {}

  void addParameter(llvm::DIType *Type) { Parameters.push_back(Type); }
  /// A method of a composite owner, else a function in \p File's scope.
  llvm::DISubprogram *end(llvm::DIFile *File, uint32_t Line);

private:
  DebugModule &DM;
  std::string Name;
  std::string LinkageName;
  llvm::DIType *ReturnType;
  llvm::DIType *Owner;
  int32_t ThisIndex;
  llvm::SmallVector<llvm::DIType *, 8> Parameters;
};

/// Gives the builder's function \p Scope as its subprogram when it has none;
/// a non-null scope becomes the location of later instructions.
void setCurrentDebugLocation(TrelkCustomFunctionBodyBuilder &B,
                             llvm::DIScope *Scope, uint32_t Line);

/// Declares a variable (automatic for argument number -1, else a parameter)
/// living at \p Storage: after an instruction, or at the top of the entry
/// block for an argument. Null, declaring nothing, in a line-tables-only
/// module.
llvm::DbgRecord *createDebugLocalVariable(DebugModule &DM, llvm::Value *Storage,
                                          llvm::DIScope *Scope,
                                          llvm::DIType *Type, const char *Name,
                                          llvm::DIFile *File, uint32_t Line,
                                          int32_t ArgNumber);

/// Appends (null constant of \p Ty, \p DebugType) to "trelk.typemap"; nothing
/// for a pointer type or a null debug type.
void bindTypeAndDebugType(llvm::Module &M, llvm::Type *Ty,
                          llvm::DIType *DebugType);

/// Copies every argument into a stack slot named after it, which later
/// argument loads read, and declares the slot as the parameter.
void mirrorParametersToStackSlot(TrelkCustomFunctionBodyBuilder &B,
                                 llvm::DIScope *Scope, llvm::DIFile *File,
                                 uint32_t Line);

} // namespace trelk

#endif
