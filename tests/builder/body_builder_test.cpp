//===- body_builder_test.cpp - Bodies, labels, locals and arguments -------===//

#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"
#include "support/fixtures.h"
#include "support/jit.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Metadata.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Support/raw_ostream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;

namespace {

// RangesDecideComparisonsAfterO2 sets this triple and layout on its module before it builds and
// optimises the functions.
const char *const X86LinuxTriple = "x86_64-unknown-linux-gnu";
const char *const X86LinuxLayout =
    "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:"
    "64-S128";

// Each test starts with a fresh context and an empty module M, and the helpers build types,
// constants and functions in whatever module M points to. The usual path is declare, begin, a mix
// of trelk_ calls and direct IRBuilder calls, trelk_EndFunctionBody, then the verifier. The
// execution tests go on to compare JIT-compiled code with a C++ lambda of the same meaning, while
// the others inspect the instructions. Some tests run under alias names of this class, which just
// group them in the test output.
class BodyBuilderTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    M = trelk::unwrap(trelk_BeginModule(Context, "body"));
  }
  void TearDown() override { trelk_DestroyContext(Context); }

  LLVMContext &context() { return M->getContext(); }
  Type *intTy(unsigned Bits) { return Type::getIntNTy(context(), Bits); }
  // LLVM keeps one object per integer constant and context, so the tests can compare the returned
  // pointers to check for equal constants.
  ConstantInt *constant(unsigned Bits, uint64_t V) {
    return cast<ConstantInt>(ConstantInt::get(intTy(Bits), V));
  }

  // The function is created through LLVM directly, not through the declaration builder, so
  // parameter ranges have to be attached by hand with attachRanges.
  Function *declare(const Twine &Name, Type *Ret, ArrayRef<Type *> Params) {
    return Function::Create(FunctionType::get(Ret, Params, false),
                            GlobalValue::ExternalLinkage, Name, *M);
  }
  TrelkFunctionBodyBuilderRef begin(Function *F) {
    return trelk_BeginFunctionBody(trelk::wrap(F), nullptr);
  }
  // The returned builder shares its insertion point with the handle, so trelk_ calls and IRBuilder
  // calls can be mixed and keep their order.
  static TrelkCustomFunctionBodyBuilder &cxx(TrelkFunctionBodyBuilderRef B) {
    return *trelk::unwrap(B);
  }

  // Range entries as the declaration builder writes them.
  MDNode *range(Constant *Low, Constant *High, bool Signed) {
    // An entry holds the lower bound, the upper bound and a signedness flag. Both bounds belong to
    // the range, and the flag decides whether narrower bounds are sign-extended or zero-extended
    // to the parameter's width.
    return MDTuple::get(
        context(),
        {ConstantAsMetadata::get(Low), ConstantAsMetadata::get(High),
         ConstantAsMetadata::get(ConstantInt::getBool(context(), Signed))});
  }
  // An empty entry holds the place of a parameter without a range, because entries are matched to
  // parameters by position.
  MDNode *noRange() { return MDTuple::get(context(), {}); }
  // Entries must follow the order of the parameters. The tests attach them before the body is
  // begun and expect the node to be gone once trelk_EndFunctionBody has returned.
  void attachRanges(Function *F, ArrayRef<Metadata *> Entries) {
    F->setMetadata(FunctionAssumptionMetaName,
                   MDTuple::get(context(), Entries));
  }

  // The copy allows access by index, which the block's linked list does not offer. It is a
  // snapshot, so take it after the last instruction has been added.
  std::vector<Instruction *> instructions(BasicBlock &BB) {
    std::vector<Instruction *> Result;
    for (Instruction &I : BB)
      Result.push_back(&I);
    return Result;
  }

  TrelkContextRef Context = nullptr;
  Module *M = nullptr;
};

//===----------------------------------------------------------------------===//
// Generated bodies run as the same functions written in C++.
//===----------------------------------------------------------------------===//

using BodyExecutionTest = BodyBuilderTest;

TEST_F(BodyExecutionTest, SwitchWithDefaultAndSharedCases) {
  Type *I32 = intTy(32);
  Function *F = declare("classify", I32, {I32});
  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkLabelRef Default = trelk_CreateLabel(B, "default");
  TrelkValueRef Switch =
      trelk_CreateSwitch(B, trelk_LoadArgument(B, 0), Default, 5);
  struct Case {
    int32_t Key;
    int Target;
  };
  // Target is an index into both Targets and Results: key 100 leads to target 2, which returns 7.
  // Keys 2 and 3 share target 1, so five cases lead to four blocks.
  const Case Cases[] = {{1, 0}, {2, 1}, {3, 1}, {100, 2}, {-4, 3}};
  const int32_t Results[] = {10, 20, 7, 99};
  TrelkLabelRef Targets[4];
  // The labels may all ask for the same name, since LLVM makes block names unique within a
  // function and the code refers to blocks by handle.
  for (TrelkLabelRef &Target : Targets)
    Target = trelk_CreateLabel(B, "case");
  for (const Case &C : Cases)
    trelk_AddSwitchCase(B, Switch, trelk::wrap(constant(32, C.Key)),
                        Targets[C.Target]);
  for (int I = 0; I != 4; ++I) {
    // The block before each label already ends in the switch or in a return, so emitting the label
    // adds no fall-through branch.
    trelk_EmitLabel(B, Targets[I]);
    trelk_Return(B, trelk::wrap(constant(32, Results[I])));
  }
  trelk_EmitLabel(B, Default);
  // The cast gives 0xFFFFFFFF, which fits in 32 bits and is read back as the -1 of the reference.
  trelk_Return(B, trelk::wrap(constant(32, uint32_t(-1))));
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");
  EXPECT_EQ(cast<SwitchInst>(trelk::unwrap(Switch))->getNumCases(), 5u);

  auto Reference = [](int32_t X) {
    switch (X) {
    case 1:
      return 10;
    case 2:
    case 3:
      return 20;
    case 100:
      return 7;
    case -4:
      return 99;
    default:
      return -1;
    }
  };
  test::TestJit Jit;
  Jit.add(*M);
  auto *Run = Jit.function<int32_t(int32_t)>("classify");
  ASSERT_NE(Run, nullptr);
  // The inputs are the five keys, values next to them that must reach the default, and both ends
  // of the int32_t range.
  for (int32_t X : {-5, -4, 0, 1, 2, 3, 4, 99, 100, 101, INT32_MIN, INT32_MAX})
    EXPECT_EQ(Run(X), Reference(X)) << "x = " << X;
}

