//===- sse_cases.cpp - The SSE rows against clang's intrinsics -----------===//

#include "sse_cases.h"
#include "builder/body_builder.h"
#include "builder/c_api_wrapping.h"
#include "support/jit.h"

#include "llvm/IR/Type.h"
#include "llvm/IR/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace llvm;

namespace trelk::test {

std::vector<int32_t> range(int32_t First, int32_t Last,
                           std::vector<int32_t> More) {
  std::vector<int32_t> R;
  for (int32_t I = First; I <= Last; ++I)
    R.push_back(I);
  R.insert(R.end(), More.begin(), More.end());
  return R;
}

namespace {

// For cases whose reference text contains no IMM: a single immediate, so the list isn't empty.
// This vector and those after it are filled at start-up in the order written, and buildCases()
// copies them, so sseCases() must not be called before that has happened.
const std::vector<int32_t> None{-1};
const std::vector<int32_t> Bytes = range(0, 255);
// Byte shifts read only the low eight bits.
const std::vector<int32_t> ByteShifts =
    range(0, 255, {256, 260, 271, 272, 511, 0x7fffff10, -1, -256});
// Lane shifts: any count of the lane width or more gives zero.
const std::vector<int32_t> LaneShifts = range(0, 255, {256, 4096, -1, -7});
// x86 predicates; LLVM predicates (bit 8), exchanged (bit 9); other bits.
const std::vector<int32_t> FloatPredicates = [] {
  // Plain values cover all five bits that FCMP keeps when bit 8 is clear.
  std::vector<int32_t> R = range(0, 31);
  for (int32_t P = 0; P < 16; ++P) {
    R.push_back(0x100 | P);
    // With bit 9 set too the operands change places: 0x305 makes FCMP evaluate cmp(b, a,
    // LLVMPRED(5)), which is predicate 0x12.
    R.push_back(0x300 | P);
  }
  // Stray bits must not matter. 0x1f3 has bit 8 but not bit 9, so it means LLVM predicate 3 in the
  // given order; 0x7f1a has both, so it means predicate 10 with the operands exchanged.
  R.insert(R.end(), {0x1f3, 0x7f1a, 0x10100, int32_t(0xffffff05)});
  return R;
}();
// Selectors of three bits over eight lanes: 24 bits.
const std::vector<int32_t> Split8 =
    range(0, 255, {0xfac688, 0x053977, 0xffffff, 0x7fffffff, -1, 0x123456});

// Integer-vector spellings of the reference expressions.
#define V128 "__m128i"
#define V256 "__m256i"

// C text that referenceSource() puts ahead of the reference functions. FCMP and LLVMPRED are
// macros because the compare intrinsics want a constant predicate, and even the arms of the
// conditional that aren't chosen must hold a valid one. bitsToFloat copies bits, since a cast from
// int would convert the number instead.
const char *Prelude = R"(#include <immintrin.h>
#include <stdint.h>
#include <string.h>
/* x86 predicate of an LLVM fcmp predicate. */
#define LLVMPRED(p)                                                            \
  ((p) == 0 ? 0x0b : (p) == 1 ? 0x00 : (p) == 2 ? 0x1e : (p) == 3 ? 0x1d :    \
   (p) == 4 ? 0x11 : (p) == 5 ? 0x12 : (p) == 6 ? 0x0c : (p) == 7 ? 0x07 :    \
   (p) == 8 ? 0x03 : (p) == 9 ? 0x08 : (p) == 10 ? 0x16 : (p) == 11 ? 0x15 :  \
   (p) == 12 ? 0x19 : (p) == 13 ? 0x1a : (p) == 14 ? 0x04 : 0x0f)
#define FCMP(cmp, a, b, imm)                                                   \
  (((imm) & 0x100) ? (((imm) & 0x200) ? cmp(b, a, LLVMPRED((imm) & 15))       \
                                      : cmp(a, b, LLVMPRED((imm) & 15)))      \
                   : cmp(a, b, (imm) & 31))
typedef short v8i16 __attribute__((vector_size(16)));
/* No x86 instruction picks eight lanes by 3-bit selectors. */
static __m128i split8(__m128i a, __m128i b, uint32_t imm) {
  v8i16 x = (v8i16)a, y = (v8i16)b, r;
  for (int i = 0; i < 8; ++i) {
    int s = (imm >> (3 * i)) & 7;
    r[i] = i < 4 ? x[s] : y[s];
  }
  return (__m128i)r;
}
static float bitsToFloat(int bits) {
  float f;
  memcpy(&f, &bits, 4);
  return f;
}
)";

// Shorthands for families of types with the same expression shape.
std::vector<SseCase> buildCases() {
  std::vector<SseCase> C;
  auto Add = [&](SseCase Case) { C.push_back(std::move(Case)); };

  // Floating-point arithmetic.
  struct FloatType {
    // Name is the lane type as laneType() reads it; Prefix and Suffix are the parts of the
    // intrinsic's name that depend on the vector's width and element.
    const char *Name, *Suffix, *Prefix;
  };
  const FloatType Floats[] = {{"f32x4", "ps", "_mm_"},
                              {"f64x2", "pd", "_mm_"},
                              {"f32x8", "ps", "_mm256_"},
                              {"f64x4", "pd", "_mm256_"}};
  static std::vector<std::string> Texts; // keeps the expressions alive
  // Text() hands out c_str() pointers into these strings. If the vector grew past its reserved
  // size it would move the strings, and short ones keep their characters inside the object, so
  // earlier pointers would dangle. The number of Text() calls must therefore stay within this
  // reserve.
  Texts.reserve(4096);
  auto Text = [&](std::string S) {
    Texts.push_back(std::move(S));
    return Texts.back().c_str();
  };
  // The rows keep their ps names for double lanes as well; the operand type tells them apart. Each
  // pair is the row and the operation in the intrinsic's name.
  const char *Arith[][2] = {{"generic_add_ps", "add"},
                            {"generic_sub_ps", "sub"},
                            {"generic_mul_ps", "mul"},
                            {"generic_div_ps", "div"}};
  // For f64x4 and "add" the pieces join to "_mm256_add_pd(a, b)".
  for (const FloatType &F : Floats) {
    for (auto &A : Arith)
      Add({A[0],
           {F.Name, F.Name},
           F.Name,
           Text(std::string(F.Prefix) + A[1] + "_" + F.Suffix + "(a, b)"),
           None,
           true});
    Add({"generic_sqrt_ps",
         {F.Name},
         F.Name,
         Text(std::string(F.Prefix) + "sqrt_" + F.Suffix + "(a)"),
         None,
         true});
  }

  // Logic on integer vectors of each width.
  const char *Logic[][2] = {{"generic_and_pi", "and"},
                            {"generic_andnot_pi", "andnot"},
                            {"generic_or_pi", "or"},
                            {"generic_xor_pi", "xor"}};
  // Bitwise operations ignore lane borders, so one whole-register intrinsic is the reference for
  // every lane type of the same width. For andnot it is the first operand that gets inverted: ~a &
  // b.
  for (auto &L : Logic) {
    for (const char *T : {"i64x2", "i32x4", "i8x16"})
      Add({L[0],
           {T, T},
           T,
           Text(std::string("_mm_") + L[1] + "_si128(a, b)"),
           None});
    for (const char *T : {"i16x16", "i64x4"})
      Add({L[0],
           {T, T},
           T,
           Text(std::string("_mm256_") + L[1] + "_si256(a, b)"),
           None});
  }

  // Shuffles and blends decoded from the immediate; where clang limits the
  // immediate to the bits the instruction reads, the reference masks it.
  Add({"generic_shufflevector_split",
       {"f32x4", "f32x4"},
       "f32x4",
       "_mm_shuffle_ps(a, b, IMM)",
       Bytes});
  // One bit per result lane: immediate 0xfe is masked to 2, which takes lane 0 of a and lane 1 of
  // b. The row itself still receives the unmasked value.
  Add({"generic_shufflevector_split",
       {"f64x2", "f64x2"},
       "f64x2",
       "_mm_shuffle_pd(a, b, IMM & 3)",
       Bytes});
  // Result lanes 0 to 3 come from a and 4 to 7 from b, each chosen among all eight lanes. 0xfac688
  // holds the selectors 0, 1, ... 7 from the low end, so it yields a's lower half followed by b's
  // upper half; 0x053977 holds them in reverse.
  Add({"generic_shufflevector_split",
       {"i16x8", "i16x8"},
       "i16x8",
       "split8(a, b, IMM)",
       Split8});
  Add({"generic_shufflevector_1",
       {"i32x4"},
       "i32x4",
       "_mm_shuffle_epi32(a, IMM)",
       Bytes});
  Add({"generic_shufflevector_1",
       {"f32x4"},
       "f32x4",
       "_mm_permute_ps(a, IMM)",
       Bytes});
  // Two bits per result lane choose among all four lanes, so values may cross the 128-bit halves
  // here, unlike in the _256 cases that follow.
  Add({"generic_shufflevector_1",
       {"i64x4"},
       "i64x4",
       "_mm256_permute4x64_epi64(a, IMM)",
       Bytes});
  Add({"generic_shufflevector_1",
       {"f64x4"},
       "f64x4",
       "_mm256_permute4x64_pd(a, IMM)",
       Bytes});
  // Eight lanes would need more selector bits than the immediate has. The instruction applies the
  // same four 2-bit selectors to each 128-bit half.
  Add({"generic_shufflevector_1_256",
       {"i32x8"},
       "i32x8",
       "_mm256_shuffle_epi32(a, IMM)",
       Bytes});
  Add({"generic_shufflevector_1_256",
       {"f32x8"},
       "f32x8",
       "_mm256_permute_ps(a, IMM)",
       Bytes});
  const char *Blends[][2] = {{"f32x4", "_mm_blend_ps(a, b, IMM & 15)"},
                             {"f64x2", "_mm_blend_pd(a, b, IMM & 3)"},
                             {"f32x8", "_mm256_blend_ps(a, b, IMM)"},
                             {"f64x4", "_mm256_blend_pd(a, b, IMM & 15)"},
                             {"i16x8", "_mm_blend_epi16(a, b, IMM)"},
                             {"i32x4", "_mm_blend_epi32(a, b, IMM & 15)"},
                             {"i32x8", "_mm256_blend_epi32(a, b, IMM)"}};
  for (auto &Bl : Blends)
    Add({"generic_blend", {Bl[0], Bl[0]}, Bl[0], Bl[1], Bytes});
  // Sixteen lanes but eight mask bits: the same byte serves both 128-bit halves, so bit 0 governs
  // lanes 0 and 8.
  Add({"generic_blend_half_lane",
       {"i16x16", "i16x16"},
       "i16x16",
       "_mm256_blend_epi16(a, b, IMM)",
       Bytes});
  // Only lanes 4 to 7 are permuted, each selector choosing among those four; lanes 0 to 3 pass
  // through unchanged. The shufflelo cases are the mirror image, and the .256 rows do the same in
  // each half.
  Add({"emulated.shufflehi.epi16",
       {"i16x8"},
       "i16x8",
       "_mm_shufflehi_epi16(a, IMM)",
       Bytes});
  Add({"emulated.shufflelo.epi16",
       {"i16x8"},
       "i16x8",
       "_mm_shufflelo_epi16(a, IMM)",
       Bytes});
  Add({"emulated.shufflehi.epi16.256",
       {"i16x16"},
       "i16x16",
       "_mm256_shufflehi_epi16(a, IMM)",
       Bytes});
  Add({"emulated.shufflelo.epi16.256",
       {"i16x16"},
       "i16x16",
       "_mm256_shufflelo_epi16(a, IMM)",
       Bytes});
  const char *Unpacks[][2] = {{"i8x16", "epi8"},  {"i16x8", "epi16"},
                              {"i32x4", "epi32"}, {"i64x2", "epi64"},
                              {"f32x4", "ps"},    {"f64x2", "pd"}};
  for (auto &U : Unpacks) {
    // Interleaves the upper halves: for i32x4 the result is a2, b2, a3, b3.
    Add({"generic_unpackhi",
         {U[0], U[0]},
         U[0],
         Text(std::string("_mm_unpackhi_") + U[1] + "(a, b)"),
         None});
    // The same for the lower halves: a0, b0, a1, b1.
    Add({"generic_unpacklo",
         {U[0], U[0]},
         U[0],
         Text(std::string("_mm_unpacklo_") + U[1] + "(a, b)"),
         None});
  }
  // The result is b2, b3, a2, a3: the high half of b comes first, which is easy to get backwards.
  Add({"generic_movehl",
       {"f32x4", "f32x4"},
       "f32x4",
       "_mm_movehl_ps(a, b)",
       None});
  // Here a comes first: a0, a1, b0, b1.
  Add({"generic_movelh",
       {"f32x4", "f32x4"},
       "f32x4",
       "_mm_movelh_ps(a, b)",
       None});
  // The same row on integer lanes. The casts only reinterpret the register, so no bit changes on
  // the way through the float intrinsic.
  Add({"generic_movehl",
       {"i32x4", "i32x4"},
       "i32x4",
       "_mm_castps_si128(_mm_movehl_ps(_mm_castsi128_ps(a), "
       "_mm_castsi128_ps(b)))",
       None});

  // Integer arithmetic; without an x86 instruction, clang's vector
  // arithmetic is the reference.
  const char *Ints128[][2] = {{"i8x16", "epi8"},
                              {"i16x8", "epi16"},
                              {"i32x4", "epi32"},
                              {"i64x2", "epi64"}};
  const char *Ints256[][2] = {{"i8x32", "epi8"},
                              {"i16x16", "epi16"},
                              {"i32x8", "epi32"},
                              {"i64x4", "epi64"}};
  const char *Lanewise[][2] = {{"generic_add_pi", "add_"},
                               {"generic_sub_pi", "sub_"},
                               {"generic_cmpeq_pi", "cmpeq_"},
                               {"generic_cmpgt_pi", "cmpgt_"}};
  // Indices 0 to 3 are the 128-bit types and 4 to 7 the 256-bit ones, so both tables must keep
  // four entries. I = 6 with "add_" gives i32x8 and "_mm256_add_epi32(a, b)".
  for (unsigned I = 0; I < 8; ++I) {
    const char *const *T = I < 4 ? Ints128[I] : Ints256[I - 4];
    std::string Prefix = I < 4 ? "_mm_" : "_mm256_";
    for (auto &L : Lanewise)
      Add({L[0],
           {T[0], T[0]},
           T[0],
           Text(Prefix + L[1] + T[1] + "(a, b)"),
           None});
  }
  // The mullo intrinsics keep the low half of each product, which is the same for signed and
  // unsigned lanes.
  Add({"generic_mul_pi",
       {"i16x8", "i16x8"},
       "i16x8",
       "_mm_mullo_epi16(a, b)",
       None});
  Add({"generic_mul_pi",
       {"i32x4", "i32x4"},
       "i32x4",
       "_mm_mullo_epi32(a, b)",
       None});
  Add({"generic_mul_pi",
       {"i16x16", "i16x16"},
       "i16x16",
       "_mm256_mullo_epi16(a, b)",
       None});
  Add({"generic_mul_pi",
       {"i32x8", "i32x8"},
       "i32x8",
       "_mm256_mullo_epi32(a, b)",
       None});
  // Unsigned vector types make the product wrap by definition; overflow in signed lanes would be
  // undefined in C and so no usable reference.
  Add({"generic_mul_pi",
       {"i64x2", "i64x2"},
       "i64x2",
       "(" V128 ")((__v2du)a * (__v2du)b)",
       None});
  Add({"generic_mul_pi",
       {"i8x16", "i8x16"},
       "i8x16",
       "(" V128 ")((__v16qu)a * (__v16qu)b)",
       None});
  // Lane type, then the signed and the unsigned vector type for the two divisions. The signed
  // bytes use __v16qs, because the signedness of plain char is up to the target and the compiler's
  // flags.
  const char *Divisions[][3] = {{"i8x16", "__v16qs", "__v16qu"},
                                {"i16x8", "__v8hi", "__v8hu"},
                                {"i32x4", "__v4si", "__v4su"},
                                {"i64x2", "__v2di", "__v2du"},
                                {"i32x8", "__v8si", "__v8su"}};
  for (auto &D : Divisions) {
    // i32x8 is the one 256-bit entry in the table; adding another means extending this test, or
    // the cast would have the wrong size.
    std::string V = StringRef(D[0]) == "i32x8" ? V256 : V128;
    // For i32x4 the text is "(__m128i)((__v4si)a / (__v4si)b)". Zero divisors and the minimum
    // divided by -1 have no defined result, so sseInputs() replaces them in cases marked Divisor.
    Add({"generic_sdiv_pi",
         {D[0], D[0]},
         D[0],
         Text("(" + V + ")((" + D[1] + ")a / (" + D[1] + ")b)"),
         None,
         false,
         true});
    Add({"generic_udiv_pi",
         {D[0], D[0]},
         D[0],
         Text("(" + V + ")((" + D[2] + ")a / (" + D[2] + ")b)"),
         None,
         false,
         true});
  }
  // The average rounds up and the sum needs one bit more than the lane: 1 and 2 give 2, while 255
  // and 255 must give 255 and not wrap.
  Add({"emulated.avg_epu",
       {"i8x16", "i8x16"},
       "i8x16",
       "_mm_avg_epu8(a, b)",
       None});
  Add({"emulated.avg_epu",
       {"i16x8", "i16x8"},
       "i16x8",
       "_mm_avg_epu16(a, b)",
       None});
  Add({"emulated.avg_epu",
       {"i8x32", "i8x32"},
       "i8x32",
       "_mm256_avg_epu8(a, b)",
       None});
  Add({"emulated.avg_epu",
       {"i16x16", "i16x16"},
       "i16x16",
       "_mm256_avg_epu16(a, b)",
       None});
  const char *MinMax[][2] = {{"generic_min_pi", "min_epi"},
                             {"generic_min_upi", "min_epu"},
                             {"generic_max_pi", "max_epi"},
                             {"generic_max_upi", "max_epu"}};
  // Stops before the epi64 entries, as SSE and AVX2 have no 64-bit minimum or maximum. Bits must
  // stay in the order of Ints128 and Ints256: I = 1 with "max_epu" gives "_mm_max_epu16" and its
  // 256-bit twin.
  for (auto &M : MinMax)
    for (unsigned I = 0; I < 3; ++I) {
      const char *Bits[] = {"8", "16", "32"};
      Add({M[0],
           {Ints128[I][0], Ints128[I][0]},
           Ints128[I][0],
           Text(std::string("_mm_") + M[1] + Bits[I] + "(a, b)"),
           None});
      Add({M[0],
           {Ints256[I][0], Ints256[I][0]},
           Ints256[I][0],
           Text(std::string("_mm256_") + M[1] + Bits[I] + "(a, b)"),
           None});
    }
  // The lane's minimum has no positive counterpart and comes back unchanged: 0x80 stays 0x80 in a
  // byte lane.
  const char *Absolutes[][2] = {
      {"i8x16", "_mm_abs_epi8(a)"},      {"i16x8", "_mm_abs_epi16(a)"},
      {"i32x4", "_mm_abs_epi32(a)"},     {"i8x32", "_mm256_abs_epi8(a)"},
      {"i16x16", "_mm256_abs_epi16(a)"}, {"i32x8", "_mm256_abs_epi32(a)"}};
  for (auto &A : Absolutes)
    Add({"generic_iabs", {A[0]}, A[0], A[1], None});
  // Only the even source lanes are multiplied, each pair filling a 64-bit lane, which is why the
  // result has half as many lanes as the operands.
  Add({"emulated.x86.sse2.pmulu.dq",
       {"i32x4", "i32x4"},
       "i64x2",
       "_mm_mul_epu32(a, b)",
       None});
  Add({"emulated.x86.sse2.pmulu.dq",
       {"i32x8", "i32x8"},
       "i64x4",
       "_mm256_mul_epu32(a, b)",
       None});
  // The signed twin differs from the unsigned one as soon as a sign bit is set: 0xffffffff times 2
  // is -2 here and 0x1fffffffe there.
  Add({"emulated.mul.epi32",
       {"i32x4", "i32x4"},
       "i64x2",
       "_mm_mul_epi32(a, b)",
       None});
  Add({"emulated.mul.epi32",
       {"i32x8", "i32x8"},
       "i64x4",
       "_mm256_mul_epi32(a, b)",
       None});

  // Byte shifts (the low eight bits of the count) and lane shifts.
  Add({"generic_slli_128",
       {"i8x16"},
       "i8x16",
       "_mm_slli_si128(a, IMM & 255)",
       ByteShifts});
  // With the mask, 256 and -256 become 0 and leave the vector as it is, 271 becomes 15 and keeps a
  // single byte, and 272 becomes 16 and clears everything.
  Add({"generic_srli_128",
       {"i8x16"},
       "i8x16",
       "_mm_srli_si128(a, IMM & 255)",
       ByteShifts});
  // Each 128-bit half is shifted on its own; bytes pushed out of the lower half don't enter the
  // upper one.
  Add({"generic_slli_256",
       {"i8x32"},
       "i8x32",
       "_mm256_bslli_epi128(a, IMM & 255)",
       ByteShifts});
  Add({"generic_srli_256",
       {"i8x32"},
       "i8x32",
       "_mm256_bsrli_epi128(a, IMM & 255)",
       ByteShifts});
  const char *Shifted[][3] = {
      {"i16x8", "_mm_", "epi16"},    {"i32x4", "_mm_", "epi32"},
      {"i64x2", "_mm_", "epi64"},    {"i16x16", "_mm256_", "epi16"},
      {"i32x8", "_mm256_", "epi32"}, {"i64x4", "_mm256_", "epi64"}};
  for (auto &S : Shifted) {
    std::string P = S[1], E = S[2];
    // The unsigned cast turns negative counts into huge ones, so -7 and 4096 both become 255. That
    // exceeds every lane width, and the instruction then gives zero.
    Add({"generic_slli",
         {S[0]},
         S[0],
         Text(P + "slli_" + E + "(a, (unsigned)IMM > 255 ? 255 : IMM)"),
         LaneShifts});
    Add({"generic_srli",
         {S[0]},
         S[0],
         Text(P + "srli_" + E + "(a, (unsigned)IMM > 255 ? 255 : IMM)"),
         LaneShifts});
    // SSE and AVX2 have no arithmetic right shift for 64-bit lanes, so there is no intrinsic to
    // compare with.
    if (E == "epi64")
      continue;
    // Deviation kept: a count of the lane width or more gives zero lanes,
    // where the instruction fills them with the sign.
    std::string Width = E == "epi16" ? "16" : "32";
    // Both arms of the conditional below must have the same vector type, so the zero follows the
    // register width.
    std::string Zero =
        P == "_mm_" ? "_mm_setzero_si128()" : "_mm256_setzero_si256()";
    Add({"generic_srai",
         {S[0]},
         S[0],
         Text("(unsigned)IMM >= " + Width + " ? " + Zero + " : " + P + "srai_" +
              E + "(a, IMM)"),
         LaneShifts});
  }

  // Conversions.
  Add({"emulated.cvtsi32.pd", {"i32x4"}, "f64x2", "_mm_cvtepi32_pd(a)", None});
  // Only lane 0 is converted from b; lane 1 is copied from a. The i32 and i64 sources need
  // different intrinsics though they share the row.
  Add({"emulated.cvtsi.sd",
       {"f64x2", "i32"},
       "f64x2",
       "_mm_cvtsi32_sd(a, b)",
       None});
  Add({"emulated.cvtsi.sd",
       {"f64x2", "i64"},
       "f64x2",
       "_mm_cvtsi64_sd(a, b)",
       None});
  Add({"emulated.cvtsi.ps", {"i32x4"}, "f32x4", "_mm_cvtepi32_ps(a)", None});
  Add({"emulated.cvtsi.ps", {"i32x8"}, "f32x8", "_mm256_cvtepi32_ps(a)", None});
  // Four lanes in and four out, so the register doubles in width, whereas emulated.cvtsi32.pd
  // converts just the low two lanes.
  Add({"emulated.pi_to_double",
       {"i32x4"},
       "f64x4",
       "_mm256_cvtepi32_pd(a)",
       None});
  Add({"emulated.pi_to_float", {"i32x4"}, "f32x4", "_mm_cvtepi32_ps(a)", None});
  Add({"emulated.pi_to_float",
       {"i32x8"},
       "f32x8",
       "_mm256_cvtepi32_ps(a)",
       None});
  struct Widening {
    const char *From, *To, *Suffix;
    // Source lanes divided by result lanes, passed to the row as its immediate. i8x16 to i64x2
    // gives 16 / 2 = 8; in the Wide table i8x16 to i64x4 gives 4.
    int32_t Factor;
  };
  const Widening Narrow[] = {
      {"i8x16", "i16x8", "8_epi16", 2},  {"i8x16", "i32x4", "8_epi32", 4},
      {"i8x16", "i64x2", "8_epi64", 8},  {"i16x8", "i32x4", "16_epi32", 2},
      {"i16x8", "i64x2", "16_epi64", 4}, {"i32x4", "i64x2", "32_epi64", 2}};
  for (const Widening &W : Narrow) {
    // The low lanes are the ones widened. The braces around Factor make a list of one immediate
    // holding that number, not a list of that length.
    Add({"generic_sext",
         {W.From},
         W.To,
         Text(std::string("_mm_cvtepi") + W.Suffix + "(a)"),
         {W.Factor}});
    Add({"generic_zext",
         {W.From},
         W.To,
         Text(std::string("_mm_cvtepu") + W.Suffix + "(a)"),
         {W.Factor}});
  }
  const Widening Wide[] = {
      {"i8x16", "i16x16", "8_epi16", 1}, {"i8x16", "i32x8", "8_epi32", 2},
      {"i8x16", "i64x4", "8_epi64", 4},  {"i16x8", "i32x8", "16_epi32", 1},
      {"i16x8", "i64x4", "16_epi64", 2}, {"i32x4", "i64x4", "32_epi64", 1}};
  for (const Widening &W : Wide) {
    // These fill a 256-bit result from a 128-bit source. A factor of 1 means that every source
    // lane is used.
    Add({"generic_sext_expand",
         {W.From},
         W.To,
         Text(std::string("_mm256_cvtepi") + W.Suffix + "(a)"),
         {W.Factor}});
    Add({"generic_zext_expand",
         {W.From},
         W.To,
         Text(std::string("_mm256_cvtepu") + W.Suffix + "(a)"),
         {W.Factor}});
  }

  // Lanes.
  Add({"generic_extract",
       {"i8x16"},
       "i8",
       "(int8_t)_mm_extract_epi8(a, IMM)",
       range(0, 15)});
  // The intrinsic returns the lane zero-extended in an int, so the cast brings it back to the
  // signed lane type. The immediates stop at the last lane, because clang rejects an index out of
  // range.
  Add({"generic_extract",
       {"i16x8"},
       "i16",
       "(int16_t)_mm_extract_epi16(a, IMM)",
       range(0, 7)});
  Add({"generic_extract",
       {"i32x4"},
       "i32",
       "_mm_extract_epi32(a, IMM)",
       range(0, 3)});
  Add({"generic_extract",
       {"i64x2"},
       "i64",
       "_mm_extract_epi64(a, IMM)",
       range(0, 1)});
  // _mm_extract_ps returns the lane's bits as an int; assigning that to a float would convert the
  // value.
  Add({"generic_extract",
       {"f32x4"},
       "f32",
       "bitsToFloat(_mm_extract_ps(a, IMM))",
       range(0, 3)});
  Add({"generic_extract",
       {"i8x32"},
       "i8",
       "(int8_t)_mm256_extract_epi8(a, IMM)",
       range(0, 31)});
  Add({"generic_extract",
       {"i16x16"},
       "i16",
       "(int16_t)_mm256_extract_epi16(a, IMM)",
       range(0, 15)});
  Add({"generic_extract",
       {"i32x8"},
       "i32",
       "_mm256_extract_epi32(a, IMM)",
       range(0, 7)});
  Add({"generic_extract",
       {"i64x4"},
       "i64",
       "_mm256_extract_epi64(a, IMM)",
       range(0, 3)});
  // The scalar is wider than the lane, and only its low bits are stored.
  Add({"generic_insert",
       {"i8x16", "i32"},
       "i8x16",
       "_mm_insert_epi8(a, b, IMM)",
       range(0, 15)});
  Add({"generic_insert",
       {"i16x8", "i32"},
       "i16x8",
       "_mm_insert_epi16(a, b, IMM)",
       range(0, 7)});
  // The scalar comes first in this one, so in the reference a is the integer and b the vector,
  // hence the exchanged arguments.
  Add({"generic_insert",
       {"i32", "i16x8"},
       "i16x8",
       "_mm_insert_epi16(b, a, IMM)",
       range(0, 7)});
  Add({"generic_insert",
       {"i32x4", "i32"},
       "i32x4",
       "_mm_insert_epi32(a, b, IMM)",
       range(0, 3)});
  Add({"generic_insert",
       {"i64x2", "i64"},
       "i64x2",
       "_mm_insert_epi64(a, b, IMM)",
       range(0, 1)});
  Add({"generic_insert",
       {"i8x32", "i32"},
       "i8x32",
       "_mm256_insert_epi8(a, b, IMM)",
       range(0, 31)});
  Add({"generic_insert",
       {"i16x16", "i32"},
       "i16x16",
       "_mm256_insert_epi16(a, b, IMM)",
       range(0, 15)});
  Add({"generic_insert",
       {"i32x8", "i32"},
       "i32x8",
       "_mm256_insert_epi32(a, b, IMM)",
       range(0, 7)});
  Add({"generic_insert",
       {"i64x4", "i64"},
       "i64x4",
       "_mm256_insert_epi64(a, b, IMM)",
       range(0, 3)});
  Add({"generic_movemask", {"i8x16"}, "i32", "_mm_movemask_epi8(a)", None});
  Add({"generic_movemask", {"i8x32"}, "i32", "_mm256_movemask_epi8(a)", None});
  // The sign bit of each lane becomes one bit of the result, lane 0 lowest. The cast lets the
  // float intrinsic read integer lanes, giving 4 bits here where the byte form gives 16.
  Add({"generic_movemask",
       {"i32x4"},
       "i32",
       "_mm_movemask_ps(_mm_castsi128_ps(a))",
       None});
  Add({"generic_movemask",
       {"i64x2"},
       "i32",
       "_mm_movemask_pd(_mm_castsi128_pd(a))",
       None});
  Add({"generic_movemask",
       {"i32x8"},
       "i32",
       "_mm256_movemask_ps(_mm256_castsi256_ps(a))",
       None});
  Add({"generic_movemask",
       {"i64x4"},
       "i32",
       "_mm256_movemask_pd(_mm256_castsi256_pd(a))",
       None});

  // Floating-point comparisons.
  // VEX-encoded compares read the low five bits of the predicate.
  Add({"wrapped.cmp.sd",
       {"f64x2", "f64x2"},
       "f64x2",
       "_mm_cmp_sd(a, b, IMM & 31)",
       Bytes});
  // For f32x8 the text is "FCMP(_mm256_cmp_ps, a, b, IMM)"; the macro then picks the operand order
  // and predicate from the literal that replaces IMM.
  for (const FloatType &F : Floats)
    Add({"generic_fcmp",
         {F.Name, F.Name},
         F.Name,
         Text(std::string("FCMP(") + F.Prefix + "cmp_" + F.Suffix +
              ", a, b, IMM)"),
         FloatPredicates});

  // Byte alignment: the row takes the low part first, where the instruction
  // takes it second; past both operands zeros enter.
  Add({"emulated.alignr.epi8",
       {"i8x16", "i8x16"},
       "i8x16",
       "_mm_alignr_epi8(b, a, IMM)",
       Bytes});
  // The 256-bit form works in each half separately. A count of 20 skips all 16 bytes of a's half
  // and yields bytes 4 to 15 of b's half, then four zeros.
  Add({"emulated.alignr.epi8.256",
       {"i8x32", "i8x32"},
       "i8x32",
       "_mm256_alignr_epi8(b, a, IMM)",
       Bytes});

  // Memory: a positive immediate is a non-temporal access.
  Add({"generic_store",
       {"out", "i32x4"},
       "void",
       "if (IMM > 0) _mm_stream_si128((__m128i *)out, b); "
       "else _mm_storeu_si128((__m128i *)out, b);",
       {-1, 0, 1, 7}});
  // The reference of a void row is a run of statements ending in its own semicolon. The value is
  // called b because it is the second operand. Streaming stores need an address aligned to the
  // vector size, which the runner's buffers provide.
  Add({"generic_store",
       {"out", "f32x8"},
       "void",
       "if (IMM > 0) _mm256_stream_ps((float *)out, b); "
       "else _mm256_storeu_ps((float *)out, b);",
       {-1, 0, 1, 7}});
  // The in pointer goes to the row as it is, so the row does the loading itself; the immediates -1
  // and 0 take the plain load, 1 and 7 the streaming one.
  Add({"generic_load_int4",
       {"in"},
       "i32x4",
       "IMM > 0 ? _mm_stream_load_si128((void *)in) : "
       "_mm_loadu_si128((const __m128i *)in)",
       {-1, 0, 1, 7}});
  Add({"generic_load_int8",
       {"in"},
       "i32x8",
       "IMM > 0 ? _mm256_stream_load_si256((void *)in) : "
       "_mm256_loadu_si256((const __m256i *)in)",
       {-1, 0, 1, 7}});

  // Double-precision shuffles.
  Add({"emulated.mm256_shuffle_pd",
       {"f64x4", "f64x4"},
       "f64x4",
       "_mm256_shuffle_pd(a, b, IMM & 15)",
       Bytes});
  Add({"emulated.mm256_shuffle_ps",
       {"f32x8", "f32x8"},
       "f32x8",
       "_mm256_shuffle_ps(a, b, IMM)",
       Bytes});
  Add({"emulated.permute_pd",
       {"f64x2"},
       "f64x2",
       "_mm_permute_pd(a, IMM & 3)",
       Bytes});
  return C;
}

// The C type with the size and register class of a lane type: "i32" gives int32_t, "i8x16" gives
// __m128i and "f64x4" gives __m256d. Zero lanes mean a scalar, and a vector that isn't 16 bytes
// long is taken as 256-bit.
std::string cType(StringRef Name) {
  LaneType T = laneType(Name);
  if (!T.Lanes) {
    if (T.Kind == 'f')
      return T.Bits == 32 ? "float" : "double";
    return "int" + std::to_string(T.Bits) + "_t";
  }
  std::string Width = T.bytes() == 16 ? "__m128" : "__m256";
  if (T.Kind == 'f')
    return T.Bits == 32 ? Width : Width + "d";
  return Width + "i";
}

// The IR counterpart of cType(); the two must agree in size, since both sides exchange raw bytes.
// Integer widths other than 8, 16 and 32 fall through to the 64-bit type, and zero lanes give the
// bare element.
TrelkTypeRef irType(TrelkContextRef C, StringRef Name) {
  LaneType T = laneType(Name);
  int Kind = T.Kind == 'h'   ? 16
             : T.Kind == 'f' ? (T.Bits == 32 ? 13 : 14)
                             : (T.Bits == 8    ? 9
                                : T.Bits == 16 ? 10
                                : T.Bits == 32 ? 11
                                               : 12);
  TrelkTypeRef Element = trelk_GetBuiltinType(C, Kind);
  return T.Lanes ? trelk_NewVectorType(Element, T.Lanes) : Element;
}

// Puts the number in parentheses, so that a negative one keeps its meaning inside a larger
// expression: "IMM & 255" with -256 becomes "(-256) & 255". Every occurrence of the three letters
// is replaced, even within a longer word, so reference texts must use them for nothing else.
std::string replaceImmediate(StringRef Text, int32_t Immediate) {
  std::string Out;
  std::string Value = "(" + std::to_string(Immediate) + ")";
  for (size_t I = 0; I < Text.size();) {
    if (Text.substr(I).starts_with("IMM")) {
      Out += Value;
      I += 3;
    } else {
      Out += Text[I++];
    }
  }
  return Out;
}

// Edge lane values, as bit patterns.
const uint32_t FloatEdges[] = {
    0x7fc00000, 0xffc12345, 0x7f800001, 0x7fa00000, 0x00000000, 0x80000000,
    0x7f800000, 0xff800000, 0x00000001, 0x007fffff, 0x80000010, 0x00800000,
    0x7f7fffff, 0xff7fffff, 0x3f800000, 0xbf800000, 0x3f000000, 0x40400000,
    0xc0200000, 0x501502f9, 0x4b800001, 0xcf000000};
// Kept as bits, since passing a signalling NaN through floating-point code may quiet it. The first
// four are NaNs by the test in isNaN().
const uint64_t DoubleEdges[] = {
    0x7ff8000000000000, 0xfff8000000012345, 0x7ff0000000000001,
    0x7ff4000000000000, 0x0000000000000000, 0x8000000000000000,
    0x7ff0000000000000, 0xfff0000000000000, 0x0000000000000001,
    0x000fffffffffffff, 0x8000000000000010, 0x0010000000000000,
    0x7fefffffffffffff, 0xffefffffffffffff, 0x3ff0000000000000,
    0xbff0000000000000, 0x3fe0000000000000, 0x4008000000000000,
    0xc004000000000000, 0x43e0000000000000, 0x4340000000000001,
    0xc1e0000000000000};
// Written for 64 bits; putLane() stores only the low bytes, so 0x7fff turns into 0xff in a byte
// lane. edgeBits() overrides entries 14 and 15 by position, so the order matters.
const uint64_t IntEdges[] = {0,
                             1,
                             ~uint64_t(0),
                             2,
                             ~uint64_t(1),
                             0x7f,
                             0x80,
                             0xff,
                             0x7fff,
                             0x8000,
                             0xffff,
                             0x7fffffff,
                             0x80000000,
                             0xffffffff,
                             0x7fffffffffffffff,
                             0x8000000000000000,
                             0x5555555555555555,
                             0xaaaaaaaaaaaaaaaa,
                             0x0123456789abcdef,
                             3,
                             7,
                             16};

const uint16_t HalfEdges[] = {0x7e00, 0xfe01, 0x7c01, 0x0000, 0x8000, 0x7c00,
                              0xfc00, 0x0001, 0x03ff, 0x8001, 0x0400, 0x7bff,
                              0xfbff, 0x3c00, 0xbc00, 0x3800, 0x3e00, 0x4100,
                              0xc100, 0x5bff, 0x7800, 0x1001};

// Index may be any number, as it wraps around the table. The result can have bits above the lane's
// width, which putLane() drops.
uint64_t edgeBits(const LaneType &T, unsigned Index) {
  if (T.Kind == 'h')
    return HalfEdges[Index % std::size(HalfEdges)];
  if (T.Kind == 'f' && T.Bits == 32)
    return FloatEdges[Index % std::size(FloatEdges)];
  if (T.Kind == 'f')
    return DoubleEdges[Index % std::size(DoubleEdges)];
  uint64_t V = IntEdges[Index % std::size(IntEdges)];
  // The lane's own minimum and maximum as well.
  if (Index % std::size(IntEdges) == 14)
    V = uint64_t(1) << (T.Bits - 1);
  // For byte lanes, entry 14 becomes 0x80 and entry 15 becomes 0x7f.
  if (Index % std::size(IntEdges) == 15)
    V = (uint64_t(1) << (T.Bits - 1)) - 1;
  return V;
}

// Copies the low bytes of Bits, which relies on a little-endian host. Bits per lane must be a
// multiple of 8 and no more than 64.
void putLane(unsigned char *P, const LaneType &T, unsigned Lane,
             uint64_t Bits) {
  std::memcpy(P + Lane * (T.Bits / 8), &Bits, T.Bits / 8);
}

// Starts from zero so that narrow lanes come back zero-extended and can be compared as whole
// numbers; signedLane() adds the sign where it counts.
uint64_t getLane(const unsigned char *P, const LaneType &T, unsigned Lane) {
  uint64_t Bits = 0;
  std::memcpy(&Bits, P + Lane * (T.Bits / 8), T.Bits / 8);
  return Bits;
}

// Moves the lane's sign bit to the top and shifts it back arithmetically: 0x80 at width 8 becomes
// -128. Width must be between 1 and 64.
int64_t signedLane(uint64_t Bits, unsigned Width) {
  return Width == 64 ? int64_t(Bits)
                     : int64_t(Bits << (64 - Width)) >> (64 - Width);
}

// With the sign masked off, infinity is the largest pattern that isn't a NaN. 0xffc12345 becomes
// 0x7fc12345, above 0x7f800000, so it is one; infinity itself is equal and not counted.
bool isNaN(uint64_t Bits, unsigned Width) {
  if (Width == 16)
    return (Bits & 0x7fff) > 0x7c00;
  if (Width == 32)
    return (Bits & 0x7fffffff) > 0x7f800000;
  return (Bits & 0x7fffffffffffffff) > 0x7ff0000000000000;
}

} // namespace

