/* Double-precision functions. */
#if VM_LANES_D

typedef struct {
  vdouble s, c;
} vdouble_sc;

#define MLA mla_d
#define VD vdouble
typedef dd_d vdd;

/* 1 + c*r + r^2*p in a little more than double precision, c = ch + cl with
 * ch of 26 bits; e is a correction to add to r. */
INLINE vdouble exp_finish_d(vdouble r, vdouble e, vdouble ch, vdouble cl,
                            vdouble p) {
  vdouble rh = dbits_d(bits_d(r) & (long long)0xfffffffff8000000ULL);
  vdouble rl = r - rh;
  vdouble t = rh * ch;
  vdouble u = MLA(r * r, p, MLA(rl + e, ch, r * cl));
  vdouble y = 1.0 + t;
  return y + (((1.0 - y) + t) + u);
}

/* The same with fused multiply-add, c = ch + cl a double-double: the
 * rounding error of 1 + r*ch is recovered exactly. */
INLINE vdouble exp_finish_fma_d(vdouble r, vdouble e, vdouble ch, vdouble cl,
                                vdouble p) {
  vdouble a = MLA(r, ch, (VD)1.0);
  vdouble ea = MLA(r, ch, 1.0 - a);
  vdouble tail = MLA(r, MLA(r, p, cl), MLA(e, ch, ea));
  return a + tail;
}

/* e^(r + e) for |r| <= ln2/2 (a little more). */
INLINE vdouble exp_kernel_d(vdouble r, vdouble e) {
  vdouble r2 = r * r, r4 = r2 * r2;
  vdouble p = r2 * E10(MLA, VD, r, r2, r4, r4 * r4, EXP_D);
  vdouble y = 1.0 + r;
  return y + (((1.0 - y) + r) + (p + MLA(e, r + p, e)));
}

/* The same for |e| below an ulp of r: e * r is negligible. */
INLINE vdouble exp_kernel_small_d(vdouble r, vdouble e) {
  vdouble r2 = r * r;
  vdouble p = Q10(MLA, VD, r, r2, EXP_D);
  /* 1 + r rounded, its error recovered. */
  vdouble y = 1.0 + r;
  return y + MLA(r2, p, ((1.0 - y) + r) + e);
}

INLINE vdouble xexp_d(vdouble x) {
  vdouble x0 = x;
  x = x > 710.0 ? 710.0 : x;
  x = x < -746.0 ? -746.0 : x;
  vmask n;
  vdouble q = rint_small_d(x * 0x1.71547652b82fep0, &n);
  vdouble r = MLA(q, (VD)-LN2_D_0, x);
  vdouble r2 = MLA(q, (VD)-LN2_D_1, r);
  vdouble e = (r - r2) - q * LN2_D_1;
  return nan_through_d(x0, exp_scale_d(exp_kernel_small_d(r2, e), n));
}

INLINE vdouble xexp2_d(vdouble x) {
  vdouble x0 = x;
  x = x > 1025.0 ? 1025.0 : x;
  x = x < -1080.0 ? -1080.0 : x;
  vmask n;
  vdouble r = x - rint_small_d(x, &n);
  vdouble p = Q10(MLA, VD, r, r * r, EXP2_D);
#if VM_FMA
  return nan_through_d(
      x0, exp_scale_d(
              exp_finish_fma_d(r, (VD)0.0, (VD)LN2_DD_0, (VD)LN2_DD_1, p), n));
#else
  return nan_through_d(
      x0, exp_scale_d(exp_finish_d(r, (VD)0.0, (VD)LN2_H_D_0, (VD)LN2_H_D_1, p),
                      n));
#endif
}

INLINE vdouble xexp10_d(vdouble x) {
  vdouble x0 = x;
  x = x > 310.0 ? 310.0 : x;
  x = x < -330.0 ? -330.0 : x;
  vmask n;
  vdouble q = rint_small_d(x * 0x1.a934f0979a371p1, &n);
  vdouble r = MLA(q, (VD)-LOG10_2_D_0, x);
  vdouble r2 = MLA(q, (VD)-LOG10_2_D_1, r);
  /* The rounding error of the second step. */
  vdouble e = (r - r2) - q * LOG10_2_D_1;
  vdouble p = Q10(MLA, VD, r2, r2 * r2, EXP10_D);
#if VM_FMA
  return nan_through_d(
      x0,
      exp_scale_d(exp_finish_fma_d(r2, e, (VD)LN10_DD_0, (VD)LN10_DD_1, p), n));
#else
  return nan_through_d(
      x0,
      exp_scale_d(exp_finish_d(r2, e, (VD)LN10_H_D_0, (VD)LN10_H_D_1, p), n));
#endif
}

INLINE vdouble xexp2_u35_d(vdouble x) {
  vdouble x0 = x;
  x = x > 1025.0 ? 1025.0 : x;
  x = x < -1080.0 ? -1080.0 : x;
  vmask n;
  vdouble r = x - rint_small_d(x, &n);
  vdouble r2 = r * r;
  vdouble p = r2 * Q10(MLA, VD, r, r2, EXP2_D);
  return nan_through_d(
      x0, exp_scale_d(1.0 + MLA(r, (VD)0x1.62e42fefa39efp-1, p), n));
}

INLINE vdouble xexp10_u35_d(vdouble x) {
  vdouble x0 = x;
  x = x > 310.0 ? 310.0 : x;
  x = x < -330.0 ? -330.0 : x;
  vmask n;
  vdouble q = rint_small_d(x * 0x1.a934f0979a371p1, &n);
  vdouble r = MLA(q, (VD)-LOG10_2_D_0, x);
  r = MLA(q, (VD)-LOG10_2_D_1, r);
  vdouble r2 = r * r;
  vdouble p = r2 * Q10(MLA, VD, r, r2, EXP10_D);
  return nan_through_d(
      x0, exp_scale_d(1.0 + MLA(r, (VD)0x1.26bb1bbb55516p1, p), n));
}