// Sum of i * i over 0 <= i < n, skipping multiples of 3: a loop over two
// locals, entered and left by falling through labels.
TEST_F(BodyExecutionTest, LoopOverLocals) {
  Type *I32 = intTy(32);
  Function *F = declare("sum", I32, {I32});
  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
  // A requested alignment of 0 asks for the default, which LocalAlignment shows to be the type's
  // preferred alignment.
  TrelkValueRef I = trelk_CreateLocalVariable(B, trelk::wrap(I32), "i", 0);
  TrelkValueRef Acc = trelk_CreateLocalVariable(B, trelk::wrap(I32), "acc", 0);
  // The locals start out uninitialised, so both need a store before the loop head loads them.
  trelk_StoreLocal(B, I, trelk::wrap(constant(32, 0)));
  trelk_StoreLocal(B, Acc, trelk::wrap(constant(32, 0)));
  TrelkLabelRef Head = trelk_CreateLabel(B, "head");
  TrelkLabelRef Body = trelk_CreateLabel(B, "body");
  TrelkLabelRef Add = trelk_CreateLabel(B, "add");
  TrelkLabelRef Next = trelk_CreateLabel(B, "next");
  TrelkLabelRef Exit = trelk_CreateLabel(B, "exit");

  // The entry block has no terminator yet, so emitting the label adds the branch that enters the
  // loop. The Goto further down supplies the back edge.
  trelk_EmitLabel(B, Head);
  Value *Counter = trelk::unwrap(trelk_LoadLocal(B, I));
  trelk_GotoIfElse(B,
                   trelk::wrap(IRB.CreateICmpSLT(
                       Counter, trelk::unwrap(trelk_LoadArgument(B, 0)))),
                   Body, Exit);
  trelk_EmitLabel(B, Body);
  // The block "add" is reached solely through "body", so V can be used there again without another
  // load.
  Value *V = trelk::unwrap(trelk_LoadLocal(B, I));
  Value *Skip =
      IRB.CreateICmpEQ(IRB.CreateSRem(V, IRB.getInt32(3)), IRB.getInt32(0));
  // A skipped value must still pass through "next", where i is incremented; going back to "head"
  // directly would repeat the same i forever.
  trelk_GotoIfElse(B, trelk::wrap(Skip), Next, Add);
  trelk_EmitLabel(B, Add);
  trelk_StoreLocal(
      B, Acc,
      trelk::wrap(IRB.CreateAdd(trelk::unwrap(trelk_LoadLocal(B, Acc)),
                                IRB.CreateMul(V, V))));
  // The "add" block has no terminator, so this label gives it the branch into "next", where both
  // paths meet.
  trelk_EmitLabel(B, Next);
  trelk_StoreLocal(B, I,
                   trelk::wrap(IRB.CreateAdd(
                       trelk::unwrap(trelk_LoadLocal(B, I)), IRB.getInt32(1))));
  // The jump back ends the block, so the "exit" label adds no branch of its own and the loop is
  // left through the comparison in "head" alone.
  trelk_Goto(B, Head);
  trelk_EmitLabel(B, Exit);
  trelk_Return(B, trelk_LoadLocal(B, Acc));
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");

  // For n = 7 the values 1, 2, 4 and 5 remain, giving 1 + 4 + 16 + 25 = 46. For n of 0 or below
  // the body is never entered and the sum is 0.
  auto Reference = [](int32_t N) {
    int32_t Sum = 0;
    for (int32_t K = 0; K < N; ++K)
      if (K % 3 != 0)
        Sum += K * K;
    return Sum;
  };
  test::TestJit Jit;
  Jit.add(*M);
  auto *Run = Jit.function<int32_t(int32_t)>("sum");
  ASSERT_NE(Run, nullptr);
  for (int32_t N : {-3, 0, 1, 2, 3, 4, 7, 50})
    EXPECT_EQ(Run(N), Reference(N)) << "n = " << N;
}

// A structure local written from the arguments, then cleared by a zero
// store when the flag is set: the memset must cover every byte of it.
TEST_F(BodyExecutionTest, ZeroAggregateClearsTheWholeLocal) {
  Type *I8 = intTy(8), *I16 = intTy(16), *I32 = intTy(32);
  // With natural alignment the fields lie at offsets 0, 2 and 4, with a padding byte after the
  // first. A clear that used the sum of the field sizes, 7 bytes, would miss the last byte of the
  // i32.
  auto *STy = StructType::get(context(), {I8, I16, I32});
  Function *F = declare("fields", I32, {I32, I32});
  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
  TrelkValueRef S = trelk_CreateLocalVariable(B, trelk::wrap(STy), "s", 0);
  Value *A = trelk::unwrap(trelk_LoadArgument(B, 1));
  // Starting from poison is fine because the three insertions replace every field before the value
  // is stored.
  Value *Fields = PoisonValue::get(STy);
  Fields = IRB.CreateInsertValue(Fields, IRB.CreateTrunc(A, I8), 0);
  Fields = IRB.CreateInsertValue(Fields, IRB.CreateTrunc(A, I16), 1);
  Fields = IRB.CreateInsertValue(Fields, A, 2);
  trelk_StoreLocal(B, S, trelk::wrap(Fields));
  TrelkLabelRef Clear = trelk_CreateLabel(B, "clear");
  TrelkLabelRef Done = trelk_CreateLabel(B, "done");
  // The "clear" block falls through into "done", so the load there sees either the stored fields
  // or the zeroes.
  trelk_GotoIfElse(
      B,
      trelk::wrap(IRB.CreateICmpNE(trelk::unwrap(trelk_LoadArgument(B, 0)),
                                   IRB.getInt32(0))),
      Clear, Done);
  trelk_EmitLabel(B, Clear);
  trelk_StoreLocal(B, S, trelk::wrap(ConstantAggregateZero::get(STy)));
  trelk_EmitLabel(B, Done);
  Value *Loaded = trelk::unwrap(trelk_LoadLocal(B, S));
  // Every field contributes to the result, so a field that was not fully cleared changes the sum.
  Value *Sum = IRB.CreateAdd(
      IRB.CreateAdd(IRB.CreateSExt(IRB.CreateExtractValue(Loaded, 0), I32),
                    IRB.CreateSExt(IRB.CreateExtractValue(Loaded, 1), I32)),
      IRB.CreateExtractValue(Loaded, 2));
  trelk_Return(B, trelk::wrap(Sum));
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");

  // For A = 0x7F80 the fields are -128, 32640 and 32640, which add up to 65152. The sum is taken
  // in uint32_t so that it wraps like the IR add.
  auto Reference = [](int32_t Flag, int32_t A) -> int32_t {
    if (Flag)
      return 0;
    return int32_t(uint32_t(int8_t(A)) + uint32_t(int16_t(A)) + uint32_t(A));
  };
  test::TestJit Jit;
  Jit.add(*M);
  auto *Run = Jit.function<int32_t(int32_t, int32_t)>("fields");
  ASSERT_NE(Run, nullptr);
  for (int32_t Flag : {0, 1, -7})
    for (int32_t A : {0, 5, -1, 0x7F80, 0x01020304, INT32_MIN})
      EXPECT_EQ(Run(Flag, A), Reference(Flag, A))
          << "flag = " << Flag << ", a = " << A;
}

