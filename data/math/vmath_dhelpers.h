/* Double-precision helpers over the vector type DV (int64 lanes DM, int32
 * lanes DI, DN lanes); every name carries the suffix DS(). Included once per
 * double vector width. */

typedef struct {
  DV h, l;
} DS(dd);

INLINE DV DS(vsel)(DM m, DV a, DV b) { return m ? a : b; }
INLINE DM DS(bits)(DV x) { return (DM)x; }
INLINE DV DS(dbits)(DM m) { return (DV)m; }
INLINE DV DS(vabs)(DV x) {
  return DS(dbits)(DS(bits)(x) & 0x7fffffffffffffffLL);
}
INLINE DV DS(copysign)(DV x, DV s) {
  return DS(dbits)((DS(bits)(x) & 0x7fffffffffffffffLL) |
                   (DS(bits)(s) & (long long)(1ULL << 63)));
}
INLINE DV DS(mla)(DV a, DV b, DV c) {
#if VM_FMA
  return __builtin_elementwise_fma(a, b, c);
#else
  return a * b + c;
#endif
}
INLINE DM DS(isnan)(DV x) { return x != x; }
/* y, or x quietened (its payload kept) where x is a NaN. */
INLINE DV DS(nan_through)(DV x, DV y) {
  return x != x ? DS(dbits)(DS(bits)(x) | 0x0008000000000000LL) : y;
}
INLINE DM DS(isinf)(DV x) { return DS(vabs)(x) == __builtin_inf(); }
INLINE int DS(any)(DM m) { return __builtin_reduce_or(m) != 0; }
INLINE DM DS(widen)(DI v) { return __builtin_convertvector(v, DM); }
INLINE DI DS(narrow)(DM v) { return __builtin_convertvector(v, DI); }

/* Round to nearest even for |x| < 2^51, and the result as an integer. */
INLINE DV DS(rint_small)(DV x, DM *q) {
  DV t = x + 0x1.8p52;
  *q = DS(bits)(t) - DS(bits)((DV)0x1.8p52);
  return t - 0x1.8p52;
}
INLINE DV DS(rint_full)(DV x) {
  DV a = DS(vabs)(x);
  DV r = (a + 0x1p52) - 0x1p52;
  return DS(copysign)(a >= 0x1p52 ? a : r, x);
}
/* Exact conversions of integers in [0, 2^52). */
INLINE DV DS(from_u52)(DM v) {
  return DS(dbits)(v | 0x4330000000000000LL) - 0x1p52;
}
/* 2^q for q in [-1022, 1023]. */
INLINE DV DS(pow2i)(DM q) { return DS(dbits)((q + 1023) << 52); }
/* x * 2^q for q in [-2044, 2046], rounding once. */
INLINE DV DS(ldexp2)(DV x, DM q) {
  DM h = q >> 1;
  return x * DS(pow2i)(h) * DS(pow2i)(q - h);
}

/* p * 2^n for the exponentials, p in [1/2, 2): adds n to the exponent when
 * every lane's result is normal, the same bits as DS(ldexp2). */
INLINE DV DS(exp_scale)(DV p, DM n) {
  DI t = DS(narrow)(n) + (int)(0x80000000u + 1020u);
  if (__builtin_expect(!__builtin_reduce_or(t > (int)(0x80000000u + 2040u)), 1))
    return DS(dbits)(DS(bits)(p) + n * 0x10000000000000LL);
  return DS(ldexp2)(p, n);
}

/* Error-free transformations. */
INLINE DS(dd) DS(two_sum)(DV a, DV b) {
  DV s = a + b, v = s - a;
  DS(dd) r = {s, (a - (s - v)) + (b - v)};
  return r;
}
INLINE DS(dd) DS(fast_two_sum)(DV a, DV b) { /* |a| >= |b| */
  DV s = a + b;
  DS(dd) r = {s, b - (s - a)};
  return r;
}
INLINE DS(dd) DS(two_prod)(DV a, DV b) {
  DS(dd) r;
  r.h = a * b;
#if VM_FMA
  r.l = __builtin_elementwise_fma(a, b, -r.h);
#else
  DV t = a * 134217729.0, ah = t - (t - a), al = a - ah;
  DV u = b * 134217729.0, bh = u - (u - b), bl = b - bh;
  r.l = ((ah * bh - r.h) + ah * bl + al * bh) + al * bl;
#endif
  return r;
}
INLINE DS(dd) DS(dd_add)(DS(dd) a, DS(dd) b) {
  DS(dd) s = DS(two_sum)(a.h, b.h);
  s.l = s.l + (a.l + b.l);
  return DS(fast_two_sum)(s.h, s.l);
}

