//===- avx_cases.cpp - The AVX, gather, FMA and BMI rows against clang ---===//
//
// Gathers read a reservation of inaccessible pages in which only the
// elements that their active lanes address are readable: a lane that is
// masked off points at an inaccessible page, so reading it ends the test.
//
//===----------------------------------------------------------------------===//

#include "sse_cases.h"

#include <cstring>
#include <random>
#include <set>
#include <sys/mman.h>
#include <unistd.h>

namespace trelk::test {

namespace {

// Immediate list for rows whose reference expression has no IMM: the single value -1.
const std::vector<int32_t> None{-1};
const std::vector<int32_t> Bytes = range(0, 255);
// The only scale factors an x86 address can encode. The constructor of GatherMemory repeats the
// same four, so the two lists have to stay in step.
const std::vector<int32_t> Scales{1, 2, 4, 8};

// Indices of active lanes: small ones around the base, and large ones of
// either sign; the 64-bit ones do not fit in 32 bits.
const int64_t SmallIndexLimit = 40;
// The lowest 32-bit index is spelled -0x7fffffff - 1 because the literal 0x80000000 has type
// unsigned int, and negating it would leave it positive.
const int64_t LargeIndices32[] = {0x7fffffff,  -0x7fffffff - 1, 0x40000003,
                                  -0x3ffffffd, 1 << 24,         -(1 << 24) + 1};
// Cut to 32 bits and sign-extended, these become 1, -3, -1 and 15, which are all small indices
// with readable elements. A gather that narrowed its index would therefore not fault but fetch
// other bytes, and the comparison of results has to catch it.
const int64_t LargeIndices64[] = {0x100000001, -0x100000003, 0xffffffff,
                                  -0xfffffff1};
// Indices of inactive lanes: inaccessible for every scale.
const int64_t GuardIndices[] = {0x10000007, -0x20000003, 0x30000011, 100000,
                                -100000};

/// The reservation: 33 GiB on either side of the base, inaccessible except
/// for the pages of the elements that active lanes address.
class GatherMemory {
public:
  // Maps the reservation on the first call and hands out the same one afterwards, so each gather
  // case sees the same base and contents. There is no destructor: the mapping lasts until the
  // process ends.
  static GatherMemory &get() {
    static GatherMemory Memory;
    return Memory;
  }
  // Points at the middle of the reservation, which leaves room for negative indices.
  const unsigned char *base() const { return Base; }

private:
  // Must exceed the largest offset in use: index -0x100000003 at scale 8 lies 32 GiB and 24 bytes
  // below the base. A new index beyond that needs a larger span. The 33 is widened before the
  // shift because 33 << 30 overflows an int.
  static constexpr uint64_t Span = uint64_t(33) << 30;