// Once parameter 0 has a slot, its reads see what the body stored there;
// parameter 1 is still read directly.
TEST_F(BodyExecutionTest, ArgumentsAndParameterSlots) {
  Type *I32 = intTy(32);
  Function *F = declare("mirrored", I32, {I32, I32});
  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
  TrelkValueRef Slot = trelk_CreateLocalVariable(B, trelk::wrap(I32), "x", 0);
  // The slot must receive the argument before it is registered on the next line. Once registered,
  // trelk_LoadArgument(B, 0) would load from the slot and no longer give the incoming value.
  trelk_StoreLocal(B, Slot, trelk_LoadArgument(B, 0));
  // The map is keyed by parameter index. From here on a read of parameter 0 becomes a load of this
  // alloca.
  IRB.getParameterSlots()[0] = trelk::unwrap<AllocaInst>(Slot);
  Value *X = trelk::unwrap(trelk_LoadArgument(B, 0));
  Value *Y = trelk::unwrap(trelk_LoadArgument(B, 1));
  // X was loaded before this store and keeps the old value; the read of parameter 0 below is a new
  // load and sees the sum.
  trelk_StoreLocal(B, Slot, trelk::wrap(IRB.CreateAdd(X, Y)));
  Value *Result = IRB.CreateSub(
      IRB.CreateMul(trelk::unwrap(trelk_LoadArgument(B, 0)), IRB.getInt32(2)),
      trelk::unwrap(trelk_LoadArgument(B, 1)));
  trelk_Return(B, trelk::wrap(Result));
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");

  // For x = 3 and y = 1 the slot holds 4 and the result is 4 * 2 - 1 = 7; reading the original
  // argument would give 5. Unsigned arithmetic matches the wrapping IR operations, whereas signed
  // overflow would be undefined for inputs such as INT32_MAX.
  auto Reference = [](int32_t X, int32_t Y) {
    return int32_t((uint32_t(X) + uint32_t(Y)) * 2u - uint32_t(Y));
  };
  test::TestJit Jit;
  Jit.add(*M);
  auto *Run = Jit.function<int32_t(int32_t, int32_t)>("mirrored");
  ASSERT_NE(Run, nullptr);
  for (int32_t X : {0, 3, -9, INT32_MAX})
    for (int32_t Y : {0, 1, -100, INT32_MIN})
      EXPECT_EQ(Run(X, Y), Reference(X, Y)) << "x = " << X << ", y = " << Y;
}

//===----------------------------------------------------------------------===//
// Parameter ranges become assumptions that the optimiser uses.
//===----------------------------------------------------------------------===//

class BodyRangeTest : public BodyBuilderTest {
protected:
  // The constant that every return of F gives, null when F does not fold to
  // one.
  static ConstantInt *foldedReturn(Function &F) {
    // The optimiser may leave several returns, so they must all agree. Equal constants are the
    // same object, which makes the pointer comparison sufficient. F must return a value.
    ConstantInt *Result = nullptr;
    for (BasicBlock &BB : F)
      if (auto *Ret = dyn_cast<ReturnInst>(BB.getTerminator())) {
        auto *C = dyn_cast<ConstantInt>(Ret->getReturnValue());
        if (!C || (Result && Result != C))
          return nullptr;
        Result = C;
      }
    return Result;
  }

  // The managers refer to one another, so they are declared from the innermost to the outermost
  // and destroyed in the opposite order. The analyses must be registered and the proxies crossed
  // before the pipeline runs, or passes would ask for analyses that no manager knows.
  static void runO2(Module &Mod) {
    LoopAnalysisManager LAM;
    FunctionAnalysisManager FAM;
    CGSCCAnalysisManager CGAM;
    ModuleAnalysisManager MAM;
    PassBuilder PB;
    PB.registerModuleAnalyses(MAM);
    PB.registerCGSCCAnalyses(CGAM);
    PB.registerFunctionAnalyses(FAM);
    PB.registerLoopAnalyses(LAM);
    PB.crossRegisterProxies(LAM, FAM, CGAM, MAM);
    PB.buildPerModuleDefaultPipeline(OptimizationLevel::O2).run(Mod, MAM);
  }
};

