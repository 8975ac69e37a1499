/* Writes the polynomial coefficients of the vector math library as a C header.
 *
 * Each fit is a minimax approximation computed with the Remez exchange
 * algorithm in MPFR: F(x) ~ sum_k c_k x^(first + step*k) on [lo, hi], with the
 * error weighted by W(x) (relative or absolute). The coefficients are rounded
 * to the working precision and the error of the rounded polynomial is written
 * beside them.
 */
#include <math.h>
#include <mpfr.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PREC 320
#define MAXN 24
#define GRID 6000

enum Target {
  SIN_MINUS_X,       /* sin x - x, relative */
  TAN_NUM,           /* tan x * D(x^2) - x, relative; D below */
  COS_MINUS_1_HALF,  /* cos x - 1 + x^2/2, relative */
  EXP_MINUS_1_X,     /* e^x - 1 - x, relative */
  EXP2_MINUS_1,      /* 2^x - 1, relative to 2^x */
  EXP10_MINUS_1,     /* 10^x - 1, relative to 10^x */
  EXP2_MINUS_1_LIN,  /* 2^x - 1 - x ln 2, relative to 2^x */
  EXP10_MINUS_1_LIN, /* 10^x - 1 - x ln 10, relative to 10^x */
  LOG_R,             /* (2 atanh(s) - 2s) / s, absolute, in s */
  LOG_TAIL,          /* (2 atanh(s) - 2s - 2s^3/3) / s^5, relative */
  LOG2_S,            /* log2((1+s)/(1-s)) / s, relative */
  SIN_MINUS_X_X3,    /* sin x - x + x^3/6, relative to sin x */
  TAN_POLE,          /* tan(x) (1 - c x^2) / x - 1, c = 4/pi^2 rounded,
                        relative to tan(x) (1 - c x^2) / x */
  EXPM1_TAIL,        /* e^x - 1 - x - x^2/2, relative to e^x - 1 */
  ATAN_MINUS_X,      /* atan x - x, relative to atan x */
  ASIN_MINUS_X,      /* asin x - x, relative to asin x */
  ERF_MINUS_CX,      /* erf x - (2/sqrt(pi)) x, relative to erf x */
  ERFCX_U,           /* e^(1/x^2) erfc(1/x), relative */
  LGAMMA_2,          /* log |gamma(2 + x)|, relative */
  /* cbrt, hypot, erfc */
  CBRT_X,            /* cbrt x, relative */
  ERFC_T,            /* e^(x^2) erfc(x) / t for x = 2/t - 2, relative */
  /* Hyperbolic functions. */
  SINH_MINUS_X, /* sinh x - x, relative */
  COSH_MINUS_1, /* cosh x - 1, relative */
  COSH_TAIL,    /* cosh x - 1 - x^2/2, relative to cosh x */
  TANH_MINUS_X, /* tanh x - x, relative to tanh x */
  /* sinpi, cospi, expm1 */
  SIN_PI_X,          /* sin(pi x), relative */
  EXPM1_OVER_X,      /* (e^x - 1) / x, relative */
  SINPI_Q_TAIL,      /* sin v - v + v^3/6 - v^5/120, v = pi x / 2, relative
                        to sin v */
  COSPI_Q_TAIL,      /* cos v - 1 + v^2/2 - v^4/24, v = pi x / 2, relative
                        to cos v */
  /* gamma functions */
  LGAMMA_2_TAIL,   /* log gamma(2 + x) - c0 x - c1 x^2 (c0 = 1 - Euler's
                      constant, c1 = (zeta(2) - 1) / 2), relative to
                      log gamma(2 + x) */
  LGAMMA_STIRLING, /* log gamma(1/x) - ((1/x - 1/2) log(1/x) - 1/x +
                      log(2 pi)/2), relative */
  SINPI_TAIL,      /* sin(pi x) - pi x + (pi x)^3 / 6, relative to sin(pi x) */
};

struct Fit {
  const char *name;
  enum Target target;
  double lo, hi;
  int first, step, count;
  int single;
  double center; /* the powers are of x - center */
};

