//===- 94_pass_zraa_intrinsic_replacement.cpp - Alias expectations --------===//

#include "passes/94_pass_zraa_intrinsic_replacement.h"

#include "builder/diagnostic_info.h"
#include "builder/trelk_internal.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace trelk {

namespace {

constexpr const char *ExpectationNames[] = {"llvm.zraa.expect.alias",
                                            "llvm.zraa.expect.no.alias"};

// Operands of an expectation call.
enum : unsigned { PointerA, SizeA, PointerB, SizeB, Location, Operands };

MemoryLocation expectedLocation(const CallInst &Call, unsigned Pointer,
                                unsigned Size) {
  MemoryLocation Loc = getMemoryLocation(Call.getArgOperand(Pointer));
  if (auto *Bytes = dyn_cast<ConstantInt>(Call.getArgOperand(Size)))
    if (Bytes->getValue().getActiveBits() <= 64)
      Loc = Loc.getWithNewSize(LocationSize::precise(Bytes->getZExtValue()));
  return Loc;
}

// The encoded source location; none for a call without a string.
const MDString *locationOf(const CallInst &Call) {
  if (Call.arg_size() != Operands)
    return nullptr;
  if (auto *Wrapped = dyn_cast<MetadataAsValue>(Call.getArgOperand(Location)))
    return dyn_cast<MDString>(Wrapped->getMetadata());
  return nullptr;
}

const char *aliasText(bool MayAlias) {
  return MayAlias ? "may alias" : "do not alias";
}

} // namespace

bool ZRAAIntrinsicReplacement::run(Function &F,
                                   function_ref<AAResults &()> GetAA) {
  Module &M = *F.getParent();
  SmallVector<std::pair<CallInst *, bool>, 8> Calls;
  for (const char *Name : ExpectationNames)
    if (Function *Expectation = M.getFunction(Name))
      for (User *U : Expectation->users())
        if (auto *Call = dyn_cast<CallInst>(U))
          if (Call->getFunction() == &F &&
              Call->getCalledOperand() == Expectation)
            Calls.push_back(
                {Call, Name == ExpectationNames[0] /*expects may alias*/});
  if (Calls.empty())
    return false;

  if (!EraseOnly) {
    AAResults &AA = GetAA();
    for (auto [Call, ExpectsAlias] : Calls) {
      const MDString *Where = locationOf(*Call);
      if (!Where)
        continue;
      bool MayAlias = AA.alias(expectedLocation(*Call, PointerA, SizeA),
                               expectedLocation(*Call, PointerB, SizeB)) !=
                      AliasResult::NoAlias;
      if (MayAlias == ExpectsAlias)
        continue;
      std::string Message =
          (Twine("The pointer arguments ") + aliasText(MayAlias) +
           " with each other where it was expected that they " +
           aliasText(ExpectsAlias) + ".")
              .str();
      F.getContext().diagnose(TrelkDiagnosticInfo(AliasExpectationCode,
                                                  Where->getString(), Message));
    }
  }
  for (auto [Call, ExpectsAlias] : Calls)
    Call->eraseFromParent();
  if (!EraseOnly)
    for (const char *Name : ExpectationNames)
      if (Function *Expectation = M.getFunction(Name))
        if (Expectation->use_empty())
          Expectation->eraseFromParent();
  return true;
}

PreservedAnalyses
ZRAAIntrinsicReplacementPass::run(Function &F, FunctionAnalysisManager &FAM) {
  if (!ZRAAIntrinsicReplacement{EraseOnly}.run(
          F, [&]() -> AAResults & { return FAM.getResult<AAManager>(F); }))
    return PreservedAnalyses::all();
  PreservedAnalyses PA;
  PA.preserveSet<CFGAnalyses>();
  PA.preserve<AAManager>();
  return PA;
}

void trelk_AddZRAAIntrinsicReplacementPass(TrelkCustomFunctionPassManager &FPM,
                                           bool EraseOnly) {
  FPM.addPass(ZRAAIntrinsicReplacementPass(EraseOnly));
}

} // namespace trelk
