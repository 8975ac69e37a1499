//===- neon_cases.cpp - The NEON rows against clang's <arm_neon.h> -------===//
//
// Each case is one row for one set of operand types, with every lane or
// shift count that its NEON operation takes (counts up to the element width
// where NEON allows them). The rounding doubling multiply-accumulate rows are
// composed of a saturating multiply and a separate saturating add or
// subtract; their references are composed the same way (marked "composed"),
// since the fused SQRDMLAH and SQRDMLSH round once and differ at the edges.
//
//===----------------------------------------------------------------------===//

#include "sse_cases.h"

namespace trelk::test {

// Builds one table that pairs each library row with a C expression giving the expected result, so
// that both can be run on the same inputs and compared. A table entry carries operand types in a
// short notation such as i16x8, the result type, the reference expression and the immediates to
// try. The tests turn each entry and immediate into a function, and pass the prelude and the type
// translator to the generator of the reference source. The table is built on first use and then
// shared, so entries can be referred to by address and by index.
const char *const NeonPrelude = R"(#include <arm_fp16.h>
#include <arm_neon.h>
#include <stdint.h>
#include <string.h>
/* The multiply-accumulate rows multiply and add separately. */
#pragma clang fp contract(off)
)";

// Translates the table's notation into the C type that the reference source declares: i8x16
// becomes int8x16_t, u16 becomes uint16_t, h16 becomes float16_t and f32x4 becomes float32x4_t. A
// kind other than h, f or u is taken as a signed integer, so a new kind needs its own branch here.
std::string neonType(llvm::StringRef Name) {
  LaneType T = laneType(Name);
  std::string Base = T.Kind == 'h'   ? "float16"
                     : T.Kind == 'f' ? "float" + std::to_string(T.Bits)
                     : T.Kind == 'u' ? "uint" + std::to_string(T.Bits)
                                     : "int" + std::to_string(T.Bits);
  // A lane count of zero marks a scalar. Scalar f32 and f64 become plain float and double, while
  // the other scalars only gain the _t suffix.
  if (!T.Lanes)
    return T.Kind == 'f' ? (T.Bits == 32 ? "float" : "double") : Base + "_t";
  return Base + "x" + std::to_string(T.Lanes) + "_t";
}

