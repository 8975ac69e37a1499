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
  x = x > 710.0 ? 710.0 : x;
  x = x < -746.0 ? -746.0 : x;
  vmask n;
  vdouble q = rint_small_d(x * 0x1.71547652b82fep0, &n);
  vdouble r = MLA(q, (VD)-LN2_D_0, x);
  vdouble r2 = MLA(q, (VD)-LN2_D_1, r);
  vdouble e = (r - r2) - q * LN2_D_1;
  return exp_scale_d(exp_kernel_small_d(r2, e), n);
}

INLINE vdouble xexp2_d(vdouble x) {
  x = x > 1025.0 ? 1025.0 : x;
  x = x < -1080.0 ? -1080.0 : x;
  vmask n;
  vdouble r = x - rint_small_d(x, &n);
  vdouble p = Q10(MLA, VD, r, r * r, EXP2_D);
#if VM_FMA
  return exp_scale_d(
      exp_finish_fma_d(r, (VD)0.0, (VD)LN2_DD_0, (VD)LN2_DD_1, p), n);
#else
  return exp_scale_d(exp_finish_d(r, (VD)0.0, (VD)LN2_H_D_0, (VD)LN2_H_D_1, p),
                     n);
#endif
}

INLINE vdouble xexp10_d(vdouble x) {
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
  return exp_scale_d(exp_finish_fma_d(r2, e, (VD)LN10_DD_0, (VD)LN10_DD_1, p),
                     n);
#else
  return exp_scale_d(exp_finish_d(r2, e, (VD)LN10_H_D_0, (VD)LN10_H_D_1, p), n);
#endif
}

INLINE vdouble xexp2_u35_d(vdouble x) {
  x = x > 1025.0 ? 1025.0 : x;
  x = x < -1080.0 ? -1080.0 : x;
  vmask n;
  vdouble r = x - rint_small_d(x, &n);
  vdouble r2 = r * r;
  vdouble p = r2 * Q10(MLA, VD, r, r2, EXP2_D);
  return exp_scale_d(1.0 + MLA(r, (VD)0x1.62e42fefa39efp-1, p), n);
}

