//===- neon_handlers.cpp - Arm NEON operations by lane and by scalar -----===//
//
// A lane operand is splatted, a high half taken or a scalar wrapped into a
// 64- or 128-bit vector, then the AArch64 intrinsic is called through the
// LLVM route of the dispatcher. The rounding doubling multiply-accumulate
// rows are a saturating multiply followed by a separate saturating add or
// subtract, which also runs on processors without the fused instruction.
//
//===----------------------------------------------------------------------===//

#include "intrinsics/neon_handlers.h"
#include "builder/constants.h"
#include "builder/multi_llvm.h"
#include "intrinsics/by_name_support.h"

#include "llvm/ADT/Twine.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace trelk {

namespace {

/// A call of "llvm.aarch64.neon." + \p Name through the LLVM route: the
/// overload types are \p Return (unless null), then the types of the
/// operands whose bit is set in \p OverloadMask.
Value *neon(TrelkCustomFunctionBodyBuilder &B, StringRef Name,
            ArrayRef<Value *> Operands, int32_t OverloadMask,
            Type *Return = nullptr, int32_t Immediate = NoImmediate) {
  // The name stays in a local because the route gets a bare C pointer into it. Mask 1 adds the
  // type of operand 0 to the overloads, 5 those of operands 0 and 2, and 0 adds none.
  std::string Full = ("llvm.aarch64.neon." + Name).str();
  return trelk_Intrinsic_byname(B, Full.c_str(), Operands, Immediate,
                                OverloadMask, 32, Return);
}

// Lane has to be below the lane count of X, as the IR gives poison past the end.
Value *laneOf(TrelkCustomFunctionBodyBuilder &B, Value *X, int32_t Lane) {
  return B.CreateExtractElement(X, B.getInt64(int64_t(Lane)));
}

/// \p X at lane 0 of an undefined vector of \p Lanes lanes.
Value *inLaneZero(TrelkCustomFunctionBodyBuilder &B, Value *X, unsigned Lanes) {
  // The other lanes stay undefined, which is enough because the callers read back lane 0 alone.
  Type *V = multiLLVMGetVectorType(X->getType(), Lanes);
  return B.CreateInsertElement(UndefValue::get(V), X, B.getInt64(0));
}

Value *firstLane(TrelkCustomFunctionBodyBuilder &B, Value *X) {
  return B.CreateExtractElement(X, B.getInt64(0));
}

/// Lane \p Lane of \p X over \p Count lanes.
Value *splatLane(TrelkCustomFunctionBodyBuilder &B, Value *X, int32_t Lane,
                 unsigned Count) {
  // Count is independent of the lanes of X, so a lane of a 64-bit vector can fill a 128-bit one:
  // lane 1 over 4 gives the mask {1, 1, 1, 1}.
  return shuffle(B, X, Mask(Count, unsigned(Lane)));
}

/// Lanes of the integer twice (or half) as wide as \p X's element.
FixedVectorType *resized(TrelkCustomFunctionBodyBuilder &B, Value *X,
                         unsigned Lanes, bool Wider) {
  unsigned Bits = elementBits(X);
  return intVector(B.getContext(), Lanes, Wider ? 2 * Bits : Bits / 2);
}

// Selects lanes N / 2 to N - 1: of eight lanes, 4 to 7, as a vector of four that fits the
// half-width operations.
Value *vector_get_high_half(TrelkCustomFunctionBodyBuilder &B, Value *X) {
  unsigned N = lanes(X);
  Mask M;
  for (unsigned I = N / 2; I < N; ++I)
    M.push_back(I);
  return shuffle(B, X, M);
}

/// \p Low then \p High, both of M lanes.
Value *concatenate(TrelkCustomFunctionBodyBuilder &B, Value *Low, Value *High) {
  // Indices from M up pick from High, so both operands need the same type; for four lanes each the
  // mask runs from 0 to 7.
  Mask M;
  for (unsigned I = 0, N = 2 * lanes(Low); I < N; ++I)
    M.push_back(I);
  return shuffle(B, Low, High, M);
}

Value *emulated_generic_intrinsic_lane(TrelkCustomFunctionBodyBuilder &B,
                                       StringRef Name, ArrayRef<Value *> Args,
                                       int32_t Lane) {
  Value *S = splatLane(B, Args[1], Lane, lanes(Args[0]));
  return neon(B, Name, {Args[0], S}, 0, Args[0]->getType());
}

// The result elements are twice as wide: four i16 lanes times a splatted i16 give four i32. The
// intrinsic does the widening, selected by its return type.
Value *emulated_generic_intrinsic_long_lane(TrelkCustomFunctionBodyBuilder &B,
                                            StringRef Name,
                                            ArrayRef<Value *> Args,
                                            int32_t Lane) {
  unsigned N = lanes(Args[0]);
  Value *S = splatLane(B, Args[1], Lane, N);
  return neon(B, Name, {Args[0], S}, 0, resized(B, Args[0], N, true));
}

// The upper half of a is taken first, so the splat and the result both have N / 2 lanes: eight i16
// lanes in, four i32 products out.
Value *emulated_generic_intrinsic_long_high_lane(
    TrelkCustomFunctionBodyBuilder &B, StringRef Name, ArrayRef<Value *> Args,
    int32_t Lane) {
  unsigned N = lanes(Args[0]);
  Value *H = vector_get_high_half(B, Args[0]);
  Value *S = splatLane(B, Args[1], Lane, N / 2);
  return neon(B, Name, {H, S}, 0, resized(B, Args[0], N / 2, true));
}

// Runs a scalar operation through the 64-bit vector form. For 16-bit operands L = 4: both factors
// sit in lane 0, and lane 0 of the result is read back.
Value *emulated_generic_qmulh_scalar(TrelkCustomFunctionBodyBuilder &B,
                                     StringRef Name, ArrayRef<Value *> Args,
                                     int32_t Lane) {
  unsigned L = 64 / elementBits(Args[0]);
  Value *X = inLaneZero(B, Args[0], L);
  Value *Y = inLaneZero(B, laneOf(B, Args[1], Lane), L);
  return firstLane(B, neon(B, Name, {X, Y}, 1));
}

/// The long multiply of b by lane of c, added to a or subtracted from it.
Value *emulated_generic_vmlal_lane(TrelkCustomFunctionBodyBuilder &B,
                                   StringRef Name, ArrayRef<Value *> Args,
                                   int32_t Lane, bool Subtract = false) {
  // The splat follows the lanes of b, the narrow factor; the type of a is the wide one and selects
  // the multiply.
  Value *S = splatLane(B, Args[2], Lane, lanes(Args[1]));
  Value *M = neon(B, Name, {Args[1], S}, 0, Args[0]->getType());
  return Subtract ? B.CreateSub(Args[0], M) : B.CreateAdd(M, Args[0]);
}

Value *emulated_generic_vmlsl_lane(TrelkCustomFunctionBodyBuilder &B,
                                   StringRef Name, ArrayRef<Value *> Args,
                                   int32_t Lane) {
  return emulated_generic_vmlal_lane(B, Name, Args, Lane, /*Subtract=*/true);
}

// Multiplies, then accumulates, both returning the type of a. Saturation happens twice: with
// sqdmull and sqadd on i16 factors, -32768 * -32768 doubled is capped at 2147483647, and a = -1
// then gives 2147483646.
Value *emulated_generic_mulandadd_lane(TrelkCustomFunctionBodyBuilder &B,
                                       StringRef Multiply, StringRef Accumulate,
                                       ArrayRef<Value *> Args, int32_t Lane) {
  Type *Ty = Args[0]->getType();
  Value *S = splatLane(B, Args[2], Lane, lanes(Args[0]));
  Value *M = neon(B, Multiply, {Args[1], S}, 0, Ty);
  return neon(B, Accumulate, {Args[0], M}, 0, Ty);
}

// 16-bit factors go through the vector sqdmull with K = 4, and lane 0 of the i32 products is taken
// out. The accumulation then works on the scalar a.
Value *emulated_generic_vqdmlalh_lane(TrelkCustomFunctionBodyBuilder &B,
                                      StringRef Accumulate,
                                      ArrayRef<Value *> Args, int32_t Lane) {
  unsigned K = 64 / elementBits(Args[1]);
  Value *X = inLaneZero(B, Args[1], K);
  Value *Y = inLaneZero(B, laneOf(B, Args[2], Lane), K);
  Value *P = neon(B, "sqdmull", {X, Y}, 0, resized(B, X, K, true));
  return neon(B, Accumulate, {Args[0], firstLane(B, P)}, 1);
}

Value *emulated_vqrdmlahh_generic_lane(TrelkCustomFunctionBodyBuilder &B,
                                       StringRef Accumulate,
                                       ArrayRef<Value *> Args, int32_t Lane) {
  unsigned M = lanes(Args[2]);
  Value *X = inLaneZero(B, Args[1], 4);
  // Indices from M up refer to the second shuffle operand, so lane 0 alone comes from c. This also
  // brings a c of eight lanes down to the four of X.
  Value *S = shuffle(B, Args[2], {unsigned(Lane), M + 1, M + 1, M + 1});
  Value *H = neon(B, "sqrdmulh", {X, S}, 1);
  Value *Y = inLaneZero(B, Args[0], 4);
  // Keeps lane 0 of the product; index 5 lies past the four lanes of H, so the other products do
  // not reach the accumulate.
  Value *T = shuffle(B, H, {0, 5, 5, 5});
  return firstLane(B, neon(B, Accumulate, {Y, T}, 1));
}

// Shifts a scalar by a constant through the vector form, which takes its counts as a second
// vector. An i8 gives eight lanes, an i64 one; lane 0 holds both value and count.
Value *emulated_generic_shift_scalar(TrelkCustomFunctionBodyBuilder &B,
                                     StringRef Name, ArrayRef<Value *> Args,
                                     int32_t Count) {
  Type *Ty = Args[0]->getType();
  unsigned L = 64 / Ty->getScalarSizeInBits();
  Value *X = inLaneZero(B, Args[0], L);
  Value *Y = inLaneZero(B, constantInt(Ty, uint32_t(Count), false), L);
  return firstLane(B, neon(B, Name, {X, Y}, 1));
}

// Wraps the first Count scalars into vectors of TotalBits, passes Shift as the immediate and reads
// lane 0 back.
Value *emulated_generic_narrowingshift_scalar(TrelkCustomFunctionBodyBuilder &B,
                                              StringRef Name, unsigned Count,
                                              ArrayRef<Value *> Args,
                                              int32_t Shift, int32_t Overload,
                                              unsigned TotalBits) {
  unsigned L = TotalBits / elementBits(Args[0]);
  SmallVector<Value *, 2> Operands;
  for (unsigned K = 0; K < Count; ++K)
    Operands.push_back(inLaneZero(B, Args[K], L));
  // A nonzero Overload takes the type from operand 0 and keeps its width. Zero asks for halved
  // elements: an i32 at 128 bits means four i32 lanes in and four i16 out.
  Type *Return = Overload ? nullptr : resized(B, Operands[0], L, false);
  return firstLane(B, neon(B, Name, Operands, Overload, Return, Shift));
}

// The conversion is requested with an i32 result and then cut to 16 bits. Mask 1 adds the type of
// the operand as the second overload type.
Value *emulated_generic_vcvth_h2su(TrelkCustomFunctionBodyBuilder &B,
                                   StringRef Name, ArrayRef<Value *> Args,
                                   int32_t Immediate) {
  Value *R = neon(B, Name, {Args[0]}, 1, B.getInt32Ty(), Immediate);
  if (!R || R->getType()->isIntegerTy(16))
    return R;
  return B.CreateTrunc(R, B.getInt16Ty());
}

// A rounding shift left by a negative count shifts right: for b = 7 and n = 2, (7 + 2) >> 2 = 2 is
// added to a. The count is an i64, so b has to be one too.
Value *emulated_generic_vrsrad_n(TrelkCustomFunctionBodyBuilder &B,
                                 StringRef Name, ArrayRef<Value *> Args,
                                 int32_t Shift) {
  Value *R = neon(B, Name, {Args[1], B.getInt64(-int64_t(Shift))}, 0,
                  Args[1]->getType());
  return B.CreateAdd(R, Args[0]);
}

// A lane here is a group of four bytes: c is viewed as 32-bit words, the chosen word is splatted
// over the lanes of a, and the splat is viewed as bytes again.
Value *emulated_vdot_lane(TrelkCustomFunctionBodyBuilder &B, StringRef Name,
                          ArrayRef<Value *> Args, int32_t Lane) {
  Value *C = Args[2];
  unsigned Words = lanes(C) * elementBits(C) / 32;
  Value *C32 = B.CreateBitCast(C, intVector(B.getContext(), Words, 32));
  Value *S = splatLane(B, C32, Lane, lanes(Args[0]));
  Value *S8 = B.CreateBitCast(S, Args[1]->getType());
  // Mask 5 names both overload types: the accumulator's from operand 0 and the byte vector's from
  // operand 2.
  return neon(B, Name, {Args[0], Args[1], S8}, 5);
}

/// b shifted right by n and added to a. NEON takes counts up to the element
/// width, where the IR shift would be poison: a signed shift by the width
/// gives the sign, as a shift by width - 1 does; an unsigned one gives 0,
/// which leaves a as it is.
Value *shiftRightAccumulate(TrelkCustomFunctionBodyBuilder &B,
                            ArrayRef<Value *> Args, int32_t Shift,
                            bool Signed) {
  Value *Bv = Args[1];
  uint32_t Count = uint32_t(Shift), Width = elementBits(Bv);
  // For i8 elements and n = 8 the signed count becomes 7, so b = -100 gives -1 and the result is a
  // - 1.
  if (Count >= Width) {
    if (!Signed)
      return Args[0];
    Count = Width - 1;
  }
  Constant *N = constantInt(Bv->getType(), Count, false);
  Value *T = Signed ? B.CreateAShr(Bv, N) : B.CreateLShr(Bv, N);
  return B.CreateAdd(T, Args[0]);
}

/// The lanes of \p A extended to twice their width and shifted left by n.
/// Zero-extended lanes shifted by the element width may set the sign bit,
/// so the unsigned form claims no signed wrap.
Value *shiftLeftLong(TrelkCustomFunctionBodyBuilder &B, Value *A, int32_t Shift,
                     bool Signed) {
  Type *Wide = resized(B, A, lanes(A), true);
  Value *X = Signed ? B.CreateSExt(A, Wide) : B.CreateZExt(A, Wide);
  Constant *N = constantInt(Wide, uint32_t(Shift), false);
  // With i8 lanes, 200 << 8 is 51200, which fits 16 unsigned bits but sets the sign bit, while
  // -128 << 8 is -32768 and stays in signed range. Both flags hold for counts up to the narrow
  // width.
  return B.CreateShl(X, N, "", /*HasNUW=*/!Signed, /*HasNSW=*/Signed);
}

// The logical shift serves signed lanes too: for counts up to the narrow width, the truncation
// cuts off the bits shifted in. 0xFF80 >> 4 is 0x0FF8 and narrows to 0xF8, as after an arithmetic
// shift.
Value *shiftRightNarrow(TrelkCustomFunctionBodyBuilder &B, Value *A,
                        int32_t Shift) {
  Value *T = B.CreateLShr(A, constantInt(A->getType(), uint32_t(Shift), false));
  return B.CreateTrunc(T, resized(B, A, lanes(A), false));
}

/// a, then the narrowing shift \p Name of b.
Value *narrowHigh(TrelkCustomFunctionBodyBuilder &B, StringRef Name,
                  ArrayRef<Value *> Args, int32_t Shift) {
  // The type of a, the low half of the result, is also the type the narrowing has to return. A
  // null result is passed on because it cannot enter the shuffle.
  Value *R = neon(B, Name, {Args[1]}, 0, Args[0]->getType(), Shift);
  if (!R)
    return nullptr;
  return concatenate(B, Args[0], R);
}

// The source is wrapped to 128 bits so that its narrowed form is a 64-bit vector: two i64 lanes
// become two i32.
Value *narrowScalar(TrelkCustomFunctionBodyBuilder &B, StringRef Name,
                    ArrayRef<Value *> Args, int32_t Shift) {
  return emulated_generic_narrowingshift_scalar(B, Name, 1, Args, Shift, 0,
                                                128);
}

Value *fmaOf(TrelkCustomFunctionBodyBuilder &B, Value *X, Value *Y, Value *Z) {
  // The declaration is looked up through the insertion block, so the builder has to stand inside a
  // function of a module.
  Function *F = multiLLVMGetIntrinsicDeclaration(
      B.GetInsertBlock()->getModule(), Intrinsic::fma, {Z->getType()});
  return multiLLVMCreateCall(B, F, {X, Y, Z});
}

/// fma(±b, lane of c, a): the lane splatted for vectors, as it is for
/// scalars.
Value *fmaLane(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
               int32_t Lane, bool Negate, bool Scalar) {
  // Negating b rather than the fused result gives a - b * c and keeps the single rounding.
  Value *Bv = Negate ? B.CreateFNeg(Args[1]) : Args[1];
  Value *S = Scalar ? laneOf(B, Args[2], Lane)
                    : splatLane(B, Args[2], Lane, lanes(Args[1]));
  return fmaOf(B, Bv, S, Args[0]);
}

/// The splat of lane of c over b's lanes, times b.
Value *productByLane(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                     int32_t Lane, bool Float) {
  Value *S = splatLane(B, Args[2], Lane, lanes(Args[1]));
  return Float ? B.CreateFMul(S, Args[1]) : B.CreateMul(S, Args[1]);
}

// Works directly on scalars. MultiplyMask is 0 for sqdmulls.scalar, whose types are fixed, and 1
// for sqrdmulh, which is overloaded on the type of b.
Value *saturatingScalarAccumulate(TrelkCustomFunctionBodyBuilder &B,
                                  StringRef Multiply, StringRef Accumulate,
                                  ArrayRef<Value *> Args, int32_t Lane,
                                  int32_t MultiplyMask) {
  Value *P =
      neon(B, Multiply, {Args[1], laneOf(B, Args[2], Lane)}, MultiplyMask);
  return neon(B, Accumulate, {Args[0], P}, 1);
}

} // namespace

