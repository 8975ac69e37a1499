/* asin and acos in every precision and accuracy class.
 *
 * All forms use asin u = u + u z P(z), z = u^2, for |u| <= 1/2 and beyond
 * s = sqrt(w), w = (1 - |x|)/2 (exact): asin |x| = pi/2 - 2 asin s,
 * acos x = 2 asin s or pi - 2 asin s. Both results are K + k asin u with a
 * constant K and k in {+-1, +-2} (k asin u is exact). z is the smaller of w
 * and x^2 (x^2 <= w for |x| <= 1/2).
 *
 * The 1-ULP forms carry the rounding error of s and add K exactly, in their
 * own precision; the 3.5-ULP forms are plain arithmetic of their precision.
 *
 * This header includes itself once per double vector width (the generic
 * kernels over DV, DS() as in vmath_dhelpers.h) and then defines the
 * exported forms.
 */
#ifdef VM_ARCSINE_GENERIC

/* w - h^2 for h = sqrt(w) rounded, exactly: one fused multiply-add, or the
 * square of h in halves of 26 and 27 bits. */
INLINE DV DS(sqrt_residual)(DV w, DV h) {
#if VM_FMA
  return __builtin_elementwise_fma(-h, h, w);
#else
  DV hi = DS(dbits)(DS(bits)(h) & (long long)0xfffffffff8000000ULL);
  DV lo = h - hi;
  return ((w - hi * hi) - hi * (lo + lo)) - lo * lo;
#endif
}

/* 1/h within 2% for h >= 0 (finite for h = 0): a first guess from the bits
 * and one step of Newton's iteration. */
INLINE DV DS(recip)(DV h) {
  DV g = DS(dbits)(0x7fde623822fc16e6LL - DS(bits)(h));
  return g * DS(mla)(-h, g, (DV)2.0);
}

/* The 1-ULP double kernel: s = h + l with l = (w - h^2) / (2h). */
INLINE DV DS(asin_acos_u10)(DV x, int acos) {
  DV ax = DS(vabs)(x);
  DM far = ax > 0.5;
  DV w = DS(mla)((DV)-0.5, ax, (DV)0.5);
  DV h = __builtin_elementwise_sqrt(w);
  DV l = (0.5 * DS(sqrt_residual)(w, h)) * DS(recip)(h);
  DV uh = far ? h : ax, ul = far ? l : 0.0;
  DV q = ax * ax, z = w < q ? w : q;
  DV z2 = z * z;
  DV p = VM_Q14(DS(mla), DV, z, z2, ASIN_D);
  /* asin u = uh + lo */
  DV lo = DS(mla)(uh * z, p, ul);
  DM neg = DS(bits)(x) < 0;
  DV kh, kl, k;
  if (!acos) {
    kh = far ? PIO2_DD_0 : 0.0;
    kl = far ? PIO2_DD_1 : 0.0;
    k = far ? -2.0 : 1.0;
  } else {
    kh = far ? (neg ? 2 * PIO2_DD_0 : 0.0) : PIO2_DD_0;
    kl = far ? (neg ? 2 * PIO2_DD_1 : 0.0) : PIO2_DD_1;
    k = far ? (neg ? -2.0 : 2.0) : (neg ? 1.0 : -1.0);
  }
  /* kh + k (uh + lo): k uh is exact and below kh unless kh is 0. */
  DS(dd) s = DS(fast_two_sum)(kh, k * uh);
  DV y = s.h + (s.l + DS(mla)(k, lo, kl));
  if (!acos)
    y = DS(copysign)(y, x);
  return DS(nan_through)(x, y);
}

/* The plain 3.5-ULP double kernel: zp = z P(z) and x + x zp below 1/2 do
 * not wait for the square root, beyond it K + k (s + s zp) with K rounded
 * (its error is below 0.6 ULP of the result). |x| > 1 gives the NaN of the
 * square root of a negative w. */
INLINE DV DS(asin_acos_plain)(DV x, int acos) {
  DV ax = DS(vabs)(x);
  DM far = ax > 0.5;
  DV w = DS(mla)((DV)-0.5, ax, (DV)0.5);
  DV q = ax * ax, z = w < q ? w : q;
  DV z2 = z * z, z4 = z2 * z2;
  DV zp = z * E12(DS(mla), DV, z, z2, z4, z4 * z4, ASIN_U35_D);
  DV s = __builtin_elementwise_sqrt(w);
  DV near = DS(mla)(x, zp, x);
  DV a = DS(mla)(s, zp, s);
  /* K + k a beyond 1/2, k and K by the sign of x (sign: its bit alone) */
  DM sign = DS(bits)(x) ^ DS(bits)(ax);
  DV k, kh;
  if (!acos) {
    /* +-(pi/2 - 2a) */
    k = DS(dbits)(DS(bits)((DV)-2.0) ^ sign);
    kh = DS(dbits)(DS(bits)((DV)PIO2_DD_0) ^ sign);
  } else {
    /* 2a, or pi - 2a: K = pi/2 - (pi/2 xor sign) */
    near = (PIO2_DD_0 - near) + PIO2_DD_1;
    k = DS(dbits)(DS(bits)((DV)2.0) ^ sign);
    kh = PIO2_DD_0 - DS(dbits)(DS(bits)((DV)PIO2_DD_0) ^ sign);
  }
  /* NaNs take the path below 1/2, which does not wait for the root */
  near = DS(nan_through)(x, near);
  return far ? DS(mla)(k, a, kh) : near;
}

