//===- avx_handlers.h - x86 AVX, gather, FMA and BMI operations -*- C++ -*-===//
//
// Rows 154 to 239 of the by-name table: 256-bit AVX and AVX2 permutes,
// broadcasts, casts, inserts and extracts, the AVX2 gathers, the fused
// multiply-add family, half-to-single conversion, BEXTR, TZCNT, MULX and a
// scalar square root. Most build ordinary instructions; the gathers and
// BEXTR call x86 intrinsics and carry the caller's preconditions:
//  - a gather needs AVX2 on the module's processor (LLVM selects the
//    instruction whatever the processor) and a scale of 1, 2, 4 or 8;
//  - "emulated.bextr" needs BMI1: without it instruction selection fails
//    and ends the process.
// Lane numbers of the inserts, splat counts and scales are not checked; an
// insertion lane out of range gives poison.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_INTRINSICS_AVX_HANDLERS_H
#define TRELK_INTRINSICS_AVX_HANDLERS_H

#include "intrinsics/by_name.h"

// G(Suffix, Lanes, Element, Intrinsic): a gather of Lanes lanes of Element
// (Float, Double, Int32 or Int64) through Intrinsic::x86_avx2_<Intrinsic>;
// the rows "gather_<Suffix>" and "mask_gather_<Suffix>". The
// suffix is index width, element and vector width.
#define TRELK_AVX_GATHERS(G)                                                   \
  G(i32_f32_128, 4, Float, gather_d_ps)                                        \
  G(i32_f32_256, 8, Float, gather_d_ps_256)                                    \
  G(i32_f64_128, 2, Double, gather_d_pd)                                       \
  G(i32_f64_256, 4, Double, gather_d_pd_256)                                   \
  G(i32_i32_128, 4, Int32, gather_d_d)                                         \
  G(i32_i32_256, 8, Int32, gather_d_d_256)                                     \
  G(i32_i64_128, 2, Int64, gather_d_q)                                         \
  G(i32_i64_256, 4, Int64, gather_d_q_256)                                     \
  G(i64_f32_128, 4, Float, gather_q_ps)                                        \
  G(i64_f32_256, 4, Float, gather_q_ps_256)                                    \
  G(i64_f64_128, 2, Double, gather_q_pd)                                       \
  G(i64_f64_256, 4, Double, gather_q_pd_256)                                   \
  G(i64_i32_128, 4, Int32, gather_q_d)                                         \
  G(i64_i32_256, 4, Int32, gather_q_d_256)                                     \
  G(i64_i64_128, 2, Int64, gather_q_q)                                         \
  G(i64_i64_256, 4, Int64, gather_q_q_256)

