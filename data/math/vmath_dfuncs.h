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
 * sign of x; zeros and infinities are returned as they are. Subnormals,
 * zeros, infinities and NaNs take a separate path when some lane has one
 * (compared with the largest double: a compare with infinity becomes a class
 * test). */
INLINE DV DS(frfrexp)(DV x) {
  DV ax = DS(vabs)(x);
  const long long keep = (long long)0x800fffffffffffffULL;
  DV f = DS(dbits)((DS(bits)(x) & keep) | 0x3fe0000000000000LL);
  DM odd = ~((ax >= 0x1p-1022) & (ax <= 0x1.fffffffffffffp1023));
  if (__builtin_expect(DS(any)(odd), 0)) {
    DV n = ax < 0x1p-1022 ? x * 0x1p54 : x;
    DV g = DS(dbits)((DS(bits)(n) & keep) | 0x3fe0000000000000LL);
    g = ((ax == 0.0) | (ax == __builtin_inf())) ? x : g;
    f = odd ? DS(nan_through)(x, g) : f;
  }
  return f;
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

/* e^r - 1 = r + r^2/2 + r^3 P(r) for |r| <= ln2/2 (a little more), as a
 * double-double. */
INLINE DS(dd) DS(em1_kernel)(DV r) {
  DS(dd) rr = DS(two_prod)(r, r);
  DS(dd) s = DS(fast_two_sum)(r, 0.5 * rr.h);
  DV r2 = r * r, r4 = r2 * r2;
  DV p = E11(DS(mla), DV, r, r2, r4, r4 * r4, EXPM1_T_D);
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
#include "vmath_expm1.h"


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

#include "vmath_pi_trig.h"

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
 * x <= -1/2. Each part is computed only when some lane needs it. */
INLINE DV DS(erfc)(DV x) {
  DV ax = DS(vabs)(x);
  DM neg = DS(bits)(x) < 0;
  DM near = ax < 0.5;
  DV y = neg ? 2.0 : 0.0;
  if (__builtin_expect(DS(any)(near), 0)) {
    DS(dd) es = DS(erf_small)(near ? ax : 0.0);
    DS(dd) one = {(DV)1.0, (DV)0.0};
    DV sg = neg ? 1.0 : -1.0;
    DS(dd) ys = DS(dd_add)(one, (DS(dd)){sg * es.h, sg * es.l});
    y = near ? ys.h + ys.l : y;
  }
  DM far = (ax >= 0.5) & (ax <= 27.3);
  if (__builtin_expect(DS(any)(far), 1)) {
    DV a = far ? ax : 1.0;
    DS(dd) u;
    u.h = 1.0 / a;
    DS(dd) pu = DS(two_prod)(u.h, a);
    u.l = ((1.0 - pu.h) - pu.l) / a;
    /* The interval of u: the number of lower ends above it. */
    DM j = 0;
    for (int k = 0; k < 9; ++k)
      j -= u.h < erfc_lo[k];
    DV c[17], mid;
    for (int i = 0; i < DN; ++i) {
      const double *row = erfc_tab[j[i]];
      for (int k = 0; k < 17; ++k)
        c[k][i] = row[k];
      mid[i] = erfc_mid[j[i]];
    }
    DV v = u.h - mid;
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
    y = far ? (neg ? 2.0 - ec : ec) : y;
  }
  return DS(nan_through)(x, y);
}