TEST_F(BodyRangeTest, RangesDecideComparisonsAfterO2) {
  // Low and High are raw bits at BoundBits width and Rhs is raw bits at ParamBits width. Expected
  // is the outcome that "parameter Pred Rhs" must have for every value in the range.
  struct Case {
    unsigned ParamBits, BoundBits;
    uint64_t Low, High;
    bool Signed;
    CmpInst::Predicate Pred;
    uint64_t Rhs;
    bool Expected;
  };
  // Comparisons exactly at the bounds show that both ends belong to the range: for 100 to 200,
  // "below 100" and "above 200" must be false. 0xFFFFFFCE is -50 in 32 bits, so "greater than
  // 0xFFFFFFCD", which is -51, holds throughout. In the last row the 32-bit minimum must widen to
  // 0xFFFFFFFF80000000 for the comparison to fold.
  const Case Cases[] = {
      // Bounds as wide as the parameter.
      {32, 32, 100, 200, false, CmpInst::ICMP_ULT, 100, false},
      {32, 32, 100, 200, false, CmpInst::ICMP_UGT, 200, false},
      {32, 32, 100, 200, false, CmpInst::ICMP_ULT, 201, true},
      {32, 32, 0xFFFFFFCE, 50, true, CmpInst::ICMP_SLT, 0xFFFFFFCE, false},
      {32, 32, 0xFFFFFFCE, 50, true, CmpInst::ICMP_SGT, 50, false},
      {32, 32, 0xFFFFFFCE, 50, true, CmpInst::ICMP_SGT, 0xFFFFFFCD, true},
      // Narrower bounds: zero-extended when unsigned, so 0xF0 is 240...
      {32, 8, 0x10, 0xF0, false, CmpInst::ICMP_UGT, 240, false},
      {32, 8, 0x10, 0xF0, false, CmpInst::ICMP_ULT, 16, false},
      {16, 8, 0, 0xFF, false, CmpInst::ICMP_UGT, 255, false},
      // ...and sign-extended when signed, so 0xF0 is -16.
      {32, 8, 0xF0, 0xF8, true, CmpInst::ICMP_SLT, 0, true},
      {32, 8, 0xF0, 0xF8, true, CmpInst::ICMP_SGT, 0xFFFFFFF8, false},
      {64, 32, 0x80000000, 0x7FFFFFFF, true, CmpInst::ICMP_SLT,
       0xFFFFFFFF80000000, false},
  };
  M->setTargetTriple(Triple(X86LinuxTriple));
  M->setDataLayout(X86LinuxLayout);

  // This builds a function that returns a single comparison of its parameter. The version without
  // a range is the control, showing that the fold comes from the range and not from the comparison
  // itself.
  auto Build = [&](const Case &C, const std::string &Name, bool WithRange) {
    Type *Ty = intTy(C.ParamBits);
    Function *F = declare(Name, intTy(1), {Ty});
    if (WithRange)
      attachRanges(F, {range(constant(C.BoundBits, C.Low),
                             constant(C.BoundBits, C.High), C.Signed)});
    TrelkFunctionBodyBuilderRef B = begin(F);
    Value *Cmp =
        cxx(B).CreateICmp(C.Pred, trelk::unwrap(trelk_LoadArgument(B, 0)),
                          constant(C.ParamBits, C.Rhs));
    trelk_Return(B, trelk::wrap(Cmp));
    trelk_EndFunctionBody(B);
    // Ending the body must leave no range metadata behind, whether or not there was any at the
    // start.
    EXPECT_EQ(F->getMetadata(FunctionAssumptionMetaName), nullptr) << Name;
  };
  for (size_t I = 0; I != std::size(Cases); ++I) {
    Build(Cases[I], "f" + std::to_string(I), true);
    Build(Cases[I], "plain" + std::to_string(I), false);
  }
  // Verifying on both sides of the optimiser tells malformed output of the builder apart from a
  // problem that appears during optimisation.
  ASSERT_EQ(test::verify(*M), "");
  runO2(*M);
  ASSERT_EQ(test::verify(*M), "");

  for (size_t I = 0; I != std::size(Cases); ++I) {
    SCOPED_TRACE("case " + std::to_string(I));
    ConstantInt *Folded =
        foldedReturn(*M->getFunction("f" + std::to_string(I)));
    // A null result means that the comparison did not fold, so the assumption had no effect.
    ASSERT_NE(Folded, nullptr);
    EXPECT_EQ(Folded->isOne(), Cases[I].Expected);
    // Without the range the comparison stays.
    EXPECT_EQ(foldedReturn(*M->getFunction("plain" + std::to_string(I))),
              nullptr);
  }
}

TEST_F(BodyRangeTest, WithoutRangesNothingIsEmitted) {
  Type *I32 = intTy(32);
  Function *Bare = declare("bare", I32, {I32, I32});
  Function *Empty = declare("empty", I32, {I32, I32});
  // The two functions cover both ways of having no range: no metadata at all, and metadata whose
  // entries are empty.
  attachRanges(Empty, {noRange(), noRange()});
  for (Function *F : {Bare, Empty}) {
    TrelkFunctionBodyBuilderRef B = begin(F);
    trelk_Return(B, trelk_LoadArgument(B, 1));
    trelk_EndFunctionBody(B);
    // The return is the sole instruction, as reading an argument without a slot emits nothing.
    EXPECT_EQ(F->getEntryBlock().size(), 1u) << F->getName().str();
    EXPECT_EQ(F->getMetadata(FunctionAssumptionMetaName), nullptr);
  }
  // The check covers the whole module: creating an assumption would have added a declaration of
  // the intrinsic.
  EXPECT_EQ(Intrinsic::getDeclarationIfExists(M, Intrinsic::assume), nullptr);
  EXPECT_EQ(test::verify(*M), "");
}

