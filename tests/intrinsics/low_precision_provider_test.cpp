//===- low_precision_provider_test.cpp - Short float approximations ------===//

#include "builder/c_api_wrapping.h"
#include "intrinsics/intrinsic_names.h"
#include "intrinsics/low_precision_provider.h"
#include "support/jit.h"
#include "support/programs.h"
#include "target/90_target.h"

#include "llvm/ADT/bit.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace llvm;
using namespace trelk;

namespace {

//===-- A C transcription of the approximations --------------------------===//

float fromBits(uint32_t B) { return bit_cast<float>(B); }
uint32_t bitsOf(float F) { return bit_cast<uint32_t>(F); }

// x86's truncating conversion: out of range and NaN give INT32_MIN.
int32_t truncate(float V) {
  // The lower bound is the next float below -2^31, so -2147483648.0f itself still converts. NaN
  // fails both comparisons, and the negated form sends it to INT32_MIN too. Without this test the
  // cast below would be undefined for such values.
  if (!(V > -2147483904.0f && V < 2147483648.0f))
    return std::numeric_limits<int32_t>::min();
  return int32_t(V);
}

float refLog2(float X, bool Fast) {
  // Splits X by its bits: T is the mantissa moved into [1, 2) less one, E the unbiased exponent.
  // For 8.0f (0x41000000) T is 0 and E is 130 - 127 = 3, giving 3. Subnormals are not
  // renormalised; their exponent field of 0 gives E = -127.
  uint32_t I = bitsOf(X);
  float T = fromBits((I & 0x7fffff) | 0x3f800000) - 1.0f;
  float E = float(int32_t((I & 0x7f800000) >> 23) - 127);
  float P = T * fromBits(0x3d74560f);
  P = T * (P + fromBits(0xbe689281));
  P = T * (P + fromBits(0x3ee240c2));
  P = T * (P + fromBits(0xbf378c84));
  // This last step multiplies by T after the addition, so the polynomial has no constant term and
  // an exact power of two yields exactly E.
  P = (P + fromBits(0x3fb8a78d)) * T;
  float R = P + E;
  if (Fast)
    return R;
  // The unsigned comparison takes in +infinity, positive NaNs and everything with the sign bit
  // set. The order of the three tests matters: negative inputs are then overwritten with NaN, and
  // zeros last with -infinity. -0.0f matches all three, so the zero test has to come last. A
  // positive NaN keeps its payload; a negative one becomes 0x7fc00000.
  if (I >= 0x7f800000u)
    R = X;
  if (int32_t(I) < 0)
    R = fromBits(0x7fc00000);
  if ((I & 0x7fffffff) == 0)
    R = fromBits(0xff800000);
  return R;
}

// Float bit patterns that tell the exponentials apart. Scale turns X into a power-of-two exponent,
// Reduce turns its whole part back into the units of X, and B holds the polynomial coefficients,
// highest power first.
struct ExpShape {
  uint32_t Scale, Reduce; // 0: none
  uint32_t B[4];
};
const ExpShape Exp = {
    0x3fb8aa3b, 0x3f317218, {0x3d702c55, 0x3e1feb8c, 0x3f00a621, 0x3f7ff268}};
const ExpShape Exp2 = {0, 0, {0x3c5dc2b1, 0x3d5507a5, 0x3e773d30, 0x3f3168ac}};
const ExpShape Exp10 = {
    0x40549a78, 0x3e9a209b, {0x3fd2fb3d, 0x3ff4099c, 0x402a8565, 0x401355ba}};

float refExp(float X, const ExpShape &S, bool Fast) {
  float Y = S.Scale ? X * fromBits(S.Scale) : X;
  int32_t J = truncate(Y);
  // Steps one down for negative J, which is not quite a floor. In exp2, -1.5 gives N = -2 and T =
  // 0.5, -2.0 gives N = -3 and T = 1.0, and -0.5 gives N = 0 and T = -0.5. The subtraction is
  // unsigned because J may be INT32_MIN, which wraps to INT32_MAX.
  int32_t N = J < 0 ? int32_t(uint32_t(J) - 1) : J;
  float NF = float(N);
  float T = X - (S.Reduce ? NF * fromBits(S.Reduce) : NF);
  float P = T * fromBits(S.B[0]);
  for (int K = 1; K != 4; ++K)
    P = T * (P + fromBits(S.B[K]));
  // The constant term is slightly above one, so an input of 0 gives 0x3f800016 and not 1.0f.
  float Q = P + fromBits(0x3f800016);
  int32_t E = int32_t(uint32_t(N) + 127u);
  uint32_t Shift = 0u - uint32_t(E);
  // Builds 2^N directly as float bits. For E <= 0 the result is subnormal: E = 0 gives 0x400000,
  // which is 2^-127, and each step down halves it. The Shift < 32 test avoids an undefined shift
  // for very negative E.
  uint32_t Bits =
      E <= 0 ? (Shift < 32 ? 0x400000u >> Shift : 0) : uint32_t(E) << 23;
  float R = fromBits(Bits) * Q;
  // From E = -23 on, the shifted scale is already 0, but Q may be infinite or NaN and would turn
  // the product into NaN. This makes -infinity give +0.0f, and it applies in both modes.
  if (E <= -23)
    R = 0.0f;
  if (Fast)
    return R;
  // +infinity needs its own test: it truncates to INT32_MIN, N wraps to INT32_MAX and E comes out
  // negative, so the line above has just made it zero. E >= 255 is overflow, where the shifted
  // exponent no longer forms a valid scale.
  if (bitsOf(X) == 0x7f800000 || E >= 255)
    R = fromBits(0x7f800000);
  if (std::isnan(X))
    R = X;
  return R;
}

// Multiplies the fractional part of the quotient by Y: 7 and 2 give 3.5 - 3 = 0.5, then 1.
// Truncation toward zero gives the result the sign of X.
float refFmod(float X, float Y, bool Fast) {
  float Q = X / Y;
  float R = (Q - float(truncate(Q))) * Y;
  if (Fast)
    return R;
  // With infinite Y the formula computes 0 * infinity, which is NaN, so X is put back. The test
  // for infinite X follows so that two infinities end as NaN.
  if ((bitsOf(Y) & 0x7fffffff) == 0x7f800000)
    R = X;
  if ((bitsOf(X) & 0x7fffffff) == 0x7f800000)
    R = fromBits(0x7fc00000);
  return R;
}

// One approximation under test. Base serves both for the intrinsic's name and for the wrapper's;
// Ref ignores its second float when Arguments is 1.
struct Row {
  unsigned Number;
  const char *Base;
  unsigned Arguments;
  float (*Ref)(float, float, bool);
};

const Row Rows[] = {
    {Intrinsic_log2, "log2", 1,
     [](float X, float, bool F) { return refLog2(X, F); }},
    {Intrinsic_log, "log", 1,
     [](float X, float, bool F) {
       // The scaling comes after the special cases of refLog2; a positive factor leaves infinities
       // and NaN as they are.
       return refLog2(X, F) * fromBits(0x3f317218);
     }},
    {Intrinsic_log10, "log10", 1,
     [](float X, float, bool F) {
       return refLog2(X, F) * fromBits(0x3e9a209b);
     }},
    {Intrinsic_exp, "exp", 1,
     [](float X, float, bool F) { return refExp(X, Exp, F); }},
    {Intrinsic_exp2, "exp2", 1,
     [](float X, float, bool F) { return refExp(X, Exp2, F); }},
    {Intrinsic_exp10, "exp10", 1,
     [](float X, float, bool F) { return refExp(X, Exp10, F); }},
    {Intrinsic_fmod, "fmod", 2, refFmod},
};

// Xorshift state. It must not be zero, which would stay zero forever. The fixed seed makes runs
// repeatable, but the state carries over between calls, so the values depend on which rows and
// tests ran before.
uint32_t State = 2463534242u;
uint32_t next() {
  State ^= State << 13;
  State ^= State >> 17;
  State ^= State << 5;
  return State;
}

std::vector<std::pair<float, float>> inputs(const Row &R) {
  std::vector<std::pair<float, float>> In;
  const float Specials[] = {0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            3.0f,
                            -100.0f,
                            -200.0f,
                            100.0f,
                            1e-40f,
                            -1e-40f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            fromBits(0xffc00123),
                            0x1p-126f,
                            88.5f,
                            -87.0f};
  for (float S : Specials)
    for (float T : {2.0f, -0.5f, std::numeric_limits<float>::infinity()})
      In.push_back({S, T});
  for (int I = 0; I != 4000; ++I) {
    float X;
    if (R.Number == Intrinsic_fmod) {
      // Quotients within i32, where the approximation is defined.
      float Y = std::ldexp(1.0f + float(next() % 1000) / 1000.0f,
                           int(next() % 20) - 10);
      // The quotient stays below 20000 in magnitude, well inside i32.
      X = Y * (float(next() % 2000000) / 100.0f) * ((next() & 1) ? 1 : -1);
      In.push_back({X, (next() & 1) ? Y : -Y});
    } else if (R.Number >= Intrinsic_exp10 && R.Number <= Intrinsic_exp) {
      // Covers -100 to 99.9999, enough to reach both overflow and subnormal results.
      In.push_back({(float(next() % 2000000) / 10000.0f - 100.0f), 0});
    } else {
      // Any bit pattern: negative, subnormal, infinite and NaN included.
      In.push_back({fromBits(next()), 0});
    }
  }
  return In;
}

// Stricter than ==: 0.0f and -0.0f differ, and NaNs must agree in sign and payload.
bool sameBits(float A, float B) {
  return std::isnan(A) ? std::isnan(B) && bitsOf(A) == bitsOf(B)
                       : bitsOf(A) == bitsOf(B);
}

class LowPrecisionTest : public testing::TestWithParam<int32_t> {};

// Bit for bit against the transcription, scalars and four-lane vectors.
TEST_P(LowPrecisionTest, BodiesMatchTheirTranscriptionBitForBit) {
  int32_t Mode = GetParam();
  bool Fast = Mode == 3;
  TrelkContextRef Context = trelk_CreateContext();
  auto Owned = std::make_unique<Module>("low", *trelk::unwrap(Context));
  Module &M = *Owned;
  LLVMContext &C = M.getContext();
  trelk_TargetMachine TM;
  TM.OwnsTargetMachine = false;
  TM.Platform = 2;
  TM.Processor = TargetCpuX64Sse4;
  TM.PrecisionLevel = 3;
  TM.FloatMode = Mode;
  Type *F32 = Type::getFloatTy(C);
  Type *Ptr = PointerType::get(C, 0);
  for (const Row &R : Rows)
    for (unsigned Lanes : {0u, 4u}) {
      Type *Ty = Lanes ? FixedVectorType::get(F32, Lanes) : F32;
      SmallVector<Type *, 2> Args(R.Arguments, Ty);
      auto *Decl = Function::Create(
          FunctionType::get(Ty, Args, false), GlobalValue::ExternalLinkage,
          getIntrinsicName(std::string("trelk.intrinsic.") + R.Base,
                           trelk_intrinsic_id(R.Number), Args),
          M);
      // At finalisation, or below precision level 3, nothing is built.
      EXPECT_FALSE(LowPrecisionIntrinsicProvider(*Decl, TM, true));
      // The refusals are checked first because the accepted call fills in the declaration. The
      // level is then restored for the following rows.
      TM.PrecisionLevel = 2;
      EXPECT_FALSE(LowPrecisionIntrinsicProvider(*Decl, TM, false));
      TM.PrecisionLevel = 3;
      ASSERT_TRUE(LowPrecisionIntrinsicProvider(*Decl, TM, false));
      EXPECT_TRUE(Decl->hasInternalLinkage());
      EXPECT_TRUE(Decl->hasFnAttribute(Attribute::InlineHint));
      // Counts selects that carry branch weights. The expected numbers match the special-case
      // tests in the transcriptions: three for logarithms and exponentials, two for fmod.
      unsigned Weighted = 0;
      for (Instruction &I : instructions(*Decl))
        if (auto *Select = dyn_cast<SelectInst>(&I))
          Weighted += Select->getMetadata(LLVMContext::MD_prof) != nullptr;
      // The special cases, rarely taken; in float mode 3 only the
      // exponentials' underflow to zero stays.
      bool Exponential =
          R.Number >= Intrinsic_exp10 && R.Number <= Intrinsic_exp;
      unsigned Special = Exponential ? 3 : R.Number == Intrinsic_fmod ? 2 : 3;
      EXPECT_EQ(Weighted, Fast ? unsigned(Exponential) : Special) << R.Base;

      // Passing everything by pointer gives scalar and vector versions of all rows one signature.
      // External linkage lets the JIT find the wrapper by name, such as "fmod4".
      auto *W = Function::Create(
          FunctionType::get(Type::getVoidTy(C), {Ptr, Ptr, Ptr}, false),
          GlobalValue::ExternalLinkage,
          std::string(R.Base) + std::to_string(Lanes), M);
      IRBuilder<> B(BasicBlock::Create(C, "entry", W));
      SmallVector<Value *, 2> Loaded;
      for (unsigned A = 0; A != R.Arguments; ++A)
        Loaded.push_back(B.CreateAlignedLoad(Ty, W->getArg(A + 1), Align(1)));
      // Align(1) is needed because the callers pass plain float arrays, which need not have the
      // alignment of a four-lane vector.
      B.CreateAlignedStore(B.CreateCall(Decl, Loaded), W->getArg(0), Align(1));
      B.CreateRetVoid();
    }
  // A double declaration is always refused.
  Type *F64 = Type::getDoubleTy(C);
  auto *Double = Function::Create(FunctionType::get(F64, {F64}, false),
                                  GlobalValue::ExternalLinkage,
                                  "trelk.intrinsic.exp10.15.f64", M);
  EXPECT_FALSE(LowPrecisionIntrinsicProvider(*Double, TM, false));
  Double->eraseFromParent();
  ASSERT_EQ(test::verify(M), "");

  auto Jit = std::make_unique<test::TestJit>();
  Jit->add(M);
  using Wrapper = void(float *, const float *, const float *);
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Base);
    auto *Scalar = Jit->function<Wrapper>(std::string(R.Base) + "0");
    auto *Vector = Jit->function<Wrapper>(std::string(R.Base) + "4");
    std::vector<std::pair<float, float>> In = inputs(R);
    // Each group of four runs once as a vector and then lane by lane through the scalar wrapper,
    // and both must equal the transcription.
    for (size_t I = 0; I + 4 <= In.size(); I += 4) {
      float Xs[4], Ys[4], Got[4];
      for (int L = 0; L != 4; ++L)
        std::tie(Xs[L], Ys[L]) = In[I + L];
      Vector(Got, Xs, Ys);
      for (int L = 0; L != 4; ++L) {
        float One;
        Scalar(&One, &Xs[L], &Ys[L]);
        float Want = R.Ref(Xs[L], Ys[L], Fast);
        // Without special cases NaN and infinite inputs give no defined
        // answer.
        if (Fast && (!std::isfinite(Xs[L]) || !std::isfinite(Ys[L])))
          continue;
        ASSERT_TRUE(sameBits(One, Want) && sameBits(Got[L], Want))
            << Xs[L] << " " << Ys[L] << ": " << One << " " << Got[L] << " want "
            << Want;
      }
    }
  }
  // The module has to be gone before the LLVM context it was created in, so the teardown is
  // explicit; left to the destructors, Owned would outlive Context.
  Jit.reset();
  Owned.reset();
  trelk_DestroyContext(Context);
}

