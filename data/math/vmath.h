/* The vector math library: every function is written once over clang vector
 * types and compiled once per instruction set and width.
 *
 * The compilation unit defines:
 *   VM_LANES_F  lanes of a float vector (1, 4 or 8)
 *   VM_LANES_D  lanes of a double vector (1, 2 or 4; 0: no double functions)
 *   VM_FMA      1 where fused multiply-add may be used
 *
 * Without VM_FMA every operation is a separately rounded IEEE operation in
 * the same order in every lane, so the results do not depend on the
 * instruction set (the deterministic forms rely on this; compile with
 * -ffp-contract=off).
 */
#ifndef TRELK_VMATH_H
#define TRELK_VMATH_H

#include "math_coeffs.h"

#ifndef VM_FMA
#define VM_FMA 0
#endif

#define INLINE static inline __attribute__((always_inline))

/* Horner's scheme: H<n>(F, T, x, C) = sum of C_k x^k, k < n, with the
 * multiply-add F over the vector type T. */
#define H2(F, T, x, C) F((T)C##_1, x, (T)C##_0)
#define H3(F, T, x, C) F(F((T)C##_2, x, (T)C##_1), x, (T)C##_0)
#define H4(F, T, x, C) F(F(F((T)C##_3, x, (T)C##_2), x, (T)C##_1), x, (T)C##_0)
#define H5(F, T, x, C)                                                         \
  F(F(F(F((T)C##_4, x, (T)C##_3), x, (T)C##_2), x, (T)C##_1), x, (T)C##_0)
#define H6(F, T, x, C)                                                         \
  F(F(F(F(F((T)C##_5, x, (T)C##_4), x, (T)C##_3), x, (T)C##_2), x, (T)C##_1),  \
    x, (T)C##_0)
#define H7(F, T, x, C)                                                         \
  F(F(F(F(F(F((T)C##_6, x, (T)C##_5), x, (T)C##_4), x, (T)C##_3), x,           \
        (T)C##_2),                                                             \
      x, (T)C##_1),                                                            \
    x, (T)C##_0)
#define H8(F, T, x, C)                                                         \
  F(F(F(F(F(F(F((T)C##_7, x, (T)C##_6), x, (T)C##_5), x, (T)C##_4), x,         \
          (T)C##_3),                                                           \
        x, (T)C##_2),                                                          \
      x, (T)C##_1),                                                            \
    x, (T)C##_0)
#define H9(F, T, x, C)                                                         \
  F(F(F(F(F(F(F(F((T)C##_8, x, (T)C##_7), x, (T)C##_6), x, (T)C##_5), x,       \
            (T)C##_4),                                                         \
          x, (T)C##_3),                                                        \
        x, (T)C##_2),                                                          \
      x, (T)C##_1),                                                            \
    x, (T)C##_0)
#define H10(F, T, x, C)                                                        \
  F(F(F(F(F(F(F(F(F((T)C##_9, x, (T)C##_8), x, (T)C##_7), x, (T)C##_6), x,     \
              (T)C##_5),                                                       \
            x, (T)C##_4),                                                      \
          x, (T)C##_3),                                                        \
        x, (T)C##_2),                                                          \
      x, (T)C##_1),                                                            \
    x, (T)C##_0)
#define H11(F, T, x, C)                                                        \
  F(F(F(F(F(F(F(F(F(F((T)C##_10, x, (T)C##_9), x, (T)C##_8), x, (T)C##_7), x,  \
                (T)C##_6),                                                     \
              x, (T)C##_5),                                                    \
            x, (T)C##_4),                                                      \
          x, (T)C##_3),                                                        \
        x, (T)C##_2),                                                          \
      x, (T)C##_1),                                                            \
    x, (T)C##_0)
#define H12(F, T, x, C)                                                        \
  F(F(F(F(F(F(F(F(F(F(F((T)C##_11, x, (T)C##_10), x, (T)C##_9), x, (T)C##_8),  \
                  x, (T)C##_7),                                                \
                x, (T)C##_6),                                                  \
              x, (T)C##_5),                                                    \
            x, (T)C##_4),                                                      \
          x, (T)C##_3),                                                        \
        x, (T)C##_2),                                                          \
      x, (T)C##_1),                                                            \
    x, (T)C##_0)

/* Estrin's scheme for the longer polynomials, with x2 = x^2, x4 = x^4 and
 * x8 = x^8: the same sum with a shorter dependency chain. */
#define E4(F, T, x, x2, x4, x8, C)                                             \
  F(F((T)C##_3, x, (T)C##_2), x2, F((T)C##_1, x, (T)C##_0))
#define E5(F, T, x, x2, x4, x8, C)                                             \
  F((T)C##_4, x4, F(F((T)C##_3, x, (T)C##_2), x2, F((T)C##_1, x, (T)C##_0)))
#define E6(F, T, x, x2, x4, x8, C)                                             \
  F(F((T)C##_5, x, (T)C##_4), x4,                                              \
    F(F((T)C##_3, x, (T)C##_2), x2, F((T)C##_1, x, (T)C##_0)))
#define E7(F, T, x, x2, x4, x8, C)                                             \
  F(F((T)C##_6, x2, F((T)C##_5, x, (T)C##_4)), x4,                             \
    F(F((T)C##_3, x, (T)C##_2), x2, F((T)C##_1, x, (T)C##_0)))
#define E8(F, T, x, x2, x4, x8, C)                                             \
  F(F(F((T)C##_7, x, (T)C##_6), x2, F((T)C##_5, x, (T)C##_4)), x4,             \
    F(F((T)C##_3, x, (T)C##_2), x2, F((T)C##_1, x, (T)C##_0)))
#define E9(F, T, x, x2, x4, x8, C)                                             \
  F((T)C##_8, x8,                                                              \
    F(F(F((T)C##_7, x, (T)C##_6), x2, F((T)C##_5, x, (T)C##_4)), x4,           \
      F(F((T)C##_3, x, (T)C##_2), x2, F((T)C##_1, x, (T)C##_0))))
#define E10(F, T, x, x2, x4, x8, C)                                            \
  F(F((T)C##_9, x, (T)C##_8), x8,                                              \
    F(F(F((T)C##_7, x, (T)C##_6), x2, F((T)C##_5, x, (T)C##_4)), x4,           \
      F(F((T)C##_3, x, (T)C##_2), x2, F((T)C##_1, x, (T)C##_0))))
#define E11(F, T, x, x2, x4, x8, C)                                            \
  F(F((T)C##_10, x2, F((T)C##_9, x, (T)C##_8)), x8,                            \
    F(F(F((T)C##_7, x, (T)C##_6), x2, F((T)C##_5, x, (T)C##_4)), x4,           \
      F(F((T)C##_3, x, (T)C##_2), x2, F((T)C##_1, x, (T)C##_0))))
#define E12(F, T, x, x2, x4, x8, C)                                            \
  F(F(F((T)C##_11, x, (T)C##_10), x2, F((T)C##_9, x, (T)C##_8)), x8,           \
    F(F(F((T)C##_7, x, (T)C##_6), x2, F((T)C##_5, x, (T)C##_4)), x4,           \
      F(F((T)C##_3, x, (T)C##_2), x2, F((T)C##_1, x, (T)C##_0))))

/* Pairs c_2k + c_2k+1 x, combined by Horner's scheme in x2 = x^2: fewer
 * operations than Estrin's scheme and a dependency chain about half as long
 * as Horner's. */
#define PR(F, T, x, C, i, j) F((T)C##_##j, x, (T)C##_##i)
#define Q8(F, T, x, x2, C)                                                     \
  F(F(F(PR(F, T, x, C, 6, 7), x2, PR(F, T, x, C, 4, 5)), x2,                   \
      PR(F, T, x, C, 2, 3)),                                                   \
    x2, PR(F, T, x, C, 0, 1))
#define Q10(F, T, x, x2, C)                                                    \
  F(F(F(F(PR(F, T, x, C, 8, 9), x2, PR(F, T, x, C, 6, 7)), x2,                 \
        PR(F, T, x, C, 4, 5)),                                                 \
      x2, PR(F, T, x, C, 2, 3)),                                               \
    x2, PR(F, T, x, C, 0, 1))

extern const double rempitabdp[];
extern const float rempitabsp[];

/* Float vectors and the double vectors with as many lanes. */
typedef float vfloat __attribute__((ext_vector_type(VM_LANES_F)));
typedef __typeof__((vfloat){0} < (vfloat){0}) vint;
typedef double vdf __attribute__((ext_vector_type(VM_LANES_F)));
typedef __typeof__((vdf){0} < (vdf){0}) vmaskdf;
typedef int vintdf __attribute__((ext_vector_type(VM_LANES_F)));

#if VM_LANES_D
typedef double vdouble __attribute__((ext_vector_type(VM_LANES_D)));
typedef __typeof__((vdouble){0} < (vdouble){0}) vmask;
typedef int vint2 __attribute__((ext_vector_type(VM_LANES_D)));
#endif

/* Double-precision helpers, for both double vector widths. */
#define DV vdf
#define DM vmaskdf
#define DI vintdf
#define DN VM_LANES_F
#define DS(name) name##_df
#include "vmath_dhelpers.h"

#include "vmath_dfuncs.h"
#include "vmath_inverse_hyperbolic.h"
#undef DV
#undef DM
#undef DI
#undef DN
#undef DS

#if VM_LANES_D
#define DV vdouble
#define DM vmask
#define DI vint2
#define DN VM_LANES_D
#define DS(name) name##_d
#include "vmath_dhelpers.h"

#include "vmath_dfuncs.h"
#include "vmath_inverse_hyperbolic.h"
#undef DV
#undef DM
#undef DI
#undef DN
#undef DS
#endif

/* Single-precision helpers. */
typedef struct {
  vfloat h, l;
} vfloat2;

typedef struct {
  vfloat s, c;
} vfloat_sc;

INLINE vint bitsf(vfloat x) { return (vint)x; }
INLINE vfloat fbits(vint m) { return (vfloat)m; }
INLINE vfloat absf(vfloat x) { return fbits(bitsf(x) & 0x7fffffff); }
INLINE vfloat copysignf_(vfloat x, vfloat s) {
  return fbits((bitsf(x) & 0x7fffffff) | (bitsf(s) & (int)0x80000000));
}
INLINE vfloat mlaf(vfloat a, vfloat b, vfloat c) {
#if VM_FMA
  return __builtin_elementwise_fma(a, b, c);
#else
  return a * b + c;
#endif
}
INLINE vint isnanf_(vfloat x) { return x != x; }
/* y, or x quietened (its payload kept) where x is a NaN. */
INLINE vfloat nan_throughf(vfloat x, vfloat y) {
  return x != x ? fbits(bitsf(x) | 0x00400000) : y;
}
INLINE vint isinff_(vfloat x) { return absf(x) == __builtin_inff(); }
INLINE int anyf(vint m) { return __builtin_reduce_or(m) != 0; }

/* Round to nearest even for |x| < 2^22, and the result as an integer. */
INLINE vfloat rintf_small(vfloat x, vint *q) {
  vfloat t = x + 0x1.8p23f;
  *q = bitsf(t) - bitsf((vfloat)0x1.8p23f);
  return t - 0x1.8p23f;
}
/* For cosines: the odd integer n = 2h + 1 nearest to y, given y + 1 (|y| <
 * 2^22), and (-1)^(h+1) as the sign bit. */
INLINE vfloat rintf_odd(vfloat y1, vint *sign) {
  vfloat t = y1 + 0x1.8p24f; /* rounds to even integers */
  *sign = bitsf(t) << 31;
  return (t - 0x1.8p24f) - 1.0f;
}
INLINE vfloat rintf_full(vfloat x) {
  vfloat a = absf(x);
  vfloat r = (a + 0x1p23f) - 0x1p23f;
  return copysignf_(a >= 0x1p23f ? a : r, x);
}
/* 2^q for q in [-126, 127]. */
INLINE vfloat pow2if(vint q) { return fbits((q + 127) << 23); }
/* x * 2^q for q in [-252, 254], rounding once. */
INLINE vfloat ldexp2f(vfloat x, vint q) {
  vint h = q >> 1;
  return x * pow2if(h) * pow2if(q - h);
}
/* p * 2^n for the exponentials, p in [1/2, 2): adds n to the exponent when
 * every lane's result is normal, the same bits as ldexp2f. */
INLINE vfloat exp_scalef(vfloat p, vint n) {
  vint t = n + (int)(0x80000000u + 125u);
  if (__builtin_expect(!anyf(t > (int)(0x80000000u + 250u)), 1))
    return fbits(bitsf(p) + n * 0x800000);
  return ldexp2f(p, n);
}
INLINE vfloat2 two_sumf(vfloat a, vfloat b) {
  vfloat s = a + b, v = s - a;
  vfloat2 r = {s, (a - (s - v)) + (b - v)};
  return r;
}

/* Double <-> float vectors of the same lane count. */
INLINE vdf to_df(vfloat x) { return __builtin_convertvector(x, vdf); }
INLINE vfloat from_df(vdf x) { return __builtin_convertvector(x, vfloat); }
INLINE vmaskdf mask_df(vint m) { return __builtin_convertvector(m, vmaskdf); }

#include "vmath_double.h"
#include "vmath_float.h"
#include "vmath_arctangent.h"
#include "vmath_roots_erfc.h"
#include "vmath_hyperbolic.h"
#include "vmath_arcsine.h"
#include "vmath_gamma.h"

/* The functions of vmath_dfuncs.h: the double forms, and the float forms
 * computed in double precision and rounded once. */
#if VM_LANES_D
#define VM_DOUBLE_1(n)                                                         \
  INLINE vdouble x##n##_d(vdouble x) { return n##_d(x); }
#define VM_DOUBLE_2(n)                                                         \
  INLINE vdouble x##n##_d(vdouble x, vdouble y) { return n##_d(x, y); }
#else
#define VM_DOUBLE_1(n)
#define VM_DOUBLE_2(n)
#endif
#define VM_VIA_DOUBLE_1(n)                                                     \
  VM_DOUBLE_1(n)                                                               \
  INLINE vfloat x##n##f(vfloat x) { return from_df(n##_df(to_df(x))); }
#define VM_VIA_DOUBLE_2(n)                                                     \
  VM_DOUBLE_2(n)                                                               \
  INLINE vfloat x##n##f(vfloat x, vfloat y) {                                  \
    return from_df(n##_df(to_df(x), to_df(y)));                                \
  }
VM_DOUBLE_1(cbrt)
VM_DOUBLE_2(hypot)
VM_DOUBLE_1(expm1)
INLINE vfloat xexpm1f(vfloat x) { return from_df(expm1_sp_df(to_df(x))); }
VM_DOUBLE_1(sinpi)
VM_DOUBLE_1(cospi)
INLINE vfloat xsinpif(vfloat x) { return from_df(sinpi_sp_df(to_df(x))); }
INLINE vfloat xcospif(vfloat x) { return from_df(cospi_sp_df(to_df(x))); }
VM_VIA_DOUBLE_1(erf)
VM_DOUBLE_1(erfc)
#define VM_INVERSE_HYPERBOLIC(n)                                               \
  VM_DOUBLE_1(n)                                                               \
  INLINE vfloat x##n##f(vfloat x) { return from_df(n##_sp_df(to_df(x))); }
VM_INVERSE_HYPERBOLIC(log1p)
VM_INVERSE_HYPERBOLIC(asinh)
VM_INVERSE_HYPERBOLIC(acosh)
VM_INVERSE_HYPERBOLIC(atanh)
#undef VM_INVERSE_HYPERBOLIC
#undef VM_DOUBLE_1
#undef VM_DOUBLE_2
#undef VM_VIA_DOUBLE_1
#undef VM_VIA_DOUBLE_2

/* ilogb: the exponent of x; INT_MIN for zeros, INT_MAX for infinities and
 * NaNs. */
#if VM_LANES_D
INLINE vint2 xilogb_d(vdouble x) {
  vdouble ax = vabs_d(x);
  vmask sub = ax < 0x1p-1022;
  vdouble n = sub ? ax * 0x1p54 : ax;
  vint2 e = narrow_d(((bits_d(n) >> 52) & 0x7ff) - 1023 - (sub & 54));
  e = narrow_d(ax == 0.0) ? (int)0x80000000 : e;
  return narrow_d(~(ax < __builtin_inf())) ? 0x7fffffff : e;
}
#endif
INLINE vint xilogbf(vfloat x) {
  vfloat ax = absf(x);
  vint sub = ax < 0x1p-126f;
  vfloat n = sub ? ax * 0x1p25f : ax;
  vint e = ((bitsf(n) >> 23) & 0xff) - 127 - (sub & 25);
  e = ax == 0.0f ? (int)0x80000000 : e;
  return ~(ax < __builtin_inff()) ? 0x7fffffff : e;
}

/* Exact in either precision. */
#if VM_LANES_D
INLINE vdouble xsqrt_d(vdouble x) { return sqrt_d(x); }
INLINE vdouble xfrfrexp_d(vdouble x) { return frfrexp_d(x); }
INLINE vdouble xnextafter_d(vdouble x, vdouble y) { return nextafter_d(x, y); }
#endif
INLINE vfloat xsqrtf(vfloat x) { return __builtin_elementwise_sqrt(x); }
INLINE vfloat xfrfrexpf(vfloat x) {
  vfloat ax = absf(x);
  vfloat f = fbits((bitsf(x) & (int)0x807fffff) | 0x3f000000);
  vint odd = ~((ax >= 0x1p-126f) & (ax <= 0x1.fffffep127f));
  if (__builtin_expect(anyf(odd), 0)) {
    vfloat n = ax < 0x1p-126f ? x * 0x1p25f : x;
    vfloat g = fbits((bitsf(n) & (int)0x807fffff) | 0x3f000000);
    g = ((ax == 0.0f) | (ax == __builtin_inff())) ? x : g;
    f = odd ? nan_throughf(x, g) : f;
  }
  return f;
}
INLINE vfloat xnextafterf(vfloat x, vfloat y) {
  vint up = (y > x) == (x > 0.0f);
  vfloat r = fbits(bitsf(x) + ((up & 2) - 1));
  r = x == 0.0f ? copysignf_((vfloat)0x1p-149f, y) : r;
  r = x == y ? y : r;
  return nan_throughf(x, nan_throughf(y, r));
}

#endif