#else
/* Polynomials of 14 terms as pairs combined in x2 = x^2 (as Q8). */
#define VM_Q14(F, T, x, x2, C)                                                 \
  F(F(F(F(F(F(PR(F, T, x, C, 12, 13), x2, PR(F, T, x, C, 10, 11)), x2,         \
            PR(F, T, x, C, 8, 9)),                                             \
          x2, PR(F, T, x, C, 6, 7)),                                           \
        x2, PR(F, T, x, C, 4, 5)),                                             \
      x2, PR(F, T, x, C, 2, 3)),                                               \
    x2, PR(F, T, x, C, 0, 1))

#define VM_ARCSINE_GENERIC
#define VM_DOUBLE_GENERIC "vmath_arcsine.h"
#include "vmath_double_widths.h"
#undef VM_ARCSINE_GENERIC

/* The 3.5-ULP float kernel in single precision, as the plain double one. */
INLINE vfloat asin_acos_u35f(vfloat x, int acos) {
  vfloat ax = absf(x);
  vint far = ax > 0.5f;
  vfloat w = mlaf(-0.5f, ax, 0.5f);
  vfloat q = ax * ax, z = w < q ? w : q;
  vfloat z2 = z * z, z4 = z2 * z2;
  vfloat zp = z * E5(mlaf, vfloat, z, z2, z4, z4 * z4, ASIN_F);
  vfloat s = __builtin_elementwise_sqrt(w);
  vfloat near = mlaf(x, zp, x);
  vfloat a = mlaf(s, zp, s);
  vint sign = bitsf(x) ^ bitsf(ax);
  vfloat k, kh;
  if (!acos) {
    k = fbits(bitsf((vfloat)-2.0f) ^ sign);
    kh = fbits(bitsf((vfloat)PIO2_FF_0) ^ sign);
  } else {
    near = (PIO2_FF_0 - near) + PIO2_FF_1;
    k = fbits(bitsf((vfloat)2.0f) ^ sign);
    kh = PIO2_FF_0 - fbits(bitsf((vfloat)PIO2_FF_0) ^ sign);
  }
  vfloat r = far ? mlaf(k, a, kh) : near;
  /* NaNs, rare, on their own path */
  if (__builtin_expect(anyf(x != x), 0))
    r = nan_throughf(x, r);
  return r;
}

/* The 1-ULP float kernel in single precision: as the 1-ULP double kernel,
 * with u z P(z) + l apart (the square of h in halves of 12 bits; 1/h as in
 * recip). */
INLINE vfloat asin_acos_u10f(vfloat x, int acos) {
  vfloat ax = absf(x);
  vint far = ax > 0.5f;
  vfloat w = mlaf(-0.5f, ax, 0.5f);
  vfloat sq = __builtin_elementwise_sqrt(w);
#if VM_FMA
  vfloat r = __builtin_elementwise_fma(-sq, sq, w);
#else
  vfloat hi = fbits(bitsf(sq) & (int)0xfffff000), lo = sq - hi;
  vfloat r = ((w - hi * hi) - hi * (lo + lo)) - lo * lo;
#endif
  vfloat g = fbits(0x7ef311c7 - bitsf(sq));
  vfloat l = (0.5f * r) * (g * mlaf(-sq, g, 2.0f));
  vfloat h = far ? sq : ax;
  l = far ? l : 0.0f;
  vfloat q = ax * ax, z = w < q ? w : q;
  vfloat p = H5(mlaf, vfloat, z, ASIN_F);
  vfloat c = mlaf(h * z, p, l);
  vint neg = bitsf(x) < 0;
  vfloat kh, kl, k;
  if (!acos) {
    kh = far ? PIO2_FF_0 : 0.0f;
    kl = far ? PIO2_FF_1 : 0.0f;
    k = far ? -2.0f : 1.0f;
  } else {
    kh = far ? (neg ? 2 * PIO2_FF_0 : 0.0f) : PIO2_FF_0;
    kl = far ? (neg ? 2 * PIO2_FF_1 : 0.0f) : PIO2_FF_1;
    k = far ? (neg ? -2.0f : 2.0f) : (neg ? 1.0f : -1.0f);
  }
  vfloat kx = k * h, t = kh + kx;
  vfloat y = t + (((kh - t) + kx) + mlaf(k, c, kl));
  if (!acos)
    y = copysignf_(y, x);
  return nan_throughf(x, y);
}

#if VM_LANES_D
INLINE vdouble xasin_d(vdouble x) { return asin_acos_u10_d(x, 0); }
INLINE vdouble xacos_d(vdouble x) { return asin_acos_u10_d(x, 1); }
INLINE vdouble xasin_u35_d(vdouble x) { return asin_acos_plain_d(x, 0); }
INLINE vdouble xacos_u35_d(vdouble x) { return asin_acos_plain_d(x, 1); }
#endif
INLINE vfloat xasinf(vfloat x) { return asin_acos_u10f(x, 0); }
INLINE vfloat xacosf(vfloat x) { return asin_acos_u10f(x, 1); }
INLINE vfloat xasinf_u35(vfloat x) { return asin_acos_u35f(x, 0); }
INLINE vfloat xacosf_u35(vfloat x) { return asin_acos_u35f(x, 1); }

#endif
