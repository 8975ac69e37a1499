/* Double-precision functions over the vector type DV (int64 lanes DM, int32
 * lanes DI), included after vmath_dhelpers.h for both double vector widths:
 * the double forms are these functions, the float forms compute in them
 * over the float lanes and round once. Every name carries the suffix DS(). */

/* sqrt, correctly rounded. */
INLINE DV DS(sqrt)(DV x) { return __builtin_elementwise_sqrt(x); }

/* hypot within a little more than half an ulp: the sum of the squares as a
 * double-double, its root corrected by the residual. Scaled by powers of
 * two so that nothing overflows or loses bits below the normal range. */
INLINE DV DS(hypot)(DV x, DV y) {
  DV ax = DS(vabs)(x), ay = DS(vabs)(y);
  DV a = ax > ay ? ax : ay, b = ax > ay ? ay : ax;
  DM big = a > 0x1p500, tiny = a < 0x1p-500;
  DV scale = big ? 0x1p-600 : (tiny ? 0x1p600 : 1.0);
  DV unscale = big ? 0x1p600 : (tiny ? 0x1p-600 : 1.0);
  a = a * scale;
  b = b * scale;
  DS(dd) p = DS(two_prod)(a, a), q = DS(two_prod)(b, b);
  DS(dd) s = DS(two_sum)(p.h, q.h);
  DV sl = s.l + (p.l + q.l);
  DV h = __builtin_elementwise_sqrt(s.h);
  DS(dd) hh = DS(two_prod)(h, h);
  DV c = (((s.h - hh.h) - hh.l) + sl) * (0.5 / h);
  DV r = h + c;
  /* A subnormal result: h + c rounded once to the subnormal grid (2^-474
   * when scaled), by the sum with 2^-422 (h is below it). */
  DS(dd) g = DS(two_sum)((DV)0x1p-422, h);
  DV sub = (g.h + (g.l + c)) - 0x1p-422;
  r = (tiny & (h < 0x1p-422)) ? sub : r;
  r = b == 0.0 ? a : r;
  r = r * unscale;
  r = DS(nan_through)(x, DS(nan_through)(y, r));
  DM inf = (ax == __builtin_inf()) | (ay == __builtin_inf());
  return inf ? __builtin_inf() : r;
}

/* cbrt: x = m 2^(3q) with m in [1, 8), three Halley steps from a linear
 * guess, then one Newton step on the residual m - y^3 in double-double. */
INLINE DV DS(cbrt)(DV x) {
  DV ax = DS(vabs)(x);
  DM sub = ax < 0x1p-1022;
  DV n = sub ? ax * 0x1p54 : ax;
  DM e = ((DS(bits)(n) >> 52) & 0x7ff) - 1023 - (sub & 54);
  DV ed = __builtin_convertvector(DS(narrow)(e), DV);
  DM qm; /* floor(e / 3): (e - 1) / 3 is at least 1/6 from a half */
  DS(rint_small)((ed - 1.0) * (1.0 / 3.0), &qm);
  DM r3 = e - 3 * qm;
  DV m = DS(dbits)((DS(bits)(n) & 0x000fffffffffffffLL) | ((1023 + r3) << 52));
  DV y = 0.6 + 0.2 * m;
  for (int i = 0; i < 3; ++i) {
    DV y3 = y * y * y;
    y = y * (y3 + 2.0 * m) / (2.0 * y3 + m);
  }
  DS(dd) y2 = DS(two_prod)(y, y);
  DS(dd) y3 = DS(two_prod)(y2.h, y);
  DV res = ((m - y3.h) - y3.l) - y2.l * y;
  y = y + res / (3.0 * y2.h);
  DV out = DS(copysign)(y * DS(pow2i)(qm), x);
  out = ((ax == 0.0) | (ax == __builtin_inf())) ? x : out;
  return DS(nan_through)(x, out);
}

/* The fraction of frexp: x with its exponent set to -1, in [1/2, 1) with the
 * sign of x; zeros and infinities are returned as they are. */
INLINE DV DS(frfrexp)(DV x) {
  DV ax = DS(vabs)(x);
  DM sub = ax < 0x1p-1022;
  DV n = sub ? x * 0x1p54 : x;
  DV f = DS(dbits)((DS(bits)(n) & (long long)0x800fffffffffffffULL) |
                   0x3fe0000000000000LL);
  f = ((ax == 0.0) | (ax == __builtin_inf())) ? x : f;
  return DS(nan_through)(x, f);
}

/* nextafter: the neighbour of x towards y, by one step of the bits. */
INLINE DV DS(nextafter)(DV x, DV y) {
  DM up = (y > x) == (x > 0.0);
  DM b = DS(bits)(x) + ((up & 2) - 1);
  DV r = DS(dbits)(b);
  r = x == 0.0 ? DS(copysign)((DV)0x1p-1074, y) : r;
  r = x == y ? y : r;
  return DS(nan_through)(x, DS(nan_through)(y, r));
}
/* log(x) as a double-double with a relative error near 2^-66, for finite
 * positive x: log m = 2s + (2/3)s^3 + s^5 T(s^2), s = (m-1)/(m+1) as a
 * double-double; only the cubic term needs more than double precision. */