INSTANTIATE_TEST_SUITE_P(FloatModes, LowPrecisionTest, testing::Values(0, 3),
                         [](const testing::TestParamInfo<int32_t> &Info) {
                           return "mode" + std::to_string(Info.param);
                         });

// exp10 reaches the optimisation still a declaration: at precision level 3
// it gets the short body, at level 1 the shared image's function.
TEST(LowPrecisionPipelineTest, Exp10ByPrecisionLevel) {
  for (int32_t Level : {1, 3}) {
    SCOPED_TRACE(Level);
    TrelkContextRef Context = trelk_CreateContext();
    trelk_TargetMachine *TM = trelk_CreateTargetMachine(
        2, "", TargetCpuX64Sse4, true, 0, Level, 2, 0, 0, false);
    TrelkJitRef Jit = trelk_CreateJIT(Context, TM);
    TrelkModuleRef Mod = trelk_BeginModule(Context, "exp10");
    trelk_SetTargetMachineForModule(Mod, TM);
    TrelkTypeRef F32 = trelk_GetBuiltinType(Context, 13);
    TrelkTypeRef Ty = trelk_NewVectorType(F32, 4);
    TrelkFunctionDeclarationBuilderRef D =
        trelk_BeginFunction(Mod, trelk_GetBuiltinType(Context, 0), 0, "w");
    for (int I = 0; I != 2; ++I)
      trelk_AddFunctionParameter(D, trelk_GetBuiltinType(Context, 17), "",
                                 false, 0, 0);
    // The body of w loads four floats through argument 1, applies exp10 and stores the result
    // through argument 0.
    TrelkFunctionBodyBuilderRef B =
        trelk_BeginFunctionBody(trelk_EndFunction(D), nullptr);
    TrelkValueRef X = trelk_Load(B, Ty, trelk_LoadArgument(B, 1), 1, false,
                                 false, false, false);
    trelk_Store(B, trelk_LoadArgument(B, 0), trelk_Intrinsic_exp10(B, X), 1,
                false);
    trelk_Return(B, nullptr);
    trelk_EndFunctionBody(B);
    trelk_FinalizeModule(Mod, TM);
    trelk_OptimizeModule(Mod, TM, nullptr, test::ignoreDiagnostic, 2, false, 0);
    // Verifying before the module goes to the JIT reports malformed IR as text.
    ASSERT_EQ(test::verify(*trelk::unwrap(Mod)), "");
    trelk_JITRegisterModule(Jit, Mod);
    auto *W = reinterpret_cast<void (*)(float *, const float *)>(
        trelk_JITCompileFunction(Jit, Mod, "w", nullptr));
    ASSERT_TRUE(W);
    float Xs[4] = {2.5f, -3.0f, std::numeric_limits<float>::infinity(), 0.3f};
    float Got[4];
    W(Got, Xs);
    for (int L = 0; L != 4; ++L) {
      // The short body must match bit for bit, special cases included. The full function is held
      // to a relative error of 1e-6, with infinity compared by equality because the difference of
      // two infinities is NaN.
      if (Level == 3)
        EXPECT_TRUE(sameBits(Got[L], refExp(Xs[L], Exp10, false))) << L;
      else if (std::isinf(Xs[L]))
        EXPECT_EQ(Got[L], Xs[L]);
      else
        EXPECT_NEAR(Got[L], std::pow(10.0f, Xs[L]),
                    std::fabs(std::pow(10.0f, Xs[L])) * 1e-6f)
            << L;
    }
    trelk_DestroyJIT(Jit);
    trelk_DestroyContext(Context);
  }
}

} // namespace