// X(Index, Name, ArgumentCount, Handler)
#define TRELK_AVX_BYNAME_ROWS(X)                                               \
  X(154, "emulated.mm256_permute_pd", 1, emulated_mm256_permute_pd)            \
  X(155, "emulated.mm256_permute2f128_ps", 2, emulated_mm256_permute2f128_ps)  \
  X(156, "emulated.broadcast_f", 1, emulated_broadcast_f)                      \
  X(157, "emulated.broadcast_f64", 1, emulated_broadcast_f64)                  \
  X(158, "emulated.broadcast_ps", 1, emulated_broadcast_ps)                    \
  X(159, "emulated.insertf128_ps", 2, emulated_insertf128_ps)                  \
  X(160, "emulated.mm256_movehdup_ps", 1, emulated_mm256_movehdup_ps)          \
  X(161, "emulated.mm256_moveldup_ps", 1, emulated_mm256_moveldup_ps)          \
  X(162, "emulated.mm256_movedup_pd", 1, emulated_mm256_movedup_pd)            \
  X(163, "emulated.mm256_unpackhi_pd", 2, emulated_mm256_unpackhi_pd)          \
  X(164, "emulated.mm256_unpacklo_pd", 2, emulated_mm256_unpacklo_pd)          \
  X(165, "emulated.mm256_unpackhi_ps", 2, emulated_mm256_unpackhi_ps)          \
  X(166, "emulated.mm256_unpacklo_ps", 2, emulated_mm256_unpacklo_ps)          \
  X(167, "emulated.mm256_castps128_ps256", 1, emulated_mm256_castps128_ps256)  \
  X(168, "emulated.mm256_castpd128_pd256", 1, emulated_mm256_castpd128_pd256)  \
  X(169, "emulated.mm256_castsi128_si256", 1, emulated_mm256_castsi128_si256)  \
  X(170, "emulated.undefined_ps", 0, emulated_undefined_ps)                    \
  X(171, "emulated.mm256_undefined_ps", 0, emulated_mm256_undefined_ps)        \
  X(172, "emulated.mm256_zextps128_ps256", 1, emulated_mm256_zextps128_ps256)  \
  X(173, "emulated.mm256_insert_epi32", 2, emulated_mm256_insert_epi32)        \
  X(174, "emulated.mm256_insert_epi8", 2, emulated_mm256_insert_epi8)          \
  X(175, "emulated.mm256_insert_epi16", 2, emulated_mm256_insert_epi16)        \
  X(176, "emulated.mm256_insert_epi64", 2, emulated_mm256_insert_epi64)        \
  X(177, "emulated.mm256_extract_epi32", 1, emulated_mm256_extract_epi32)      \
  X(178, "emulated.mm256_extract_epi64", 1, emulated_mm256_extract_epi64)      \
  X(179, "emulated.mm256_extract_epi8", 1, emulated_mm256_extract_epi8)        \
  X(180, "emulated.mm256_extract_epi16", 1, emulated_mm256_extract_epi16)      \
  X(181, "emulated.x86.avx2.pmulu.dq", 2, emulated_x86_sse2_pmulu_dq)          \
  X(182, "emulated.mm256_unpackhi_epi8", 2, emulated_mm256_unpackhi_epi8)      \
  X(183, "emulated.mm256_unpackhi_epi16", 2, emulated_mm256_unpackhi_epi16)    \
  X(184, "emulated.mm256_unpackhi_epi32", 2, emulated_mm256_unpackhi_epi32)    \
  X(185, "emulated.mm256_unpackhi_epi64", 2, emulated_mm256_unpackhi_epi64)    \
  X(186, "emulated.mm256_unpacklo_epi8", 2, emulated_mm256_unpacklo_epi8)      \
  X(187, "emulated.mm256_unpacklo_epi16", 2, emulated_mm256_unpacklo_epi16)    \
  X(188, "emulated.mm256_unpacklo_epi32", 2, emulated_mm256_unpacklo_epi32)    \
  X(189, "emulated.mm256_unpacklo_epi64", 2, emulated_mm256_unpacklo_epi64)    \
  X(190, "generic_broadcast0", 1, generic_broadcast0)                          \
  X(191, "generic_broadcast0_expand", 1, generic_broadcast0_expand)            \
  X(192, "gather_i32_f32_128", 2, gather_i32_f32_128)                          \
  X(193, "gather_i32_f32_256", 2, gather_i32_f32_256)                          \
  X(194, "gather_i32_f64_128", 2, gather_i32_f64_128)                          \
  X(195, "gather_i32_f64_256", 2, gather_i32_f64_256)                          \
  X(196, "gather_i32_i32_128", 2, gather_i32_i32_128)                          \
  X(197, "gather_i32_i32_256", 2, gather_i32_i32_256)                          \
  X(198, "gather_i32_i64_128", 2, gather_i32_i64_128)                          \
  X(199, "gather_i32_i64_256", 2, gather_i32_i64_256)                          \
  X(200, "gather_i64_f32_128", 2, gather_i64_f32_128)                          \
  X(201, "gather_i64_f32_256", 2, gather_i64_f32_256)                          \
  X(202, "gather_i64_f64_128", 2, gather_i64_f64_128)                          \
  X(203, "gather_i64_f64_256", 2, gather_i64_f64_256)                          \
  X(204, "gather_i64_i32_128", 2, gather_i64_i32_128)                          \
  X(205, "gather_i64_i32_256", 2, gather_i64_i32_256)                          \
  X(206, "gather_i64_i64_128", 2, gather_i64_i64_128)                          \
  X(207, "gather_i64_i64_256", 2, gather_i64_i64_256)                          \
  X(208, "mask_gather_i32_f32_128", 4, mask_gather_i32_f32_128)                \
  X(209, "mask_gather_i32_f32_256", 4, mask_gather_i32_f32_256)                \
  X(210, "mask_gather_i32_f64_128", 4, mask_gather_i32_f64_128)                \
  X(211, "mask_gather_i32_f64_256", 4, mask_gather_i32_f64_256)                \
  X(212, "mask_gather_i32_i32_128", 4, mask_gather_i32_i32_128)                \
  X(213, "mask_gather_i32_i32_256", 4, mask_gather_i32_i32_256)                \
  X(214, "mask_gather_i32_i64_128", 4, mask_gather_i32_i64_128)                \
  X(215, "mask_gather_i32_i64_256", 4, mask_gather_i32_i64_256)                \
  X(216, "mask_gather_i64_f32_128", 4, mask_gather_i64_f32_128)                \
  X(217, "mask_gather_i64_f32_256", 4, mask_gather_i64_f32_256)                \
  X(218, "mask_gather_i64_f64_128", 4, mask_gather_i64_f64_128)                \
  X(219, "mask_gather_i64_f64_256", 4, mask_gather_i64_f64_256)                \
  X(220, "mask_gather_i64_i32_128", 4, mask_gather_i64_i32_128)                \
  X(221, "mask_gather_i64_i32_256", 4, mask_gather_i64_i32_256)                \
  X(222, "mask_gather_i64_i64_128", 4, mask_gather_i64_i64_128)                \
  X(223, "mask_gather_i64_i64_256", 4, mask_gather_i64_i64_256)                \
  X(224, "generic_splat", 1, generic_splat)                                    \
  X(225, "emulated.fmadd.scalar", 3, emulated_fmadd_scalar)                    \
  X(226, "emulated.fmaddsub", 3, emulated_fmaddsub)                            \
  X(227, "emulated.fmsub", 3, emulated_fmsub)                                  \
  X(228, "emulated.fmsub.scalar", 3, emulated_fmsub_scalar)                    \
  X(229, "emulated.fmsubadd", 3, emulated_fmsubadd)                            \
  X(230, "emulated.fnmadd", 3, emulated_fnmadd)                                \
  X(231, "emulated.fnmadd.scalar", 3, emulated_fnmadd_scalar)                  \
  X(232, "emulated.fnmsub", 3, emulated_fnmsub)                                \
  X(233, "emulated.fnmsub.scalar", 3, emulated_fnmsub_scalar)                  \
  X(234, "emulated.vcvtph2ps.128", 1, emulated_vcvtph2ps_128)                  \
  X(235, "emulated.vcvtph2ps.256", 1, emulated_vcvtph2ps_256)                  \
  X(236, "emulated.bextr", 3, emulated_bextr)                                  \
  X(237, "emulated.tzcnt", 1, emulated_tzcnt)                                  \
  X(238, "emulated.mulx", 3, emulated_mulx)                                    \
  X(239, "emulated.sqrt.ss", 1, emulated_sqrt_ss)

namespace trelk {

// Expands the row list with a declaring macro, so that the handler in the last column of each row
// gets a prototype and a new row needs no separate declaration. emitHandler reaches these
// functions through the by-name table and passes the builder, the argument values and the
// immediate. The argument count of a row leaves the immediate out and must equal the number of
// values passed: "gather_i32_f32_128" called with three values matches no row and yields null. Row
// 181 names a handler that does not follow its row's name, so handlers cannot be derived from the
// strings. A new gather needs a G entry and two rows, plain and masked.
TRELK_AVX_BYNAME_ROWS(TRELK_DECLARE_BYNAME_HANDLER)

} // namespace trelk

#endif