// Immediate packs two indices: bits 4 to 7 the lane read from b, bits 0 to 3 the lane written in
// a. 0x31 copies lane 3 of b into lane 1 of a.
Value *emulated_vcopy_lane(TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args, int32_t Immediate) {
  Value *E = laneOf(B, Args[1], (Immediate >> 4) & 15);
  return B.CreateInsertElement(Args[0], E, B.getInt64(Immediate & 15));
}

// Bits 0 to 3 hold the lane and the five bits above them the number of copies, since 16 does not
// fit in four bits. 0x42 spreads lane 2 over four lanes.
Value *emulated_vdup_lane(TrelkCustomFunctionBodyBuilder &B,
                          ArrayRef<Value *> Args, int32_t Immediate) {
  Value *E = laneOf(B, Args[0], Immediate & 15);
  return B.CreateVectorSplat(unsigned((Immediate >> 4) & 31), E);
}

// Immediate is the number of fraction bits of the fixed-point result, so 1.5 with 4 gives 24.
Value *emulated_vcvth_h2s_n(TrelkCustomFunctionBodyBuilder &B,
                            ArrayRef<Value *> Args, int32_t Immediate) {
  return emulated_generic_vcvth_h2su(B, "vcvtfp2fxs", Args, Immediate);
}

Value *emulated_vcvth_h2u_n(TrelkCustomFunctionBodyBuilder &B,
                            ArrayRef<Value *> Args, int32_t Immediate) {
  return emulated_generic_vcvth_h2su(B, "vcvtfp2fxu", Args, Immediate);
}

