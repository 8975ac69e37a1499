/* sinh, cosh and tanh in every precision and accuracy class.
 *
 * |x| = k ln2 + r with |r| <= ln2/2 and s = 2^-2k; with C = cosh r and
 * S = sinh r,
 *   sinh |x| = 2^(k-1) N,  N = e^r - s e^-r = (1 - s) C + (1 + s) S,
 *   cosh |x| = 2^(k-1) D,  D = e^r + s e^-r = (1 + s) C + (1 - s) S,
 *   tanh |x| = N / D.
 * C = 1 + z Q(z) and S = r + r z P(z), z = r^2, are minimax polynomials. For
 * k = 0, N = 2S and D = 2C: small arguments need no path of their own, and
 * sinh and tanh of a tiny argument are the argument itself. Elsewhere N and D
 * are (1 -+ s) + r (1 +- s) plus terms below a fifth of them.
 *
 * The 1-ULP double forms carry those leading sums (exact by fast two-sums)
 * and the rounding error of the reduced argument as double-doubles, and
 * divide N by D with one correction of the quotient. The other forms are
 * plain arithmetic of their precision (the 1-ULP float forms in double
 * precision, rounded once); the 3.5-ULP tanh is 1 - 2 / (e^(2|x|) + 1) where
 * that is at least 1/2 and an odd polynomial below.
 *
 * This header includes itself once per double vector width (the generic
 * kernels over DV, DS() as in vmath_dhelpers.h) and then defines the
 * exported forms.
 */
#ifdef VM_HYPERBOLIC_GENERIC

/* a = k ln2 + r + e for 0 <= a <= 711 (e the rounding error of r), and
 * s = 2^-2k (2^-1022 for k > 511, where s no longer matters). */
INLINE DV DS(hyp_reduce)(DV a, DV *e, DV *s, DM *k) {
  DV kf = DS(rint_small)(a * 0x1.71547652b82fep0, k);
  DV r = DS(mla)(kf, (DV)-LN2_D_0, a);
  DV r2 = DS(mla)(kf, (DV)-LN2_D_1, r);
  *e = (r - r2) - kf * LN2_D_1;
  *s = DS(pow2i)(-2 * (*k > 511 ? 511 : *k));
  return r2;
}

/* v 2^(k-1) for 0 <= k <= 1025, rounding only where it overflows (k = 1025
 * on a separate path giving the other lanes the same bits). */
INLINE DV DS(hyp_scale)(DV v, DM k) {
  if (__builtin_expect(!DS(any)(k > 1024), 1))
    return v * DS(pow2i)(k - 1);
  return DS(ldexp2)(v, k - 1);
}

/* The sign of sinh and tanh, and NaNs. */
INLINE DV DS(hyp_finish)(DV x, DV y, int fn) {
  if (fn != HYP_COSH)
    y = DS(copysign)(y, x);
  return DS(nan_through)(x, y);
}

/* The 1-ULP double forms: N = (1 - s) + r + r s + z/2 and D = (1 + s) + r -
 * r s + z/2 exactly as double-doubles, the rest (below a sixth of them)
 * added to their low parts: -+s z/2, (1 -+ s) z^2 Q'(z) with
 * Q(z) = 1/2 + z Q'(z), (1 +- s) r z P(z), the rounding errors of 1 -+ s and
 * the error e of r times the derivative. */
