//===- functions.cpp - Looking up, renaming and copying functions --------===//

#include "builder/functions.h"
#include "builder/function_declaration.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace trelk {

// Strips functions and globals down to declarations, makes a body-less twin of a function, and
// reads integers out of a function's index metadata, working directly on the IR it is given and
// keeping no state between calls.
void deleteFunctionBody(Function &F) {
  F.deleteBody();
  // A declaration may not stay in a comdat.
  F.setComdat(nullptr);
}

Function *copyFunctionSignature(Function &F, StringRef Name) {
  // If the module already uses Name, LLVM adds a suffix, so use the returned function rather than
  // looking Name up.
  Function *Copy = Function::Create(F.getFunctionType(), F.getLinkage(),
                                    F.getAddressSpace(), Name, F.getParent());
  Copy->setAttributes(F.getAttributes());
  Copy->copyMetadata(&F, /*Offset=*/0);
  for (auto [From, To] : zip_equal(F.args(), Copy->args()))
    To.setName(From.getName());
  return Copy;
}

void clearGlobalVariableInitializer(GlobalVariable &G) {
  G.setInitializer(nullptr);
  // A declaration is external and in no comdat.
  if (!G.hasValidDeclarationLinkage())
    G.setLinkage(GlobalValue::ExternalLinkage);
  G.setComdat(nullptr);
}

uint32_t getMetaCount(const Function &F) {
  MDNode *Node = F.getMetadata(IndexMetaName);
  return Node ? Node->getNumOperands() : 0;
}

int64_t getMetaIndex(const Function &F, uint32_t Index) {
  MDNode *Node = F.getMetadata(IndexMetaName);
  if (!Node || Index >= Node->getNumOperands())
    return -1;
  auto *Value = mdconst::dyn_extract_or_null<ConstantInt>(Node->getOperand(Index));
  if (!Value)
    return -1;
  // Any width is brought to 64 bits with its sign: an i8 holding 255 reads as -1, the same result
  // as a missing operand.
  return Value->getValue().sextOrTrunc(64).getSExtValue();
}

} // namespace trelk