bool isPointer(StringRef Name) {
  return Name == "in" || Name == "out" || Name == "hi" || Name == "base";
}

// Reads a letter, a width and an optional lane count: "f32x4" gives 'f', 32 and 4, while "i64"
// leaves Lanes at its default, which the callers treat as a scalar. Pointers and void return
// early, and callers recognise them by a zero Kind.
LaneType laneType(StringRef Name) {
  LaneType T;
  if (isPointer(Name) || Name == "void")
    return T;
  T.Kind = Name[0];
  auto [Bits, Lanes] = Name.drop_front().split('x');
  Bits.getAsInteger(10, T.Bits);
  if (!Lanes.empty())
    Lanes.getAsInteger(10, T.Lanes);
  return T;
}

// Built once, at the first call, and kept until the program ends, so pointers to single cases stay
// valid.
const std::vector<SseCase> &sseCases() {
  static const std::vector<SseCase> Cases = buildCases();
  return Cases;
}

// Operand K occupies the 32 bytes from 32 * K, the same layout that buildSseFunction() and
// referenceSource() load from. The fixed seed gives the same bytes on every run, so a failing set
// can be reproduced.
std::vector<std::vector<unsigned char>> sseInputs(const SseCase &C) {
  std::mt19937_64 Random(0x5eed5eed);
  std::vector<std::vector<unsigned char>> Sets;
  for (unsigned S = 0; S < InputSets; ++S) {
    std::vector<unsigned char> In(InputBytes);
    // Fills the whole buffer first, so bytes no operand covers are random too, and the random
    // sequence doesn't depend on the case.
    for (unsigned char &Byte : In)
      Byte = (unsigned char)Random();
    for (unsigned K = 0; K < C.Operands.size(); ++K) {
      LaneType T = laneType(C.Operands[K]);
      if (!T.Kind) // the pointers: the input holds 32-bit lanes
        T = laneType("i32x8");
      unsigned char *P = In.data() + 32 * K;
      unsigned Lanes = T.Lanes ? T.Lanes : 1;
      for (unsigned L = 0; L < Lanes; ++L) {
        // Edge sets pair every edge value with many others; the rest stay
        // random.
        if (S < InputSets / 2)
          putLane(P, T, L, edgeBits(T, S * 3 + L * (2 * K + 1) + 5 * K * S));
        // Operand 0 has already been written when K is 1, so its lanes can be checked against the
        // divisor. The random sets need this as much as the edge sets.
        if (C.Divisor && K == 1) {
          int64_t A = signedLane(getLane(In.data(), T, L), T.Bits);
          int64_t D = signedLane(getLane(P, T, L), T.Bits);
          // For 64 bits the shifted one is already the minimum and negating it would overflow,
          // hence the separate constant.
          int64_t Min =
              T.Bits == 64 ? INT64_MIN : -(int64_t(1) << (T.Bits - 1));
          if (D == 0 || (D == -1 && A == Min))
            putLane(P, T, L, 7);
        }
      }
    }
    // Runs last, so its changes override both the edge values and the replaced divisors.
    if (C.Prepare)
      C.Prepare(S, In.data());
    Sets.push_back(std::move(In));
  }
  return Sets;
}

