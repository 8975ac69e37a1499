//===- avx_handlers.cpp - x86 AVX, gather, FMA and BMI operations --------===//
//
// The 256-bit unpacks interleave within each 128-bit half, as the x86
// instructions do. The fused multiply-add rows negate with fneg, so the sign
// of a NaN result may differ from the instruction's.
//
//===----------------------------------------------------------------------===//

#include "intrinsics/avx_handlers.h"
#include "builder/arithmetic.h"
#include "builder/constants.h"
#include "builder/memory.h"
#include "builder/multi_llvm.h"
#include "builder/vectors.h"
#include "intrinsics/by_name_support.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/IntrinsicsX86.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace trelk {

namespace {

// The module is reached through the builder's insertion block, so the builder must already be
// positioned in a block whose function belongs to a module. The intrinsic declarations and the
// data layout used below come from here.
Module &moduleOf(TrelkCustomFunctionBodyBuilder &B) {
  return *B.GetInsertBlock()->getModule();
}

/// \p X widened to twice its lanes, the upper half poison.
Value *extend_vector(TrelkCustomFunctionBodyBuilder &B, Value *X) {
  unsigned N = lanes(X);
  Mask M;
  // For four lanes the mask becomes {0, 1, 2, 3} followed by four PoisonLane entries. The upper
  // lanes hold no defined value, so a caller may use the result only where those lanes are not
  // read or may be anything.
  for (unsigned I = 0; I < N; ++I)
    M.push_back(I);
  M.append(N, PoisonLane);
  return shuffle(B, X, M);
}

/// Lanes of a and b interleaved within each 128-bit half, from the upper
/// (\p High) or lower quarter of the half.
Value *unpackHalves(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                    bool High) {
  // Half counts the lanes of one 128-bit half, given 256-bit operands. Both operands must have the
  // same lane count, since N is also the offset that selects from the second one.
  unsigned N = lanes(Args[0]), Half = N / 2;
  Mask M;
  for (unsigned H = 0; H < 2; ++H)
    for (unsigned K = 0; K < Half; ++K) {
      // K / 2 advances once per pair, and the parity of K picks the operand. With eight lanes and
      // High set, Half is 4 and the mask is {2, 10, 3, 11, 6, 14, 7, 15}; without High it is {0,
      // 8, 1, 9, 4, 12, 5, 13}.
      unsigned Lane = H * Half + (High ? Half / 2 : 0) + K / 2;
      M.push_back(K % 2 ? N + Lane : Lane);
    }
  return shuffle(B, Args[0], Args[1], M);
}

/// Each pair of lanes of a filled with its lane \p First (0 or 1).
Value *duplicateLanes(TrelkCustomFunctionBodyBuilder &B, Value *A,
                      unsigned First) {
  Mask M;
  // I / 2 * 2 rounds down to the first lane of the pair. Four lanes give {0, 0, 2, 2} for First 0
  // and {1, 1, 3, 3} for First 1.
  for (unsigned I = 0, N = lanes(A); I < N; ++I)
    M.push_back(I / 2 * 2 + First);
  return shuffle(B, A, M);
}

// The alignment of 1 lets the pointer have any address. Assuming the natural alignment of Ty
// instead would make a misaligned source undefined behaviour.
Value *loadUnaligned(TrelkCustomFunctionBodyBuilder &B, Type *Ty, Value *Ptr) {
  return createLoad(B, Ty, B.CreateBitCast(Ptr, multiLLVMBuilderGetPtrTy(B)), 1,
                    LoadFlags());
}

/// Lane 0 of a vector over \p Count lanes.
Value *splatOf(TrelkCustomFunctionBodyBuilder &B, Value *Lane, unsigned Count) {
  // The mask length alone sets the width of the result, so Count may differ from the lane count of
  // the input.
  Mask M(Count, 0);
  return shuffle(B, Lane, M);
}

// Args[0] is the vector and Args[1] the scalar to put in lane Immediate. Narrow is for vectors
// whose lanes are smaller than the scalar argument: the scalar must have exactly the lane type
// before it can be inserted.
Value *insertLane(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                  int32_t Immediate, bool Narrow) {
  Value *Element = Args[1];
  if (Narrow)
    Element =
        convertTo(B, Element, true,
                  cast<VectorType>(Args[0]->getType())->getElementType(), true);
  return vectorSetComponentFixed(B, Args[0], Element, unsigned(Immediate));
}

// LaneMask is the lane count minus one, so an immediate past the end wraps around: with mask 7,
// immediate 9 reads lane 1. Widen zero-extends, so a byte lane of 0xFF comes back as 255 and not
// as -1.
Value *extractLane(TrelkCustomFunctionBodyBuilder &B, Value *A,
                   int32_t Immediate, unsigned LaneMask, bool Widen) {
  Value *Lane = vectorGetComponentFixed(B, A, unsigned(Immediate) & LaneMask);
  return Widen ? B.CreateZExt(Lane, B.getInt32Ty()) : Lane;
}

// An unmasked gather is expressed as the masked x86 intrinsic with each lane enabled. Args holds
// the base pointer and then the index vector; the handler's immediate arrives as Scale.
Value *gather_impl(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                   int32_t Scale, unsigned Lanes, Type *Element,
                   Intrinsic::ID Id) {
  Function *F = multiLLVMGetIntrinsicDeclaration(&moduleOf(B), Id);
  Type *VectorTy = multiLLVMGetVectorType(Element, Lanes);
  // All bits set, for float and double lanes as well.
  Constant *AllOnes = ConstantExpr::getBitCast(
      Constant::getAllOnesValue(
          intVector(B.getContext(), Lanes, Element->getPrimitiveSizeInBits())),
      VectorTy);
  // The x86 gather intrinsics take an untyped base pointer, so the typed one is cast first. The
  // scale multiplies the indices in bytes.
  Value *Base =
      B.CreateBitCast(Args[0], multiLLVMGetOpaquePointerType(B.getContext()));
  // The zero vector is the pass-through operand. As the mask enables each lane, none of its values
  // reach the result; it only gives the operand a defined value.
  return multiLLVMCreateCall(B, F,
                             {constantZero(VectorTy), Base, Args[1], AllOnes,
                              B.getInt8(uint8_t(Scale))});
}

// Here the caller supplies the pass-through and the mask, so the operands are shifted by one
// against gather_impl: Args is source, base, index, mask. Lanes whose mask sign bit is clear keep
// the source value. The vector types come from the arguments, so no lane count or element type is
// passed in.
Value *mask_gather_impl(TrelkCustomFunctionBodyBuilder &B,
                        ArrayRef<Value *> Args, int32_t Scale,
                        Intrinsic::ID Id) {
  Function *F = multiLLVMGetIntrinsicDeclaration(&moduleOf(B), Id);
  Value *Base =
      B.CreateBitCast(Args[1], multiLLVMGetOpaquePointerType(B.getContext()));
  // The scale must be a constant operand of the intrinsic, which is why it is built from the
  // immediate and not taken from Args.
  return multiLLVMCreateCall(
      B, F, {Args[0], Base, Args[2], Args[3], B.getInt8(uint8_t(Scale))});
}

// The declaration is overloaded on the type of X, so the same helper serves scalars and vectors; Y
// and Z must have that type too. The llvm.fma intrinsic rounds once, which a separate multiply and
// add would not.
Value *fma(TrelkCustomFunctionBodyBuilder &B, Value *X, Value *Y, Value *Z) {
  Function *F = multiLLVMGetIntrinsicDeclaration(&moduleOf(B), Intrinsic::fma,
                                                 {X->getType()});
  return multiLLVMCreateCall(B, F, {X, Y, Z});
}

/// fma(±a, b, ±c) on whole vectors.
Value *fmaSigned(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                 bool NegateProduct, bool NegateAddend) {
  // Negating one factor negates the exact product before the single rounding, so no extra rounding
  // is introduced. With a = 2, b = 3, c = 1, negating the addend gives 5, negating the product
  // gives -5, and negating both gives -7.
  Value *A = NegateProduct ? B.CreateFNeg(Args[0]) : Args[0];
  Value *C = NegateAddend ? B.CreateFNeg(Args[2]) : Args[2];
  return fma(B, A, Args[1], C);
}

/// fma(±x, y, ±z) of lane 0, inserted into a.
Value *fmaScalar(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                 bool NegateProduct, bool NegateAddend) {
  // Only lane 0 of each operand enters the computation. The remaining lanes of the result are
  // those of Args[0], because the final insertion starts from that vector.
  Value *X = vectorGetComponentFixed(B, Args[0], 0);
  Value *Y = vectorGetComponentFixed(B, Args[1], 0);
  Value *Z = vectorGetComponentFixed(B, Args[2], 0);
  if (NegateProduct)
    X = B.CreateFNeg(X);
  if (NegateAddend)
    Z = B.CreateFNeg(Z);
  return vectorSetComponentFixed(B, Args[0], fma(B, X, Y, Z), 0);
}

/// a·b + c in the odd lanes and a·b − c in the even ones, or the reverse
/// with \p SubtractOdd.
Value *fmaAlternating(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      bool SubtractOdd) {
  // P is the sum form and Q the difference form, both computed for all lanes; the shuffle then
  // keeps half of each.
  Value *P = fmaSigned(B, Args, false, false);
  Value *Q = fmaSigned(B, Args, false, true);
  unsigned N = lanes(Args[0]);
  Mask M;
  // Odd lanes come from the first shuffle operand and even lanes from the second. For four lanes
  // the mask is {4, 1, 6, 3}, so shuffling P with Q adds in lanes 1 and 3 and subtracts in lanes 0
  // and 2. Swapping the operands reverses this with the same mask.
  for (unsigned I = 0; I < N; ++I)
    M.push_back(I % 2 ? I : N + I);
  return SubtractOdd ? shuffle(B, Q, P, M) : shuffle(B, P, Q, M);
}

/// The halves of a 128-bit vector, the first \p Count of them widened to
/// float.
Value *halvesToFloat(TrelkCustomFunctionBodyBuilder &B, Value *A,
                     unsigned Count) {
  // The lane count is derived from the total bit width, so the input may have any element type:
  // 128 bits give eight halves whether they arrive as integers or otherwise.
  unsigned Halves = A->getType()->getPrimitiveSizeInBits().getFixedValue() / 16;
  Value *H = B.CreateBitCast(A, multiLLVMGetVectorType(B.getHalfTy(), Halves));
  // The extension needs equal lane counts on both sides, so surplus halves are dropped first. With
  // Count 4 the mask {0, 1, 2, 3} keeps the low 64 bits; when Count equals Halves no shuffle is
  // needed.
  if (Count < Halves) {
    Mask M;
    for (unsigned I = 0; I < Count; ++I)
      M.push_back(I);
    H = shuffle(B, H, H, M);
  }
  return B.CreateFPExt(H, multiLLVMGetVectorType(B.getFloatTy(), Count));
}

} // namespace

