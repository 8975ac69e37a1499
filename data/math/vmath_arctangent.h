/* The arctangents atan and atan2 in every precision and accuracy class.
 *
 * All reduce atan(n / d), n, d >= 0, to |u| <= 1/2 with one division:
 * u = n / d up to n = d/2, pi/4 + atan((n - d) / (n + d)) up to n = 2d
 * (n - d exact), pi/2 + atan(-d / n) beyond; atan u = u + u z P(z),
 * z = u^2. atan2 takes n = |y|, d = |x| and for x < 0 (or -0) pi minus
 * that, folded into the offsets and the sign of the rest. Both zero or both
 * infinite become 0 / 1 and 1 / 1.
 *
 * The 1-ULP double forms carry the quotient as uh + ul (the residual of the
 * approximate quotient num * (1 / den), exact up to the last product) and
 * atan(uh + ul) = atan uh + ul / (1 + z); atan2 scales both arguments so
 * that the larger is in [1, 2) and takes a tiny quotient as it stands. The
 * 3.5-ULP double forms use plain arithmetic; the 1-ULP single forms compute
 * in plain double precision and round once. The 3.5-ULP single forms,
 * natively, take t = min / max of n and d in [0, 1] instead and pi/2 -
 * atan t where n > d.
 *
 * This file is included once from vmath.h; it includes itself for the
 * double-precision parts over both double vector widths. */

#ifdef VM_ARCTANGENT_DV

/* The reduction of atan(n / d): the numerator and denominator, and the
 * offset oh + ol added (pi minus it and the rest negated for a negative x,
 * neg). */
typedef struct {
  DV num, den, oh, ol;
  DM mid;
} DS(atan_red);

INLINE DS(atan_red) DS(atan_reduce)(DV n, DV d, DM neg) {
  DS(atan_red) r;
  DM lo = 2.0 * n <= d, far = n > 2.0 * d;
  r.mid = ~(lo | far);
  r.num = lo ? n : (far ? -d : n - d);
  r.den = lo ? d : (far ? n : n + d);
  r.oh = lo ? (neg ? PI_DD_0 : 0.0)
            : (far ? PIO2_DD_0 : (neg ? PI3O4_DD_0 : PIO4_DD_0));
  r.ol = lo ? (neg ? PI_DD_1 : 0.0)
            : (far ? PIO2_DD_1 : (neg ? PI3O4_DD_1 : PIO4_DD_1));
  return r;
}

/* Both zero: 0 / 1; both infinite: 1 / 1. */
INLINE void DS(atan2_specials)(DV *n, DV *d) {
  DM zeros = (*n == 0.0) & (*d == 0.0);
  DM infs = (*n == __builtin_inf()) & (*d == __builtin_inf());
  *n = infs ? 1.0 : *n;
  *d = (zeros | infs) ? 1.0 : *d;
}

/* 3.5 ULP: oh + (ol + atan u) in plain arithmetic. */
INLINE DV DS(atan_u35_kernel)(DS(atan_red) r, DM neg) {
  DV u = r.num / r.den;
  DV z = u * u, z2 = z * z, z4 = z2 * z2;
  DV p = E11(DS(mla), DV, z, z2, z4, z4 * z4, ATAN_HALF35_D);
  DV t = DS(mla)(u * z, p, u);
  return r.oh + (r.ol + (neg ? -t : t));
}

INLINE DV DS(atan_u35)(DV x) {
  DS(atan_red) r = DS(atan_reduce)(DS(vabs)(x), (DV)1.0, (DM)0);
  DV y = DS(copysign)(DS(atan_u35_kernel)(r, (DM)0), x);
  return DS(nan_through)(x, y);
}