// Emits a function taking in and out that loads the operands, calls the row by name and stores the
// result at out. A false return comes with a reason in Problem; when the row answers null or the
// wrong type, the function is still closed with a return.
bool buildSseFunction(TrelkModuleRef M, const SseFunction &F,
                      std::string &Problem, bool Constrained) {
  TrelkContextRef C =
      trelk::wrap(&TrelkCustomContext::get(trelk::unwrap(M)->getContext()));
  TrelkTypeRef Ptr = trelk_GetBuiltinType(C, 17);
  TrelkTypeRef I8 = trelk_GetBuiltinType(C, 9);
  TrelkTypeRef I64 = trelk_GetBuiltinType(C, 12);
  TrelkFunctionDeclarationBuilderRef D =
      trelk_BeginFunction(M, trelk_GetBuiltinType(C, 0), 0, F.Name.c_str());
  trelk_AddFunctionParameter(D, Ptr, "in", false, 0, 0);
  trelk_AddFunctionParameter(D, Ptr, "out", false, 0, 0);
  TrelkFunctionBodyBuilderRef B =
      trelk_BeginFunctionBody(trelk_EndFunction(D), nullptr);
  // Set before the row is expanded, so the instructions it builds are created under the requested
  // floating-point mode.
  trelk::unwrap(B)->setIsFPConstrained(Constrained);
  TrelkValueRef In = trelk_LoadArgument(B, 0), Out = trelk_LoadArgument(B, 1);
  std::vector<TrelkValueRef> V;
  for (unsigned K = 0; K < F.Case->Operands.size(); ++K) {
    StringRef Name = F.Case->Operands[K];
    if (Name == "in" || Name == "out") {
      V.push_back(Name == "in" ? In : Out);
      continue;
    }
    // The second output area, 32 bytes into out; compareSseOutputs() expects it at the same place.
    if (Name == "hi") {
      TrelkValueRef Offset = trelk_ConstantInt(I64, 32);
      V.push_back(trelk_GetElementAddress(B, I8, Out, &Offset, 1));
      continue;
    }
    // The slot follows the operand's position, not the number of values loaded so far: in {"out",
    // "i32x4"} the vector sits at byte 32.
    TrelkValueRef Offset = trelk_ConstantInt(I64, 32 * K);
    TrelkValueRef P = trelk_GetElementAddress(B, I8, In, &Offset, 1);
    TrelkTypeRef Ty = Name == "base" ? Ptr : irType(C, Name);
    V.push_back(trelk_Load(B, Ty, P, 1, false, false, false, false));
  }
  const char *Row = F.Case->Row;
  int32_t Imm = F.Immediate;
  TrelkValueRef R = nullptr;
  // The C API has one entry point per operand count, up to four.
  switch (V.size()) {
  case 0:
    R = trelk_Intrinsic_byname0(B, Row, Imm, 0, 32, nullptr);
    break;
  case 1:
    R = trelk_Intrinsic_byname1(B, Row, V[0], Imm, 0, 32, nullptr);
    break;
  case 2:
    R = trelk_Intrinsic_byname2(B, Row, V[0], V[1], Imm, 0, 32, nullptr);
    break;
  case 3:
    R = trelk_Intrinsic_byname3(B, Row, V[0], V[1], V[2], Imm, 0, 32, nullptr);
    break;
  case 4:
    R = trelk_Intrinsic_byname4(B, Row, V[0], V[1], V[2], V[3], Imm, 0, 32,
                                nullptr);
    break;
  default:
    Problem = "unexpected operand count";
    return false;
  }
  bool Ok = R != nullptr;
  if (!Ok) {
    Problem = "the row answered null";
  } else if (StringRef(F.Case->Result) != "void") {
    // Compares handles, which works because LLVM keeps one object per type in a context. A result
    // of another type isn't stored, as it could write more bytes than the comparison allows for.
    TrelkTypeRef Expected = irType(C, F.Case->Result);
    if (trelk_GetTypeOfValue(R) != Expected) {
      Problem = "the result has another type";
      Ok = false;
    } else {
      trelk_Store(B, Out, R, 1, false);
    }
  }
  trelk_Return(B, nullptr);
  trelk_EndFunctionBody(B);
  return Ok;
}