Value *emulated_mm256_permute_pd(TrelkCustomFunctionBodyBuilder &B,
                                 ArrayRef<Value *> Args, int32_t Immediate) {
  // Each immediate bit picks one of the two doubles in the result lane's own 128-bit half, hence
  // the offset of 2 for the upper lanes. Immediate 5 has bits 1, 0, 1, 0 and yields {1, 0, 3, 2},
  // which swaps both pairs.
  auto Bit = [&](unsigned K) { return unsigned(immBits(Immediate, K)); };
  return shuffle(B, Args[0], {Bit(0), Bit(1), 2 + Bit(2), 2 + Bit(3)});
}

Value *emulated_mm256_permute2f128_ps(TrelkCustomFunctionBodyBuilder &B,
                                      ArrayRef<Value *> Args,
                                      int32_t Immediate) {
  // The zeroing bits 3 and 7 of the x86 immediate have no effect.
  unsigned S0 = immBits(Immediate, 0, 2), S1 = immBits(Immediate, 4, 2);
  // Each selector names one of four 128-bit blocks: 0 and 1 are the halves of the first operand, 2
  // and 3 those of the second. Immediate 0x31 gives S0 = 1 and S1 = 3, so the mask is {4, 5, 6, 7,
  // 12, 13, 14, 15}, the two upper halves.
  Mask M;
  for (unsigned S : {S0, S1})
    for (unsigned I = 0; I < 4; ++I)
      M.push_back(4 * S + I);
  return shuffle(B, Args[0], Args[1], M);
}

