/* cbrt, hypot and erfc: the forms that do without double-double arithmetic.
 * Included from vmath.h after the float and double helpers. */

/* cbrt(m) for m in [1, 2) and the cube roots of 2 and 4. */
#define CBRT2_D 0x1.428a2f98d728bp+0
#define CBRT4_D 0x1.965fea53d6e3dp+0

/* a_r for r in {0, 1, 2} (masks r1, r2), by bit operations. */
INLINE vfloat sel3f(vint r1, vint r2, float a0, float a1, float a2) {
  vint b0 = bitsf((vfloat)a0);
  return fbits(b0 ^ (r1 & (bitsf((vfloat)a1) ^ b0)) ^
               (r2 & (bitsf((vfloat)a2) ^ b0)));
}

/* Single precision natively, within 0.83 ULP (every float checked): n =
 * m 2^(3q + r) with m in [1, 2), r in {0, 1, 2}; cbrt m = c_0 + v P(v),
 * v = m - 3/2, and the factor 2^(r/3) applied as (2^(r/3) c_0) +
 * 2^(r/3) v P(v) with its first part as a float-float, so that only the
 * last addition rounds at the scale of the result. n is positive and
 * normal, 2^s times |x|. */
#define CBRT_K(c) ((float)(CBRT_D_0 * (c)))
#define CBRT_KL(c) ((float)(CBRT_D_0 * (c) - (double)CBRT_K(c)))
#define CBRT_FS_0 ((float)CBRT_D_1)
#define CBRT_FS_1 ((float)CBRT_D_2)
#define CBRT_FS_2 ((float)CBRT_D_3)
#define CBRT_FS_3 ((float)CBRT_D_4)
#define CBRT_FS_4 ((float)CBRT_D_5)
#define CBRT_FS_5 ((float)CBRT_D_6)
#define CBRT_FS_6 ((float)CBRT_D_7)
#define CBRT_FS_7 ((float)CBRT_D_8)
INLINE vfloat cbrt_kernelf(vfloat x, vfloat n, vint s) {
  vint e = (bitsf(n) >> 23) - 127 - s;
  vint q; /* floor(e / 3): (e - 1) / 3 is at least 1/6 from a half */
  rintf_small(__builtin_convertvector(e - 1, vfloat) * (1.0f / 3.0f), &q);
  vint r = e - 3 * q;
  vfloat m = fbits((bitsf(n) & 0x007fffff) | 0x3f800000);
  vfloat v = m - 1.5f;
  vfloat t = v * H8(mlaf, vfloat, v, CBRT_FS);
  vint r1 = r == 1, r2 = r == 2;
  vfloat c = sel3f(r1, r2, 1.0f, (float)CBRT2_D, (float)CBRT4_D);
  vfloat kh = sel3f(r1, r2, CBRT_K(1.0), CBRT_K(CBRT2_D), CBRT_K(CBRT4_D));
  vfloat kl =
      sel3f(r1, r2, CBRT_KL(1.0), CBRT_KL(CBRT2_D), CBRT_KL(CBRT4_D));
  vfloat y = kh + mlaf(c, t, kl);
  /* 2^q with the sign of x */
  return y * fbits(((q + 127) << 23) | (bitsf(x) & (int)0x80000000));
}

/* Zeros, infinities, NaNs and subnormals on a path taken only when some
 * lane needs it. */
INLINE vfloat xcbrtf(vfloat x) {
  vfloat ax = absf(x);
  if (__builtin_expect(!anyf(~((ax >= 0x1p-126f) & (ax < __builtin_inff()))),
                       1))
    return cbrt_kernelf(x, ax, 0);
  vint sub = ax < 0x1p-126f;
  vfloat out = cbrt_kernelf(x, sub ? ax * 0x1p24f : ax, sub & 24);
  out = ((ax == 0.0f) | (ax == __builtin_inff())) ? x : out;
  return nan_throughf(x, out);
}

#if VM_LANES_D
/* Double precision within 3.5 ULP: the polynomial, then one Newton step
 * y + (M - y^3) / (3 y^2) on M = m 2^r in [1, 8). */
INLINE vdouble sel3_d(vmask r1, vmask r2, double a0, double a1, double a2) {
  vmask b0 = bits_d((vdouble)a0);
  return dbits_d(b0 ^ (r1 & (bits_d((vdouble)a1) ^ b0)) ^
                 (r2 & (bits_d((vdouble)a2) ^ b0)));
}
INLINE vdouble cbrt_kernel_d(vdouble x, vdouble n, vmask s) {
  vmask e = (bits_d(n) >> 52) - 1023 - s;
  vdouble ed = __builtin_convertvector(narrow_d(e), vdouble);
  vmask q;
  vdouble qd = rint_small_d((ed - 1.0) * (1.0 / 3.0), &q);
  vdouble rd = ed - 3.0 * qd;
  vmask mant = bits_d(n) & 0x000fffffffffffffLL;
  vdouble m = dbits_d(mant | 0x3ff0000000000000LL);
  vdouble M = dbits_d(mant | ((1023 + e - 3 * q) << 52));
  vdouble y = H9(mla_d, vdouble, m - 1.5, CBRT_D);
  y = y * sel3_d(rd == 1.0, rd == 2.0, 1.0, CBRT2_D, CBRT4_D);
  vdouble y2 = y * y;
  vdouble d = mla_d(-y2, y, M);
  y = y + d / (3.0 * y2);
  return y * dbits_d(((q + 1023) << 52) |
                     (bits_d(x) & (long long)0x8000000000000000ULL));
}
INLINE vdouble xcbrt_u35_d(vdouble x) {
  vdouble ax = vabs_d(x);
  if (__builtin_expect(
          !any_d(~((ax >= 0x1p-1022) & (ax < __builtin_inf()))), 1))
    return cbrt_kernel_d(x, ax, 0);
  vmask sub = ax < 0x1p-1022;
  vdouble out = cbrt_kernel_d(x, sub ? ax * 0x1p54 : ax, sub & 54);
  out = ((ax == 0.0) | (ax == __builtin_inf())) ? x : out;
  return nan_through_d(x, out);
}
#endif