// Writes one C function per entry with the same signature and input layout as the built ones.
// Prelude and CType are parameters, so another instruction family can supply its own helpers and
// type names.
std::string referenceSource(const std::vector<SseFunction> &Functions,
                            StringRef Prelude,
                            function_ref<std::string(StringRef)> CType) {
  std::string S = Prelude.str();
  for (const SseFunction &F : Functions) {
    const SseCase &C = *F.Case;
    S += "void " + F.Name + "(const unsigned char *in, unsigned char *out) {\n";
    // Variables are named by operand position, and a pointer operand leaves its letter unused.
    // There are four names, matching the limit in buildSseFunction().
    const char *Names[] = {"a", "b", "c", "d"};
    for (unsigned K = 0; K < C.Operands.size(); ++K) {
      StringRef T = C.Operands[K];
      if (T == "in" || T == "out" || T == "hi")
        continue;
      // For operand 1 of type i32x4 this gives "__m128i b;" and "memcpy(&b, in + 32, sizeof b);".
      // The copy avoids any demand on alignment or aliasing.
      S += "  " + (T == "base" ? std::string("const void *") : CType(T)) + " " +
           Names[K] + ";\n  memcpy(&" + Names[K] + ", in + " +
           std::to_string(32 * K) + ", sizeof " + Names[K] + ");\n";
    }
    // A void reference is pasted as statements; any other is an expression assigned to r, so only
    // sizeof r bytes of out are written.
    std::string Body = replaceImmediate(C.Reference, F.Immediate);
    if (StringRef(C.Result) == "void")
      S += "  " + Body + "\n}\n";
    else
      S += "  " + CType(C.Result) + " r = " + Body +
           ";\n  memcpy(out, &r, sizeof r);\n}\n";
  }
  return S;
}