// The input is sign-extended because the conversion is called with an i32 source: -24 with 4
// fraction bits gives -1.5.
Value *emulated_vcvth_s2h_n(TrelkCustomFunctionBodyBuilder &B,
                            ArrayRef<Value *> Args, int32_t Immediate) {
  Value *X = B.CreateSExt(Args[0], B.getInt32Ty());
  return neon(B, "vcvtfxs2fp", {X}, 1, B.getHalfTy(), Immediate);
}

// Zero extension keeps inputs from 32768 up positive; with 4 fraction bits, 40000 becomes 2500.
Value *emulated_vcvth_u2h_n(TrelkCustomFunctionBodyBuilder &B,
                            ArrayRef<Value *> Args, int32_t Immediate) {
  Value *X = B.CreateZExt(Args[0], B.getInt32Ty());
  return neon(B, "vcvtfxu2fp", {X}, 1, B.getHalfTy(), Immediate);
}

// fcvtzu rounds toward zero and takes no count, so the immediate is ignored and NoImmediate passed
// instead.
Value *emulated_vcvth_h2u(TrelkCustomFunctionBodyBuilder &B,
                          ArrayRef<Value *> Args, int32_t) {
  return emulated_generic_vcvth_h2su(B, "fcvtzu", Args, NoImmediate);
}