/* log(1+f) = f - f^2/2 + s*(f^2/2 + R(s^2)) with s = f/(2+f): the parts
 * common to log, log2 and log10. */
typedef struct {
  vdouble f, hfsq, r;
  vmask k;
} log_parts_d;

INLINE log_parts_d log_parts(vdouble x) {
  log_parts_d p;
  vdouble m = log_reduce_d(x, &p.k);
  p.f = m - 1.0;
  vdouble s = p.f / (2.0 + p.f);
  vdouble z = s * s;
  vdouble z2 = z * z, z4 = z2 * z2;
  vdouble R = z * E7(MLA, VD, z, z2, z4, z4, LOG_D);
  p.hfsq = 0.5 * p.f * p.f;
  p.r = s * (p.hfsq + R);
  return p;
}

/* Special values of the logarithms: NaN below zero, -inf at zero, x for
 * +inf and NaN. */
INLINE vdouble log_special_d(vdouble x, vdouble y) {
  y = x == 0.0 ? -__builtin_inf() : y;
  y = x < 0.0 ? __builtin_nan("") : y;
  y = x == __builtin_inf() ? x : y;
  return nan_through_d(x, y);
}

INLINE vdouble xlog_d(vdouble x) {
  log_parts_d p = log_parts(x);
  vdouble k = __builtin_convertvector(narrow_d(p.k), vdouble);
  vdouble y = k * LN2_D_0 - ((p.hfsq - (p.r + k * LN2_D_1)) - p.f);
  return log_special_d(x, y);
}

/* hi + lo = log(1+f), hi with 32 low bits clear so that products by the
 * 21-bit constants are exact. */
INLINE vdd log_hilo_d(log_parts_d p) {
  vdd v;
  v.h = dbits_d(bits_d(p.f - p.hfsq) & (long long)0xffffffff00000000ULL);
  v.l = ((p.f - v.h) - p.hfsq) + p.r;
  return v;
}

INLINE vdouble xlog2_d(vdouble x) {
  log_parts_d p = log_parts(x);
  vdd v = log_hilo_d(p);
  vdouble k = __builtin_convertvector(narrow_d(p.k), vdouble);
  vdouble hi = v.h * INV_LN2_D_0;
  vdouble lo = (v.l + v.h) * INV_LN2_D_1 + v.l * INV_LN2_D_0;
  vdouble w = k + hi;
  lo = lo + ((k - w) + hi);
  return log_special_d(x, lo + w);
}

INLINE vdouble xlog2_u35_d(vdouble x) {
  log_parts_d p = log_parts(x);
  vdouble k = __builtin_convertvector(narrow_d(p.k), vdouble);
  vdouble l = p.f - (p.hfsq - p.r);
  return log_special_d(x, MLA(l, (VD)0x1.71547652b82fep0, k));
}

INLINE vdouble xlog10_d(vdouble x) {
  log_parts_d p = log_parts(x);
  vdd v = log_hilo_d(p);
  vdouble k = __builtin_convertvector(narrow_d(p.k), vdouble);
  vdouble hi = v.h * INV_LN10_D_0;
  vdouble y2 = k * LOG10_2_D_0;
  vdouble lo =
      k * LOG10_2_D_1 + (v.l + v.h) * INV_LN10_D_1 + v.l * INV_LN10_D_0;
  vdouble w = y2 + hi;
  lo = lo + ((y2 - w) + hi);
  return log_special_d(x, lo + w);
}

/* exp(t.h + t.l) for |t.h| <= 1100. */
INLINE vdouble pow_exp_d(vdd t) {
  vmask n;
  vdouble q = rint_small_d(t.h * 0x1.71547652b82fep0, &n);
  vdouble r = MLA(q, (VD)-LN2_D_0, t.h);
  vdouble r2 = MLA(q, (VD)-LN2_D_1, r);
  vdouble c = ((r - r2) - q * LN2_D_1) + t.l;
  return exp_scale_d(exp_kernel_d(r2, c), n);
}

/* Every case, including the special values. */
INLINE vdouble xpow_full_d(vdouble x, vdouble y) {
  vdouble ax = vabs_d(x);
  vmask fin = (ax != 0.0) & (ax < __builtin_inf());
  vdd l = log_dd_d(fin ? ax : 1.0);
  l.h = ax == 0.0 ? -__builtin_inf() : l.h;
  l.h = ax == __builtin_inf() ? __builtin_inf() : l.h;
  vdd t = two_prod_d(y, l.h);
  t.l = MLA(y, l.l, t.l);
  vmask big = ~(vabs_d(t.h) <= 1100.0);
  t.h = big ? y * l.h : t.h;
  /* |x| = 1: log x = 0, and the split products of a huge y overflow. */
  t.l = (big | ~fin | (ax == 1.0)) ? 0.0 : t.l;
  t.h = t.h > 1100.0 ? 1100.0 : t.h;
  t.h = t.h < -1100.0 ? -1100.0 : t.h;
  return pow_special_d(x, y, pow_exp_d(t));
}

/* Finite positive x other than 1 and |y log x| <= 1100 need none of the
 * special cases (and give the same bits as the full path). */
INLINE vdouble xpow_d(vdouble x, vdouble y) {
  vmask ok = (x > 0.0) & (x < __builtin_inf()) & (x != 1.0);
  vdd l = log_dd_d(ok ? x : 1.0);
  vdd t = two_prod_d(y, l.h);
  t.l = MLA(y, l.l, t.l);
  ok = ok & (vabs_d(t.h) <= 1100.0);
  if (__builtin_expect(any_d(~ok), 0))
    return xpow_full_d(x, y);
  return pow_exp_d(t);
}

