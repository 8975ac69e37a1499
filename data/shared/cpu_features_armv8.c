/* The 64-bit Arm entry of the shared image's CPU-feature routines: reads the
 * instruction-set attribute registers (the kernel emulates these reads for
 * user code) and returns a feature word:
 *   bit 0 AES, 1 PMULL, 2 SHA-1, 3 SHA-256, 4 CRC32, 5 LSE atomics,
 *   6 RDM, 7 dot product, 8 half-precision arithmetic.
 */

int trelk_cpu_get_feature_armv8(void) __asm__("trelk.cpu_get_feature_armv8");

int trelk_cpu_get_feature_armv8(void) {
  unsigned long Isar0, Pfr0;
  __asm__("mrs %0, ID_AA64ISAR0_EL1" : "=r"(Isar0));
  __asm__("mrs %0, ID_AA64PFR0_EL1" : "=r"(Pfr0));
  unsigned Aes = (Isar0 >> 4) & 0xf, Sha1 = (Isar0 >> 8) & 0xf,
           Sha2 = (Isar0 >> 12) & 0xf, Crc = (Isar0 >> 16) & 0xf,
           Atomic = (Isar0 >> 20) & 0xf, Rdm = (Isar0 >> 28) & 0xf,
           Dot = (Isar0 >> 44) & 0xf, Fp = (Pfr0 >> 16) & 0xf;
  int Features = 0;
  Features |= (Aes >= 1) << 0;
  Features |= (Aes >= 2) << 1;
  Features |= (Sha1 >= 1) << 2;
  Features |= (Sha2 >= 1) << 3;
  Features |= (Crc >= 1) << 4;
  Features |= (Atomic >= 2) << 5;
  Features |= (Rdm >= 1) << 6;
  Features |= (Dot >= 1) << 7;
  Features |= (Fp == 1) << 8;
  return Features;
}