Value *emulated_broadcast_f(TrelkCustomFunctionBodyBuilder &B,
                            ArrayRef<Value *> Args, int32_t Immediate) {
  // For this handler and the double one below, the immediate is the lane count of the result and
  // not an instruction operand. Args[0] is a pointer, and just one element is read through it.
  return B.CreateVectorSplat(unsigned(Immediate),
                             loadUnaligned(B, B.getFloatTy(), Args[0]));
}

Value *emulated_broadcast_f64(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t Immediate) {
  return B.CreateVectorSplat(unsigned(Immediate),
                             loadUnaligned(B, B.getDoubleTy(), Args[0]));
}

Value *emulated_broadcast_ps(TrelkCustomFunctionBodyBuilder &B,
                             ArrayRef<Value *> Args, int32_t) {
  // Exactly four floats are read from memory, and the block is then repeated in both halves of the
  // result.
  Value *Loaded =
      loadUnaligned(B, multiLLVMGetVectorType(B.getFloatTy(), 4), Args[0]);
  return shuffle(B, Loaded, {0, 1, 2, 3, 0, 1, 2, 3});
}

Value *emulated_insertf128_ps(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t Immediate) {
  // A shuffle needs two operands of the same type, so the four-lane block is widened to eight. Its
  // lanes become indices 8 to 11; the poison lanes 12 to 15 are not selected by either mask.
  Value *E = extend_vector(B, Args[1]);
  // Bit 0 chooses which half is replaced: set, the block lands in the upper half and the lower
  // half of Args[0] stays; clear, the reverse. The other immediate bits are not looked at.
  if (immBits(Immediate, 0))
    return shuffle(B, Args[0], E, {0, 1, 2, 3, 8, 9, 10, 11});
  return shuffle(B, Args[0], E, {8, 9, 10, 11, 4, 5, 6, 7});
}