INLINE DS(dd) DS(log_dd)(DV x) {
  DM km;
  DV m = DS(log_reduce)(x, &km);
  DV f = m - 1.0;
  DS(dd) d = DS(fast_two_sum)((DV)2.0, f);
  DV inv = 1.0 / d.h;
  DS(dd) s;
  s.h = f * inv;
  DS(dd) p = DS(two_prod)(s.h, d.h);
  s.l = (((f - p.h) - p.l) - s.h * d.l) * inv;
  /* s.h^3 = c.h + c.l, then (2/3) s.h^3 = u.h + u.l. */
  DS(dd) z = DS(two_prod)(s.h, s.h);
  DS(dd) c = DS(two_prod)(z.h, s.h);
  c.l = DS(mla)(z.l, s.h, c.l);
  DS(dd) u = DS(two_prod)(c.h, TWO_THIRDS_D_0);
  u.l = u.l + (c.h * TWO_THIRDS_D_1 + c.l * TWO_THIRDS_D_0);
  DV z2 = z.h * z.h, z4 = z2 * z2;
  DV t = E8(DS(mla), DV, z.h, z2, z4, z4, LOGT_D);
  /* 2 s.l (1 + s^2 + s^4) carries the low part of s through the terms. */
  DV tail = DS(mla)(z2 * s.h, t, DS(mla)(2.0 * s.l, z.h + z2, 2.0 * s.l) + u.l);
  DS(dd) l = DS(fast_two_sum)(2.0 * s.h, u.h);
  l.l = l.l + tail;
  DV k = __builtin_convertvector(DS(narrow)(km), DV);
  DS(dd) kl = {k * LN2_D_0, k * LN2_D_1};
  return DS(dd_add)(kl, l);
}

/* log(v.h + v.l) for a double-double v, v.l small beside v.h. */
INLINE DS(dd) DS(log_of_dd)(DS(dd) v) {
  DS(dd) l = DS(log_dd)(v.h);
  l.l = l.l + v.l / v.h;
  return l;
}

/* sqrt(v.h + v.l) as a double-double, v.h > 0. */
INLINE DS(dd) DS(sqrt_dd)(DS(dd) v) {
  DV h = __builtin_elementwise_sqrt(v.h);
  DS(dd) hh = DS(two_prod)(h, h);
  DV c = (((v.h - hh.h) - hh.l) + v.l) * (0.5 / h);
  return DS(fast_two_sum)(h, h == 0.0 ? 0.0 : c);
}

/* a / b for double-doubles. */
INLINE DS(dd) DS(dd_div)(DS(dd) a, DS(dd) b) {
  DV q = a.h / b.h;
  DS(dd) p = DS(two_prod)(q, b.h);
  DV r = ((a.h - p.h) - p.l) + (a.l - q * b.l);
  return DS(fast_two_sum)(q, r / b.h);
}

/* e^r - 1 = r + r^2/2 + r^3 P(r) for |r| <= ln2/2 (a little more), as a
 * double-double. */
INLINE DS(dd) DS(em1_kernel)(DV r) {
  DS(dd) rr = DS(two_prod)(r, r);
  DS(dd) s = DS(fast_two_sum)(r, 0.5 * rr.h);
  DV p = H11(DS(mla), DV, r, EXPM1_T_D);
  s.l = s.l + DS(mla)(rr.h * r, p, 0.5 * rr.l);
  return s;
}

/* e^x = 2^q (1 + m) for |x| <= 710: m (a double-double, the error of the
 * reduction included) and q. */
INLINE DS(dd) DS(exp_parts)(DV x, DM *q) {
  DV k = DS(rint_small)(x * 0x1.71547652b82fep0, q);
  DV r = DS(mla)(k, (DV)-LN2_D_0, x);
  DV r2 = DS(mla)(k, (DV)-LN2_D_1, r);
  DV e = (r - r2) - k * LN2_D_1;
  DS(dd) m = DS(em1_kernel)(r2);
  m.l = m.l + DS(mla)(e, r2, e);
  return m;
}

/* e^x / 2^h for x >= 40 (h = 0 or 1), rounded once; overflows to +inf. */
INLINE DV DS(exp_half)(DV x, int h) {
  DM q;
  DS(dd) m = DS(exp_parts)(x > 711.0 ? 711.0 : x, &q);
  DS(dd) s = DS(fast_two_sum)((DV)1.0, m.h);
  return DS(ldexp2)(s.h + (s.l + m.l), q - h);
}

