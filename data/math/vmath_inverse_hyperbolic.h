/* log1p, asinh, acosh and atanh over the double vector type DV (int64 lanes
 * DM), included after vmath_dhelpers.h for both double vector widths; every
 * name carries the suffix DS().
 *
 * The double forms share one kernel: the logarithm of a double-double
 * argument u + c (c small beside u) from log(1 + f) = f - f^2/2 + s (f^2/2 +
 * R(s^2)), s = f / (2 + f), u = 2^k (1 + f), with f^2/2 exact, the leading
 * sum k ln2 + f - f^2/2 as a double-double and c / u carried as a correction;
 * no other double-double work. The single-precision forms compute in plain
 * double precision (a few double ulps, far below a float's) and round once. */

typedef unsigned long long DS(uvl) __attribute__((ext_vector_type(DN)));

/* u = 2^k m, m in [sqrt(1/2), sqrt(2)), for positive normal u: m, k as a
 * double and e = k + 1023. */
INLINE DV DS(ih_reduce)(DV u, DV *k, DM *e) {
  DM ix = DS(bits)(u) + (0x3ff0000000000000LL - 0x3fe6a09e667f3bcdLL);
  *e = (DM)((DS(uvl))ix >> 52);
  *k = DS(dbits)(*e | 0x4330000000000000LL) - (0x1p52 + 1023.0);
  return DS(dbits)((ix & 0x000fffffffffffffLL) + 0x3fe6a09e667f3bcdLL);
}

/* k ln2 + log(1 + f + c 2^-k), e the biased exponent of 2^k (c 2^-k is far
 * below an ulp for e = 2047). */
INLINE DV DS(ih_log_f)(DV f, DV k, DM e, DV c) {
  DV s = f / (2.0 + f);
  DV z = s * s;
  DV z2 = z * z, z4 = z2 * z2;
  DV R = z * E7(DS(mla), DV, z, z2, z4, z4, LOG_D);
  /* f^2/2 = hh + hl with hh exact; hf = f^2/2 within an ulp. */
#if VM_FMA
  DV ff = f * f;
  DV hh = 0.5 * ff, hl = 0.5 * __builtin_elementwise_fma(f, f, -ff);
  DV hf = hh;
#else
  DV fh = DS(dbits)(DS(bits)(f) & (long long)0xfffffffff8000000ULL);
  DV hh = 0.5 * fh * fh, hl = 0.5 * (f - fh) * (f + fh);
  DV hf = hh + hl;
#endif
  DV r = s * (hf + R);
  /* f - hh = t + e1 and k ln2_hi + t = w + e2, both exactly. */
  DV t = f - hh;
  DV e1 = (f - t) - hh;
  DV kh = k * LN2_D_0;
  DV w = kh + t;
  DV e2 = t - (w - kh);
  /* c / u = c 2^-k / (1 + f); 1 / (1 + f) = (1 - s) / (1 + s) is
   * 1 + 2 (z - s)(1 + z) within 2 s^5. 2^(1-k) is 0 for the largest u,
   * where c / u is far below an ulp. */
  DV sc = DS(dbits)((2047 - e) << 52);
  DV cu = (c * sc) * DS(mla)(z - s, 1.0 + z, (DV)0.5);
  DV tail = e2 + (e1 + ((r - hl) + DS(mla)(k, (DV)LN2_D_1, cu)));
  return w + tail;
}

/* log(u + c) + kadd ln2 for positive normal u (up to the largest double), c
 * at most an ulp or so of u, within about 0.6 ULP. */
INLINE DV DS(ih_log)(DV u, DV c, DV kadd) {
  DV k;
  DM e;
  DV m = DS(ih_reduce)(u, &k, &e);
  return DS(ih_log_f)(m - 1.0, k + kadd, e, c);
}

/* The special values (and the sign) over the results y of the ordinary
 * lanes, in a path taken only when some lane needs it. (Comparisons with
 * the largest double rather than infinity: plain compares, not classes.) */
INLINE DV DS(log1p_special)(DV x, DV y) {
  DM ordinary = (x > -1.0) & (x <= __DBL_MAX__) & (x != 0.0);
  if (__builtin_expect(DS(any)(~ordinary), 0)) {
    y = x == -1.0 ? -__builtin_inf() : y;
    y = x < -1.0 ? __builtin_nan("") : y;
    y = x == __builtin_inf() ? x : y;
    y = x == 0.0 ? x : y;
    y = DS(nan_through)(x, y);
  }
  return y;
}

