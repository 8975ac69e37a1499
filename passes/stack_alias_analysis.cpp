//===- stack_alias_analysis.cpp - Uncaptured slots and fresh memory ------===//

#include "passes/stack_alias_analysis.h"

#include "llvm/Analysis/CaptureTracking.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Operator.h"

using namespace llvm;

namespace trelk {

AnalysisKey StackAliasAnalysisProvider::Key;
AnalysisKey ReturnNoAliasAnalysisProvider::Key;

bool isValueCaptured(const Value *V) {
  return PointerMayBeCaptured(V, /*ReturnCaptures=*/true);
}

namespace {

// The value an address computation or a cast of pointers starts from.
const Value *addressBase(const Value *V) {
  if (const auto *Cast = dyn_cast<BitCastOperator>(V))
    return Cast->getOperand(0);
  if (const auto *GEP = dyn_cast<GEPOperator>(V))
    return GEP->getPointerOperand();
  return nullptr;
}

template <typename ClassOf>
AliasResult separateClasses(const MemoryLocation &A, const MemoryLocation &B,
                            unsigned Fresh, ClassOf Class,
                            bool (*Apart)(unsigned)) {
  unsigned ClassA = Class(A.Ptr), ClassB = Class(B.Ptr);
  if ((ClassA == Fresh && Apart(ClassB)) || (ClassB == Fresh && Apart(ClassA)))
    return AliasResult::NoAlias;
  return AliasResult::MayAlias;
}

} // namespace

unsigned StackAliasAnalysis::isInNonAddressableStack(const Value *V) {
  while (const Value *Base = addressBase(V))
    V = Base;
  if (isa<GlobalVariable>(V) || isa<Argument>(V))
    return 2;
  if (isa<AllocaInst>(V))
    return isValueCaptured(V) ? 1 : 0;
  return 1;
}

AliasResult StackAliasAnalysis::alias(const MemoryLocation &A,
                                      const MemoryLocation &B, AAQueryInfo &,
                                      const Instruction *) {
  return separateClasses(A, B, 0, isInNonAddressableStack,
                         [](unsigned Class) { return Class == 2; });
}

unsigned ReturnNoAliasAnalysis::recursivelyGetState(const Value *V) {
  while (const Value *Base = addressBase(V))
    V = Base;
  if (isa<Argument>(V))
    return 1;
  if (isa<AllocaInst>(V))
    return 2;
  if (const auto *Call = dyn_cast<CallInst>(V))
    if (Call->getAttributes().hasRetAttr(Attribute::NoAlias) &&
        !isValueCaptured(Call))
      return 0;
  return 3;
}

AliasResult ReturnNoAliasAnalysis::alias(const MemoryLocation &A,
                                         const MemoryLocation &B, AAQueryInfo &,
                                         const Instruction *) {
  return separateClasses(A, B, 0, recursivelyGetState, [](unsigned Class) {
    return Class == 1 || Class == 2;
  });
}

} // namespace trelk