/* e^x - 1 as a double-double for |x| <= 40. */
INLINE DS(dd) DS(expm1_dd)(DV x) {
  DM q;
  DS(dd) m = DS(exp_parts)(x, &q);
  DV p = DS(pow2i)(q), ip = DS(pow2i)(-q);
  /* q >= 0: 2^q (m + c), c = 1 - 2^-q = ch + cl. */
  DV ch = 1.0 - ip, cl = (1.0 - ch) - ip;
  DS(dd) s = DS(two_sum)(ch, m.h);
  DS(dd) pos = {s.h * p, (s.l + (m.l + cl)) * p};
  /* q < 0: 2^q m + (2^q - 1), 2^q - 1 = th + tl. */
  DV th = p - 1.0, tl = p - (th + 1.0);
  DS(dd) t = DS(two_sum)(th, p * m.h);
  DS(dd) neg = {t.h, t.l + (tl + p * m.l)};
  DM nq = q < 0;
  DS(dd) out = {nq ? neg.h : pos.h, nq ? neg.l : pos.l};
  return DS(fast_two_sum)(out.h, out.l);
}

INLINE DV DS(expm1)(DV x) {
  DV c = x > 40.0 ? 40.0 : x;
  c = c < -40.0 ? -40.0 : c;
  DS(dd) e = DS(expm1_dd)(c);
  DV y = e.h + e.l;
  DM big = x > 40.0;
  if (__builtin_expect(DS(any)(big), 0)) /* e^x: the 1 is far below an ulp */
    y = big ? DS(exp_half)(big ? x : 41.0, 0) : y;
  y = x == 0.0 ? x : y;
  return DS(nan_through)(x, y);
}

/* log(1 + x) = log u + (x - (u - 1)) / u for u = 1 + x rounded. */
INLINE DV DS(log1p)(DV x) {
  DV u = 1.0 + x;
  DM ok = (u > 0.0) & (u < __builtin_inf());
  DS(dd) l = DS(log_dd)(ok ? u : 1.0);
  DV c = (x - (u - 1.0)) / u;
  DV y = l.h + (l.l + c);
  y = x == -1.0 ? -__builtin_inf() : y;
  y = x < -1.0 ? __builtin_nan("") : y;
  y = x == __builtin_inf() ? x : y;
  y = x == 0.0 ? x : y;
  return DS(nan_through)(x, y);
}

/* sinh, cosh: from E = e^|x| - 1 as (E + E / (E + 1)) / 2 and
 * (e + 1/e) / 2 for |x| <= 20, e^|x| / 2 beyond. */
INLINE DV DS(sinh_cosh)(DV x, int cosh) {
  DV ax = DS(vabs)(x);
  DV a = ax > 20.0 ? 20.0 : ax;
  DS(dd) E = DS(expm1_dd)(a);
  DS(dd) one = {(DV)1.0, (DV)0.0};
  DS(dd) e = DS(dd_add)(E, one);
  DS(dd) v;
  if (cosh)
    v = DS(dd_add)(e, DS(dd_div)(one, e));
  else
    v = DS(dd_add)(E, DS(dd_div)(E, e));
  DV y = 0.5 * (v.h + v.l);
  DM big = ax > 20.0;
  if (__builtin_expect(DS(any)(big), 0))
    y = big ? DS(exp_half)(big ? ax : 21.0, 1) : y;
  if (!cosh) {
    y = DS(copysign)(y, x);
    y = ax == 0.0 ? x : y;
  }
  return DS(nan_through)(x, y);
}
INLINE DV DS(sinh)(DV x) { return DS(sinh_cosh)(x, 0); }
INLINE DV DS(cosh)(DV x) { return DS(sinh_cosh)(x, 1); }

/* tanh |x| = E / (E + 2), E = e^(2|x|) - 1; 1 beyond 20. */
INLINE DV DS(tanh)(DV x) {
  DV ax = DS(vabs)(x);
  DV a = ax > 20.0 ? 20.0 : ax;
  DS(dd) E = DS(expm1_dd)(a + a);
  DS(dd) two = {(DV)2.0, (DV)0.0};
  DS(dd) t = DS(dd_div)(E, DS(dd_add)(E, two));
  DV y = ax > 20.0 ? 1.0 : t.h + t.l;
  y = DS(copysign)(y, x);
  y = ax == 0.0 ? x : y;
  return DS(nan_through)(x, y);
}

/* asinh |x| = log(|x| + sqrt(x^2 + 1)) in double-double; |x| itself below
 * 2^-28, log |x| + log 2 above 2^500. */
