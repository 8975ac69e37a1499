/* Single-precision functions. The 1-ULP trigonometric functions and pow
 * compute in double precision over the same lanes and round once. */

#define MLAF mlaf
#define VF vfloat
#define MLADF mla_df
#define VDF vdf

/* --- Exponentials ------------------------------------------------------ */

/* 1 + c*r + r^2*p, c = ch + cl with ch of 12 bits; e is added to r. */
INLINE vfloat exp_finishf(vfloat r, vfloat e, vfloat ch, vfloat cl, vfloat p) {
  vfloat rh = fbits(bitsf(r) & (int)0xfffff000);
  vfloat rl = r - rh;
  vfloat t = rh * ch;
  vfloat u = MLAF(r * r, p, MLAF(rl + e, ch, r * cl));
  vfloat y = 1.0f + t;
  return y + (((1.0f - y) + t) + u);
}

INLINE vfloat xexpf(vfloat x) {
  vfloat x0 = x;
  x = x > 89.0f ? 89.0f : x;
  x = x < -104.0f ? -104.0f : x;
  vint n;
  vfloat q = rintf_small(x * 0x1.715476p0f, &n);
  vfloat r = MLAF(q, (VF)-LN2_F_0, x);
  r = MLAF(q, (VF)-LN2_F_1, r);
  vfloat p = H5(MLAF, VF, r, EXP_F);
  return nan_throughf(x0, exp_scalef(1.0f + MLAF(r * r, p, r), n));
}

INLINE vfloat xexp2f(vfloat x) {
  vfloat x0 = x;
  x = x > 129.0f ? 129.0f : x;
  x = x < -151.0f ? -151.0f : x;
  vint n;
  vfloat r = x - rintf_small(x, &n);
#if VM_FMA
  /* 1 + r p(r) with one rounding. */
  return nan_throughf(
      x0, exp_scalef(MLAF(r, H7(MLAF, VF, r, EXP2_F1), (VF)1.0f), n));
#else
  vfloat p = H5(MLAF, VF, r, EXP2_F);
  return nan_throughf(
      x0,
      exp_scalef(exp_finishf(r, (VF)0.0f, (VF)LN2_H_F_0, (VF)LN2_H_F_1, p), n));
#endif
}

INLINE vfloat xexp10f(vfloat x) {
  vfloat x0 = x;
  x = x > 39.0f ? 39.0f : x;
  x = x < -46.0f ? -46.0f : x;
  vint n;
  vfloat q = rintf_small(x * 0x1.a934fp1f, &n);
  vfloat r = MLAF(q, (VF)-LOG10_2_F_0, x);
  vfloat r2 = MLAF(q, (VF)-LOG10_2_F_1, r);
  vfloat e = (r - r2) - q * LOG10_2_F_1;
  vfloat p = H5(MLAF, VF, r2, EXP10_F);
  return nan_throughf(
      x0, exp_scalef(exp_finishf(r2, e, (VF)LN10_H_F_0, (VF)LN10_H_F_1, p), n));
}

INLINE vfloat xexp2f_u35(vfloat x) {
  vfloat x0 = x;
  x = x > 129.0f ? 129.0f : x;
  x = x < -151.0f ? -151.0f : x;
  vint n;
  vfloat r = x - rintf_small(x, &n);
  vfloat p = H5(MLAF, VF, r, EXP2_F);
  return nan_throughf(
      x0, exp_scalef(1.0f + MLAF(r, (VF)0x1.62e430p-1f, r * r * p), n));
}

INLINE vfloat xexp10f_u35(vfloat x) {
  vfloat x0 = x;
  x = x > 39.0f ? 39.0f : x;
  x = x < -46.0f ? -46.0f : x;
  vint n;
  vfloat q = rintf_small(x * 0x1.a934fp1f, &n);
  vfloat r = MLAF(q, (VF)-LOG10_2_F_0, x);
  r = MLAF(q, (VF)-LOG10_2_F_1, r);
  vfloat p = H5(MLAF, VF, r, EXP10_F);
  return nan_throughf(
      x0, exp_scalef(1.0f + MLAF(r, (VF)0x1.26bb1cp1f, r * r * p), n));
}