// Two assumptions per parameter with a range, lower bound first, at the top
// of the entry block in front of the locals, also when the body ends in
// another block.
TEST_F(BodyRangeTest, AssumptionsLeadTheEntryBlock) {
  Type *I8 = intTy(8), *I32 = intTy(32);
  Function *F = declare("placed", I32, {I32, I32, I32});
  // Parameter 0 is limited to -3 to 3, parameter 1 has no range, and parameter 2 has i8 bounds of
  // 1 and 9 that must be widened to its i32 type.
  attachRanges(F, {range(constant(32, uint32_t(-3)), constant(32, 3), true),
                   noRange(), range(constant(8, 1), constant(8, 9), false)});
  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
  Value *Sum = IRB.CreateAdd(trelk::unwrap(trelk_LoadArgument(B, 0)),
                             trelk::unwrap(trelk_LoadArgument(B, 2)));
  // Both locals are created after the addition, yet must end up in front of it and behind the
  // assumptions.
  TrelkValueRef P = trelk_CreateLocalVariable(B, trelk::wrap(I32), "p", 0);
  TrelkValueRef Q = trelk_CreateLocalVariable(B, trelk::wrap(I8), "q", 0);
  trelk_StoreLocal(B, P, trelk::wrap(Sum));
  TrelkLabelRef Exit = trelk_CreateLabel(B, "exit");
  // Emitting the label moves the insertion point out of the entry block, so the assumptions cannot
  // simply be placed where the builder stands when the body ends.
  trelk_EmitLabel(B, Exit);
  trelk_Return(B, trelk_LoadLocal(B, P));
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");

  std::vector<Instruction *> Entry = instructions(F->getEntryBlock());
  // Two ranges with two bounds each give four pairs of comparison and assumption, hence 8
  // instructions. The other 5 are the two allocas, the addition, the store and the branch to
  // "exit".
  ASSERT_EQ(Entry.size(), 8u + 5u);
  struct Expectation {
    unsigned Arg;
    CmpInst::Predicate Pred;
    uint64_t Bound;
  };
  const Expectation Expected[] = {{0, CmpInst::ICMP_SGE, uint32_t(-3)},
                                  {0, CmpInst::ICMP_SLE, 3},
                                  {2, CmpInst::ICMP_UGE, 1},
                                  {2, CmpInst::ICMP_ULE, 9}};
  for (unsigned K = 0; K != 4; ++K) {
    SCOPED_TRACE("assumption " + std::to_string(K));
    // Pair K takes positions 2K and 2K + 1, the comparison before the assumption that uses it.
    auto *Cmp = dyn_cast<ICmpInst>(Entry[2 * K]);
    ASSERT_NE(Cmp, nullptr);
    EXPECT_EQ(Cmp->getPredicate(), Expected[K].Pred);
    EXPECT_EQ(Cmp->getOperand(0), F->getArg(Expected[K].Arg));
    // The bounds of parameter 2 were given as i8, so finding the i32 constants here shows that
    // they were extended to the parameter's type.
    EXPECT_EQ(Cmp->getOperand(1), constant(32, Expected[K].Bound));
    auto *Assume = dyn_cast<AssumeInst>(Entry[2 * K + 1]);
    ASSERT_NE(Assume, nullptr);
    EXPECT_EQ(Assume->getArgOperand(0), Cmp);
  }
  // The later local comes first, because each new one is placed at the top of the block.
  EXPECT_EQ(Entry[8], trelk::unwrap(Q));
  EXPECT_EQ(Entry[9], trelk::unwrap(P));
  EXPECT_EQ(Entry[10], Sum);
}

// The assumptions take the debug location of the instruction they precede,
// not the builder's current one.
TEST_F(BodyRangeTest, AssumptionsTakeTheFirstInstructionsLocation) {
  Type *I32 = intTy(32);
  Function *F = declare("located", I32, {I32});
  attachRanges(F, {range(constant(32, 0), constant(32, 9), false)});
  // A debug location needs a scope, and the verifier accepts locations in a function just when
  // they belong to its own subprogram.
  DISubprogram *SP = test::attachSubprogram(*F);

  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
  IRB.SetCurrentDebugLocation(DILocation::get(context(), 5, 0, SP));
  Value *Sum =
      IRB.CreateAdd(trelk::unwrap(trelk_LoadArgument(B, 0)), IRB.getInt32(1));
  trelk_Return(B, trelk::wrap(Sum));
  IRB.SetCurrentDebugLocation(DILocation::get(context(), 9, 0, SP));
  trelk_EndFunctionBody(B);
  ASSERT_EQ(test::verify(*M), "");

  std::vector<Instruction *> Entry = instructions(F->getEntryBlock());
  // The six are two pairs of comparison and assumption, the addition and the return. The lower
  // bound of 0 gets its pair even though it holds for every unsigned value.
  ASSERT_EQ(Entry.size(), 6u);
  for (unsigned K = 0; K != 4; ++K) {
    ASSERT_TRUE(Entry[K]->getDebugLoc()) << K;
    EXPECT_EQ(Entry[K]->getDebugLoc().getLine(), 5u) << K;
  }
  EXPECT_EQ(Entry[4], Sum);
}

//===----------------------------------------------------------------------===//
// Shapes of the emitted IR.
//===----------------------------------------------------------------------===//

using BodyShapeTest = BodyBuilderTest;

TEST_F(BodyShapeTest, BeginAndLabels) {
  Function *F = declare("labels", Type::getVoidTy(context()), {});
  // A block that already exists shows that the builder appends its own entry block behind it.
  // "before" thus stays the function's first block.
  BasicBlock *Before = BasicBlock::Create(context(), "before", F);
  TrelkFunctionBodyBuilderRef B = begin(F);
  BasicBlock *Entry = cxx(B).GetInsertBlock();
  EXPECT_EQ(Entry->getName(), "entry");
  EXPECT_EQ(Entry->getPrevNode(), Before);
  EXPECT_EQ(cxx(B).GetInsertPoint(), Entry->end());
  // The fixture's begin passes null as the debug module, and the builder must report the same.
  EXPECT_EQ(cxx(B).getDebugModule(), nullptr);
  EXPECT_TRUE(cxx(B).getParameterSlots().empty());

  BasicBlock *Named = trelk::unwrap(trelk_CreateLabel(B, "named"));
  BasicBlock *Unnamed = trelk::unwrap(trelk_CreateLabel(B, ""));
  EXPECT_EQ(Named->getName(), "named");
  EXPECT_FALSE(Unnamed->hasName());
  EXPECT_EQ(&F->back(), Unnamed);
  EXPECT_EQ(Unnamed->getPrevNode(), Named);
  EXPECT_EQ(Named->getPrevNode(), Entry);
  // Creating labels appends blocks to the function but must not move the insertion point; that is
  // the task of trelk_EmitLabel.
  EXPECT_EQ(cxx(B).GetInsertBlock(), Entry);

  // Every block needs a terminator for the function to verify, and this branch also makes the
  // builder's entry block reachable from "before".
  IRBuilder<>(Before).CreateBr(Entry);
  // The explicit jump ends the block, so emitting the label next must not add a second terminator.
  trelk_Goto(B, trelk::wrap(Named));
  trelk_EmitLabel(B, trelk::wrap(Named));
  trelk_Goto(B, trelk::wrap(Unnamed));
  trelk_EmitLabel(B, trelk::wrap(Unnamed));
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  EXPECT_EQ(test::verify(*M), "");
}