INLINE DV DS(atan2_u35)(DV y, DV x) {
  DV n = DS(vabs)(y), d = DS(vabs)(x);
  /* Beyond 2^1020 (n + d could overflow) both quartered. */
  DM big = (n > 0x1p1020) | (d > 0x1p1020);
  if (__builtin_expect(DS(any)(big | ((n == 0.0) & (d == 0.0))), 0)) {
    n = big ? 0.25 * n : n;
    d = big ? 0.25 * d : d;
    DS(atan2_specials)(&n, &d);
  }
  DM neg = DS(bits)(x) < 0;
  DV v = DS(copysign)(DS(atan_u35_kernel)(DS(atan_reduce)(n, d, neg), neg), y);
  return DS(nan_through)(x, DS(nan_through)(y, v));
}

/* 1 ULP: num and den exact but for the rounded n + d of the middle range,
 * whose error dl is given; 1 <= den < 4 where the residual is needed (it is
 * dropped where nores is set). */
INLINE DV DS(atan_u10_kernel)(DS(atan_red) r, DV dl, DM neg, DM nores) {
  DV rc = 1.0 / r.den;
  DV uh = r.num * rc;
  DS(dd) p = DS(two_prod)(uh, r.den);
  DV ul = (((r.num - p.h) - p.l) - uh * dl) * rc;
  ul = nores ? 0.0 : ul;
  DV z = uh * uh, z2 = z * z, z4 = z2 * z2;
  DV pz = E12(DS(mla), DV, z, z2, z4, z4 * z4, ATAN_HALF_D);
  /* ul / (1 + z), to third order in z */
  DV t = DS(mla)(uh * z, pz, ul * DS(mla)(z, z - 1.0, (DV)1.0));
  uh = neg ? -uh : uh;
  t = neg ? -t : t;
  DS(dd) s = DS(fast_two_sum)(r.oh, uh);
  return s.h + (s.l + (r.ol + t));
}

INLINE DV DS(atan_u10)(DV x) {
  DV a = DS(vabs)(x);
  DS(atan_red) r = DS(atan_reduce)(a, (DV)1.0, (DM)0);
  /* n + d = a + 1 rounded; its error */
  DV dl = r.mid ? DS(fast_two_sum)((DV)1.0, a).l : 0.0;
  DV y = DS(atan_u10_kernel)(r, dl, (DM)0, a > 0x1p900);
  y = DS(copysign)(y, x);
  return DS(nan_through)(x, y);
}

INLINE DV DS(atan2_u10)(DV y, DV x) {
  DV ax = DS(vabs)(x), ay = DS(vabs)(y);
  DV mx = ax > ay ? ax : ay;
  DM e = ((DS(bits)(mx) >> 52) & 0x7ff) - 1023;
  e = e < -1022 ? -1022 : (e > 1022 ? 1022 : e);
  DV sc = DS(pow2i)(-e);
  DV n = ay * sc, d = ax * sc;
  DM zeros = (ax == 0.0) & (ay == 0.0);
  if (__builtin_expect(DS(any)(zeros | (mx == __builtin_inf())), 0)) {
    /* One infinite: the other 0 (and the infinite 1). */
    DM inf = mx == __builtin_inf();
    n = inf ? (ay == __builtin_inf() ? 1.0 : 0.0) : n;
    d = inf ? (ax == __builtin_inf() ? 1.0 : 0.0) : d;
    DS(atan2_specials)(&n, &d);
  }
  DM neg = DS(bits)(x) < 0;
  DS(atan_red) r = DS(atan_reduce)(n, d, neg);
  DV dl = r.mid ? DS(two_sum)(n, d).l : 0.0;
  DV v = DS(atan_u10_kernel)(r, dl, neg, (DM)0);
  /* Below 2^-1000 (n may have lost bits in the scaling) the quotient
   * itself. */
  DM tiny = (n < 0x1p-1000) & (ay > 0.0) & ~neg & (mx < __builtin_inf());
  if (__builtin_expect(DS(any)(tiny), 0))
    v = tiny ? ay / ax : v;
  v = DS(copysign)(v, y);
  return DS(nan_through)(x, DS(nan_through)(y, v));
}

/* The single-precision 1-ULP forms: the reduction in plain double
 * precision (a few double ulps), rounded once by the caller. */