INLINE DV DS(asinh)(DV x) {
  DV ax = DS(vabs)(x);
  DM huge = ax > 0x1p500;
  DV a = huge ? 1.0 : ax;
  DS(dd) s = DS(two_prod)(a, a);
  DS(dd) one = {(DV)1.0, (DV)0.0};
  DS(dd) v = DS(dd_add)(DS(sqrt_dd)(DS(dd_add)(s, one)), (DS(dd)){a, (DV)0.0});
  DS(dd) l = DS(log_of_dd)(v);
  DS(dd) lh = DS(log_dd)(huge ? ax : 1.0);
  DS(dd) ln2 = {(DV)LN2_DD_0, (DV)LN2_DD_1};
  lh = DS(dd_add)(lh, ln2);
  DV y = huge ? lh.h + lh.l : l.h + l.l;
  y = ax < 0x1p-28 ? ax : y;
  y = ax == __builtin_inf() ? ax : y;
  y = DS(copysign)(y, x);
  return DS(nan_through)(x, y);
}

/* acosh x = log(x + sqrt(x^2 - 1)) in double-double for x >= 1. */
INLINE DV DS(acosh)(DV x) {
  DM huge = x > 0x1p500;
  DM ok = (x >= 1.0) & ~huge;
  DV a = ok ? x : 1.0;
  DS(dd) s = DS(two_prod)(a, a);
  DS(dd) m = DS(two_sum)(s.h, (DV)-1.0);
  m.l = m.l + s.l;
  m = DS(fast_two_sum)(m.h, m.l);
  DS(dd) r = DS(sqrt_dd)(m);
  r.h = m.h == 0.0 ? 0.0 : r.h;
  r.l = m.h == 0.0 ? 0.0 : r.l;
  DS(dd) v = DS(dd_add)(r, (DS(dd)){a, (DV)0.0});
  DS(dd) l = DS(log_of_dd)(v);
  DS(dd) lh = DS(log_dd)((huge & (x < __builtin_inf())) ? x : 1.0);
  DS(dd) ln2 = {(DV)LN2_DD_0, (DV)LN2_DD_1};
  lh = DS(dd_add)(lh, ln2);
  DV y = huge ? lh.h + lh.l : l.h + l.l;
  y = x == __builtin_inf() ? x : y;
  y = x < 1.0 ? __builtin_nan("") : y;
  return DS(nan_through)(x, y);
}

/* atanh x = log((1 + x) / (1 - x)) / 2, the quotient in double-double. */
INLINE DV DS(atanh)(DV x) {
  DV ax = DS(vabs)(x);
  DV a = ax < 1.0 ? ax : 0.5;
  DS(dd) n = DS(fast_two_sum)((DV)1.0, a);
  DS(dd) d = DS(fast_two_sum)((DV)1.0, -a);
  DS(dd) l = DS(log_of_dd)(DS(dd_div)(n, d));
  DV y = 0.5 * (l.h + l.l);
  y = ax < 0x1p-28 ? ax : y;
  y = ax == 1.0 ? __builtin_inf() : y;
  y = ax > 1.0 ? __builtin_nan("") : y;
  y = DS(copysign)(y, x);
  return DS(nan_through)(x, y);
}

/* atan t for a double-double t >= 0, as a double-double: t itself below
 * tan(pi/8), pi/4 + atan((t - 1) / (t + 1)) up to tan(3pi/8), pi/2 +
 * atan(-1/t) beyond; atan u = u + u z P(z) (z = u^2) + ul / (1 + z). */
INLINE DS(dd) DS(atan_dd)(DS(dd) t) {
  DM mid = t.h > 0x1.a827999fcef32p-2, far = t.h > 0x1.3504f333f9de6p+1;
  DS(dd) one = {(DV)1.0, (DV)0.0};
  DS(dd) mone = {(DV)-1.0, (DV)0.0};
  DS(dd) n = DS(dd_add)(t, mone), d = DS(dd_add)(t, one);
  n.h = far ? -1.0 : n.h;
  n.l = far ? 0.0 : n.l;
  d.h = far ? t.h : d.h;
  d.l = far ? t.l : d.l;
  DS(dd) q = DS(dd_div)(n, d);
  /* Beyond 2^900 (the split products would overflow), -1/t alone. */
  DM huge = t.h > 0x1p900;
  q.h = huge ? -1.0 / t.h : q.h;
  q.l = huge ? 0.0 : q.l;
  DS(dd) u = {mid ? q.h : t.h, mid ? q.l : t.l};
  DV oh = far ? PIO2_DD_0 : (mid ? PIO4_DD_0 : 0.0);
  DV ol = far ? PIO2_DD_1 : (mid ? PIO4_DD_1 : 0.0);
  DV z = u.h * u.h;
  DV z2 = z * z, z4 = z2 * z2;
  DV p = E12(DS(mla), DV, z, z2, z4, z4 * z4, ATAN_D);
  DS(dd) s = DS(two_sum)(oh, u.h);
  DS(dd) r = {s.h, s.l + (ol + (u.h * z * p + u.l / (1.0 + z)))};
  return r;
}

INLINE DV DS(atan)(DV x) {
  DS(dd) t = {DS(vabs)(x), (DV)0.0};
  DS(dd) r = DS(atan_dd)(t);
  DV y = DS(copysign)(r.h + r.l, x);
  return DS(nan_through)(x, y);
}