// A window of N lanes over a followed by b. With eight lanes and Immediate 3 the mask runs from 3
// to 10: lanes 3 to 7 of a, then 0 to 2 of b. Immediate must not exceed N.
Value *emulated_vext(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                     int32_t Immediate) {
  Mask M;
  for (unsigned I = 0, N = lanes(Args[0]); I < N; ++I)
    M.push_back(unsigned(Immediate) + I);
  return shuffle(B, Args[0], Args[1], M);
}

Value *emulated_vsra(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                     int32_t Immediate) {
  return shiftRightAccumulate(B, Args, Immediate, /*Signed=*/true);
}

Value *emulated_vrsrad_n(TrelkCustomFunctionBodyBuilder &B,
                         ArrayRef<Value *> Args, int32_t Immediate) {
  return emulated_generic_vrsrad_n(B, "srshl", Args, Immediate);
}

Value *emulated_vursrad_n(TrelkCustomFunctionBodyBuilder &B,
                          ArrayRef<Value *> Args, int32_t Immediate) {
  return emulated_generic_vrsrad_n(B, "urshl", Args, Immediate);
}

// Shift left and insert: overload 1 keeps the type of a, whose low n bits survive. For i64 values
// a = 0xAB and b = 0x12, n = 4 gives 0x12B.
Value *emulated_vsli_scalar_n(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t Immediate) {
  return emulated_generic_narrowingshift_scalar(B, "vsli", 2, Args, Immediate,
                                                1, 64);
}