INLINE DV DS(hyp_u10)(DV x, int fn) {
  DV a = DS(vabs)(x);
  DV lim = fn == HYP_TANH ? 20.0 : 710.5;
  a = a > lim ? lim : a;
  DV e, s;
  DM k;
  DV r = DS(hyp_reduce)(a, &e, &s, &k);
  DV z = r * r, rz = r * z, hz = 0.5 * z, z2 = z * z;
  DV q = H5(DS(mla), DV, z, COSH_T_D), p = H5(DS(mla), DV, z, SINH_D);
  DV oms = 1.0 - s, ops = 1.0 + s;
  DV omsl = (1.0 - oms) - s, opsl = s - (ops - 1.0);
  DS(dd) n = {(DV)0.0, (DV)0.0}, d = n;
  if (fn != HYP_COSH) {
    DS(dd) h = DS(fast_two_sum)(oms, r);
    DS(dd) g = DS(fast_two_sum)(h.h, r * s);
    n = DS(fast_two_sum)(g.h, hz);
    DV lo = DS(mla)(e, DS(mla)(r, oms, ops), ((h.l + g.l) + n.l) + omsl);
    n.l = DS(mla)(z2 * oms, q, DS(mla)(rz * ops, p, DS(mla)(-s, hz, lo)));
  }
  if (fn != HYP_SINH) {
    DS(dd) h = DS(fast_two_sum)(ops, r);
    DS(dd) g = DS(fast_two_sum)(h.h, -(r * s));
    d = DS(fast_two_sum)(g.h, hz);
    DV lo = DS(mla)(e, DS(mla)(r, ops, oms), ((h.l + g.l) + d.l) + opsl);
    d.l = DS(mla)(z2 * ops, q, DS(mla)(rz * oms, p, DS(mla)(s, hz, lo)));
  }
  DV y;
  if (fn == HYP_TANH) {
    /* t = N / D to a few ulps, then t + (N - t D) / D. */
    n = DS(fast_two_sum)(n.h, n.l);
    d = DS(fast_two_sum)(d.h, d.l);
    DV inv = 1.0 / d.h;
    DV t = n.h * inv;
    DS(dd) td = DS(two_prod)(t, d.h);
    DV rem = ((n.h - td.h) - td.l) + (n.l - t * d.l);
    y = DS(mla)(rem, inv, t);
  } else {
    DS(dd) v = fn == HYP_SINH ? n : d;
    y = DS(hyp_scale)(v.h + v.l, k);
  }
  return DS(hyp_finish)(x, y, fn);
}

/* Plain arithmetic: the 3.5-ULP double sinh and cosh (wide) and the 1-ULP
 * float forms computed in double precision (arguments within the range of
 * float, shorter polynomials). */
INLINE DV DS(hyp_plain)(DV x, int fn, int wide) {
  DV a = DS(vabs)(x);
  DV lim = fn == HYP_TANH ? 20.0 : wide ? 710.5 : 89.5;
  a = a > lim ? lim : a;
  DV e = 0.0, s, r, q, p;
  DM k;
  if (wide) {
    r = DS(hyp_reduce)(a, &e, &s, &k);
  } else { /* k <= 130: k ln2 rounded once is close enough */
    DV kf = DS(rint_small)(a * 0x1.71547652b82fep0, &k);
    r = DS(mla)(kf, (DV)-0x1.62e42fefa39efp-1, a);
    s = DS(pow2i)(-2 * k);
  }
  DV z = r * r, rz = r * z;
  if (wide) {
    DV z2 = z * z, z4 = z2 * z2;
    q = E5(DS(mla), DV, z, z2, z4, z4, COSH5_D);
    p = E5(DS(mla), DV, z, z2, z4, z4, SINH_D);
  } else {
    q = H3(DS(mla), DV, z, COSH_DF);
    p = H3(DS(mla), DV, z, SINH_DF);
  }
  DV oms = 1.0 - s, ops = 1.0 + s;
  DV n = 0.0, d = 0.0;
  if (fn != HYP_COSH)
    n = (oms + DS(mla)(r, s, r)) +
        DS(mla)(z * oms, q, DS(mla)(rz * ops, p, e * ops));
  if (fn != HYP_SINH)
    d = (ops + DS(mla)(-r, s, r)) +
        DS(mla)(z * ops, q, DS(mla)(rz * oms, p, e * oms));
  DV y = fn == HYP_TANH ? n / d : DS(hyp_scale)(fn == HYP_SINH ? n : d, k);
  return DS(hyp_finish)(x, y, fn);
}

/* The 3.5-ULP double tanh: 1 - 2 / (e^(2a) + 1) for a = |x| >= 0.55, where
 * tanh a >= 1/2 and the error of the quotient counts at most half; below,
 * a + a^3 T(a^2), on a separate path taken when some lane needs it. */
INLINE DV DS(tanh_u35)(DV x) {
  DV a = DS(vabs)(x);
  a = a > 20.0 ? 20.0 : a;
  DV a2 = a + a;
  DM k;
  DV kf = DS(rint_small)(a2 * 0x1.71547652b82fep0, &k);
  DV r = DS(mla)(kf, (DV)-LN2_D_0, a2);
  r = DS(mla)(kf, (DV)-LN2_D_1, r);
  DV z = r * r, z2 = z * z;
  DV em1 = DS(mla)(z, E10(DS(mla), DV, r, z, z2, z2 * z2, EXP_D), r);
  /* 2 / (e^(2a) + 1) = 2^(1-k) / (e^r + 2^-k) */
  DV y = 1.0 - DS(pow2i)(1 - k) / (em1 + (1.0 + DS(pow2i)(-k)));
  DM small = a < 0.55;
  if (__builtin_expect(DS(any)(small), 0)) {
    DV w = a * a;
    y = small ? DS(mla)(a * w, H10(DS(mla), DV, w, TANH_D), a) : y;
  }
  return DS(hyp_finish)(x, y, HYP_TANH);
}