/* --- Logarithms -------------------------------------------------------- */

typedef struct {
  vfloat f, hfsq, r;
  vint k;
} log_parts_f;

INLINE log_parts_f log_partsf(vfloat x) {
  log_parts_f p;
  vint sub = x < 0x1p-126f;
  x = sub ? x * 0x1p25f : x;
  vint ix = bitsf(x) - 0x3f3504f3;
  vint e = ix >> 23;
  p.k = e - (sub & 25);
  p.f = fbits(bitsf(x) - (e << 23)) - 1.0f;
  vfloat s = p.f / (2.0f + p.f);
  vfloat z = s * s;
  vfloat R = z * H3(MLAF, VF, z, LOG_F);
  p.hfsq = 0.5f * p.f * p.f;
  p.r = s * (p.hfsq + R);
  return p;
}

INLINE vfloat log_specialf(vfloat x, vfloat y) {
  y = x == 0.0f ? -__builtin_inff() : y;
  y = x < 0.0f ? __builtin_nanf("") : y;
  y = x == __builtin_inff() ? x : y;
  return nan_throughf(x, y);
}

INLINE vfloat xlogf(vfloat x) {
  log_parts_f p = log_partsf(x);
  vfloat k = __builtin_convertvector(p.k, vfloat);
  vfloat y = k * LN2_F_0 - ((p.hfsq - (p.r + k * LN2_F_1)) - p.f);
  return log_specialf(x, y);
}

INLINE vfloat2 log_hilof(log_parts_f p) {
  vfloat2 v;
  v.h = fbits(bitsf(p.f - p.hfsq) & (int)0xfffff000);
  v.l = ((p.f - v.h) - p.hfsq) + p.r;
  return v;
}

INLINE vfloat xlog2f(vfloat x) {
  log_parts_f p = log_partsf(x);
  vfloat2 v = log_hilof(p);
  vfloat k = __builtin_convertvector(p.k, vfloat);
  vfloat hi = v.h * INV_LN2_F_0;
  vfloat lo = (v.l + v.h) * INV_LN2_F_1 + v.l * INV_LN2_F_0;
  vfloat w = k + hi;
  lo = lo + ((k - w) + hi);
  return log_specialf(x, lo + w);
}

/* The 3.5-ULP logarithms: log(1+f) = 2s + s^3 R(s^2) in single precision
 * for positive normal x, with k - kadj the exponent. */
typedef struct {
  vfloat l, k;
} log_kernelf;

INLINE log_kernelf log_u35_kernelf(vfloat x, vint kadj) {
  vint e = (bitsf(x) - 0x3f3504f3) >> 23;
  vfloat f = fbits(bitsf(x) - (e << 23)) - 1.0f;
  vfloat s = f / (2.0f + f);
  vfloat z = s * s;
  log_kernelf o = {MLAF(s * z, H3(MLAF, VF, z, LOG_F), s + s),
                   __builtin_convertvector(e - kadj, vfloat)};
  return o;
}

/* Positive normal finite x: none of the special cases. */
INLINE vint log_ordinaryf(vfloat x) {
  return (bitsf(x) - 0x00800000) + (int)0x80000000 <
         (int)(0x7f000000u + 0x80000000u);
}

INLINE vfloat log_finish_u35f(log_kernelf o, int base2) {
  return base2 ? MLAF(o.l, (VF)0x1.715476p0f, o.k)
               : MLAF(o.k, (VF)LN2_F_0, MLAF(o.k, (VF)LN2_F_1, o.l));
}

/* Subnormal x scaled and the special values applied only when a lane needs
 * it; ordinary lanes get the same bits either way. */
INLINE vfloat log_u35f(vfloat x, int base2) {
  if (__builtin_expect(!anyf(~log_ordinaryf(x)), 1))
    return log_finish_u35f(log_u35_kernelf(x, (vint)0), base2);
  vint sub = x < 0x1p-126f;
  log_kernelf o = log_u35_kernelf(sub ? x * 0x1p25f : x, sub & 25);
  return log_specialf(x, log_finish_u35f(o, base2));
}