/* atan2 from the double-double quotient |y| / |x|; the quadrant from the
 * signs (the sign bit of x, for x = -0). */
INLINE DV DS(atan2)(DV y, DV x) {
  DV ax = DS(vabs)(x), ay = DS(vabs)(y);
  /* For the residual, both scaled so that the larger is in [1, 2). */
  DV mx = ax > ay ? ax : ay;
  DM e = ((DS(bits)(mx) >> 52) & 0x7ff) - 1023;
  e = e < -1022 ? -1022 : (e > 1022 ? 1022 : e);
  DV sc = DS(pow2i)(-e);
  DV bx = ax * sc, by = ay * sc;
  DS(dd) t;
  t.h = ay / ax;
  DS(dd) p = DS(two_prod)(t.h, bx);
  t.l = ((by - p.h) - p.l) / bx;
  t.l = ((t.h > 0x1p900) | (t.h < 0x1p-900)) ? 0.0 : t.l;
  DM infs = (ax == __builtin_inf()) & (ay == __builtin_inf());
  DM zeros = (ax == 0.0) & (ay == 0.0);
  t.h = infs ? 1.0 : (zeros ? 0.0 : t.h);
  t.l = (infs | zeros) ? 0.0 : t.l;
  DS(dd) r = DS(atan_dd)(t);
  /* x < 0 (or -0): pi - r. */
  DS(dd) s = DS(two_sum)((DV)PI_DD_0, -r.h);
  DV neg = s.h + (s.l + (PI_DD_1 - r.l));
  DV v = DS(bits)(x) < 0 ? neg : r.h + r.l;
  v = DS(copysign)(v, y);
  return DS(nan_through)(x, DS(nan_through)(y, v));
}

/* asin and acos: u + u z P(z) for |u| <= 1/2, z = u^2; beyond, from
 * s = sqrt((1 - |x|) / 2) as a double-double: asin |x| = pi/2 - 2 asin s,
 * acos x = 2 asin s or pi - 2 asin s. */
INLINE DV DS(asin_acos)(DV x, int acos) {
  DV ax = DS(vabs)(x);
  DM far = ax > 0.5;
  DV w = 0.5 * (1.0 - ax);
  DS(dd) wd = {w, (DV)0.0};
  DS(dd) sq = DS(sqrt_dd)(wd);
  DS(dd) u = {far ? sq.h : ax, far ? sq.l : 0.0};
  DV z = far ? w : ax * ax;
  DV z2 = z * z, z4 = z2 * z2;
  DV p = E12(DS(mla), DV, z, z2, z4, z4 * z4, ASIN_D);
  p = DS(mla)(z4 * z4 * z4, DS(mla)(z, (DV)ASIN_D_13, (DV)ASIN_D_12), p);
  /* asin u = u.h + lo */
  DV lo = DS(mla)(u.h * z, p, u.l);
  DV y;
  if (!acos) {
    DS(dd) s = DS(two_sum)((DV)PIO2_DD_0, -2.0 * u.h);
    DV f = s.h + (s.l + (PIO2_DD_1 - 2.0 * lo));
    y = DS(copysign)(far ? f : u.h + lo, x);
  } else {
    DV hh = far ? (DS(bits)(x) < 0 ? PI_DD_0 : 0.0) : PIO2_DD_0;
    DV hl = far ? (DS(bits)(x) < 0 ? PI_DD_1 : 0.0) : PIO2_DD_1;
    DV k =
        far ? (DS(bits)(x) < 0 ? -2.0 : 2.0) : (DS(bits)(x) < 0 ? 1.0 : -1.0);
    /* hh + k (u.h + lo): k u.h is exact. */
    DS(dd) s = DS(two_sum)(hh, k * u.h);
    y = s.h + (s.l + (hl + k * lo));
  }
  y = ax > 1.0 ? __builtin_nan("") : y;
  return DS(nan_through)(x, y);
}
INLINE DV DS(asin)(DV x) { return DS(asin_acos)(x, 0); }
INLINE DV DS(acos)(DV x) { return DS(asin_acos)(x, 1); }

/* sin and cos of r = rh + rl, |r| <= pi/4 (a little more), each as a
 * double-double. */
typedef struct {
  DS(dd) s, c;
} DS(dd_sc);

INLINE DS(dd_sc) DS(sincos_kernel)(DS(dd) r) {
  DS(dd_sc) o;
  DV z = r.h * r.h;
  DV z2 = z * z, z4 = z2 * z2;
  DV ps = E6(DS(mla), DV, z, z2, z4, z4, SIN_PIO4_D);
  o.s.h = r.h;
  o.s.l = DS(mla)(z * r.h, ps, r.l - 0.5 * z * r.l);
  DV pc = E6(DS(mla), DV, z, z2, z4, z4, COS_PIO4_D);
  /* r.h^2 exactly: its rounding error is a good part of an ulp of cos. */
  DS(dd) zz = DS(two_prod)(r.h, r.h);
  DV hz = 0.5 * z;
  DV w = 1.0 - hz;
  o.c.h = w;
  o.c.l = (((1.0 - w) - hz) - 0.5 * zz.l) + DS(mla)(z * z, pc, -r.h * r.l);
  return o;
}