/* Cody-Waite reduction by pi/2 for |x| < 2^28 (pi/2 in five parts: the
 * error of q times the last must stay far below the r of the arguments
 * nearest to multiples of pi/2), Payne-Hanek beyond: x = q*pi/2 + r, r as a
 * double-double. */
INLINE vdd reduce_pio2_d(vdouble x, vint2 *quadrant) {
  vmask qi;
  vdouble q = rint_small_d(x * 0x1.45f306dc9c883p-1, &qi);
  vdouble t = MLA(q, (VD)-PIO2_D5_0, x);
  t = MLA(q, (VD)-PIO2_D5_1, t);
  vdd u = two_sum_d(t, q * -PIO2_D5_2);
  vdd v = two_sum_d(u.h, q * -PIO2_D5_3);
  vdd r = two_sum_d(v.h, q * -PIO2_D5_4);
  r.l = r.l + (v.l + u.l);
  r = fast_two_sum_d(r.h, r.l);
  *quadrant = narrow_d(qi);
  vmask big = (vabs_d(x) >= 0x1p28) & (vabs_d(x) < __builtin_inf());
  if (__builtin_expect(any_d(big), 0)) {
    vint2 pq;
    vdd p = rempi_d(x, &pq);
    r.h = big ? p.h : r.h;
    r.l = big ? p.l : r.l;
    *quadrant = narrow_d(big) ? pq : *quadrant;
  }
  return r;
}

typedef dd_sc_d vdd_sc;

/* sincos over reduce_pio2_d and the double-double kernel: beyond 2^10 for
 * the forms without fused multiply-add, and the Payne-Hanek branch of the
 * sine and cosine with. */
INLINE vdouble_sc sincos_dd_d(vdouble x) {
  vint2 q;
  vdd r = reduce_pio2_d(x, &q);
  vdd_sc k = sincos_kernel_d(r);
  vdouble s = k.s.h + k.s.l, c = k.c.h + k.c.l;
  vmask odd = widen_d((q & 1) != 0);
  vdouble_sc o;
  o.s = odd ? c : s;
  o.c = odd ? s : c;
  o.s = (widen_d((q & 2) != 0)) ? -o.s : o.s;
  o.c = (widen_d(((q + 1) & 2) != 0)) ? -o.c : o.c;
  o.s = x == 0.0 ? x : o.s;
  return o;
}

/* sin and cos of x = q*pi/2 + r from s = sin r and c = cos r, qi holding the
 * low bits of q: (c, -s), (-s, -c), (-c, s) for q = 1, 2, 3 (mod 4), s negated
 * for q = 1, 2 and c for q = 2, 3 before the exchange of the odd quadrants. */
INLINE vdouble_sc sincos_quadrant_d(vdouble s, vdouble c, vmask qi) {
  vmask odd = qi << 63;
  vmask nc = (qi << 62) & (long long)(1ULL << 63);
  s = dbits_d(bits_d(s) ^ (nc ^ odd));
  c = dbits_d(bits_d(c) ^ nc);
  vdouble_sc o;
  o.s = odd ? c : s;
  o.c = odd ? s : c;
  return o;
}

#if VM_FMA
/* With fused multiply-add. x = k*P + r for an integral k (|k| < 2^29) and
 * P = pi/2 (scale 1) or pi (scale 2) in three parts a + b + c of 53 bits: r as
 * a double-double. x - k*a is exact when |x| >= 1 (x and k*a are multiples of
 * 2^-52 and |r| < 2) and below (k = 0, or +-1 for pi/2 with x - k*a on the
 * grid of x and below 1); u - k*b is a fast two-sum, u being a multiple of
 * 2^-52 whenever |u| < |k*b|. */
INLINE vdd cw_fma_d(vdouble x, vdouble k, double scale) {
  vdouble u = MLA(k, (VD)(-scale * PIO2_T_0), x);
  vdouble ph = k * (scale * PIO2_T_1);
  vdouble pl = MLA(k, (VD)(scale * PIO2_T_1), -ph);
  vdd r;
  r.h = u - ph;
  r.l = ((u - r.h) - ph) - MLA(k, (VD)(scale * PIO2_T_2), pl);
  return r;
}

/* Round to nearest for |x| < 2^51: x + 1.5*2^52, whose low bits are those of
 * the integer. */
#define VM_RINT_MAGIC 0x1.8p52

/* The lanes for Payne-Hanek (and the non-finite ones). */
INLINE vmask trig_big_d(vdouble x) { return ~(vabs_d(x) < 0x1p28); }

/* r and the quadrant bits qi of x = q*pi/2 + r by Payne-Hanek in the finite
 * lanes of big. */
INLINE void trig_big_pio2_d(vdouble x, vmask big, vdd *r, vmask *qi) {
  big = big & (vabs_d(x) < __builtin_inf());
  vint2 pq;
  vdd p = rempi_d(x, &pq);
  r->h = big ? p.h : r->h;
  r->l = big ? p.l : r->l;
  *qi = big ? widen_d(pq) : *qi;
}

/* sin(r) for r = rh + rl, |r| <= pi/2 (a little more): r + r^3 S(r^2) with
 * S = -1/6 + z P(z), as rh (a + lo) + rl cos(rh), a = 1 - rh^2/6 rounded and
 * lo what is left, the last product and sum in one rounding. The leading term
 * of P is added alone, its product exact but for z^2. */
