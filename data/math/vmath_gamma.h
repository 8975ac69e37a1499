/* lgamma and tgamma in both precisions.
 *
 * Double precision works in double-double: log gamma(a) for a > 0 from 7
 * by the Stirling series, (a - 1/2) log a - a + log(2 pi)/2 + S(1/a);
 * below, a shifted into [1.5, 2.5) by gamma(r + 1) = r gamma(r) (the
 * factors of the downward shifts multiplied as a double-double; the
 * upward shifts keep t = r - 2 exact, t = a - 1 or a), where
 * log gamma(2 + t) = c0 t + c1 t^2 + t^3 P(t) keeps the zeros at 1 and 2
 * exact; one logarithm per lane serves the product and the series.
 * Negative arguments by the reflection gamma(x) gamma(-x) = -pi / (x
 * sin(pi x)), sin(pi x) as a double-double. tgamma is the sign times the
 * double-double exponential of the double-double log |gamma x|.
 *
 * Single precision computes in plain double (errors near 2^-30, far below
 * a float's ulp): the Stirling series from 3.5, below it one shift down or
 * up to two up to t Q(t) on [1.5, 2.5) without a loop, the same reflection
 * with sin(pi x) and the logarithms in double, e^l in double.
 *
 * This header includes itself once per double vector width (the generic
 * kernels over DV, DS() as in vmath_dhelpers.h) and then defines the
 * exported forms.
 */
#ifdef VM_GAMMA_GENERIC

/* The sign of sin(pi x) for x = n + r, n an integer: (-1)^n with the sign
 * of r. */
INLINE DV DS(sinpi_sign)(DV n, DV r) {
  DV h = 0.5 * n;
  DV odd = h != DS(rint_full)(h) ? -1.0 : 1.0;
  return DS(dbits)(DS(bits)(odd) ^ (DS(bits)(r) & (long long)(1ULL << 63)));
}

/* |sin(pi x)| as a double-double and the sign of sin(pi x), for finite x
 * that is not an integer: r = x - round(x) is exact and sin(pi |r|) =
 * pi |r| - (pi^3/6) |r|^3 + |r|^5 P(r^2), its first two terms in
 * double-double. */
INLINE DS(dd) DS(sinpi_abs_dd)(DV x, DV *sign) {
  DV n = DS(rint_full)(x);
  DV r = x - n;
  DV a = DS(vabs)(r);
  DS(dd) p = DS(two_prod)(a, (DV)PI_DD_0);
  p.l = DS(mla)(a, (DV)PI_DD_1, p.l);
  DS(dd) z = DS(two_prod)(a, a);
  DS(dd) a3 = DS(two_prod)(z.h, a);
  a3.l = DS(mla)(z.l, a, a3.l);
  DS(dd) c = DS(two_prod)(a3.h, (DV)-PI3_SIXTH_DD_0);
  c.l = DS(mla)(a3.l, (DV)-PI3_SIXTH_DD_0,
                DS(mla)(a3.h, (DV)-PI3_SIXTH_DD_1, c.l));
  DV q = H7(DS(mla), DV, z.h, SINPI_T5_D);
  DS(dd) s = DS(fast_two_sum)(p.h, c.h);
  s.l = s.l + ((p.l + c.l) + (a3.h * z.h) * q);
  *sign = DS(sinpi_sign)(n, r);
  return DS(fast_two_sum)(s.h, s.l);
}