INLINE vfloat xlogf_u35(vfloat x) { return log_u35f(x, 0); }
INLINE vfloat xlog2f_u35(vfloat x) { return log_u35f(x, 1); }

INLINE vfloat xlog10f(vfloat x) {
  log_parts_f p = log_partsf(x);
  vfloat2 v = log_hilof(p);
  vfloat k = __builtin_convertvector(p.k, vfloat);
  vfloat hi = v.h * INV_LN10_F_0;
  vfloat y2 = k * LOG10_2_F_0;
  vfloat lo = k * LOG10_2_F_1 + (v.l + v.h) * INV_LN10_F_1 + v.l * INV_LN10_F_0;
  vfloat w = y2 + hi;
  lo = lo + ((y2 - w) + hi);
  return log_specialf(x, lo + w);
}

/* --- pow --------------------------------------------------------------- */

/* log x in double precision for finite positive x. */
INLINE vdf powf_log_df(vdf x) {
  vmaskdf km;
  vdf m = log_reduce_df(x, &km);
  vdf f = m - 1.0;
  vdf s = f / (2.0 + f);
  vdf z = s * s;
  vdf R = z * H5(MLADF, VDF, z, LOG_PF);
  vdf hfsq = 0.5 * f * f;
  vdf k = __builtin_convertvector(narrow_df(km), vdf);
  return k * 0x1.62e42fefa39efp-1 + (f - (hfsq - s * (hfsq + R)));
}

/* e^t for |t| <= 200: the scale is added to the exponent (the result is a
 * normal double). */
INLINE vdf powf_exp_df(vdf t) {
  vmaskdf n;
  vdf q = rint_small_df(t * 0x1.71547652b82fep0, &n);
  vdf r = MLADF(q, (VDF)-LN2_D_0, t);
  r = MLADF(q, (VDF)-LN2_D_1, r);
  vdf p = H5(MLADF, VDF, r, EXP_DF);
  return dbits_df(bits_df(1.0 + MLADF(r * r, p, r)) + (n << 52));
}

/* pow in double precision over the float lanes; positive finite x with
 * |y log x| <= 200 needs none of the special cases (the same bits as the
 * full path). */
INLINE vfloat xpowf(vfloat xf, vfloat yf) {
  vdf x = to_df(xf), y = to_df(yf);
  vmaskdf ok = (x > 0.0) & (x < __builtin_inf());
  vdf t = y * powf_log_df(ok ? x : 1.0);
  ok = ok & (vabs_df(t) <= 200.0);
  if (__builtin_expect(!any_df(~ok), 1))
    return from_df(powf_exp_df(t));
  vdf ax = vabs_df(x);
  vmaskdf fin = (ax != 0.0) & (ax < __builtin_inf());
  vdf l = powf_log_df(fin ? ax : 1.0);
  l = ax == 0.0 ? -__builtin_inf() : l;
  l = ax == __builtin_inf() ? __builtin_inf() : l;
  t = y * l;
  t = t > 200.0 ? 200.0 : t;
  t = t < -200.0 ? -200.0 : t;
  return from_df(pow_special_df(x, y, powf_exp_df(t)));
}

INLINE vint isintf_(vfloat y) { return y == rintf_full(y); }
INLINE vint isoddf_(vfloat y) {
  vfloat h = y * 0.5f;
  return (y == rintf_full(y)) & (h != rintf_full(h));
}

/* log2 a for finite positive a, 2^t for |t| <= 160: the fast forms. */
INLINE vfloat fastpow_log2f(vfloat a) {
  vint sub = a < 0x1p-126f;
  a = sub ? a * 0x1p25f : a;
  vint ix = bitsf(a) - 0x3f3504f3;
  vint e = ix >> 23;
  vfloat m = fbits(bitsf(a) - (e << 23));
  vfloat s = (m - 1.0f) / (m + 1.0f);
  return MLAF(s, H4(MLAF, VF, s * s, LOG2_FAST),
              __builtin_convertvector(e - (sub & 25), vfloat));
}