static const struct Fit Fits[] = {
    /* Double precision. */
    {"SIN_PIO4_D", SIN_MINUS_X, 0, 0.7854 + 0.01, 3, 2, 6, 0},
    {"COS_PIO4_D", COS_MINUS_1_HALF, 0, 0.7854 + 0.01, 4, 2, 6, 0},
    {"SIN_PIO2_D", SIN_MINUS_X, 0, 1.5708 + 0.01, 3, 2, 9, 0},
    {"EXP_D", EXP_MINUS_1_X, -0.3466 - 0.002, 0.3466 + 0.002, 2, 1, 10, 0},
    {"EXP2_D", EXP2_MINUS_1_LIN, -0.5 - 0.002, 0.5 + 0.002, 2, 1, 10, 0},
    {"EXP10_D", EXP10_MINUS_1_LIN, -0.1506 - 0.001, 0.1506 + 0.001, 2, 1, 10,
     0},
    {"LOG_D", LOG_R, 0, 0.1716 + 0.001, 2, 2, 7, 0},
    {"LOGT_D", LOG_TAIL, 0, 0.1716 + 0.001, 0, 2, 8, 0},
    {"LOG_PF", LOG_R, 0, 0.1716 + 0.001, 2, 2, 5, 0},
    {"ASIN_D", ASIN_MINUS_X, 0, 0.5 + 0.001, 3, 2, 14, 0},
    {"ERF_D", ERF_MINUS_CX, 0, 1.0 + 0.001, 3, 2, 11, 0},
    /* e^(x^2) erfc(x) in u = 1/x for 1 <= x <= 6, about the middles */
    {"ERFC1_D", ERFCX_U, 0.5 - 0.001, 1.0 + 0.001, 0, 1, 16, 0, 0.75},
    {"ERFC2_D", ERFCX_U, 0.3 - 0.001, 0.5 + 0.001, 0, 1, 12, 0, 0.4},
    {"ERFC3_D", ERFCX_U, 0.1666 - 0.001, 0.3 + 0.001, 0, 1, 12, 0, 0.2333},
    /* erfc: e^(x^2) erfc(x) in u = 1/x for 1/2 <= x <= 27.3 on ten
       intervals of u, each within a factor of two of its middle */
    {"ERFCT0_D", ERFCX_U, 1.5 - 0.001, 2.0 + 0.001, 0, 1, 16, 0, 1.75},
    {"ERFCT1_D", ERFCX_U, 1.0 - 0.001, 1.5 + 0.001, 0, 1, 16, 0, 1.25},
    {"ERFCT2_D", ERFCX_U, 0.75 - 0.001, 1.0 + 0.001, 0, 1, 16, 0, 0.875},
    {"ERFCT3_D", ERFCX_U, 0.5 - 0.001, 0.75 + 0.001, 0, 1, 16, 0, 0.625},
    {"ERFCT4_D", ERFCX_U, 0.35 - 0.001, 0.5 + 0.001, 0, 1, 16, 0, 0.42},
    {"ERFCT5_D", ERFCX_U, 0.25 - 0.001, 0.35 + 0.001, 0, 1, 16, 0, 0.3},
    {"ERFCT6_D", ERFCX_U, 0.17 - 0.001, 0.25 + 0.001, 0, 1, 16, 0, 0.21},
    {"ERFCT7_D", ERFCX_U, 0.11 - 0.001, 0.17 + 0.001, 0, 1, 16, 0, 0.14},
    {"ERFCT8_D", ERFCX_U, 0.07 - 0.001, 0.11 + 0.001, 0, 1, 16, 0, 0.09},
    {"ERFCT9_D", ERFCX_U, 0.0366 - 0.001, 0.07 + 0.001, 0, 1, 16, 0, 0.05},
    {"EXPM1_T_D", EXPM1_TAIL, -0.3466 - 0.002, 0.3466 + 0.002, 3, 1, 11, 0},
    /* The trigonometric kernels with fused multiply-add. */
    {"SIN_PIO2_T_D", SIN_MINUS_X_X3, 0, 1.5708 + 0.01, 5, 2, 8, 0},
    {"SIN_PIO2_8_D", SIN_MINUS_X, 0, 1.5708 + 0.01, 3, 2, 8, 0},
    {"TAN_POLE_D", TAN_POLE, 0, 0.7854 + 0.01, 2, 2, 8, 0},
    {"TAN_POLE7_D", TAN_POLE, 0, 0.7854 + 0.01, 2, 2, 7, 0},
    {"COS_PIO4_5_D", COS_MINUS_1_HALF, 0, 0.7854 + 0.01, 4, 2, 5, 0},
    /* Single precision, computed in double. */
    {"LGAMMA2_DF", LGAMMA_2, -0.5 - 0.001, 0.5 + 0.0013, 1, 1, 10, 0},
    {"SIN_PIO4_DF", SIN_MINUS_X, 0, 0.7854 + 0.01, 3, 2, 4, 0},
    {"COS_PIO4_DF", COS_MINUS_1_HALF, 0, 0.7854 + 0.01, 4, 2, 4, 0},
    {"SIN_PIO2_DF", SIN_MINUS_X, 0, 1.5708 + 0.01, 3, 2, 5, 0},
    {"EXP_DF", EXP_MINUS_1_X, -0.3466 - 0.002, 0.3466 + 0.002, 2, 1, 5, 0},
    {"LOG_DF", LOG_R, 0, 0.1716 + 0.001, 2, 2, 3, 0},
    /* Single precision. */
    {"SIN_PIO2_F", SIN_MINUS_X, 0, 1.5708 + 0.01, 3, 2, 4, 1},
    {"SIN_PIO2_FAST", SIN_MINUS_X, 0, 1.5708 + 0.01, 3, 2, 3, 1},
    {"TAN_N_F", TAN_NUM, 0, 0.7854 + 0.01, 3, 2, 2, 1},
    {"SIN_PIO4_F", SIN_MINUS_X, 0, 0.7854 + 0.01, 3, 2, 3, 1},
    {"COS_PIO4_F", COS_MINUS_1_HALF, 0, 0.7854 + 0.01, 4, 2, 3, 1},
    {"EXP_F", EXP_MINUS_1_X, -0.3466 - 0.002, 0.3466 + 0.002, 2, 1, 5, 1},
    {"EXP2_F", EXP2_MINUS_1_LIN, -0.5 - 0.002, 0.5 + 0.002, 2, 1, 5, 1},
    {"EXP10_F", EXP10_MINUS_1_LIN, -0.1506 - 0.001, 0.1506 + 0.001, 2, 1, 5, 1},
    {"EXP2_F1", EXP2_MINUS_1, -0.5 - 0.002, 0.5 + 0.002, 1, 1, 7, 1},
    {"LOG_F", LOG_R, 0, 0.1716 + 0.001, 2, 2, 3, 1},
    {"LOG2_FAST", LOG2_S, 0, 0.1716 + 0.001, 0, 2, 4, 1},
    {"EXP2_FAST", EXP2_MINUS_1, -0.5 - 0.002, 0.5 + 0.002, 1, 1, 5, 1},
    /* The arctangents: atan u - u for |u| <= 1/2 in double (1 and 3.5 ULP)
       and for the single forms computed in double; for |u| <= 1 in single
       precision. */
    {"ATAN_HALF_D", ATAN_MINUS_X, 0, 0.5 + 0.001, 3, 2, 12, 0},
    {"ATAN_HALF35_D", ATAN_MINUS_X, 0, 0.5 + 0.001, 3, 2, 11, 0},
    {"ATAN_HALF_DF", ATAN_MINUS_X, 0, 0.5 + 0.001, 3, 2, 5, 0},
    {"ATAN_UNIT_F", ATAN_MINUS_X, 0, 1.0 + 0.001, 3, 2, 8, 1},
    /* cbrt, hypot, erfc: cbrt on [1, 2] about 1.5; e^(x^2) erfc(x) / t for
       0 <= x <= 10.08 in t = 2 / (2 + x) */
    {"CBRT_D", CBRT_X, 1.0, 2.0, 0, 1, 9, 0, 1.5},
    {"ERFC_T_DF", ERFC_T, 0.1655, 1.0, 0, 1, 12, 0, 0.58},
    /* Hyperbolic functions: sinh r and cosh r for |r| <= ln2/2. */
    {"SINH_D", SINH_MINUS_X, 0, 0.3466 + 0.002, 3, 2, 5, 0},
    {"COSH_T_D", COSH_TAIL, 0, 0.3466 + 0.002, 4, 2, 5, 0},
    {"COSH5_D", COSH_MINUS_1, 0, 0.3466 + 0.002, 2, 2, 5, 0},
    {"SINH_DF", SINH_MINUS_X, 0, 0.3466 + 0.002, 3, 2, 3, 0},
    {"COSH_DF", COSH_MINUS_1, 0, 0.3466 + 0.002, 2, 2, 3, 0},
    {"SINH_F", SINH_MINUS_X, 0, 0.3466 + 0.002, 3, 2, 2, 1},
    {"COSH_F", COSH_MINUS_1, 0, 0.3466 + 0.002, 2, 2, 3, 1},
    /* tanh x below 0.55, where tanh x < 1/2 */
    {"TANH_D", TANH_MINUS_X, 0, 0.55 + 0.001, 3, 2, 10, 0},
    {"TANH_F", TANH_MINUS_X, 0, 0.55 + 0.001, 3, 2, 5, 1},
    /* asin and acos: the plain 3.5-ULP double form and the float forms */
    {"ASIN_U35_D", ASIN_MINUS_X, 0, 0.5 + 0.001, 3, 2, 12, 0},
    {"ASIN_F", ASIN_MINUS_X, 0, 0.5 + 0.001, 3, 2, 5, 1},
    /* sinpi, cospi and expm1 of single precision, computed in double */
    {"SINPI_DF", SIN_PI_X, 0, 0.5 + 0.001, 1, 2, 6, 0},
    {"EXPM1_DF", EXPM1_OVER_X, -0.3466 - 0.002, 0.3466 + 0.002, 0, 1, 6, 0},
    /* sin and cos of pi x / 2 for |x| <= 1/2 beyond their first three
       terms, the same number of terms for both */
    {"SINPI_Q_D", SINPI_Q_TAIL, 0, 0.5 + 0.001, 7, 2, 5, 0},
    {"COSPI_Q_D", COSPI_Q_TAIL, 0, 0.5 + 0.001, 6, 2, 5, 0},
    /* gamma functions: log gamma(2 + t) for |t| <= 1/2 beyond its terms in
       t and t^2, the Stirling correction from 7, sin(pi r) for |r| <= 1/2
       beyond its terms in r and r^3; the Stirling correction from 3.5 for
       single precision */
    {"LGAMMA2_T_D", LGAMMA_2_TAIL, -0.5 - 0.001, 0.5 + 0.0013, 3, 1, 17, 0},
    {"STIRLING_D", LGAMMA_STIRLING, 1e-6, 1.0 / 7 + 0.001, 1, 2, 7, 0},
    {"SINPI_T5_D", SINPI_TAIL, 0, 0.5 + 0.001, 5, 2, 7, 0},
    {"STIRLING_DF", LGAMMA_STIRLING, 1e-6, 1.0 / 3.5 + 0.001, 1, 2, 5, 0},
};