/* log gamma(a) as a double-double for finite a > 0. */
INLINE DS(dd) DS(lgamma_pos_dd)(DV a) {
  DM big = a >= 7.0;
  DM small = ~big;
  int any_small = DS(any)(small);
  DV r = big ? 2.0 : a, t = 0.0;
  DS(dd) v = {(DV)1.0, (DV)0.0};
  DM up = r < 0.0; /* no lane */
  if (__builtin_expect(any_small, 1)) {
    /* Downward: the product (r - 1)(r - 2)...; exact factors. */
    while (DS(any)(r >= 2.5)) {
      DM m = r >= 2.5;
      r = m ? r - 1.0 : r;
      DS(dd) q = DS(two_prod)(v.h, r);
      q.l = DS(mla)(v.l, r, q.l);
      q = DS(fast_two_sum)(q.h, q.l);
      v.h = m ? q.h : v.h;
      v.l = m ? q.l : v.l;
    }
    /* Upward: gamma(r) = gamma(2 + t) / d, d = r or r (1 + r). */
    up = r < 1.5;
    DM up2 = r < 0.5;
    t = r - (up2 ? 0.0 : (up ? 1.0 : 2.0));
    DS(dd) rr = DS(two_prod)(r, r);
    DS(dd) d2 = DS(fast_two_sum)(r, rr.h);
    d2.l = d2.l + rr.l;
    v.h = up2 ? d2.h : (up ? r : v.h);
    v.l = up2 ? d2.l : (up ? 0.0 : v.l);
  }
  /* One logarithm: of the product (or d) for the small lanes, of a for the
   * Stirling series. */
  DV w = big ? a : v.h;
  DS(dd) L = DS(log_dd)(w);
  L.l = L.l + (big ? 0.0 : v.l / v.h);
  DS(dd) res = {(DV)0.0, (DV)0.0};
  if (__builtin_expect(any_small, 1)) {
    DS(dd) c0 = DS(two_prod)(t, (DV)LGAMMA2_C0_DD_0);
    c0.l = DS(mla)(t, (DV)LGAMMA2_C0_DD_1, c0.l);
    DS(dd) tt = DS(two_prod)(t, t);
    DS(dd) c1 = DS(two_prod)(tt.h, (DV)LGAMMA2_C1_DD_0);
    c1.l = DS(mla)(tt.l, (DV)LGAMMA2_C1_DD_0,
                   DS(mla)(tt.h, (DV)LGAMMA2_C1_DD_1, c1.l));
    /* t^3 (p_0 + t q(t)), t^3 p_0 in double-double too: the rounding
     * errors of q weigh little. */
    DV t2 = tt.h, t4 = t2 * t2, t8 = t4 * t4;
    DV q = DS(mla)(t8, E8(DS(mla), DV, t, t2, t4, t8, LGAMMA2_T_D9),
                   E8(DS(mla), DV, t, t2, t4, t8, LGAMMA2_T_D1));
    DS(dd) t3 = DS(two_prod)(t2, t);
    t3.l = DS(mla)(tt.l, t, t3.l);
    DS(dd) c2 = DS(two_prod)(t3.h, (DV)LGAMMA2_T_D_0);
    c2.l = DS(mla)(t3.l, (DV)LGAMMA2_T_D_0, c2.l);
    DS(dd) g = DS(fast_two_sum)(c0.h, c1.h);
    DS(dd) g2 = DS(two_sum)(g.h, c2.h);
    g2.l = g2.l + (((g.l + c0.l) + (c1.l + c2.l)) + t3.h * (t * q));
    g = g2;
    DS(dd) l = {up ? -L.h : L.h, up ? -L.l : L.l};
    res = DS(dd_add)(g, l);
  }
  if (__builtin_expect(DS(any)(big), 1)) {
    /* (a - 1/2) log a - a = a (log a - 1) - (log a)/2, scaled by 2^-60
     * beyond 2^60 so that nothing overflows before the end. */
    DM huge = a > 0x1p60;
    DV s = huge ? 0x1p-60 : 1.0;
    DV as = a * s;
    DS(dd) D = DS(fast_two_sum)(L.h, (DV)-1.0);
    D.l = D.l + L.l;
    DS(dd) A = DS(two_prod)(as, D.h);
    A.l = DS(mla)(as, D.l, A.l);
    DV u = 1.0 / (big ? a : 7.0), u2 = u * u;
    DV u4 = u2 * u2;
    DV st = u * E7(DS(mla), DV, u2, u4, u4 * u4, 0, STIRLING_D);
    DS(dd) B = DS(two_sum)((DV)HALF_LN2PI_DD_0, -0.5 * L.h);
    B.l = B.l + ((HALF_LN2PI_DD_1 - 0.5 * L.l) + st);
    B.h = B.h * s;
    B.l = B.l * s;
    DS(dd) S = DS(dd_add)(A, B);
    DV us = huge ? 0x1p60 : 1.0;
    res.h = big ? S.h * us : res.h;
    res.l = big ? S.l * us : res.l;
  }
  return res;
}

/* log |gamma(x)| as a double-double and the sign of gamma(x), for finite x
 * that is not zero or a negative integer. */
