//===- low_precision_provider.cpp - Short float approximations -----------===//

#include "intrinsics/low_precision_provider.h"

#include "builder/body_builder.h"
#include "intrinsics/intrinsic_names.h"
#include "target/90_target.h"

#include "llvm/ADT/bit.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/MDBuilder.h"

#include <cstdint>
#include <limits>

using namespace llvm;

namespace trelk {

namespace {

// The float of a 32-bit pattern, as a double.
double bits(uint32_t Pattern) { return double(bit_cast<float>(Pattern)); }

// Coefficients for log2(1 + t), highest power first. There is no constant term, so t = 0 gives
// exactly 0 and powers of two come out exact.
const double Log2A[] = {bits(0x3d74560f), bits(0xbe689281), bits(0x3ee240c2),
                        bits(0xbf378c84), bits(0x3fb8a78d)};
const double Ln2 = bits(0x3f317218);
const double Log10Of2 = bits(0x3e9a209b);
const double Log2E = bits(0x3fb8aa3b);
const double Log2Of10 = bits(0x40549a78);
// Constant term shared by the three exponential polynomials; an argument of 0 returns exactly this
// value.
const double LastB = bits(0x3f800016);

// How one base is split: n is the whole part of y = x * Scale, and the polynomial B sees the
// remainder t = x - n * Reduce. Where set, Scale and Reduce are reciprocals.
struct ExpShape {
  double Scale;  // 0: y = x
  double Reduce; // 0: t = x - n
  double B[4];
};

// The order is fixed by build_exp, build_exp2 and build_exp10, which index 0, 1 and 2.
const ExpShape ExpShapes[] = {
    // exp
    {Log2E,
     Ln2,
     {bits(0x3d702c55), bits(0x3e1feb8c), bits(0x3f00a621), bits(0x3f7ff268)}},
    // exp2
    {0,
     0,
     {bits(0x3c5dc2b1), bits(0x3d5507a5), bits(0x3e773d30), bits(0x3f3168ac)}},
    // exp10
    {Log2Of10,
     Log10Of2,
     {bits(0x3fd2fb3d), bits(0x3ff4099c), bits(0x402a8565), bits(0x401355ba)}},
};

// Fast mode drops the handling of infinities, of NaN and, for logarithms, of zero and negative
// arguments.
bool isFast(const trelk_TargetMachine &TM) { return TM.FloatMode == 3; }

// A special case: rarely taken.
Value *special(TrelkCustomFunctionBodyBuilder &B, Value *Cond, Value *T,
               Value *F) {
  Value *V = B.CreateSelect(Cond, T, F);
  if (auto *Select = dyn_cast<SelectInst>(V))
    Select->setMetadata(
        LLVMContext::MD_prof,
        MDBuilder(B.getContext())
            .createBranchWeights(0, std::numeric_limits<uint32_t>::max()));
  return V;
}

// Splits x by its bits into 2^e * m with m in [1, 2) and returns e plus the polynomial of m - 1.
// For 8 the exponent field is 130, so e = 3, m - 1 = 0 and the result is 3.
Value *log2Of(const trelk_TargetMachine &TM, TrelkCustomFunctionBodyBuilder &B,
              Value *X) {
  Type *Ty = X->getType();
  Type *IntTy = getCorrespondingIntType(Ty);
  auto I = [&](unsigned V) { return makeConstant(Ty, V); };
  auto F = [&](double V) { return makeConstant(Ty, V); };

  Value *Bits = B.CreateBitCast(X, IntTy);
  Value *M = B.CreateBitCast(
      B.CreateOr(B.CreateAnd(Bits, I(0x7fffff)), I(0x3f800000)), Ty);
  Value *T = B.CreateFSub(M, F(1.0));
  Value *E = B.CreateSIToFP(
      B.CreateSub(B.CreateLShr(B.CreateAnd(Bits, I(0x7f800000)), I(23)),
                  I(127)),
      Ty);
  Value *P = B.CreateFMul(T, F(Log2A[0]));
  for (unsigned K = 1; K != 4; ++K)
    P = B.CreateFMul(T, B.CreateFAdd(P, F(Log2A[K])));
  P = B.CreateFMul(B.CreateFAdd(P, F(Log2A[4])), T);
  Value *R = B.CreateFAdd(P, E);
  if (isFast(TM))
    return R;
  // Compared as unsigned, negative patterns land here along with +inf and NaN, so the select that
  // turns them into NaN has to come after this one.
  R = special(B, B.CreateICmpUGE(Bits, I(0x7f800000)), X, R);
  R = special(B, B.CreateICmpSLT(Bits, makeConstant(Ty, 0)),
              F(bits(0x7fc00000)), R);
  // Last, because -0.0 has its sign bit set and the previous select has made it NaN.
  return special(B, B.CreateICmpEQ(B.CreateAnd(Bits, I(0x7fffffff)), I(0)),
                 F(bits(0xff800000)), R);
}

// Returns 2^n times the polynomial of t, with the power of two built straight from its bits. For
// exp2 of 3.5, n = 3 and t = 0.5, so the polynomial at 0.5 is multiplied by 8.
Value *expOf(const trelk_TargetMachine &TM, TrelkCustomFunctionBodyBuilder &B,
             Value *X, const ExpShape &Shape) {
  Type *Ty = X->getType();
  Type *IntTy = getCorrespondingIntType(Ty);
  auto I = [&](int V) { return makeConstant(Ty, V); };
  auto U = [&](unsigned V) { return makeConstant(Ty, V); };
  auto F = [&](double V) { return makeConstant(Ty, V); };

  Value *Y = Shape.Scale ? B.CreateFMul(X, F(Shape.Scale)) : X;
  // +inf, NaN and huge arguments convert to poison: frozen, the special
  // cases below still decide.
  Value *J = B.CreateFreeze(B.CreateFPToSI(Y, IntTy));
  // The conversion truncates toward zero, so negative values step down by one: -2.5 gives J = -2,
  // N = -3 and, for exp2, t = 0.5.
  Value *N = B.CreateSelect(B.CreateICmpSLT(J, I(0)), B.CreateSub(J, I(1)), J);
  Value *NF = B.CreateSIToFP(N, Ty);
  Value *T =
      B.CreateFSub(X, Shape.Reduce ? B.CreateFMul(NF, F(Shape.Reduce)) : NF);
  Value *P = B.CreateFMul(T, F(Shape.B[0]));
  for (unsigned K = 1; K != 4; ++K)
    P = B.CreateFMul(T, B.CreateFAdd(P, F(Shape.B[K])));
  Value *Q = B.CreateFAdd(P, F(LastB));
  Value *E = B.CreateAdd(N, I(127));
  // A biased exponent of 0 or less needs a subnormal scale: E = 0 gives 0x400000, which is 2^-127,
  // and E = -22 gives 1, the smallest subnormal. For positive E the select takes Normal.
  Value *Subnormal = B.CreateLShr(U(0x400000), B.CreateSub(I(0), E));
  Value *Normal = B.CreateShl(E, U(23));
  Value *Scale = B.CreateSelect(B.CreateICmpSLE(E, I(0)), Subnormal, Normal);
  Value *R = B.CreateFMul(B.CreateBitCast(Scale, Ty), Q);
  // Below the smallest subnormal the result is 0. This also replaces the poison of shift counts of
  // 32 and more, so it stays ahead of the fast return.
  R = special(B, B.CreateICmpSLE(E, I(-23)), F(0.0), R);
  if (isFast(TM))
    return R;
  Value *Infinite =
      B.CreateOr(B.CreateICmpEQ(B.CreateBitCast(X, IntTy), U(0x7f800000)),
                 B.CreateICmpSGE(E, I(255)));
  R = special(B, Infinite, F(bits(0x7f800000)), R);
  // NaN comes last because its frozen N is arbitrary and may have triggered a case above.
  return special(B, B.CreateFCmpUNO(X, X), X, R);
}

using BodyFn = Value *(*)(const trelk_TargetMachine &,
                          TrelkCustomFunctionBodyBuilder &, ArrayRef<Value *>);

BodyFn bodyOf(trelk_intrinsic_id Number) {
  switch (Number) {
  case Intrinsic_exp10:
    return build_exp10;
  case Intrinsic_exp2:
    return build_exp2;
  case Intrinsic_exp:
    return build_exp;
  case Intrinsic_fmod:
    return build_fmod;
  case Intrinsic_log10:
    return build_log10;
  case Intrinsic_log:
    return build_log;
  case Intrinsic_log2:
    return build_log2;
  default:
    return nullptr;
  }
}

} // namespace

Type *getCorrespondingIntType(Type *Ty) {
  Type *I32 = Type::getInt32Ty(Ty->getContext());
  if (auto *VectorTy = dyn_cast<VectorType>(Ty))
    return VectorType::get(I32, VectorTy->getElementCount());
  return I32;
}

Constant *makeConstant(Type *Ty, double V) {
  return ConstantFP::get(Ty, double(float(V)));
}

Constant *makeConstant(Type *Ty, unsigned V) {
  return ConstantInt::get(getCorrespondingIntType(Ty), V);
}

Constant *makeConstant(Type *Ty, int V) {
  return ConstantInt::getSigned(getCorrespondingIntType(Ty), V);
}

Value *build_log2(const trelk_TargetMachine &TM,
                  TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args) {
  return log2Of(TM, B, Args[0]);
}

Value *build_log(const trelk_TargetMachine &TM,
                 TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args) {
  return B.CreateFMul(log2Of(TM, B, Args[0]),
                      makeConstant(Args[0]->getType(), Ln2));
}

Value *build_log10(const trelk_TargetMachine &TM,
                   TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args) {
  return B.CreateFMul(log2Of(TM, B, Args[0]),
                      makeConstant(Args[0]->getType(), Log10Of2));
}

Value *build_exp(const trelk_TargetMachine &TM,
                 TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args) {
  return expOf(TM, B, Args[0], ExpShapes[0]);
}

Value *build_exp2(const trelk_TargetMachine &TM,
                  TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args) {
  return expOf(TM, B, Args[0], ExpShapes[1]);
}

Value *build_exp10(const trelk_TargetMachine &TM,
                   TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args) {
  return expOf(TM, B, Args[0], ExpShapes[2]);
}

// The fraction of the quotient times y. For 7.5 and 2 the quotient is 3.75, its whole part 3, and
// 0.75 * 2 = 1.5. Truncation gives the result the sign of x.
Value *build_fmod(const trelk_TargetMachine &TM,
                  TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args) {
  Value *X = Args[0], *Y = Args[1];
  Type *Ty = X->getType();
  Type *IntTy = getCorrespondingIntType(Ty);
  Value *Q = B.CreateFDiv(X, Y);
  // Quotients beyond i32 convert to poison: frozen, as exp's.
  Value *Whole = B.CreateSIToFP(B.CreateFreeze(B.CreateFPToSI(Q, IntTy)), Ty);
  Value *R = B.CreateFMul(B.CreateFSub(Q, Whole), Y);
  if (isFast(TM))
    return R;
  auto Infinite = [&](Value *V) {
    return B.CreateICmpEQ(
        B.CreateAnd(B.CreateBitCast(V, IntTy), makeConstant(Ty, 0x7fffffffu)),
        makeConstant(Ty, 0x7f800000u));
  };
  // An infinite divisor returns x, where the arithmetic would give 0 * inf = NaN. The infinite
  // dividend is tested afterwards so that it wins when both are infinite. A zero divisor already
  // yields NaN.
  R = special(B, Infinite(Y), X, R);
  return special(B, Infinite(X), makeConstant(Ty, bits(0x7fc00000)), R);
}

bool LowPrecisionIntrinsicProvider(Function &Declaration,
                                   const trelk_TargetMachine &TM,
                                   bool AtFinalize) {
  Type *Ty = Declaration.getReturnType();
  // The bodies derive their constants and integer types from one argument, so the parameters have
  // to share the float scalar or vector type of the result.
  if (AtFinalize || TM.PrecisionLevel != 3 ||
      !Ty->getScalarType()->isFloatTy() || Declaration.arg_empty() ||
      any_of(Declaration.getFunctionType()->params(),
             [&](Type *Param) { return Param != Ty; }))
    return false;
  StringRef Base;
  BodyFn Body = bodyOf(trelk_GetIntrinsicId(Declaration, Base));
  if (!Body)
    return false;
  TrelkCustomFunctionBodyBuilder *B = beginFunctionBody(Declaration, nullptr);
  B->createReturn(Body(TM, *B, loadArguments(*B, Declaration)));
  endFunctionBody(B);
  // Internal linkage is valid for a definition but not for a declaration, so it is set once the
  // body exists.
  Declaration.setLinkage(GlobalValue::InternalLinkage);
  Declaration.setVisibility(GlobalValue::DefaultVisibility);
  Declaration.setDSOLocal(true);
  Declaration.addFnAttr(Attribute::InlineHint);
  return true;
}

} // namespace trelk