#define SIN_PIO2_TT_0 SIN_PIO2_T_D_1
#define SIN_PIO2_TT_1 SIN_PIO2_T_D_2
#define SIN_PIO2_TT_2 SIN_PIO2_T_D_3
#define SIN_PIO2_TT_3 SIN_PIO2_T_D_4
#define SIN_PIO2_TT_4 SIN_PIO2_T_D_5
#define SIN_PIO2_TT_5 SIN_PIO2_T_D_6
#define SIN_PIO2_TT_6 SIN_PIO2_T_D_7
INLINE vdouble sin_pio2_dd_d(vdd r) {
  vdouble zh = r.h * r.h, zl = MLA(r.h, r.h, -zh);
  vdouble p = H7(MLA, VD, zh, SIN_PIO2_TT);
  vdouble a = MLA(zh, (VD)-SIXTH_D_0, (VD)1.0);
  vdouble e = MLA(zh, (VD)-SIXTH_D_0, 1.0 - a); /* exact: a is in [0.5, 1] */
  vdouble z2 = zh * zh;
  vdouble lo = MLA(zl, (VD)-SIXTH_D_0, e);
  lo = MLA(zh, (VD)-SIXTH_D_1, lo);
  lo = MLA(z2 * zh, p, lo);
  /* r^4 = z2 + the rounding error of zh^2 + 2 zh zl */
  lo = MLA(MLA(zh + zh, zl, MLA(zh, zh, -z2)), (VD)SIN_PIO2_T_D_0, lo);
  lo = MLA(z2, (VD)SIN_PIO2_T_D_0, lo);
  vdouble c = MLA(z2, (VD)(1.0 / 24), MLA(zh, (VD)-0.5, (VD)1.0));
  return MLA(r.h, a, MLA(r.h, lo, r.l * c));
}

INLINE vdouble xsin_u10_d(vdouble x) {
  /* x = q*pi + r: sin x = (-1)^q sin r. */
  vdouble t = MLA(x, (VD)0x1.45f306dc9c883p-2, (VD)VM_RINT_MAGIC);
  vdouble q = t - VM_RINT_MAGIC;
  vdouble y = sin_pio2_dd_d(cw_fma_d(x, q, 2.0));
  y = dbits_d(bits_d(y) ^ (bits_d(t) << 63));
  vmask big = trig_big_d(x);
  if (__builtin_expect(any_d(big), 0))
    y = big ? sincos_dd_d(x).s : y;
  return x == 0.0 ? x : y;
}

INLINE vdouble xcos_u10_d(vdouble x) {
  /* x = (h + 1/2) pi - r, k = 2h + 1: cos x = (-1)^h sin r. */
  vdouble t = (MLA(x, (VD)0x1.45f306dc9c883p-2, (VD)-0.5) + VM_RINT_MAGIC);
  vdouble k = MLA(t - VM_RINT_MAGIC, (VD)2.0, (VD)1.0);
  /* r = k*pi/2 - x; s = k*a - x is exact for |x| >= 1 and a fast two-sum
   * (k = +-1) below, whose error e recovers. */
  vdouble s = MLA(k, (VD)PIO2_T_0, -x);
  vdouble e = MLA(k, (VD)PIO2_T_0, -s) - x;
  vdouble ph = k * PIO2_T_1;
  vdouble pl = MLA(k, (VD)PIO2_T_1, -ph);
  vdd r;
  r.h = s + ph;
  r.l = (((s - r.h) + ph) + e) + MLA(k, (VD)PIO2_T_2, pl);
  vdouble y = sin_pio2_dd_d(r);
  y = dbits_d(bits_d(y) ^ (bits_d(t) << 63));
  vmask big = trig_big_d(x);
  if (__builtin_expect(any_d(big), 0))
    y = big ? sincos_dd_d(x).c : y;
  return y;
}

INLINE vdouble_sc xsincos_u10_d(vdouble x) {
  vdouble t = MLA(x, (VD)0x1.45f306dc9c883p-1, (VD)VM_RINT_MAGIC);
  vdd r = cw_fma_d(x, t - VM_RINT_MAGIC, 1.0);
  vmask qi = bits_d(t);
  vmask big = trig_big_d(x);
  if (__builtin_expect(any_d(big), 0))
    trig_big_pio2_d(x, big, &r, &qi);
  vdouble zh = r.h * r.h, zl = MLA(r.h, r.h, -zh);
  vdouble hz = 0.5 * zh;
  vdouble ps = H6(MLA, VD, zh, SIN_PIO4_D);
  vdouble pc = H6(MLA, VD, zh, COS_PIO4_D);
  vdouble s = r.h + MLA(r.h * zh, ps, MLA(-hz, r.l, r.l));
  /* cos: 1 - z/2 rounded, the exact error and the rest. */
  vdouble w = 1.0 - hz;
  vdouble cl = MLA(zl, (VD)-0.5, (1.0 - w) - hz);
  cl = MLA(zh * zh, pc, MLA(-r.h, r.l, cl));
  vdouble c = w + cl;
  vdouble_sc o = sincos_quadrant_d(s, c, qi);
  o.s = x == 0.0 ? x : o.s;
  return o;
}

/* tan r = r N(z) / D(z) for |r| <= pi/4, z = r^2, D = 1 - c z with c near
 * 4/pi^2 (D has the pole of tan at pi/2), N = 1 + z P(z); in the odd
 * quadrants -cot r = -D / (r N), one division either way. */
INLINE vdouble xtan_u10_d(vdouble x) {
  vdouble t = MLA(x, (VD)0x1.45f306dc9c883p-1, (VD)VM_RINT_MAGIC);
  vdd r = cw_fma_d(x, t - VM_RINT_MAGIC, 1.0);
  vmask qi = bits_d(t);
  vmask big = trig_big_d(x);
  if (__builtin_expect(any_d(big), 0))
    trig_big_pio2_d(x, big, &r, &qi);
  vmask odd = qi << 63;
  vdouble zh = r.h * r.h, zl = MLA(r.h, r.h, -zh);
  vdouble nz = zh * H8(MLA, VD, zh, TAN_POLE_D);
  /* r N = nh + nl, nh = r + r nz rounded (r - nh is exact). */
  vdouble nh = MLA(r.h, nz, r.h);
  vdouble nl = MLA(r.h, nz, r.h - nh);
  /* D = dh + dl. */
  vdouble dh = MLA(zh, (VD)-TAN_POLE_C_0, (VD)1.0);
  vdouble dl = MLA(zh, (VD)-TAN_POLE_C_0, 1.0 - dh);
  dl = MLA(zl, (VD)-TAN_POLE_C_0, dl);
  vdd n = {odd ? dh : nh, odd ? dl : nl};
  vdd d = {odd ? nh : dh, odd ? nl : dl};
  n.h = dbits_d(bits_d(n.h) ^ odd);
  n.l = dbits_d(bits_d(n.l) ^ odd);
  vdouble inv = 1.0 / d.h;
  vdouble y = n.h * inv;
  vdouble res = MLA(-y, d.h, n.h) + n.l;
  res = MLA(-y, d.l, res);
  /* rl by the Taylor series of tan (and of -cot) to its second order: the
   * derivatives are 1 + y^2 and 2y(1 + y^2). rl is not always small beside
   * rh near multiples of pi/2, where rh has fewer bits. */
  vdouble w = r.l * MLA(y, y, (VD)1.0);
  y = y + MLA(res, inv, MLA(w, r.l * y, w));
  return x == 0.0 ? x : y;
}

