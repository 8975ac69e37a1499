/* sinpi and cospi over the double vector type DV, included from
 * vmath_dfuncs.h for both double vector widths (every name carries the
 * suffix DS()). */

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