TEST_F(BodyShapeTest, EmitLabelBranchesOnlyWithoutATerminator) {
  struct Case {
    const char *Name;
    // Fills the entry block before the label is emitted there.
    std::function<void(TrelkFunctionBodyBuilderRef, TrelkLabelRef Other)> Fill;
    bool ExpectBranch;
  };
  const Case Cases[] = {
      {"empty block", [](TrelkFunctionBodyBuilderRef, TrelkLabelRef) {}, true},
      {"code without terminator",
       [](TrelkFunctionBodyBuilderRef B, TrelkLabelRef) {
         TrelkCustomFunctionBodyBuilder &IRB = *trelk::unwrap(B);
         IRB.CreateAdd(trelk::unwrap(trelk_LoadArgument(B, 0)),
                       IRB.getInt32(1));
       },
       true},
      {"after return",
       [](TrelkFunctionBodyBuilderRef B, TrelkLabelRef) {
         trelk_Return(B, trelk_LoadArgument(B, 0));
       },
       false},
      {"after goto",
       [](TrelkFunctionBodyBuilderRef B, TrelkLabelRef Other) {
         trelk_Goto(B, Other);
       },
       false},
      {"after unreachable",
       [](TrelkFunctionBodyBuilderRef B, TrelkLabelRef) {
         trelk_Unreachable(B);
       },
       false},
      // The block's last instruction decides, not the one before the
      // insertion point.
      {"insertion point before the terminator",
       [](TrelkFunctionBodyBuilderRef B, TrelkLabelRef) {
         trelk_Return(B, trelk_LoadArgument(B, 0));
         TrelkCustomFunctionBodyBuilder &IRB = *trelk::unwrap(B);
         // The builder now stands in front of the return. Judging by the insertion point would put
         // a branch there and leave two terminators in the block.
         IRB.SetInsertPoint(IRB.GetInsertBlock()->getTerminator());
       },
       false},
  };
  Type *I32 = intTy(32);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Function *F = declare(C.Name, I32, {I32});
    TrelkFunctionBodyBuilderRef B = begin(F);
    TrelkLabelRef Label = trelk_CreateLabel(B, "label");
    TrelkLabelRef Other = trelk_CreateLabel(B, "other");
    C.Fill(B, Other);
    BasicBlock &Entry = F->getEntryBlock();
    // The size is taken after Fill and before the label, so the comparison below counts just what
    // trelk_EmitLabel added.
    size_t Size = Entry.size();
    trelk_EmitLabel(B, Label);

    EXPECT_EQ(cxx(B).GetInsertBlock(), trelk::unwrap(Label));
    EXPECT_EQ(cxx(B).GetInsertPoint(), trelk::unwrap(Label)->end());
    // ExpectBranch counts as 0 or 1 here: the empty block must grow from 0 to 1 instruction, and a
    // terminated one must keep its size.
    ASSERT_EQ(Entry.size(), Size + C.ExpectBranch);
    if (C.ExpectBranch) {
      auto *Br = dyn_cast<BranchInst>(&Entry.back());
      ASSERT_NE(Br, nullptr);
      EXPECT_TRUE(Br->isUnconditional());
      EXPECT_EQ(Br->getSuccessor(0), trelk::unwrap(Label));
    }
    // Both labels get a body in every case, even when nothing jumps to them, because a block
    // without a terminator would fail verification at the end.
    trelk_Return(B, trelk_LoadArgument(B, 0));
    trelk_EmitLabel(B, Other);
    trelk_Return(B, trelk_LoadArgument(B, 0));
    trelk_EndFunctionBody(B);
  }
  EXPECT_EQ(test::verify(*M), "");
}

TEST_F(BodyShapeTest, ReturnWithoutValue) {
  Type *VoidTy = Type::getVoidTy(context());
  Function *Callee = declare("callee", VoidTy, {});
  Function *F = declare("caller", VoidTy, {});
  TrelkFunctionBodyBuilderRef B = begin(F);
  // The call has type void, so it serves as a value that is present but carries nothing to return.
  Value *VoidValue = cxx(B).CreateCall(Callee);
  TrelkLabelRef Other = trelk_CreateLabel(B, "other");
  // Both targets are the same block, so the entry block gets its terminator here and the label
  // that follows adds no branch.
  trelk_GotoIfElse(B, trelk::wrap(cxx(B).getTrue()), Other, Other);
  trelk_EmitLabel(B, Other);
  trelk_Return(B, trelk::wrap(VoidValue));
  // Nothing branches to this block, which is valid IR. It was created last, so F->back() finds it
  // in the check below.
  trelk_EmitLabel(B, trelk_CreateLabel(B, "last"));
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);

  // Returning a void value and returning null must both become a return without an operand.
  for (BasicBlock *BB : {trelk::unwrap(Other), &F->back()}) {
    auto *Ret = dyn_cast<ReturnInst>(BB->getTerminator());
    ASSERT_NE(Ret, nullptr);
    EXPECT_EQ(Ret->getReturnValue(), nullptr);
  }
  EXPECT_EQ(test::verify(*M), "");
}