Value *emulated_mm256_movehdup_ps(TrelkCustomFunctionBodyBuilder &B,
                                  ArrayRef<Value *> Args, int32_t) {
  return duplicateLanes(B, Args[0], 1);
}

Value *emulated_mm256_moveldup_ps(TrelkCustomFunctionBodyBuilder &B,
                                  ArrayRef<Value *> Args, int32_t) {
  return duplicateLanes(B, Args[0], 0);
}

Value *emulated_mm256_movedup_pd(TrelkCustomFunctionBodyBuilder &B,
                                 ArrayRef<Value *> Args, int32_t) {
  return duplicateLanes(B, Args[0], 0);
}

Value *emulated_mm256_unpackhi_pd(TrelkCustomFunctionBodyBuilder &B,
                                  ArrayRef<Value *> Args, int32_t) {
  return unpackHalves(B, Args, /*High=*/true);
}

Value *emulated_mm256_unpacklo_pd(TrelkCustomFunctionBodyBuilder &B,
                                  ArrayRef<Value *> Args, int32_t) {
  return unpackHalves(B, Args, /*High=*/false);
}

Value *emulated_mm256_unpackhi_ps(TrelkCustomFunctionBodyBuilder &B,
                                  ArrayRef<Value *> Args, int32_t) {
  return unpackHalves(B, Args, /*High=*/true);
}

Value *emulated_mm256_unpacklo_ps(TrelkCustomFunctionBodyBuilder &B,
                                  ArrayRef<Value *> Args, int32_t) {
  return unpackHalves(B, Args, /*High=*/false);
}

// This and the two casts that follow leave the upper half poison. Code that needs zeros there has
// to use the zero-extending variant instead.
Value *emulated_mm256_castps128_ps256(TrelkCustomFunctionBodyBuilder &B,
                                      ArrayRef<Value *> Args, int32_t) {
  return extend_vector(B, Args[0]);
}

Value *emulated_mm256_castpd128_pd256(TrelkCustomFunctionBodyBuilder &B,
                                      ArrayRef<Value *> Args, int32_t) {
  return extend_vector(B, Args[0]);
}

Value *emulated_mm256_castsi128_si256(TrelkCustomFunctionBodyBuilder &B,
                                      ArrayRef<Value *> Args, int32_t) {
  return extend_vector(B, Args[0]);
}