INLINE vdouble_sc xsincos_u35_d(vdouble x) {
  vdouble t = MLA(x, (VD)0x1.45f306dc9c883p-1, (VD)VM_RINT_MAGIC);
  vdouble q = t - VM_RINT_MAGIC;
  vdouble r = MLA(q, (VD)-PIO2_T_0, x);
  r = MLA(q, (VD)-PIO2_T_1, r);
  r = MLA(q, (VD)-PIO2_T_2, r);
  vmask qi = bits_d(t);
  vmask big = trig_big_d(x);
  if (__builtin_expect(any_d(big), 0)) {
    vdd rr = {r, (VD)0.0};
    trig_big_pio2_d(x, big, &rr, &qi);
    r = rr.h + rr.l;
  }
  vdouble z = r * r;
  vdouble s = MLA(z * r, H6(MLA, VD, z, SIN_PIO4_D), r);
  vdouble c = MLA(z, MLA(z, H5(MLA, VD, z, COS_PIO4_5_D), (VD)-0.5), (VD)1.0);
  vdouble_sc o = sincos_quadrant_d(s, c, qi);
  o.s = x == 0.0 ? x : o.s;
  return o;
}

INLINE vdouble xtan_u35_d(vdouble x) {
  vdouble t = MLA(x, (VD)0x1.45f306dc9c883p-1, (VD)VM_RINT_MAGIC);
  vdouble q = t - VM_RINT_MAGIC;
  vdouble r = MLA(q, (VD)-PIO2_T_0, x);
  r = MLA(q, (VD)-PIO2_T_1, r);
  r = MLA(q, (VD)-PIO2_T_2, r);
  vmask qi = bits_d(t);
  vmask big = trig_big_d(x);
  if (__builtin_expect(any_d(big), 0)) {
    vdd rr = {r, (VD)0.0};
    trig_big_pio2_d(x, big, &rr, &qi);
    r = rr.h + rr.l;
  }
  vmask odd = qi << 63;
  vdouble z = r * r;
  vdouble n = MLA(r * z, H7(MLA, VD, z, TAN_POLE7_D), r);
  vdouble d = MLA(z, (VD)-TAN_POLE_C_0, (VD)1.0);
  vdouble num = dbits_d(bits_d(odd ? d : n) ^ odd);
  vdouble y = num / (odd ? n : d);
  return x == 0.0 ? x : y;
}

INLINE vdouble xsin_u35_d(vdouble x) {
  vdouble t = MLA(x, (VD)0x1.45f306dc9c883p-2, (VD)VM_RINT_MAGIC);
  vdouble q = t - VM_RINT_MAGIC;
  vdouble r = MLA(q, (VD)(-2 * PIO2_T_0), x);
  r = MLA(q, (VD)(-2 * PIO2_T_1), r);
  r = MLA(q, (VD)(-2 * PIO2_T_2), r);
  vdouble z = r * r;
  vdouble y = MLA(z * r, H8(MLA, VD, z, SIN_PIO2_8_D), r);
  y = dbits_d(bits_d(y) ^ (bits_d(t) << 63));
  vmask big = trig_big_d(x);
  if (__builtin_expect(any_d(big), 0))
    y = big ? sincos_dd_d(x).s : y;
  return x == 0.0 ? x : y;
}

INLINE vdouble xcos_u35_d(vdouble x) {
  vdouble t = (MLA(x, (VD)0x1.45f306dc9c883p-2, (VD)-0.5) + VM_RINT_MAGIC);
  vdouble k = MLA(t - VM_RINT_MAGIC, (VD)2.0, (VD)1.0);
  vdouble r = MLA(k, (VD)PIO2_T_0, -x);
  r = MLA(k, (VD)PIO2_T_1, r);
  r = MLA(k, (VD)PIO2_T_2, r);
  vdouble z = r * r;
  vdouble y = MLA(z * r, H8(MLA, VD, z, SIN_PIO2_8_D), r);
  y = dbits_d(bits_d(y) ^ (bits_d(t) << 63));
  vmask big = trig_big_d(x);
  if (__builtin_expect(any_d(big), 0))
    y = big ? sincos_dd_d(x).c : y;
  return y;
}

#undef VM_RINT_MAGIC
#else
/* Without fused multiply-add, below 2^10 (trig_mid_d beyond): pi/2 in parts
 * of 43, 43 and 53 bits, k times the first two exact for integral |k| < 2^10;
 * x - k*a is exact (Sterbenz), u - k*b a fast two-sum (u is a multiple of
 * 2^-52 for |x| >= 1, k = +-1 or 0 below). Beyond 2^10 the 5-part reductions
 * (reduce_pio2_d, reduce_pio2_plain_d, reduce_pi_d) and Payne-Hanek, each
 * lane for itself: the deterministic forms do not depend on the width. */
