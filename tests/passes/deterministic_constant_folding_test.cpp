//===- deterministic_constant_folding_test.cpp - Host-independent folds --===//

#include "builder/c_api_wrapping.h"
#include "builder/context.h"
#include "intrinsics/intrinsic_names.h"
#include "passes/94_pass_deterministic_constant_folding.h"
#include "support/jit.h"
#include "support/programs.h"
#include "target/90_target.h"

#include "llvm/ADT/bit.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Intrinsics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace llvm;
using namespace trelk;

namespace {

// The quiet NaN here carries no payload that matters to a test; inputs that must show a payload
// being dropped use payloadNaN instead.
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A NaN with a payload and the sign bit set.
double payloadNaN() { return bit_cast<double>(0xfff4000000000123ull); }

// One row of the table that drives the parameterised test. The row is independent of type and lane
// count; the test rounds its doubles to the element type and packs them into lanes.
struct FoldCase {
  const char *Base;
  // Selects the LLVM form through llvmFormOf, the expected function name in the shared image, and
  // the special handling of sincos.
  unsigned Number;
  // Counts the value operands only. It is 1 for sincos, whose two output pointers are added where
  // the call is built, and it may not exceed 2 because the test keeps two argument arrays.
  unsigned Arguments;
  // The outer vector has one entry per evaluation and the inner one has one value per argument, so
  // each inner vector needs at least Arguments elements. {5.5, 2.0} under fmod is the single call
  // fmod(5.5, 2.0).
  std::vector<std::vector<double>> Inputs;
};

// The LLVM intrinsic a case is called as; finalisation turns these own
// intrinsics into bodies that call it.
Intrinsic::ID llvmFormOf(unsigned Number) {
  switch (Number) {
  case Intrinsic_sin:
    return Intrinsic::sin;
  case Intrinsic_cos:
    return Intrinsic::cos;
  case Intrinsic_exp:
    return Intrinsic::exp;
  case Intrinsic_exp2:
    return Intrinsic::exp2;
  case Intrinsic_log:
    return Intrinsic::log;
  case Intrinsic_log2:
    return Intrinsic::log2;
  case Intrinsic_log10:
    return Intrinsic::log10;
  case Intrinsic_pow:
    return Intrinsic::pow;
  case Intrinsic_sqrt:
    return Intrinsic::sqrt;
  default:
    // not_intrinsic tells the test to declare the callee under its own intrinsic name instead.
    // tan, exp10, sincos, fmod and the inverse and hyperbolic functions take that route.
    return Intrinsic::not_intrinsic;
  }
}

// The values are also used in single precision, where some change class: 0x1p1000 and 1e300 become
// infinity, 1e-310 becomes zero, and 0x1.0000000000002p-1 becomes 0.5. A row therefore tests
// different edge cases for float and for double.
const FoldCase FoldCases[] = {
    {"sin",
     Intrinsic_sin,
     1,
     {{0.5},
      {0x1.0000000000002p-1},
      {-3.0},
      {1e22},
      {0x1p1000},
      {Inf},
      {-0.0},
      {NaN}}},
    {"cos", Intrinsic_cos, 1, {{0.5}, {-3.0}, {1e22}, {-Inf}, {0.0}, {NaN}}},
    {"tan",
     Intrinsic_tan,
     1,
     {{0.5}, {1.5707963267948966}, {1e10}, {1e22}, {0x1p1000}, {Inf}}},
    {"exp", Intrinsic_exp, 1, {{1.5}, {-700.0}, {800.0}, {-Inf}, {NaN}}},
    {"exp2", Intrinsic_exp2, 1, {{10.5}, {-1074.0}, {1100.0}, {0.0}}},
    {"exp10", Intrinsic_exp10, 1, {{2.5}, {-300.0}, {400.0}, {-0.0}}},
    {"log", Intrinsic_log, 1, {{2.5}, {-1.0}, {-0.0}, {0.0}, {Inf}, {1e-310}}},
    {"log2", Intrinsic_log2, 1, {{3.0}, {-2.0}, {-0.0}, {0x1p-1074}}},
    {"log10", Intrinsic_log10, 1, {{1000.0}, {-5.0}, {-0.0}, {7.25}}},
    {"pow",
     Intrinsic_pow,
     2,
     {{NaN, 0.0},
      {NaN, -0.0},
      {1.0, NaN},
      {-2.0, 0.5},
      {-2.0, 2.0},
      {-8.0, 3.0},
      {-Inf, 0.5},
      {-1.0, Inf},
      {0.0, -1.0},
      {-0.0, -3.0},
      {2.0, 10.5},
      {0.5, -Inf}}},
    // Sines then cosines, stored through two pointers.
    {"sincos",
     Intrinsic_sincos,
     1,
     {{0.5}, {-3.0}, {1e22}, {Inf}, {-0.0}, {NaN}, {1e10}, {2.0}}},
    {"fmod",
     Intrinsic_fmod,
     2,
     {{5.0, 0.0},
      {Inf, 2.0},
      {5.0, Inf},
      {5.5, 2.0},
      {1e300, 3.0},
      {-7.0, 2.0},
      {5.0, NaN}}},
    {"acos",
     Intrinsic_acos,
     1,
     {{0.5}, {1.0}, {1.0000000000000002}, {-1.0}, {-0.0}, {NaN}}},
    {"asin", Intrinsic_asin, 1, {{0.5}, {-1.0}, {-1.0000000000000002}}},
    {"atan", Intrinsic_atan, 1, {{0.5}, {-Inf}, {1e300}, {-0.0}}},
    {"atan2",
     Intrinsic_atan2,
     2,
     {{1.0, -1.0}, {-0.0, -0.0}, {NaN, 1.0}, {-1.0, -Inf}, {Inf, Inf}}},
    {"cosh", Intrinsic_cosh, 1, {{1.5}, {800.0}, {-Inf}, {NaN}}},
    {"sinh", Intrinsic_sinh, 1, {{1.5}, {-800.0}, {-0.0}}},
    {"tanh", Intrinsic_tanh, 1, {{0.5}, {-30.0}, {Inf}, {-0.0}, {NaN}}},
    {"sqrt", Intrinsic_sqrt, 1, {{2.0}, {-0.0}, {-1.0}, {Inf}}},
};

// One fold case at one type: a function "fold" that stores the call on
// constants, and "live" that stores the same call on loaded arguments.
struct Program {
  TrelkContextRef Context = nullptr;
  trelk_TargetMachine *Machine = nullptr;
  TrelkModuleRef Module = nullptr;
  TrelkJitRef Jit = nullptr;
  // Set once the JIT has been given the module. After that the destructor must not destroy the
  // module itself.
  bool Registered = false;