Value *emulated_undefined_ps(TrelkCustomFunctionBodyBuilder &B,
                             ArrayRef<Value *>, int32_t) {
  // The value takes no arguments and has no meaningful contents; only its type, four floats here
  // and eight in the 256-bit variant, matters to users.
  return UndefValue::get(multiLLVMGetVectorType(B.getFloatTy(), 4));
}

Value *emulated_mm256_undefined_ps(TrelkCustomFunctionBodyBuilder &B,
                                   ArrayRef<Value *>, int32_t) {
  return UndefValue::get(multiLLVMGetVectorType(B.getFloatTy(), 8));
}

Value *emulated_mm256_zextps128_ps256(TrelkCustomFunctionBodyBuilder &B,
                                      ArrayRef<Value *> Args, int32_t) {
  // The upper four lanes come from the zero vector as indices 4 to 7, which is what sets this
  // apart from the plain widening casts.
  return shuffle(B, Args[0], constantZero(Args[0]->getType()),
                 {0, 1, 2, 3, 4, 5, 6, 7});
}

Value *emulated_mm256_insert_epi32(TrelkCustomFunctionBodyBuilder &B,
                                   ArrayRef<Value *> Args, int32_t Immediate) {
  return insertLane(B, Args, Immediate, /*Narrow=*/false);
}

Value *emulated_mm256_insert_epi8(TrelkCustomFunctionBodyBuilder &B,
                                  ArrayRef<Value *> Args, int32_t Immediate) {
  return insertLane(B, Args, Immediate, /*Narrow=*/true);
}

Value *emulated_mm256_insert_epi16(TrelkCustomFunctionBodyBuilder &B,
                                   ArrayRef<Value *> Args, int32_t Immediate) {
  return insertLane(B, Args, Immediate, /*Narrow=*/true);
}

Value *emulated_mm256_insert_epi64(TrelkCustomFunctionBodyBuilder &B,
                                   ArrayRef<Value *> Args, int32_t Immediate) {
  return insertLane(B, Args, Immediate, /*Narrow=*/false);
}

Value *emulated_mm256_extract_epi32(TrelkCustomFunctionBodyBuilder &B,
                                    ArrayRef<Value *> Args, int32_t Immediate) {
  // The masks of the four extract handlers follow the lane counts of a 256-bit vector: 7 for
  // 32-bit lanes, 3 for 64-bit, 31 for bytes and 15 for 16-bit lanes. The two narrow ones also
  // widen the result to 32 bits.
  return extractLane(B, Args[0], Immediate, 7, /*Widen=*/false);
}

Value *emulated_mm256_extract_epi64(TrelkCustomFunctionBodyBuilder &B,
                                    ArrayRef<Value *> Args, int32_t Immediate) {
  return extractLane(B, Args[0], Immediate, 3, /*Widen=*/false);
}

Value *emulated_mm256_extract_epi8(TrelkCustomFunctionBodyBuilder &B,
                                   ArrayRef<Value *> Args, int32_t Immediate) {
  return extractLane(B, Args[0], Immediate, 31, /*Widen=*/true);
}

Value *emulated_mm256_extract_epi16(TrelkCustomFunctionBodyBuilder &B,
                                    ArrayRef<Value *> Args, int32_t Immediate) {
  return extractLane(B, Args[0], Immediate, 15, /*Widen=*/true);
}

// The integer unpacks share one helper, because the element width shows only in the lane count.
// For 32 byte lanes the high form starts 8, 40, 9, 41 and the low form starts 0, 32, 1, 33.
Value *emulated_mm256_unpackhi_epi8(TrelkCustomFunctionBodyBuilder &B,
                                    ArrayRef<Value *> Args, int32_t) {
  return unpackHalves(B, Args, /*High=*/true);
}

Value *emulated_mm256_unpackhi_epi16(TrelkCustomFunctionBodyBuilder &B,
                                     ArrayRef<Value *> Args, int32_t) {
  return unpackHalves(B, Args, /*High=*/true);
}

Value *emulated_mm256_unpackhi_epi32(TrelkCustomFunctionBodyBuilder &B,
                                     ArrayRef<Value *> Args, int32_t) {
  return unpackHalves(B, Args, /*High=*/true);
}