/* The denominator of the rational tangent, D(z) = 1 + d_0 z + d_1 z^2 (the
 * Pade denominator rounded to float); its numerator is fitted to it. */
#define TAN_D_0 ((float)(-4.0 / 9.0))
#define TAN_D_1 ((float)(1.0 / 63.0))

/* gamma functions: c0 x + c1 x^2, the terms of log gamma(2 + x) in x and
 * x^2. */
static void lgamma2_head(mpfr_t out, const mpfr_t x) {
  mpfr_t c, t;
  mpfr_inits2(PREC, c, t, (mpfr_ptr)0);
  mpfr_const_euler(c, MPFR_RNDN);
  mpfr_ui_sub(c, 1, c, MPFR_RNDN);
  mpfr_mul(out, c, x, MPFR_RNDN);
  mpfr_set_ui(t, 2, MPFR_RNDN);
  mpfr_zeta(c, t, MPFR_RNDN);
  mpfr_sub_ui(c, c, 1, MPFR_RNDN);
  mpfr_div_2ui(c, c, 1, MPFR_RNDN);
  mpfr_mul(c, c, x, MPFR_RNDN);
  mpfr_mul(c, c, x, MPFR_RNDN);
  mpfr_add(out, out, c, MPFR_RNDN);
  mpfr_clears(c, t, (mpfr_ptr)0);
}

/* (x - 1/2) log x - x + log(2 pi) / 2 */
static void stirling_main(mpfr_t out, const mpfr_t x) {
  mpfr_t c, t;
  mpfr_inits2(PREC, c, t, (mpfr_ptr)0);
  mpfr_log(t, x, MPFR_RNDN);
  mpfr_sub_d(c, x, 0.5, MPFR_RNDN);
  mpfr_mul(t, t, c, MPFR_RNDN);
  mpfr_sub(t, t, x, MPFR_RNDN);
  mpfr_const_pi(c, MPFR_RNDN);
  mpfr_mul_2ui(c, c, 1, MPFR_RNDN);
  mpfr_log(c, c, MPFR_RNDN);
  mpfr_div_2ui(c, c, 1, MPFR_RNDN);
  mpfr_add(out, t, c, MPFR_RNDN);
  mpfr_clears(c, t, (mpfr_ptr)0);
}

