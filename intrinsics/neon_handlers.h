//===- neon_handlers.h - Arm NEON operations by lane and by scalar -*- C++ -*-//
//
// Rows 66 to 153 of the by-name table: NEON operations for which LLVM has no
// intrinsic of the same shape (by-lane, scalar, widening, narrowing,
// shift-accumulate and dot-product forms). Most reshape their operands and
// call an "llvm.aarch64.neon." intrinsic, and are for AArch64 modules; the
// lane copies, shift-accumulates, widening and plain narrowing shifts,
// multiplies by lane and fused multiply-adds build plain IR and run on every
// target. Lane numbers and shift counts are the caller's to keep within the
// NEON operation's range.
//
//===----------------------------------------------------------------------===//

#ifndef TRELK_INTRINSICS_NEON_HANDLERS_H
#define TRELK_INTRINSICS_NEON_HANDLERS_H

#include "intrinsics/by_name.h"

// X(Index, Name, ArgumentCount, Handler)
#define TRELK_NEON_BYNAME_ROWS(X)                                              \
  X(66, "emulated.vcopy.lane", 2, emulated_vcopy_lane)                         \
  X(67, "emulated.vdup.lane", 1, emulated_vdup_lane)                           \
  X(68, "emulated.vcvth.h2s.n", 1, emulated_vcvth_h2s_n)                       \
  X(69, "emulated.vcvth.h2u.n", 1, emulated_vcvth_h2u_n)                       \
  X(70, "emulated.vcvth.s2h.n", 1, emulated_vcvth_s2h_n)                       \
  X(71, "emulated.vcvth.u2h.n", 1, emulated_vcvth_u2h_n)                       \
  X(72, "emulated.vcvth.h2u", 1, emulated_vcvth_h2u)                           \
  X(73, "emulated.vext", 2, emulated_vext)                                     \
  X(74, "emulated.vsra", 2, emulated_vsra)                                     \
  X(75, "emulated.vrsrad.n", 2, emulated_vrsrad_n)                             \
  X(76, "emulated.vursrad.n", 2, emulated_vursrad_n)                           \
  X(77, "emulated.vsli.scalar.n", 2, emulated_vsli_scalar_n)                   \
  X(78, "emulated.vsri.scalar.n", 2, emulated_vsri_scalar_n)                   \
  X(79, "emulated.vfma.lane", 3, emulated_vfma_lane)                           \
  X(80, "emulated.vfmas.lane", 3, emulated_vfmas_lane)                         \
  X(81, "emulated.vfms.lane", 3, emulated_vfms_lane)                           \
  X(82, "emulated.vfmss.lane", 3, emulated_vfmss_lane)                         \
  X(83, "emulated.vmul.lane", 2, emulated_vmul_lane)                           \
  X(84, "emulated.vmuls.lane", 2, emulated_vmuls_lane)                         \
  X(85, "emulated.vfmul.lane", 2, emulated_vfmul_lane)                         \
  X(86, "emulated.vmull.lane", 2, emulated_vmull_lane)                         \
  X(87, "emulated.vumull.lane", 2, emulated_vumull_lane)                       \
  X(88, "emulated.vmulx.lane", 2, emulated_vmulx_lane)                         \
  X(89, "emulated.vmulxs.lane", 2, emulated_vmulxs_lane)                       \
  X(90, "emulated.vqdmulh.lane", 2, emulated_vqdmulh_lane)                     \
  X(91, "emulated.vqdmulh.lane.scalar", 2, emulated_vqdmulh_lane_scalar)       \
  X(92, "emulated.vqdmulhs.lane", 2, emulated_vqdmulhs_lane)                   \
  X(93, "emulated.vqrdmulh.lane", 2, emulated_vqrdmulh_lane)                   \
  X(94, "emulated.vqrdmulh.lane.scalar", 2, emulated_vqrdmulh_lane_scalar)     \
  X(95, "emulated.vqrdmulhs.lane", 2, emulated_vqrdmulhs_lane)                 \
  X(96, "emulated.vqdmull.lane", 2, emulated_vqdmull_lane)                     \
  X(97, "emulated.vqdmulls.lane", 2, emulated_vqdmulls_lane)                   \
  X(98, "emulated.vqdmullh.lane", 2, emulated_vqdmullh_lane)                   \
  X(99, "emulated.vqdmull.high.lane", 2, emulated_vqdmull_high_lane)           \
  X(100, "emulated.vmull.high.lane", 2, emulated_vmull_high_lane)              \
  X(101, "emulated.vumull.high.lane", 2, emulated_vumull_high_lane)            \
  X(102, "emulated.vmla.lane", 3, emulated_vmla_lane)                          \
  X(103, "emulated.vmlal.lane", 3, emulated_vmlal_lane)                        \
  X(104, "emulated.vumlal.lane", 3, emulated_vumlal_lane)                      \
  X(105, "emulated.vqdmlal.lane", 3, emulated_vqdmlal_lane)                    \
  X(106, "emulated.vqdmlals.lane", 3, emulated_vqdmlals_lane)                  \
  X(107, "emulated.vqdmlalh.lane", 3, emulated_vqdmlalh_lane)                  \
  X(108, "emulated.vqdmlsl.lane", 3, emulated_vqdmlsl_lane)                    \
  X(109, "emulated.vqdmlsls.lane", 3, emulated_vqdmlsls_lane)                  \
  X(110, "emulated.vqdmlslh.lane", 3, emulated_vqdmlslh_lane)                  \
  X(111, "emulated.vqrdmlah.lane", 3, emulated_vqrdmlah_lane)                  \
  X(112, "emulated.vqrdmlahs.lane", 3, emulated_vqrdmlahs_lane)                \
  X(113, "emulated.vqrdmlahh.lane", 3, emulated_vqrdmlahh_lane)                \
  X(114, "emulated.vqrdmlsh.lane", 3, emulated_vqrdmlsh_lane)                  \
  X(115, "emulated.vqrdmlshs.lane", 3, emulated_vqrdmlshs_lane)                \
  X(116, "emulated.vqrdmlshh.lane", 3, emulated_vqrdmlshh_lane)                \
  X(117, "emulated.vqdmlal.high.lane", 3, emulated_vqdmlal_high_lane)          \
  X(118, "emulated.vqdmlsl.high.lane", 3, emulated_vqdmlsl_high_lane)          \
  X(119, "emulated.vmlal.high.lane", 3, emulated_vmlal_high_lane)              \
  X(120, "emulated.vumlal.high.lane", 3, emulated_vumlal_high_lane)            \
  X(121, "emulated.vfmla.lane", 3, emulated_vfmla_lane)                        \
  X(122, "emulated.vmls.lane", 3, emulated_vmls_lane)                          \
  X(123, "emulated.vmlsl.lane", 3, emulated_vmlsl_lane)                        \
  X(124, "emulated.vumlsl.lane", 3, emulated_vumlsl_lane)                      \
  X(125, "emulated.vmlsl.high.lane", 3, emulated_vmlsl_high_lane)              \
  X(126, "emulated.vumlsl.high.lane", 3, emulated_vumlsl_high_lane)            \
  X(127, "emulated.vfmls.lane", 3, emulated_vfmls_lane)                        \
  X(128, "emulated.vlsra", 2, emulated_vlsra)                                  \
  X(129, "emulated.vshrn", 1, emulated_vshrn)                                  \
  X(130, "emulated.vshll", 1, emulated_vshll)                                  \
  X(131, "emulated.vshll.high", 1, emulated_vshll_high)                        \
  X(132, "emulated.vqshl.scalar.n", 1, emulated_vqshl_scalar_n)                \
  X(133, "emulated.vuqshl.scalar.n", 1, emulated_vuqshl_scalar_n)              \
  X(134, "emulated.vqshlu.scalar.n", 1, emulated_vqshlu_scalar_n)              \
  X(135, "emulated.vushll", 1, emulated_vushll)                                \
  X(136, "emulated.vushll.high", 1, emulated_vushll_high)                      \
  X(137, "emulated.vshrn.high", 2, emulated_vshrn_high)                        \
  X(138, "emulated.vrshrn.high", 2, emulated_vrshrn_high)                      \
  X(139, "emulated.vqshrn.high", 2, emulated_vqshrn_high)                      \
  X(140, "emulated.vqshrn.scalar.n", 1, emulated_vqshrn_scalar_n)              \
  X(141, "emulated.vqshrun.high", 2, emulated_vqshrun_high)                    \
  X(142, "emulated.vqshrun.scalar.n", 1, emulated_vqshrun_scalar_n)            \
  X(143, "emulated.vqrshrn.high", 2, emulated_vqrshrn_high)                    \
  X(144, "emulated.vqrshrn.scalar.n", 1, emulated_vqrshrn_scalar_n)            \
  X(145, "emulated.vqrshrun.high", 2, emulated_vqrshrun_high)                  \
  X(146, "emulated.vqrshrun.scalar.n", 1, emulated_vqrshrun_scalar_n)          \
  X(147, "emulated.vuqshrn.high", 2, emulated_vuqshrn_high)                    \
  X(148, "emulated.vuqshrn.scalar.n", 1, emulated_vuqshrn_scalar_n)            \
  X(149, "emulated.vuqrshrn.high", 2, emulated_vuqrshrn_high)                  \
  X(150, "emulated.vuqrshrn.scalar.n", 1, emulated_vuqrshrn_scalar_n)          \
  X(151, "emulated.vqshlu.n", 1, emulated_vqshlu_n)                            \
  X(152, "emulated.sdot.lane", 3, emulated_sdot_lane)                          \
  X(153, "emulated.udot.lane", 3, emulated_udot_lane)

namespace trelk {

TRELK_NEON_BYNAME_ROWS(TRELK_DECLARE_BYNAME_HANDLER)

} // namespace trelk

#endif
