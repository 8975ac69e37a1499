//===- sse_handlers.cpp - x86 SSE operations emulated in plain IR --------===//
//
// Shuffle masks are decoded from x86 immediates. Immediate bits are read
// from the immediate's 32-bit pattern as a 64-bit value, so a selector past
// bit 31 reads as 0.
//
//===----------------------------------------------------------------------===//

#include "intrinsics/sse_handlers.h"
#include "builder/constants.h"
#include "builder/multi_llvm.h"
#include "intrinsics/by_name_support.h"
#include "intrinsics/entry_points.h"

#include "llvm/IR/Constants.h"
#include "llvm/IR/IntrinsicsX86.h"
#include "llvm/IR/Module.h"

#include <algorithm>

using namespace llvm;

namespace trelk {

namespace {

// Builds IR for x86 vector operations through handlers that share one signature: a builder, the
// arguments and an immediate. A handler reads its operands, works out a shuffle mask, predicate or
// lane type, often through a helper they share, and returns the resulting value. Mask indices
// count the lanes of the first shuffle operand and then, from N on, those of the second. Some
// handlers return null for an immediate or lane count they can't express, and do so before
// emitting anything. No state is kept between calls; the output depends on the arguments and on
// the builder's insertion point and floating-point mode.
Value *selectBy(TrelkCustomFunctionBodyBuilder &B, CmpInst::Predicate P,
                ArrayRef<Value *> Args) {
  return B.CreateSelect(B.CreateICmp(P, Args[0], Args[1]), Args[0], Args[1]);
}

/// Lanes of a and b interleaved from lane \p Start on.
Value *generic_unpack_halves(TrelkCustomFunctionBodyBuilder &B,
                             ArrayRef<Value *> Args, unsigned Start) {
  unsigned N = lanes(Args[0]);
  // Even result lanes come from a, odd ones from b. For N = 4, Start 0 gives 0, 4, 1, 5 and Start
  // 2 gives 2, 6, 3, 7. The halves are those of the whole vector, not of 128-bit parts.
  Mask M;
  for (unsigned K = 0; K < N; ++K)
    M.push_back(Start + K / 2 + (K % 2 ? N : 0));
  return shuffle(B, Args[0], Args[1], M);
}

/// The 16-bit lane shuffles within each group of eight lanes: the four
/// selectors reorder the upper (\p High) or lower four lanes of each group.
Value *shuffleWords(TrelkCustomFunctionBodyBuilder &B, Value *A,
                    int32_t Immediate, bool High, unsigned Groups) {
  // The same four selectors serve each group, and the half not chosen keeps its order. Immediate
  // 0x1B holds the selectors 3, 2, 1, 0, so with High the first group becomes 0, 1, 2, 3, 7, 6, 5,
  // 4 and the second the same plus 8.
  Mask M;
  for (unsigned G = 0; G < Groups; ++G) {
    unsigned Base = 8 * G;
    for (unsigned Half = 0; Half < 2; ++Half)
      for (unsigned K = 0; K < 4; ++K)
        M.push_back(
            Base + 4 * Half +
            (bool(Half) == High ? unsigned(immBits(Immediate, 2 * K, 2)) : K));
  }
  return shuffle(B, A, M);
}

/// The bytes of each 16-byte half shifted up (\p Left) or down by \p Count,
/// at most 16, zeros entering.
Value *shiftBytes(TrelkCustomFunctionBodyBuilder &B, Value *A, unsigned Count,
                  bool Left, unsigned Halves) {
  // The operand order at the end depends on the direction: zeros come first for a left shift and
  // last for a right shift. The mask arithmetic in both branches relies on that.
  Value *Zero = constantZero(A->getType());
  Mask M;
  if (Halves == 1) {
    // Sixteen lanes from the concatenation of zeros and a (or a and zeros).
    unsigned Base = Left ? 16 - Count : Count;
    for (unsigned I = 0; I < 16; ++I)
      M.push_back(Base + I);
  } else {
    // Bytes must not cross from one half to the other, so a single run of indices won't do. For a
    // left shift by 4 over two halves, byte 5 of the upper half gets 32 + 16 + 5 - 4 = 49, which
    // is a's byte 17.
    for (unsigned H = 0; H < Halves; ++H)
      for (unsigned I = 0; I < 16; ++I) {
        if (Left)
          M.push_back(I >= Count ? 16 * Halves + 16 * H + I - Count : 0);
        else
          M.push_back(I + Count < 16 ? 16 * H + I + Count : 16 * Halves);
      }
  }
  return Left ? shuffle(B, Zero, A, M) : shuffle(B, A, Zero, M);
}

Value *shiftLanes(TrelkCustomFunctionBodyBuilder &B, Instruction::BinaryOps Op,
                  Value *A, int32_t Immediate) {
  // IR shifts by the lane width or more yield poison, so such counts get a constant instead. The
  // unsigned view sends negative immediates here too.
  if (uint32_t(Immediate) >= elementBits(A))
    return constantZero(A->getType());
  return B.CreateBinOp(Op, A,
                       constantInt(A->getType(), uint32_t(Immediate),
                                   /*IsSigned=*/false));
}

/// Bytes \p Shift on of the concatenation of a and b, zeros past its end;
/// per group of \p Group lanes.
Value *alignBytes(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                  int32_t Immediate, unsigned Group) {
  unsigned N = lanes(Args[0]);
  // Read as unsigned, a negative immediate becomes a large shift and yields zeros.
  uint32_t Shift = uint32_t(Immediate);
  if (Shift >= 2 * Group)
    return constantZero(Args[0]->getType());
  Mask M;
  // Within a group, J runs on from a into b. For two groups of 16 in 32 lanes and a shift of 4,
  // lane 12 has J = 16 and takes index 32, b's byte 0; lane 28 takes 48, b's byte 16.
  if (Shift <= Group) {
    // Lanes of a's group, then of b's group, which starts N lanes later.
    for (unsigned G = 0; G < N; G += Group)
      for (unsigned I = 0; I < Group; ++I) {
        unsigned J = Shift + I;
        M.push_back(G + (J < Group ? J : N - Group + J));
      }
    return shuffle(B, Args[0], Args[1], M);
  }
  // Past a: the rest of b's group, then zeros.
  for (unsigned G = 0; G < N; G += Group)
    for (unsigned I = 0; I < Group; ++I) {
      unsigned J = Shift - Group + I;
      // Index N is the first lane of the zero operand. With a shift of 20 and groups of 16, lanes
      // 0 to 11 take b's bytes 4 to 15 and the last four become zero.
      M.push_back(J < Group ? G + J : N);
    }
  return shuffle(B, Args[1], constantZero(Args[1]->getType()), M);
}

/// The first N / f lanes (at most 32) of a, extended to integers
/// \p WidthFactor times as wide as a's lanes.
Value *extendLanes(TrelkCustomFunctionBodyBuilder &B, Value *A,
                   int32_t Immediate, bool Signed, bool Expand) {
  // The immediate is a divisor and a width factor, so zero and negative values have no meaning
  // here.
  if (Immediate < 1)
    return nullptr;
  unsigned F = unsigned(Immediate);
  unsigned N = lanes(A);
  unsigned Taken = std::min(N / F, 32u);
  // A factor larger than the lane count leaves nothing to extend.
  if (Taken == 0)
    return nullptr;
  if (!Expand || F >= 2) {
    Mask M;
    for (unsigned I = 0; I < Taken; ++I)
      M.push_back(I);
    A = shuffle(B, A, M);
  } else {
    // Expanding by a factor of 1 keeps the whole vector, so the cap of 32 lanes is undone and no
    // shuffle is emitted.
    Taken = N;
  }
  // Expand doubles the factor for the width but not for the lane count. Sixteen bytes with factor
  // 2 give eight 16-bit lanes without it and eight 32-bit lanes with it.
  unsigned Bits = elementBits(A) * (Expand ? 2 * F : F);
  Type *Ty = intVector(B.getContext(), Taken, Bits);
  return Signed ? B.CreateSExt(A, Ty) : B.CreateZExt(A, Ty);
}

// Converts signed integers lane by lane and keeps the lane count, so the total width changes when
// Elem is wider than the source lanes.
Value *convertLanes(TrelkCustomFunctionBodyBuilder &B, Value *A, Type *Elem) {
  return B.CreateSIToFP(A, multiLLVMGetVectorType(Elem, lanes(A)));
}

/// Memory access of rows 57-59: a non-temporal access at the data layout's
/// alignment when the immediate is positive, else an unaligned one.
template <typename AccessT> void setNonTemporal(AccessT *I, int32_t Immediate) {
  if (Immediate <= 0)
    return;
  // LLVM expects the nontemporal mark to be a node holding a single i32 of value 1.
  LLVMContext &C = I->getContext();
  I->setMetadata(LLVMContext::MD_nontemporal,
                 MDNode::get(C, ConstantAsMetadata::get(
                                    ConstantInt::get(Type::getInt32Ty(C), 1))));
}

// A positive immediate is a promise that the pointer has the type's ABI alignment; a misaligned
// pointer is then undefined behaviour. Must see the same immediate as setNonTemporal so that mark
// and alignment agree.
Align accessAlign(TrelkCustomFunctionBodyBuilder &B, Type *Ty,
                  int32_t Immediate) {
  if (Immediate <= 0)
    return Align(1);
  return B.GetInsertBlock()->getModule()->getDataLayout().getABITypeAlign(Ty);
}

// Loads 32-bit lanes whatever pointer type came in; the bitcast emits nothing when the type
// already matches.
Value *loadInts(TrelkCustomFunctionBodyBuilder &B, Value *Ptr, unsigned Lanes,
                int32_t Immediate) {
  Type *Ty = intVector(B.getContext(), Lanes, 32);
  Value *P = B.CreateBitCast(Ptr, multiLLVMBuilderGetPtrTy(B));
  LoadInst *L = B.CreateAlignedLoad(Ty, P, accessAlign(B, Ty, Immediate));
  setNonTemporal(L, Immediate);
  return L;
}

/// The fcmp predicate of an immediate, with whether the operands swap;
/// false for an immediate that has none.
bool decodeFloatPredicate(int32_t Immediate, CmpInst::Predicate &P,
                          bool &Swap) {
  // Tested first, so the bits of the marker value are never read as a predicate.
  if (Immediate == NoImmediate)
    return false;
  if (Immediate & 0x100) {
    // With bit 8 set, the low four bits are LLVM's own predicate number, and its float predicates
    // fill exactly 0 to 15. Immediate 0x304 is FCMP_OLT with swapped operands, that is b < a.
    P = CmpInst::Predicate(Immediate & 15);
    Swap = Immediate & 0x200;
    return true;
  }
  // The unsigned comparison rejects negative immediates as well.
  if (uint32_t(Immediate) > 31)
    return false;
  static constexpr CmpInst::Predicate X86[16] = {
      CmpInst::FCMP_OEQ, CmpInst::FCMP_OLT, CmpInst::FCMP_OLE,
      CmpInst::FCMP_UNO, CmpInst::FCMP_UNE, CmpInst::FCMP_UGE,
      CmpInst::FCMP_UGT, CmpInst::FCMP_ORD, CmpInst::FCMP_UEQ,
      CmpInst::FCMP_ULT, CmpInst::FCMP_ULE, CmpInst::FCMP_FALSE,
      CmpInst::FCMP_ONE, CmpInst::FCMP_OGE, CmpInst::FCMP_OGT,
      CmpInst::FCMP_TRUE};
  // The x86 predicates 16 to 31 repeat the first sixteen and differ only in how quiet NaNs signal,
  // so the low four bits suffice: 17 maps to FCMP_OLT, as 1 does.
  P = X86[Immediate & 15];
  Swap = false;
  return true;
}

} // namespace

// This and the next three handlers go through the builder's float methods, so a builder in
// constrained mode emits the constrained operations.
Value *generic_add_ps(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t) {
  return B.CreateFAdd(Args[0], Args[1]);
}

Value *generic_sub_ps(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t) {
  return B.CreateFSub(Args[0], Args[1]);
}

Value *generic_mul_ps(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t) {
  return B.CreateFMul(Args[0], Args[1]);
}

Value *generic_div_ps(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t) {
  return B.CreateFDiv(Args[0], Args[1]);
}

Value *generic_sqrt_ps(TrelkCustomFunctionBodyBuilder &B,
                       ArrayRef<Value *> Args, int32_t) {
  return emitOwnIntrinsic(B, Intrinsic_sqrt, "sqrt", {Args[0]});
}

Value *generic_and_pi(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t) {
  return B.CreateAnd(Args[0], Args[1]);
}

// Only the first operand is inverted, so swapping the arguments changes the result.
Value *generic_andnot_pi(TrelkCustomFunctionBodyBuilder &B,
                         ArrayRef<Value *> Args, int32_t) {
  Value *NotA =
      B.CreateXor(Args[0], Constant::getAllOnesValue(Args[0]->getType()));
  return B.CreateAnd(NotA, Args[1]);
}

Value *generic_or_pi(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                     int32_t) {
  return B.CreateOr(Args[0], Args[1]);
}

Value *generic_xor_pi(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t) {
  return B.CreateXor(Args[0], Args[1]);
}

Value *generic_shufflevector_split(TrelkCustomFunctionBodyBuilder &B,
                                   ArrayRef<Value *> Args, int32_t Immediate) {
  unsigned N = lanes(Args[0]);
  // Selector bits per lane: just enough to index one whole operand. Lane counts other than 2, 4
  // and 8 are refused.
  unsigned Width = N == 2 ? 1 : N == 4 ? 2 : N == 8 ? 3 : 0;
  if (!Width)
    return nullptr;
  // The lower half of the result selects from a, the upper half from b. For N = 4 and immediate
  // 0x4E the selectors are 2, 3, 0, 1 and the mask is 2, 3, 4, 5.
  Mask M;
  for (unsigned I = 0; I < N; ++I)
    M.push_back(immBits(Immediate, Width * I, Width) + (I < N / 2 ? 0 : N));
  return shuffle(B, Args[0], Args[1], M);
}

// Each lane has its own two bits, so a result lane can reach source lanes 0 to 3 only. Immediate
// 0x1B reverses a four-lane vector.
Value *generic_shufflevector_1(TrelkCustomFunctionBodyBuilder &B,
                               ArrayRef<Value *> Args, int32_t Immediate) {
  Mask M;
  for (unsigned I = 0, N = lanes(Args[0]); I < N; ++I)
    M.push_back(immBits(Immediate, 2 * I, 2));
  return shuffle(B, Args[0], M);
}

Value *generic_shufflevector_1_256(TrelkCustomFunctionBodyBuilder &B,
                                   ArrayRef<Value *> Args, int32_t Immediate) {
  // The four selectors are reused for the upper half, shifted by N / 2 so that lanes stay in their
  // half. With eight lanes, 0x1B gives 3, 2, 1, 0, 7, 6, 5, 4.
  Mask M;
  for (unsigned I = 0, N = lanes(Args[0]); I < N; ++I)
    M.push_back(immBits(Immediate, 2 * (I % 4), 2) + (I < N / 2 ? 0 : N / 2));
  return shuffle(B, Args[0], M);
}

Value *generic_blend(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                     int32_t Immediate) {
  // A set bit takes the lane from b, a clear one from a, in the same position. With four lanes,
  // immediate 5 gives 4, 1, 6, 3.
  Mask M;
  for (unsigned I = 0, N = lanes(Args[0]); I < N; ++I)
    M.push_back(immBits(Immediate, I) ? N + I : I);
  return shuffle(B, Args[0], Args[1], M);
}

Value *generic_blend_half_lane(TrelkCustomFunctionBodyBuilder &B,
                               ArrayRef<Value *> Args, int32_t Immediate) {
  // One set of bits serves both halves: with 16 lanes, bit 0 governs lanes 0 and 8.
  Mask M;
  for (unsigned I = 0, N = lanes(Args[0]); I < N; ++I)
    M.push_back(immBits(Immediate, I % (N / 2)) ? N + I : I);
  return shuffle(B, Args[0], Args[1], M);
}

// One group, so the operand is expected to have eight 16-bit lanes; the _256 variants pass two
// groups for sixteen.
Value *emulated_shufflehi_epi16(TrelkCustomFunctionBodyBuilder &B,
                                ArrayRef<Value *> Args, int32_t Immediate) {
  return shuffleWords(B, Args[0], Immediate, /*High=*/true, 1);
}

Value *emulated_shufflelo_epi16(TrelkCustomFunctionBodyBuilder &B,
                                ArrayRef<Value *> Args, int32_t Immediate) {
  return shuffleWords(B, Args[0], Immediate, /*High=*/false, 1);
}

Value *emulated_shufflehi_epi16_256(TrelkCustomFunctionBodyBuilder &B,
                                    ArrayRef<Value *> Args, int32_t Immediate) {
  return shuffleWords(B, Args[0], Immediate, /*High=*/true, 2);
}

Value *emulated_shufflelo_epi16_256(TrelkCustomFunctionBodyBuilder &B,
                                    ArrayRef<Value *> Args, int32_t Immediate) {
  return shuffleWords(B, Args[0], Immediate, /*High=*/false, 2);
}

Value *generic_unpackhi(TrelkCustomFunctionBodyBuilder &B,
                        ArrayRef<Value *> Args, int32_t) {
  return generic_unpack_halves(B, Args, lanes(Args[0]) / 2);
}

Value *generic_unpacklo(TrelkCustomFunctionBodyBuilder &B,
                        ArrayRef<Value *> Args, int32_t) {
  return generic_unpack_halves(B, Args, 0);
}

// Takes b's upper two lanes first, then a's upper two. The fixed mask presumes four lanes, as does
// the one in generic_movelh.
Value *generic_movehl(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t) {
  return shuffle(B, Args[0], Args[1], {6, 7, 2, 3});
}

Value *generic_movelh(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t) {
  return shuffle(B, Args[0], Args[1], {0, 1, 4, 5});
}

// Emitted without overflow flags, as are the subtraction and the product below, so results wrap
// round instead of becoming poison.
Value *generic_add_pi(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t) {
  return B.CreateAdd(Args[0], Args[1]);
}

Value *generic_sub_pi(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t) {
  return B.CreateSub(Args[0], Args[1]);
}

Value *generic_mul_pi(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t) {
  return B.CreateMul(Args[0], Args[1]);
}

// IR leaves a zero divisor and the lowest value divided by -1 undefined, so the operands have to
// exclude both.
Value *generic_sdiv_pi(TrelkCustomFunctionBodyBuilder &B,
                       ArrayRef<Value *> Args, int32_t) {
  return B.CreateSDiv(Args[0], Args[1]);
}

Value *generic_udiv_pi(TrelkCustomFunctionBodyBuilder &B,
                       ArrayRef<Value *> Args, int32_t) {
  return B.CreateUDiv(Args[0], Args[1]);
}

Value *emulated_avg_epu(TrelkCustomFunctionBodyBuilder &B,
                        ArrayRef<Value *> Args, int32_t) {
  // The sum is formed in lanes twice as wide so that the carry survives. For bytes the largest
  // case is 255 + 255 + 1 = 511, which also justifies both no-wrap flags and halves to 255. Adding
  // 1 rounds up: 3 and 4 average to 4.
  Type *Wide =
      intVector(B.getContext(), lanes(Args[0]), 2 * elementBits(Args[0]));
  Constant *One = constantInt(Wide, 1, /*IsSigned=*/false);
  Value *A = B.CreateZExt(Args[0], Wide, "a");
  Value *Bv = B.CreateZExt(Args[1], Wide, "b");
  Value *T1 = B.CreateAdd(A, One, "t1", /*HasNUW=*/true, /*HasNSW=*/true);
  Value *T2 = B.CreateAdd(Bv, T1, "t2", /*HasNUW=*/true, /*HasNSW=*/true);
  return B.CreateTrunc(B.CreateLShr(T2, One), Args[0]->getType());
}

Value *generic_min_pi(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t) {
  return selectBy(B, CmpInst::ICMP_SLT, Args);
}

// The signed and unsigned variants differ only in the predicate: for bytes 0xFF and 1, this one
// picks 1, while generic_min_pi reads 0xFF as -1 and picks it.
Value *generic_min_upi(TrelkCustomFunctionBodyBuilder &B,
                       ArrayRef<Value *> Args, int32_t) {
  return selectBy(B, CmpInst::ICMP_ULT, Args);
}

Value *generic_max_pi(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t) {
  return selectBy(B, CmpInst::ICMP_SGT, Args);
}

Value *generic_max_upi(TrelkCustomFunctionBodyBuilder &B,
                       ArrayRef<Value *> Args, int32_t) {
  return selectBy(B, CmpInst::ICMP_UGT, Args);
}

// Only the low byte of the immediate counts, and the cap at 16 meets shiftBytes' limit. 0x104
// shifts by 4; -1 becomes 255, then 16, and clears the vector. The next three handlers do the
// same.
Value *generic_slli_128(TrelkCustomFunctionBodyBuilder &B,
                        ArrayRef<Value *> Args, int32_t Immediate) {
  return shiftBytes(B, Args[0], std::min(Immediate & 255, 16), /*Left=*/true,
                    1);
}

Value *generic_srli_128(TrelkCustomFunctionBodyBuilder &B,
                        ArrayRef<Value *> Args, int32_t Immediate) {
  return shiftBytes(B, Args[0], std::min(Immediate & 255, 16), /*Left=*/false,
                    1);
}

Value *generic_slli_256(TrelkCustomFunctionBodyBuilder &B,
                        ArrayRef<Value *> Args, int32_t Immediate) {
  return shiftBytes(B, Args[0], std::min(Immediate & 255, 16), /*Left=*/true,
                    2);
}

Value *generic_srli_256(TrelkCustomFunctionBodyBuilder &B,
                        ArrayRef<Value *> Args, int32_t Immediate) {
  return shiftBytes(B, Args[0], std::min(Immediate & 255, 16), /*Left=*/false,
                    2);
}

// Unlike the byte shifts above, the whole immediate is the count: 0x104 is 260 here and gives
// zero.
Value *generic_slli(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                    int32_t Immediate) {
  return shiftLanes(B, Instruction::Shl, Args[0], Immediate);
}

Value *generic_srai(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                    int32_t Immediate) {
  return shiftLanes(B, Instruction::AShr, Args[0], Immediate);
}

Value *generic_srli(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                    int32_t Immediate) {
  return shiftLanes(B, Instruction::LShr, Args[0], Immediate);
}

Value *emulated_x86_sse2_pmulu_dq(TrelkCustomFunctionBodyBuilder &B,
                                  ArrayRef<Value *> Args, int32_t) {
  // Viewing pairs of 32-bit lanes as 64-bit lanes and masking the upper half keeps the even lanes
  // on little-endian x86.
  Type *V = intVector(B.getContext(), lanes(Args[0]) / 2, 64);
  Constant *Low = constantInt(V, 0xFFFFFFFFu, /*IsSigned=*/false);
  Value *X = B.CreateAnd(B.CreateBitCast(Args[0], V, "a"), Low);
  Value *Y = B.CreateAnd(B.CreateBitCast(Args[1], V, "b"), Low);
  // The product of two values below 2^32 stays below 2^64, so no unsigned wrap can occur. It can
  // pass 2^63, so the signed flag stays off.
  return B.CreateMul(X, Y, "c", /*HasNUW=*/true, /*HasNSW=*/false);
}

// Sign extension turns the one-bit result into a lane of all ones or all zeros, the mask form x86
// uses.
Value *generic_cmpeq_pi(TrelkCustomFunctionBodyBuilder &B,
                        ArrayRef<Value *> Args, int32_t) {
  return B.CreateSExt(B.CreateICmpEQ(Args[0], Args[1]), Args[0]->getType());
}

Value *generic_cmpgt_pi(TrelkCustomFunctionBodyBuilder &B,
                        ArrayRef<Value *> Args, int32_t) {
  return B.CreateSExt(B.CreateICmpSGT(Args[0], Args[1]), Args[0]->getType());
}

// Two doubles fill 128 bits, so the shuffle keeps the two low integers and drops the rest.
Value *emulated_cvtsi32_pd(TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args, int32_t) {
  return convertLanes(B, shuffle(B, Args[0], {0, 1}), B.getDoubleTy());
}

// Replaces lane 0 only; the upper lane passes through from the first operand.
Value *emulated_cvtsi_sd(TrelkCustomFunctionBodyBuilder &B,
                         ArrayRef<Value *> Args, int32_t) {
  return B.CreateInsertElement(
      Args[0], B.CreateSIToFP(Args[1], B.getDoubleTy()), B.getInt64(0));
}

Value *emulated_cvtsi_ps(TrelkCustomFunctionBodyBuilder &B,
                         ArrayRef<Value *> Args, int32_t) {
  return convertLanes(B, Args[0], B.getFloatTy());
}

// The immediate goes through unreduced, and an index past the last lane yields poison, so it must
// name an existing lane.
Value *generic_extractelement(TrelkCustomFunctionBodyBuilder &B,
                              ArrayRef<Value *> Args, int32_t Immediate) {
  return B.CreateExtractElement(Args[0], B.getInt64(int64_t(Immediate)));
}

Value *generic_insertelement(TrelkCustomFunctionBodyBuilder &B,
                             ArrayRef<Value *> Args, int32_t Immediate) {
  // The vector and the element are accepted in either order and told apart by type.
  bool VectorFirst = Args[0]->getType()->isVectorTy();
  Value *Vector = Args[VectorFirst ? 0 : 1];
  Value *Element = Args[VectorFirst ? 1 : 0];
  Type *ElementTy = cast<VectorType>(Vector->getType())->getElementType();
  // A narrow lane may be supplied in a wider integer, such as an i32 for a byte lane; the surplus
  // high bits are cut off.
  if (Element->getType() != ElementTy)
    Element = B.CreateTrunc(Element, ElementTy);
  return B.CreateInsertElement(Vector, Element, B.getInt64(int64_t(Immediate)));
}

Value *wrapped_cmp_sd(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                      int32_t Immediate) {
  Module &M = *B.GetInsertBlock()->getModule();
  // Calls the x86 intrinsic itself, so the result can only be compiled for x86. The predicate has
  // to be a constant byte there, hence the narrowing of the immediate.
  return multiLLVMCreateCall(
      B, multiLLVMGetIntrinsicDeclaration(&M, Intrinsic::x86_sse2_cmp_sd),
      {Args[0], Args[1], B.getInt8(uint8_t(Immediate))});
}

Value *generic_fcmp(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                    int32_t Immediate) {
  CmpInst::Predicate P;
  bool Swap;
  if (!decodeFloatPredicate(Immediate, P, Swap))
    return nullptr;
  // Swapping the operands expresses "greater" through a "less" predicate.
  Value *X = Args[Swap ? 1 : 0], *Y = Args[Swap ? 0 : 1];
  // The constrained compare has no "false" and "true" predicates; their
  // masks are constants.
  bool Constant = P == CmpInst::FCMP_FALSE || P == CmpInst::FCMP_TRUE;
  Value *Compare =
      B.getIsFPConstrained() && Constant
          ? ConstantInt::get(intVector(B.getContext(), lanes(X), 1),
                             P == CmpInst::FCMP_TRUE)
          : B.CreateFCmp(P, X, Y);
  Type *Ty = Args[0]->getType();
  // The mask is widened as integers of the operand's lane size and then reinterpreted, so a true
  // lane has all bits set. A numeric conversion to float would give a different bit pattern.
  Value *Wide = B.CreateSExt(
      Compare, intVector(B.getContext(), lanes(Args[0]), elementBits(Args[0])));
  return B.CreateBitCast(Wide, Ty);
}

Value *generic_iabs(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                    int32_t) {
  Value *A = Args[0];
  Constant *Zero = constantZero(A->getType());
  // The subtraction may wrap, so the lowest value maps to itself: -128 stays -128 in a byte lane.
  Value *Negated = B.CreateSub(Zero, A);
  return B.CreateSelect(B.CreateICmpSLT(A, Zero), Negated, A);
}

// The whole vector is one group here, while the _256 variant works on each half separately.
Value *emulated_alignr_epi8(TrelkCustomFunctionBodyBuilder &B,
                            ArrayRef<Value *> Args, int32_t Immediate) {
  return alignBytes(B, Args, Immediate, lanes(Args[0]));
}

Value *emulated_alignr_epi8_256(TrelkCustomFunctionBodyBuilder &B,
                                ArrayRef<Value *> Args, int32_t Immediate) {
  return alignBytes(B, Args, Immediate, lanes(Args[0]) / 2);
}

// The immediate is the width factor: sixteen bytes with 2 become eight 16-bit lanes. Factors below
// 1 or above the lane count return null.
Value *generic_sext(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                    int32_t Immediate) {
  return extendLanes(B, Args[0], Immediate, /*Signed=*/true, /*Expand=*/false);
}

Value *generic_zext(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                    int32_t Immediate) {
  return extendLanes(B, Args[0], Immediate, /*Signed=*/false,
                     /*Expand=*/false);
}

// The lanes grow by twice the immediate: sixteen bytes with 1 become sixteen 16-bit lanes, and
// with 4 they become four 64-bit lanes.
Value *generic_sext_expand(TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args, int32_t Immediate) {
  return extendLanes(B, Args[0], Immediate, /*Signed=*/true, /*Expand=*/true);
}

Value *generic_zext_expand(TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args, int32_t Immediate) {
  return extendLanes(B, Args[0], Immediate, /*Signed=*/false, /*Expand=*/true);
}

Value *emulated_mul_epi32(TrelkCustomFunctionBodyBuilder &B,
                          ArrayRef<Value *> Args, int32_t) {
  Type *V = intVector(B.getContext(), lanes(Args[0]) / 2, 64);
  Constant *Shift = constantInt(V, 32, /*IsSigned=*/false);
  // Sign-extends the low 32 bits in place: the left shift discards the upper half, and the
  // arithmetic shift brings the sign back down. It is exact because the 32 bits shifted out are
  // known to be zero.
  auto Low = [&](Value *X) {
    return B.CreateAShr(B.CreateShl(B.CreateBitCast(X, V), Shift), Shift, "",
                        /*isExact=*/true);
  };
  Value *X = Low(Args[0]);
  Value *Y = Low(Args[1]);
  // Two signed 32-bit factors give at most 2^62 in magnitude, so signed overflow is impossible;
  // negative products rule out the unsigned flag.
  return B.CreateMul(X, Y, "", /*HasNUW=*/false, /*HasNSW=*/true);
}

// The pointer comes first and the value second. The returned store has no usable value; it merely
// tells the caller that the operation was emitted.
Value *generic_store(TrelkCustomFunctionBodyBuilder &B, ArrayRef<Value *> Args,
                     int32_t Immediate) {
  Value *P = B.CreateBitCast(Args[0], multiLLVMBuilderGetPtrTy(B));
  StoreInst *S = B.CreateAlignedStore(
      Args[1], P, accessAlign(B, Args[1]->getType(), Immediate));
  setNonTemporal(S, Immediate);
  return S;
}

Value *generic_load_int4(TrelkCustomFunctionBodyBuilder &B,
                         ArrayRef<Value *> Args, int32_t Immediate) {
  return loadInts(B, Args[0], 4, Immediate);
}

Value *generic_load_int8(TrelkCustomFunctionBodyBuilder &B,
                         ArrayRef<Value *> Args, int32_t Immediate) {
  return loadInts(B, Args[0], 8, Immediate);
}

Value *emulated_mm256_shuffle_pd(TrelkCustomFunctionBodyBuilder &B,
                                 ArrayRef<Value *> Args, int32_t Immediate) {
  // Each bit chooses between the two doubles of one 128-bit half, alternating between a and b.
  // Immediate 5 sets bits 0 and 2 and gives 1, 4, 3, 6.
  auto Bit = [&](unsigned K) { return unsigned(immBits(Immediate, K)); };
  return shuffle(B, Args[0], Args[1],
                 {Bit(0), 4 + Bit(1), 2 + Bit(2), 6 + Bit(3)});
}

Value *emulated_mm256_shuffle_ps(TrelkCustomFunctionBodyBuilder &B,
                                 ArrayRef<Value *> Args, int32_t Immediate) {
  // The four selectors are used twice, with 4 added for the upper half; b's lanes start at 8.
  // Immediate 0x4E gives 2, 3, 8, 9, 6, 7, 12, 13.
  unsigned S[4];
  for (unsigned K = 0; K < 4; ++K)
    S[K] = immBits(Immediate, 2 * K, 2);
  return shuffle(B, Args[0], Args[1],
                 {S[0], S[1], 8 + S[2], 8 + S[3], 4 + S[0], 4 + S[1], 12 + S[2],
                  12 + S[3]});
}

Value *generic_movemask(TrelkCustomFunctionBodyBuilder &B,
                        ArrayRef<Value *> Args, int32_t) {
  Value *A = Args[0];
  // Being below zero is the same as having the sign bit set, so this yields one bit per lane. It
  // needs integer lanes.
  Value *Signs = B.CreateICmpSLT(A, constantZero(A->getType()));
  // Packs the bits with lane 0 lowest on a little-endian target: lanes -1, 0, 0, -5 give 9. At
  // most 32 lanes fit the i32 result.
  Value *Bits = B.CreateBitCast(Signs, B.getIntNTy(lanes(A)));
  return B.CreateZExt(Bits, B.getInt32Ty());
}

// Converts all lanes, unlike emulated_cvtsi32_pd, so four integers give four doubles.
Value *emulated_pi_to_double(TrelkCustomFunctionBodyBuilder &B,
                             ArrayRef<Value *> Args, int32_t) {
  return convertLanes(B, Args[0], B.getDoubleTy());
}

Value *emulated_pi_to_single(TrelkCustomFunctionBodyBuilder &B,
                             ArrayRef<Value *> Args, int32_t) {
  return convertLanes(B, Args[0], B.getFloatTy());
}

Value *emulated_permute_pd(TrelkCustomFunctionBodyBuilder &B,
                           ArrayRef<Value *> Args, int32_t Immediate) {
  // Bit 0 chooses the source of lane 0 and bit 1 that of lane 1, so immediate 1 swaps the two
  // lanes and 2 leaves them as they are.
  return shuffle(
      B, Args[0],
      {unsigned(immBits(Immediate, 0)), unsigned(immBits(Immediate, 1))});
}

} // namespace trelk