/* F(x) and the weight W(x). */
static void target(enum Target t, mpfr_t f, mpfr_t w, const mpfr_t x) {
  mpfr_t a, b;
  mpfr_inits2(PREC, a, b, (mpfr_ptr)0);
  switch (t) {
  case SIN_MINUS_X:
    mpfr_sin(a, x, MPFR_RNDN);
    mpfr_sub(f, a, x, MPFR_RNDN);
    mpfr_ui_div(w, 1, a, MPFR_RNDN);
    break;
  case TAN_NUM:
    mpfr_sqr(b, x, MPFR_RNDN);
    mpfr_mul_d(a, b, TAN_D_1, MPFR_RNDN);
    mpfr_add_d(a, a, TAN_D_0, MPFR_RNDN);
    mpfr_mul(a, a, b, MPFR_RNDN);
    mpfr_add_ui(a, a, 1, MPFR_RNDN);
    mpfr_tan(b, x, MPFR_RNDN);
    mpfr_mul(a, a, b, MPFR_RNDN);
    mpfr_sub(f, a, x, MPFR_RNDN);
    mpfr_ui_div(w, 1, a, MPFR_RNDN);
    break;
  case COS_MINUS_1_HALF:
    mpfr_cos(a, x, MPFR_RNDN);
    mpfr_sqr(b, x, MPFR_RNDN);
    mpfr_div_2ui(b, b, 1, MPFR_RNDN);
    mpfr_sub_ui(f, a, 1, MPFR_RNDN);
    mpfr_add(f, f, b, MPFR_RNDN);
    mpfr_ui_div(w, 1, a, MPFR_RNDN);
    break;
  case EXP_MINUS_1_X:
    mpfr_exp(a, x, MPFR_RNDN);
    mpfr_sub_ui(f, a, 1, MPFR_RNDN);
    mpfr_sub(f, f, x, MPFR_RNDN);
    mpfr_ui_div(w, 1, a, MPFR_RNDN);
    break;
  case EXP2_MINUS_1:
    mpfr_exp2(a, x, MPFR_RNDN);
    mpfr_sub_ui(f, a, 1, MPFR_RNDN);
    mpfr_ui_div(w, 1, a, MPFR_RNDN);
    break;
  case EXP10_MINUS_1:
    mpfr_exp10(a, x, MPFR_RNDN);
    mpfr_sub_ui(f, a, 1, MPFR_RNDN);
    mpfr_ui_div(w, 1, a, MPFR_RNDN);
    break;
  case EXP2_MINUS_1_LIN:
  case EXP10_MINUS_1_LIN:
    if (t == EXP2_MINUS_1_LIN) {
      mpfr_exp2(a, x, MPFR_RNDN);
      mpfr_const_log2(b, MPFR_RNDN);
    } else {
      mpfr_exp10(a, x, MPFR_RNDN);
      mpfr_set_ui(b, 10, MPFR_RNDN);
      mpfr_log(b, b, MPFR_RNDN);
    }
    mpfr_mul(b, b, x, MPFR_RNDN);
    mpfr_sub_ui(f, a, 1, MPFR_RNDN);
    mpfr_sub(f, f, b, MPFR_RNDN);
    mpfr_ui_div(w, 1, a, MPFR_RNDN);
    break;
  case LOG_R:
    mpfr_atanh(a, x, MPFR_RNDN);
    mpfr_sub(a, a, x, MPFR_RNDN);
    mpfr_mul_2ui(a, a, 1, MPFR_RNDN);
    mpfr_div(f, a, x, MPFR_RNDN);
    mpfr_set_ui(w, 1, MPFR_RNDN);
    break;
  case LOG_TAIL:
    mpfr_atanh(a, x, MPFR_RNDN);
    mpfr_sub(a, a, x, MPFR_RNDN);
    mpfr_pow_ui(b, x, 3, MPFR_RNDN);
    mpfr_div_ui(b, b, 3, MPFR_RNDN);
    mpfr_sub(a, a, b, MPFR_RNDN);
    mpfr_mul_2ui(a, a, 1, MPFR_RNDN);
    mpfr_pow_ui(b, x, 5, MPFR_RNDN);
    mpfr_div(f, a, b, MPFR_RNDN);
    mpfr_ui_div(w, 1, f, MPFR_RNDN);
    break;
  case SIN_MINUS_X_X3:
    mpfr_sin(a, x, MPFR_RNDN);
    mpfr_sub(f, a, x, MPFR_RNDN);
    mpfr_pow_ui(b, x, 3, MPFR_RNDN);
    mpfr_div_ui(b, b, 6, MPFR_RNDN);
    mpfr_add(f, f, b, MPFR_RNDN);
    mpfr_ui_div(w, 1, a, MPFR_RNDN);
    break;
  case TAN_POLE:
    /* tan(x) / x, 1 at 0, times 1 - c x^2 */
    if (mpfr_zero_p(x)) {
      mpfr_set_ui(a, 1, MPFR_RNDN);
    } else {
      mpfr_tan(a, x, MPFR_RNDN);
      mpfr_div(a, a, x, MPFR_RNDN);
    }
    mpfr_const_pi(b, MPFR_RNDN);
    mpfr_sqr(b, b, MPFR_RNDN);
    mpfr_ui_div(b, 4, b, MPFR_RNDN);
    mpfr_set_d(b, mpfr_get_d(b, MPFR_RNDN), MPFR_RNDN);
    mpfr_mul(b, b, x, MPFR_RNDN);
    mpfr_mul(b, b, x, MPFR_RNDN);
    mpfr_ui_sub(b, 1, b, MPFR_RNDN);
    mpfr_mul(a, a, b, MPFR_RNDN);
    mpfr_sub_ui(f, a, 1, MPFR_RNDN);
    mpfr_ui_div(w, 1, a, MPFR_RNDN);
    break;
  case EXPM1_TAIL:
    mpfr_expm1(a, x, MPFR_RNDN);
    mpfr_ui_div(w, 1, a, MPFR_RNDN);
    mpfr_sub(f, a, x, MPFR_RNDN);
    mpfr_sqr(b, x, MPFR_RNDN);
    mpfr_div_2ui(b, b, 1, MPFR_RNDN);
    mpfr_sub(f, f, b, MPFR_RNDN);
    break;
  case ATAN_MINUS_X:
  case ASIN_MINUS_X:
    if (t == ATAN_MINUS_X)
      mpfr_atan(a, x, MPFR_RNDN);
    else
      mpfr_asin(a, x, MPFR_RNDN);
    mpfr_sub(f, a, x, MPFR_RNDN);
    mpfr_ui_div(w, 1, a, MPFR_RNDN);
    break;
  case ERF_MINUS_CX:
    mpfr_erf(a, x, MPFR_RNDN);
    mpfr_const_pi(b, MPFR_RNDN);
    mpfr_sqrt(b, b, MPFR_RNDN);
    mpfr_ui_div(b, 2, b, MPFR_RNDN);
    mpfr_mul(b, b, x, MPFR_RNDN);
    mpfr_sub(f, a, b, MPFR_RNDN);
    mpfr_ui_div(w, 1, a, MPFR_RNDN);
    break;
  case ERFCX_U:
    mpfr_ui_div(b, 1, x, MPFR_RNDN);
    mpfr_erfc(a, b, MPFR_RNDN);
    mpfr_sqr(b, b, MPFR_RNDN);
    mpfr_exp(b, b, MPFR_RNDN);
    mpfr_mul(f, a, b, MPFR_RNDN);
    mpfr_ui_div(w, 1, f, MPFR_RNDN);
    break;
  case CBRT_X:
    mpfr_cbrt(f, x, MPFR_RNDN);
    mpfr_ui_div(w, 1, f, MPFR_RNDN);
    break;
  case ERFC_T:
    mpfr_ui_div(b, 2, x, MPFR_RNDN);
    mpfr_sub_ui(b, b, 2, MPFR_RNDN);
    mpfr_erfc(a, b, MPFR_RNDN);
    mpfr_sqr(b, b, MPFR_RNDN);
    mpfr_exp(b, b, MPFR_RNDN);
    mpfr_mul(f, a, b, MPFR_RNDN);
    mpfr_div(f, f, x, MPFR_RNDN);
    mpfr_ui_div(w, 1, f, MPFR_RNDN);
    break;
  case LGAMMA_2: {
    int sign;
    mpfr_add_ui(b, x, 2, MPFR_RNDN);
    mpfr_lgamma(f, &sign, b, MPFR_RNDN);
    mpfr_ui_div(w, 1, f, MPFR_RNDN);
    break;
  }
  case LOG2_S:
    mpfr_atanh(a, x, MPFR_RNDN);
    mpfr_mul_2ui(a, a, 1, MPFR_RNDN);
    mpfr_const_log2(b, MPFR_RNDN);
    mpfr_div(a, a, b, MPFR_RNDN);
    mpfr_div(f, a, x, MPFR_RNDN);
    mpfr_ui_div(w, 1, f, MPFR_RNDN);
    break;
  case SINH_MINUS_X:
  case TANH_MINUS_X:
    if (t == SINH_MINUS_X)
      mpfr_sinh(a, x, MPFR_RNDN);
    else
      mpfr_tanh(a, x, MPFR_RNDN);
    mpfr_sub(f, a, x, MPFR_RNDN);
    mpfr_ui_div(w, 1, a, MPFR_RNDN);
    break;
  case COSH_MINUS_1:
  case COSH_TAIL:
    mpfr_cosh(a, x, MPFR_RNDN);
    mpfr_sub_ui(f, a, 1, MPFR_RNDN);
    if (t == COSH_TAIL) {
      mpfr_sqr(b, x, MPFR_RNDN);
      mpfr_div_2ui(b, b, 1, MPFR_RNDN);
      mpfr_sub(f, f, b, MPFR_RNDN);
    }
    mpfr_ui_div(w, 1, a, MPFR_RNDN);
    break;
  case SIN_PI_X:
    mpfr_sinpi(f, x, MPFR_RNDN);
    mpfr_ui_div(w, 1, f, MPFR_RNDN);
    break;
  case EXPM1_OVER_X:
    if (mpfr_zero_p(x)) {
      mpfr_set_ui(f, 1, MPFR_RNDN);
    } else {
      mpfr_expm1(a, x, MPFR_RNDN);
      mpfr_div(f, a, x, MPFR_RNDN);
    }
    mpfr_ui_div(w, 1, f, MPFR_RNDN);
    break;
  case SINPI_Q_TAIL:
  case COSPI_Q_TAIL: {
    /* f = (sin or cos) v minus its Taylor terms of the orders k0, k0 + 2,
       k0 + 4 */
    int k0 = t == SINPI_Q_TAIL ? 1 : 0;
    mpfr_const_pi(b, MPFR_RNDN);
    mpfr_mul(b, b, x, MPFR_RNDN);
    mpfr_div_2ui(b, b, 1, MPFR_RNDN);
    if (k0)
      mpfr_sin(f, b, MPFR_RNDN);
    else
      mpfr_cos(f, b, MPFR_RNDN);
    mpfr_ui_div(w, 1, f, MPFR_RNDN);
    for (int k = k0; k < k0 + 6; k += 2) {
      mpfr_pow_ui(a, b, k, MPFR_RNDN);
      for (int j = 2; j <= k; ++j)
        mpfr_div_ui(a, a, j, MPFR_RNDN);
      if ((k / 2) & 1)
        mpfr_add(f, f, a, MPFR_RNDN);
      else
        mpfr_sub(f, f, a, MPFR_RNDN);
    }
    break;
  }
  case LGAMMA_2_TAIL: {
    int sign;
    mpfr_add_ui(b, x, 2, MPFR_RNDN);
    mpfr_lgamma(f, &sign, b, MPFR_RNDN);
    mpfr_ui_div(w, 1, f, MPFR_RNDN);
    lgamma2_head(a, x);
    mpfr_sub(f, f, a, MPFR_RNDN);
    break;
  }
  case LGAMMA_STIRLING: {
    int sign;
    mpfr_ui_div(b, 1, x, MPFR_RNDN);
    mpfr_lgamma(f, &sign, b, MPFR_RNDN);
    stirling_main(a, b);
    mpfr_sub(f, f, a, MPFR_RNDN);
    mpfr_ui_div(w, 1, f, MPFR_RNDN);
    break;
  }
  case SINPI_TAIL:
    mpfr_const_pi(b, MPFR_RNDN);
    mpfr_mul(b, b, x, MPFR_RNDN);
    mpfr_sin(a, b, MPFR_RNDN);
    mpfr_ui_div(w, 1, a, MPFR_RNDN);
    mpfr_sub(f, a, b, MPFR_RNDN);
    mpfr_pow_ui(b, b, 3, MPFR_RNDN);
    mpfr_div_ui(b, b, 6, MPFR_RNDN);
    mpfr_add(f, f, b, MPFR_RNDN);
    break;
  }
  mpfr_clears(a, b, (mpfr_ptr)0);
}

