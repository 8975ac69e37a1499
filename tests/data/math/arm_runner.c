/* Runs the functions of the natively compiled Arm instruction sets on the
 * inputs of a file, under qemu-user:
 *
 *   arm_runner <base> <d|f> <input> <output>
 *
 * The input holds a count n, then n values x and n values y (doubles; y is
 * the exponent for ldexp). For every function of that base and precision the
 * output holds its name (64 bytes), then its n results and n second results
 * (the cosines of sincos), as doubles. */
#include "vmath_registry.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef __aarch64__
extern const struct vm_entry vm_entries_advsimd[], vm_entries_advsimdnofma[];
static const struct vm_entry *const Isas[] = {vm_entries_advsimd,
                                              vm_entries_advsimdnofma};
#else
extern const struct vm_entry vm_entries_neon[];
static const struct vm_entry *const Isas[] = {vm_entries_neon};
#endif

int main(int argc, char **argv) {
  if (argc != 5)
    return 2;
  FILE *in = fopen(argv[3], "rb"), *out = fopen(argv[4], "wb");
  unsigned n;
  if (!in || !out || fread(&n, sizeof n, 1, in) != 1)
    return 1;
  unsigned padded = (n + 7) / 8 * 8;
  double *x = calloc(padded, 8), *y = calloc(padded, 8);
  double *o = calloc(padded, 8), *o2 = calloc(padded, 8);
  float *xf = calloc(padded, 4), *yf = calloc(padded, 4);
  float *of = calloc(padded, 4), *o2f = calloc(padded, 4);
  int *e = calloc(padded, 4);
  if (fread(x, 8, n, in) != n || fread(y, 8, n, in) != n)
    return 1;
  for (unsigned i = 0; i < padded; ++i) {
    xf[i] = (float)x[i];
    yf[i] = (float)y[i];
    e[i] = (int)y[i];
  }
  int ldexp = strcmp(argv[1], "ldexp") == 0;
  for (size_t k = 0; k < sizeof Isas / sizeof Isas[0]; ++k) {
    for (const struct vm_entry *p = Isas[k]; p->name; ++p) {
      if (strcmp(p->base, argv[1]) || p->precision != argv[2][0])
        continue;
      char name[64] = {0};
      strncpy(name, p->name, sizeof name - 1);
      fwrite(name, 1, sizeof name, out);
      if (p->precision == 'd') {
        p->fn(x, ldexp ? (const void *)e : y, o, o2, padded);
      } else {
        p->fn(xf, ldexp ? (const void *)e : yf, of, o2f, padded);
        for (unsigned i = 0; i < n; ++i) {
          o[i] = of[i];
          o2[i] = o2f[i];
        }
      }
      fwrite(o, 8, n, out);
      fwrite(o2, 8, n, out);
    }
  }
  return fclose(out) != 0;
}
