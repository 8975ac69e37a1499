//===- sse_handlers.h - x86 SSE operations emulated in plain IR -*- C++ -*-===//
//
// Rows 0 to 65 of the by-name table: x86 SSE-style vector operations built
// from ordinary instructions (only "wrapped.cmp.sd" calls an x86 intrinsic),
// so they run on every target. Handlers keep the operand types they are
// given; the lane count is that of the first operand.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_INTRINSICS_SSE_HANDLERS_H
#define TRELK_INTRINSICS_SSE_HANDLERS_H

#include "intrinsics/by_name.h"

// X(Index, Name, ArgumentCount, Handler)
#define TRELK_SSE_BYNAME_ROWS(X)                                               \
  X(0, "generic_add_ps", 2, generic_add_ps)                                    \
  X(1, "generic_sub_ps", 2, generic_sub_ps)                                    \
  X(2, "generic_mul_ps", 2, generic_mul_ps)                                    \
  X(3, "generic_div_ps", 2, generic_div_ps)                                    \
  X(4, "generic_sqrt_ps", 1, generic_sqrt_ps)                                  \
  X(5, "generic_and_pi", 2, generic_and_pi)                                    \
  X(6, "generic_andnot_pi", 2, generic_andnot_pi)                              \
  X(7, "generic_or_pi", 2, generic_or_pi)                                      \
  X(8, "generic_xor_pi", 2, generic_xor_pi)                                    \
  X(9, "generic_shufflevector_split", 2, generic_shufflevector_split)          \
  X(10, "generic_shufflevector_1", 1, generic_shufflevector_1)                 \
  X(11, "generic_shufflevector_1_256", 1, generic_shufflevector_1_256)         \
  X(12, "generic_blend", 2, generic_blend)                                     \
  X(13, "generic_blend_half_lane", 2, generic_blend_half_lane)                 \
  X(14, "emulated.shufflehi.epi16", 1, emulated_shufflehi_epi16)               \
  X(15, "emulated.shufflelo.epi16", 1, emulated_shufflelo_epi16)               \
  X(16, "emulated.shufflehi.epi16.256", 1, emulated_shufflehi_epi16_256)       \
  X(17, "emulated.shufflelo.epi16.256", 1, emulated_shufflelo_epi16_256)       \
  X(18, "generic_unpackhi", 2, generic_unpackhi)                               \
  X(19, "generic_unpacklo", 2, generic_unpacklo)                               \
  X(20, "generic_movehl", 2, generic_movehl)                                   \
  X(21, "generic_movelh", 2, generic_movelh)                                   \
  X(22, "generic_add_pi", 2, generic_add_pi)                                   \
  X(23, "generic_sub_pi", 2, generic_sub_pi)                                   \
  X(24, "generic_mul_pi", 2, generic_mul_pi)                                   \
  X(25, "generic_sdiv_pi", 2, generic_sdiv_pi)                                 \
  X(26, "generic_udiv_pi", 2, generic_udiv_pi)                                 \
  X(27, "emulated.avg_epu", 2, emulated_avg_epu)                               \
  X(28, "generic_min_pi", 2, generic_min_pi)                                   \
  X(29, "generic_min_upi", 2, generic_min_upi)                                 \
  X(30, "generic_max_pi", 2, generic_max_pi)                                   \
  X(31, "generic_max_upi", 2, generic_max_upi)                                 \
  X(32, "generic_slli_128", 1, generic_slli_128)                               \
  X(33, "generic_srli_128", 1, generic_srli_128)                               \
  X(34, "generic_slli_256", 1, generic_slli_256)                               \
  X(35, "generic_srli_256", 1, generic_srli_256)                               \
  X(36, "generic_slli", 1, generic_slli)                                       \
  X(37, "generic_srai", 1, generic_srai)                                       \
  X(38, "generic_srli", 1, generic_srli)                                       \
  X(39, "emulated.x86.sse2.pmulu.dq", 2, emulated_x86_sse2_pmulu_dq)           \
  X(40, "generic_cmpeq_pi", 2, generic_cmpeq_pi)                               \
  X(41, "generic_cmpgt_pi", 2, generic_cmpgt_pi)                               \
  X(42, "emulated.cvtsi32.pd", 1, emulated_cvtsi32_pd)                         \
  X(43, "emulated.cvtsi.sd", 2, emulated_cvtsi_sd)                             \
  X(44, "emulated.cvtsi.ps", 1, emulated_cvtsi_ps)                             \
  X(45, "generic_extract", 1, generic_extractelement)                          \
  X(46, "generic_insert", 2, generic_insertelement)                            \
  X(47, "wrapped.cmp.sd", 2, wrapped_cmp_sd)                                   \
  X(48, "generic_fcmp", 2, generic_fcmp)                                       \
  X(49, "generic_iabs", 1, generic_iabs)                                       \
  X(50, "emulated.alignr.epi8", 2, emulated_alignr_epi8)                       \
  X(51, "emulated.alignr.epi8.256", 2, emulated_alignr_epi8_256)               \
  X(52, "generic_sext", 1, generic_sext)                                       \
  X(53, "generic_zext", 1, generic_zext)                                       \
  X(54, "generic_sext_expand", 1, generic_sext_expand)                         \
  X(55, "generic_zext_expand", 1, generic_zext_expand)                         \
  X(56, "emulated.mul.epi32", 2, emulated_mul_epi32)                           \
  X(57, "generic_store", 2, generic_store)                                     \
  X(58, "generic_load_int4", 1, generic_load_int4)                             \
  X(59, "generic_load_int8", 1, generic_load_int8)                             \
  X(60, "emulated.mm256_shuffle_pd", 2, emulated_mm256_shuffle_pd)             \
  X(61, "emulated.mm256_shuffle_ps", 2, emulated_mm256_shuffle_ps)             \
  X(62, "generic_movemask", 1, generic_movemask)                               \
  X(63, "emulated.pi_to_double", 1, emulated_pi_to_double)                     \
  X(64, "emulated.pi_to_float", 1, emulated_pi_to_single)                      \
  X(65, "emulated.permute_pd", 1, emulated_permute_pd)

namespace trelk {

TRELK_SSE_BYNAME_ROWS(TRELK_DECLARE_BYNAME_HANDLER)

} // namespace trelk

#endif
