//===- fold_constant_variables_test.cpp - Globals nothing writes ---------===//

#include "passes/94_pass_fold_constant_variables.h"
#include "passes/optimized_modules.h"
#include "support/jit.h"

#include "builder/c_api_wrapping.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/Instructions.h"

#include <gtest/gtest.h>

using namespace llvm;
using namespace trelk;
using namespace trelk::test;

namespace {

using FoldConstantVariablesTest = OptimizedModuleTest;

// External globals, as the front end creates them: LLVM's global
// optimisation leaves them alone, so only the own pass marks them.
const char GlobalsIR[] = R"(
@only_loaded = global i32 1
@read_by_init = global i32 2
@read_by_init_more = global i32 3
@read_by_short_prefix = global i32 4
@stored = global i32 5
@gep_loaded = global [2 x i32] [i32 6, i32 7]
@gep_stored = global [2 x i32] [i32 8, i32 9]
@address_stored = global i32 10
@passed = global i32 11
@named_in_initializer = global i32 12
@holder = global ptr @named_in_initializer
@unused = global i32 13
@already = constant i32 14
@declared = external global i32
@external_init = externally_initialized global i32 15
@host_Ptr = global ptr null
@trelk_abort_Ptr_2 = global ptr null
@trelk.pForSetTLS = global ptr null

declare void @may_write(ptr)

define i32 @trelk.initialize(ptr %out) {
  %a = load i32, ptr @read_by_init
  store ptr @address_stored, ptr %out
  ret i32 %a
}

define i32 @trelk.initialize.more() {
  %a = load i32, ptr @read_by_init_more
  ret i32 %a
}

define i32 @trelk.initializ() {
  %a = load i32, ptr @read_by_short_prefix
  ret i32 %a
}

define void @set(i32 %v) {
  store i32 %v, ptr @stored
  store i32 %v, ptr getelementptr inbounds ([2 x i32], ptr @gep_stored, i64 0, i64 1)
  call void @may_write(ptr @passed)
  ret void
}

define i32 @get() {
  %a = load i32, ptr @only_loaded
  %b = load i32, ptr @read_by_init
  %c = load i32, ptr @read_by_init_more
  %d = load i32, ptr getelementptr inbounds ([2 x i32], ptr @gep_loaded, i64 0, i64 1)
  %e = load i32, ptr getelementptr inbounds ([2 x i32], ptr @gep_stored, i64 0, i64 1)
  %f = load i32, ptr @declared
  %g = load i32, ptr @external_init
  %h = load ptr, ptr @host_Ptr
  %i = load ptr, ptr @trelk_abort_Ptr_2
  %k = load ptr, ptr @trelk.pForSetTLS
  %j = load i32, ptr @already
  %s1 = add i32 %a, %b
  %s2 = add i32 %s1, %c
  %s3 = add i32 %s2, %d
  %s4 = add i32 %s3, %e
  %s5 = add i32 %s4, %f
  %s6 = add i32 %s5, %g
  %s7 = add i32 %s6, %j
  ret i32 %s7
}
)";

TEST_F(FoldConstantVariablesTest, OnlyGlobalsNothingWritesBecomeConstant) {
  struct Row {
    const char *Name;
    bool Constant;
  } Rows[] = {
      {"only_loaded", true},
      {"read_by_init", false},
      {"read_by_init_more", false},
      {"read_by_short_prefix", true},
      {"stored", false},
      {"gep_loaded", true},
      {"gep_stored", false},
      {"address_stored", false},
      {"passed", false},
      {"named_in_initializer", false},
      {"unused", true},
      {"already", true},
      {"declared", false},
      {"external_init", false},
      {"host_Ptr", false},
      {"trelk_abort_Ptr_2", false},
      {"trelk.pForSetTLS", false},
  };
  for (unsigned Level : {2u, 3u}) {
    SCOPED_TRACE(Level);
    std::unique_ptr<Module> M = optimized(GlobalsIR, Level);
    for (const Row &R : Rows) {
      const GlobalVariable *GV = M->getGlobalVariable(R.Name);
      ASSERT_TRUE(GV) << R.Name;
      EXPECT_EQ(GV->isConstant(), R.Constant) << R.Name;
    }
  }
  // Levels 0 and 1 mark nothing.
  std::unique_ptr<Module> M = optimized(GlobalsIR, 1);
  EXPECT_FALSE(M->getGlobalVariable("only_loaded")->isConstant());
}

TEST_F(FoldConstantVariablesTest, MarkingIsReportedAsAChange) {
  std::unique_ptr<Module> M = bound(GlobalsIR);
  ModuleAnalysisManager MAM;
  EXPECT_FALSE(FoldConstantVariablesPass().run(*M, MAM).areAllPreserved());
  EXPECT_TRUE(M->getGlobalVariable("only_loaded")->isConstant());
  EXPECT_TRUE(FoldConstantVariablesPass().run(*M, MAM).areAllPreserved());
}

// Each global is written only through an address derived from it; set then
// get must see the value at every level.
const char DerivedWritesIR[] = R"(
@by_gep = global [4 x i32] zeroinitializer
@by_select = global i32 0
@other = global i32 0
@by_phi = global i32 0
@by_int = global i32 0
@by_returned = global i32 0

define internal ptr @same(ptr returned %p) noinline {
  ret ptr %p
}