/* x = m * 2^k with m in [sqrt(1/2), sqrt(2)), for finite positive x
 * (subnormals included). */
INLINE DV DS(log_reduce)(DV x, DM *k) {
  DM sub = x < 0x1p-1022;
  x = DS(vsel)(sub, x * 0x1p54, x);
  DM ix = DS(bits)(x) - 0x3fe6a09e667f3bcdLL;
  DM e = ix >> 52;
  *k = e - (sub & 54);
  return DS(dbits)(DS(bits)(x) - (e << 52));
}

/* Payne-Hanek: x * 2/pi = q + f with |f| <= 1/2 (about), for finite
 * |x| >= 2^28; returns f * pi/2 as a double-double. */
INLINE DS(dd) DS(rempi)(DV x, DI *quadrant) {
  DM ex = ((DS(bits)(x) >> 52) & 0x7ff) - 1023;
  DM idx = ex + 8;
  idx = idx < 0 ? 0 : idx;
  idx = idx > 1031 ? 1031 : idx;
  DM sh = 52 - ex;
  sh = sh < -1000 ? -1000 : sh;
  sh = sh > 1000 ? 1000 : sh;
  DV m = x * DS(pow2i)(sh);
  DV t0, t1, t2, t3;
  for (int i = 0; i < DN; ++i) {
    const double *e = rempitabdp + 4 * idx[i];
    t0[i] = e[0];
    t1[i] = e[1];
    t2[i] = e[2];
    t3[i] = e[3];
  }
  DS(dd) p0 = DS(two_prod)(m, t0);
  p0.h = p0.h - 4.0 * DS(rint_full)(p0.h * 0.25);
  DS(dd) p1 = DS(two_prod)(m, t1);
  DS(dd) p2 = DS(two_prod)(m, t2);
  DV h3 = m * t3;
  DM q1, q2;
  DS(dd) s0 = DS(two_sum)(p0.h, p0.l);
  DV s = s0.h - DS(rint_small)(s0.h, &q1);
  DS(dd) s1 = DS(two_sum)(s, p1.h);
  s = s1.h - DS(rint_small)(s1.h, &q2);
  DS(dd) a = DS(two_sum)(s, s0.l);
  DS(dd) b = DS(two_sum)(a.h, s1.l);
  DS(dd) c = DS(two_sum)(b.h, p1.l);
  DS(dd) d = DS(two_sum)(c.h, p2.h);
  DV lo = ((a.l + b.l) + (c.l + d.l)) + (p2.l + h3);
  DS(dd) f = DS(two_sum)(d.h, lo);
  DS(dd) r = DS(two_prod)(f.h, PIO2_DD_0);
  r.l = r.l + (f.h * PIO2_DD_1 + f.l * PIO2_DD_0);
  *quadrant = DS(narrow)(q1 + q2);
  return DS(fast_two_sum)(r.h, r.l);
}

INLINE DM DS(isint)(DV y) { return y == DS(rint_full)(y); }
INLINE DM DS(isodd)(DV y) {
  DV h = y * 0.5;
  return (y == DS(rint_full)(y)) & (h != DS(rint_full)(h));
}

/* pow: the sign of a negative base and the special cases of C99 Annex F
 * over the magnitude r of the general path. */
INLINE DV DS(pow_special)(DV x, DV y, DV r) {
  DV one = 1.0;
  r = ((DS(bits)(x) < 0) & DS(isodd)(y)) ? -r : r;
  r = ((x < 0.0) & (x > -__builtin_inf()) & ~DS(isint)(y) & ~DS(isinf)(y))
          ? __builtin_nan("")
          : r;
  r = ((DS(vabs)(x) == 1.0) & DS(isinf)(y)) ? one : r;
  r = (DS(isnan)(x) | DS(isnan)(y)) ? __builtin_nan("") : r;
  r = ((x == 1.0) | (y == 0.0)) ? one : r;
  return r;
}
