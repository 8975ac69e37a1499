/* sinpi and cospi over the double vector type DV, included from
 * vmath_dfuncs.h for both double vector widths (every name carries the
 * suffix DS()). */

/* The coefficients of sin(pi u / 2) / u (even lanes) or cos(pi u / 2) (odd
 * lanes) in w = u^2: K0, K1, K2 as double-doubles, the rest R(w). */
#define PITRIG_R(i) (odd ? (DV)COSPI_Q_D_##i : (DV)SINPI_Q_D_##i)
#define PITRIG_R_0 PITRIG_R(0)
#define PITRIG_R_1 PITRIG_R(1)
#define PITRIG_R_2 PITRIG_R(2)
#define PITRIG_R_3 PITRIG_R(3)
#define PITRIG_R_4 PITRIG_R(4)

/* Veltkamp's split: the leading 53 - k bits of x, c = 2^k + 1. */
INLINE DV DS(pitrig_split)(DV x, double c) {
  DV t = x * c;
  return t - (t - x);
}

/* The products of the double-double steps: with fused multiply-add the
 * exact products; without, u = uh + ul with uh of 17 bits, so that w = u^2
 * = uh^2 + ul (u + uh) has an exact high part of 34 bits, which times 19
 * bits of the other factor (and uh times 36 bits) is exact too. The parts
 * of w and of the products are not normalised (the low one up to 2^-16 of
 * the high one), so the products of two low parts count too. */
INLINE DS(dd) DS(pitrig_sq)(DV u) {
#if VM_FMA
  return DS(two_prod)(u, u);
#else
  DV uh = DS(pitrig_split)(u, 0x1p36 + 1);
  DS(dd) w = {uh * uh, (u - uh) * (u + uh)};
  return w;
#endif
}
/* w g for w of pitrig_sq. */
INLINE DS(dd) DS(pitrig_mul_w)(DS(dd) w, DS(dd) g) {
#if VM_FMA
  DS(dd) p = DS(two_prod)(w.h, g.h);
  p.l = DS(mla)(w.h, g.l, DS(mla)(w.l, g.h, p.l));
#else
  DV gh = DS(pitrig_split)(g.h, 0x1p34 + 1);
  DS(dd) p = {w.h * gh, w.h * (g.h - gh) + (w.l * g.h + (w.h + w.l) * g.l)};
#endif
  return p;
}
/* u g for a double g, u of pitrig_sq. */
INLINE DS(dd) DS(pitrig_mul_u)(DV u, DV g) {
#if VM_FMA
  return DS(two_prod)(u, g);
#else
  DV uh = DS(pitrig_split)(u, 0x1p36 + 1);
  DV gh = DS(pitrig_split)(g, 0x1p17 + 1);
  DS(dd) p = {uh * gh, uh * (g - gh) + (u - uh) * g};
  return p;
#endif
}

/* K + w g for w of pitrig_sq and a double-double g, |K| > |w g|. */
INLINE DS(dd) DS(pitrig_level)(DV kh, DV kl, DS(dd) w, DS(dd) g) {
  DS(dd) p = DS(pitrig_mul_w)(w, g);
  DS(dd) r = DS(fast_two_sum)(kh, p.h);
  r.l = r.l + (p.l + kl);
  return r;
}

/* sin(pi x) and cos(pi x) within 0.51 ULP. 2x = n + u with n an integer and
 * |u| <= 1/2 exactly; the quadrant q = n (+1 for cospi) picks sin(pi u / 2)
 * = u F(u^2) or cos(pi u / 2) = F(u^2) with the coefficients of F chosen per
 * lane, and its sign. F = K0 + w (K1 + w (K2 + w R(w))) with the three outer
 * levels in double-double: the terms of K2 are still a fiftieth of cos
 * pi/4. u is formed as (2a ^ s) - (n ^ s), s the sign bit of (-1)^(q/2),
 * which is +0 at the zeros: those of cospi are +0, those of sinpi (computed
 * on |x|) take the sign of x. From 2^50 on, x is reduced modulo 4 first
 * (exactly), and sinpi of subnormal results is pi x rounded once, each on a
 * path taken only when some lane needs it. */