static void basis(mpfr_t out, const mpfr_t x, int e, double center) {
  if (e == 0) {
    mpfr_set_ui(out, 1, MPFR_RNDN);
  } else {
    mpfr_sub_d(out, x, center, MPFR_RNDN);
    mpfr_pow_si(out, out, e, MPFR_RNDN);
  }
}

/* Weighted error of the polynomial c at x. */
static void error(mpfr_t err, const struct Fit *fit, mpfr_t *c,
                  const mpfr_t x) {
  mpfr_t f, w, p, t;
  mpfr_inits2(PREC, f, w, p, t, (mpfr_ptr)0);
  target(fit->target, f, w, x);
  mpfr_set_ui(p, 0, MPFR_RNDN);
  for (int k = 0; k < fit->count; ++k) {
    basis(t, x, fit->first + fit->step * k, fit->center);
    mpfr_mul(t, t, c[k], MPFR_RNDN);
    mpfr_add(p, p, t, MPFR_RNDN);
  }
  mpfr_sub(err, f, p, MPFR_RNDN);
  mpfr_mul(err, err, w, MPFR_RNDN);
  mpfr_clears(f, w, p, t, (mpfr_ptr)0);
}

/* Solves a dense n x n system in place (Gaussian elimination with pivoting).
 */
static void solve(int n, mpfr_t a[MAXN + 1][MAXN + 2]) {
  mpfr_t t;
  mpfr_init2(t, PREC);
  for (int i = 0; i < n; ++i) {
    int piv = i;
    for (int r = i + 1; r < n; ++r)
      if (mpfr_cmpabs(a[r][i], a[piv][i]) > 0)
        piv = r;
    if (piv != i)
      for (int k = 0; k <= n; ++k)
        mpfr_swap(a[i][k], a[piv][k]);
    for (int r = 0; r < n; ++r) {
      if (r == i)
        continue;
      mpfr_div(t, a[r][i], a[i][i], MPFR_RNDN);
      for (int k = i; k <= n; ++k) {
        mpfr_t u;
        mpfr_init2(u, PREC);
        mpfr_mul(u, t, a[i][k], MPFR_RNDN);
        mpfr_sub(a[r][k], a[r][k], u, MPFR_RNDN);
        mpfr_clear(u);
      }
    }
  }
  for (int i = 0; i < n; ++i)
    mpfr_div(a[i][n], a[i][n], a[i][i], MPFR_RNDN);
  mpfr_clear(t);
}