/* hypot: the larger of |x|, |y| scaled by a power of two into [1/2, 1) (the
 * exponent clamped so that both scales are normal), the root of the sum of
 * the squares, scaled back. The scaling is exact while the squares are
 * normal, so lanes in the middle range give the same bits without it. */
#if VM_LANES_D
INLINE vdouble xhypot_u35_d(vdouble x, vdouble y) {
  vdouble ax = vabs_d(x), ay = vabs_d(y);
  vdouble a = ax > ay ? ax : ay, b = ax > ay ? ay : ax;
  vmask mid = (ax < 0x1p400) & (ay < 0x1p400) & (a > 0x1p-400);
  if (__builtin_expect(!any_d(~mid), 1))
    return __builtin_elementwise_sqrt(mla_d(a, a, b * b));
  vdouble ac = a < 0x1p-1022 ? 0x1p-1022 : (a > 0x1p1021 ? 0x1p1021 : a);
  vmask eb = bits_d(ac) & 0x7ff0000000000000LL;
  vdouble s = dbits_d(0x7fd0000000000000LL - eb);
  vdouble u = dbits_d(eb + 0x0010000000000000LL);
  vdouble as = a * s, bs = b * s;
  vdouble r = __builtin_elementwise_sqrt(mla_d(as, as, bs * bs)) * u;
  r = nan_through_d(x, nan_through_d(y, r));
  vmask inf = (ax == __builtin_inf()) | (ay == __builtin_inf());
  return inf ? __builtin_inf() : r;
}
#endif

INLINE vfloat xhypotf_u35(vfloat x, vfloat y) {
  vfloat ax = absf(x), ay = absf(y);
  vfloat a = ax > ay ? ax : ay, b = ax > ay ? ay : ax;
  vint mid = (ax < 0x1p40f) & (ay < 0x1p40f) & (a > 0x1p-40f);
  if (__builtin_expect(!anyf(~mid), 1))
    return __builtin_elementwise_sqrt(mlaf(a, a, b * b));
  vfloat ac = a < 0x1p-126f ? 0x1p-126f : (a > 0x1p125f ? 0x1p125f : a);
  vint eb = bitsf(ac) & 0x7f800000;
  vfloat s = fbits(0x7e800000 - eb);
  vfloat u = fbits(eb + 0x00800000);
  vfloat as = a * s, bs = b * s;
  vfloat r = __builtin_elementwise_sqrt(mlaf(as, as, bs * bs)) * u;
  r = nan_throughf(x, nan_throughf(y, r));
  vint inf = (ax == __builtin_inff()) | (ay == __builtin_inff());
  return inf ? __builtin_inff() : r;
}

/* Single precision within 0.51 ULP: the squares are exact in double
 * precision and cannot overflow or underflow there, so the root of their
 * sum is rounded twice, first to 53 bits. */
INLINE vfloat xhypotf(vfloat x, vfloat y) {
  vdf a = to_df(x), b = to_df(y);
  vfloat r = from_df(__builtin_elementwise_sqrt(mla_df(a, a, b * b)));
  r = nan_throughf(x, nan_throughf(y, r));
  vint inf = (absf(x) == __builtin_inff()) | (absf(y) == __builtin_inff());
  return inf ? __builtin_inff() : r;
}

/* Single-precision erfc within 0.6 ULP, in double precision without
 * double-double arithmetic: erfc |x| = e^(-x^2) t Q(t), t = 2 / (2 + |x|),
 * with x^2 exact and e^(-x^2) within 2^-28; 2 - erfc |x| for negative x.
 * Beyond 10.08 (t below the fitted interval) the result is below half the
 * smallest subnormal and rounds to zero. */
INLINE vfloat xerfcf(vfloat xf) {
  vdf x = to_df(xf);
  vdf ax = vabs_df(x);
  vdf a = ax < 10.08 ? ax : 10.08;
  vdf t = 2.0 / (2.0 + a);
  vdf g = t * H12(mla_df, vdf, t - 0.58 /* the middle of the fit */, ERFC_T_DF);
  vdf s = a * a;
  vmaskdf k;
  vdf kd = rint_small_df(s * -0x1.71547652b82fep0, &k);
  vdf rr = mla_df(kd, (vdf)-LN2_D_0, -s);
  rr = mla_df(kd, (vdf)-LN2_D_1, rr);
  vdf e = mla_df(rr * rr, H5(mla_df, vdf, rr, EXP_DF), rr) + 1.0;
  vdf ec = (e * g) * pow2i_df(k);
  vdf y = bits_df(x) < 0 ? 2.0 - ec : ec;
  return nan_throughf(xf, from_df(y));
}
