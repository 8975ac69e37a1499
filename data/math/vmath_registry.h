/* The functions of one natively compiled instruction set, for the tests and
 * the benchmark. */
#ifndef TRELK_VMATH_REGISTRY_H
#define TRELK_VMATH_REGISTRY_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*vm_array_fn)(const void *x, const void *y, void *o, void *o2,
                            long n);

struct vm_entry {
  const char *name;  /* exported name */
  const char *base;  /* "sin", "fastpow", ... */
  const char *cls;   /* "u10", "u35", "u3500" or "" */
  char precision;    /* 'd' or 'f' */
  int lanes;         /* 1 for scalar functions */
  int deterministic; /* a "cinz" form */
  /* Array forms: n elements of x (and y: values, or int exponents for
   * ldexp) to o (and o2: the cosines of sincos). */
  vm_array_fn fn;
  vm_array_fn reference; /* the installed reference's same-named function */
  const void *reference_symbol; /* null where the reference lacks it */
};

#ifdef __cplusplus
}
#endif

#endif
