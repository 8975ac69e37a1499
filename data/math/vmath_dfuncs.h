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
