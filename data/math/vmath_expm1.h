/* e^x - 1 of single-precision values x held in double lanes, to be rounded
 * once to single precision; included from vmath_dfuncs.h for both double
 * vector widths (every name carries the suffix DS()). Plain double:
 * x = k ln2 + r, e^r - 1 = r H(r) (relative error 2^-26), then
 * 2^k (1 + m) - 1 = m 2^k - (1 - 2^k), which keeps the sign of a zero. The
 * clamps keep NaNs; beyond them the result is -1 or overflows. */
INLINE DV DS(expm1_sp)(DV x) {
  DV c = x > 100.0 ? 100.0 : x;
  c = c < -110.0 ? -110.0 : c;
  DM q;
  DV k = DS(rint_small)(c * 0x1.71547652b82fep0, &q);
  DV r = DS(mla)(k, (DV)-0x1.62e42fefa39efp-1, c);
  DV m = r * H6(DS(mla), DV, r, EXPM1_DF);
  DV p = DS(pow2i)(q);
  return DS(nan_through)(x, DS(mla)(m, p, -(1.0 - p)));
}