INLINE DV DS(asinh_special)(DV x, DV y) {
  DV a = DS(vabs)(x);
  if (__builtin_expect(DS(any)(~(a <= __DBL_MAX__)), 0)) {
    y = a == __builtin_inf() ? a : y;
    y = DS(nan_through)(x, y);
  }
  return DS(copysign)(y, x);
}

INLINE DV DS(acosh_special)(DV x, DV y) {
  DM ordinary = (x > 1.0) & (x <= __DBL_MAX__);
  if (__builtin_expect(DS(any)(~ordinary), 0)) {
    y = x == 1.0 ? 0.0 : y;
    y = x == __builtin_inf() ? x : y;
    y = x < 1.0 ? __builtin_nan("") : y;
    y = DS(nan_through)(x, y);
  }
  return y;
}

INLINE DV DS(atanh_special)(DV x, DV y) {
  DV a = DS(vabs)(x);
  if (__builtin_expect(DS(any)(~(a < 1.0)), 0)) {
    y = a == 1.0 ? __builtin_inf() : y;
    y = a > 1.0 ? __builtin_nan("") : y;
    y = DS(nan_through)(x, y);
  }
  return DS(copysign)(y, x);
}

/* log1p x = log(u + c), u = 1 + x rounded and c its rounding error. */
INLINE DV DS(log1p)(DV x) {
  DV u = 1.0 + x;
  DM big = x > 1.0;
  DV hi = big ? x : 1.0, lo = big ? 1.0 : x;
  DV k;
  DM e;
  DV m = DS(ih_reduce)(u, &k, &e);
  /* k = 0: f = x exactly (so that small results keep their precision). */
  DM mid = e == 1023;
  DV c = mid ? 0.0 : (hi - u) + lo;
  DV y = DS(ih_log_f)(mid ? x : m - 1.0, k, e, c);
  return DS(log1p_special)(x, y);
}

/* log(a + sqrt(mh + ml)) for a up to 2^28 (the root larger than a or not),
 * the root corrected by its residual; log(2a) beyond (the rest is far
 * below an ulp). */
INLINE DV DS(ih_log_root)(DV a, DV mh, DV ml, int root_larger) {
  DV h = __builtin_elementwise_sqrt(mh);
#if VM_FMA
  DV res = __builtin_elementwise_fma(-h, h, mh) + ml;
#else
  DS(dd) hh = DS(two_prod)(h, h);
  DV res = ((mh - hh.h) - hh.l) + ml;
#endif
  DV corr = res / (h + h);
  DS(dd) v = root_larger ? DS(fast_two_sum)(h, a) : DS(fast_two_sum)(a, h);
  DM big = a > 0x1p28;
  DV vh = big ? a : v.h;
  DV vl = big ? 0.0 : v.l + corr;
  return DS(ih_log)(vh, vl, big ? 1.0 : 0.0);
}

/* asinh |x| = log(|x| + sqrt(x^2 + 1)), x^2 + 1 as a double-double; |x|
 * below 2^-27. */
INLINE DV DS(asinh)(DV x) {
  DV a = DS(vabs)(x);
  DS(dd) p = DS(two_prod)(a, a);
  DM gt1 = p.h > 1.0;
  DV sh = 1.0 + p.h;
  DV sl = ((gt1 ? p.h : 1.0) - sh) + (gt1 ? 1.0 : p.h) + p.l;
  DV y = DS(ih_log_root)(a, sh, sl, 1);
  y = a < 0x1p-27 ? a : y;
  return DS(asinh_special)(x, y);
}

/* acosh x = log(x + sqrt(x^2 - 1)), x^2 - 1 exactly as a double-double. */
INLINE DV DS(acosh)(DV x) {
  DS(dd) p = DS(two_prod)(x, x);
  DV t = p.h - 1.0;
  DV te = ((p.h - t) - 1.0) + p.l;
  DV mh = t + te;
  DV y = DS(ih_log_root)(x, mh, te - (mh - t), 0);
  return DS(acosh_special)(x, y);
}