  // FloatMode and PrecisionLevel go into the target machine, which both the JIT and the module
  // use, so the folded and the live function are built under the same settings. Level here
  // configures the machine; optimize takes its own level for the pipeline.
  Program(int32_t FloatMode, int32_t PrecisionLevel, unsigned Level) {
    Context = trelk_CreateContext();
    Machine =
        trelk_CreateTargetMachine(2, "", trelk_GetTargetCpuFromHost(), true, 0,
                                  PrecisionLevel, Level, FloatMode, 0, false);
    Jit = trelk_CreateJIT(Context, Machine);
    Module = trelk_BeginModule(Context, "fold");
    trelk_SetTargetMachineForModule(Module, Machine);
  }
  ~Program() {
    // A test that stops on a failed assertion before asking for a function still owns its module,
    // so it is released here.
    if (!Registered)
      trelk_DestroyModule(Module);
    // The JIT was created from the context, so it goes first.
    trelk_DestroyJIT(Jit);
    trelk_DestroyContext(Context);
  }
  llvm::Module &module() { return *unwrap(Module); }
  LLVMContext &context() { return module().getContext(); }

  // Finalisation has to come before optimisation, as it supplies the bodies of the own intrinsics.
  // A failed ASSERT here returns from this method only, and the calling test carries on.
  void optimize(unsigned Level) {
    trelk_FinalizeModule(Module, Machine);
    trelk_OptimizeModule(Module, Machine, nullptr, test::ignoreDiagnostic,
                         Level, false, 0);
    ASSERT_EQ(test::verify(module()), "");
  }
  // Looks up compiled code by name and registers the module on the first call. Build, optimise and
  // inspect the IR before that call. T must match the IR signature, since the cast checks nothing,
  // and the caller tests the result for null.
  template <typename T> T *function(const char *Name) {
    if (!Registered) {
      trelk_JITRegisterModule(Jit, Module);
      Registered = true;
    }
    return reinterpret_cast<T *>(
        trelk_JITCompileFunction(Jit, Module, Name, nullptr));
  }
};

// Declares an own intrinsic under its overloaded name, which is built from the prefix, the base
// and the argument types. Asking again for the same name and types returns the declaration already
// in the module, so a case can be built repeatedly.
Function *ownIntrinsic(Module &M, unsigned Number, StringRef Base,
                       ArrayRef<Type *> Args, Type *Result) {
  std::string Name =
      getIntrinsicName((std::string(IntrinsicPrefix) + Base).str(),
                       trelk_intrinsic_id(Number), Args);
  return cast<Function>(
      M.getOrInsertFunction(Name, FunctionType::get(Result, Args, false))
          .getCallee());
}

// For a scalar type only Lanes[0] is read. For a vector type the number of values becomes the lane
// count, so it must equal that of Ty. ConstantFP::get rounds each double to the element type.
Constant *constantOf(Type *Ty, ArrayRef<double> Lanes) {
  if (!Ty->isVectorTy())
    return ConstantFP::get(Ty, Lanes[0]);
  SmallVector<Constant *, 4> Elements;
  for (double V : Lanes)
    Elements.push_back(ConstantFP::get(Ty->getScalarType(), V));
  return ConstantVector::get(Elements);
}

// Counts intrinsic calls as well as ordinary ones, so a false result means that no call of any
// kind is left in the body.
bool hasCalls(const Function &F) {
  for (const Instruction &I : instructions(F))
    if (isa<CallBase>(I))
      return true;
  return false;
}

// Compares bits, because a NaN is unequal to itself and isnan ignores sign and payload. Only the
// positive quiet NaN with an empty payload passes; payloadNaN() does not.
template <typename T> bool isCanonicalNaN(T V) {
  if constexpr (sizeof(T) == 8)
    return bit_cast<uint64_t>(V) == 0x7ff8000000000000ull;
  else
    return bit_cast<uint32_t>(V) == 0x7fc00000u;
}

// Gives hexadecimal floating-point text for failure messages, where results one step apart still
// look different. Widening a float to double is exact, so nothing is lost for either type.
template <typename T> std::string bitsOf(T V) {
  char Text[64];
  snprintf(Text, sizeof Text, "%a", double(V));
  return Text;
}

// One instantiation of the parameterised test: element type, lane count and float mode.
struct Shape {
  bool Double;
  unsigned Lanes; // 0: a scalar
  int32_t FloatMode;
};

// Makes the test name suffix, which must be unique among the shapes. Shape{true, 0, 2} becomes
// d0_mode2 and Shape{false, 8, 2} becomes f8_mode2.
std::string shapeName(const testing::TestParamInfo<Shape> &Info) {
  std::string Name = Info.param.Double ? "d" : "f";
  Name += std::to_string(Info.param.Lanes) + "_mode" +
          std::to_string(Info.param.FloatMode);
  return Name;
}

class FoldEqualsRunTimeTest : public testing::TestWithParam<Shape> {};

// Folds equal the run-time result at precision level 1: every type in float
// mode 2, scalars also in float mode 0. NaN: any NaN at run time, the
// canonical one folded.
TEST_P(FoldEqualsRunTimeTest, NoCallLeftAndTheRunTimeBits) {
  Shape S = GetParam();
  // A scalar is treated as one lane in the loops and buffer sizes; S.Lanes itself still decides
  // whether Ty is a vector.
  unsigned Lanes = std::max(1u, S.Lanes);
  size_t Size = S.Double ? 8 : 4;
  Program P(S.FloatMode, 1, 2);
  Module &M = P.module();
  LLVMContext &C = P.context();
  Type *Element = S.Double ? Type::getDoubleTy(C) : Type::getFloatTy(C);
  Type *Ty = S.Lanes ? FixedVectorType::get(Element, S.Lanes) : Element;
  Type *Ptr = PointerType::get(C, 0);
  // The fold function takes only the output pointer, as its inputs are constants in the body. The
  // live function always takes an output and two inputs, so one signature serves both one-argument
  // and two-argument cases.
  auto *FoldTy = FunctionType::get(Type::getVoidTy(C), {Ptr}, false);
  auto *LiveTy = FunctionType::get(Type::getVoidTy(C), {Ptr, Ptr, Ptr}, false);

  // Remembers what was built, so that after optimisation the same inputs can be passed to the live
  // function. Case points into the static table and stays valid.
  struct Built {
    std::string Name;
    std::vector<double> Args[2];
    const FoldCase *Case;
  };
  std::vector<Built> Cases;
  Module *Shared = TrelkCustomContext::get(C).getSharedModule();
  for (const FoldCase &Case : FoldCases) {
    // Every folded function is in the shared image.
    ASSERT_TRUE(Shared->getFunction(
        getDeterministicFunctionName(Case.Number, S.Double)))
        << Case.Base;
    Intrinsic::ID Llvm = llvmFormOf(Case.Number);
    bool SinCos = Case.Number == Intrinsic_sincos;
    Function *Callee =
        Llvm != Intrinsic::not_intrinsic
            ? Intrinsic::getOrInsertDeclaration(&M, Llvm, {Ty})
        : SinCos ? ownIntrinsic(M, Case.Number, Case.Base, {Ty, Ptr, Ptr},
                                Type::getVoidTy(C))
                 : ownIntrinsic(M, Case.Number, Case.Base,
                                SmallVector<Type *, 2>(Case.Arguments, Ty), Ty);
    // The call's result, or for sincos its two stores.
    auto Emit = [&](IRBuilder<> &B, ArrayRef<Value *> Args, Value *Out) {
      // sincos returns nothing and writes through two pointers. The cosines are placed directly
      // behind the sines: for four floats they start at byte 16, for a scalar double at byte 8.
      if (SinCos) {
        B.CreateCall(Callee,
                     {Args[0], Out,
                      B.CreateConstGEP1_64(B.getInt8Ty(), Out, Lanes * Size)});
        return;
      }
      // Alignment 1 is stated because the output is a plain byte array; the natural alignment of a
      // vector type could not be assumed there.
      B.CreateAlignedStore(B.CreateCall(Callee, Args), Out, Align(1));
    };
    // Each step builds one pair of functions from the next Lanes inputs.
    for (size_t I = 0; I < Case.Inputs.size(); I += Lanes) {
      // Base plus index must stay unique across the table, because the functions are found again
      // by name. The first input of exp2 is named exp20, which a scalar input at index 20 of exp
      // would also be named.
      Built B{Case.Base + std::to_string(I), {}, &Case};
      for (unsigned A = 0; A != Case.Arguments; ++A)
        for (unsigned L = 0; L != Lanes; ++L)
          B.Args[A].push_back(Case.Inputs[(I + L) % Case.Inputs.size()][A]);
      Function *Fold = Function::Create(FoldTy, GlobalValue::ExternalLinkage,
                                        "fold_" + B.Name, M);
      IRBuilder<> FB(BasicBlock::Create(C, "entry", Fold));
      SmallVector<Value *, 2> Constants;
      for (unsigned A = 0; A != Case.Arguments; ++A)
        Constants.push_back(constantOf(Ty, B.Args[A]));
      Emit(FB, Constants, Fold->getArg(0));
      FB.CreateRetVoid();
      // The arguments are loaded from memory at run time, so the optimiser sees no constants and
      // the call has to be computed when the function runs.
      Function *Live = Function::Create(LiveTy, GlobalValue::ExternalLinkage,
                                        "live_" + B.Name, M);
      IRBuilder<> LB(BasicBlock::Create(C, "entry", Live));
      SmallVector<Value *, 2> Loaded;
      for (unsigned A = 0; A != Case.Arguments; ++A)
        Loaded.push_back(
            LB.CreateAlignedLoad(Ty, Live->getArg(A + 1), Align(1)));
      Emit(LB, Loaded, Live->getArg(0));
      LB.CreateRetVoid();
      Cases.push_back(std::move(B));
    }
  }
  ASSERT_FALSE(Cases.empty());
  // Both functions of every pair go through the same pipeline. The check for leftover calls
  // follows at once, while the module has not yet been handed to the JIT.
  P.optimize(2);
  for (const Built &B : Cases)
    EXPECT_FALSE(hasCalls(*M.getFunction("fold_" + B.Name))) << B.Name << "\n"
                                                             << test::verify(M);

  for (const Built &B : Cases) {
    SCOPED_TRACE(B.Name);
    auto *Fold = P.function<void(void *)>(("fold_" + B.Name).c_str());
    auto *Live = P.function<void(void *, const void *, const void *)>(
        ("live_" + B.Name).c_str());
    ASSERT_TRUE(Fold && Live);
    // 64 bytes is exactly enough for the largest case: sincos on eight floats writes two results
    // of 32 bytes. A wider shape needs larger buffers.
    unsigned char In[2][64], Folded[64], Run[64];
    for (unsigned A = 0; A != 2; ++A)
      for (unsigned L = 0; L != Lanes; ++L) {
        // One-argument cases leave Args[1] empty, so the second input is filled with zeros rather
        // than read out of range.
        double V = A < B.Case->Arguments ? B.Args[A][L] : 0;
        if (S.Double)
          std::memcpy(In[A] + L * Size, &V, Size);
        else {
          // This rounding has to agree with the one ConstantFP::get applies on the fold side, or
          // the two functions would be computing different inputs.
          float F = float(V);
          std::memcpy(In[A] + L * Size, &F, Size);
        }
      }
    Fold(Folded);
    Live(Run, In[0], In[1]);
    // sincos yields twice as many results. Indices below Lanes are sines and the rest are cosines.
    unsigned Values = Lanes * (B.Case->Number == Intrinsic_sincos ? 2 : 1);
    for (unsigned L = 0; L != Values; ++L) {
      if (S.Double) {
        double F, R;
        std::memcpy(&F, Folded + L * 8, 8);
        std::memcpy(&R, Run + L * 8, 8);
        // The run-time result chooses the check. If it is a NaN, its sign and payload are ignored,
        // but the folded value must be the canonical one. Otherwise the bits must match, which
        // also tells -0.0 from 0.0.
        if (std::isnan(R))
          EXPECT_TRUE(isCanonicalNaN(F)) << L << ": " << bitsOf(F);
        else
          EXPECT_EQ(bit_cast<uint64_t>(F), bit_cast<uint64_t>(R))
              << L << ": folded " << bitsOf(F) << ", run " << bitsOf(R);
      } else {
        float F, R;
        std::memcpy(&F, Folded + L * 4, 4);
        std::memcpy(&R, Run + L * 4, 4);
        if (std::isnan(R))
          EXPECT_TRUE(isCanonicalNaN(F)) << L << ": " << bitsOf(F);
        else
          EXPECT_EQ(bit_cast<uint32_t>(F), bit_cast<uint32_t>(R))
              << L << ": folded " << bitsOf(F) << ", run " << bitsOf(R);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Types, FoldEqualsRunTimeTest,
                         testing::Values(Shape{true, 0, 2}, Shape{false, 0, 2},
                                         Shape{true, 0, 0}, Shape{false, 0, 0},
                                         Shape{false, 4, 2}, Shape{true, 2, 2},
                                         Shape{false, 8, 2}),
                         shapeName);

//===-- The rules ---------------------------------------------------------===//

TEST(DeterministicPowTest, AnnexFOnesComeBeforeTheNaNRule) {
  struct Row {
    double X, Y;
    double Want; // NaN: the canonical NaN
  } Rows[] = {
      {NaN, 0.0, 1.0},           {payloadNaN(), -0.0, 1.0}, {1.0, NaN, 1.0},
      {1.0, Inf, 1.0},           {NaN, 1.0, NaN},           {2.0, NaN, NaN},
      {-2.0, 0.5, NaN},          {-8.0, 1.0 / 3, NaN},      {-0.0, 0.5, 0.0},
      {-2.0, 2.0, 4.0},          {-8.0, 3.0, -512.0},       {-1.0, Inf, 1.0},
      {-Inf, 0.5, Inf},          {0.0, -1.0, Inf},          {-0.0, -3.0, -Inf},
      {2.0, -1074.0, 0x1p-1074}, {0.5, -Inf, Inf},
  };
  // These rows call deterministic_pow directly, without the pass or the JIT. Comparing bits
  // matters for a row such as pow(-0.0, 0.5), where the result must be +0.0 and an ordinary
  // comparison would accept -0.0.
  for (const Row &R : Rows) {
    double Got = deterministic_pow(R.X, R.Y);
    if (std::isnan(R.Want))
      EXPECT_TRUE(isCanonicalNaN(Got)) << R.X << " " << R.Y;
    else
      EXPECT_EQ(bit_cast<uint64_t>(Got), bit_cast<uint64_t>(R.Want))
          << R.X << " " << R.Y << " gave " << Got;
  }
  // The single-precision rule tests the exponent in double precision.
  EXPECT_TRUE(
      isCanonicalNaN(*foldDeterministic(Intrinsic_pow, -2.0f, 0x1.000002p+0f)));
  // An odd integer exponent keeps the sign, so the result is -8. The exponent in the check above
  // is 1 + 2^-23, the next float after 1, which is not an integer and so gives a NaN for a
  // negative base.
  EXPECT_EQ(*foldDeterministic(Intrinsic_pow, -2.0f, 3.0f), -8.0f);
}

TEST(DeterministicFoldingRulesTest, NaNConditionsAndCanonicalResults) {
  struct Row {
    unsigned Number;
    // Y is 0 in the rows of one-argument functions. Each value must keep its meaning in float too:
    // -0x1p-149 is the smallest negative float, and anything much nearer zero would round to -0.0,
    // whose logarithm is -Inf and not a NaN.
    double X, Y;
    bool NaNResult;
  } Rows[] = {
      {Intrinsic_sin, Inf, 0, true},
      {Intrinsic_sin, payloadNaN(), 0, true},
      {Intrinsic_cos, -Inf, 0, true},
      {Intrinsic_tan, Inf, 0, true},
      {Intrinsic_log, -1.0, 0, true},
      {Intrinsic_log, -0.0, 0, false},
      {Intrinsic_log2, -0x1p-149, 0, true},
      {Intrinsic_log10, -0.0, 0, false},
      {Intrinsic_fmod, 5, 0, true},
      {Intrinsic_fmod, Inf, 2, true},
      {Intrinsic_fmod, 5, Inf, false},
      {Intrinsic_fmod, 5, -0.0, true},
      {Intrinsic_exp, payloadNaN(), 0, true},
      {Intrinsic_exp, -Inf, 0, false},
  };
  for (const Row &R : Rows) {
    std::optional<double> D = foldDeterministic(R.Number, R.X, R.Y);
    std::optional<float> F =
        foldDeterministic(R.Number, float(R.X), float(R.Y));
    ASSERT_TRUE(D && F) << R.Number;
    EXPECT_EQ(isCanonicalNaN(*D), R.NaNResult) << R.Number << " " << R.X;
    EXPECT_EQ(isCanonicalNaN(*F), R.NaNResult) << R.Number << " " << R.X;
    // Needed besides the canonical check: in a row that expects a number, a NaN with other bits
    // would fail isCanonicalNaN and so look correct.
    EXPECT_EQ(std::isnan(*D), R.NaNResult) << R.Number << " " << R.X;
  }
  EXPECT_EQ(*foldDeterministic(Intrinsic_log, -0.0), -Inf);
  EXPECT_EQ(*foldDeterministic(Intrinsic_fmod, 5.0, Inf), 5.0);
}

// Every row folds exactly when the shared image has its function: rows of
// functions still missing from the image wait for them.
TEST(DeterministicFoldingRulesTest, RowsFollowTheSharedImage) {
  TrelkContextRef Context = trelk_CreateContext();
  Module *Shared = TrelkCustomContext::get(*unwrap(Context)).getSharedModule();
  // Counts each type separately, so the twelve functions named below account for 24 of the 40
  // combinations tried.
  unsigned Enabled = 0;
  for (unsigned Number : {2u,  4u,  6u,  7u,  10u, 11u, 15u, 16u, 17u, 20u,
                          25u, 27u, 29u, 30u, 31u, 36u, 38u, 39u, 44u, 68u})
    for (bool Double : {false, true}) {
      std::string Name = getDeterministicFunctionName(Number, Double);
      // A listed number needs a name in both precisions even when the image does not hold the
      // function; only then is the lookup below meaningful.
      ASSERT_FALSE(Name.empty()) << Number;
      bool InImage = Shared->getFunction(Name) != nullptr;
      EXPECT_EQ(canFoldDeterministically(Number, Double), InImage) << Name;
      Enabled += InImage;
    }
  // sin, cos, tan, sincos, exp, exp2, exp10, log, log2, log10, pow, fmod.
  EXPECT_GE(Enabled, 24u);
  EXPECT_EQ(getDeterministicFunctionName(Intrinsic_sqrt, true),
            "Sleef_cinz_sqrtd1_u05purec");
  EXPECT_EQ(getDeterministicFunctionName(Intrinsic_fmod, false),
            "Sleef_cinz_fmodf1_purec");
  EXPECT_EQ(getDeterministicFunctionName(Intrinsic_acos, true),
            "Sleef_cinz_acosd1_u10purec");
  EXPECT_EQ(getDeterministicFunctionName(Intrinsic_floor, true), "");
  trelk_DestroyContext(Context);
}

//===-- The pass on IR ----------------------------------------------------===//

class FoldingPassTest : public testing::Test {
protected:
  void SetUp() override {
    Context = trelk_CreateContext();
    M = std::make_unique<Module>("fold", context());
  }
  void TearDown() override {
    // The module lives in the context, so it has to be destroyed first.
    M.reset();
    trelk_DestroyContext(Context);
  }
  LLVMContext &context() { return *unwrap(Context); }
  Function *define(StringRef Name, Type *Result, ArrayRef<Type *> Params) {
    return Function::Create(FunctionType::get(Result, Params, false),
                            GlobalValue::ExternalLinkage, Name, *M);
  }
  TrelkContextRef Context = nullptr;
  std::unique_ptr<Module> M;
};

// sin(1) + 1 feeds cos, in a block before the sine's: one run folds all
// three.
TEST_F(FoldingPassTest, ChainsFoldInOneRunWhateverTheBlockOrder) {
  Type *D = Type::getDoubleTy(context());
  Function *Sin =
      Intrinsic::getOrInsertDeclaration(M.get(), Intrinsic::sin, {D});
  Function *Cos =
      Intrinsic::getOrInsertDeclaration(M.get(), Intrinsic::cos, {D});
  Function *F = define("chain", D, {});
  BasicBlock *Entry = BasicBlock::Create(context(), "entry", F);
  BasicBlock *Late = BasicBlock::Create(context(), "late", F);
  BasicBlock *Early = BasicBlock::Create(context(), "early", F);
  IRBuilder<> B(Entry);
  // Control runs entry, early, late, while the block list becomes entry, late, early once the move
  // below is done. A single walk in list order would meet the cosine before its argument is
  // constant.
  B.CreateBr(Early);
  B.SetInsertPoint(Early);
  Value *S = B.CreateCall(Sin, {ConstantFP::get(D, 1.0)});
  Value *Sum = B.CreateFAdd(S, ConstantFP::get(D, 1.0));
  B.CreateBr(Late);
  B.SetInsertPoint(Late);
  B.CreateRet(B.CreateCall(Cos, {Sum}));
  // The cosine's block comes first in the list.
  Late->moveBefore(Early);

  EXPECT_TRUE(DeterministicConstantFolding().run(*F));
  EXPECT_FALSE(hasCalls(*F));
  auto *Ret = cast<ReturnInst>(Late->getTerminator());
  auto *C = dyn_cast<ConstantFP>(Ret->getReturnValue());
  ASSERT_TRUE(C);
  // The expected value repeats the chain in double precision: fold the sine of 1, add 1, fold the
  // cosine of the sum. The bits must match, so each link has to use the deterministic result.
  double Want = *foldDeterministic(
      Intrinsic_cos, *foldDeterministic(Intrinsic_sin, 1.0) + 1.0);
  EXPECT_EQ(bit_cast<uint64_t>(C->getValueAPF().convertToDouble()),
            bit_cast<uint64_t>(Want));
  EXPECT_EQ(test::verify(*M), "");
}

TEST_F(FoldingPassTest, WhatIsNotFolded) {
  Type *F32 = Type::getFloatTy(context());
  auto *V4 = FixedVectorType::get(F32, 4);
  Function *Exp =
      Intrinsic::getOrInsertDeclaration(M.get(), Intrinsic::exp, {V4});
  Function *Fabs =
      Intrinsic::getOrInsertDeclaration(M.get(), Intrinsic::fabs, {F32});
  Function *Floor = ownIntrinsic(*M, Intrinsic_floor, "floor", {F32}, F32);
  Function *Sin = ownIntrinsic(*M, Intrinsic_sin, "sin", {F32}, F32);
  Function *F = define("mixed", Type::getVoidTy(context()),
                       {F32, PointerType::get(context(), 0)});
  IRBuilder<> B(BasicBlock::Create(context(), "entry", F));
  // One lane not constant: nothing is created.
  Value *Lanes =
      B.CreateInsertElement(ConstantVector::getSplat(ElementCount::getFixed(4),
                                                     ConstantFP::get(F32, 1.0)),
                            F->getArg(0), B.getInt64(2));
  // Lane 2 comes from the function's argument and the other three are 1.0, so the whole call must
  // stay, with no partial folding of the constant lanes.
  Value *E = B.CreateCall(Exp, {Lanes});
  Value *A = B.CreateCall(Fabs, {ConstantFP::get(F32, -2.5)});
  Value *Fl = B.CreateCall(Floor, {ConstantFP::get(F32, 2.5)});
  Value *S = B.CreateCall(Sin, {F->getArg(0)});
  // The stores give each result a use, so a call missing from the list below was folded and did
  // not merely go unused.
  B.CreateStore(E, F->getArg(1));
  B.CreateStore(B.CreateFAdd(B.CreateFAdd(A, Fl), S), F->getArg(1));
  B.CreateRetVoid();

  // The pass still reports a change, because the fabs call is replaced.
  EXPECT_TRUE(DeterministicConstantFolding().run(*F));
  // Collected in instruction order, so the comparison checks which calls remain and that they keep
  // their order.
  std::vector<std::string> Left;
  for (Instruction &I : instructions(*F))
    if (auto *Call = dyn_cast<CallInst>(&I))
      Left.push_back(Call->getCalledFunction()->getName().str());
  // fabs went to LLVM's folder; floor is not the folder's; sin of a
  // variable and exp of a partly constant vector stay.
  EXPECT_EQ(Left,
            (std::vector<std::string>{"llvm.exp.v4f32", Floor->getName().str(),
                                      Sin->getName().str()}));
  EXPECT_EQ(test::verify(*M), "");
}

TEST_F(FoldingPassTest, SinCosBecomesTwoStoresOfArrays) {
  Type *F32 = Type::getFloatTy(context());
  Type *Ptr = PointerType::get(context(), 0);
  auto *V4 = FixedVectorType::get(F32, 4);
  Function *SinCos = ownIntrinsic(*M, Intrinsic_sincos, "sincos",
                                  {V4, Ptr, Ptr}, Type::getVoidTy(context()));
  Function *F = define("both", Type::getVoidTy(context()), {Ptr, Ptr});
  IRBuilder<> B(BasicBlock::Create(context(), "entry", F));
  // Two lanes are finite and two are not, so one call covers ordinary results and canonical NaNs
  // side by side.
  const double X[4] = {0.5, -Inf, 1e10, NaN};
  B.CreateCall(SinCos, {constantOf(V4, X), F->getArg(0), F->getArg(1)});
  B.CreateRetVoid();

  EXPECT_TRUE(DeterministicConstantFolding().run(*F));
  EXPECT_FALSE(hasCalls(*F));
  SmallVector<StoreInst *, 2> Stores;
  for (Instruction &I : instructions(*F))
    if (auto *Store = dyn_cast<StoreInst>(&I))
      Stores.push_back(Store);
  // Stops the test before Stores is indexed.
  ASSERT_EQ(Stores.size(), 2u);
  // K = 0 is the sine store through the first pointer, K = 1 the cosine store through the second.
  for (unsigned K = 0; K != 2; ++K) {
    EXPECT_EQ(Stores[K]->getPointerOperand(), F->getArg(K));
    // The stored constant is an array of four floats, not a vector, so a cast to
    // ConstantDataVector would fail here.
    auto *Values = dyn_cast<ConstantDataArray>(Stores[K]->getValueOperand());
    ASSERT_TRUE(Values);
    ASSERT_EQ(Values->getNumElements(), 4u);
    for (unsigned L = 0; L != 4; ++L) {
      float Sin = 0, Cos = 0;
      float In = float(X[L]);
      // Infinity and NaN lanes have no reference value; they are checked below for the canonical
      // NaN in both stores.
      if (std::isfinite(In)) {
        Sin = *foldDeterministic(Intrinsic_sin, In);
        Cos = *foldDeterministic(Intrinsic_cos, In);
      }
      // The allowed difference is the expected value times 2^-23. That is at least one ULP of the
      // value and less than two, so neighbouring floats pass and anything further apart fails.
      float Got = Values->getElementAsFloat(L);
      if (!std::isfinite(In))
        EXPECT_TRUE(isCanonicalNaN(Got)) << L;
      else
        // sincos and the separate sine and cosine agree to 1 ULP.
        EXPECT_LE(std::fabs(Got - (K ? Cos : Sin)),
                  std::fabs(K ? Cos : Sin) * 0x1p-23f)
            << L;
    }
  }
  EXPECT_EQ(test::verify(*M), "");
}

TEST_F(FoldingPassTest, HalfFoldsInSinglePrecisionRoundedOnce) {
  Type *Half = Type::getHalfTy(context());
  Function *Exp = ownIntrinsic(*M, Intrinsic_exp, "exp", {Half}, Half);
  Function *F = define("h", Half, {});
  IRBuilder<> B(BasicBlock::Create(context(), "entry", F));
  B.CreateRet(B.CreateCall(Exp, {ConstantFP::get(Half, 1.5)}));
  EXPECT_TRUE(DeterministicConstantFolding().run(*F));
  auto *C = dyn_cast<ConstantFP>(
      cast<ReturnInst>(F->getEntryBlock().getTerminator())->getReturnValue());
  ASSERT_TRUE(C);
  // The reference is computed in float and converted to half once. exp(1.5) is about 4.48169;
  // halves between 4 and 8 are 1/256 apart, so it rounds to 1147/256 = 4.48046875.
  APFloat Want(*foldDeterministic(Intrinsic_exp, 1.5f));
  // convert requires this output. Losing precision is expected here, so the flag is not checked.
  bool Lost;
  Want.convert(APFloat::IEEEhalf(), APFloat::rmNearestTiesToEven, &Lost);
  EXPECT_TRUE(C->getValueAPF().bitwiseIsEqual(Want));
}

//===-- Through the pipeline: LLVM's folds do not come first -------------===//

const char FrontEndSineIR[] = R"(
declare double @llvm.sin.f64(double)

define double @sine() {
  %s = call double @llvm.sin.f64(double 0x3FE0000000000002)
  ret double %s
}
)";

// Appends by length and not as a C string, since bitcode may contain zero bytes. UserData must
// point to a std::string.
void collect(void *UserData, const char *Bytes, size_t Length) {
  static_cast<std::string *>(UserData)->append(Bytes, Length);
}

TEST(FoldingPipelineTest, FrontEndSineFoldsToOurBitsAfterABitcodeRoundTrip) {
  for (unsigned Level : {1u, 2u, 3u})
    for (bool RoundTrip : {false, true}) {
      SCOPED_TRACE(testing::Message() << Level << " " << RoundTrip);
      TrelkContextRef Context = trelk_CreateContext();
      trelk_TargetMachine *TM = trelk_CreateTargetMachine(
          2, "", trelk_GetTargetCpuFromHost(), true, 0, 1, Level, 0, 0, false);
      // The IR text is passed without its terminating zero. Its argument is 0.5 plus two units in
      // the last place, the same value as the second sine input in FoldCases.
      TrelkModuleRef Module = trelk_ReadModule(
          Context, FrontEndSineIR, sizeof FrontEndSineIR - 1, nullptr, nullptr);
      ASSERT_TRUE(Module);
      trelk_SetTargetMachineForModule(Module, TM);
      trelk_FinalizeModule(Module, TM);
      // The module is finalised once, before it is written. The copy read back is not finalised
      // again, so whatever finalisation left in the module must survive serialisation for the fold
      // to give the same bits.
      if (RoundTrip) {
        std::string Bitcode;
        trelk_WriteModule(Module, &Bitcode, collect);
        trelk_DestroyModule(Module);
        Module = trelk_ReadModule(Context, Bitcode.data(), Bitcode.size(),
                                  nullptr, nullptr);
        ASSERT_TRUE(Module);
      }
      trelk_OptimizeModule(Module, TM, nullptr, test::ignoreDiagnostic, Level,
                           false, 0);
      // The lookup must follow the reading above, because after a round trip Module is a new
      // object and the old one is gone.
      Function *F = unwrap(Module)->getFunction("sine");
      auto *C = dyn_cast<ConstantFP>(
          cast<ReturnInst>(F->back().getTerminator())->getReturnValue());
      ASSERT_TRUE(C) << test::verify(*unwrap(Module));
      // glibc's sine is 0x1.eaee8744b05f3p-2.
      EXPECT_EQ(bit_cast<uint64_t>(C->getValueAPF().convertToDouble()),
                bit_cast<uint64_t>(0x1.eaee8744b05f4p-2));
      trelk_DestroyModule(Module);
      trelk_DestroyTargetMachine(TM);
      trelk_DestroyContext(Context);
    }
}

} // namespace