static double gridPoint(const struct Fit *fit, int i) {
  double lo = fit->lo, hi = fit->hi;
  /* Chebyshev-spaced grid, avoiding an exact zero at the left end. */
  double t = 0.5 - 0.5 * cos(M_PI * (i + 0.5) / GRID);
  return lo + (hi - lo) * t;
}

static void fit(FILE *out, const struct Fit *fit) {
  int n = fit->count;
  mpfr_t c[MAXN], x[MAXN + 1], a[MAXN + 1][MAXN + 2], e, f, w, t;
  for (int k = 0; k < n; ++k)
    mpfr_init2(c[k], PREC);
  for (int i = 0; i <= n; ++i) {
    mpfr_init2(x[i], PREC);
    for (int k = 0; k <= n + 1; ++k)
      mpfr_init2(a[i][k], PREC);
  }
  mpfr_inits2(PREC, e, f, w, t, (mpfr_ptr)0);
  static double errs[GRID];
  for (int i = 0; i <= n; ++i) {
    double u = 0.5 - 0.5 * cos(M_PI * (i + 0.5) / (n + 1));
    mpfr_set_d(x[i], fit->lo + (fit->hi - fit->lo) * u, MPFR_RNDN);
  }
  double level = 0, maxErr = 0;
  for (int iter = 0; iter < 40; ++iter) {
    for (int i = 0; i <= n; ++i) {
      target(fit->target, f, w, x[i]);
      for (int k = 0; k < n; ++k)
        basis(a[i][k], x[i], fit->first + fit->step * k, fit->center);
      mpfr_ui_div(a[i][n], 1, w, MPFR_RNDN);
      if (i & 1)
        mpfr_neg(a[i][n], a[i][n], MPFR_RNDN);
      mpfr_set(a[i][n + 1], f, MPFR_RNDN);
    }
    /* Columns: c_0..c_{n-1}, E; right-hand side in column n+1. */
    {
      mpfr_t b[MAXN + 1][MAXN + 2];
      for (int i = 0; i <= n; ++i)
        for (int k = 0; k <= n + 1; ++k) {
          mpfr_init2(b[i][k], PREC);
          mpfr_set(b[i][k], a[i][k], MPFR_RNDN);
        }
      solve(n + 1, b);
      for (int k = 0; k < n; ++k)
        mpfr_set(c[k], b[k][n + 1], MPFR_RNDN);
      level = fabs(mpfr_get_d(b[n][n + 1], MPFR_RNDN));
      for (int i = 0; i <= n; ++i)
        for (int k = 0; k <= n + 1; ++k)
          mpfr_clear(b[i][k]);
    }
    /* New reference: one extremum per run of equal sign on the grid. */
    for (int i = 0; i < GRID; ++i) {
      mpfr_set_d(t, gridPoint(fit, i), MPFR_RNDN);
      error(e, fit, c, t);
      errs[i] = mpfr_get_d(e, MPFR_RNDN);
    }
    int idx[GRID], runs = 0;
    maxErr = 0;
    for (int i = 0; i < GRID; ++i) {
      if (fabs(errs[i]) > maxErr)
        maxErr = fabs(errs[i]);
      if (errs[i] == 0)
        continue;
      if (runs > 0 && (errs[i] > 0) == (errs[idx[runs - 1]] > 0)) {
        if (fabs(errs[i]) > fabs(errs[idx[runs - 1]]))
          idx[runs - 1] = i;
      } else {
        idx[runs++] = i;
      }
    }
    /* Keep n+1 consecutive extrema containing the largest one. */
    while (runs > n + 1) {
      if (fabs(errs[idx[0]]) < fabs(errs[idx[runs - 1]]))
        memmove(idx, idx + 1, --runs * sizeof idx[0]);
      else
        --runs;
    }
    if (runs < n + 1)
      break;
    for (int i = 0; i <= n; ++i)
      mpfr_set_d(x[i], gridPoint(fit, idx[i]), MPFR_RNDN);
    if (maxErr <= level * (1 + 1e-9))
      break;
  }
  /* Error of the rounded coefficients. Fits about a middle also give the
   * constant term as a double-double (its low part as _0L). */
  double c0l = 0;
  if (!fit->single && fit->center != 0) {
    mpfr_set_d(t, mpfr_get_d(c[0], MPFR_RNDN), MPFR_RNDN);
    mpfr_sub(t, c[0], t, MPFR_RNDN);
    c0l = mpfr_get_d(t, MPFR_RNDN);
  }
  for (int k = 0; k < n; ++k) {
    if (fit->single)
      mpfr_set_flt(c[k], mpfr_get_flt(c[k], MPFR_RNDN), MPFR_RNDN);
    else
      mpfr_set_d(c[k], mpfr_get_d(c[k], MPFR_RNDN), MPFR_RNDN);
  }
  mpfr_add_d(c[0], c[0], c0l, MPFR_RNDN);
  double rounded = 0;
  for (int i = 0; i < GRID; ++i) {
    mpfr_set_d(t, gridPoint(fit, i), MPFR_RNDN);
    error(e, fit, c, t);
    double v = fabs(mpfr_get_d(e, MPFR_RNDN));
    if (v > rounded)
      rounded = v;
  }
  fprintf(out, "/* %s: %d terms, weighted error 2^%.1f (2^%.1f rounded) */\n",
          fit->name, n, log2(maxErr), log2(rounded));
  for (int k = 0; k < n; ++k) {
    if (fit->single)
      fprintf(out, "#define %s_%d %af\n", fit->name, k,
              (double)mpfr_get_flt(c[k], MPFR_RNDN));
    else
      fprintf(out, "#define %s_%d %a\n", fit->name, k,
              mpfr_get_d(c[k], MPFR_RNDN));
  }
  if (c0l != 0)
    fprintf(out, "#define %s_0L %a\n", fit->name, c0l);
  fprintf(out, "\n");
  for (int k = 0; k < n; ++k)
    mpfr_clear(c[k]);
  for (int i = 0; i <= n; ++i) {
    mpfr_clear(x[i]);
    for (int k = 0; k <= n + 1; ++k)
      mpfr_clear(a[i][k]);
  }
  mpfr_clears(e, f, w, t, (mpfr_ptr)0);
}