// New locals stand in front of earlier ones and of the body's code, in the
// data layout's alloca address space; the insertion point stays.
TEST_F(BodyShapeTest, LocalsAtTheTopInReverseOrder) {
  for (const char *Layout : {"", "e-A5"}) {
    SCOPED_TRACE(Layout);
    // Each pass replaces M with a new module, so that intTy and declare work under the layout
    // being tested. TearDown still destroys just the context.
    M = trelk::unwrap(trelk_BeginModule(Context, Layout));
    M->setDataLayout(Layout);
    // "e-A5" places allocas in address space 5, and the slots below must follow what the layout
    // says.
    unsigned AddrSpace = M->getDataLayout().getAllocaAddrSpace();
    Type *I8 = intTy(8), *I32 = intTy(32), *I64 = intTy(64);
    auto *Pair = StructType::get(context(), {I8, I32});
    Function *F = declare("locals", I32, {I32});
    TrelkFunctionBodyBuilderRef B = begin(F);
    TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
    // This instruction comes first in time, so the test can show that locals created later are
    // still placed above it.
    Value *Code =
        IRB.CreateAdd(trelk::unwrap(trelk_LoadArgument(B, 0)), IRB.getInt32(1));
    auto Local = [&](Type *Ty, const char *Name) {
      return trelk::unwrap<AllocaInst>(
          trelk_CreateLocalVariable(B, trelk::wrap(Ty), Name, 0));
    };
    AllocaInst *First = Local(I32, "first");
    AllocaInst *Second = Local(I64, "second");
    AllocaInst *Third = Local(Pair, "");
    // Placing the allocas at the top must leave the insertion point at the end of the block, or
    // the code that follows would land among the locals.
    EXPECT_EQ(IRB.GetInsertPoint(), F->getEntryBlock().end());
    trelk_StoreLocal(B, trelk::wrap(First), trelk::wrap(Code));
    trelk_StoreLocal(B, trelk::wrap(Third),
                     trelk::wrap(ConstantAggregateZero::get(Pair)));
    trelk_Return(B, trelk_LoadLocal(B, trelk::wrap(First)));
    trelk_EndFunctionBody(B);
    EXPECT_EQ(test::verify(*M), "");

    std::vector<Instruction *> Entry = instructions(F->getEntryBlock());
    ASSERT_GE(Entry.size(), 4u);
    EXPECT_EQ(Entry[0], Third);
    EXPECT_EQ(Entry[1], Second);
    EXPECT_EQ(Entry[2], First);
    EXPECT_EQ(Entry[3], Code);
    EXPECT_EQ(First->getName(), "first");
    EXPECT_FALSE(Third->hasName());
    for (AllocaInst *Slot : {First, Second, Third}) {
      EXPECT_EQ(Slot->getAddressSpace(), AddrSpace);
      EXPECT_FALSE(Slot->isArrayAllocation());
    }
    EXPECT_EQ(Second->getAllocatedType(), I64);
  }
}

TEST_F(BodyShapeTest, LocalAlignment) {
  // i64 has ABI alignment 4 and preferred alignment 8 here.
  M->setDataLayout("e-i64:32:64");
  // Each pair is the request and the resulting alignment. A request of 0 gives the preferred
  // alignment of 8. Others are rounded down to a power of two: 24 becomes 16, 7 becomes 4 and 3
  // becomes 2. A request of 1 is kept although it lies below the ABI alignment of 4.
  const std::pair<uint32_t, uint64_t> Cases[] = {
      {0, 8}, {24, 16}, {1, 1}, {3, 2}, {7, 4}, {16, 16}, {4096, 4096}};
  Function *F = declare("aligned", Type::getVoidTy(context()), {});
  TrelkFunctionBodyBuilderRef B = begin(F);
  for (auto [Requested, Expected] : Cases) {
    auto *Slot = trelk::unwrap<AllocaInst>(trelk_CreateLocalVariable(
        B, trelk::wrap(intTy(64)), "slot", Requested));
    EXPECT_EQ(Slot->getAlign().value(), Expected) << Requested;
  }
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  EXPECT_EQ(test::verify(*M), "");
}

TEST_F(BodyShapeTest, StoreLocalZeroAggregatesBecomeMemset) {
  Type *I1 = intTy(1), *I8 = intTy(8), *I16 = intTy(16), *I32 = intTy(32);
  // The i16 has to start at an even offset, so a padding byte follows the i8 and the structure
  // takes 4 bytes, not 3.
  auto *Gapped = StructType::get(context(), {I8, I16});
  struct Case {
    Constant *Value;
    int64_t MemsetBytes; // -1: a plain store
  };
  // Zero aggregates, including vectors, become a memset over their full size: the structure's 4
  // bytes contain its padding, and three i1 elements fit in 1 byte. An empty structure still gets
  // a memset, of length 0. Scalar zeroes, a structure with a non-zero field and an undefined value
  // stay plain stores.
  const Case Cases[] = {
      {ConstantAggregateZero::get(Gapped), 4},
      {ConstantAggregateZero::get(ArrayType::get(I8, 3)), 3},
      {ConstantAggregateZero::get(FixedVectorType::get(I32, 4)), 16},
      {ConstantAggregateZero::get(FixedVectorType::get(I1, 3)), 1},
      {ConstantAggregateZero::get(StructType::get(context())), 0},
      {ConstantInt::get(I32, 0), -1},
      {ConstantFP::get(Type::getDoubleTy(context()), 0.0), -1},
      {ConstantStruct::get(Gapped,
                           {ConstantInt::get(I8, 1), ConstantInt::get(I16, 0)}),
       -1},
      {UndefValue::get(Gapped), -1},
  };
  const DataLayout &DL = M->getDataLayout();
  Function *F = declare("stores", Type::getVoidTy(context()), {});
  TrelkFunctionBodyBuilderRef B = begin(F);
  for (const Case &C : Cases) {
    std::string Text;
    raw_string_ostream(Text) << *C.Value;
    SCOPED_TRACE(Text);
    TrelkValueRef Slot =
        trelk_CreateLocalVariable(B, trelk::wrap(C.Value->getType()), "", 0);
    Value *Stored =
        trelk::unwrap(trelk_StoreLocal(B, Slot, trelk::wrap(C.Value)));
    // The returned value must be the instruction just appended. The alloca of the same round went
    // to the top of the block and does not disturb this check.
    ASSERT_EQ(Stored, &cxx(B).GetInsertBlock()->back());
    if (C.MemsetBytes < 0) {
      auto *Store = dyn_cast<StoreInst>(Stored);
      ASSERT_NE(Store, nullptr);
      EXPECT_EQ(Store->getValueOperand(), C.Value);
      EXPECT_EQ(Store->getPointerOperand(), trelk::unwrap(Slot));
      EXPECT_FALSE(Store->isVolatile());
      // A plain store uses the ABI alignment of the type, while the memset checked below claims an
      // alignment of just 1.
      EXPECT_EQ(Store->getAlign(), DL.getABITypeAlign(C.Value->getType()));
      continue;
    }
    auto *Memset = dyn_cast<MemSetInst>(Stored);
    ASSERT_NE(Memset, nullptr);
    EXPECT_EQ(Memset->getDest(), trelk::unwrap(Slot));
    EXPECT_EQ(Memset->getValue(), ConstantInt::get(I8, 0));
    // The length is compared as an i64 constant, which holds whatever the size of the type being
    // cleared.
    EXPECT_EQ(Memset->getLength(), ConstantInt::get(intTy(64), C.MemsetBytes));
    EXPECT_FALSE(Memset->isVolatile());
    EXPECT_EQ(Memset->getDestAlign(), MaybeAlign(1));
    EXPECT_EQ(Memset->getAAMetadata(), AAMDNodes());
  }
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  EXPECT_EQ(test::verify(*M), "");
}