// Shift right and insert: b moves down by n and the top n bits of a stay in place.
Value *emulated_vsri_scalar_n(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t Immediate) {
  return emulated_generic_narrowingshift_scalar(B, "vsri", 2, Args, Immediate,
                                                1, 64);
}

Value *emulated_vfma_lane(TrelkCustomFunctionBodyBuilder &B,
                          ArrayRef<Value *> Args, int32_t Lane) {
  return fmaLane(B, Args, Lane, /*Negate=*/false, /*Scalar=*/false);
}

Value *emulated_vfmas_lane(TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args, int32_t Lane) {
  return fmaLane(B, Args, Lane, /*Negate=*/false, /*Scalar=*/true);
}

Value *emulated_vfms_lane(TrelkCustomFunctionBodyBuilder &B,
                          ArrayRef<Value *> Args, int32_t Lane) {
  return fmaLane(B, Args, Lane, /*Negate=*/true, /*Scalar=*/false);
}

Value *emulated_vfmss_lane(TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args, int32_t Lane) {
  return fmaLane(B, Args, Lane, /*Negate=*/true, /*Scalar=*/true);
}

Value *emulated_vmul_lane(TrelkCustomFunctionBodyBuilder &B,
                          ArrayRef<Value *> Args, int32_t Lane) {
  return B.CreateMul(splatLane(B, Args[1], Lane, lanes(Args[0])), Args[0]);
}

Value *emulated_vmuls_lane(TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args, int32_t Lane) {
  return B.CreateFMul(Args[0], laneOf(B, Args[1], Lane));
}

Value *emulated_vfmul_lane(TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args, int32_t Lane) {
  return B.CreateFMul(splatLane(B, Args[1], Lane, lanes(Args[0])), Args[0]);
}

// Signed widening multiply: i16 factors of 300 and 300 give 90000 in an i32 lane instead of
// wrapping.
Value *emulated_vmull_lane(TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_intrinsic_long_lane(B, "smull", Args, Lane);
}

// Unsigned widening: an i16 lane of 0xFFFF counts as 65535, not as -1.
Value *emulated_vumull_lane(TrelkCustomFunctionBodyBuilder &B,
                            ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_intrinsic_long_lane(B, "umull", Args, Lane);
}

// fmulx differs from a plain multiply in one case: zero times infinity gives 2 with the sign of
// the product, not NaN.
Value *emulated_vmulx_lane(TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_intrinsic_lane(B, "fmulx", Args, Lane);
}

Value *emulated_vmulxs_lane(TrelkCustomFunctionBodyBuilder &B,
                            ArrayRef<Value *> Args, int32_t Lane) {
  return neon(B, "fmulx", {Args[0], laneOf(B, Args[1], Lane)}, 1);
}

// Keeps the high half of the doubled product: i16 lanes of 16384 and 16384 give 2^29 >> 16 = 8192.
// The one overflowing pair, -32768 twice, saturates to 32767.
Value *emulated_vqdmulh_lane(TrelkCustomFunctionBodyBuilder &B,
                             ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_intrinsic_lane(B, "sqdmulh", Args, Lane);
}

Value *emulated_vqdmulh_lane_scalar(TrelkCustomFunctionBodyBuilder &B,
                                    ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_qmulh_scalar(B, "sqdmulh", Args, Lane);
}

Value *emulated_vqdmulhs_lane(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t Lane) {
  return neon(B, "sqdmulh", {Args[0], laneOf(B, Args[1], Lane)}, 1);
}

