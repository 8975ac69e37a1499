//===- function_attributes.h - Attributes of declared functions -*- C++ -*-===//

#ifndef TRELK_BUILDER_FUNCTION_ATTRIBUTES_H
#define TRELK_BUILDER_FUNCTION_ATTRIBUTES_H

#include "llvm/IR/Function.h"

namespace trelk {

enum FunctionAttributeKind : int32_t {
  AttributeNoInline = 0,
  AttributeAlwaysInline = 1,
  AttributeInlineHint = 2,
  AttributeOptNone = 3,
  AttributeOnlyReadsMemory = 4,
  AttributeOnlyAccessesArgMemory = 5,
  AttributeNoAliasReturn = 6,
  AttributeNoReturn = 7,
  AttributeCold = 8,
  AttributeSpmdKernel = 9,
  AttributeNoInlineLineTables = 10,
};

enum ParameterAttributeKind : int32_t {
  ParameterNoCapture = 0,
  ParameterReadOnly = 1,
  ParameterNonNull = 2,
};

void setFunctionAttribute(llvm::Function &F, int32_t Kind);
void setParameterAttribute(llvm::Function &F, uint32_t Index, int32_t Kind);
/// Levels 1 to 3 give ssp, sspstrong and sspreq with the buffer size.
void setStackProtectorLevel(llvm::Function &F, int32_t Level,
                            uint32_t BufferSize);
/// Attaches "pinvokeInfo" (library, entry), replacing any earlier one.
void setLibraryAndName(llvm::Function &F, llvm::StringRef Library,
                       llvm::StringRef Entry);

} // namespace trelk

#endif