/* Constants split into parts: part j holds Bits[j] significant bits of what
 * the earlier parts leave. */
enum Constant {
  PI_2,
  LN2,
  LOG10_2,
  INV_LN2,
  INV_LN10,
  TWO_THIRDS,
  LN10,
  SIXTH,
  FOUR_OVER_PI2,
  PI_4,
  PI,
  TWO_OVER_SQRTPI,
  PI3_4, /* the arctangents */
  /* sinpi, cospi: the Taylor coefficients of sin and cos of pi x / 2 */
  PIO2_TAYLOR2,
  PIO2_TAYLOR3,
  PIO2_TAYLOR4,
  PIO2_TAYLOR5,
  /* gamma functions */
  LGAMMA2_C0, /* 1 - Euler's constant */
  LGAMMA2_C1, /* (zeta(2) - 1) / 2 */
  LN_PI,      /* log pi */
  HALF_LN2PI, /* log(2 pi) / 2 */
  PI3_SIXTH   /* pi^3 / 6 */
};

struct Split {
  const char *name;
  enum Constant constant;
  int single;
  int bits[5];
};

static const struct Split Splits[] = {
    {"PIO2_DD", PI_2, 0, {53, 53}},
    {"PIO2_DF", PI_2, 0, {33, 53}},        /* q < 2^20 */
    {"PIO2_F", PI_2, 1, {14, 14, 14, 24}}, /* q < 2^10 */
    {"PIO2_FF", PI_2, 1, {24, 24, 24}},    /* with fused multiply-add */
    {"PIO2_FFAST", PI_2, 1, {14, 24}},     /* 2e-6 absolute */
    {"LN2_D", LN2, 0, {42, 53}},
    {"LN2_F", LN2, 1, {16, 24}},
    {"LOG10_2_D", LOG10_2, 0, {42, 53}},
    {"LOG10_2_F", LOG10_2, 1, {16, 24}},
    {"INV_LN2_D", INV_LN2, 0, {21, 53}},
    {"INV_LN10_D", INV_LN10, 0, {21, 53}},
    {"INV_LN2_F", INV_LN2, 1, {12, 24}},
    {"INV_LN10_F", INV_LN10, 1, {12, 24}},
    {"TWO_THIRDS_D", TWO_THIRDS, 0, {53, 53}},
    /* ln 2 and ln 10 for products with 26-bit (12-bit) halves */
    {"LN2_H_D", LN2, 0, {26, 53}},
    {"LN10_H_D", LN10, 0, {26, 53}},
    {"LN2_DD", LN2, 0, {53, 53}},
    {"LN10_DD", LN10, 0, {53, 53}},
    {"LN2_H_F", LN2, 1, {12, 24}},
    {"LN10_H_F", LN10, 1, {12, 24}},
    /* pi/2 in three parts, for reductions with fused multiply-add */
    {"PIO2_T", PI_2, 0, {53, 53, 53}},
    /* pi/2 for |k| < 2^28 without fused multiply-add: k * part exact but
       for the last, enough for the arguments nearest to multiples of pi/2 */
    {"PIO2_D5", PI_2, 0, {24, 24, 24, 24, 53}},
    /* pi/2 for |k| < 2^10 without fused multiply-add: k * part exact */
    {"PIO2_S", PI_2, 0, {43, 43, 53}},
    {"SIXTH_D", SIXTH, 0, {53, 53}},
    {"TAN_POLE_C", FOUR_OVER_PI2, 0, {53}}, /* the c of TAN_POLE */
    {"PIO4_DD", PI_4, 0, {53, 53}},
    {"PI_DD", PI, 0, {53, 53}},
    {"TWO_OVER_SQRTPI_DD", TWO_OVER_SQRTPI, 0, {53, 53}},
    /* the arctangents */
    {"PI3O4_DD", PI3_4, 0, {53, 53}},
    /* sinpi, cospi */
    {"PIO2_T2_DD", PIO2_TAYLOR2, 0, {53, 53}},
    {"PIO2_T3_DD", PIO2_TAYLOR3, 0, {53, 53}},
    {"PIO2_T4_DD", PIO2_TAYLOR4, 0, {53, 53}},
    {"PIO2_T5_DD", PIO2_TAYLOR5, 0, {53, 53}},
    /* gamma functions */
    {"LGAMMA2_C0_DD", LGAMMA2_C0, 0, {53, 53}},
    {"LGAMMA2_C1_DD", LGAMMA2_C1, 0, {53, 53}},
    {"LN_PI_DD", LN_PI, 0, {53, 53}},
    {"HALF_LN2PI_DD", HALF_LN2PI, 0, {53, 53}},
    {"PI3_SIXTH_DD", PI3_SIXTH, 0, {53, 53}},
};