Value *emulated_mm256_unpackhi_epi64(TrelkCustomFunctionBodyBuilder &B,
                                     ArrayRef<Value *> Args, int32_t) {
  return unpackHalves(B, Args, /*High=*/true);
}

Value *emulated_mm256_unpacklo_epi8(TrelkCustomFunctionBodyBuilder &B,
                                    ArrayRef<Value *> Args, int32_t) {
  return unpackHalves(B, Args, /*High=*/false);
}

Value *emulated_mm256_unpacklo_epi16(TrelkCustomFunctionBodyBuilder &B,
                                     ArrayRef<Value *> Args, int32_t) {
  return unpackHalves(B, Args, /*High=*/false);
}

Value *emulated_mm256_unpacklo_epi32(TrelkCustomFunctionBodyBuilder &B,
                                     ArrayRef<Value *> Args, int32_t) {
  return unpackHalves(B, Args, /*High=*/false);
}

Value *emulated_mm256_unpacklo_epi64(TrelkCustomFunctionBodyBuilder &B,
                                     ArrayRef<Value *> Args, int32_t) {
  return unpackHalves(B, Args, /*High=*/false);
}

Value *generic_broadcast0(TrelkCustomFunctionBodyBuilder &B,
                          ArrayRef<Value *> Args, int32_t) {
  return splatOf(B, Args[0], lanes(Args[0]));
}

Value *generic_broadcast0_expand(TrelkCustomFunctionBodyBuilder &B,
                                 ArrayRef<Value *> Args, int32_t) {
  // The result has twice the lanes of the input, each a copy of lane 0, so a 128-bit vector fills
  // a 256-bit one. The handler above keeps the input's width.
  return splatOf(B, Args[0], 2 * lanes(Args[0]));
}