INLINE vfloat fastpow_exp2f(vfloat t) {
  vint n;
  vfloat r = t - rintf_small(t, &n);
  return exp_scalef(MLAF(H5(MLAF, VF, r, EXP2_FAST), r, (VF)1.0f), n);
}

/* Positive finite x with |y log2 x| <= 160 needs none of the special cases
 * (the same bits as the full path). */
INLINE vfloat xfastpowf(vfloat x, vfloat y) {
  vint ok = (x > 0.0f) & (x < __builtin_inff());
  vfloat t = y * fastpow_log2f(ok ? x : 1.0f);
  ok = ok & (absf(t) <= 160.0f);
  if (__builtin_expect(!anyf(~ok), 1))
    return fastpow_exp2f(t);
  vfloat ax = absf(x);
  vint fin = (ax != 0.0f) & (ax < __builtin_inff());
  vfloat l = fastpow_log2f(fin ? ax : 1.0f);
  l = ax == 0.0f ? -__builtin_inff() : l;
  l = ax == __builtin_inff() ? __builtin_inff() : l;
  t = y * l;
  t = t > 160.0f ? 160.0f : t;
  t = t < -160.0f ? -160.0f : t;
  vfloat v = fastpow_exp2f(t);
  v = ((bitsf(x) < 0) & isoddf_(y)) ? -v : v;
  v = ((x < 0.0f) & (x > -__builtin_inff()) & ~isintf_(y) & ~isinff_(y))
          ? __builtin_nanf("")
          : v;
  v = ((ax == 1.0f) & isinff_(y)) ? 1.0f : v;
  v = (isnanf_(x) | isnanf_(y)) ? __builtin_nanf("") : v;
  v = ((x == 1.0f) | (y == 0.0f)) ? 1.0f : v;
  return v;
}

/* --- Trigonometric functions ------------------------------------------- */

/* Payne-Hanek for floats, in double precision: |x| >= 2^19, finite. */
INLINE vdf rempif_df(vdf x, vintdf *quadrant) {
  vmaskdf ex = ((bits_df(x) >> 52) & 0x7ff) - 1023;
  vmaskdf idx = ex + 7;
  idx = idx < 0 ? 0 : idx;
  idx = idx > 134 ? 134 : idx;
  vmaskdf sh = 23 - ex;
  sh = sh < -1000 ? -1000 : sh;
  sh = sh > 1000 ? 1000 : sh;
  vdf m = x * pow2i_df(sh);
  vdf t0, t1, t2, t3;
  for (int i = 0; i < VM_LANES_F; ++i) {
    const float *e = rempitabsp + 4 * idx[i];
    t0[i] = e[0];
    t1[i] = e[1];
    t2[i] = e[2];
    t3[i] = e[3];
  }
  vmaskdf q1, q2;
  vdf a = m * t0;
  a = a - 4.0 * rint_small_df(a * 0.25, &q1);
  vdf s = a + m * t1;
  s = s - rint_small_df(s, &q2);
  dd_df u = two_sum_df(s, m * t2);
  vdf f = u.h + (u.l + m * t3);
  *quadrant = narrow_df(q2);
  return f * PIO2_DD_0;
}

/* x = q*pi/2 + r in double precision, for float arguments. */
INLINE vdf reduce_pio2_df(vdf x, vintdf *quadrant) {
  vmaskdf qi;
  vdf q = rint_small_df(x * 0x1.45f306dc9c883p-1, &qi);
  vdf r = MLADF(q, (VDF)-PIO2_DF_0, x);
  r = MLADF(q, (VDF)-PIO2_DF_1, r);
  *quadrant = narrow_df(qi);
  vmaskdf big = (vabs_df(x) >= 0x1p19) & (vabs_df(x) < __builtin_inf());
  if (__builtin_expect(any_df(big), 0)) {
    vintdf pq;
    vdf p = rempif_df(x, &pq);
    r = big ? p : r;
    *quadrant = narrow_df(big) ? pq : *quadrant;
  }
  return r;
}