#define COS_PIO4_D1_0 COS_PIO4_D_1
#define COS_PIO4_D1_1 COS_PIO4_D_2
#define COS_PIO4_D1_2 COS_PIO4_D_3
#define COS_PIO4_D1_3 COS_PIO4_D_4
#define COS_PIO4_D1_4 COS_PIO4_D_5

/* sin(pi x) and cos(pi x): x - 4 round(x / 4) is exact, then x = n/2 + r
 * with |r| <= 1/4 exactly and pi r as a double-double. Zeros of sinpi take
 * the sign of x, those of cospi are +0. */
INLINE DV DS(sincospi)(DV x, int cos) {
  DV xr = x - 4.0 * DS(rint_full)(0.25 * x);
  DM qm;
  DV n = DS(rint_small)(xr + xr, &qm);
  DV r = xr - 0.5 * n;
  DS(dd) pr = DS(two_prod)(r, (DV)PI_DD_0);
  pr = DS(fast_two_sum)(pr.h, DS(mla)(r, (DV)PI_DD_1, pr.l));
  /* The cosine within 0.51 ULP: 1 - z/2 and the z^2 term exact, the rest
   * of the polynomial below them. */
  DS(dd) zq = DS(two_prod)(pr.h, pr.h);
  DV hz = 0.5 * zq.h, w = 1.0 - hz;
  DS(dd) z2 = DS(two_prod)(zq.h, zq.h);
  z2.l = DS(mla)(zq.h + zq.h, zq.l, z2.l);
  DS(dd) t4 = DS(two_prod)(z2.h, (DV)COS_PIO4_D_0);
  t4.l = DS(mla)(z2.l, (DV)COS_PIO4_D_0, t4.l);
  DV pc = H5(DS(mla), DV, zq.h, COS_PIO4_D1);
  DS(dd) cd = DS(fast_two_sum)(w, t4.h);
  DV cl = cd.l + ((((1.0 - w) - hz) - 0.5 * zq.l) +
                  (t4.l + DS(mla)(z2.h * zq.h, pc,
                                  -pr.l * (pr.h * DS(mla)(zq.h, (DV)(-1.0 / 6),
                                                          (DV)1.0)))));
  DV c = cd.h + cl;
  /* The sine within 0.51 ULP: its cubic term in double-double too. */
  DV z = pr.h * pr.h;
  DS(dd) zz = DS(two_prod)(pr.h, pr.h);
  DS(dd) r3 = DS(two_prod)(zz.h, pr.h);
  r3.l = DS(mla)(zz.l, pr.h, r3.l);
  /* -r^3 / 6 with -1/6 as a double-double, then r^5 P(z) */
  DS(dd) c3 = DS(two_prod)(r3.h, (DV)-SIXTH_D_0);
  c3.l = DS(mla)(r3.l, (DV)-SIXTH_D_0, DS(mla)(r3.h, (DV)-SIXTH_D_1, c3.l));
  DS(dd) sd = DS(fast_two_sum)(pr.h, c3.h);
  DV p1 = H7(DS(mla), DV, z, SINPI_T_D);
  DV sl = sd.l + (c3.l + (pr.l * (w + t4.h) + (z * z * pr.h) * p1));
  DV s = sd.h + sl;
  DM q = qm + cos;
  DV v = ((q & 1) != 0) ? c : s;
  v = ((q & 2) != 0) ? -v : v;
  if (!cos) {
    /* pi x for |x| < 2^-960, scaled by 2^200 so that nothing is lost, and
     * rounded once to the subnormal grid (2^-874 scaled) by the sum with
     * 2^-822. */
    DV a = DS(vabs)(x) * 0x1p200;
    DS(dd) pa = DS(two_prod)(a, (DV)PI_DD_0);
    pa.l = DS(mla)(a, (DV)PI_DD_1, pa.l);
    DS(dd) g = DS(two_sum)((DV)0x1p-822, pa.h);
    DV sub = (g.h + (g.l + pa.l)) - 0x1p-822;
    DV t = (pa.h < 0x1p-822 ? sub : pa.h + pa.l) * 0x1p-200;
    v = DS(vabs)(x) < 0x1p-960 ? DS(copysign)(t, x) : v;
  }
  v = v == 0.0 ? (cos ? 0.0 : DS(copysign)((DV)0.0, x)) : v;
  v = DS(isinf)(x) ? __builtin_nan("") : v;
  return DS(nan_through)(x, v);
}
INLINE DV DS(sinpi)(DV x) { return DS(sincospi)(x, 0); }
INLINE DV DS(cospi)(DV x) { return DS(sincospi)(x, 1); }