// The C source of a program that runs the functions on inputs read from a file. For each function
// and each input set it prints one line of hex per column, and whoever reads the output relies on
// that nesting.
std::string runnerProgram(const std::vector<SseFunction> &Functions,
                          bool WithReferences) {
  unsigned Columns = WithReferences ? 2 : 1;
  std::string S = "#include <stdio.h>\n#include <string.h>\n", Table;
  for (const SseFunction &F : Functions) {
    S += "void " + F.Name + "(const unsigned char *, unsigned char *);\n";
    Table +=
        "    {" + F.Name + (WithReferences ? ", ref_" + F.Name : "") + "},\n";
  }
  S += "static void (*const Functions[][" + std::to_string(Columns) +
       "])(const unsigned char *, unsigned char *) = {\n" + Table + "};\n";
  // Reads a fresh 128-byte block for each function and set, so the file must hold them in that
  // order. The literal sizes must agree with InputBytes and OutputBytes, and the 0xa5 fill with
  // Untouched. Refilling out before each call keeps one result from showing through in the next.
  // Exit code 2 means the file didn't open, 3 that it ended early.
  S += R"(int main(int argc, char **argv) {
  static unsigned char in[128] __attribute__((aligned(64)));
  static unsigned char out[64] __attribute__((aligned(64)));
  FILE *inputs = fopen(argv[1], "rb");
  if (!inputs)
    return 2;
  for (unsigned f = 0; f < sizeof Functions / sizeof Functions[0]; ++f)
    for (unsigned s = 0; s < )" +
       std::to_string(InputSets) + R"(; ++s) {
      if (fread(in, 1, sizeof in, inputs) != sizeof in)
        return 3;
      for (unsigned k = 0; k < )" +
       std::to_string(Columns) + R"(; ++k) {
        memset(out, 0xa5, sizeof out);
        Functions[f][k](in, out);
        for (unsigned i = 0; i < sizeof out; ++i)
          printf("%02x", out[i]);
        printf("\n");
      }
    }
  return 0;
}
)";
  return S;
}

