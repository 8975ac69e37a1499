//===- sleef_injection_test.cpp - Bodies deferred to optimisation --------===//

#include "builder/c_api_wrapping.h"
#include "passes/94_pass_sleef_injection.h"
#include "support/jit.h"
#include "target/90_target.h"

#include "llvm/ADT/bit.h"
#include "llvm/AsmParser/Parser.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Support/SourceMgr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;

namespace {

class SleefInjectionTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    TM = trelk_CreateTargetMachine(2, "", TargetCpuX64Sse4, true, 0, 1, 2, 0, 0,
                                   false);
  }
  void TearDown() override {
    M.reset();
    trelk_DestroyTargetMachine(TM);
    trelk_DestroyContext(Context);
  }

  Module &parse(StringRef IR) {
    SMDiagnostic Err;
    M = parseAssemblyString(IR, Err, *trelk::unwrap(Context));
    EXPECT_TRUE(M) << Err.getMessage().str();
    trelk_SetTargetMachineForModule(trelk::wrap(M.get()), TM);
    return *M;
  }

  /// Runs the pass alone; true when it reported a change.
  bool inject(bool AlwaysInline) {
    PassBuilder PB(TM->TargetMachine);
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
    trelk_AddSleefInjectionPass(MPM, TM, AlwaysInline);
    PreservedAnalyses PA = MPM.run(*M, MAM);
    EXPECT_EQ(test::verify(*M), "");
    return !PA.areAllPreserved();
  }

  std::vector<std::string> callees(StringRef Name) {
    std::vector<std::string> Names;
    for (Instruction &I : instructions(*M->getFunction(Name)))
      if (auto *Call = dyn_cast<CallBase>(&I))
        Names.push_back(Call->getCalledOperand()->getName().str());
    return Names;
  }

  TrelkContextRef Context = nullptr;
  trelk_TargetMachine *TM = nullptr;
  std::unique_ptr<Module> M;
};

TEST_F(SleefInjectionTest, NothingToDoChangesNothing) {
  parse(R"(
declare double @ext(double)
declare double @sqrt(double)
declare double @llvm.fabs.f64(double)

define double @f(double %x) {
  %a = call double @ext(double %x)
  %b = call double @sqrt(double %a)
  %c = call double @llvm.fabs.f64(double %b)
  ret double %c
}
)");
  EXPECT_FALSE(inject(true));
  EXPECT_TRUE(M->getFunction("sqrt"));
  EXPECT_FALSE(
      M->getFunction("llvm.fabs.f64")->hasFnAttribute(Attribute::StrictFP));
}

TEST_F(SleefInjectionTest, UnusedDeclarationsAreErasedAndReportAChange) {
  parse(R"(
declare double @never(double)
declare double @onlyConstants(double)

define i64 @f() {
  ret i64 0
}

@kept = global ptr @kept.target
declare void @kept.target()
)");
  // A dead constant user.
  (void)ConstantExpr::getPtrToInt(M->getFunction("onlyConstants"),
                                  Type::getInt64Ty(M->getContext()));
  EXPECT_TRUE(inject(false));
  EXPECT_EQ(M->getFunction("never"), nullptr);
  EXPECT_EQ(M->getFunction("onlyConstants"), nullptr);
  // A global's initialiser is a use.
  EXPECT_NE(M->getFunction("kept.target"), nullptr);
}