/* erf |x| = (2/sqrt(pi)) |x| + |x|^3 P(x^2) below 1 (the linear term in
 * double-double); 1 - e^(-x^2) G(1/|x|) up to 6, G on three intervals
 * of 1/|x|, e^(-x^2) from x^2 as a double-double; 1 beyond. */
/* e^(-a^2) = 2^q (E.h + E.l) for 0 <= a <= 27.3, E in [1/sqrt2, sqrt2]:
 * a^2 as a double-double, its low part e carried through the reduction,
 * e^(r2 + e) - 1 = m + e (1 + m). */
INLINE DS(dd) DS(exp_neg_square)(DV a, DM *q) {
  DS(dd) s = DS(two_prod)(a, a);
  DV k = DS(rint_small)(-s.h * 0x1.71547652b82fep0, q);
  DV r = DS(mla)(k, (DV)-LN2_D_0, -s.h);
  DV r2 = DS(mla)(k, (DV)-LN2_D_1, r);
  DV e = ((r - r2) - k * LN2_D_1) - s.l;
  DS(dd) m = DS(em1_kernel)(r2);
  m.l = m.l + DS(mla)(e, m.h + m.l, e);
  DS(dd) E = DS(fast_two_sum)((DV)1.0, m.h);
  E.l = E.l + m.l;
  return E;
}

/* erf |x| for |x| < 1 as a double-double: c0 |x| + a0 |x|^3 in
 * double-double, the rest of P below them. */
INLINE DS(dd) DS(erf_small)(DV ax) {
  DS(dd) zz = DS(two_prod)(ax, ax);
  DV z = zz.h;
  DV p1 = (DV)ERF_D_10;
  p1 = DS(mla)(p1, z, (DV)ERF_D_9);
  p1 = DS(mla)(p1, z, (DV)ERF_D_8);
  p1 = DS(mla)(p1, z, (DV)ERF_D_7);
  p1 = DS(mla)(p1, z, (DV)ERF_D_6);
  p1 = DS(mla)(p1, z, (DV)ERF_D_5);
  p1 = DS(mla)(p1, z, (DV)ERF_D_4);
  p1 = DS(mla)(p1, z, (DV)ERF_D_3);
  p1 = DS(mla)(p1, z, (DV)ERF_D_2);
  p1 = DS(mla)(p1, z, (DV)ERF_D_1);
  DS(dd) t3 = DS(two_prod)(zz.h, ax);
  t3.l = DS(mla)(zz.l, ax, t3.l);
  DS(dd) c3 = DS(two_prod)(t3.h, (DV)ERF_D_0);
  c3.l = DS(mla)(t3.l, (DV)ERF_D_0, c3.l);
  DS(dd) c = DS(two_prod)(ax, (DV)TWO_OVER_SQRTPI_DD_0);
  DS(dd) sc = DS(fast_two_sum)(c.h, c3.h);
  DS(dd) ys = DS(fast_two_sum)(
      sc.h, sc.l + ((DS(mla)(ax, (DV)TWO_OVER_SQRTPI_DD_1, c.l) + c3.l) +
                    t3.h * z * p1));
  DM tiny = ax < 0x1p-900;
  ys.h = tiny ? ax * TWO_OVER_SQRTPI_DD_0 : ys.h;
  ys.l = tiny ? 0.0 : ys.l;
  return ys;
}

INLINE DV DS(erf)(DV x) {
  DV ax = DS(vabs)(x);
  DS(dd) ys = DS(erf_small)(ax);
  DV y = ys.h;
  DM mid = (ax >= 1.0) & (ax < 6.0);
  if (__builtin_expect(DS(any)(mid), 0)) {
    DV a = mid ? ax : 1.0;
    DV u = 1.0 / a;
    DM near = u >= 0.5, midu = u >= 0.3;
    DV v = u - (near ? 0.75 : (midu ? 0.4 : 0.2333));
    DV g1 = (DV)ERFC1_D_15;
    g1 = DS(mla)(g1, v, (DV)ERFC1_D_14);
    g1 = DS(mla)(g1, v, (DV)ERFC1_D_13);
    g1 = DS(mla)(g1, v, (DV)ERFC1_D_12);
    g1 = DS(mla)(g1, v, (DV)ERFC1_D_11);
    g1 = DS(mla)(g1, v, (DV)ERFC1_D_10);
    g1 = DS(mla)(g1, v, (DV)ERFC1_D_9);
    g1 = DS(mla)(g1, v, (DV)ERFC1_D_8);
    g1 = DS(mla)(g1, v, (DV)ERFC1_D_7);
    g1 = DS(mla)(g1, v, (DV)ERFC1_D_6);
    g1 = DS(mla)(g1, v, (DV)ERFC1_D_5);
    g1 = DS(mla)(g1, v, (DV)ERFC1_D_4);
    g1 = DS(mla)(g1, v, (DV)ERFC1_D_3);
    g1 = DS(mla)(g1, v, (DV)ERFC1_D_2);
    g1 = DS(mla)(g1, v, (DV)ERFC1_D_1);
    g1 = DS(mla)(g1, v, (DV)ERFC1_D_0);
    DV g2 = H12(DS(mla), DV, v, ERFC2_D);
    DV g3 = H12(DS(mla), DV, v, ERFC3_D);
    DV g = near ? g1 : (midu ? g2 : g3);
    DM q;
    DS(dd) E = DS(exp_neg_square)(a, &q);
    DV ec = (E.h + E.l) * g * DS(pow2i)(q);
    y = mid ? 1.0 - ec : y;
  }
  y = ax >= 6.0 ? 1.0 : y;
  y = DS(copysign)(y, x);
  return DS(nan_through)(x, y);
}