// The inverse of the runner's "%02x" output: "a50f" gives 0xa5 and 0x0f. A single character left
// at the end is ignored, and a pair that isn't hex counts as 0.
std::vector<unsigned char> unhex(StringRef Line) {
  std::vector<unsigned char> Bytes;
  for (size_t I = 0; I + 1 < Line.size(); I += 2) {
    unsigned V = 0;
    Line.substr(I, 2).getAsInteger(16, V);
    Bytes.push_back((unsigned char)V);
  }
  return Bytes;
}

namespace {
void ignoreDiagnostics(void *, uint32_t, int32_t, const char *, size_t,
                       const char *, size_t) {}
} // namespace

/// The module of the functions for a target machine, finalised, optimised at
/// \p Level unless it is 0, verified.
TrelkModuleRef buildModule(TrelkContextRef Context, trelk_TargetMachine *TM,
                           const std::vector<SseFunction> &Functions,
                           int Level, bool Constrained) {
  // The target machine is attached before any function is built, so it is already known while the
  // rows are expanded.
  TrelkModuleRef M = trelk_BeginModule(Context, "cases");
  trelk_SetTargetMachineForModule(M, TM);
  for (const SseFunction &F : Functions) {
    std::string Problem;
    // EXPECT rather than ASSERT, so one failing row doesn't hide the others in the same module.
    EXPECT_TRUE(buildSseFunction(M, F, Problem, Constrained))
        << F.Case->Row << " " << F.Case->Operands[0] << " imm " << F.Immediate
        << ": " << Problem;
  }
  EXPECT_EQ(test::verify(*trelk::unwrap(M)), "");
  trelk_FinalizeModule(M, TM);
  if (Level)
    trelk_OptimizeModule(M, TM, nullptr, ignoreDiagnostics, Level, false, 0);
  // Checking again after finalising and optimising separates a bad expansion, caught by the first
  // check, from damage done by the later passes.
  EXPECT_EQ(test::verify(*trelk::unwrap(M)), "");
  return M;
}