typedef struct {
  vdf s, c;
} vdf_sc;

/* sin and cos of x, quadrant applied, in double precision. */
INLINE vdf_sc sincos_df(vdf x, vintdf *quadrant) {
  vintdf q;
  vdf r = reduce_pio2_df(x, &q);
  vdf z = r * r;
  vdf s = MLADF(z * r, H4(MLADF, VDF, z, SIN_PIO4_DF), r);
  vdf c = MLADF(z * z, H4(MLADF, VDF, z, COS_PIO4_DF), 1.0 - 0.5 * z);
  vmaskdf odd = mask_df((vint)((q & 1) != 0));
  vdf_sc o;
  o.s = odd ? c : s;
  o.c = odd ? s : c;
  if (quadrant)
    *quadrant = q;
  return o;
}

INLINE vfloat_sc xsincosf_u10(vfloat x) {
  vintdf q;
  vdf_sc k = sincos_df(to_df(x), &q);
  vfloat_sc o;
  o.s = from_df(k.s);
  o.c = from_df(k.c);
  o.s = (((vint)q & 2) != 0) ? -o.s : o.s;
  o.c = ((((vint)q + 1) & 2) != 0) ? -o.c : o.c;
  o.s = x == 0.0f ? x : o.s;
  return o;
}

/* sin(x - h*pi/2) for |x| < 2^19 in double precision, h = 2q or 2q + 1. */
INLINE vdf sin_pi_df(vdf x, vdf h) {
  vdf r = MLADF(h, (VDF)-PIO2_DF_0, x);
  r = MLADF(h, (VDF)-PIO2_DF_1, r);
  vdf z = r * r;
  return MLADF(z * r, H5(MLADF, VDF, z, SIN_PIO2_DF), r);
}

INLINE vfloat xsinf_u10(vfloat x) {
  vdf xd = to_df(x);
  vmaskdf qi;
  vdf q = rint_small_df(xd * 0x1.45f306dc9c883p-2, &qi);
  vdf y = sin_pi_df(xd, q + q);
  vfloat f = from_df(dbits_df(bits_df(y) ^ (qi << 63)));
  vint big = ~(absf(x) < 0x1p19f);
  if (__builtin_expect(anyf(big), 0))
    f = big ? xsincosf_u10(x).s : f;
  return x == 0.0f ? x : f;
}

INLINE vfloat xcosf_u10(vfloat x) {
  vdf xd = to_df(x);
  vmaskdf hi;
  vdf h = rint_small_df(MLADF(xd, (VDF)0x1.45f306dc9c883p-2, (VDF)-0.5), &hi);
  vdf y = sin_pi_df(xd, 2.0 * h + 1.0);
  vfloat f = from_df(dbits_df(bits_df(y) ^ ((hi + 1) << 63)));
  vint big = ~(absf(x) < 0x1p19f);
  if (__builtin_expect(anyf(big), 0))
    f = big ? xsincosf_u10(x).c : f;
  return x == 0.0f ? 1.0f : f;
}

INLINE vfloat xtanf_u10(vfloat x) {
  vintdf q;
  vdf_sc k = sincos_df(to_df(x), &q);
  vmaskdf odd = mask_df((vint)((q & 1) != 0));
  vdf t = k.s / k.c;
  t = odd ? -t : t;
  vfloat y = from_df(t);
  return x == 0.0f ? x : y;
}

