/* Accessors of the AArch64 floating-point control and status registers. */
#include <stdint.h>

uint64_t trelk_armneon_get_fpcr(void) { return __builtin_arm_rsr64("fpcr"); }

void trelk_armneon_set_fpcr(uint64_t value) {
  __builtin_arm_wsr64("fpcr", value);
}

uint64_t trelk_armneon_get_fpsr(void) { return __builtin_arm_rsr64("fpsr"); }

void trelk_armneon_set_fpsr(uint64_t value) {
  __builtin_arm_wsr64("fpsr", value);
}