INLINE vdouble xexp10_u35_d(vdouble x) {
  x = x > 310.0 ? 310.0 : x;
  x = x < -330.0 ? -330.0 : x;
  vmask n;
  vdouble q = rint_small_d(x * 0x1.a934f0979a371p1, &n);
  vdouble r = MLA(q, (VD)-LOG10_2_D_0, x);
  r = MLA(q, (VD)-LOG10_2_D_1, r);
  vdouble r2 = r * r;
  vdouble p = r2 * Q10(MLA, VD, r, r2, EXP10_D);
  return exp_scale_d(1.0 + MLA(r, (VD)0x1.26bb1bbb55516p1, p), n);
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
  y = ((x == __builtin_inf()) | (x != x)) ? x : y;
  return y;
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

/* log(x) as a double-double with a relative error near 2^-66, for finite
 * positive x: log m = 2s + (2/3)s^3 + s^5 T(s^2), s = (m-1)/(m+1) as a
 * double-double; only the cubic term needs more than double precision. */
INLINE vdd log_dd_d(vdouble x) {
  vmask km;
  vdouble m = log_reduce_d(x, &km);
  vdouble f = m - 1.0;
  vdd d = fast_two_sum_d((vdouble)2.0, f);
  vdouble inv = 1.0 / d.h;
  vdd s;
  s.h = f * inv;
  vdd p = two_prod_d(s.h, d.h);
  s.l = (((f - p.h) - p.l) - s.h * d.l) * inv;
  /* s.h^3 = c.h + c.l, then (2/3) s.h^3 = u.h + u.l. */
  vdd z = two_prod_d(s.h, s.h);
  vdd c = two_prod_d(z.h, s.h);
  c.l = MLA(z.l, s.h, c.l);
  vdd u = two_prod_d(c.h, TWO_THIRDS_D_0);
  u.l = u.l + (c.h * TWO_THIRDS_D_1 + c.l * TWO_THIRDS_D_0);
  vdouble z2 = z.h * z.h, z4 = z2 * z2;
  vdouble t = E8(MLA, VD, z.h, z2, z4, z4, LOGT_D);
  /* 2 s.l (1 + s^2 + s^4) carries the low part of s through the terms. */
  vdouble tail = MLA(z2 * s.h, t, MLA(2.0 * s.l, z.h + z2, 2.0 * s.l) + u.l);
  vdd l = fast_two_sum_d(2.0 * s.h, u.h);
  l.l = l.l + tail;
  vdouble k = __builtin_convertvector(narrow_d(km), vdouble);
  vdd kl = {k * LN2_D_0, k * LN2_D_1};
  return dd_add_d(kl, l);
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
  t.l = (big | ~fin) ? 0.0 : t.l;
  t.h = t.h > 1100.0 ? 1100.0 : t.h;
  t.h = t.h < -1100.0 ? -1100.0 : t.h;
  return pow_special_d(x, y, pow_exp_d(t));
}

/* Finite positive x and |y log x| <= 1100 need none of the special cases
 * (and give the same bits as the full path). */
INLINE vdouble xpow_d(vdouble x, vdouble y) {
  vmask ok = (x > 0.0) & (x < __builtin_inf());
  vdd l = log_dd_d(ok ? x : 1.0);
  vdd t = two_prod_d(y, l.h);
  t.l = MLA(y, l.l, t.l);
  ok = ok & (vabs_d(t.h) <= 1100.0);
  if (__builtin_expect(any_d(~ok), 0))
    return xpow_full_d(x, y);
  return pow_exp_d(t);
}

/* Cody-Waite reduction by pi/2 for |x| < 2^28, Payne-Hanek beyond: x =
 * q*pi/2 + r, r as a double-double. */
INLINE vdd reduce_pio2_d(vdouble x, vint2 *quadrant) {
  vmask qi;
  vdouble q = rint_small_d(x * 0x1.45f306dc9c883p-1, &qi);
  vdouble t = MLA(q, (VD)-PIO2_D_0, x);
  t = MLA(q, (VD)-PIO2_D_1, t);
  vdd u = two_sum_d(t, q * -PIO2_D_2);
  vdd r = two_sum_d(u.h, q * -PIO2_D_3);
  r.l = r.l + u.l;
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

/* sin and cos of r = rh + rl, |r| <= pi/4 (a little more), each as a
 * double-double. */
typedef struct {
  vdd s, c;
} vdd_sc;

INLINE vdd_sc sincos_kernel_d(vdd r) {
  vdd_sc o;
  vdouble z = r.h * r.h;
  vdouble z2 = z * z, z4 = z2 * z2;
  vdouble ps = E6(MLA, VD, z, z2, z4, z4, SIN_PIO4_D);
  o.s.h = r.h;
  o.s.l = MLA(z * r.h, ps, r.l - 0.5 * z * r.l);
  vdouble pc = E6(MLA, VD, z, z2, z4, z4, COS_PIO4_D);
  /* r.h^2 exactly: its rounding error is a good part of an ulp of cos. */
  vdd zz = two_prod_d(r.h, r.h);
  vdouble hz = 0.5 * z;
  vdouble w = 1.0 - hz;
  o.c.h = w;
  o.c.l = (((1.0 - w) - hz) - 0.5 * zz.l) + MLA(z * z, pc, -r.h * r.l);
  return o;
}

INLINE vdouble_sc xsincos_u10_d(vdouble x) {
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

INLINE vdouble xsin_u10_d(vdouble x) { return xsincos_u10_d(x).s; }
INLINE vdouble xcos_u10_d(vdouble x) { return xsincos_u10_d(x).c; }

INLINE vdouble xtan_u10_d(vdouble x) {
  vint2 q;
  vdd r = reduce_pio2_d(x, &q);
  vdd_sc k = sincos_kernel_d(r);
  vmask odd = widen_d((q & 1) != 0);
  vdd c = fast_two_sum_d(k.c.h, k.c.l), s = fast_two_sum_d(k.s.h, k.s.l);
  vdd n = {odd ? -c.h : s.h, odd ? -c.l : s.l};
  vdd d = {odd ? s.h : c.h, odd ? s.l : c.l};
  vdouble inv = 1.0 / d.h;
  vdouble t = n.h * inv;
  vdd p = two_prod_d(t, d.h);
  vdouble e = (((n.h - p.h) - p.l) + (n.l - t * d.l)) * inv;
  vdouble y = t + e;
  return x == 0.0 ? x : y;
}

/* Cody-Waite reduction by pi/2 in double precision, for |x| < 2^28. */
INLINE vdouble reduce_pio2_plain_d(vdouble x, vint2 *quadrant) {
  vmask qi;
  vdouble q = rint_small_d(x * 0x1.45f306dc9c883p-1, &qi);
  vdouble r = MLA(q, (VD)-PIO2_D_0, x);
  r = MLA(q, (VD)-PIO2_D_1, r);
  r = MLA(q, (VD)-PIO2_D_2, r);
  *quadrant = narrow_d(qi);
  return MLA(q, (VD)-PIO2_D_3, r);
}

INLINE vdouble_sc xsincos_u35_d(vdouble x) {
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
    vdouble_sc b = xsincos_u10_d(x);
    o.s = big ? b.s : o.s;
    o.c = big ? b.c : o.c;
  }
  o.s = x == 0.0 ? x : o.s;
  return o;
}

INLINE vdouble xtan_u35_d(vdouble x) {
  vint2 q;
  vdouble r = reduce_pio2_plain_d(x, &q);
  vdouble z = r * r, z2 = z * z, z4 = z2 * z2;
  vdouble s = MLA(z * r, E6(MLA, VD, z, z2, z4, z4, SIN_PIO4_D), r);
  vdouble hz = 0.5 * z, w = 1.0 - hz;
  vdouble c =
      w + (((1.0 - w) - hz) + z2 * E6(MLA, VD, z, z2, z4, z4, COS_PIO4_D));
  vmask odd = widen_d((q & 1) != 0);
  vdouble t = (odd ? -c : s) / (odd ? s : c);
  vmask big = ~(vabs_d(x) < 0x1p28);
  if (__builtin_expect(any_d(big), 0))
    t = big ? xtan_u10_d(x) : t;
  return x == 0.0 ? x : t;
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
  vdouble r = MLA(h2, (VD)-PIO2_D_0, x);
  r = MLA(h2, (VD)-PIO2_D_1, r);
  r = MLA(h2, (VD)-PIO2_D_2, r);
  return MLA(h2, (VD)-PIO2_D_3, r);
}

INLINE vdouble xsin_u35_d(vdouble x) {
  vmask qi;
  vdouble q = rint_small_d(x * 0x1.45f306dc9c883p-2, &qi);
  vdouble r = reduce_pi_d(x, q + q);
  vdouble y = sin_kernel_pio2_d(r);
  y = dbits_d(bits_d(y) ^ (qi << 63));
  vmask big = ~(vabs_d(x) < 0x1p28);
  if (__builtin_expect(any_d(big), 0))
    y = big ? xsin_u10_d(x) : y;
  return x == 0.0 ? x : y;
}

INLINE vdouble xcos_u35_d(vdouble x) {
  vmask qi;
  vdouble h = rint_small_d(MLA(x, (VD)0x1.45f306dc9c883p-2, (VD)-0.5), &qi);
  vdouble q = 2.0 * h + 1.0;
  vdouble r = reduce_pi_d(x, q);
  vdouble y = sin_kernel_pio2_d(r);
  y = dbits_d(bits_d(y) ^ ((qi + 1) << 63));
  vmask big = ~(vabs_d(x) < 0x1p28);
  if (__builtin_expect(any_d(big), 0))
    y = big ? xcos_u10_d(x) : y;
  return x == 0.0 ? 1.0 : y;
}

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
  vint2 q = n > 2200 ? 2200 : n;
  q = q < -2200 ? -2200 : q;
  /* Normal in, normal out: add to the exponent. */
  vint2 be = narrow_d((bits_d(x) >> 52) & 0x7ff), e0 = be + q;
  if (!any_d(widen_d((be - 1 > 2045) | (be - 1 < 0) | (e0 - 1 > 2045) |
                     (e0 - 1 < 0))))
    return dbits_d(bits_d(x) + (widen_d(q) << 52));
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
  return ((ax == 0.0) | ~(ax < __builtin_inf())) ? x : r;
}

INLINE vdouble xfmax_d(vdouble x, vdouble y) {
  vdouble r = x > y ? x : y;
  return y != y ? x : r;
}
INLINE vdouble xfmin_d(vdouble x, vdouble y) {
  vdouble r = x < y ? x : y;
  return y != y ? x : r;
}
INLINE vdouble xfdim_d(vdouble x, vdouble y) {
  vdouble r = x - y;
  return x <= y ? 0.0 : r;
}

#undef MLA
#undef VD
#endif