#define VM_RINT_MAGIC 0x1.8p52
INLINE vmask trig_mid_d(vdouble x) { return ~(vabs_d(x) < 0x1p10); }

INLINE vdd cw_small_d(vdouble x, vdouble k) {
  vdouble u = x - k * PIO2_S_0;
  vdouble p = k * PIO2_S_1;
  vdd r;
  r.h = u - p;
  r.l = ((u - r.h) - p) - k * PIO2_S_2;
  return r;
}

INLINE vdouble_sc xsincos_u10_d(vdouble x) {
  vdouble t = x * 0x1.45f306dc9c883p-1 + VM_RINT_MAGIC;
  vdd r = cw_small_d(x, t - VM_RINT_MAGIC);
  vdd_sc k = sincos_kernel_d(r);
  vdouble_sc o = sincos_quadrant_d(k.s.h + k.s.l, k.c.h + k.c.l, bits_d(t));
  vmask mid = trig_mid_d(x);
  if (__builtin_expect(any_d(mid), 0)) {
    vdouble_sc b = sincos_dd_d(x);
    o.s = mid ? b.s : o.s;
    o.c = mid ? b.c : o.c;
  }
  o.s = x == 0.0 ? x : o.s;
  return o;
}
INLINE vdouble xsin_u10_d(vdouble x) { return xsincos_u10_d(x).s; }
INLINE vdouble xcos_u10_d(vdouble x) { return xsincos_u10_d(x).c; }

/* tan r = r N(z) / D(z), D = 1 - c z, as with fused multiply-add, in the odd
 * quadrants (odd: the sign bit) -D / (r N): r N and D as double-doubles (z
 * exact, c z exact), the quotient corrected by its residual, rl by the Taylor
 * series to the second order. */
INLINE vdouble tan_pole_dd_d(vdd r, vmask odd) {
  vdd zz = two_prod_d(r.h, r.h);
  vdouble z2 = zz.h * zz.h, z4 = z2 * z2;
  vdouble nz = zz.h * E8(MLA, VD, zz.h, z2, z4, z4, TAN_POLE_D);
  vdouble t = r.h * nz;
  vdd nn = fast_two_sum_d(r.h, t);
  vdd cz = two_prod_d(zz.h, (VD)TAN_POLE_C_0);
  vdd dd = fast_two_sum_d((VD)1.0, -cz.h);
  dd.l = dd.l - (cz.l + TAN_POLE_C_0 * zz.l);
  vdd n = {odd ? dd.h : nn.h, odd ? dd.l : nn.l};
  vdd d = {odd ? nn.h : dd.h, odd ? nn.l : dd.l};
  n.h = dbits_d(bits_d(n.h) ^ odd);
  n.l = dbits_d(bits_d(n.l) ^ odd);
  vdouble inv = 1.0 / d.h;
  vdouble y = n.h * inv;
  vdd p = two_prod_d(y, d.h);
  vdouble res = ((n.h - p.h) - p.l) + (n.l - y * d.l);
  vdouble w = r.l * (y * y + 1.0);
  return y + (res * inv + (w + w * (r.l * y)));
}

/* tan over reduce_pio2_d (beyond 2^10). */
INLINE vdouble tan_dd_d(vdouble x) {
  vint2 q;
  vdd r = reduce_pio2_d(x, &q);
  vdouble y = tan_pole_dd_d(r, widen_d(q) << 63);
  return x == 0.0 ? x : y;
}

INLINE vdouble xtan_u10_d(vdouble x) {
  vdouble t = x * 0x1.45f306dc9c883p-1 + VM_RINT_MAGIC;
  vdd r = cw_small_d(x, t - VM_RINT_MAGIC);
  vdouble y = tan_pole_dd_d(r, bits_d(t) << 63);
  vmask mid = trig_mid_d(x);
  if (__builtin_expect(any_d(mid), 0))
    y = mid ? tan_dd_d(x) : y;
  return x == 0.0 ? x : y;
}

/* The 3.5-ULP forms for 2^10 <= |x| < 2^28. */
/* Cody-Waite reduction by pi/2 in double precision, for |x| < 2^28. */
INLINE vdouble reduce_pio2_plain_d(vdouble x, vint2 *quadrant) {
  vmask qi;
  vdouble q = rint_small_d(x * 0x1.45f306dc9c883p-1, &qi);
  vdouble r = MLA(q, (VD)-PIO2_D5_0, x);
  r = MLA(q, (VD)-PIO2_D5_1, r);
  r = MLA(q, (VD)-PIO2_D5_2, r);
  r = MLA(q, (VD)-PIO2_D5_3, r);
  *quadrant = narrow_d(qi);
  return MLA(q, (VD)-PIO2_D5_4, r);
}

INLINE vdouble_sc sincos_u35_mid_d(vdouble x) {
  vint2 q;
  vdouble r = reduce_pio2_plain_d(x, &q);
  vdouble z = r * r, z2 = z * z, z4 = z2 * z2;
  vdouble s = MLA(z * r, E6(MLA, VD, z, z2, z4, z4, SIN_PIO4_D), r);
  vdouble hz = 0.5 * z, w = 1.0 - hz;
  vdouble c =
      w + (((1.0 - w) - hz) + z2 * E6(MLA, VD, z, z2, z4, z4, COS_PIO4_D));
  vmask odd = widen_d((q & 1) != 0);
  vdouble_sc o;
  o.s = odd ? c : s;
  o.c = odd ? s : c;
  o.s = (widen_d((q & 2) != 0)) ? -o.s : o.s;
  o.c = (widen_d(((q + 1) & 2) != 0)) ? -o.c : o.c;
  vmask big = ~(vabs_d(x) < 0x1p28);
  if (__builtin_expect(any_d(big), 0)) {
    vdouble_sc b = sincos_dd_d(x);
    o.s = big ? b.s : o.s;
    o.c = big ? b.c : o.c;
  }
  o.s = x == 0.0 ? x : o.s;
  return o;
}