// Rounds where sqdmulh truncates: for i16, 16384 * 1 doubled is 32768, and adding 32768 before the
// shift by 16 gives 1 instead of 0.
Value *emulated_vqrdmulh_lane(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_intrinsic_lane(B, "sqrdmulh", Args, Lane);
}

Value *emulated_vqrdmulh_lane_scalar(TrelkCustomFunctionBodyBuilder &B,
                                     ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_qmulh_scalar(B, "sqrdmulh", Args, Lane);
}

Value *emulated_vqrdmulhs_lane(TrelkCustomFunctionBodyBuilder &B,
                               ArrayRef<Value *> Args, int32_t Lane) {
  return neon(B, "sqrdmulh", {Args[0], laneOf(B, Args[1], Lane)}, 1);
}

Value *emulated_vqdmull_lane(TrelkCustomFunctionBodyBuilder &B,
                             ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_intrinsic_long_lane(B, "sqdmull", Args, Lane);
}

// Mask 0 and no return type, because sqdmulls.scalar has fixed types: two i32 in, one i64 out.
Value *emulated_vqdmulls_lane(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t Lane) {
  return neon(B, "sqdmulls.scalar", {Args[0], laneOf(B, Args[1], Lane)}, 0);
}

// 16-bit factors go through vectors of four i16, and the i32 in lane 0 of the widened result is
// returned.
Value *emulated_vqdmullh_lane(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t Lane) {
  unsigned L = 64 / elementBits(Args[0]);
  Value *X = inLaneZero(B, Args[0], L);
  Value *Y = inLaneZero(B, laneOf(B, Args[1], Lane), L);
  return firstLane(B, neon(B, "sqdmull", {X, Y}, 0, resized(B, X, L, true)));
}

Value *emulated_vqdmull_high_lane(TrelkCustomFunctionBodyBuilder &B,
                                  ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_intrinsic_long_high_lane(B, "sqdmull", Args, Lane);
}

Value *emulated_vmull_high_lane(TrelkCustomFunctionBodyBuilder &B,
                                ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_intrinsic_long_high_lane(B, "smull", Args, Lane);
}

Value *emulated_vumull_high_lane(TrelkCustomFunctionBodyBuilder &B,
                                 ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_intrinsic_long_high_lane(B, "umull", Args, Lane);
}

Value *emulated_vmla_lane(TrelkCustomFunctionBodyBuilder &B,
                          ArrayRef<Value *> Args, int32_t Lane) {
  return B.CreateAdd(productByLane(B, Args, Lane, false), Args[0]);
}

Value *emulated_vmlal_lane(TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_vmlal_lane(B, "smull", Args, Lane);
}

Value *emulated_vumlal_lane(TrelkCustomFunctionBodyBuilder &B,
                            ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_vmlal_lane(B, "umull", Args, Lane);
}

Value *emulated_vqdmlal_lane(TrelkCustomFunctionBodyBuilder &B,
                             ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_mulandadd_lane(B, "sqdmull", "sqadd", Args, Lane);
}

Value *emulated_vqdmlals_lane(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t Lane) {
  return saturatingScalarAccumulate(B, "sqdmulls.scalar", "sqadd", Args, Lane,
                                    0);
}

Value *emulated_vqdmlalh_lane(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_vqdmlalh_lane(B, "sqadd", Args, Lane);
}

Value *emulated_vqdmlsl_lane(TrelkCustomFunctionBodyBuilder &B,
                             ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_mulandadd_lane(B, "sqdmull", "sqsub", Args, Lane);
}

Value *emulated_vqdmlsls_lane(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t Lane) {
  return saturatingScalarAccumulate(B, "sqdmulls.scalar", "sqsub", Args, Lane,
                                    0);
}

Value *emulated_vqdmlslh_lane(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_vqdmlalh_lane(B, "sqsub", Args, Lane);
}

// The product saturates before sqadd sees it: i16 factors of -32768 and a = -1 give 32767 - 1 =
// 32766, where a fused sum saturated once would give 32767.
Value *emulated_vqrdmlah_lane(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_mulandadd_lane(B, "sqrdmulh", "sqadd", Args, Lane);
}

// Multiply mask 1, as sqrdmulh is overloaded on the type of b, unlike sqdmulls.scalar.
Value *emulated_vqrdmlahs_lane(TrelkCustomFunctionBodyBuilder &B,
                               ArrayRef<Value *> Args, int32_t Lane) {
  return saturatingScalarAccumulate(B, "sqrdmulh", "sqadd", Args, Lane, 1);
}

Value *emulated_vqrdmlahh_lane(TrelkCustomFunctionBodyBuilder &B,
                               ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_vqrdmlahh_generic_lane(B, "sqadd", Args, Lane);
}

// Subtracts the rounded product: for i16, a = 10 with factors 16384 and 1 gives 10 - 1 = 9.
Value *emulated_vqrdmlsh_lane(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_mulandadd_lane(B, "sqrdmulh", "sqsub", Args, Lane);
}

Value *emulated_vqrdmlshs_lane(TrelkCustomFunctionBodyBuilder &B,
                               ArrayRef<Value *> Args, int32_t Lane) {
  return saturatingScalarAccumulate(B, "sqrdmulh", "sqsub", Args, Lane, 1);
}