namespace {

// For rows without an immediate. The list holds one dummy value because the tests make one
// function per immediate: an empty list would leave the row untested without any failure.
const std::vector<int32_t> None{-1};

/// Lanes 0 to N - 1.
std::vector<int32_t> lanesOf(int32_t N) { return range(0, N - 1); }

/// Lane copies: destination lane in bits 0-3, source lane in bits 4-7.
std::vector<int32_t> copies(int32_t Destinations, int32_t Sources) {
  std::vector<int32_t> R;
  // copies(2, 4) gives eight values. Source 3 with destination 1 is 3 << 4 | 1 = 49, which the
  // reference splits back into 49 & 15 = 1 and (49 >> 4) & 15 = 3.
  for (int32_t S = 0; S < Sources; ++S)
    for (int32_t D = 0; D < Destinations; ++D)
      R.push_back(S << 4 | D);
  return R;
}

/// Duplicates: source lane in bits 0-3, lane count in bits 4-8.
std::vector<int32_t> duplicates(int32_t Sources, int32_t Count) {
  std::vector<int32_t> R;
  // duplicates(4, 8) gives 128 to 131. The references read only the low four bits, since their
  // lane count is fixed by the choice of vdup or vdupq; the count in the upper bits must therefore
  // agree with the result type named in the same entry.
  for (int32_t S = 0; S < Sources; ++S)
    R.push_back(Count << 4 | S);
  return R;
}

// The position of an entry matters: the tests name functions after it and deal entries out to
// their chunks by it, so inserting one in the middle renames and redistributes those that follow.
std::vector<SseCase> buildCases() {
  std::vector<SseCase> C;
  // In a reference, a, b and c are the operands in order and IMM is the immediate. NEON takes
  // lanes and counts as constant expressions, which is why each immediate is listed and compiled
  // separately. AnyNaN is set for rows that do floating-point arithmetic, where the payload of a
  // NaN result is not compared; rows that merely move float lanes leave it false.
  auto Add = [&](const char *Row, std::vector<const char *> Ops,
                 const char *Result, const char *Ref, std::vector<int32_t> Imms,
                 bool AnyNaN = false) {
    C.push_back({Row, std::move(Ops), Result, Ref, std::move(Imms), AnyNaN});
  };

  // Lane copy, duplicate and extract.
  Add("emulated.vcopy.lane", {"i32x4", "i32x4"}, "i32x4",
      "vcopyq_laneq_s32(a, IMM & 15, b, (IMM >> 4) & 15)", copies(4, 4));
  Add("emulated.vcopy.lane", {"i16x4", "i16x4"}, "i16x4",
      "vcopy_lane_s16(a, IMM & 15, b, (IMM >> 4) & 15)", copies(4, 4));
  Add("emulated.vcopy.lane", {"f32x2", "f32x4"}, "f32x2",
      "vcopy_laneq_f32(a, IMM & 15, b, (IMM >> 4) & 15)", copies(2, 4));
  Add("emulated.vdup.lane", {"i16x4"}, "i16x4", "vdup_lane_s16(a, IMM & 15)",
      duplicates(4, 4));
  Add("emulated.vdup.lane", {"i16x4"}, "i16x8", "vdupq_lane_s16(a, IMM & 15)",
      duplicates(4, 8));
  Add("emulated.vdup.lane", {"f32x4"}, "f32x4", "vdupq_laneq_f32(a, IMM & 15)",
      duplicates(4, 4));
  // The result starts at lane IMM of a and continues into b: IMM 3 takes lanes 3 to 15 of a, then
  // lanes 0 to 2 of b. IMM 0 returns a unchanged.
  Add("emulated.vext", {"i8x16", "i8x16"}, "i8x16", "vextq_s8(a, b, IMM)",
      lanesOf(16));
  Add("emulated.vext", {"f32x2", "f32x2"}, "f32x2", "vext_f32(a, b, IMM)",
      lanesOf(2));
  Add("emulated.vext", {"i64x2", "i64x2"}, "i64x2", "vextq_s64(a, b, IMM)",
      lanesOf(2));

  // Half-precision fixed-point conversions.
  Add("emulated.vcvth.h2s.n", {"h16"}, "i16", "vcvth_n_s16_f16(a, IMM)",
      range(1, 16));
  // IMM is the number of fraction bits, so 0.5 with IMM 4 becomes 0.5 * 16 = 8. Negative inputs
  // saturate to 0 here, unlike in the signed row.
  Add("emulated.vcvth.h2u.n", {"h16"}, "u16", "vcvth_n_u16_f16(a, IMM)",
      range(1, 16));
  // The inverse scaling: integer 1 with IMM 16 becomes 2^-16, which half precision can hold only
  // as a subnormal.
  Add("emulated.vcvth.s2h.n", {"i16"}, "h16", "vcvth_n_f16_s16(a, IMM)",
      range(1, 16));
  Add("emulated.vcvth.u2h.n", {"u16"}, "h16", "vcvth_n_f16_u16(a, IMM)",
      range(1, 16));
  Add("emulated.vcvth.h2u", {"h16"}, "u16", "vcvth_u16_f16(a)", None);

  // Shift and accumulate, counts up to the element width.
  Add("emulated.vsra", {"i8x8", "i8x8"}, "i8x8", "vsra_n_s8(a, b, IMM)",
      range(1, 8));
  // A signed shift by the full width leaves only the sign: a lane of -5 shifted by 16 adds -1 to
  // a. A plain LLVM shift by the element width is poison, so the last count of each range
  // exercises a case of its own.
  Add("emulated.vsra", {"i16x8", "i16x8"}, "i16x8", "vsraq_n_s16(a, b, IMM)",
      range(1, 16));
  Add("emulated.vsra", {"i32x4", "i32x4"}, "i32x4", "vsraq_n_s32(a, b, IMM)",
      range(1, 32));
  Add("emulated.vsra", {"i64x2", "i64x2"}, "i64x2", "vsraq_n_s64(a, b, IMM)",
      range(1, 64));
  Add("emulated.vsra", {"i64", "i64"}, "i64", "vsrad_n_s64(a, b, IMM)",
      range(1, 64));
  // With zero-filling shifts, the full-width count adds 0 and must return a unchanged.
  Add("emulated.vlsra", {"u8x16", "u8x16"}, "u8x16", "vsraq_n_u8(a, b, IMM)",
      range(1, 8));
  Add("emulated.vlsra", {"u16x4", "u16x4"}, "u16x4", "vsra_n_u16(a, b, IMM)",
      range(1, 16));
  Add("emulated.vlsra", {"u32x2", "u32x2"}, "u32x2", "vsra_n_u32(a, b, IMM)",
      range(1, 32));
  Add("emulated.vlsra", {"u64x2", "u64x2"}, "u64x2", "vsraq_n_u64(a, b, IMM)",
      range(1, 64));
  Add("emulated.vlsra", {"u64", "u64"}, "u64", "vsrad_n_u64(a, b, IMM)",
      range(1, 64));
  // Rounding adds 2^(IMM - 1) before the shift: 6 with IMM 2 gives (6 + 2) >> 2 = 2, where
  // truncation gives 1. At IMM 64 the signed result is 0 for every b.
  Add("emulated.vrsrad.n", {"i64", "i64"}, "i64", "vrsrad_n_s64(a, b, IMM)",
      range(1, 64));
  // At IMM 64 the unsigned form differs from the signed one: the rounding carry makes the addend 1
  // when b is 2^63 or more, and 0 otherwise.
  Add("emulated.vursrad.n", {"u64", "u64"}, "u64", "vrsrad_n_u64(a, b, IMM)",
      range(1, 64));
  // The low IMM bits of a survive beneath the shifted b. Left shifts start at 0, which returns b
  // whole, and stop at 63.
  Add("emulated.vsli.scalar.n", {"i64", "i64"}, "i64", "vslid_n_s64(a, b, IMM)",
      range(0, 63));
  // The top IMM bits of a survive above the shifted b, so IMM 64 returns a untouched.
  Add("emulated.vsri.scalar.n", {"u64", "u64"}, "u64", "vsrid_n_u64(a, b, IMM)",
      range(1, 64));

  // Fused multiply-add by lane.
  Add("emulated.vfma.lane", {"f32x4", "f32x4", "f32x2"}, "f32x4",
      "vfmaq_lane_f32(a, b, c, IMM)", lanesOf(2), true);
  // The lane range follows the width of c, not of the result: two result lanes, but four lanes to
  // choose from.
  Add("emulated.vfma.lane", {"f32x2", "f32x2", "f32x4"}, "f32x2",
      "vfma_laneq_f32(a, b, c, IMM)", lanesOf(4), true);
  Add("emulated.vfma.lane", {"f64x2", "f64x2", "f64x2"}, "f64x2",
      "vfmaq_laneq_f64(a, b, c, IMM)", lanesOf(2), true);
  Add("emulated.vfmas.lane", {"f32", "f32", "f32x4"}, "f32",
      "vfmas_laneq_f32(a, b, c, IMM)", lanesOf(4), true);
  Add("emulated.vfmas.lane", {"f64", "f64", "f64x2"}, "f64",
      "vfmad_laneq_f64(a, b, c, IMM)", lanesOf(2), true);
  // Computes a - b * c[IMM] with a single rounding; the product is what gets subtracted, not a.
  Add("emulated.vfms.lane", {"f32x4", "f32x4", "f32x4"}, "f32x4",
      "vfmsq_laneq_f32(a, b, c, IMM)", lanesOf(4), true);
  Add("emulated.vfmss.lane", {"f32", "f32", "f32x2"}, "f32",
      "vfmss_lane_f32(a, b, c, IMM)", lanesOf(2), true);

  // Multiply by lane.
  Add("emulated.vmul.lane", {"i16x8", "i16x4"}, "i16x8",
      "vmulq_lane_s16(a, b, IMM)", lanesOf(4));
  Add("emulated.vmul.lane", {"u32x2", "u32x4"}, "u32x2",
      "vmul_laneq_u32(a, b, IMM)", lanesOf(4));
  Add("emulated.vmuls.lane", {"f32", "f32x4"}, "f32",
      "vmuls_laneq_f32(a, b, IMM)", lanesOf(4), true);
  Add("emulated.vmuls.lane", {"f64", "f64x2"}, "f64",
      "vmuld_laneq_f64(a, b, IMM)", lanesOf(2), true);
  Add("emulated.vfmul.lane", {"f32x4", "f32x2"}, "f32x4",
      "vmulq_lane_f32(a, b, IMM)", lanesOf(2), true);
  Add("emulated.vmull.lane", {"i16x4", "i16x8"}, "i32x4",
      "vmull_laneq_s16(a, b, IMM)", lanesOf(8));
  Add("emulated.vmull.lane", {"i32x2", "i32x2"}, "i64x2",
      "vmull_lane_s32(a, b, IMM)", lanesOf(2));
  Add("emulated.vumull.lane", {"u16x4", "u16x4"}, "u32x4",
      "vmull_lane_u16(a, b, IMM)", lanesOf(4));
  // Differs from an ordinary multiply in one case: zero times infinity gives 2.0 with the
  // product's sign instead of a NaN.
  Add("emulated.vmulx.lane", {"f32x4", "f32x4"}, "f32x4",
      "vmulxq_laneq_f32(a, b, IMM)", lanesOf(4), true);
  Add("emulated.vmulx.lane", {"f64x2", "f64x2"}, "f64x2",
      "vmulxq_laneq_f64(a, b, IMM)", lanesOf(2), true);
  Add("emulated.vmulxs.lane", {"f32", "f32x4"}, "f32",
      "vmulxs_laneq_f32(a, b, IMM)", lanesOf(4), true);
  Add("emulated.vmulxs.lane", {"f64", "f64x2"}, "f64",
      "vmulxd_laneq_f64(a, b, IMM)", lanesOf(2), true);
  // Returns the high half of the doubled product. INT16_MIN times itself is the one i16 pair that
  // overflows, and it saturates to 32767.
  Add("emulated.vqdmulh.lane", {"i16x8", "i16x8"}, "i16x8",
      "vqdmulhq_laneq_s16(a, b, IMM)", lanesOf(8));
  Add("emulated.vqdmulh.lane", {"i32x2", "i32x4"}, "i32x2",
      "vqdmulh_laneq_s32(a, b, IMM)", lanesOf(4));
  Add("emulated.vqdmulh.lane.scalar", {"i16", "i16x4"}, "i16",
      "vqdmulhh_lane_s16(a, b, IMM)", lanesOf(4));
  Add("emulated.vqdmulhs.lane", {"i32", "i32x4"}, "i32",
      "vqdmulhs_laneq_s32(a, b, IMM)", lanesOf(4));
  // Rounds before taking the high half: 16384 * 1 doubled is 32768, which gives 1 here but 0 in
  // the row without rounding.
  Add("emulated.vqrdmulh.lane", {"i16x4", "i16x8"}, "i16x4",
      "vqrdmulh_laneq_s16(a, b, IMM)", lanesOf(8));
  Add("emulated.vqrdmulh.lane.scalar", {"i16", "i16x8"}, "i16",
      "vqrdmulhh_laneq_s16(a, b, IMM)", lanesOf(8));
  Add("emulated.vqrdmulhs.lane", {"i32", "i32x2"}, "i32",
      "vqrdmulhs_lane_s32(a, b, IMM)", lanesOf(2));
  Add("emulated.vqdmull.lane", {"i16x4", "i16x8"}, "i32x4",
      "vqdmull_laneq_s16(a, b, IMM)", lanesOf(8));
  Add("emulated.vqdmull.lane", {"i32x2", "i32x2"}, "i64x2",
      "vqdmull_lane_s32(a, b, IMM)", lanesOf(2));
  Add("emulated.vqdmulls.lane", {"i32", "i32x4"}, "i64",
      "vqdmulls_laneq_s32(a, b, IMM)", lanesOf(4));
  Add("emulated.vqdmullh.lane", {"i16", "i16x4"}, "i32",
      "vqdmullh_lane_s16(a, b, IMM)", lanesOf(4));
  // The high rows multiply only the upper half of a, here lanes 4 to 7, while IMM still counts
  // from lane 0 of b.
  Add("emulated.vqdmull.high.lane", {"i16x8", "i16x4"}, "i32x4",
      "vqdmull_high_lane_s16(a, b, IMM)", lanesOf(4));
  Add("emulated.vmull.high.lane", {"i16x8", "i16x8"}, "i32x4",
      "vmull_high_laneq_s16(a, b, IMM)", lanesOf(8));
  Add("emulated.vumull.high.lane", {"u32x4", "u32x2"}, "u64x2",
      "vmull_high_lane_u32(a, b, IMM)", lanesOf(2));

  // Multiply-accumulate by lane.
  Add("emulated.vmla.lane", {"i16x8", "i16x8", "i16x4"}, "i16x8",
      "vmlaq_lane_s16(a, b, c, IMM)", lanesOf(4));
  Add("emulated.vmla.lane", {"u32x2", "u32x2", "u32x4"}, "u32x2",
      "vmla_laneq_u32(a, b, c, IMM)", lanesOf(4));
  Add("emulated.vmls.lane", {"i16x4", "i16x4", "i16x4"}, "i16x4",
      "vmls_lane_s16(a, b, c, IMM)", lanesOf(4));
  // The product is rounded before the addition, unlike in the vfma rows. This reference relies on
  // the prelude turning contraction off; a fused result could differ in the last bit.
  Add("emulated.vfmla.lane", {"f32x4", "f32x4", "f32x2"}, "f32x4",
      "vmlaq_lane_f32(a, b, c, IMM)", lanesOf(2), true);
  Add("emulated.vfmls.lane", {"f32x2", "f32x2", "f32x4"}, "f32x2",
      "vmls_laneq_f32(a, b, c, IMM)", lanesOf(4), true);
  Add("emulated.vmlal.lane", {"i32x4", "i16x4", "i16x8"}, "i32x4",
      "vmlal_laneq_s16(a, b, c, IMM)", lanesOf(8));
  Add("emulated.vumlal.lane", {"u64x2", "u32x2", "u32x2"}, "u64x2",
      "vmlal_lane_u32(a, b, c, IMM)", lanesOf(2));
  Add("emulated.vmlsl.lane", {"i64x2", "i32x2", "i32x4"}, "i64x2",
      "vmlsl_laneq_s32(a, b, c, IMM)", lanesOf(4));
  Add("emulated.vumlsl.lane", {"u32x4", "u16x4", "u16x4"}, "u32x4",
      "vmlsl_lane_u16(a, b, c, IMM)", lanesOf(4));
  Add("emulated.vmlal.high.lane", {"i32x4", "i16x8", "i16x8"}, "i32x4",
      "vmlal_high_laneq_s16(a, b, c, IMM)", lanesOf(8));
  Add("emulated.vumlal.high.lane", {"u64x2", "u32x4", "u32x2"}, "u64x2",
      "vmlal_high_lane_u32(a, b, c, IMM)", lanesOf(2));
  Add("emulated.vmlsl.high.lane", {"i32x4", "i16x8", "i16x4"}, "i32x4",
      "vmlsl_high_lane_s16(a, b, c, IMM)", lanesOf(4));
  Add("emulated.vumlsl.high.lane", {"u64x2", "u32x4", "u32x4"}, "u64x2",
      "vmlsl_high_laneq_u32(a, b, c, IMM)", lanesOf(4));
  // Saturates twice, first the doubled product and then the sum. With both factors INT16_MIN and a
  // = -1, the product clamps to 2147483647 and the result is 2147483646.
  Add("emulated.vqdmlal.lane", {"i32x4", "i16x4", "i16x4"}, "i32x4",
      "vqdmlal_lane_s16(a, b, c, IMM)", lanesOf(4));
  Add("emulated.vqdmlal.lane", {"i64x2", "i32x2", "i32x4"}, "i64x2",
      "vqdmlal_laneq_s32(a, b, c, IMM)", lanesOf(4));
  Add("emulated.vqdmlsl.lane", {"i32x4", "i16x4", "i16x8"}, "i32x4",
      "vqdmlsl_laneq_s16(a, b, c, IMM)", lanesOf(8));
  Add("emulated.vqdmlals.lane", {"i64", "i32", "i32x4"}, "i64",
      "vqdmlals_laneq_s32(a, b, c, IMM)", lanesOf(4));
  Add("emulated.vqdmlsls.lane", {"i64", "i32", "i32x2"}, "i64",
      "vqdmlsls_lane_s32(a, b, c, IMM)", lanesOf(2));
  Add("emulated.vqdmlalh.lane", {"i32", "i16", "i16x4"}, "i32",
      "vqdmlalh_lane_s16(a, b, c, IMM)", lanesOf(4));
  Add("emulated.vqdmlslh.lane", {"i32", "i16", "i16x8"}, "i32",
      "vqdmlslh_laneq_s16(a, b, c, IMM)", lanesOf(8));
  Add("emulated.vqdmlal.high.lane", {"i32x4", "i16x8", "i16x4"}, "i32x4",
      "vqdmlal_high_lane_s16(a, b, c, IMM)", lanesOf(4));
  Add("emulated.vqdmlsl.high.lane", {"i64x2", "i32x4", "i32x4"}, "i64x2",
      "vqdmlsl_high_laneq_s32(a, b, c, IMM)", lanesOf(4));
  // composed: a saturating multiply, then a saturating add or subtract.
  Add("emulated.vqrdmlah.lane", {"i16x8", "i16x8", "i16x4"}, "i16x8",
      "vqaddq_s16(a, vqrdmulhq_lane_s16(b, c, IMM))", lanesOf(4));
  Add("emulated.vqrdmlah.lane", {"i32x2", "i32x2", "i32x4"}, "i32x2",
      "vqadd_s32(a, vqrdmulh_laneq_s32(b, c, IMM))", lanesOf(4));
  // With a = 0, b = 16384 and c = 1, the multiply rounds 0.5 up to 1 and the subtraction gives -1;
  // a fused operation rounds once and gives 0.
  Add("emulated.vqrdmlsh.lane", {"i16x4", "i16x4", "i16x8"}, "i16x4",
      "vqsub_s16(a, vqrdmulh_laneq_s16(b, c, IMM))", lanesOf(8));
  Add("emulated.vqrdmlahs.lane", {"i32", "i32", "i32x4"}, "i32",
      "vqadds_s32(a, vqrdmulhs_laneq_s32(b, c, IMM))", lanesOf(4));
  Add("emulated.vqrdmlshs.lane", {"i32", "i32", "i32x2"}, "i32",
      "vqsubs_s32(a, vqrdmulhs_lane_s32(b, c, IMM))", lanesOf(2));
  // With a = -1 and both factors INT16_MIN, the multiply clamps to 32767 and the sum is 32766,
  // where the fused operation gives 32767.
  Add("emulated.vqrdmlahh.lane", {"i16", "i16", "i16x4"}, "i16",
      "vqaddh_s16(a, vqrdmulhh_lane_s16(b, c, IMM))", lanesOf(4));
  Add("emulated.vqrdmlshh.lane", {"i16", "i16", "i16x8"}, "i16",
      "vqsubh_s16(a, vqrdmulhh_laneq_s16(b, c, IMM))", lanesOf(8));

  // Widening and narrowing shifts.
  Add("emulated.vshrn", {"i16x8"}, "i8x8", "vshrn_n_s16(a, IMM)", range(1, 8));
  // Narrowing counts are bounded by the result's element width: 32 is the largest here and selects
  // the upper word of each 64-bit lane.
  Add("emulated.vshrn", {"u64x2"}, "u32x2", "vshrn_n_u64(a, IMM)",
      range(1, 32));
  // Lanes are widened before shifting, so a count equal to the narrow width is meaningful: -1 with
  // IMM 8 gives 0xff00.
  Add("emulated.vshll", {"i8x8"}, "i16x8", "vshll_n_s8(a, IMM)", range(0, 8));
  Add("emulated.vshll", {"i32x2"}, "i64x2", "vshll_n_s32(a, IMM)",
      range(0, 32));
  Add("emulated.vshll.high", {"i16x8"}, "i32x4", "vshll_high_n_s16(a, IMM)",
      range(0, 16));
  // Zero extension comes first: 0x80 with IMM 1 gives 0x0100, where the signed row gives 0xff00.
  Add("emulated.vushll", {"u8x8"}, "u16x8", "vshll_n_u8(a, IMM)", range(0, 8));
  Add("emulated.vushll", {"u16x4"}, "u32x4", "vshll_n_u16(a, IMM)",
      range(0, 16));
  Add("emulated.vushll.high", {"u8x16"}, "u16x8", "vshll_high_n_u8(a, IMM)",
      range(0, 8));
  Add("emulated.vushll.high", {"u32x4"}, "u64x2", "vshll_high_n_u32(a, IMM)",
      range(0, 32));
  // Overflow clamps instead of wrapping: 100 with IMM 1 would be 200 and becomes 127.
  Add("emulated.vqshl.scalar.n", {"i8"}, "i8", "vqshlb_n_s8(a, IMM)",
      range(0, 7));
  Add("emulated.vqshl.scalar.n", {"i32"}, "i32", "vqshls_n_s32(a, IMM)",
      range(0, 31));
  Add("emulated.vqshl.scalar.n", {"i64"}, "i64", "vqshld_n_s64(a, IMM)",
      range(0, 63));
  Add("emulated.vuqshl.scalar.n", {"u16"}, "u16", "vqshlh_n_u16(a, IMM)",
      range(0, 15));
  // Signed input, unsigned result: negative values become 0, and 0x40000000 with IMM 2 clamps to
  // 0xffffffff.
  Add("emulated.vqshlu.scalar.n", {"i32"}, "u32", "vqshlus_n_s32(a, IMM)",
      range(0, 31));
  Add("emulated.vqshlu.n", {"i8x16"}, "u8x16", "vqshluq_n_s8(a, IMM)",
      range(0, 7));
  Add("emulated.vqshlu.n", {"i64x2"}, "u64x2", "vqshluq_n_s64(a, IMM)",
      range(0, 63));
  // Operand a passes through as the low half of the result and the narrowed b fills the high half,
  // so a already has the narrow type.
  Add("emulated.vshrn.high", {"i8x8", "i16x8"}, "i8x16",
      "vshrn_high_n_s16(a, b, IMM)", range(1, 8));
  Add("emulated.vrshrn.high", {"i16x4", "i32x4"}, "i16x8",
      "vrshrn_high_n_s32(a, b, IMM)", range(1, 16));
  Add("emulated.vqshrn.high", {"i8x8", "i16x8"}, "i8x16",
      "vqshrn_high_n_s16(a, b, IMM)", range(1, 8));
  // The source is signed but the clamp is unsigned: -1 becomes 0, and 600 with IMM 1 is 300,
  // clamped to 255.
  Add("emulated.vqshrun.high", {"u8x8", "i16x8"}, "u8x16",
      "vqshrun_high_n_s16(a, b, IMM)", range(1, 8));
  Add("emulated.vqrshrn.high", {"i16x4", "i32x4"}, "i16x8",
      "vqrshrn_high_n_s32(a, b, IMM)", range(1, 16));
  Add("emulated.vqrshrun.high", {"u32x2", "i64x2"}, "u32x4",
      "vqrshrun_high_n_s64(a, b, IMM)", range(1, 32));
  Add("emulated.vuqshrn.high", {"u8x8", "u16x8"}, "u8x16",
      "vqshrn_high_n_u16(a, b, IMM)", range(1, 8));
  Add("emulated.vuqrshrn.high", {"u16x4", "u32x4"}, "u16x8",
      "vqrshrn_high_n_u32(a, b, IMM)", range(1, 16));
  Add("emulated.vqshrn.scalar.n", {"i32"}, "i16", "vqshrns_n_s32(a, IMM)",
      range(1, 16));
  Add("emulated.vqshrn.scalar.n", {"i64"}, "i32", "vqshrnd_n_s64(a, IMM)",
      range(1, 32));
  Add("emulated.vqshrun.scalar.n", {"i32"}, "u16", "vqshruns_n_s32(a, IMM)",
      range(1, 16));
  // Rounding happens before the clamp and can cause it: 32767 with IMM 8 gives (32767 + 128) >> 8
  // = 128, which saturates to 127.
  Add("emulated.vqrshrn.scalar.n", {"i16"}, "i8", "vqrshrnh_n_s16(a, IMM)",
      range(1, 8));
  Add("emulated.vqrshrun.scalar.n", {"i64"}, "u32", "vqrshrund_n_s64(a, IMM)",
      range(1, 32));
  Add("emulated.vuqshrn.scalar.n", {"u32"}, "u16", "vqshrns_n_u32(a, IMM)",
      range(1, 16));
  Add("emulated.vuqrshrn.scalar.n", {"u64"}, "u32", "vqrshrnd_n_u64(a, IMM)",
      range(1, 32));

  // Dot products by lane.
  Add("emulated.sdot.lane", {"i32x4", "i8x16", "i8x8"}, "i32x4",
      "vdotq_lane_s32(a, b, c, IMM)", lanesOf(2));
  // A lane here is a group of four bytes of c, so sixteen bytes give four lanes, not sixteen. IMM
  // 3 multiplies each group of four bytes in b by bytes 12 to 15 of c and adds the sum to the
  // matching lane of a.
  Add("emulated.sdot.lane", {"i32x2", "i8x8", "i8x16"}, "i32x2",
      "vdot_laneq_s32(a, b, c, IMM)", lanesOf(4));
  Add("emulated.udot.lane", {"u32x4", "u8x16", "u8x16"}, "u32x4",
      "vdotq_laneq_u32(a, b, c, IMM)", lanesOf(4));
  return C;
}

} // namespace

// The tests keep pointers to these entries, so the vector is a constant that lives until the
// program ends.
const std::vector<SseCase> &neonCases() {
  static const std::vector<SseCase> Cases = buildCases();
  return Cases;
}

} // namespace trelk::test