/* sin(r) for |r| <= pi/2. */
INLINE vdouble sin_kernel_pio2_d(vdouble r) {
  vdouble z = r * r;
  vdouble z2 = z * z, z4 = z2 * z2;
  vdouble p = E9(MLA, VD, z, z2, z4, z4 * z4, SIN_PIO2_D);
  return MLA(z * r, p, r);
}

/* Reduction by pi, x = q*pi + r, for |x| < 2^28: q = 2*h. */
INLINE vdouble reduce_pi_d(vdouble x, vdouble h2) {
  vdouble r = MLA(h2, (VD)-PIO2_D5_0, x);
  r = MLA(h2, (VD)-PIO2_D5_1, r);
  r = MLA(h2, (VD)-PIO2_D5_2, r);
  r = MLA(h2, (VD)-PIO2_D5_3, r);
  return MLA(h2, (VD)-PIO2_D5_4, r);
}

INLINE vdouble sin_u35_mid_d(vdouble x) {
  vmask qi;
  vdouble q = rint_small_d(x * 0x1.45f306dc9c883p-2, &qi);
  vdouble r = reduce_pi_d(x, q + q);
  vdouble y = sin_kernel_pio2_d(r);
  y = dbits_d(bits_d(y) ^ (qi << 63));
  vmask big = ~(vabs_d(x) < 0x1p28);
  if (__builtin_expect(any_d(big), 0))
    y = big ? sincos_dd_d(x).s : y;
  return x == 0.0 ? x : y;
}

INLINE vdouble cos_u35_mid_d(vdouble x) {
  vmask qi;
  vdouble h = rint_small_d(MLA(x, (VD)0x1.45f306dc9c883p-2, (VD)-0.5), &qi);
  vdouble q = 2.0 * h + 1.0;
  vdouble r = reduce_pi_d(x, q);
  vdouble y = sin_kernel_pio2_d(r);
  y = dbits_d(bits_d(y) ^ ((qi + 1) << 63));
  vmask big = ~(vabs_d(x) < 0x1p28);
  if (__builtin_expect(any_d(big), 0))
    y = big ? sincos_dd_d(x).c : y;
  return x == 0.0 ? 1.0 : y;
}

INLINE vdouble_sc xsincos_u35_d(vdouble x) {
  vdouble t = x * 0x1.45f306dc9c883p-1 + VM_RINT_MAGIC;
  vdouble q = t - VM_RINT_MAGIC;
  vdouble r = ((x - q * PIO2_S_0) - q * PIO2_S_1) - q * PIO2_S_2;
  vdouble z = r * r, z2 = z * z, z4 = z2 * z2;
  vdouble s = MLA(z * r, E6(MLA, VD, z, z2, z4, z4, SIN_PIO4_D), r);
  vdouble c = MLA(z, MLA(z, E5(MLA, VD, z, z2, z4, z4, COS_PIO4_5_D), (VD)-0.5),
                  (VD)1.0);
  vdouble_sc o = sincos_quadrant_d(s, c, bits_d(t));
  vmask mid = trig_mid_d(x);
  if (__builtin_expect(any_d(mid), 0)) {
    vdouble_sc b = sincos_u35_mid_d(x);
    o.s = mid ? b.s : o.s;
    o.c = mid ? b.c : o.c;
  }
  o.s = x == 0.0 ? x : o.s;
  return o;
}

/* tan r = r N(z) / D(z) as with fused multiply-add. */
INLINE vdouble xtan_u35_d(vdouble x) {
  vdouble t = x * 0x1.45f306dc9c883p-1 + VM_RINT_MAGIC;
  vdouble q = t - VM_RINT_MAGIC;
  vdouble r = ((x - q * PIO2_S_0) - q * PIO2_S_1) - q * PIO2_S_2;
  vmask odd = bits_d(t) << 63;
  vdouble z = r * r, z2 = z * z, z4 = z2 * z2;
  vdouble n = MLA(r * z, E7(MLA, VD, z, z2, z4, z4, TAN_POLE7_D), r);
  vdouble d = MLA(z, (VD)-TAN_POLE_C_0, (VD)1.0);
  vdouble num = dbits_d(bits_d(odd ? d : n) ^ odd);
  vdouble y = num / (odd ? n : d);
  vmask mid = trig_mid_d(x);
  if (__builtin_expect(any_d(mid), 0))
    y = mid ? tan_dd_d(x) : y; /* the 4-part reduction loses too much */
  return x == 0.0 ? x : y;
}

INLINE vdouble xsin_u35_d(vdouble x) {
  vdouble t = x * 0x1.45f306dc9c883p-2 + VM_RINT_MAGIC;
  vdouble q = t - VM_RINT_MAGIC;
  vdouble r =
      ((x - q * (2 * PIO2_S_0)) - q * (2 * PIO2_S_1)) - q * (2 * PIO2_S_2);
  vdouble z = r * r;
  vdouble z2 = z * z, z4 = z2 * z2;
  vdouble y = MLA(z * r, E8(MLA, VD, z, z2, z4, z4, SIN_PIO2_8_D), r);
  y = dbits_d(bits_d(y) ^ (bits_d(t) << 63));
  vmask mid = trig_mid_d(x);
  if (__builtin_expect(any_d(mid), 0))
    y = mid ? sin_u35_mid_d(x) : y;
  return x == 0.0 ? x : y;
}

INLINE vdouble xcos_u35_d(vdouble x) {
  vdouble t = (x * 0x1.45f306dc9c883p-2 - 0.5) + VM_RINT_MAGIC;
  vdouble k = 2.0 * (t - VM_RINT_MAGIC) + 1.0;
  vdouble r = ((k * PIO2_S_0 - x) + k * PIO2_S_1) + k * PIO2_S_2;
  vdouble z = r * r;
  vdouble z2 = z * z, z4 = z2 * z2;
  vdouble y = MLA(z * r, E8(MLA, VD, z, z2, z4, z4, SIN_PIO2_8_D), r);
  y = dbits_d(bits_d(y) ^ (bits_d(t) << 63));
  vmask mid = trig_mid_d(x);
  if (__builtin_expect(any_d(mid), 0))
    y = mid ? cos_u35_mid_d(x) : y;
  return y;
}
#undef VM_RINT_MAGIC
#endif

