//===- early_passes_fixture.cpp - Running early passes on small IR -------===//

#include "early_passes_fixture.h"

#include "builder/c_api_wrapping.h"
#include "support/fixtures.h"

#include "llvm/AsmParser/Parser.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Support/SourceMgr.h"
#include "llvm/Support/raw_ostream.h"

using namespace llvm;

namespace trelk::test {

namespace {

void ignoreDiagnostic(void *, uint32_t, int32_t, const char *, size_t,
                      const char *, size_t) {}

template <typename RunT> void withAnalyses(RunT Run) {
  PassBuilder PB;
  LoopAnalysisManager LAM;
  FunctionAnalysisManager FAM;
  CGSCCAnalysisManager CGAM;
  ModuleAnalysisManager MAM;
  PB.registerModuleAnalyses(MAM);
  PB.registerCGSCCAnalyses(CGAM);
  PB.registerFunctionAnalyses(FAM);
  PB.registerLoopAnalyses(LAM);
  PB.crossRegisterProxies(LAM, FAM, CGAM, MAM);
  Run(MAM);
}

} // namespace

void EarlyPassTest::SetUp() { Context = trelk_CreateContext(); }

void EarlyPassTest::TearDown() { trelk_DestroyContext(Context); }

LLVMContext &EarlyPassTest::context() { return *unwrap(Context); }

std::unique_ptr<Module> EarlyPassTest::parse(StringRef IR) {
  SMDiagnostic Err;
  std::unique_ptr<Module> M = parseAssemblyString(IR, Err, context());
  if (!M) {
    ADD_FAILURE() << Err.getLineNo() << ": " << Err.getMessage().str();
    return M;
  }
  if (M->getTargetTriple().empty())
    useHostTarget(*M);
  EXPECT_EQ(verify(*M), "");
  return M;
}

void EarlyPassTest::runAlone(Module &M, TrelkCustomFunctionPassManager FPM) {
  withAnalyses([&](ModuleAnalysisManager &MAM) {
    ModulePassManager MPM;
    MPM.addPass(createModuleToFunctionPassAdaptor(std::move(FPM)));
    MPM.run(M, MAM);
  });
  EXPECT_EQ(verify(M), "");
}

void EarlyPassTest::runAlone(Module &M, TrelkCustomModulePassManager MPM) {
  withAnalyses([&](ModuleAnalysisManager &MAM) { MPM.run(M, MAM); });
  EXPECT_EQ(verify(M), "");
}

void EarlyPassTest::optimize(Module &M, unsigned Level, uint32_t Processor) {
  trelk_TargetMachine *TM = trelk_CreateTargetMachine(
      2, "", Processor, true, 0, 0, int32_t(Level), 0, 0, false);
  ASSERT_NE(TM, nullptr);
  trelk_SetTargetMachineForModule(trelk::wrap(&M), TM);
  trelk_OptimizeModule(trelk::wrap(&M), TM, nullptr, ignoreDiagnostic, Level,
                       /*SizeLevel=*/false, 0);
  trelk_DestroyTargetMachine(TM);
  EXPECT_EQ(verify(M), "");
}

std::unique_ptr<TestJit> EarlyPassTest::compile(StringRef IR,
                                                std::optional<unsigned> Level) {
  std::unique_ptr<Module> M = parse(IR);
  auto Jit = std::make_unique<TestJit>();
  if (!M)
    return Jit;
  if (Level)
    optimize(*M, *Level);
  Jit->add(*M);
  return Jit;
}

EarlyPassTest::Stages
EarlyPassTest::stages(StringRef IR, function_ref<void(Module &)> Alone,
                      std::initializer_list<unsigned> Levels) {
  Stages S;
  S.Reference = compile(IR, std::nullopt);
  std::unique_ptr<Module> M = parse(IR);
  S.Optimised.push_back(std::make_unique<TestJit>());
  if (M) {
    Alone(*M);
    S.Optimised.back()->add(*M);
  }
  for (unsigned Level : Levels)
    S.Optimised.push_back(compile(IR, Level));
  return S;
}

std::string EarlyPassTest::print(const Module &M) {
  std::string Text;
  raw_string_ostream OS(Text);
  M.print(OS, nullptr);
  return Text;
}

std::string EarlyPassTest::print(const Function &F) {
  std::string Text;
  raw_string_ostream OS(Text);
  F.print(OS);
  return Text;
}

} // namespace trelk::test