INLINE DS(dd) DS(lgamma_dd)(DV x, DV *sign) {
  /* Beside zero log |gamma(-a)| and log gamma(a) differ by 2 gamma a. */
  DM neg = x < -0x1p-60;
  DS(dd) l = DS(lgamma_pos_dd)(DS(vabs)(x));
  *sign = DS(copysign)((DV)1.0, x);
  if (__builtin_expect(DS(any)(neg), 0)) {
    DV xn = neg ? x : -0.5;
    DV sg;
    DS(dd) s = DS(sinpi_abs_dd)(xn, &sg);
    DS(dd) pr = DS(two_prod)(-xn, s.h);
    pr.l = DS(mla)(-xn, s.l, pr.l);
    DS(dd) lr = DS(log_dd)(pr.h);
    lr.l = lr.l + pr.l / pr.h;
    /* log pi - log |x sin(pi x)| - log gamma(-x) */
    DS(dd) c = DS(two_sum)((DV)LN_PI_DD_0, -lr.h);
    c.l = c.l + (LN_PI_DD_1 - lr.l);
    DS(dd) ml = {-l.h, -l.l};
    DS(dd) r = DS(dd_add)(c, ml);
    l.h = neg ? r.h : l.h;
    l.l = neg ? r.l : l.l;
    *sign = neg ? sg : *sign;
  }
  return l;
}

/* lgamma within 1 ULP: +inf at the poles (zeros, negative integers) and at
 * the infinities. */
INLINE DV DS(lgamma_u10)(DV x) {
  DM pole = (x == 0.0) | ((x < 0.0) & DS(isint)(x)) | DS(isinf)(x);
  DV sign;
  DS(dd) l = DS(lgamma_dd)((pole | DS(isnan)(x)) ? 1.0 : x, &sign);
  DV y = l.h + l.l;
  y = pole ? __builtin_inf() : y;
  return DS(nan_through)(x, y);
}

/* tgamma within 1 ULP: sign e^(log |gamma x|) with the low part of the
 * logarithm carried into the exponential; +-inf at +-0, NaN at the negative
 * integers and -inf. */
INLINE DV DS(tgamma_u10)(DV x) {
  DM bad = ((x < 0.0) & DS(isint)(x)) | (x == -__builtin_inf());
  DM pass = (x == 0.0) | DS(isinf)(x) | DS(isnan)(x) | bad;
  DV sign;
  DS(dd) l = DS(lgamma_dd)(pass ? 1.0 : x, &sign);
  /* Beyond these the result overflows or underflows. */
  DM out = (l.h > 711.0) | (l.h < -760.0);
  DV h = out ? (l.h > 0.0 ? 711.0 : -760.0) : l.h;
  DV hl = out ? 0.0 : l.l;
  DM q;
  DS(dd) m = DS(exp_parts)(h, &q);
  /* 2^q (1 + m) e^hl, m.l not small beside m.h */
  DS(dd) e = DS(fast_two_sum)((DV)1.0, m.h);
  DV g = e.h + (e.l + DS(mla)(hl, e.h + m.l, m.l));
  g = sign * DS(ldexp2)(g, q);
  g = x == 0.0 ? DS(copysign)((DV)__builtin_inf(), x) : g;
  g = x == __builtin_inf() ? x : g;
  g = bad ? __builtin_nan("") : g;
  return DS(nan_through)(x, g);
}

#else
#define VM_GAMMA_GENERIC
/* The log gamma(2 + t) polynomial beyond its constant term, in two halves
 * for E8. */
#define LGAMMA2_T_D1_0 LGAMMA2_T_D_1
#define LGAMMA2_T_D1_1 LGAMMA2_T_D_2
#define LGAMMA2_T_D1_2 LGAMMA2_T_D_3
#define LGAMMA2_T_D1_3 LGAMMA2_T_D_4
#define LGAMMA2_T_D1_4 LGAMMA2_T_D_5
#define LGAMMA2_T_D1_5 LGAMMA2_T_D_6
#define LGAMMA2_T_D1_6 LGAMMA2_T_D_7
#define LGAMMA2_T_D1_7 LGAMMA2_T_D_8
#define LGAMMA2_T_D9_0 LGAMMA2_T_D_9
#define LGAMMA2_T_D9_1 LGAMMA2_T_D_10
#define LGAMMA2_T_D9_2 LGAMMA2_T_D_11
#define LGAMMA2_T_D9_3 LGAMMA2_T_D_12
#define LGAMMA2_T_D9_4 LGAMMA2_T_D_13
#define LGAMMA2_T_D9_5 LGAMMA2_T_D_14
#define LGAMMA2_T_D9_6 LGAMMA2_T_D_15
#define LGAMMA2_T_D9_7 LGAMMA2_T_D_16
#define VM_DOUBLE_GENERIC "vmath_gamma.h"
#include "vmath_double_widths.h"
#undef VM_GAMMA_GENERIC