TEST_F(BodyShapeTest, LoadLocalAndLoadArgument) {
  // An i64 has ABI alignment 4 and preferred alignment 8 under this layout, so the check for 4
  // below tells the two apart.
  M->setDataLayout("e-i64:32:64");
  Type *I32 = intTy(32), *I64 = intTy(64);
  Function *F = declare("arguments", I64, {I32, I64});
  TrelkFunctionBodyBuilderRef B = begin(F);
  BasicBlock &Entry = F->getEntryBlock();

  // Without a slot: the arguments themselves, and nothing is emitted.
  EXPECT_EQ(trelk::unwrap(trelk_LoadArgument(B, 0)), F->getArg(0));
  EXPECT_EQ(trelk::unwrap(trelk_LoadArgument(B, 1)), F->getArg(1));
  EXPECT_TRUE(Entry.empty());

  TrelkValueRef Slot = trelk_CreateLocalVariable(B, trelk::wrap(I64), "y", 0);
  // The address of a local is its alloca, so asking for it emits nothing and the block still holds
  // one instruction.
  EXPECT_EQ(trelk_LoadLocalAddress(B, Slot), Slot);
  EXPECT_EQ(Entry.size(), 1u);
  // The argument is stored while parameter 1 still has no slot; after the registration below, the
  // same read would load from the slot.
  trelk_StoreLocal(B, Slot, trelk_LoadArgument(B, 1));
  cxx(B).getParameterSlots()[1] = trelk::unwrap<AllocaInst>(Slot);

  // With a slot: a new load of it on every read.
  Value *Loads[] = {trelk::unwrap(trelk_LoadArgument(B, 1)),
                    trelk::unwrap(trelk_LoadArgument(B, 1)),
                    trelk::unwrap(trelk_LoadLocal(B, Slot))};
  // Loads must not be reused, since a store to the slot between two reads has to be visible to the
  // second.
  EXPECT_NE(Loads[0], Loads[1]);
  for (Value *V : Loads) {
    auto *Load = dyn_cast<LoadInst>(V);
    ASSERT_NE(Load, nullptr);
    EXPECT_EQ(Load->getPointerOperand(), trelk::unwrap(Slot));
    EXPECT_EQ(Load->getType(), I64);
    EXPECT_EQ(Load->getAlign(), Align(4));
    EXPECT_FALSE(Load->isVolatile());
    EXPECT_FALSE(Load->hasName());
  }
  // Giving parameter 1 a slot must not change how parameter 0 is read.
  EXPECT_EQ(trelk::unwrap(trelk_LoadArgument(B, 0)), F->getArg(0));
  trelk_Return(B, trelk::wrap(Loads[1]));
  trelk_EndFunctionBody(B);
  EXPECT_EQ(test::verify(*M), "");
}

TEST_F(BodyShapeTest, StackAndFramePointers) {
  // Pointers of address space 0 even where allocas live elsewhere.
  M->setDataLayout("e-A5");
  PointerType *Ptr = PointerType::get(context(), 0);
  Function *F = declare("pointers", Ptr, {});
  TrelkFunctionBodyBuilderRef B = begin(F);
  auto *Stack = dyn_cast<CallInst>(trelk::unwrap(trelk_GetStackPointer(B)));
  auto *Frame = dyn_cast<CallInst>(trelk::unwrap(trelk_GetFramePointer(B)));
  trelk_Return(B, trelk::wrap(Frame));
  trelk_EndFunctionBody(B);

  ASSERT_NE(Stack, nullptr);
  ASSERT_NE(Frame, nullptr);
  EXPECT_EQ(Stack->getIntrinsicID(), Intrinsic::stacksave);
  // The intrinsic is overloaded on its pointer type, and the suffix p0 shows that address space 0
  // was chosen despite the layout's alloca address space of 5.
  EXPECT_EQ(Stack->getCalledFunction()->getName(), "llvm.stacksave.p0");
  EXPECT_EQ(Stack->arg_size(), 0u);
  EXPECT_EQ(Frame->getIntrinsicID(), Intrinsic::frameaddress);
  EXPECT_EQ(Frame->getCalledFunction()->getName(), "llvm.frameaddress.p0");
  ASSERT_EQ(Frame->arg_size(), 1u);
  // Level 0 asks for the frame of the current function; higher levels would walk up to its
  // callers.
  EXPECT_EQ(Frame->getArgOperand(0), ConstantInt::get(intTy(32), 0));
  EXPECT_EQ(Stack->getType(), Ptr);
  EXPECT_EQ(Frame->getType(), Ptr);
  EXPECT_EQ(test::verify(*M), "");
}

TEST_F(BodyShapeTest, ConstantOperandsFold) {
  Type *I32 = intTy(32);
  Function *F = declare("folded", intTy(1), {});
  TrelkFunctionBodyBuilderRef B = begin(F);
  TrelkCustomFunctionBodyBuilder &IRB = cxx(B);
  Value *Sum =
      IRB.CreateAdd(ConstantInt::get(I32, 2), ConstantInt::get(I32, 3));
  Value *Less = IRB.CreateICmpSLT(Sum, ConstantInt::get(I32, 6));
  // 2 + 3 becomes the constant 5 and 5 < 6 becomes true while the code is being built. Equal
  // constants are one object, so comparing pointers is enough.
  EXPECT_EQ(Sum, ConstantInt::get(I32, 5));
  EXPECT_EQ(Less, ConstantInt::getTrue(context()));
  // Folding happens in the builder itself, with no optimiser run, so the block must still be
  // empty.
  EXPECT_TRUE(F->getEntryBlock().empty());
  trelk_Return(B, trelk::wrap(Less));
  trelk_EndFunctionBody(B);
  EXPECT_EQ(test::verify(*M), "");
}

TEST_F(BodyShapeTest, DumpValuePrintsWithoutNewline) {
  Value *V = ConstantInt::get(intTy(32), 42);
  // The dump goes to the standard error stream, so the capture has to start before the call.
  // Comparing the whole text makes a trailing newline fail the test.
  testing::internal::CaptureStderr();
  trelk_DumpValue(trelk::wrap(V));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "i32 42");
}

} // namespace