  // Reserves the address range, then opens and fills the pages for each index list at each scale.
  // Base and Page must be set before the first Open, which computes addresses from both.
  GatherMemory() {
    Page = sysconf(_SC_PAGESIZE);
    // PROT_NONE with MAP_NORESERVE claims 66 GiB of address space without committing memory to it;
    // only the pages opened below get contents.
    void *R = mmap(nullptr, 2 * Span, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not a null pointer.
    if (R == MAP_FAILED)
      abort();
    Base = static_cast<unsigned char *>(R) + Span;
    // The fixed seed and the fixed order of the Open calls give the pages the same contents in
    // every run.
    std::mt19937_64 Random(0x6a7e);
    // Makes the eight bytes at an offset from the base readable, enough for the widest element, by
    // opening the page of the first byte and that of the last.
    auto Open = [&](int64_t Offset) {
      // An element can straddle two pages. Offset 0x7fffffff (scale 1) is the last byte of one
      // page, and the seven bytes after it lie on the next.
      for (int64_t At : {Offset, Offset + 7}) {
        // Rounds down to the start of the page, which relies on a power-of-two page size. The sum
        // is done on uintptr_t, where a negative offset wraps to the right address.
        uintptr_t P = (uintptr_t(Base) + At) & ~(Page - 1);
        // Many elements share a page: with 4 KiB pages, the small indices at scale 8 span offsets
        // -320 to 327 and touch just two. A page is opened and filled once.
        if (!Opened.insert(P).second)
          continue;
        // Has to come before the fill, as writing to a PROT_NONE page would fault.
        if (mprotect(reinterpret_cast<void *>(P), Page, PROT_READ | PROT_WRITE))
          abort();
        // Random contents make neighbouring elements differ, so that a lane that reads a wrong but
        // readable address shows up in the result.
        for (uintptr_t I = 0; I < Page; I += 8) {
          uint64_t V = Random();
          std::memcpy(reinterpret_cast<void *>(P + I), &V, 8);
        }
      }
    };
    // Scale is an int64_t so that the products with 32-bit indices are computed in 64 bits:
    // 0x7fffffff * 8 does not fit in an int.
    for (int64_t Scale : {1, 2, 4, 8}) {
      for (int64_t I = -SmallIndexLimit; I <= SmallIndexLimit; ++I)
        Open(I * Scale);
      for (int64_t I : LargeIndices32)
        Open(I * Scale);
      for (int64_t I : LargeIndices64)
        Open(I * Scale);
    }
  }

  unsigned char *Base;
  // Page size in bytes, kept as uintptr_t so that ~(Page - 1) is a mask of full pointer width.
  uintptr_t Page;
  // Start addresses of the pages that are already readable and filled.
  std::set<uintptr_t> Opened;
};

/// Input sets of a gather: the base pointer, indices and, masked, a mask
/// whose sign bits are mixed (all set in set 0, none in set 1).
std::function<void(unsigned, unsigned char *)>
gatherInputs(unsigned IndexBits, unsigned IndexLanes, unsigned ElementBits,
             unsigned ElementLanes, bool Masked) {
  // Captures by value because the function outlives this call. It writes into an input buffer in
  // which argument K starts at byte 32 * K, and leaves the bytes it does not name as the caller
  // set them.
  return [=](unsigned Set, unsigned char *In) {
    // Seeded from the set number and the shape, so a given set of a case always gets the same
    // indices and mask.
    std::mt19937_64 Random(Set * 977 + IndexBits + ElementLanes);
    // The reservation is created when a gather's inputs are first prepared, not when the list of
    // cases is built.
    const unsigned char *Base = GatherMemory::get().base();
    // Plain gathers take (base, index); masked ones take (source, base, index, mask), which moves
    // the base to slot 1 and the indices to slot 2 and puts the mask at byte 96.
    unsigned BaseSlot = Masked ? 1 : 0, IndexSlot = Masked ? 2 : 1;
    // Stores the pointer itself as the argument, not the data it points to.
    std::memcpy(In + 32 * BaseSlot, &Base, sizeof Base);
    // Only lanes with both an index and an element are gathered. i32_f64_128 has four indices for
    // two elements, so its upper two indices go unused; i64_f32_128 has two indices for four
    // elements.
    unsigned Active = std::min(IndexLanes, ElementLanes);
    for (unsigned L = 0; L < IndexLanes; ++L) {
      // An index lane without an element is never on. Otherwise a plain gather has the lane on; a
      // masked one has it on in set 0, off in set 1 and by a random bit in later sets.
      bool On =
          L < Active && (!Masked || Set == 0 || (Set != 1 && (Random() & 1)));
      int64_t Index;
      if (!On) {
        Index = GuardIndices[Random() % std::size(GuardIndices)];
      } else if (Random() % 3 == 0) {
        // Indices that need more than 32 bits are drawn for 64-bit lanes only; the copy below
        // would truncate them in a 32-bit lane.
        if (IndexBits == 64 && Random() % 2)
          Index = LargeIndices64[Random() % std::size(LargeIndices64)];
        else
          Index = LargeIndices32[Random() % std::size(LargeIndices32)];
      } else {
        // The remainder is 0 to 80, so the index is -40 to 40, the range the constructor opened.
        Index = int64_t(Random() % (2 * SmallIndexLimit + 1)) - SmallIndexLimit;
      }
      // Copies the low bytes of the 64-bit value, which on little-endian x86 are the first ones.
      // The 32-bit candidates all fit in an int32_t, so they keep their value and sign.
      std::memcpy(In + 32 * IndexSlot + L * IndexBits / 8, &Index,
                  IndexBits / 8);
      if (Masked && L < ElementLanes) {
        unsigned char *Lane = In + 96 + L * ElementBits / 8;
        // Changes just the sign bit, in the lane's top byte, since that is the bit a masked gather
        // tests; the other mask bits keep what the caller put there. For 32-bit lane 1 this is
        // byte 96 + 7 = 103.
        Lane[ElementBits / 8 - 1] =
            (Lane[ElementBits / 8 - 1] & 0x7f) | (On ? 0x80 : 0);
      }
    }
    // Mask lanes past the last index were not reached above and get a clear sign bit here. For
    // i64_f32_128 these are lanes 2 and 3, with top bytes 107 and 111.
    if (Masked)
      for (unsigned L = Active; L < ElementLanes; ++L)
        In[96 + (L + 1) * ElementBits / 8 - 1] &= 0x7f;
  };
}

/// bextr's start and length: around 32 and 64 and past them; bits above the
/// low eight are ignored.
void bextrInputs(unsigned Set, unsigned char *In) {
  // Each pair is {start, length}. In the last rows only the low bytes count: {3, 0x1020} means
  // start 3 and length 32, {0xffffff04, 0xffffff08} means 4 and 8, and {0x100, 0x200} means 0 and
  // 0.
  static const uint32_t Pairs[][2] = {{0, 0},
                                      {0, 1},
                                      {0, 31},
                                      {0, 32},
                                      {0, 33},
                                      {0, 63},
                                      {0, 64},
                                      {0, 65},
                                      {0, 128},
                                      {0, 200},
                                      {0, 255},
                                      {1, 32},
                                      {4, 40},
                                      {5, 128},
                                      {31, 1},
                                      {31, 32},
                                      {32, 1},
                                      {32, 32},
                                      {33, 31},
                                      {63, 1},
                                      {63, 2},
                                      {64, 5},
                                      {65, 0},
                                      {127, 8},
                                      {128, 8},
                                      {255, 255},
                                      {8, 8},
                                      {16, 48},
                                      {3, 0x1020},
                                      {0x1020, 3},
                                      {0xffffff04, 0xffffff08},
                                      {0x100, 0x200}};
  // There are 32 pairs, so it takes sets 0 to 31 to cover them; set 32 starts over.
  const uint32_t *P = Pairs[Set % std::size(Pairs)];
  // Start and length are the second and third arguments, each an i32 even when the source is an
  // i64. The source in slot 0 is left as it was.
  std::memcpy(In + 32, &P[0], 4);
  std::memcpy(In + 64, &P[1], 4);
}

// Each case pairs a row name, its argument types and its result type with the C expression that
// serves as reference, in which a, b, c and d are the arguments in order, followed by the
// immediates to run.
std::vector<SseCase> buildCases() {
  std::vector<SseCase> C;
  auto Add = [&](SseCase Case) { C.push_back(std::move(Case)); };
  // Owns the strings composed at run time, since the cases keep bare pointers to their characters.
  // It is static so that those pointers outlive this function.
  static std::vector<std::string> Texts;
  // Growing the vector would move the strings, and a short string holds its characters inside the
  // object, so earlier pointers would dangle. The number of Text calls must stay within this
  // capacity.
  Texts.reserve(1024);
  auto Text = [&](std::string S) {
    Texts.push_back(std::move(S));
    return Texts.back().c_str();
  };

  // Permutes, duplicates and unpacks. The zeroing bits 3 and 7 of
  // permute2f128 are ignored, so the reference clears them.
  Add({"emulated.mm256_permute_pd",
       {"f64x4"},
       "f64x4",
       "_mm256_permute_pd(a, IMM & 15)",
       Bytes});
  // The mask keeps the two-bit selector of each half. IMM 0xa9 becomes 0x21: the low half of the
  // result is the upper half of a, the high half is the lower half of b.
  Add({"emulated.mm256_permute2f128_ps",
       {"f32x8", "f32x8"},
       "f32x8",
       "_mm256_permute2f128_ps(a, b, IMM & 0x33)",
       Bytes});
  Add({"emulated.mm256_movehdup_ps",
       {"f32x8"},
       "f32x8",
       "_mm256_movehdup_ps(a)",
       None});
  Add({"emulated.mm256_moveldup_ps",
       {"f32x8"},
       "f32x8",
       "_mm256_moveldup_ps(a)",
       None});
  Add({"emulated.mm256_movedup_pd",
       {"f64x4"},
       "f64x4",
       "_mm256_movedup_pd(a)",
       None});
  const char *Unpacks[][2] = {{"pd", "f64x4"},    {"ps", "f32x8"},
                              {"epi8", "i8x32"},  {"epi16", "i16x16"},
                              {"epi32", "i32x8"}, {"epi64", "i64x4"}};
  // Gives twelve cases, such as emulated.mm256_unpackhi_epi8 against _mm256_unpackhi_epi8(a, b).
  for (auto &U : Unpacks)
    for (const char *Half : {"hi", "lo"})
      Add({Text(std::string("emulated.mm256_unpack") + Half + "_" + U[0]),
           {U[1], U[1]},
           U[1],
           Text(std::string("_mm256_unpack") + Half + "_" + U[0] + "(a, b)"),
           None});

  // Broadcasts; the immediate of broadcast_f and broadcast_f64 is the lane
  // count.
  Add({"emulated.broadcast_f",
       {"in"},
       "f32x4",
       "_mm_broadcast_ss((const float *)in)",
       {4}});
  // Same row and argument as the case before; the immediate has to agree with the lanes of the
  // result type.
  Add({"emulated.broadcast_f",
       {"in"},
       "f32x8",
       "_mm256_broadcast_ss((const float *)in)",
       {8}});
  Add({"emulated.broadcast_f64",
       {"in"},
       "f64x2",
       "_mm_loaddup_pd((const double *)in)",
       {2}});
  Add({"emulated.broadcast_f64",
       {"in"},
       "f64x4",
       "_mm256_broadcast_sd((const double *)in)",
       {4}});
  Add({"emulated.broadcast_ps",
       {"in"},
       "f32x8",
       "_mm256_broadcast_ps((const __m128 *)in)",
       None});
  Add({"generic_broadcast0",
       {"f32x4"},
       "f32x4",
       "_mm_broadcastss_ps(a)",
       None});
  Add({"generic_broadcast0",
       {"i8x16"},
       "i8x16",
       "_mm_broadcastb_epi8(a)",
       None});
  // The intrinsic takes a 128-bit source, so the reference narrows a to its lower half, which
  // holds the lane 0 to broadcast.
  Add({"generic_broadcast0",
       {"i32x8"},
       "i32x8",
       "_mm256_broadcastd_epi32(_mm256_castsi256_si128(a))",
       None});
  // The expanding form returns twice as many lanes as its source has: 4 to 8 here, then 8 to 16
  // and 2 to 4.
  Add({"generic_broadcast0_expand",
       {"f32x4"},
       "f32x8",
       "_mm256_broadcastss_ps(a)",
       None});
  Add({"generic_broadcast0_expand",
       {"i16x8"},
       "i16x16",
       "_mm256_broadcastw_epi16(a)",
       None});
  Add({"generic_broadcast0_expand",
       {"f64x2"},
       "f64x4",
       "_mm256_broadcastsd_pd(a)",
       None});
  Add({"generic_splat", {"f32"}, "f32x8", "_mm256_set1_ps(a)", {8}});
  Add({"generic_splat", {"f64"}, "f64x2", "_mm_set1_pd(a)", {2}});
  Add({"generic_splat", {"i32"}, "i32x4", "_mm_set1_epi32(a)", {4}});
  Add({"generic_splat", {"i8"}, "i8x32", "_mm256_set1_epi8(a)", {32}});

  // 128-bit halves: insertion, casts (the upper half undefined), zero
  // extension.
  Add({"emulated.insertf128_ps",
       {"f32x8", "f32x4"},
       "f32x8",
       "_mm256_insertf128_ps(a, b, IMM & 1)",
       Bytes});
  SseCase Casts[] = {{"emulated.mm256_castps128_ps256",
                      {"f32x4"},
                      "f32x8",
                      "_mm256_castps128_ps256(a)",
                      None},
                     {"emulated.mm256_castpd128_pd256",
                      {"f64x2"},
                      "f64x4",
                      "_mm256_castpd128_pd256(a)",
                      None},
                     {"emulated.mm256_castsi128_si256",
                      {"i64x2"},
                      "i64x4",
                      "_mm256_castsi128_si256(a)",
                      None},
                     {"emulated.mm256_castsi128_si256",
                      {"i8x16"},
                      "i8x32",
                      "_mm256_castsi128_si256(a)",
                      None}};
  for (SseCase &Cast : Casts) {
    // Just the low 16 of the 32 result bytes are defined. The zero extension that follows sets no
    // such limit, because its upper half must be zero.
    Cast.DefinedBytes = 16;
    Add(Cast);
  }
  Add({"emulated.mm256_zextps128_ps256",
       {"f32x4"},
       "f32x8",
       "_mm256_zextps128_ps256(a)",
       None});

  // Lanes: insertion takes the lane as it is, extraction masks it.
  Add({"emulated.mm256_insert_epi8",
       {"i8x32", "i32"},
       "i8x32",
       "_mm256_insert_epi8(a, b, IMM)",
       range(0, 31)});
  // The immediates stop at the last lane, as the reference uses IMM unmasked and the intrinsic
  // needs a valid lane number.
  Add({"emulated.mm256_insert_epi16",
       {"i16x16", "i32"},
       "i16x16",
       "_mm256_insert_epi16(a, b, IMM)",
       range(0, 15)});
  Add({"emulated.mm256_insert_epi32",
       {"i32x8", "i32"},
       "i32x8",
       "_mm256_insert_epi32(a, b, IMM)",
       range(0, 7)});
  Add({"emulated.mm256_insert_epi64",
       {"i64x4", "i64"},
       "i64x4",
       "_mm256_insert_epi64(a, b, IMM)",
       range(0, 3)});
  // Immediates beyond the last lane wrap: 35 & 31 selects lane 3.
  Add({"emulated.mm256_extract_epi8",
       {"i8x32"},
       "i32",
       "_mm256_extract_epi8(a, IMM & 31)",
       range(0, 255)});
  Add({"emulated.mm256_extract_epi16",
       {"i16x16"},
       "i32",
       "_mm256_extract_epi16(a, IMM & 15)",
       range(0, 255)});
  Add({"emulated.mm256_extract_epi32",
       {"i32x8"},
       "i32",
       "_mm256_extract_epi32(a, IMM & 7)",
       range(0, 255)});
  Add({"emulated.mm256_extract_epi64",
       {"i64x4"},
       "i64",
       "_mm256_extract_epi64(a, IMM & 3)",
       range(0, 255)});
  // Multiplies the even lanes 0, 2, 4 and 6 as unsigned 32-bit numbers, giving four 64-bit
  // products.
  Add({"emulated.x86.avx2.pmulu.dq",
       {"i32x8", "i32x8"},
       "i64x4",
       "_mm256_mul_epu32(a, b)",
       None});

  // Gathers, at every scale.
  struct Gather {
    // Pointer is the C element type to which the reference casts the base address.
    const char *Suffix, *Index, *Element, *Result, *Function, *Pointer;
  };
  const Gather Gathers[] = {
      {"i32_f32_128", "i32x4", "f32x4", "f32x4", "_mm_i32gather_ps", "float"},
      {"i32_f32_256", "i32x8", "f32x8", "f32x8", "_mm256_i32gather_ps",
       "float"},
      {"i32_f64_128", "i32x4", "f64x2", "f64x2", "_mm_i32gather_pd", "double"},
      {"i32_f64_256", "i32x4", "f64x4", "f64x4", "_mm256_i32gather_pd",
       "double"},
      {"i32_i32_128", "i32x4", "i32x4", "i32x4", "_mm_i32gather_epi32", "int"},
      {"i32_i32_256", "i32x8", "i32x8", "i32x8", "_mm256_i32gather_epi32",
       "int"},
      {"i32_i64_128", "i32x4", "i64x2", "i64x2", "_mm_i32gather_epi64",
       "long long"},
      {"i32_i64_256", "i32x4", "i64x4", "i64x4", "_mm256_i32gather_epi64",
       "long long"},
      {"i64_f32_128", "i64x2", "f32x4", "f32x4", "_mm_i64gather_ps", "float"},
      {"i64_f32_256", "i64x4", "f32x4", "f32x4", "_mm256_i64gather_ps",
       "float"},
      {"i64_f64_128", "i64x2", "f64x2", "f64x2", "_mm_i64gather_pd", "double"},
      {"i64_f64_256", "i64x4", "f64x4", "f64x4", "_mm256_i64gather_pd",
       "double"},
      {"i64_i32_128", "i64x2", "i32x4", "i32x4", "_mm_i64gather_epi32", "int"},
      {"i64_i32_256", "i64x4", "i32x4", "i32x4", "_mm256_i64gather_epi32",
       "int"},
      {"i64_i64_128", "i64x2", "i64x2", "i64x2", "_mm_i64gather_epi64",
       "long long"},
      {"i64_i64_256", "i64x4", "i64x4", "i64x4", "_mm256_i64gather_epi64",
       "long long"}};
  for (const Gather &G : Gathers) {
    LaneType I = laneType(G.Index), E = laneType(G.Element);
    std::string Prefix(G.Function);
    // Inserts "mask_" before the first 'i' after the leading underscore: _mm256_i32gather_pd
    // becomes _mm256_mask_i32gather_pd.
    std::string Masked = Prefix.substr(0, Prefix.find('i', 1)) + "mask_" +
                         Prefix.substr(Prefix.find('i', 1));
    SseCase Plain{Text(std::string("gather_") + G.Suffix),
                  {"base", G.Index},
                  G.Result,
                  Text(Prefix + "((const " + G.Pointer + " *)a, b, IMM)"),
                  Scales};
    // Must be set before Add, which stores a copy of the case.
    Plain.Prepare = gatherInputs(I.Bits, I.Lanes, E.Bits, E.Lanes, false);
    Add(Plain);
    // Argument a supplies the lanes whose mask bit is clear. The order source, base, index, mask
    // is the slot layout that gatherInputs writes when Masked is true.
    SseCase Mask{Text(std::string("mask_gather_") + G.Suffix),
                 {G.Element, "base", G.Index, G.Element},
                 G.Result,
                 Text(Masked + "(a, (const " + G.Pointer + " *)b, c, d, IMM)"),
                 Scales};
    Mask.Prepare = gatherInputs(I.Bits, I.Lanes, E.Bits, E.Lanes, true);
    Add(Mask);
  }

  // The fused multiply-add family: NaN results need only be NaN.
  struct Fma {
    const char *Row, *Function;
  };
  // fmaddsub subtracts c in the even lanes and adds it in the odd ones; fmsubadd does the reverse.
  const Fma Vectors[] = {{"emulated.fmsub", "fmsub"},
                         {"emulated.fnmadd", "fnmadd"},
                         {"emulated.fnmsub", "fnmsub"},
                         {"emulated.fmaddsub", "fmaddsub"},
                         {"emulated.fmsubadd", "fmsubadd"}};
  const char *FloatTypes[][3] = {{"f32x4", "_mm_", "ps"},
                                 {"f64x2", "_mm_", "pd"},
                                 {"f32x8", "_mm256_", "ps"},
                                 {"f64x4", "_mm256_", "pd"}};
  for (const Fma &F : Vectors)
    for (auto &T : FloatTypes)
      Add({F.Row,
           {T[0], T[0], T[0]},
           T[0],
           Text(std::string(T[1]) + F.Function + "_" + T[2] + "(a, b, c)"),
           None,
           /*AnyNaN=*/true});
  // The scalar forms compute lane 0 and take the upper lanes from a.
  const Fma Scalars[] = {{"emulated.fmadd.scalar", "fmadd"},
                         {"emulated.fmsub.scalar", "fmsub"},
                         {"emulated.fnmadd.scalar", "fnmadd"},
                         {"emulated.fnmsub.scalar", "fnmsub"}};
  for (const Fma &F : Scalars)
    for (auto &T : {std::pair{"f32x4", "ss"}, std::pair{"f64x2", "sd"}})
      Add({F.Row,
           {T.first, T.first, T.first},
           T.first,
           Text(std::string("_mm_") + F.Function + "_" + T.second +
                "(a, b, c)"),
           None,
           /*AnyNaN=*/true});
  Add({"emulated.sqrt.ss", {"f32x4"}, "f32x4", "_mm_sqrt_ss(a)", None, true});
  // _mm_sqrt_sd takes the root from its second operand and the upper lane from its first, so
  // passing a twice matches a row with one operand.
  Add({"emulated.sqrt.ss",
       {"f64x2"},
       "f64x2",
       "_mm_sqrt_sd(a, a)",
       None,
       true});

  // Half to single precision, from any 128-bit vector.
  Add({"emulated.vcvtph2ps.128",
       {"i16x8"},
       "f32x4",
       "_mm_cvtph_ps(a)",
       None,
       true});
  // The conversion reads the low 64 bits as four half floats, whatever the lane type of the
  // source.
  Add({"emulated.vcvtph2ps.128",
       {"i32x4"},
       "f32x4",
       "_mm_cvtph_ps((__m128i)a)",
       None,
       true});
  Add({"emulated.vcvtph2ps.256",
       {"i16x8"},
       "f32x8",
       "_mm256_cvtph_ps(a)",
       None,
       true});

  // Bit manipulation.
  SseCase Bextr32{"emulated.bextr",
                  {"i32", "i32", "i32"},
                  "i32",
                  "_bextr_u32(a, b, c)",
                  None};
  SseCase Bextr64{"emulated.bextr",
                  {"i64", "i32", "i32"},
                  "i64",
                  "_bextr_u64(a, b, c)",
                  None};
  // One function serves both widths, since the control operands have the same type and slots in
  // each.
  Bextr32.Prepare = Bextr64.Prepare = bextrInputs;
  Add(Bextr32);
  Add(Bextr64);
  // For a zero input tzcnt returns the operand width, 16, 32 or 64, so each width needs its own
  // case.
  Add({"emulated.tzcnt", {"i16"}, "i16", "_tzcnt_u16(a)", None});
  Add({"emulated.tzcnt", {"i32"}, "i32", "_tzcnt_u32(a)", None});
  Add({"emulated.tzcnt", {"i64"}, "i64", "_tzcnt_u64(a)", None});
  // The low half is the return value; the high half goes through the pointer to out + 32. For
  // 0xffffffff squared these are 1 and 0xfffffffe.
  Add({"emulated.mulx",
       {"i32", "i32", "hi"},
       "i32",
       "_mulx_u32(a, b, (unsigned *)(out + 32))",
       None});
  Add({"emulated.mulx",
       {"i64", "i64", "hi"},
       "i64",
       "_mulx_u64(a, b, (unsigned long long *)(out + 32))",
       None});
  return C;
}

} // namespace

const std::vector<SseCase> &avxCases() {
  // Built once, on the first call. Texts is constructed during that call and so is destroyed after
  // Cases, which keeps the string pointers valid for as long as the cases exist.
  static const std::vector<SseCase> Cases = buildCases();
  return Cases;
}

} // namespace trelk::test