INLINE DV DS(atan_sp_kernel)(DV n, DV d, DM neg) {
  DS(atan_red) r = DS(atan_reduce)(n, d, neg);
  DV u = r.num / r.den;
  DV z = u * u, z2 = z * z;
  DV t = DS(mla)(u * z, E5(DS(mla), DV, z, z2, z2 * z2, 0, ATAN_HALF_DF), u);
  return r.oh + (neg ? -t : t);
}

#else
#ifndef TRELK_VMATH_ARCTANGENT_H
#define TRELK_VMATH_ARCTANGENT_H

#define VM_ARCTANGENT_DV
#define VM_DOUBLE_GENERIC "vmath_arctangent.h"
#include "vmath_double_widths.h"
#undef VM_ARCTANGENT_DV

#if VM_LANES_D
INLINE vdouble xatan_u10_d(vdouble x) { return atan_u10_d(x); }
INLINE vdouble xatan_u35_d(vdouble x) { return atan_u35_d(x); }
INLINE vdouble xatan2_u10_d(vdouble y, vdouble x) { return atan2_u10_d(y, x); }
INLINE vdouble xatan2_u35_d(vdouble y, vdouble x) { return atan2_u35_d(y, x); }
#endif

INLINE vfloat xatanf_u10(vfloat x) {
  vdf a = to_df(absf(x));
  vfloat y = from_df(atan_sp_kernel_df(a, (vdf)1.0, (vmaskdf)0));
  return nan_throughf(x, copysignf_(y, x));
}

INLINE vfloat xatan2f_u10(vfloat y, vfloat x) {
  vdf n = to_df(absf(y)), d = to_df(absf(x));
  atan2_specials_df(&n, &d);
  vmaskdf neg = mask_df(bitsf(x) < 0);
  vfloat v = copysignf_(from_df(atan_sp_kernel_df(n, d, neg)), y);
  return nan_throughf(x, nan_throughf(y, v));
}

/* 3.5 ULP in single precision: atan t for t in [0, 1] (a polynomial of
 * t^2), pi/2 - atan t where sw is set (t the reciprocal); for atan2 with
 * x < 0 (neg) pi minus that. */
INLINE vfloat atanf_u35_kernel(vfloat t, vint sw, vint neg) {
  vfloat z = t * t, z2 = z * z;
  vfloat r = mlaf(t * z, E8(mlaf, vfloat, z, z2, z2 * z2, 0, ATAN_UNIT_F), t);
  /* x >= 0: r, pi/2 - r; x < 0: pi - r, pi/2 + r */
  r = fbits(bitsf(r) ^ (neg & (int)0x80000000));
  vfloat o = neg ? 2.0f * PIO2_FF_0 + (2.0f * PIO2_FF_1 + r) : r;
  return sw ? PIO2_FF_0 - r : o;
}

/* The sign of x on a result >= +0. */
INLINE vfloat signf_onto(vfloat r, vfloat x) {
  return fbits(bitsf(r) ^ (bitsf(x) & (int)0x80000000));
}

INLINE vfloat xatanf_u35(vfloat x) {
  vfloat a = absf(x);
  vint sw = a > 1.0f;
  vfloat y = atanf_u35_kernel(sw ? 1.0f / a : a, sw, (vint)0);
  return nan_throughf(x, signf_onto(y, x));
}

/* t = min / max of |y| and |x|, a NaN for 0 / 0 and inf / inf, which
 * become 0 and 1. */
INLINE vfloat xatan2f_u35(vfloat y, vfloat x) {
  vfloat n = absf(y), d = absf(x);
  vint sw = n > d;
  vfloat t = (sw ? d : n) / (sw ? n : d);
  if (__builtin_expect(anyf(t != t), 0)) {
    vint infs = (n == __builtin_inff()) & (d == __builtin_inff());
    vint zeros = (n == 0.0f) & (d == 0.0f);
    t = infs ? 1.0f : (zeros ? 0.0f : t);
  }
  vfloat v = atanf_u35_kernel(t, sw, bitsf(x) < 0);
  return nan_throughf(x, nan_throughf(y, signf_onto(v, y)));
}

#endif
#endif
