//===- post_inlining_function_elimination_test.cpp - Unused functions ----===//

#include "passes/optimized_modules.h"
#include "passes/94_pass_post_inlining_function_elimination.h"
#include "support/jit.h"

#include <gtest/gtest.h>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

using FunctionEliminationTest = OptimizedModuleTest;

const char FunctionsIR[] = R"(
@table = internal global ptr @through_table

declare i32 @declared(i32)

define internal i32 @unused(i32 %x) {
  %y = add i32 %x, 1
  ret i32 %y
}

define linkonce_odr i32 @unused_odr(i32 %x) {
  %y = mul i32 %x, 3
  ret i32 %y
}

define linkonce_odr i32 @odr_helper(i32 %x) {
  %y = mul i32 %x, 5
  ret i32 %y
}

define internal i32 @dead_caller(i32 %x) {
  %y = call i32 @dead_callee(i32 %x)
  ret i32 %y
}

define internal i32 @dead_callee(i32 %x) {
  %y = sub i32 %x, 7
  ret i32 %y
}

define internal i32 @through_table(i32 %x) {
  %y = xor i32 %x, 85
  ret i32 %y
}

define internal i32 @internal_helper(i32 %x) {
  %y = shl i32 %x, 2
  ret i32 %y
}

define external i32 @unused_external(i32 %x) {
  ret i32 %x
}

define i32 @entry(i32 %x) {
  %a = call i32 @odr_helper(i32 %x)
  %f = load ptr, ptr @table
  %b = call i32 %f(i32 %a)
  %c = call i32 @internal_helper(i32 %b)
  ret i32 %c
}
)";

TEST_F(FunctionEliminationTest, UnreachableUnusedFunctionsGoAtLevelZero) {
  struct Row {
    const char *Name;
    bool Stays;
  } Rows[] = {
      {"unused", false},         {"unused_odr", false},
      {"dead_caller", false},    {"dead_callee", true},
      {"odr_helper", true},      {"through_table", true},
      {"internal_helper", true}, {"unused_external", true},
      {"declared", false},       {"entry", true},
  };
  for (unsigned Level : {0u, 1u}) {
    SCOPED_TRACE(Level);
    std::unique_ptr<Module> M = optimized(FunctionsIR, Level);
    for (const Row &R : Rows)
      EXPECT_EQ(hasFunction(*M, R.Name), R.Stays) << R.Name << print(*M);

    std::unique_ptr<Module> Plain = bound(FunctionsIR);
    TestJit Optimised, Reference;
    Optimised.add(*M);
    Reference.add(*Plain);
    auto *Got = Optimised.function<int32_t(int32_t)>("entry");
    auto *Want = Reference.function<int32_t(int32_t)>("entry");
    ASSERT_TRUE(Got && Want);
    for (int32_t X : {0, 1, -1, 17, 1 << 30, INT32_MIN})
      EXPECT_EQ(Got(X), Want(X)) << X;
  }
}

TEST_F(FunctionEliminationTest, ASecondRunTakesWhatOnlyADeadFunctionUsed) {
  std::unique_ptr<Module> M = bound(FunctionsIR);
  EXPECT_TRUE(PostInliningFunctionElimination().run(*M));
  EXPECT_TRUE(hasFunction(*M, "dead_callee"));
  EXPECT_TRUE(PostInliningFunctionElimination().run(*M));
  EXPECT_FALSE(hasFunction(*M, "dead_callee"));
  EXPECT_EQ(verify(*M), "");
}

TEST_F(FunctionEliminationTest, AModuleWithoutDeadFunctionsIsLeftAsItWas) {
  std::unique_ptr<Module> M = bound(R"(
declare void @llvm.trap()
define internal i32 @helper(i32 %x) {
  ret i32 %x
}
define i32 @entry(i32 %x) {
  %y = call i32 @helper(i32 %x)
  ret i32 %y
}
)");
  std::string Before = print(*M);
  ModuleAnalysisManager MAM;
  EXPECT_TRUE(
      PostInliningFunctionEliminationPass().run(*M, MAM).areAllPreserved());
  EXPECT_EQ(print(*M), Before);
}

} // namespace