/* e^(x^2) erfc(x) in u = 1/x on ten intervals of u (1/2 <= x <= 27.3), the
 * powers of u minus the middle of the interval; the constant terms as
 * double-doubles. */
#ifndef VM_ERFC_TABLE
#define VM_ERFC_TABLE
#define VM_ERFC_ROW(C)                                                         \
  {C##_0,  C##_1,  C##_2,  C##_3,  C##_4,  C##_5,  C##_6,  C##_7,  C##_8,     \
   C##_9,  C##_10, C##_11, C##_12, C##_13, C##_14, C##_15, C##_0L}
static const double erfc_tab[10][17] = {
    VM_ERFC_ROW(ERFCT0_D), VM_ERFC_ROW(ERFCT1_D), VM_ERFC_ROW(ERFCT2_D),
    VM_ERFC_ROW(ERFCT3_D), VM_ERFC_ROW(ERFCT4_D), VM_ERFC_ROW(ERFCT5_D),
    VM_ERFC_ROW(ERFCT6_D), VM_ERFC_ROW(ERFCT7_D), VM_ERFC_ROW(ERFCT8_D),
    VM_ERFC_ROW(ERFCT9_D)};
/* The lower ends of the intervals and their middles. */
static const double erfc_lo[10] = {1.5,  1.0,  0.75, 0.5,  0.35,
                                   0.25, 0.17, 0.11, 0.07, 0.0};
static const double erfc_mid[10] = {1.75, 1.25, 0.875, 0.625, 0.42,
                                    0.3,  0.21, 0.14,  0.09,  0.05};
#undef VM_ERFC_ROW
#endif

/* erfc: 1 - erf x for |x| < 1/2 (erf in double-double); beyond, erfc |x|
 * = e^(-x^2) G(1/|x|), e^(-x^2) from x^2 as a double-double and G with
 * 1/|x| as a double-double, their product rounded once; 2 - erfc |x| for
 * x <= -1/2. */
INLINE DV DS(erfc)(DV x) {
  DV ax = DS(vabs)(x);
  DS(dd) es = DS(erf_small)(ax < 0.5 ? ax : 0.0);
  DS(dd) one = {(DV)1.0, (DV)0.0};
  DV sg = DS(bits)(x) < 0 ? 1.0 : -1.0;
  DS(dd) ys = DS(dd_add)(one, (DS(dd)){sg * es.h, sg * es.l});
  DV y = ys.h + ys.l;
  DM far = ax >= 0.5;
  if (__builtin_expect(DS(any)(far), 0)) {
    DV a = far ? (ax < 27.3 ? ax : 27.3) : 1.0;
    DS(dd) u;
    u.h = 1.0 / a;
    DS(dd) pu = DS(two_prod)(u.h, a);
    u.l = ((1.0 - pu.h) - pu.l) / a;
    DV c[17], v;
    for (int i = 0; i < DN; ++i) {
      int j = 0;
      while (u.h[i] < erfc_lo[j])
        ++j;
      for (int k = 0; k < 17; ++k)
        c[k][i] = erfc_tab[j][k];
      v[i] = u.h[i] - erfc_mid[j];
    }
    DV p = c[15];
    for (int k = 14; k >= 1; --k)
      p = DS(mla)(p, v, c[k]);
    DS(dd) g = DS(two_sum)(c[0], v * p);
    g.l = g.l + (c[16] + c[1] * u.l);
    DM q;
    DS(dd) E = DS(exp_neg_square)(a, &q);
    DS(dd) pr = DS(two_prod)(E.h, g.h);
    pr.l = pr.l + (E.h * g.l + E.l * g.h);
    DV ec = DS(ldexp2)(pr.h + pr.l, q);
    ec = ax > 27.3 ? 0.0 : ec;
    DV neg = 2.0 - ec;
    y = far ? (DS(bits)(x) < 0 ? neg : ec) : y;
  }
  return DS(nan_through)(x, y);
}