static void constant(mpfr_t v, enum Constant c) {
  mpfr_t t;
  mpfr_init2(t, PREC);
  switch (c) {
  case PI_2:
    mpfr_const_pi(v, MPFR_RNDN);
    mpfr_div_2ui(v, v, 1, MPFR_RNDN);
    break;
  case LN2:
    mpfr_const_log2(v, MPFR_RNDN);
    break;
  case LOG10_2:
    mpfr_set_ui(t, 2, MPFR_RNDN);
    mpfr_log10(v, t, MPFR_RNDN);
    break;
  case INV_LN2:
    mpfr_const_log2(t, MPFR_RNDN);
    mpfr_ui_div(v, 1, t, MPFR_RNDN);
    break;
  case INV_LN10:
    mpfr_set_ui(t, 10, MPFR_RNDN);
    mpfr_log(t, t, MPFR_RNDN);
    mpfr_ui_div(v, 1, t, MPFR_RNDN);
    break;
  case LN10:
    mpfr_set_ui(t, 10, MPFR_RNDN);
    mpfr_log(v, t, MPFR_RNDN);
    break;
  case TWO_THIRDS:
    mpfr_set_ui(v, 2, MPFR_RNDN);
    mpfr_div_ui(v, v, 3, MPFR_RNDN);
    break;
  case SIXTH:
    mpfr_set_ui(v, 1, MPFR_RNDN);
    mpfr_div_ui(v, v, 6, MPFR_RNDN);
    break;
  case PI_4:
    mpfr_const_pi(v, MPFR_RNDN);
    mpfr_div_2ui(v, v, 2, MPFR_RNDN);
    break;
  case PI:
    mpfr_const_pi(v, MPFR_RNDN);
    break;
  case TWO_OVER_SQRTPI:
    mpfr_const_pi(t, MPFR_RNDN);
    mpfr_sqrt(t, t, MPFR_RNDN);
    mpfr_ui_div(v, 2, t, MPFR_RNDN);
    break;
  case FOUR_OVER_PI2:
    mpfr_const_pi(t, MPFR_RNDN);
    mpfr_sqr(t, t, MPFR_RNDN);
    mpfr_ui_div(v, 4, t, MPFR_RNDN);
    break;
  case PI3_4:
    mpfr_const_pi(v, MPFR_RNDN);
    mpfr_mul_ui(v, v, 3, MPFR_RNDN);
    mpfr_div_2ui(v, v, 2, MPFR_RNDN);
    break;
  case PIO2_TAYLOR2:
  case PIO2_TAYLOR3:
  case PIO2_TAYLOR4:
  case PIO2_TAYLOR5: {
    /* (-1)^(k/2) (pi/2)^k / k! */
    int k = 2 + (int)(c - PIO2_TAYLOR2);
    mpfr_const_pi(t, MPFR_RNDN);
    mpfr_div_2ui(t, t, 1, MPFR_RNDN);
    mpfr_pow_ui(v, t, k, MPFR_RNDN);
    for (int j = 2; j <= k; ++j)
      mpfr_div_ui(v, v, j, MPFR_RNDN);
    if ((k / 2) & 1)
      mpfr_neg(v, v, MPFR_RNDN);
    break;
  }
  /* gamma functions */
  case LGAMMA2_C0:
    mpfr_const_euler(t, MPFR_RNDN);
    mpfr_ui_sub(v, 1, t, MPFR_RNDN);
    break;
  case LGAMMA2_C1:
    mpfr_set_ui(t, 2, MPFR_RNDN);
    mpfr_zeta(v, t, MPFR_RNDN);
    mpfr_sub_ui(v, v, 1, MPFR_RNDN);
    mpfr_div_2ui(v, v, 1, MPFR_RNDN);
    break;
  case LN_PI:
    mpfr_const_pi(t, MPFR_RNDN);
    mpfr_log(v, t, MPFR_RNDN);
    break;
  case HALF_LN2PI:
    mpfr_const_pi(t, MPFR_RNDN);
    mpfr_mul_2ui(t, t, 1, MPFR_RNDN);
    mpfr_log(v, t, MPFR_RNDN);
    mpfr_div_2ui(v, v, 1, MPFR_RNDN);
    break;
  case PI3_SIXTH:
    mpfr_const_pi(t, MPFR_RNDN);
    mpfr_pow_ui(v, t, 3, MPFR_RNDN);
    mpfr_div_ui(v, v, 6, MPFR_RNDN);
    break;
  }
  mpfr_clear(t);
}

static void split(FILE *out, const struct Split *s) {
  mpfr_t v, p;
  mpfr_init2(v, PREC);
  constant(v, s->constant);
  for (int j = 0; j < 5 && s->bits[j]; ++j) {
    mpfr_init2(p, s->bits[j]);
    mpfr_set(p, v, MPFR_RNDN);
    mpfr_sub(v, v, p, MPFR_RNDN);
    if (s->single)
      fprintf(out, "#define %s_%d %af\n", s->name, j,
              (double)mpfr_get_flt(p, MPFR_RNDN));
    else
      fprintf(out, "#define %s_%d %a\n", s->name, j, mpfr_get_d(p, MPFR_RNDN));
    mpfr_clear(p);
  }
  mpfr_clear(v);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <output.h>\n", argv[0]);
    return 1;
  }
  FILE *out = fopen(argv[1], "w");
  if (!out) {
    perror(argv[1]);
    return 1;
  }
  fprintf(out,
          "/* Generated by fit_gen: minimax polynomial coefficients. */\n\n");
  for (size_t i = 0; i < sizeof Fits / sizeof Fits[0]; ++i)
    fit(out, &Fits[i]);
  fprintf(out, "#define TAN_D_F_0 %af\n#define TAN_D_F_1 %af\n\n",
          (double)TAN_D_0, (double)TAN_D_1);
  for (size_t i = 0; i < sizeof Splits / sizeof Splits[0]; ++i)
    split(out, &Splits[i]);
  return fclose(out) != 0;
}