TEST_F(SleefInjectionTest, PowiBecomesPowWithTheCallsFlags) {
  // Half precision pow is no provider's: the rewritten call stays in view.
  parse(R"(
declare half @llvm.powi.f16.i32(half, i32)
declare <4 x half> @llvm.powi.v4f16.i32(<4 x half>, i32)

define half @f(half %x, i32 %n) {
  %r = call nnan ninf half @llvm.powi.f16.i32(half %x, i32 %n)
  ret half %r
}

define <4 x half> @g(<4 x half> %x) {
  %r = call <4 x half> @llvm.powi.v4f16.i32(<4 x half> %x, i32 3)
  ret <4 x half> %r
}
)");
  EXPECT_TRUE(inject(false));
  EXPECT_EQ(M->getFunction("llvm.powi.f16.i32"), nullptr);
  EXPECT_EQ(M->getFunction("llvm.powi.v4f16.i32"), nullptr);
  auto *Pow = dyn_cast<CallInst>(
      cast<ReturnInst>(M->getFunction("f")->back().getTerminator())
          ->getReturnValue());
  ASSERT_TRUE(Pow);
  EXPECT_EQ(Pow->getCalledFunction()->getName(), "llvm.pow.f16");
  EXPECT_TRUE(Pow->hasNoNaNs() && Pow->hasNoInfs());
  EXPECT_FALSE(Pow->hasAllowReassoc());
  auto *N = dyn_cast<SIToFPInst>(Pow->getArgOperand(1));
  ASSERT_TRUE(N);
  EXPECT_EQ(N->getOperand(0), M->getFunction("f")->getArg(1));
  // Every lane gets the exponent.
  auto *VectorPow = dyn_cast<CallInst>(
      cast<ReturnInst>(M->getFunction("g")->back().getTerminator())
          ->getReturnValue());
  ASSERT_TRUE(VectorPow);
  EXPECT_EQ(VectorPow->getCalledFunction()->getName(), "llvm.pow.v4f16");
  EXPECT_TRUE(
      M->getFunction("llvm.pow.f16")->hasFnAttribute(Attribute::StrictFP));
}

TEST_F(SleefInjectionTest, DeferredCallsAreInlinedAndTheirBodiesErased) {
  parse(R"(
declare float @trelk.intrinsic.exp10.15.f32(float)

define float @f(float %x) {
  %r = call float @trelk.intrinsic.exp10.15.f32(float %x)
  ret float %r
}

define float @g(float %x) {
  %y = fadd float %x, 1.0
  %r = call float @trelk.intrinsic.exp10.15.f32(float %y)
  ret float %r
}
)");
  EXPECT_TRUE(inject(false));
  EXPECT_EQ(M->getFunction("trelk.intrinsic.exp10.15.f32"), nullptr);
  for (const char *Name : {"f", "g"})
    for (const std::string &Callee : callees(Name))
      if (!StringRef(Callee).starts_with("llvm."))
        EXPECT_EQ(Callee, "trelk.Sleef_exp10f_u10");
  // The copy stays only while a call of it does.
  Function *Copy = M->getFunction("trelk.Sleef_exp10f_u10");
  bool Called = false;
  for (const char *Name : {"f", "g"})
    for (const std::string &Callee : callees(Name))
      Called |= Callee == "trelk.Sleef_exp10f_u10";
  EXPECT_EQ(Copy != nullptr, Called);

  test::TestJit Jit;
  Jit.add(*M);
  auto *F = Jit.function<float(float)>("f");
  for (float X : {-3.0f, 0.0f, 0.5f, 7.25f, 38.0f})
    EXPECT_NEAR(F(X), std::pow(10.0f, X), std::fabs(std::pow(10.0f, X)) * 1e-6f)
        << X;
}

TEST_F(SleefInjectionTest, RecursiveAlwaysInlineFunctionKeepsItsBody) {
  parse(R"(
define i32 @r(i32 %n) alwaysinline {
entry:
  %done = icmp sle i32 %n, 0
  br i1 %done, label %stop, label %go
go:
  %m = sub i32 %n, 1
  %v = call i32 @r(i32 %m)
  %s = add i32 %v, %n
  ret i32 %s
stop:
  ret i32 0
}

define i32 @main(i32 %n) {
  %v = call i32 @r(i32 %n)
  ret i32 %v
}
)");
  EXPECT_TRUE(inject(true));
  Function *R = M->getFunction("r");
  ASSERT_TRUE(R);
  EXPECT_FALSE(R->isDeclaration());
  EXPECT_EQ(callees("r"), std::vector<std::string>{"r"});
  test::TestJit Jit;
  Jit.add(*M);
  EXPECT_EQ(Jit.function<int32_t(int32_t)>("main")(10), 55);
}