/* Single-precision reduction for |x| < 1000: x = h * pi/2 + r. */
/* x - h * m * pi/2 for m = 1 or 2 (the doubled parts are exact). */
INLINE vfloat reduce_pio2f_m(vfloat x, vfloat h, float m) {
#if VM_FMA
  vfloat r = MLAF(h, (VF)(m * -PIO2_FF_0), x);
  r = MLAF(h, (VF)(m * -PIO2_FF_1), r);
  return MLAF(h, (VF)(m * -PIO2_FF_2), r);
#else
  vfloat r = x - h * (m * PIO2_F_0);
  r = r - h * (m * PIO2_F_1);
  r = r - h * (m * PIO2_F_2);
  return r - h * (m * PIO2_F_3);
#endif
}
INLINE vfloat reduce_pio2f(vfloat x, vfloat h) {
  return reduce_pio2f_m(x, h, 1.0f);
}
INLINE vfloat reduce_pio2f_fast_m(vfloat x, vfloat h, float m) {
  vfloat r = MLAF(h, (VF)(m * -PIO2_FFAST_0), x);
  return MLAF(h, (VF)(m * -PIO2_FFAST_1), r);
}

#define TRIGF_LIMIT 1000.0f

/* |x| >= TRIGF_LIMIT, NaN or |x| == 0, in two integer operations: the bits
 * of |x| minus one, compared unsigned. */
INLINE vint trigf_slow_or_zero(vfloat ax) {
  const int k = (int)(0x447a0000u + 0x7fffffffu); /* TRIGF_LIMIT */
  return (bitsf(ax) + 0x7fffffff) >= k;
}

/* sin(x - m*h*pi/2) for |x| < 1000 and |r| <= pi/2 (a little more): the
 * 3.5-ULP form, or with fast set the fast form's shorter reduction and
 * polynomial. */
INLINE vfloat sinf_reduced(vfloat x, vfloat h, float m, int fast) {
  vfloat r = fast ? reduce_pio2f_fast_m(x, h, m) : reduce_pio2f_m(x, h, m);
  vfloat z = r * r;
  vfloat p =
      fast ? H3(MLAF, VF, z, SIN_PIO2_FAST) : H4(MLAF, VF, z, SIN_PIO2_F);
  return MLAF(z * r, p, r);
}

/* sin and cos on |x| with the sign of the quadrant (and for sin, of x)
 * applied to the bits; large arguments take the 1-ULP forms. */
INLINE vfloat sinf_u35(vfloat x, int fast) {
  vfloat ax = absf(x);
  vint qi;
  vfloat q = rintf_small(ax * 0x1.45f306p-2f, &qi);
  vfloat y = sinf_reduced(ax, q, 2.0f, fast);
  y = fbits(bitsf(y) ^ (qi << 31) ^ (bitsf(x) & (int)0x80000000));
  vint big = ~(ax < TRIGF_LIMIT);
  if (__builtin_expect(anyf(big), 0))
    y = big ? xsinf_u10(x) : y;
  return y;
}

INLINE vfloat cosf_u35(vfloat x, int fast) {
  vfloat ax = absf(x);
  vint sign;
  vfloat n = rintf_odd(MLAF(ax, (VF)0x1.45f306p-1f, (VF)1.0f), &sign);
  vfloat y = sinf_reduced(ax, n, 1.0f, fast);
  y = fbits(bitsf(y) ^ sign);
  vint big = trigf_slow_or_zero(ax);
  if (__builtin_expect(anyf(big), 0))
    y = big ? xcosf_u10(x) : y;
  return y;
}

INLINE vfloat xsinf_u35(vfloat x) { return sinf_u35(x, 0); }
INLINE vfloat xcosf_u35(vfloat x) { return cosf_u35(x, 0); }
INLINE vfloat xfastsinf(vfloat x) { return sinf_u35(x, 1); }
INLINE vfloat xfastcosf(vfloat x) { return cosf_u35(x, 1); }

/* x = h*pi/2 + rh + rl for |x| < 1000, the last step's rounding error in
 * rl. */
INLINE vfloat2 reduce_pio2f_dd(vfloat x, vfloat h) {
#if VM_FMA
  vfloat r = MLAF(h, (VF)-PIO2_FF_0, x);
  r = MLAF(h, (VF)-PIO2_FF_1, r);
  vfloat2 o = two_sumf(r, h * -PIO2_FF_2);
#else
  vfloat2 o = two_sumf(x - h * PIO2_F_0, h * -PIO2_F_1);
  o.l = (o.l - h * PIO2_F_2) - h * PIO2_F_3;
#endif
  return o;
}