#if VM_LANES_D
INLINE vdouble xlgamma_d(vdouble x) { return lgamma_u10_d(x); }
INLINE vdouble xtgamma_d(vdouble x) { return tgamma_u10_d(x); }
#endif
/* Single precision in double: log gamma(a) for a > 0 from 3.5 by the
 * Stirling series; below, one shift down or up to two shifts up to
 * log gamma(2 + t) = t Q(t) (no loop); a plain double logarithm, one per
 * lane. */
INLINE vdf lgamma_pos_f(vdf a) {
  vmaskdf big = a >= 3.5, down = a >= 2.5, up = a < 1.5, up2 = a < 0.5;
  vdf t = a - (down ? 3.0 : (up ? (up2 ? 0.0 : 1.0) : 2.0));
  vdf v = down ? a - 1.0 : (up2 ? a * (1.0 + a) : (up ? a : 1.0));
  vdf L = powf_log_df(big ? a : v);
  vdf small = mla_df(t, H10(mla_df, vdf, t, LGAMMA2_DF), up ? -L : L);
  vdf u = 1.0 / a, u2 = u * u;
  vdf st = mla_df(a - 0.5, L, -a) +
           mla_df(u, H5(mla_df, vdf, u2, STIRLING_DF), (vdf)HALF_LN2PI_DD_0);
  return big ? st : small;
}

/* log |gamma(x)| and the sign of gamma(x) for finite float x that is not
 * zero or a negative integer: the reflection of the double form with sin(pi
 * |r|) in plain double. */
INLINE vdf lgamma_core_f(vdf x, vdf *sign) {
  vmaskdf neg = x < 0.0;
  vdf l = lgamma_pos_f(vabs_df(x));
  *sign = 1.0;
  if (__builtin_expect(any_df(neg), 0)) {
    vdf xn = neg ? x : -0.5;
    vdf n = rint_full_df(xn), r = xn - n;
    vdf y = vabs_df(r) * PI_DD_0, z = y * y;
    vdf s = mla_df(z * y, H5(mla_df, vdf, z, SIN_PIO2_DF), y);
    vdf lr = powf_log_df(-xn * s);
    l = neg ? ((vdf)LN_PI_DD_0 - lr) - l : l;
    *sign = neg ? sinpi_sign_df(n, r) : 1.0;
  }
  return l;
}

/* lgamma: +inf at the poles (zeros, negative integers) and the
 * infinities. */
INLINE vfloat xlgammaf(vfloat xf) {
  vdf x = to_df(xf);
  vmaskdf pole = (x == 0.0) | ((x < 0.0) & isint_df(x)) | isinf_df(x);
  vdf sign;
  vdf l = lgamma_core_f((pole | isnan_df(x)) ? 1.0 : x, &sign);
  l = pole ? __builtin_inf() : l;
  return from_df(nan_through_df(x, l));
}

/* tgamma: sign e^(log |gamma x|); +-inf at +-0, NaN at the negative
 * integers and -inf. */
INLINE vfloat xtgammaf(vfloat xf) {
  vdf x = to_df(xf);
  vmaskdf bad = ((x < 0.0) & isint_df(x)) | (x == -__builtin_inf());
  vmaskdf pass = (x == 0.0) | isinf_df(x) | isnan_df(x) | bad;
  vdf sign;
  vdf l = lgamma_core_f(pass ? 1.0 : x, &sign);
  l = l > 200.0 ? 200.0 : l;
  l = l < -200.0 ? -200.0 : l;
  vdf g = sign * powf_exp_df(l);
  g = x == 0.0 ? copysign_df((vdf)__builtin_inf(), x) : g;
  g = x == __builtin_inf() ? x : g;
  g = bad ? __builtin_nan("") : g;
  return from_df(nan_through_df(x, g));
}

#endif