/* atanh |x| = log(q) / 2, q = (1 + |x|) / (1 - |x|) = u + c: numerator and
 * denominator as double-doubles, u from the reciprocal of the denominator,
 * c from the exact residual; |x| below 2^-27. */
INLINE DV DS(atanh)(DV x) {
  DV a = DS(vabs)(x);
  DV nh = 1.0 + a, nl = (1.0 - nh) + a;
  DV dh = 1.0 - a, dl = (1.0 - dh) - a;
  DV inv = 1.0 / dh;
  DV u = nh * inv;
#if VM_FMA
  DV res = __builtin_elementwise_fma(-u, dh, nh);
#else
  DS(dd) ud = DS(two_prod)(u, dh);
  DV res = (nh - ud.h) - ud.l;
#endif
  DV c = (res + DS(mla)(-u, dl, nl)) * inv;
  DV y = 0.5 * DS(ih_log)(u, c, (DV)0.0);
  y = a < 0x1p-27 ? a : y;
  return DS(atanh_special)(x, y);
}

/* Single precision, in plain double: log v for positive normal v with a
 * relative error near 2^-29 (f - f^2/2 exact enough, R of three terms). */
INLINE DV DS(ih_log_sp)(DV v) {
  DV k;
  DM e;
  DV m = DS(ih_reduce)(v, &k, &e);
  DV f = m - 1.0;
  DV s = f / (2.0 + f);
  DV z = s * s;
  DV R = z * H3(DS(mla), DV, z, LOG_DF);
  DV hf = 0.5 * f * f;
  return DS(mla)(k, (DV)0x1.62e42fefa39efp-1, f - (hf - s * (hf + R)));
}

/* The arguments of the logarithm are exact or within an ulp of double
 * precision, far below a float's ulp relative to the result; x itself where
 * the rest of the series is below a float's ulp (1 + x is exact beyond
 * 2^-29, as is 1 - x). */
INLINE DV DS(log1p_sp)(DV x) {
  DV y = DS(ih_log_sp)(1.0 + x);
  y = DS(vabs)(x) < 0x1p-29 ? x : y;
  return DS(log1p_special)(x, y);
}

INLINE DV DS(asinh_sp)(DV x) {
  DV a = DS(vabs)(x);
  DV y = DS(ih_log_sp)(a + __builtin_elementwise_sqrt(DS(mla)(a, a, (DV)1.0)));
  y = a < 0x1p-12 ? a : y;
  return DS(asinh_special)(x, y);
}

INLINE DV DS(acosh_sp)(DV x) {
  DV y = DS(ih_log_sp)(x + __builtin_elementwise_sqrt(DS(mla)(x, x, (DV)-1.0)));
  return DS(acosh_special)(x, y);
}

/* atanh |x| = (K ln2 + log r) / 2 for q = (1 + |x|) / (1 - |x|) = r 2^K, r
 * in [sqrt(1/2), sqrt(2)] from the exponent of 1 - |x| and two comparisons:
 * log r = 2s + s R(s^2), s = (r - 1) / (r + 1) = (n - d) / (n + d) with n
 * and d (both exact) scaled into the same binade, n - d exact; one division.
 */
INLINE DV DS(atanh_sp)(DV x) {
  DV a = DS(vabs)(x);
  DV n = 1.0 + a, d = 1.0 - a;
  DM bd = DS(bits)(d);
  DV md = DS(dbits)((bd & 0x000fffffffffffffLL) | 0x3ff0000000000000LL);
  DV K = (0x1p52 + 1023.0) -
         DS(dbits)((DM)((DS(uvl))bd >> 52) | 0x4330000000000000LL);
  DM up = n > md * 0x1.6a09e667f3bcdp0, down = n < md * 0x1.6a09e667f3bcdp-1;
  DV nn = up ? 0.5 * n : (down ? n + n : n);
  K = K + (up ? 1.0 : (down ? -1.0 : 0.0));
  DV s = (nn - md) / (nn + md);
  DV z = s * s;
  DV R = z * H3(DS(mla), DV, z, LOG_DF);
  DV y = DS(mla)(K, (DV)0x1.62e42fefa39efp-2, DS(mla)(0.5 * s, R, s));
  y = a < 0x1p-12 ? a : y;
  return DS(atanh_special)(x, y);
}