define void @set(i32 %i, i32 %v) {
entry:
  %idx = and i32 %i, 3
  %wide = zext i32 %idx to i64
  %slot = getelementptr inbounds [4 x i32], ptr @by_gep, i64 0, i64 %wide
  store i32 %v, ptr %slot
  %odd = trunc i32 %i to i1
  %sel = select i1 %odd, ptr @other, ptr @by_select
  store i32 %v, ptr %sel
  br i1 %odd, label %left, label %join
left:
  br label %join
join:
  %phi = phi ptr [ @by_phi, %entry ], [ @by_phi, %left ]
  store i32 %v, ptr %phi
  %int = ptrtoint ptr @by_int to i64
  %back = inttoptr i64 %int to ptr
  store i32 %v, ptr %back
  %ret = call ptr @same(ptr @by_returned)
  store i32 %v, ptr %ret
  ret void
}

define i32 @get(i32 %i) {
  %idx = and i32 %i, 3
  %wide = zext i32 %idx to i64
  %slot = getelementptr inbounds [4 x i32], ptr @by_gep, i64 0, i64 %wide
  %a = load i32, ptr %slot
  %b = load i32, ptr @by_select
  %c = load i32, ptr @by_phi
  %d = load i32, ptr @by_int
  %e = load i32, ptr @by_returned
  %ab = mul i32 %a, 3
  %abc = add i32 %ab, %b
  %abcd = mul i32 %abc, 5
  %s = add i32 %abcd, %c
  %t = xor i32 %s, %d
  %u = sub i32 %t, %e
  ret i32 %u
}
)";

TEST_F(FoldConstantVariablesTest, WritesThroughDerivedAddressesKeepSetThenGet) {
  using Set = void(int32_t, int32_t);
  using Get = int32_t(int32_t);
  for (unsigned Level : {2u, 3u})
    for (bool Size : {false, true}) {
      SCOPED_TRACE(testing::Message() << "level " << Level << " size " << Size);
      std::unique_ptr<Module> Plain = bound(DerivedWritesIR);
      TestJit Reference;
      Reference.add(*Plain);
      auto *SetWant = Reference.function<Set>("set");
      auto *GetWant = Reference.function<Get>("get");
      ASSERT_TRUE(SetWant && GetWant);
      std::unique_ptr<Module> M = optimized(DerivedWritesIR, Level, Size);
      for (const GlobalVariable &GV : M->globals())
        EXPECT_FALSE(GV.isConstant()) << GV.getName().str();
      TestJit Optimised;
      Optimised.add(*M);
      auto *SetGot = Optimised.function<Set>("set");
      auto *GetGot = Optimised.function<Get>("get");
      ASSERT_TRUE(SetGot && GetGot);
      for (auto [I, V] : {std::pair{0, 7},
                          {1, -3},
                          {2, 100},
                          {3, 1 << 20},
                          {5, 9},
                          {-1, 42}}) {
        SetWant(I, V);
        SetGot(I, V);
        for (int32_t J = 0; J < 4; ++J)
          EXPECT_EQ(GetGot(J), GetWant(J)) << I << " " << V << " " << J;
      }
    }
}

int32_t hostTwice(int32_t X) { return 2 * X; }

TEST_F(FoldConstantVariablesTest, AHostFilledSlotIsCalledAtLevelTwo) {
  const char IR[] = R"(
@twice_Ptr = global ptr null

define i32 @call_twice(i32 %x) {
  %f = load ptr, ptr @twice_Ptr
  %r = call i32 %f(i32 %x)
  ret i32 %r
}
)";
  for (unsigned Level : {2u, 3u}) {
    SCOPED_TRACE(Level);
    std::unique_ptr<Module> M = optimized(IR, Level);
    EXPECT_FALSE(M->getGlobalVariable("twice_Ptr")->isConstant());
    // The engine takes over the machine and the module.
    trelk_TargetMachine *TM = machine(Level);
    Machines.erase(Level);
    TrelkJitRef Jit = trelk_CreateJIT(Context, TM);
    TrelkModuleRef Ref = trelk::wrap(M.release());
    trelk_JITRegisterModule(Jit, Ref);
    EXPECT_NE(trelk_JITRegisterExternalFunction(
                  Jit, nullptr, "twice", reinterpret_cast<void *>(&hostTwice)),
              nullptr);
    auto *Call = reinterpret_cast<int32_t (*)(int32_t)>(
        trelk_JITCompileFunction(Jit, Ref, "call_twice", nullptr));
    ASSERT_TRUE(Call);
    for (int32_t X : {0, 1, -21, 1 << 29})
      EXPECT_EQ(Call(X), hostTwice(X)) << X;
    trelk_DestroyJIT(Jit);
  }
}

TEST_F(FoldConstantVariablesTest, LoadsOfAConstantTableFold) {
  const char IR[] = R"(
@table = global [4 x i32] [i32 10, i32 20, i32 30, i32 40]

define i32 @third() {
  %p = getelementptr inbounds [4 x i32], ptr @table, i64 0, i64 2
  %v = load i32, ptr %p
  ret i32 %v
}

define i32 @at(i64 %i) {
  %p = getelementptr inbounds [4 x i32], ptr @table, i64 0, i64 %i
  %v = load i32, ptr %p
  ret i32 %v
}
)";
  for (unsigned Level : {2u, 3u}) {
    SCOPED_TRACE(Level);
    std::unique_ptr<Module> M = optimized(IR, Level);
    EXPECT_TRUE(M->getGlobalVariable("table")->isConstant());
    const auto *Ret = cast<ReturnInst>(
        M->getFunction("third")->getEntryBlock().getTerminator());
    const auto *Folded = dyn_cast<ConstantInt>(Ret->getReturnValue());
    ASSERT_TRUE(Folded) << print(*M);
    EXPECT_EQ(Folded->getSExtValue(), 30);

    TestJit Optimised;
    Optimised.add(*M);
    auto *At = Optimised.function<int32_t(int64_t)>("at");
    ASSERT_TRUE(At);
    for (int64_t I = 0; I < 4; ++I)
      EXPECT_EQ(At(I), 10 * (I + 1));
  }
}

} // namespace