#else
#define HYP_SINH 0
#define HYP_COSH 1
#define HYP_TANH 2

#define VM_HYPERBOLIC_GENERIC
#define VM_DOUBLE_GENERIC "vmath_hyperbolic.h"
#include "vmath_double_widths.h"
#undef VM_HYPERBOLIC_GENERIC

/* The 3.5-ULP single-precision tanh, as tanh_u35 in float. */
INLINE vfloat tanhf_u35(vfloat x) {
  vfloat a = absf(x);
  a = a > 10.0f ? 10.0f : a;
  vfloat a2 = a + a;
  vint k;
  vfloat kf = rintf_small(a2 * 0x1.715476p0f, &k);
  vfloat r = mlaf(kf, (vfloat)-LN2_F_0, a2);
  r = mlaf(kf, (vfloat)-LN2_F_1, r);
  vfloat z = r * r, z2 = z * z;
  vfloat em1 = mlaf(z, E5(mlaf, vfloat, r, z, z2, z2, EXP_F), r);
  vfloat y = 1.0f - pow2if(1 - k) / (em1 + (1.0f + pow2if(-k)));
  vint small = a < 0.55f;
  if (__builtin_expect(anyf(small), 0)) {
    vfloat w = a * a;
    y = small ? mlaf(a * w, H5(mlaf, vfloat, w, TANH_F), a) : y;
  }
  return nan_throughf(x, copysignf_(y, x));
}

/* The 3.5-ULP single-precision sinh and cosh, as hyp_plain in float. */
INLINE vfloat hypf_u35(vfloat x, int fn) {
  vfloat a = absf(x);
  a = a > 89.5f ? 89.5f : a;
  vint k;
  vfloat kf = rintf_small(a * 0x1.715476p0f, &k);
  vfloat r = mlaf(kf, (vfloat)-LN2_F_0, a);
  r = mlaf(kf, (vfloat)-LN2_F_1, r);
  vfloat s = pow2if(-2 * (k > 63 ? 63 : k));
  vfloat z = r * r, rz = r * z;
  vfloat q = H3(mlaf, vfloat, z, COSH_F), p = H2(mlaf, vfloat, z, SINH_F);
  vfloat oms = 1.0f - s, ops = 1.0f + s;
  vfloat v;
  if (fn == HYP_SINH)
    v = (oms + mlaf(r, s, r)) + mlaf(z * oms, q, rz * ops * p);
  else
    v = (ops + mlaf(-r, s, r)) + mlaf(z * ops, q, rz * oms * p);
  /* v 2^(k-1), k <= 129 */
  vfloat y;
  if (__builtin_expect(!anyf(k > 128), 1))
    y = v * pow2if(k - 1);
  else
    y = ldexp2f(v, k - 1);
  if (fn == HYP_SINH)
    y = copysignf_(y, x);
  return nan_throughf(x, y);
}

#if VM_LANES_D
INLINE vdouble xsinh_d(vdouble x) { return hyp_u10_d(x, HYP_SINH); }
INLINE vdouble xcosh_d(vdouble x) { return hyp_u10_d(x, HYP_COSH); }
INLINE vdouble xtanh_d(vdouble x) { return hyp_u10_d(x, HYP_TANH); }
INLINE vdouble xsinh_u35_d(vdouble x) { return hyp_plain_d(x, HYP_SINH, 1); }
INLINE vdouble xcosh_u35_d(vdouble x) { return hyp_plain_d(x, HYP_COSH, 1); }
INLINE vdouble xtanh_u35_d(vdouble x) { return tanh_u35_d(x); }
#endif
INLINE vfloat xsinhf(vfloat x) {
  return from_df(hyp_plain_df(to_df(x), HYP_SINH, 0));
}
INLINE vfloat xcoshf(vfloat x) {
  return from_df(hyp_plain_df(to_df(x), HYP_COSH, 0));
}
INLINE vfloat xtanhf(vfloat x) {
  return from_df(hyp_plain_df(to_df(x), HYP_TANH, 0));
}
INLINE vfloat xsinhf_u35(vfloat x) { return hypf_u35(x, HYP_SINH); }
INLINE vfloat xcoshf_u35(vfloat x) { return hypf_u35(x, HYP_COSH); }
INLINE vfloat xtanhf_u35(vfloat x) { return tanhf_u35(x); }

#undef HYP_SINH
#undef HYP_COSH
#undef HYP_TANH
#endif