Value *emulated_vqrdmlshh_lane(TrelkCustomFunctionBodyBuilder &B,
                               ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_vqrdmlahh_generic_lane(B, "sqsub", Args, Lane);
}

// Just b is halved: the wide a already has half as many lanes, and Lane counts over the whole of
// c.
Value *emulated_vqdmlal_high_lane(TrelkCustomFunctionBodyBuilder &B,
                                  ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_mulandadd_lane(
      B, "sqdmull", "sqadd",
      {Args[0], vector_get_high_half(B, Args[1]), Args[2]}, Lane);
}

Value *emulated_vqdmlsl_high_lane(TrelkCustomFunctionBodyBuilder &B,
                                  ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_mulandadd_lane(
      B, "sqdmull", "sqsub",
      {Args[0], vector_get_high_half(B, Args[1]), Args[2]}, Lane);
}

// The helper expects its factors as operands 0 and 1, so b and c are repacked without a, which is
// added afterwards.
Value *emulated_vmlal_high_lane(TrelkCustomFunctionBodyBuilder &B,
                                ArrayRef<Value *> Args, int32_t Lane) {
  return B.CreateAdd(emulated_generic_intrinsic_long_high_lane(
                         B, "smull", {Args[1], Args[2]}, Lane),
                     Args[0]);
}

Value *emulated_vumlal_high_lane(TrelkCustomFunctionBodyBuilder &B,
                                 ArrayRef<Value *> Args, int32_t Lane) {
  return B.CreateAdd(emulated_generic_intrinsic_long_high_lane(
                         B, "umull", {Args[1], Args[2]}, Lane),
                     Args[0]);
}

// The product is rounded before the sum, so results can differ from the fused emulated_vfma_lane
// in the last bit.
Value *emulated_vfmla_lane(TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args, int32_t Lane) {
  return B.CreateFAdd(productByLane(B, Args, Lane, true), Args[0]);
}

Value *emulated_vmls_lane(TrelkCustomFunctionBodyBuilder &B,
                          ArrayRef<Value *> Args, int32_t Lane) {
  return B.CreateSub(Args[0], productByLane(B, Args, Lane, false));
}

Value *emulated_vmlsl_lane(TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_vmlsl_lane(B, "smull", Args, Lane);
}

Value *emulated_vumlsl_lane(TrelkCustomFunctionBodyBuilder &B,
                            ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_generic_vmlsl_lane(B, "umull", Args, Lane);
}

// The high-half helper returns the product alone, so the subtraction is done here rather than
// through emulated_generic_vmlsl_lane.
Value *emulated_vmlsl_high_lane(TrelkCustomFunctionBodyBuilder &B,
                                ArrayRef<Value *> Args, int32_t Lane) {
  return B.CreateSub(Args[0], emulated_generic_intrinsic_long_high_lane(
                                  B, "smull", {Args[1], Args[2]}, Lane));
}

Value *emulated_vumlsl_high_lane(TrelkCustomFunctionBodyBuilder &B,
                                 ArrayRef<Value *> Args, int32_t Lane) {
  return B.CreateSub(Args[0], emulated_generic_intrinsic_long_high_lane(
                                  B, "umull", {Args[1], Args[2]}, Lane));
}

Value *emulated_vfmls_lane(TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args, int32_t Lane) {
  return B.CreateFSub(Args[0], productByLane(B, Args, Lane, true));
}

Value *emulated_vlsra(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t Immediate) {
  return shiftRightAccumulate(B, Args, Immediate, /*Signed=*/false);
}

// Narrows without rounding or saturation: an i16 of 0x1234 shifted by 4 is 0x123 and keeps 0x23.
Value *emulated_vshrn(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t Immediate) {
  return shiftRightNarrow(B, Args[0], Immediate);
}

// Sign-extends before the shift, so an i8 of -3 by 4 gives -48 in 16 bits.
Value *emulated_vshll(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t Immediate) {
  return shiftLeftLong(B, Args[0], Immediate, /*Signed=*/true);
}

Value *emulated_vshll_high(TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args, int32_t Immediate) {
  return shiftLeftLong(B, vector_get_high_half(B, Args[0]), Immediate,
                       /*Signed=*/true);
}

// Signed saturating shift: an i8 of 100 by 1 gives 127, not -56.
Value *emulated_vqshl_scalar_n(TrelkCustomFunctionBodyBuilder &B,
                               ArrayRef<Value *> Args, int32_t Immediate) {
  return emulated_generic_shift_scalar(B, "sqshl", Args, Immediate);
}

// Unsigned limits: an i8 of 200 by 1 gives 255.
Value *emulated_vuqshl_scalar_n(TrelkCustomFunctionBodyBuilder &B,
                                ArrayRef<Value *> Args, int32_t Immediate) {
  return emulated_generic_shift_scalar(B, "uqshl", Args, Immediate);
}

// Signed input with unsigned limits: an i8 of 100 by 1 gives 200, and a negative input gives 0.
Value *emulated_vqshlu_scalar_n(TrelkCustomFunctionBodyBuilder &B,
                                ArrayRef<Value *> Args, int32_t Immediate) {
  return emulated_generic_shift_scalar(B, "sqshlu", Args, Immediate);
}

Value *emulated_vushll(TrelkCustomFunctionBodyBuilder &B,
                       ArrayRef<Value *> Args, int32_t Immediate) {
  return shiftLeftLong(B, Args[0], Immediate, /*Signed=*/false);
}