INLINE DV DS(sincospi)(DV x, int cos) {
  DV ax = DS(vabs)(x), a = cos ? x : ax;
  DM big = ax >= 0x1p50, tiny = ax < 0x1p-960;
  int slow = DS(any)(cos ? big : big | tiny);
  if (__builtin_expect(slow, 0)) /* infinities: NaN */
    a = big ? a - 4.0 * DS(rint_full)(0.25 * a) : a;
  DV a2 = a + a;
  DV t = a2 + 0x1.8p52, n = t - 0x1.8p52;
  DM q = DS(bits)(t) + cos;
  DM odd = (q & 1) != 0, s = (q & 2) << 62;
  DV u = DS(dbits)(DS(bits)(a2) ^ s) - DS(dbits)(DS(bits)(n) ^ s);
  DS(dd) w = DS(pitrig_sq)(u);
  DV wr = w.h + w.l;
  DV wr2 = wr * wr;
  DV r = E5(DS(mla), DV, wr, wr2, wr2 * wr2, wr2, PITRIG_R);
  /* K2 + w R as the constant and the rest: the high parts of the outer
   * levels do not wait for the polynomial */
  DS(dd)
  g = {odd ? (DV)PIO2_T4_DD_0 : (DV)PIO2_T5_DD_0,
       DS(mla)(wr, r, odd ? (DV)PIO2_T4_DD_1 : (DV)PIO2_T5_DD_1)};
  g = DS(pitrig_level)(odd ? (DV)PIO2_T2_DD_0 : (DV)PIO2_T3_DD_0,
                       odd ? (DV)PIO2_T2_DD_1 : (DV)PIO2_T3_DD_1, w, g);
  g = DS(pitrig_level)(odd ? (DV)1.0 : (DV)PIO2_DD_0,
                       odd ? (DV)0.0 : (DV)PIO2_DD_1, w, g);
  /* u F in even lanes, +-F in odd ones */
  DS(dd) v = DS(pitrig_mul_u)(u, g.h);
  DV ys = v.h + DS(mla)(u, g.l, v.l);
  DV yc = DS(dbits)(DS(bits)(g.h + g.l) ^ s);
  DV y = odd ? yc : ys;
  if (!cos) {
    /* pi a for a < 2^-960, scaled by 2^200 so that nothing is lost, and
     * rounded once to the subnormal grid (2^-874 scaled) by the sum with
     * 2^-822; zeros stay zeros. */
    if (__builtin_expect(slow, 0)) {
      DV b = a * 0x1p200;
      DS(dd) pb = DS(two_prod)(b, (DV)PI_DD_0);
      pb.l = DS(mla)(b, (DV)PI_DD_1, pb.l);
      DS(dd) e = DS(two_sum)((DV)0x1p-822, pb.h);
      DV sub = (e.h + (e.l + pb.l)) - 0x1p-822;
      y = tiny ? (pb.h < 0x1p-822 ? sub : pb.h + pb.l) * 0x1p-200 : y;
    }
    y = DS(dbits)(DS(bits)(y) ^ (DS(bits)(x) & (long long)(1ULL << 63)));
  }
  return DS(nan_through)(x, y);
}
INLINE DV DS(sinpi)(DV x) { return DS(sincospi)(x, 0); }
INLINE DV DS(cospi)(DV x) { return DS(sincospi)(x, 1); }

/* sin(pi x) and cos(pi x) of single-precision values x held in double
 * lanes, to be rounded once to single precision. x = n + y with n an
 * integer and |y| <= 1/2 exactly (cospi: x + 1/2, exact wherever its
 * rounding could matter), then (-1)^n sin(pi y) = y' P(y'^2) for
 * y' = +-y, with P in plain double (relative error 2^-35, far below half
 * an ulp of single precision). y' is formed as (a ^ s) - (n ^ s) with s
 * the sign bit of (-1)^n, which is +0 where a is an integer: zeros of
 * cospi are +0, those of sinpi (computed on |x|) take the sign of x.
 * Single-precision values from 2^24 on are even integers. */
INLINE DV DS(sincospi_sp)(DV x, int cos) {
  DV a = cos ? x : DS(vabs)(x);
  a = DS(vabs)(x) >= 0x1p24 ? a * 0.0 : a; /* infinities: NaN */
  if (cos)
    a = a + 0.5;
  DV t = a + 0x1.8p52, n = t - 0x1.8p52;
  DM s = DS(bits)(t) << 63;
  DV y = DS(dbits)(DS(bits)(a) ^ s) - DS(dbits)(DS(bits)(n) ^ s);
  DV p = y * H6(DS(mla), DV, y * y, SINPI_DF);
  if (!cos)
    p = DS(dbits)(DS(bits)(p) ^ (DS(bits)(x) & (long long)(1ULL << 63)));
  return DS(nan_through)(x, p);
}
INLINE DV DS(sinpi_sp)(DV x) { return DS(sincospi_sp)(x, 0); }
INLINE DV DS(cospi_sp)(DV x) { return DS(sincospi_sp)(x, 1); }
