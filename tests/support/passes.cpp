//===- passes.cpp - Run own passes and the pipeline in tests -------------===//

#include "support/passes.h"
#include "support/jit.h"

#include "builder/c_api_wrapping.h"
#include "trelk.h"

#include "llvm/Passes/PassBuilder.h"

#include <gtest/gtest.h>

using namespace llvm;

namespace trelk::test {

// Runs passes over a module in two ways and leaves the checks to the test. runModulePasses lets
// the caller fill a pass manager, runs it with LLVM's analyses and verifies the result;
// finalizeAndOptimize uses the library's C interface, finalising before it optimises.
bool runModulePasses(Module &M,
                     function_ref<void(TrelkCustomModulePassManager &)> Add) {
  PassBuilder PB;
  // The managers refer to each other through proxies, so this order of declaration matters: they
  // are destroyed in reverse, the module's first.
  LoopAnalysisManager LAM;
  FunctionAnalysisManager FAM;
  CGSCCAnalysisManager CGAM;
  ModuleAnalysisManager MAM;
  PB.registerModuleAnalyses(MAM);
  PB.registerCGSCCAnalyses(CGAM);
  PB.registerFunctionAnalyses(FAM);
  PB.registerLoopAnalyses(LAM);
  PB.crossRegisterProxies(LAM, FAM, CGAM, MAM);
  TrelkCustomModulePassManager MPM;
  Add(MPM);
  PreservedAnalyses PA = MPM.run(M, MAM);
  EXPECT_EQ(verify(M), "");
  return PA.areAllPreserved();
}

namespace {
void dropDiagnostic(void *, uint32_t, int32_t, const char *, size_t,
                    const char *, size_t) {}
} // namespace

void finalizeAndOptimize(Module &M, trelk_TargetMachine *TM, uint32_t Level,
                         bool SizeLevel) {
  trelk_FinalizeModule(trelk::wrap(&M), TM);
  // The user data can be null because dropDiagnostic never reads it.
  trelk_OptimizeModule(trelk::wrap(&M), TM, nullptr, dropDiagnostic, Level,
                       SizeLevel, /*DebugFlags=*/0);
}

} // namespace trelk::test