// Each table row defines a pair of handlers, one unmasked and one masked, that call the same AVX2
// intrinsic. Lanes and Element are used only by the unmasked one, which has to build its own
// pass-through and mask. In both, the immediate is the index scale.
#define TRELK_GATHER_HANDLERS(Suffix, Lanes, Element, Id)                      \
  Value *gather_##Suffix(TrelkCustomFunctionBodyBuilder &B,                    \
                         ArrayRef<Value *> Args, int32_t Immediate) {          \
    return gather_impl(B, Args, Immediate, Lanes, B.get##Element##Ty(),        \
                       Intrinsic::x86_avx2_##Id);                              \
  }                                                                            \
  Value *mask_gather_##Suffix(TrelkCustomFunctionBodyBuilder &B,               \
                              ArrayRef<Value *> Args, int32_t Immediate) {     \
    return mask_gather_impl(B, Args, Immediate, Intrinsic::x86_avx2_##Id);     \
  }
// The macro must still be defined here, where the table applies it to its rows; it is undefined
// right after so that the name does not leak further.
TRELK_AVX_GATHERS(TRELK_GATHER_HANDLERS)
#undef TRELK_GATHER_HANDLERS

Value *generic_splat(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                     int32_t Immediate) {
  // Args[0] is already a scalar here, unlike in the broadcast handlers above that take a vector
  // and copy its lane 0. The immediate is the lane count and must not be zero.
  return B.CreateVectorSplat(unsigned(Immediate), Args[0]);
}

Value *emulated_fmadd_scalar(TrelkCustomFunctionBodyBuilder &B,
                             ArrayRef<Value *> Args, int32_t) {
  return fmaScalar(B, Args, false, false);
}

Value *emulated_fmaddsub(TrelkCustomFunctionBodyBuilder &B,
                         ArrayRef<Value *> Args, int32_t) {
  return fmaAlternating(B, Args, /*SubtractOdd=*/false);
}

Value *emulated_fmsub(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t) {
  return fmaSigned(B, Args, false, true);
}

Value *emulated_fmsub_scalar(TrelkCustomFunctionBodyBuilder &B,
                             ArrayRef<Value *> Args, int32_t) {
  return fmaScalar(B, Args, false, true);
}

Value *emulated_fmsubadd(TrelkCustomFunctionBodyBuilder &B,
                         ArrayRef<Value *> Args, int32_t) {
  return fmaAlternating(B, Args, /*SubtractOdd=*/true);
}

Value *emulated_fnmadd(TrelkCustomFunctionBodyBuilder &B,
                       ArrayRef<Value *> Args, int32_t) {
  return fmaSigned(B, Args, true, false);
}

Value *emulated_fnmadd_scalar(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t) {
  return fmaScalar(B, Args, true, false);
}

Value *emulated_fnmsub(TrelkCustomFunctionBodyBuilder &B,
                       ArrayRef<Value *> Args, int32_t) {
  return fmaSigned(B, Args, true, true);
}

Value *emulated_fnmsub_scalar(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t) {
  return fmaScalar(B, Args, true, true);
}

Value *emulated_vcvtph2ps_128(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t) {
  return halvesToFloat(B, Args[0], 4);
}

Value *emulated_vcvtph2ps_256(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t) {
  // Count is set to the number of halves in the argument, so the conversion covers the whole
  // input: 128 bits in give eight floats, 256 bits out.
  return halvesToFloat(
      B, Args[0],
      Args[0]->getType()->getPrimitiveSizeInBits().getFixedValue() / 16);
}

Value *emulated_bextr(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t) {
  // The control is built in 32 bits: start in bits 0-7, length in 8-15.
  Value *Length = B.CreateAnd(B.CreateShl(Args[2], 8), 0xFF00);
  // Masking both fields keeps an oversized start from spilling into the length, and an oversized
  // length from reaching bit 16. Start 4 and length 8 make 0x0804, which extracts bits 4 to 11.
  Value *Control = B.CreateOr(Length, B.CreateAnd(Args[1], 255));
  Type *Ty = Args[0]->getType();
  // The intrinsic wants the control in the operand's own type. For a 32-bit operand the extension
  // leaves the value as it is; for a 64-bit one it adds zero bits above.
  Control = B.CreateZExt(Control, Ty);
  Function *F = multiLLVMGetIntrinsicDeclaration(
      &moduleOf(B), Ty->isIntegerTy(32) ? Intrinsic::x86_bmi_bextr_32
                                        : Intrinsic::x86_bmi_bextr_64);
  return multiLLVMCreateCall(B, F, {Args[0], Control});
}

Value *emulated_tzcnt(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t) {
  Function *F = multiLLVMGetIntrinsicDeclaration(&moduleOf(B), Intrinsic::cttz,
                                                 {Args[0]->getType()});
  // The false flag makes a zero input well defined: the result is then the bit width, 32 or 64, as
  // the instruction gives. With true, zero would yield poison.
  return multiLLVMCreateCall(B, F, {Args[0], B.getFalse()});
}

Value *emulated_mulx(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                     int32_t) {
  Type *Ty = Args[0]->getType();
  unsigned W = Ty->getIntegerBitWidth();
  Type *Wide = B.getIntNTy(2 * W);
  // Both factors are zero-extended, so the multiplication is unsigned, and a product of two W-bit
  // values always fits in 2 * W bits. For W = 32, 0xFFFFFFFF times 2 is 0x1FFFFFFFE: the high half
  // is 1 and the low half 0xFFFFFFFE.
  Value *P =
      B.CreateMul(B.CreateZExt(Args[0], Wide), B.CreateZExt(Args[1], Wide));
  Value *High = B.CreateTrunc(B.CreateLShr(P, W), Ty);
  // The high half is stored before the low half is taken.
  B.CreateAlignedStore(High,
                       B.CreateBitCast(Args[2], multiLLVMBuilderGetPtrTy(B)),
                       moduleOf(B).getDataLayout().getABITypeAlign(Ty));
  // The low half is the return value, while the high half leaves only through the pointer in
  // Args[2], which therefore has to be writable and aligned for Ty.
  return B.CreateTrunc(P, Ty);
}

Value *emulated_sqrt_ss(TrelkCustomFunctionBodyBuilder &B,
                        ArrayRef<Value *> Args, int32_t) {
  // The root is taken of lane 0 alone and put back into Args[0], so the upper lanes pass through
  // unchanged and their contents cannot affect the computation.
  Value *E = vectorGetComponentFixed(B, Args[0], 0);
  Value *R = B.CreateUnaryIntrinsic(Intrinsic::sqrt, E);
  return vectorSetComponentFixed(B, Args[0], R, 0);
}

} // namespace trelk