/* sin and cos on |x|: the quadrant swaps them, its bits and the sign of x
 * give the signs. */
INLINE vfloat_sc xsincosf_u35(vfloat x) {
  vfloat ax = absf(x);
  vint q;
  vfloat h = rintf_small(ax * 0x1.45f306p-1f, &q);
  vfloat r = reduce_pio2f(ax, h);
  vfloat z = r * r;
  vfloat s = MLAF(z * r, H3(MLAF, VF, z, SIN_PIO4_F), r);
  vfloat c = MLAF(z * z, H3(MLAF, VF, z, COS_PIO4_F), MLAF(z, (VF)-0.5f, 1.0f));
  vint odd = (q & 1) != 0;
  vfloat_sc o;
  o.s = fbits(bitsf(odd ? c : s) ^ ((q & 2) << 30) ^
              (bitsf(x) & (int)0x80000000));
  o.c = fbits(bitsf(odd ? s : c) ^ (((q + 1) & 2) << 30));
  vint big = ~(ax < TRIGF_LIMIT);
  if (__builtin_expect(anyf(big), 0)) {
    vfloat_sc b = xsincosf_u10(x);
    o.s = big ? b.s : o.s;
    o.c = big ? b.c : o.c;
  }
  return o;
}

/* tan r = N(r) / D(r^2) on [-pi/4, pi/4], -D/N in odd quadrants; computed
 * for |x| with the sign of x applied last (tan(-0) = -0). */
INLINE vfloat xtanf_u35(vfloat x) {
  vfloat ax = absf(x);
  vint q;
  vfloat h = rintf_small(ax * 0x1.45f306p-1f, &q);
#if VM_FMA
  vfloat2 r = {reduce_pio2f(ax, h), 0.0f};
#else
  vfloat2 r = reduce_pio2f_dd(ax, h);
#endif
  vfloat z = r.h * r.h;
  vfloat n = r.h + MLAF(z * r.h, H2(MLAF, VF, z, TAN_N_F), r.l);
  vfloat d = MLAF(z, H2(MLAF, VF, z, TAN_D_F), (VF)1.0f);
  /* Odd quadrants swap numerator and denominator; then the sign of x and
   * of the quadrant. */
  vint s = q << 31;
  vint k = (s >> 31) & (bitsf(n) ^ bitsf(d));
  vfloat y = fbits(bitsf(n) ^ k) / fbits(bitsf(d) ^ k);
  y = fbits(bitsf(y) ^ s ^ (bitsf(x) & (int)0x80000000));
  vint big = ~(ax < TRIGF_LIMIT);
  if (__builtin_expect(anyf(big), 0))
    y = big ? xtanf_u10(x) : y;
  return y;
}

/* --- fmod, ldexp, fmax, fmin, fdim --------------------------------------- */

INLINE vfloat fmod_specialf(vfloat x, vfloat y, vfloat r) {
  vfloat ax = absf(x), ay = absf(y);
  r = copysignf_(r, x);
  r = ax < ay ? x : r;
  return ((ay == 0.0f) | (ax == __builtin_inff()) | isnanf_(x) | isnanf_(y))
             ? __builtin_nanf("")
             : r;
}