std::string sseReferenceSource(const std::vector<SseFunction> &Functions) {
  return referenceSource(Functions, Prelude, cType);
}

// Returns an empty string when the outputs agree, otherwise a text listing the differences. Both
// buffers must hold OutputBytes and have been prefilled with Untouched.
std::string compareSseOutputs(const SseCase &C, const unsigned char *Lib,
                              const unsigned char *Ref) {
  LaneType T = laneType(C.Result);
  // A void case has no result type, so the size comes from the stored value, which must be operand
  // 1: {"out", "i32x4"} gives 16 bytes.
  unsigned Size = T.Kind ? T.bytes() : laneType(C.Operands[1]).bytes();
  // A result stored through "hi" as well lies from byte 32 on.
  bool High = llvm::is_contained(C.Operands, StringRef("hi"));
  auto Written = [&](unsigned I) {
    return I < Size || (High && I >= 32 && I < 32 + Size);
  };
  std::string Problems;
  // Bytes outside the result must still hold the fill value on both sides. Only the first offender
  // is reported, as one stray store usually touches many.
  for (unsigned I = 0; I < OutputBytes; ++I)
    if (!Written(I) && (Lib[I] != Untouched || Ref[I] != Untouched)) {
      Problems += "byte " + std::to_string(I) + " beyond the result written; ";
      break;
    }
  // Stored values are compared byte by byte, since a void case names no lane type.
  unsigned Width = T.Kind ? T.Bits : 8;
  // DefinedBytes narrows the comparison only; the bytes between it and Size may still be written
  // without complaint.
  unsigned Compared = C.DefinedBytes ? C.DefinedBytes : Size;
  for (unsigned Start : {0u, 32u}) {
    if (Start && !High)
      break;
    // An f64x2 result has 16 / 8 = 2 lanes to compare.
    for (unsigned L = 0; L < Compared / (Width / 8); ++L) {
      LaneType Lane{T.Kind ? T.Kind : 'i', Width, 0};
      uint64_t X = getLane(Lib + Start, Lane, L),
               Y = getLane(Ref + Start, Lane, L);
      // Compares bits, so zeros of different sign count as a difference.
      if (X == Y)
        continue;
      bool Float = T.Kind == 'f' || T.Kind == 'h';
      // Two NaNs with different payloads pass only where the case allows it; a NaN against a
      // number is always reported.
      if (C.AnyNaN && Float && isNaN(X, Width) && isNaN(Y, Width))
        continue;
      char Text[96];
      // Lanes are counted from the start of out, so with 32-bit lanes the second area begins at
      // lane 8.
      snprintf(Text, sizeof Text, "lane %u: %llx, reference %llx; ",
               Start / (Width / 8) + L, (unsigned long long)X,
               (unsigned long long)Y);
      Problems += Text;
    }
  }
  return Problems;
}

} // namespace trelk::test