/* fmod, exact: the remainder of the integer mantissas, reduced by up to 50
 * bits of exponent difference per step. */
/* The special cases of fmod over the remainder r of |x| and |y|. */
INLINE vdouble fmod_special_d(vdouble x, vdouble y, vdouble r) {
  vdouble ax = vabs_d(x), ay = vabs_d(y);
  r = copysign_d(r, x);
  r = ax < ay ? x : r;
  return ((ay == 0.0) | (ax == __builtin_inf()) | isnan_d(x) | isnan_d(y))
             ? __builtin_nan("")
             : r;
}

INLINE vdouble xfmod_d(vdouble x, vdouble y) {
  vdouble ax = vabs_d(x), ay = vabs_d(y);
  /* Quotients below 2^51: one exact step. */
  vmask slow = ~(ax < ay * 0x1p51) | (ay < 0x1p-1000) | ~(ax < 0x1p995);
  slow = slow & (ay != 0.0) & (ax < __builtin_inf()) & ~isnan_d(y);
  if (!any_d(slow)) {
    vdouble v = ax / ay;
    vmask qi;
    vdouble q = rint_small_d(v, &qi);
    q = q > v ? q - 1.0 : q;
    vdd p = two_prod_d(q, ay);
    vdouble r = (ax - p.h) - p.l;
    r = r < 0.0 ? r + ay : r;
    r = r >= ay ? r - ay : r;
    return fmod_special_d(x, y, r);
  }
  vmask subx = ax < 0x1p-1022, suby = ay < 0x1p-1022;
  vdouble nx = subx ? ax * 0x1p54 : ax, ny = suby ? ay * 0x1p54 : ay;
  vmask ex = (bits_d(nx) >> 52) - (subx & 54);
  vmask ey = (bits_d(ny) >> 52) - (suby & 54);
  const long long mant = 0x000fffffffffffffLL, one = 1LL << 52;
  vmask mx = (bits_d(nx) & mant) | one, my = (bits_d(ny) & mant) | one;
  vmask d = ex - ey;
  vmask r = mx >= my ? mx - my : mx;
  vdouble myd = dbits_d((my >> 1) | 0x4330000000000000LL) - 0x1p52;
  vmask active = (ax >= ay) & (d > 0) & (ay != 0.0) & (ax < __builtin_inf());
  d = active ? d : 0;
  while (any_d(d > 0)) {
    vmask s = d > 50 ? 50 : d;
    vdouble rd = dbits_d((r >> 1) | 0x4330000000000000LL) - 0x1p52;
    vdouble v = rd * pow2i_d(s) / myd;
    vmask qi;
    vdouble qf = rint_small_d(v, &qi);
    qi = qf > v ? qi - 1 : qi;
    r = (r << s) - qi * my;
    r = r < 0 ? r + my : r;
    r = r >= my ? r - my : r;
    d = d - s;
  }
  vdouble rv = from_u52_d(r >> 26) * 0x1p26 + from_u52_d(r & 0x3ffffff);
  return fmod_special_d(x, y, ldexp2_d(rv, ey - 1075));
}

INLINE vdouble xldexp_d(vdouble x, vint2 n) {
  /* Normal in, normal out: add to the exponent (a sum that wraps is out of
   * range too). */
  vint2 be = narrow_d((bits_d(x) >> 52) & 0x7ff), e0 = be + n;
  if (!any_d(widen_d((be - 1 > 2045) | (be - 1 < 0) | (e0 - 1 > 2045) |
                     (e0 - 1 < 0))))
    return dbits_d(bits_d(x) + (widen_d(n) << 52));
  vint2 q = n > 2200 ? 2200 : n;
  q = q < -2200 ? -2200 : q;
  vdouble ax = vabs_d(x);
  vmask sub = ax < 0x1p-1022;
  vdouble nx = sub ? x * 0x1p54 : x;
  q = q - (narrow_d(sub) & 54);
  vmask b = bits_d(nx);
  vint2 e = narrow_d((b >> 52) & 0x7ff) + q;
  const long long keep = (long long)0x800fffffffffffffLL;
  vint2 en = e > 2046 ? 2046 : e;
  en = en < 1 ? 1 : en;
  vint2 et = (e < 1 ? e : 1) + 1022;
  et = et < 1 ? 1 : et;
  vdouble normal = dbits_d((b & keep) | (widen_d(en) << 52));
  vdouble tiny = dbits_d((b & keep) | (widen_d(et) << 52)) * 0x1p-1022;
  vdouble r = widen_d(e >= 1) ? normal : tiny;
  r = widen_d(e < -53) ? copysign_d((vdouble)0.0, x) : r;
  r = widen_d(e > 2046) ? copysign_d((vdouble)__builtin_inf(), x) : r;
  return nan_through_d(x, ((ax == 0.0) | ~(ax < __builtin_inf())) ? x : r);
}

INLINE vdouble xfmax_d(vdouble x, vdouble y) {
  vdouble r = x > y ? x : y;
  r = y != y ? x : r;
  return nan_through_d(r, r);
}
INLINE vdouble xfmin_d(vdouble x, vdouble y) {
  vdouble r = x < y ? x : y;
  r = y != y ? x : r;
  return nan_through_d(r, r);
}
INLINE vdouble xfdim_d(vdouble x, vdouble y) {
  vdouble r = x - y;
  return x <= y ? 0.0 : r;
}

#undef MLA
#undef VD
#endif