Value *emulated_vushll_high(TrelkCustomFunctionBodyBuilder &B,
                            ArrayRef<Value *> Args, int32_t Immediate) {
  return shiftLeftLong(B, vector_get_high_half(B, Args[0]), Immediate,
                       /*Signed=*/false);
}

// a supplies the low half of the result unchanged, and the narrowed b the high half.
Value *emulated_vshrn_high(TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args, int32_t Immediate) {
  return concatenate(B, Args[0], shiftRightNarrow(B, Args[1], Immediate));
}

// rshrn rounds but does not saturate: 0x00F8 by 4 has 8 added first and gives 0x10, where the
// plain shift gives 0x0F.
Value *emulated_vrshrn_high(TrelkCustomFunctionBodyBuilder &B,
                            ArrayRef<Value *> Args, int32_t Immediate) {
  return narrowHigh(B, "rshrn", Args, Immediate);
}

// Signed saturation of the shifted b: an i32 of 70000 by 1 is 35000 and narrows to 32767.
Value *emulated_vqshrn_high(TrelkCustomFunctionBodyBuilder &B,
                            ArrayRef<Value *> Args, int32_t Immediate) {
  return narrowHigh(B, "sqshrn", Args, Immediate);
}

Value *emulated_vqshrn_scalar_n(TrelkCustomFunctionBodyBuilder &B,
                                ArrayRef<Value *> Args, int32_t Immediate) {
  return narrowScalar(B, "sqshrn", Args, Immediate);
}

// Signed source with unsigned limits: a shifted value of 35000 fits 16 bits and stays, while a
// negative one gives 0.
Value *emulated_vqshrun_high(TrelkCustomFunctionBodyBuilder &B,
                             ArrayRef<Value *> Args, int32_t Immediate) {
  return narrowHigh(B, "sqshrun", Args, Immediate);
}

Value *emulated_vqshrun_scalar_n(TrelkCustomFunctionBodyBuilder &B,
                                 ArrayRef<Value *> Args, int32_t Immediate) {
  return narrowScalar(B, "sqshrun", Args, Immediate);
}

Value *emulated_vqrshrn_high(TrelkCustomFunctionBodyBuilder &B,
                             ArrayRef<Value *> Args, int32_t Immediate) {
  return narrowHigh(B, "sqrshrn", Args, Immediate);
}

Value *emulated_vqrshrn_scalar_n(TrelkCustomFunctionBodyBuilder &B,
                                 ArrayRef<Value *> Args, int32_t Immediate) {
  return narrowScalar(B, "sqrshrn", Args, Immediate);
}

// Rounds, then clamps to the unsigned range: -7 by 2 rounds to -2 and ends at 0.
Value *emulated_vqrshrun_high(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t Immediate) {
  return narrowHigh(B, "sqrshrun", Args, Immediate);
}

Value *emulated_vqrshrun_scalar_n(TrelkCustomFunctionBodyBuilder &B,
                                  ArrayRef<Value *> Args, int32_t Immediate) {
  return narrowScalar(B, "sqrshrun", Args, Immediate);
}

// Unsigned on both sides: an i32 of 200000 by 1 is 100000 and narrows to 65535.
Value *emulated_vuqshrn_high(TrelkCustomFunctionBodyBuilder &B,
                             ArrayRef<Value *> Args, int32_t Immediate) {
  return narrowHigh(B, "uqshrn", Args, Immediate);
}

Value *emulated_vuqshrn_scalar_n(TrelkCustomFunctionBodyBuilder &B,
                                 ArrayRef<Value *> Args, int32_t Immediate) {
  return narrowScalar(B, "uqshrn", Args, Immediate);
}

// Rounding can itself reach the limit: an i32 of 131071 by 1 rounds to 65536 and narrows to 65535.
Value *emulated_vuqrshrn_high(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t Immediate) {
  return narrowHigh(B, "uqrshrn", Args, Immediate);
}

Value *emulated_vuqrshrn_scalar_n(TrelkCustomFunctionBodyBuilder &B,
                                  ArrayRef<Value *> Args, int32_t Immediate) {
  return narrowScalar(B, "uqrshrn", Args, Immediate);
}

// A vector operand needs no wrapping: the count becomes a constant of the type of a, and the
// return type picks the overload.
Value *emulated_vqshlu_n(TrelkCustomFunctionBodyBuilder &B,
                         ArrayRef<Value *> Args, int32_t Immediate) {
  Type *Ty = Args[0]->getType();
  return neon(B, "sqshlu",
              {Args[0], constantInt(Ty, uint32_t(Immediate), false)}, 0, Ty);
}

// Signed bytes, four products summed into one i32 lane: bytes 1, 2, 3, 4 times the group 1, 1, 1,
// 1 add 10 to a.
Value *emulated_sdot_lane(TrelkCustomFunctionBodyBuilder &B,
                          ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_vdot_lane(B, "sdot", Args, Lane);
}

// Bytes count as 0 to 255 in both factors; the group is selected as for sdot.
Value *emulated_udot_lane(TrelkCustomFunctionBodyBuilder &B,
                          ArrayRef<Value *> Args, int32_t Lane) {
  return emulated_vdot_lane(B, "udot", Args, Lane);
}

} // namespace trelk
