/* The headers whose function-form intrinsics the Arm images wrap. This file
 * is only preprocessed (once per target); make_wrappers.py reads the result.
 */
#include <arm_acle.h>
#include <arm_neon.h>