// Mutually recursive small functions reached from an always-inline body:
// a call exposed by inlining whose callee is on its inlining chain stays.
TEST_F(SleefInjectionTest, MutualRecursionExposedByInliningEnds) {
  parse(R"(
define i32 @top(i32 %n) alwaysinline {
  %v = call i32 @a(i32 %n)
  ret i32 %v
}

define i32 @a(i32 %n) {
entry:
  %done = icmp sle i32 %n, 0
  br i1 %done, label %stop, label %go
go:
  %m = sub i32 %n, 1
  %v = call i32 @b(i32 %m)
  ret i32 %v
stop:
  ret i32 1
}

define i32 @b(i32 %n) {
  %v = call i32 @a(i32 %n)
  %w = add i32 %v, 1
  ret i32 %w
}

define i32 @main(i32 %n) {
  %v = call i32 @top(i32 %n)
  ret i32 %v
}
)");
  EXPECT_TRUE(inject(true));
  test::TestJit Jit;
  Jit.add(*M);
  EXPECT_EQ(Jit.function<int32_t(int32_t)>("main")(6), 7);
}

TEST_F(SleefInjectionTest, SqrtOfDoubleBecomesLlvmSqrt) {
  parse(R"(
declare double @sqrt(double)
declare float @sqrtf(float)
declare double @unused(double)

define double @f(double %x, float %y) {
  %a = call double @sqrt(double %x)
  %b = call float @sqrtf(float %y)
  %c = fpext float %b to double
  %d = fadd double %a, %c
  ret double %d
}
)");
  EXPECT_TRUE(inject(false));
  EXPECT_EQ(M->getFunction("sqrt"), nullptr);
  EXPECT_EQ(M->getFunction("sqrtf"), nullptr);
  EXPECT_EQ(callees("f"),
            (std::vector<std::string>{"llvm.sqrt.f64", "llvm.sqrt.f32"}));
  EXPECT_TRUE(
      M->getFunction("llvm.sqrt.f64")->hasFnAttribute(Attribute::StrictFP));
}

// Another signature, or a use other than a direct call, keeps "sqrt": the
// intrinsic could not take its place in valid IR.
TEST_F(SleefInjectionTest, SqrtOfOtherShapesStays) {
  for (const char *IR : {R"(
declare float @sqrt(float)
declare void @unused()
define float @f(float %x) {
  %a = call float @sqrt(float %x)
  ret float %a
}
)",
                         R"(
declare double @sqrt(double, double)
declare void @unused()
define double @f(double %x) {
  %a = call double @sqrt(double %x, double %x)
  ret double %a
}
)",
                         R"(
declare double @sqrt(double)
declare void @unused()
@slot = global ptr null
define double @f(double %x) {
  store ptr @sqrt, ptr @slot
  %a = call double @sqrt(double %x)
  ret double %a
}
)",
                         R"(
declare double @sqrt(double)
declare void @unused()
declare void @take(ptr, double)
define void @f(double %x) {
  %a = call double @sqrt(double %x)
  call void @take(ptr @sqrt, double %a)
  ret void
}
)"}) {
    SCOPED_TRACE(IR);
    parse(IR);
    EXPECT_TRUE(inject(false));
    EXPECT_NE(M->getFunction("sqrt"), nullptr);
  }
}

// A call that uses the function twice, and calls inside a "sqrt" that the
// mapping erases: every listed call is held by a value handle.
TEST_F(SleefInjectionTest, ListedCallsSurviveErasedFunctionsAndDoubleUses) {
  parse(R"(
define i64 @twice(ptr %p) alwaysinline {
  %v = ptrtoint ptr %p to i64
  ret i64 %v
}

define double @inner(double %x) alwaysinline {
  %y = fmul double %x, 2.0
  ret double %y
}

define double @sqrt(double %x) {
  %y = call double @inner(double %x)
  ret double %y
}

define double @main(double %x) {
  %a = call i64 @twice(ptr @twice)
  %b = call double @sqrt(double %x)
  %c = call double @inner(double %b)
  %d = sitofp i64 %a to double
  %e = fadd double %c, %d
  ret double %e
}
)");
  EXPECT_TRUE(inject(true));
  EXPECT_EQ(M->getFunction("sqrt"), nullptr);
  EXPECT_EQ(callees("main"), std::vector<std::string>{"llvm.sqrt.f64"});
}

} // namespace
