//===- optimized_modules.cpp - Modules optimised for the pass tests ------===//

#include "passes/optimized_modules.h"

#include "builder/c_api_wrapping.h"
#include "support/jit.h"
#include "target/90_target.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;

namespace trelk::test {

void OptimizedModuleTest::SetUp() { Context = trelk_CreateContext(); }

// The machines go before the context. Modules are held by the test bodies and are gone by the time
// this runs, which they must be, since they live in the context.
void OptimizedModuleTest::TearDown() {
  for (auto &[Level, TM] : Machines)
    trelk_DestroyTargetMachine(TM);
  Machines.clear();
  trelk_DestroyContext(Context);
}

LLVMContext &OptimizedModuleTest::context() { return *trelk::unwrap(Context); }

// Machines are created on first use and kept one per level; the reference into the map lets the
// new pointer fill the slot that the lookup just inserted as null.
trelk_TargetMachine *OptimizedModuleTest::machine(unsigned Level) {
  trelk_TargetMachine *&TM = Machines[Level];
  if (!TM)
    TM = trelk_CreateTargetMachine(2, "", trelk_GetTargetCpuFromHost(), true, 0,
                                   0, int32_t(Level), 0, 0, false);
  return TM;
}

std::unique_ptr<Module> OptimizedModuleTest::bound(StringRef IR) {
  SMDiagnostic Err;
  std::unique_ptr<Module> M = parseAssemblyString(IR, Err, context());
  if (!M) {
    ADD_FAILURE() << Err.getLineNo() << ": " << Err.getMessage().str();
    // An empty module stands in for the unparsed one, so callers can go on dereferencing the
    // result after the failure has been recorded.
    return std::make_unique<Module>("unparsed", context());
  }
  trelk_SetTargetMachineForModule(trelk::wrap(M.get()), machine(0));
  EXPECT_EQ(verify(*M), "");
  return M;
}

namespace {

// Error diagnostics of an optimisation run fail the test.
void failOnError(void *, uint32_t, int32_t Severity, const char *, size_t,
                 const char *Message, size_t Length) {
  // Severity 0 is the error level here; other diagnostics are ignored.
  if (Severity == 0)
    ADD_FAILURE() << std::string(Message, Length);
}

} // namespace

std::unique_ptr<Module>
OptimizedModuleTest::optimized(StringRef IR, unsigned Level, bool Size) {
  std::unique_ptr<Module> M = bound(IR);
  // bound() attached the level 0 machine, so the module is bound again to the machine it is
  // optimised with.
  trelk_SetTargetMachineForModule(trelk::wrap(M.get()), machine(Level));
  trelk_OptimizeModule(trelk::wrap(M.get()), machine(Level), nullptr,
                       &failOnError, Level, Size, 0);
  EXPECT_EQ(verify(*M), "") << "level " << Level << " size " << Size;
  return M;
}

void OptimizedModuleTest::runAlone(Module &M, ModulePassManager Passes) {
  PassBuilder PB(machine(2)->TargetMachine);
  LoopAnalysisManager LAM;
  FunctionAnalysisManager FAM;
  CGSCCAnalysisManager CGAM;
  ModuleAnalysisManager MAM;
  PB.registerModuleAnalyses(MAM);
  PB.registerCGSCCAnalyses(CGAM);
  PB.registerFunctionAnalyses(FAM);
  PB.registerLoopAnalyses(LAM);
  // Without the cross-registered proxies a module pass could not reach the function, loop and
  // call-graph analyses.
  PB.crossRegisterProxies(LAM, FAM, CGAM, MAM);
  Passes.run(M, MAM);
  EXPECT_EQ(verify(M), "");
}

std::string print(const Module &M) {
  std::string Text;
  raw_string_ostream OS(Text);
  M.print(OS, nullptr);
  return Text;
}

bool hasFunction(const Module &M, StringRef Name) {
  return M.getFunction(Name) != nullptr;
}

} // namespace trelk::test