INLINE vfloat xfmodf(vfloat x, vfloat y) {
  vfloat ax = absf(x), ay = absf(y);
#if VM_FMA
  /* Quotients below 2^23: the truncated quotient is exact or one too large,
   * so the fused remainder is exact. */
  vint big = ~(ax < ay * 0x1p23f) & (ay != 0.0f) & (ax < __builtin_inff()) &
             ~isnanf_(y);
  if (!anyf(big)) {
    vfloat q = __builtin_elementwise_trunc(ax / ay);
    vfloat r = MLAF(-q, ay, ax);
    return fmod_specialf(x, y, r < 0.0f ? r + ay : r);
  }
#endif
  /* Quotients below 2^28: one exact step in double precision. */
  vint slow = ~(ax < ay * 0x1p28f);
  slow = slow & (ay != 0.0f) & (ax < __builtin_inff()) & ~isnanf_(y);
  if (!anyf(slow)) {
    vdf axd = to_df(ax), ayd = to_df(ay);
    vdf v = axd / ayd;
    vmaskdf qi;
    vdf q = rint_small_df(v, &qi);
    q = q > v ? q - 1.0 : q;
    vdf r = axd - q * ayd;
    r = r < 0.0 ? r + ayd : r;
    r = r >= ayd ? r - ayd : r;
    return fmod_specialf(x, y, from_df(r));
  }
  vint subx = ax < 0x1p-126f, suby = ay < 0x1p-126f;
  vfloat nx = subx ? ax * 0x1p25f : ax, ny = suby ? ay * 0x1p25f : ay;
  vint ex = (bitsf(nx) >> 23) - (subx & 25);
  vint ey = (bitsf(ny) >> 23) - (suby & 25);
  vint mx = (bitsf(nx) & 0x7fffff) | 0x800000;
  vint my = (bitsf(ny) & 0x7fffff) | 0x800000;
  vint d = ex - ey;
  vint r = mx >= my ? mx - my : mx;
  vfloat myf = __builtin_convertvector(my, vfloat);
  vint active = (ax >= ay) & (d > 0) & (ay != 0.0f) & (ax < __builtin_inff());
  d = active ? d : 0;
  while (anyf(d > 0)) {
    vint s = d > 20 ? 20 : d;
    vfloat v = __builtin_convertvector(r, vfloat) * pow2if(s) / myf;
    vint qi = __builtin_convertvector(v, vint);
    r = (r << s) - qi * my;
    r = r < 0 ? r + my : r;
    r = r >= my ? r - my : r;
    d = d - s;
  }
  return fmod_specialf(x, y,
                       ldexp2f(__builtin_convertvector(r, vfloat), ey - 150));
}

INLINE vfloat xldexpf(vfloat x, vint n) {
  /* Normal in, normal out: add to the exponent (a sum that wraps is out of
   * range too). */
  vint be = (bitsf(x) >> 23) & 0xff, e0 = be + n;
  if (!anyf((be - 1 > 253) | (be - 1 < 0) | (e0 - 1 > 253) | (e0 - 1 < 0)))
    return fbits(bitsf(x) + (n << 23));
  vint q = n > 300 ? 300 : n;
  q = q < -300 ? -300 : q;
  vfloat ax = absf(x);
  vint sub = ax < 0x1p-126f;
  vfloat nx = sub ? x * 0x1p25f : x;
  q = q - (sub & 25);
  vint b = bitsf(nx);
  vint e = ((b >> 23) & 0xff) + q;
  const int keep = (int)0x807fffff;
  vint en = e > 254 ? 254 : e;
  en = en < 1 ? 1 : en;
  vint et = (e < 1 ? e : 1) + 126;
  et = et < 1 ? 1 : et;
  vfloat normal = fbits((b & keep) | (en << 23));
  vfloat tiny = fbits((b & keep) | (et << 23)) * 0x1p-126f;
  vfloat r = e >= 1 ? normal : tiny;
  r = e < -24 ? copysignf_((vfloat)0.0f, x) : r;
  r = e > 254 ? copysignf_((vfloat)__builtin_inff(), x) : r;
  return nan_throughf(x, ((ax == 0.0f) | ~(ax < __builtin_inff())) ? x : r);
}

INLINE vfloat xfmaxf(vfloat x, vfloat y) {
  vfloat r = x > y ? x : y;
  r = y != y ? x : r;
  return nan_throughf(r, r);
}
INLINE vfloat xfminf(vfloat x, vfloat y) {
  vfloat r = x < y ? x : y;
  r = y != y ? x : r;
  return nan_throughf(r, r);
}
INLINE vfloat xfdimf(vfloat x, vfloat y) {
  vfloat r = x - y;
  return x <= y ? 0.0f : r;
}

#undef MLAF
#undef VF
#undef MLADF
#undef VDF
