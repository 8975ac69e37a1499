//===- math_accuracy_test.cpp - Vector math library against MPFR ----------===//
//
// Every function of the vector math library, in every accuracy class and on
// every x86 instruction set the host runs, against MPFR on random inputs over
// the function's domain plus hard values; the special values of C99 Annex F;
// the deterministic forms bit for bit against the scalar form. The reference
// of a function and precision is computed once and shared by all instruction
// sets. TRELK_MATH_INPUTS sets the number of random inputs (the longer sweep).
//
//===----------------------------------------------------------------------===//

#include "math_reference.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace trelk_math;

namespace {

using Mpfr1 = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
using Mpfr2 = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);

// The fraction of frexp.
int frfrexpRef(mpfr_ptr R, mpfr_srcptr X, mpfr_rnd_t Rnd) {
  // mpfr_frexp yields the fraction, of magnitude in [0.5, 1), and the exponent through separate
  // outputs. The exponent is dropped so that the function fits the one-argument Mpfr1 shape of the
  // table: for -8 = -0.5 * 2^4 the result is -0.5.
  mpfr_exp_t E;
  return mpfr_frexp(&E, R, X, Rnd);
}

// log |gamma x|.
int lgammaRef(mpfr_ptr R, mpfr_srcptr X, mpfr_rnd_t Rnd) {
  // MPFR gives the logarithm of the absolute value and reports the sign of gamma separately. The
  // sign is a required output argument, and it is thrown away because the tested function returns
  // the logarithm alone.
  int Sign;
  return mpfr_lgamma(R, &Sign, X, Rnd);
}

// One row of the table that drives the tests. Arity picks how computeReference gets the exact
// value: 1 calls F1 and 2 calls F2. ldexp, nextafter and ilogb leave these pointers null and are
// worked out elsewhere, so code that calls through them has to sort those rows out first.
struct Function {
  const char *Base;
  int Arity;          // 1, 2, 3 for ldexp (value and int exponent), 4 for ilogb
                      // (int result, its own test)
  Mpfr1 F1 = nullptr; // sincos: sin here, cos below
  // Must be set on a row of arity 2, except for nextafter, which computeReference recognises by
  // its name before it looks at the arity.
  Mpfr2 F2 = nullptr;
  Mpfr1 Cos = nullptr;
  bool SingleOnly = false; // names in single precision only
};

// Adding a row is enough to enrol a function: bases() turns the rows into test parameters and
// checkArmAll walks them. Base has to equal the base field of the registry entries, since
// checkAccuracy fails when it finds no entry of that name and precision.
const Function Functions[] = {
    {"sin", 1, mpfr_sin},
    {"cos", 1, mpfr_cos},
    {"tan", 1, mpfr_tan},
    {"sincos", 1, mpfr_sin, nullptr, mpfr_cos},
    {"exp", 1, mpfr_exp},
    {"exp2", 1, mpfr_exp2},
    {"exp10", 1, mpfr_exp10},
    {"log", 1, mpfr_log},
    {"log2", 1, mpfr_log2},
    {"log10", 1, mpfr_log10},
    {"pow", 2, nullptr, mpfr_pow},
    {"fmod", 2, nullptr, mpfr_fmod},
    {"ldexp", 3},
    {"fmax", 2, nullptr, mpfr_max},
    {"fmin", 2, nullptr, mpfr_min},
    {"fdim", 2, nullptr, mpfr_dim},
    {"fastsin", 1, mpfr_sin},
    {"fastcos", 1, mpfr_cos},
    {"fastpow", 2, nullptr, mpfr_pow},
    {"sqrt", 1, mpfr_sqrt},
    {"cbrt", 1, mpfr_cbrt},
    {"hypot", 2, nullptr, mpfr_hypot},
    {"frfrexp", 1, frfrexpRef},
    {"atan", 1, mpfr_atan},
    {"atan2", 2, nullptr, mpfr_atan2},
    {"asin", 1, mpfr_asin},
    {"acos", 1, mpfr_acos},
    {"sinpi", 1, mpfr_sinpi},
    {"cospi", 1, mpfr_cospi},
    {"erf", 1, mpfr_erf},
    {"erfc", 1, mpfr_erfc},
    {"sinh", 1, mpfr_sinh},
    {"cosh", 1, mpfr_cosh},
    {"tanh", 1, mpfr_tanh},
    {"asinh", 1, mpfr_asinh},
    {"acosh", 1, mpfr_acosh},
    {"atanh", 1, mpfr_atanh},
    {"expm1", 1, mpfr_expm1},
    {"log1p", 1, mpfr_log1p},
    {"lgamma", 1, lgammaRef},
    {"tgamma", 1, mpfr_gamma},
    {"nextafter", 2}, // the host's nextafter in the precision
    {"ilogb", 4},
};

// A linear search that returns a reference into the static table, so the result stays valid. An
// unlisted name ends the process. checkNaNs looks up the base of each entry it visits, so a
// registry entry of a new function needs a row here as well.
const Function &function(const std::string &Base) {
  for (const Function &F : Functions)
    if (Base == F.Base)
      return F;
  abort();
}

// Inputs of one function and precision, as doubles (floats are exact in
// them); Y holds the second argument or the ldexp exponent.
struct Inputs {
  // Both vectors have the same length, with Y filled by zeros for functions of one argument. run()
  // and computeReference index the two in step and rely on this.
  std::vector<double> X, Y;
};

// The count sets the length of the random loops in makeInputs, not the exact number of inputs:
// several functions append fixed or extra hard values after them. Text that does not begin with a
// number counts as 0, which is what strtoull returns for it.
size_t randomCount() {
  const char *Env = getenv("TRELK_MATH_INPUTS");
  return Env ? strtoull(Env, nullptr, 10) : 100000;
}

// Reads the bits as a floating-point value through memcpy, which avoids the undefined behaviour of
// a pointer cast. For float the low 32 bits of B are used and the rest ignored.
template <typename T> T fromBits(uint64_t B) {
  if constexpr (sizeof(T) == 8) {
    double D;
    memcpy(&D, &B, 8);
    return D;
  } else {
    uint32_t U = uint32_t(B);
    float F;
    memcpy(&F, &U, 4);
    return F;
  }
}

// A random finite value of the precision: random bits.
template <typename T> double anyFinite(std::mt19937_64 &R) {
  // Random bits spread the values evenly over the exponents, subnormals included, rather than over
  // the number line. Infinities and NaNs have an exponent field of all ones, about 1 draw in 2048
  // for double and 1 in 256 for float, so the loop seldom repeats.
  for (;;) {
    T V = fromBits<T>(R());
    if (std::isfinite(V))
      return V;
  }
}

double uniform(std::mt19937_64 &R, double A, double B) {
  return std::uniform_real_distribution<double>(A, B)(R);
}

// Log-uniform magnitude in [2^A, 2^B], random sign.
double logUniform(std::mt19937_64 &R, double A, double B, bool Signed = true) {
  // The exponent is what is uniform, so [1, 2] is hit as often as [1024, 2048]. The sign costs one
  // more draw from R and is taken only when Signed is set, so changing that argument also shifts
  // the values drawn afterwards.
  double V = std::exp2(uniform(R, A, B));
  return Signed && (R() & 1) ? -V : V;
}

// Passing through T makes the input exact in the tested precision. MPFR and the library must see
// the same argument, or the rounding of the input would be counted as an error of the function.
template <typename T> double roundTo(double V) { return double(T(V)); }

// The values of the precision nearest to multiples of pi/2: the hardest
// arguments of the trigonometric reductions.
template <typename T>
void nearPiOver2(std::vector<double> &X, std::mt19937_64 &R, int Count) {
  mpfr_t P, K;
  // Multiples reach about 2^1020, so the product needs far more bits than a double for its
  // rounding to T to be right. The list of variables is variadic and ends at a null pointer, which
  // has to be cast to mpfr_ptr to be passed with the proper type.
  mpfr_inits2(2400, P, K, (mpfr_ptr)0);
  mpfr_const_pi(P, MPFR_RNDN);
  mpfr_div_2ui(P, P, 1, MPFR_RNDN);
  // Below the top exponent of the precision, so that k * pi/2 stays finite: 2^1020 * 1.571 is less
  // than 2^1021, and 2^125 * 1.571 less than 2^126.
  int MaxExp = sizeof(T) == 8 ? 1020 : 125;
  for (int I = 0; I < Count; ++I) {
    // The first half takes consecutive multiples and the second half random ones of any size. With
    // Count = 2000, I = 0 to 999 gives k = 1 to 1000, and from I = 1000 on k is log-uniform up to
    // 2^MaxExp.
    double Kd = I < Count / 2 ? I + 1 : std::exp2(uniform(R, 1, MaxExp));
    mpfr_set_d(K, std::floor(Kd), MPFR_RNDN);
    mpfr_mul(K, K, P, MPFR_RNDN);
    double V = sizeof(T) == 8 ? mpfr_get_d(K, MPFR_RNDN)
                              : double(mpfr_get_flt(K, MPFR_RNDN));
    // Two inputs per multiple: the rounded value itself, and its neighbour away from zero with the
    // sign turned, which tests a second distance from the multiple and the negative side. The
    // neighbour has to be taken in T, as the next double would round back to the same float.
    X.push_back(V);
    X.push_back(-std::nextafter(T(V), T(INFINITY)));
  }
  mpfr_clears(P, K, (mpfr_ptr)0);
}

// In each binade up to 2^MaxExp, the values of the precision nearest to a
// multiple of pi/2: x = m u with u the binade's ulp, m nearest to k a with
// a = (pi/2) / u, k from the best rational approximations of a (continued
// fraction convergents and semiconvergents, and small multiples of them).
template <typename T>
void worstNearPiOver2(std::vector<double> &X, int MaxExp) {
  // A normal value of the precision is m * 2^(E-Digits+1) with m in [Lo, Hi), that is [2^23, 2^24)
  // for float and [2^52, 2^53) for double. An m outside that range belongs to another binade.
  const int Digits = std::numeric_limits<T>::digits;
  const uint64_t Lo = uint64_t(1) << (Digits - 1), Hi = uint64_t(1) << Digits;
  mpfr_t A, V, W;
  mpfr_inits2(512, A, V, W, (mpfr_ptr)0);
  for (int E = -1; E <= MaxExp; ++E) {
    mpfr_const_pi(A, MPFR_RNDN);
    // A is pi/2 counted in ulps of binade E. For float and E = 0 it is pi * 2^22 = 13176794.63, so
    // k = 1 gives m = 13176795, and m * 2^-23 is the float nearest to pi/2.
    mpfr_mul_2si(A, A, Digits - 2 - E, MPFR_RNDN); // (pi/2) / 2^(E-Digits+1)
    std::vector<uint64_t> Qs;
    // The usual seeds of the recurrence q = a * q1 + q2 for the denominators of the convergents.
    // The first round therefore gives q = 1 whatever the first term is, and the second gives the
    // second term itself.
    uint64_t Q2 = 1, Q1 = 0;
    mpfr_set(V, A, MPFR_RNDN);
    for (int I = 0; I < 80 && Q1 < Hi; ++I) {
      mpfr_floor(W, V);
      uint64_t Ai = mpfr_get_ui(W, MPFR_RNDN);
      for (uint64_t J = 1; J <= Ai; ++J) {
        // A large term would give a huge run of semiconvergents, so its middle is skipped. For Ai
        // = 1000, J runs from 1 to 40, jumps to 960 and goes on to 1000.
        if (J > 40 && J + 40 < Ai)
          J = Ai - 40;
        // Keeps J * Q1 + Q2 at or below Hi, which also rules out overflow of the 64-bit product.
        // Q1 is 0 in the first round, so it must be tested before the division.
        if (Q1 && J > (Hi - Q2) / Q1)
          break;
        Qs.push_back(J * Q1 + Q2);
      }
      // The same limit for the full convergent. When it would pass Hi the value is pinned to Hi,
      // which ends the outer loop at its next test.
      uint64_t Q = Q1 && Ai > (Hi - Q2) / Q1 ? Hi : Ai * Q1 + Q2;
      Q2 = Q1;
      Q1 = Q;
      mpfr_sub(V, V, W, MPFR_RNDN);
      // A remainder of zero means the expansion is complete. Leaving here also keeps the next line
      // from dividing by zero.
      if (mpfr_zero_p(V))
        break;
      mpfr_ui_div(V, 1, V, MPFR_RNDN);
    }
    // Ordered by distance first, so that sorting brings the multiples closest to a representable
    // value to the front. The distance is in ulps of the binade.
    std::vector<std::pair<double, uint64_t>> Best; // distance, m
    for (uint64_t Q : Qs)
      for (uint64_t C = 1; C < 16 && Q <= Hi / C; ++C) {
        // A good denominator can be too small for its multiple of A to reach [Lo, Hi). Multiplying
        // it by 1 to 15 moves it up, at the price of a distance that grows by the same factor.
        mpfr_mul_ui(V, A, Q * C, MPFR_RNDN);
        mpfr_round(W, V);
        // The nearest integer must be a full significand of this binade. Smaller or larger ones
        // are dropped here, as they would be found again under their own E.
        if (mpfr_cmp_ui(W, Lo) < 0 || mpfr_cmp_ui(W, Hi) >= 0)
          continue;
        uint64_t M = mpfr_get_ui(W, MPFR_RNDN);
        mpfr_sub(V, V, W, MPFR_RNDN);
        Best.push_back({std::fabs(mpfr_get_d(V, MPFR_RNDN)), M});
      }
    std::sort(Best.begin(), Best.end());
    for (size_t I = 0; I < Best.size() && I < 4; ++I) {
      // Exact: m is below 2^Digits and so converts to double without rounding, and ldexp then only
      // changes the exponent. Both signs are tested, at most four values of m per binade.
      double Xv = std::ldexp(double(Best[I].second), E - Digits + 1);
      X.push_back(Xv);
      X.push_back(-Xv);
    }
  }
  mpfr_clears(A, V, W, (mpfr_ptr)0);
}

template <typename T>
Inputs makeInputs(const std::string &Base, size_t N, uint64_t Seed) {
  std::mt19937_64 R(Seed);
  Inputs In;
  const bool D = sizeof(T) == 8;
  // MinE is the exponent of the smallest subnormal and MaxE that of the top binade, so
  // logUniform(R, MinE, MaxE) spans nearly the whole range of the precision, subnormals included.
  const double MaxE = D ? 1023 : 127, MinE = D ? -1074 : -149;
  // The one way values enter In, which keeps X and Y equally long and both exact in T.
  auto add = [&](double X, double Y = 0) {
    In.X.push_back(roundTo<T>(X));
    In.Y.push_back(roundTo<T>(Y));
  };
  bool Trig = Base == "sin" || Base == "cos" || Base == "tan" ||
              Base == "sincos" || Base == "fastsin" || Base == "fastcos";
  if (Trig) {
    for (size_t I = 0; I < N; ++I) {
      switch (I % 5) {
      case 0:
        add(uniform(R, -10, 10));
        break;
      case 1:
        add(uniform(R, -1e4, 1e4));
        break;
      case 2:
        add(logUniform(R, -30, D ? 60 : 30));
        break;
      case 3:
        add(anyFinite<T>(R));
        break;
      default:
        add(D ? uniform(R, 8e13, 1e14) : uniform(R, 1e5, 1e7));
        break;
      }
    }
    // These come on top of the N random inputs and do not shrink with N. nearPiOver2 adds two
    // values per step, 4000 here, and worstNearPiOver2 at most eight per binade.
    std::vector<double> Hard;
    nearPiOver2<T>(Hard, R, 2000);
    worstNearPiOver2<T>(Hard, D ? 62 : 30);
    for (double H : Hard)
      add(H);
    return In;
  }
  if (Base == "exp" || Base == "exp2" || Base == "exp10") {
    // The limits below are those of e^x, and Scale turns them into the units of the other bases:
    // 1/ln 2 for exp2 and 1/ln 10 for exp10. For exp2 in double, 709.79 * 1.4427 = 1024.01 and
    // -745.2 * 1.4427 = -1075.1, just past overflow and underflow.
    double Scale = Base == "exp"    ? 1
                   : Base == "exp2" ? 1.4426950408889634
                                    : 0.4342944819032518;
    double Lo = (D ? -745.2 : -103.98) * Scale,
           Hi = (D ? 709.79 : 88.73) * Scale;
    for (size_t I = 0; I < N; ++I) {
      switch (I % 4) {
      case 0:
        add(uniform(R, Lo, Hi));
        break;
      case 1:
        add(uniform(R, -2, 2));
        break;
      case 2:
        add(logUniform(R, MinE, 3));
        break;
      default:
        // Crosses the overflow limit, so that both the largest finite results and the first
        // infinite ones are asked for.
        add(uniform(R, Hi - 1, Hi + 0.01 * Scale));
        break;
      }
    }
    // Straddles the lower limit, where results go from the smallest subnormals to zero.
    for (int I = 0; I < 200; ++I)
      add(uniform(R, Lo - 1, Lo + 1));
    return In;
  }
  if (Base == "log" || Base == "log2" || Base == "log10") {
    for (size_t I = 0; I < N; ++I) {
      switch (I % 4) {
      case 0:
        add(std::fabs(anyFinite<T>(R)));
        break;
      case 1:
        add(uniform(R, 0.5, 2));
        break;
      case 2:
        add(logUniform(R, MinE, MaxE, false));
        break;
      default:
        // Close to 1 the logarithm is close to 0, so a small absolute error becomes a large one in
        // ULPs.
        add(1 + uniform(R, -1e-6, 1e-6));
        break;
      }
    }
    return In;
  }
  if (Base == "pow" || Base == "fastpow") {
    for (size_t I = 0; I < N; ++I) {
      double X = logUniform(R, D ? -1000 : -140, D ? 1000 : 120, false);
      double Y;
      switch (I % 5) {
      case 0: // results over the whole range
        // Chooses the logarithm t of the result first and solves for the exponent, Y = t / ln X,
        // so that results cover the range evenly. For X = 2 and t = 693, Y is about 999.8. A plain
        // random Y would mostly overflow or underflow.
        Y = uniform(R, D ? -744 : -103, D ? 709 : 88) / std::log(X);
        break;
      case 1:
        Y = uniform(R, -4, 4);
        break;
      case 2: // negative bases with integer exponents
        X = -uniform(R, 0.1, 10);
        Y = std::round(uniform(R, -40, 40));
        break;
      case 3: // near 1 with large exponents
        // The product Y * ln X stays within the range of results: 1.001 to the power 7e5 is about
        // e^699.7. For float the exponent is cut to a tenth, which gives about e^70.
        X = 1 + uniform(R, -1e-3, 1e-3);
        Y = uniform(R, -7e5, 7e5) * (D ? 1 : 0.1);
        break;
      default:
        Y = uniform(R, -1, 1) * std::exp2(uniform(R, -30, 10));
        break;
      }
      // X = 1 makes the logarithm 0 and the quotient above infinite or NaN. Such cases are
      // replaced by an exponent of 1, as infinities and NaNs belong to the special value tests.
      if (!std::isfinite(Y))
        Y = 1;
      add(X, Y);
    }
    return In;
  }
  if (Base == "fmod") {
    for (size_t I = 0; I < N; ++I) {
      if (I % 2)
        add(anyFinite<T>(R), anyFinite<T>(R));
      else
        add(logUniform(R, -20, 60 * (D ? 1 : 0.5)), logUniform(R, -20, 20));
    }
    return In;
  }
  if (Base == "ldexp") {
    for (size_t I = 0; I < N; ++I) {
      // Exponents from -2200 to 2199, or -300 to 299 for float. This is wide enough to lift the
      // smallest subnormal past overflow, which takes 2^2098 or 2^277, and to push the largest
      // value down to zero.
      double E = double(int64_t(R() % (D ? 4400 : 600)) - (D ? 2200 : 300));
      add(anyFinite<T>(R), E);
    }
    return In;
  }
  if (Base == "sinh" || Base == "cosh" || Base == "tanh" || Base == "expm1") {
    double Hi = D ? 710.5 : 89.5; // past the overflow of e^x
    for (size_t I = 0; I < N; ++I) {
      switch (I % 4) {
      case 0:
        add(uniform(R, -Hi, Hi));
        break;
      case 1:
        add(uniform(R, -2, 2));
        break;
      case 2:
        add(logUniform(R, MinE, 5));
        break;
      default:
        add(uniform(R, Hi - 2, Hi) * (Base == "expm1" ? 1 : (I & 4 ? -1 : 1)));
        break;
      }
    }
    for (int I = 0; I < 200; ++I) // up to where expm1 is -1
      add(uniform(R, -45, -30));
    for (int I = 0; I < 400; ++I) // where 2^-2k |x|/ln2 falls below an ulp
      add(uniform(R, D ? 17 : 8, D ? 23 : 11) * (I & 1 ? -1 : 1));
    return In;
  }
  if (Base == "asinh" || Base == "acosh" || Base == "atanh" ||
      Base == "log1p") {
    for (size_t I = 0; I < N; ++I) {
      double X;
      switch (I % 4) {
      case 0:
        X = anyFinite<T>(R);
        break;
      case 1:
        X = logUniform(R, MinE, 1);
        break;
      case 2:
        X = uniform(R, -1, 1);
        break;
      default:
        X = logUniform(R, -60, 30);
        break;
      }
      // Moves a value into the domain [1, inf) instead of dropping it, which keeps the count:
      // -0.25 becomes 1.25 and -8 becomes 8.
      if (Base == "acosh")
        X = std::fabs(X) < 1 ? 1 + std::fabs(X) : std::fabs(X);
      // The reciprocal brings large values inside (-1, 1), so 4 becomes 0.25. Exactly 1 or -1
      // stays as it is and has an infinite result.
      if (Base == "atanh" && std::fabs(X) >= 1)
        X = 1 / X;
      // Values below -1 have no real result; -4 becomes 0.25.
      if (Base == "log1p" && X < -1)
        X = -1 / X;
      add(X);
    }
    // Beside the ends of the domains and the thresholds of the methods.
    for (int I = 0; I < 800; ++I) {
      // A distance from 1/2 down to 2^-53 or 2^-24, which is half the spacing just above 1. Below
      // 1 the spacing is half as wide, so 1 - Near remains distinct from 1. acosh needs 1 + 2 *
      // Near for the same reason, as 1 + 2^-53 would round back to 1.
      double Near = std::exp2(-uniform(R, 1, D ? 53 : 24)), X;
      if (Base == "atanh")
        X = I & 1 ? Near - 1 : 1 - Near;
      else if (Base == "acosh")
        X = 1 + 2 * Near;
      else if (Base == "log1p")
        X = I & 1 ? Near - 1
                  : (I & 2 ? M_SQRT2 - 1 : M_SQRT1_2 - 1) *
                        (1 + uniform(R, -1e-6, 1e-6));
      else
        X = I & 1 ? logUniform(R, -30, -24) : logUniform(R, 24, 32);
      add(X);
    }
    return In;
  }
  if (Base == "atan" || Base == "asin" || Base == "acos") {
    // asin and acos have results on [-1, 1] alone, so their inputs stay there, while atan takes
    // the whole range.
    bool Unit = Base != "atan";
    for (size_t I = 0; I < N; ++I) {
      switch (I % 4) {
      case 0:
        add(Unit ? uniform(R, -1, 1) : anyFinite<T>(R));
        break;
      case 1: // asin and acos: about the split at 1/2
        add(Unit ? (I & 4 ? 1 : -1) * uniform(R, 0.45, 0.55)
                 : uniform(R, -4, 4));
        break;
      case 2:
        add(Unit ? logUniform(R, MinE, 0) : logUniform(R, MinE, MaxE));
        break;
      default: // near the ends of the reductions
        add((I & 4 ? 1 : -1) *
            (Unit ? 1 - logUniform(R, D ? -53 : -24, -1, false)
                  : uniform(R, 0.4, 2.5)));
        break;
      }
    }
    return In;
  }
  if (Base == "sinpi" || Base == "cospi") {
    for (size_t I = 0; I < N; ++I) {
      switch (I % 4) {
      case 0:
        add(uniform(R, -4, 4));
        break;
      case 1:
        add(logUniform(R, MinE, D ? 60 : 30));
        break;
      case 2: // near multiples of 1/2, and the quarters of large values
        // Rounds to an integer and divides by 4, giving multiples of 1/4 that include the exact
        // zeros and extremes of both functions. Every other one is moved off by 2^-40 to 2^-3 to
        // either side.
        add(std::round(uniform(R, -1e4, 1e4)) * 0.25 +
            (I & 4 ? logUniform(R, -40, -3) : 0));
        break;
      default:
        add(anyFinite<T>(R));
        break;
      }
    }
    return In;
  }
  if (Base == "lgamma" || Base == "tgamma") {
    for (size_t I = 0; I < N; ++I) {
      switch (I % 5) {
      case 0: // the range of tgamma's results, negative arguments included
        add(uniform(R, D ? -185 : -45, D ? 172 : 36));
        break;
      case 1: // about the zeros of lgamma at 1 and 2 and the negative ones
        add(I & 8 ? uniform(R, -6, 0) : uniform(R, 0.5, 2.5));
        break;
      case 2:
        add((I & 8 ? 1 : 2) + uniform(R, -1e-4, 1e-4));
        break;
      case 3:
        add(logUniform(R, MinE, MaxE));
        break;
      default:
        add(anyFinite<T>(R));
        break;
      }
    }
    // The ends of the reductions, the ends of tgamma's range and the
    // negative zeros of lgamma, with their neighbours.
    static const double Ends[] = {0.5,
                                  1.5,
                                  2.5,
                                  3.5,
                                  7.0,
                                  10.0,
                                  0x1p60,
                                  171.62,
                                  35.04,
                                  -184.0,
                                  -43.0,
                                  -2.457024738220801,
                                  -2.7476826467274127,
                                  -3.1435808883499803,
                                  -3.9552942848585984,
                                  -4.0393618397405371,
                                  -4.9915446405600479,
                                  -5.0082181683225944,
                                  -5.9986074800808762,
                                  -6.0013852944531552,
                                  -6.9998015078906377};
    // Adds 21 * 17 = 357 inputs whatever N is: each point and eight steps of relative size 2^-52
    // or 2^-23 to either side, so that both branches next to a switch are entered.
    for (double B : Ends)
      for (int K = -8; K <= 8; ++K)
        add(B * (1 + K * (D ? 0x1p-52 : 0x1p-23)));
    return In;
  }
  if (Base == "erf") {
    for (size_t I = 0; I < N; ++I)
      add(I % 3 == 0   ? uniform(R, -6.5, 6.5)
          : I % 3 == 1 ? logUniform(R, MinE, 3)
                       : anyFinite<T>(R));
    return In;
  }
  if (Base == "erfc") {
    double Hi = D ? 27.5 : 10.5; // past the underflow
    for (size_t I = 0; I < N; ++I) {
      switch (I % 4) {
      case 0:
        add(uniform(R, -6.5, 6.5));
        break;
      case 1:
        add(uniform(R, 0, Hi));
        break;
      case 2:
        add(logUniform(R, MinE, 3) * (I & 4 ? -1 : 1));
        break;
      default: // the subnormal results and the ends of the intervals
        add(I & 8 ? uniform(R, Hi - 1.5, Hi) : anyFinite<T>(R));
        break;
      }
    }
    for (double E : {0.5, 1.0, 1.0 / 0.75, 2.0, 1 / 0.35, 4.0, 1 / 0.17,
                     1 / 0.11, 1 / 0.07})
      for (double S : {-1.0, 1.0})
        add(S * E);
    return In;
  }
  if (Base == "atan2") {
    for (size_t I = 0; I < N; ++I) {
      if (I % 3 == 0)
        add(anyFinite<T>(R), anyFinite<T>(R));
      else if (I % 3 == 1)
        add(uniform(R, -2, 2), uniform(R, -2, 2));
      else
        add(logUniform(R, MinE, MaxE), logUniform(R, MinE, MaxE));
    }
    // |y| near |x|/2, |x| and 2|x| (the ends of the reductions) at every
    // scale, from the subnormals to the largest
    for (size_t I = 0; I < N / 8; ++I) {
      // The top exponent is one lower than usual because y can be twice x: 2^1022 * 2 * (1 + 1e-6)
      // is still finite, and one binade more would overflow.
      double X = logUniform(R, MinE, MaxE - 1);
      double K = (I % 3 == 0 ? 0.5 : I % 3 == 1 ? 1.0 : 2.0) *
                 (1 + uniform(R, -1e-6, 1e-6));
      // The first argument is y and the second x, in the order of atan2. The signs of K and X are
      // drawn independently, so all four quadrants occur.
      add((R() & 1 ? -K : K) * X, X);
    }
    return In;
  }
  if (Base == "sqrt" || Base == "cbrt" || Base == "frfrexp") {
    for (size_t I = 0; I < N; ++I)
      add(I % 2 ? anyFinite<T>(R) : logUniform(R, MinE, MaxE));
    return In;
  }
  if (Base == "hypot" || Base == "nextafter") {
    for (size_t I = 0; I < N; ++I) {
      double X = I % 2 ? anyFinite<T>(R) : logUniform(R, MinE, MaxE);
      switch (I % 4) {
      case 0: // near each other
        add(X, X * (1 + uniform(R, -1e-3, 1e-3)));
        break;
      case 1:
        add(X, anyFinite<T>(R));
        break;
      case 2: // x equal to y, or a zero
        // Here I % 8 is 2 or 6, which makes half the pairs equal and gives the others a zero
        // second argument. For nextafter the equal pairs must return the argument itself.
        add(X, I % 8 == 2 ? X : 0.0);
        break;
      default:
        add(X, logUniform(R, MinE, MaxE));
        break;
      }
    }
    return In;
  }
  // fmax, fmin, fdim
  for (size_t I = 0; I < N; ++I)
    add(anyFinite<T>(R), I % 3 ? anyFinite<T>(R) : uniform(R, -1, 1));
  return In;
}

// The exact result rounded to the precision (Hi) and what is left (Lo, in
// long double: below the smallest subnormal of the precision too).
struct Ref {
  // The exact value is Hi + Lo. Keeping Lo lets ulpError measure against the true result rather
  // than its rounded form, which alone could hide or add half an ULP.
  double Hi;
  long double Lo;
};

template <typename T> Ref reference(mpfr_t V) {
  Ref Out;
  if (sizeof(T) == 8) {
    Out.Hi = mpfr_get_d(V, MPFR_RNDN);
  } else {
    // Rounds straight from V to float. Going through double would round twice and could pick the
    // wrong neighbour in a near tie.
    Out.Hi = mpfr_get_flt(V, MPFR_RNDN);
  }
  Out.Lo = 0;
  // An infinite or NaN Hi has no meaningful remainder, so Lo stays 0 and ulpError compares the
  // class of the value instead.
  if (std::isfinite(Out.Hi)) {
    mpfr_t T2;
    mpfr_init2(T2, mpfr_get_prec(V));
    // The subtraction has the precision of V. For V = 2^-1075 in double, Hi is 0 by ties to even
    // and Lo is 2^-1075, so a result of 0 is charged 0.5 ULP rather than none.
    mpfr_sub_d(T2, V, Out.Hi, MPFR_RNDN);
    Out.Lo = mpfr_get_ld(T2, MPFR_RNDN);
    mpfr_clear(T2);
  }
  return Out;
}

template <typename T> double ulpOf(double V) {
  const bool D = sizeof(T) == 8;
  int E;
  if (V == 0 || !std::isfinite(V))
    E = D ? -1022 : -126;
  else
    E = std::ilogb(V);
  // Subnormals share the spacing of the smallest normal binade, so the exponent is held at -1022
  // or -126. This gives 2^-1074 for double zero and subnormals, while 1.0 gives 2^-52.
  E = std::max(E, D ? -1022 : -126);
  E = std::min(E, D ? 1023 : 127);
  return std::ldexp(1.0, E - (D ? 52 : 23));
}

// Error of Y in ULPs of the exact value; infinite for a wrong NaN or
// infinity.
template <typename T> double ulpError(double Y, Ref R) {
  // The order matters: NaN and infinity are settled first, since the subtraction further down
  // would turn them into NaN, and a NaN error compares false with any bound. An infinity must
  // match in sign, and a finite result where infinity is due counts as an infinite error.
  if (std::isnan(R.Hi))
    return std::isnan(Y) ? 0 : INFINITY;
  if (std::isnan(Y))
    return INFINITY;
  if (std::isinf(R.Hi))
    return Y == R.Hi ? 0 : INFINITY;
  if (std::isinf(Y))
    return INFINITY;
  if (Y == R.Hi && R.Lo == 0)
    return 0;
  // Hi is subtracted first, while the two large terms are close and cancel, so the small Lo is not
  // lost. If Y is one ULP above Hi and Lo is 0.3 ULP, the error is 0.7 ULP.
  long double Diff = (long double)Y - (long double)R.Hi - R.Lo;
  return double(std::fabs(Diff) / ulpOf<T>(R.Hi));
}

// The inputs of one function and precision with their exact results, index by index. Out2 is empty
// except for sincos, and the checks use that to decide whether there is a second result to
// compare.
struct Reference {
  Inputs In;
  std::vector<Ref> Out, Out2; // Out2: cosines of sincos
};

template <typename T>
Reference computeReference(const std::string &Base, size_t N) {
  const Function &F = function(Base);
  Reference Ref_;
  // The seed depends on the name and on the size of T, so functions get different inputs, float
  // and double too, and a repeated run with the same standard library gets the same ones.
  Ref_.In = makeInputs<T>(Base, N, std::hash<std::string>()(Base) + sizeof(T));
  const size_t Count = Ref_.In.X.size();
  mpfr_t X, Y, V;
  mpfr_prec_t P = sizeof(T) == 8 ? 160 : 96;
  mpfr_inits2(P, X, Y, V, (mpfr_ptr)0);
  // Widens MPFR's exponent range to its limits, so that overflow and underflow happen once, in
  // reference(), by the rules of T. The setting is MPFR's own state and outlives this call.
  mpfr_set_emin(mpfr_get_emin_min());
  mpfr_set_emax(mpfr_get_emax_max());
  for (size_t I = 0; I < Count; ++I) {
    mpfr_set_d(X, Ref_.In.X[I], MPFR_RNDN);
    mpfr_set_d(Y, Ref_.In.Y[I], MPFR_RNDN);
    // nextafter depends on the spacing of T and has no MPFR form, so the host computes it in T. It
    // must come before the arity tests, as its F2 is null. The last branch is left for ldexp:
    // scaling by a power of two is exact, so the one rounding is that of reference().
    if (Base == "nextafter")
      mpfr_set_d(V, std::nextafter(T(Ref_.In.X[I]), T(Ref_.In.Y[I])),
                 MPFR_RNDN);
    else if (F.Arity == 1)
      F.F1(V, X, MPFR_RNDN);
    else if (F.Arity == 2)
      F.F2(V, X, Y, MPFR_RNDN);
    else
      mpfr_mul_2si(V, X, long(Ref_.In.Y[I]), MPFR_RNDN);
    Ref_.Out.push_back(reference<T>(V));
    // V is reused for the cosine, so the sine must already have been stored by the line above.
    if (F.Cos) {
      F.Cos(V, X, MPFR_RNDN);
      Ref_.Out2.push_back(reference<T>(V));
    }
  }
  mpfr_clears(X, Y, V, (mpfr_ptr)0);
  return Ref_;
}

// Turns an accuracy class into the largest error allowed, in ULPs. An empty or unknown class falls
// to the strictest bound, so a new class needs a line here. The x86 and Arm checks share it.
double bound(const std::string &Cls) {
  if (Cls == "u05")
    return 0.51;
  if (Cls == "u10")
    return 1.0;
  if (Cls == "u15")
    return 1.5;
  if (Cls == "u35")
    return 3.5;
  if (Cls == "u3500")
    return 350;
  return 0.5; // correctly rounded
}

// Runs an entry over arrays of doubles (converted to the precision).
template <typename T>
void run(const vm_entry &E, vm_array_fn Fn, const Inputs &In,
         std::vector<double> &Out, std::vector<double> &Out2) {
  size_t N = In.X.size();
  // Rounds the length up to a multiple of 8: 10 inputs give 17 / 8 * 8 = 16. The extra places hold
  // 1, or exponent 0 for ldexp, and their results are dropped below. arm_runner rounds its length
  // the same way.
  size_t Padded = (N + 7) / 8 * 8;
  std::vector<T> X(Padded, T(1)), Y(Padded, T(1)), O(Padded), O2(Padded);
  std::vector<int> Ei(Padded, 0);
  for (size_t I = 0; I < N; ++I) {
    X[I] = T(In.X[I]);
    Y[I] = T(In.Y[I]);
    Ei[I] = int(In.Y[I]);
  }
  bool Ldexp = std::string(E.base) == "ldexp";
  // The second argument goes through an untyped pointer because ldexp reads int exponents where
  // the other functions read values of T. Passing Y to ldexp would have it read floating-point
  // bits as integers.
  Fn(X.data(), Ldexp ? (const void *)Ei.data() : (const void *)Y.data(),
     O.data(), O2.data(), long(Padded));
  Out.assign(O.begin(), O.begin() + N);
  Out2.assign(O2.begin(), O2.begin() + N);
}

// The largest error per function, precision and class over all instruction
// sets, printed at the end.
struct Row {
  double MaxUlp = 0, MaxAbs = 0;
  std::string Worst;
  size_t Inputs = 0;
  int Variants = 0;
};
// A local static is built on first use, so it does not depend on the order in which globals are
// set up. The key is the already formatted start of the output line, and the map's order sorts the
// printed table.
std::map<std::string, Row> &table() {
  static std::map<std::string, Row> T;
  return T;
}

class PrintTable : public testing::Environment {
public:
  void TearDown() override {
    // Nothing was measured, for instance when a filter picked other tests, so not even the heading
    // is printed.
    if (table().empty())
      return;
    printf("\n%-10s %-4s %-6s %9s %10s %8s %4s  %s\n", "function", "prec",
           "class", "max ulp", "max abs", "inputs", "ISAs", "worst input");
    for (auto &[Key, R] : table())
      printf("%s %9.3f %10.3g %8zu %4d  %s\n", Key.c_str(), R.MaxUlp, R.MaxAbs,
             R.Inputs, R.Variants, R.Worst.c_str());
  }
};
// Registration has to happen before the tests run, so it is done by the initialiser of a global.
// GoogleTest takes ownership of the object and deletes it.
const auto *Registered = testing::AddGlobalTestEnvironment(new PrintTable);

// The %a format shows every bit of the value, so an input in a failure message can be pasted back
// into code exactly.
std::string hex(double V) {
  char B[64];
  snprintf(B, sizeof B, "%a", V);
  return B;
}

// Where an absolute bound holds instead of the ULP bound: the fast sine and
// cosine, and lgamma beside its zeros on negative arguments.
template <typename T>
bool withinAbsolute(const std::string &Base, double X, double Abs) {
  if (Base == "fastsin" || Base == "fastcos")
    return Abs <= 2e-6;
  // The relief covers negative arguments alone. The zeros at 1 and 2 are still held to the ULP
  // bound. A NaN or infinite Abs fails both comparisons.
  return Base == "lgamma" && X < 0 && Abs <= (sizeof(T) == 8 ? 1e-15 : 1e-6);
}

template <typename T> void checkAccuracy(const std::string &Base) {
  const char Prec = sizeof(T) == 8 ? 'd' : 'f';
  // The costly MPFR pass is done once, before the loop over instruction sets, and all entries are
  // measured on the same inputs.
  Reference R = computeReference<T>(Base, randomCount());
  std::map<std::string, std::vector<double>> Deterministic;
  int Found = 0;
  for (const Isa &I : hostIsas()) {
    if (!I.Supported)
      continue;
    // The entry tables have no length and end at an entry whose name is null.
    for (const vm_entry *E = I.Entries; E->name; ++E) {
      if (Base != E->base || E->precision != Prec)
        continue;
      ++Found;
      SCOPED_TRACE(E->name);
      std::vector<double> Out, Out2;
      run<T>(*E, E->fn, R.In, Out, Out2);
      std::string Key = std::string(E->base) + (Prec == 'd' ? " " : "f");
      char K[64];
      // Entries of the same function, precision and class share one row whatever their instruction
      // set, so the row holds the worst of them and Variants counts how many were run.
      snprintf(K, sizeof K, "%-10s %-4s %-6s", E->base, Prec == 'd' ? "d" : "f",
               E->cls[0] ? E->cls : "-");
      Row &Row_ = table()[K];
      Row_.Inputs = R.In.X.size();
      ++Row_.Variants;
      double Bound = bound(E->cls);
      int Failures = 0;
      for (int Part = 0; Part < (R.Out2.empty() ? 1 : 2); ++Part) {
        const std::vector<double> &Y = Part ? Out2 : Out;
        const std::vector<Ref> &Want = Part ? R.Out2 : R.Out;
        for (size_t J = 0; J < Y.size(); ++J) {
          double U = ulpError<T>(Y[J], Want[J]);
          // Where the exact result is infinite or NaN there is no difference to take. The value is
          // then 0 for a match and infinite otherwise, which keeps NaN out of the maximum.
          double Abs = std::isfinite(Want[J].Hi)
                           ? std::fabs(Y[J] - Want[J].Hi - double(Want[J].Lo))
                           : (U == 0 ? 0 : INFINITY);
          bool AbsOk = withinAbsolute<T>(Base, R.In.X[J], Abs);
          // Decided from the measured U, before the next step may set U to 0 for the table.
          bool Ok = U <= Bound || AbsOk;
          if (AbsOk)
            U = 0; // within the absolute bound: the ULP bound does not apply
          if (U > Row_.MaxUlp) {
            Row_.MaxUlp = U;
            Row_.Worst =
                std::string(E->name) + "(" + hex(R.In.X[J]) +
                (function(Base).Arity == 2 ? ", " + hex(R.In.Y[J]) : "") + ")";
          }
          Row_.MaxAbs = std::max(Row_.MaxAbs, Abs);
          // All failures are counted but one is printed per entry, as a broken function can miss
          // its bound on thousands of inputs. The left side is tested first, so passing results do
          // not raise the count.
          if (!Ok && ++Failures <= 1)
            ADD_FAILURE() << E->name << (Part ? " cos" : "") << "("
                          << hex(R.In.X[J]) << ", " << hex(R.In.Y[J])
                          << ") = " << hex(Y[J]) << ", want " << hex(Want[J].Hi)
                          << " + " << hex(double(Want[J].Lo)) << ": " << U
                          << " ulp";
        }
      }
      EXPECT_EQ(Failures, 0) << E->name;
      if (E->deterministic) {
        // Results are compared within a class, since forms of different accuracy may differ in
        // their bits. The first deterministic entry met for a class becomes the yardstick, so the
        // order of hostIsas() decides which form that is.
        std::string DKey = E->cls;
        std::vector<double> Both = Out;
        Both.insert(Both.end(), Out2.begin(), Out2.end());
        auto It = Deterministic.find(DKey);
        if (It == Deterministic.end()) {
          Deterministic[DKey] = Both;
        } else {
          size_t Diff = 0;
          for (size_t J = 0; J < Both.size(); ++J) {
            T A = T(Both[J]), B = T(It->second[J]);
            // Comparing bytes tells -0 from +0, which == would not. Two NaNs count as equal
            // whatever their payloads. Both values are narrowed to T first, so the bits are those
            // of the tested precision.
            if (memcmp(&A, &B, sizeof A) && !(A != A && B != B) && ++Diff <= 1)
              ADD_FAILURE() << E->name << " differs from the scalar form at "
                            << hex(R.In.X[J % R.In.X.size()]);
          }
          EXPECT_EQ(Diff, 0u) << E->name;
        }
      }
    }
  }
  // Without this a misspelt base, or a registry lacking the function, would pass with nothing
  // checked.
  EXPECT_GT(Found, 0);
}

class Accuracy : public testing::TestWithParam<const char *> {};
class FloatOnly : public testing::TestWithParam<const char *> {};

TEST_P(Accuracy, Double) { checkAccuracy<double>(GetParam()); }
TEST_P(Accuracy, Float) { checkAccuracy<float>(GetParam()); }
TEST_P(FloatOnly, Float) { checkAccuracy<float>(GetParam()); }

// Splits the table in two: names starting with "fast" or marked SingleOnly go to the float suite,
// the others to the suite run in both precisions. ilogb is left out, as it returns ints and has a
// test of its own.
std::vector<const char *> bases(bool Single) {
  std::vector<const char *> B;
  for (const Function &F : Functions)
    if ((std::string(F.Base).rfind("fast", 0) == 0 || F.SingleOnly) == Single &&
        F.Arity != 4)
      B.push_back(F.Base);
  return B;
}

// GoogleTest needs names that are unique and made of letters, digits or underscores. The bases
// meet this, and a new row in the table has to as well.
std::string paramName(const testing::TestParamInfo<const char *> &I) {
  return I.param;
}

INSTANTIATE_TEST_SUITE_P(VectorMath, Accuracy, testing::ValuesIn(bases(false)),
                         paramName);
INSTANTIATE_TEST_SUITE_P(VectorMath, FloatOnly, testing::ValuesIn(bases(true)),
                         paramName);

} // namespace

namespace {

// Special values as C99 Annex F gives them. Want: the exact result, NaN for
// any NaN; for sincos, Want2 is the cosine.
struct Special {
  // Functions of one argument ignore Y, which their rows leave at 0. Want is a double that
  // checkSpecials narrows to the tested precision, so M_PI stands for the float nearest to it as
  // well.
  const char *Base;
  double X, Y, Want, Want2 = 0;
};

constexpr double Inf = INFINITY, NaN = NAN;
// DTrue is the smallest subnormal double, 2^-1074, while DMin is the smallest normal one.
const double DMax = DBL_MAX, DMin = DBL_MIN, DTrue = 4.9406564584124654e-324;

// Rows for both precisions; adapt() changes those whose numbers are limits of double. Results are
// compared bit for bit, so the sign of a zero counts and a result needs to be exact whatever the
// accuracy class allows. Order does not matter.
const Special Specials[] = {
    {"sin", 0.0, 0, 0.0},
    {"sin", -0.0, 0, -0.0},
    {"sin", Inf, 0, NaN},
    {"sin", -Inf, 0, NaN},
    {"sin", NaN, 0, NaN},
    {"cos", 0.0, 0, 1.0},
    {"cos", -0.0, 0, 1.0},
    {"cos", Inf, 0, NaN},
    {"cos", NaN, 0, NaN},
    {"tan", 0.0, 0, 0.0},
    {"tan", -0.0, 0, -0.0},
    {"tan", -Inf, 0, NaN},
    {"tan", NaN, 0, NaN},
    {"sincos", -0.0, 0, -0.0, 1.0},
    {"sincos", 0.0, 0, 0.0, 1.0},
    {"sincos", Inf, 0, NaN, NaN},
    {"fastsin", -0.0, 0, -0.0},
    {"fastsin", Inf, 0, NaN},
    {"fastcos", 0.0, 0, 1.0},
    {"fastcos", -Inf, 0, NaN},
    {"exp", 0.0, 0, 1.0},
    {"exp", -0.0, 0, 1.0},
    {"exp", -Inf, 0, 0.0},
    {"exp", Inf, 0, Inf},
    {"exp", NaN, 0, NaN},
    {"exp", 1000, 0, Inf},
    {"exp", -1000, 0, 0.0},
    {"exp2", -0.0, 0, 1.0},
    {"exp2", -Inf, 0, 0.0},
    {"exp2", Inf, 0, Inf},
    {"exp2", 1024, 0, Inf},
    {"exp2", -1074, 0, DTrue},
    {"exp2", -1075, 0, 0.0},
    {"exp2", NaN, 0, NaN},
    {"exp10", 0.0, 0, 1.0},
    {"exp10", -Inf, 0, 0.0},
    {"exp10", Inf, 0, Inf},
    {"exp10", 400, 0, Inf},
    {"exp10", NaN, 0, NaN},
    {"log", 1.0, 0, 0.0},
    {"log", 0.0, 0, -Inf},
    {"log", -0.0, 0, -Inf},
    {"log", -1.0, 0, NaN},
    {"log", -Inf, 0, NaN},
    {"log", Inf, 0, Inf},
    {"log", NaN, 0, NaN},
    {"log2", 1.0, 0, 0.0},
    {"log2", -0.0, 0, -Inf},
    {"log2", -2.0, 0, NaN},
    {"log2", Inf, 0, Inf},
    {"log2", 0.5, 0, -1.0},
    {"log10", 1.0, 0, 0.0},
    {"log10", 0.0, 0, -Inf},
    {"log10", -0.5, 0, NaN},
    {"log10", Inf, 0, Inf},
    {"log10", 100, 0, 2.0},
    // pow, C99 F.9.4.4, for pow and the fast pow alike
    {"pow", 0.0, -3, Inf},
    {"pow", -0.0, -3, -Inf},
    {"pow", 0.0, -2, Inf},
    {"pow", -0.0, -0.5, Inf},
    {"pow", -0.0, -Inf, Inf},
    {"pow", 0.0, 3, 0.0},
    {"pow", -0.0, 3, -0.0},
    {"pow", -0.0, 2, 0.0},
    {"pow", -0.0, 0.5, 0.0},
    {"pow", -1, Inf, 1.0},
    {"pow", -1, -Inf, 1.0},
    {"pow", 1, NaN, 1.0},
    {"pow", 1, -Inf, 1.0},
    {"pow", NaN, 0.0, 1.0},
    {"pow", NaN, -0.0, 1.0},
    {"pow", -Inf, 0.0, 1.0},
    {"pow", -2, 0.5, NaN},
    {"pow", -8, 1.0 / 3, NaN},
    {"pow", 0.5, -Inf, Inf},
    {"pow", 2, -Inf, 0.0},
    {"pow", -0.5, Inf, 0.0},
    {"pow", -2, Inf, Inf},
    {"pow", -Inf, -3, -0.0},
    {"pow", -Inf, -2, 0.0},
    {"pow", -Inf, -0.5, 0.0},
    {"pow", -Inf, 3, -Inf},
    {"pow", -Inf, 2, Inf},
    {"pow", -Inf, 0.5, Inf},
    {"pow", Inf, -1, 0.0},
    {"pow", Inf, 0.5, Inf},
    {"pow", NaN, 1, NaN},
    {"pow", 2, NaN, NaN},
    {"pow", -2, 3, -8.0},
    {"pow", -2, -2, 0.25},
    {"pow", 2, 1024, Inf},
    {"pow", 2, -1075, 0.0},
    // the rest of F.9.4.4: pow(+1, y) = 1 for every y, huge |y| are even
    {"pow", 1, Inf, 1.0},
    {"pow", 1, 0x1p1000, 1.0},
    {"pow", 1, -0x1p1000, 1.0},
    {"pow", 1, DMax, 1.0},
    {"pow", 1, 0.5, 1.0},
    {"pow", -1, 0x1p1000, 1.0},
    {"pow", -1, -0x1p1000, 1.0},
    {"pow", -1, 0x1p53, 1.0},
    {"pow", -1, -DMax, 1.0},
    {"pow", -1, 16777215, -1.0},
    {"pow", -1, -16777215, -1.0},
    {"pow", -1, 0.5, NaN},
    {"pow", -1, NaN, NaN},
    {"pow", 0.0, -Inf, Inf},
    {"pow", 0.0, Inf, 0.0},
    {"pow", -0.0, Inf, 0.0},
    {"pow", 0.0, -1, Inf},
    {"pow", -0.0, -1, -Inf},
    {"pow", -0.0, -4, Inf},
    {"pow", -0.0, -0x1p60, Inf},
    {"pow", -0.0, 1, -0.0},
    {"pow", -0.0, 4, 0.0},
    {"pow", -0.0, 0x1p60, 0.0},
    {"pow", 0.5, Inf, 0.0},
    {"pow", -0.5, -Inf, Inf},
    {"pow", 2, Inf, Inf},
    {"pow", -2, -Inf, 0.0},
    {"pow", Inf, -Inf, 0.0},
    {"pow", Inf, Inf, Inf},
    {"pow", Inf, 0.0, 1.0},
    {"pow", Inf, 3, Inf},
    {"pow", Inf, -0.5, 0.0},
    {"pow", -Inf, Inf, Inf},
    {"pow", -Inf, -Inf, 0.0},
    {"pow", -Inf, 1, -Inf},
    {"pow", -Inf, -1, -0.0},
    {"pow", -Inf, 4, Inf},
    {"pow", -Inf, 0x1p60, Inf},
    {"pow", -Inf, -0x1p60, 0.0},
    {"pow", -2, 0x1p60, Inf},
    {"pow", -0.5, 0x1p60, 0.0},
    // fmod, C99 F.9.7.1
    {"fmod", 0.0, 3, 0.0},
    {"fmod", -0.0, 3, -0.0},
    {"fmod", Inf, 3, NaN},
    {"fmod", 3, 0.0, NaN},
    {"fmod", 3, -0.0, NaN},
    {"fmod", 3, Inf, 3},
    {"fmod", -3, -Inf, -3},
    {"fmod", NaN, 3, NaN},
    {"fmod", 3, NaN, NaN},
    {"fmod", -7, 2, -1.0},
    {"fmod", 7, -2, 1.0},
    {"fmod", -4, 2, -0.0},
    // ldexp: exact, rounding once into the subnormals
    {"ldexp", 0.0, 5, 0.0},
    {"ldexp", -0.0, -5, -0.0},
    {"ldexp", Inf, -100000, Inf},
    {"ldexp", -Inf, 100000, -Inf},
    {"ldexp", NaN, 3, NaN},
    {"ldexp", 1, INT_MAX, Inf},
    {"ldexp", -1, INT_MAX, -Inf},
    {"ldexp", 1, INT_MIN, 0.0},
    {"ldexp", -1, INT_MIN, -0.0},
    {"ldexp", 1.5, -1074, 2 * DTrue}, // ties to even
    {"ldexp", 1.25, -1074, DTrue},
    {"ldexp", 3, -1075, 2 * DTrue},
    {"ldexp", DTrue, 1074, 1.0},
    {"ldexp", DTrue, 2097, 0x1p1023},
    {"ldexp", DMax, -2098, DTrue},
    {"ldexp", DMax, -2099, 0.0},
    {"ldexp", DMax, -2046, 0x1.fffffffffffffp-1023},
    {"ldexp", DMin, -1, DMin / 2},
    // fmax, fmin: a NaN argument gives the other
    {"fmax", NaN, 2, 2},
    {"fmax", 2, NaN, 2},
    {"fmax", NaN, NaN, NaN},
    {"fmax", -Inf, 3, 3},
    {"fmin", NaN, 2, 2},
    {"fmin", 2, NaN, 2},
    {"fmin", -Inf, 3, -Inf},
    // fdim
    {"fdim", 3, 1, 2},
    {"fdim", 1, 3, 0.0},
    {"fdim", Inf, Inf, 0.0},
    {"fdim", NaN, 1, NaN},
    {"fdim", 1, NaN, NaN},
    {"fdim", DMax, -DMax, Inf},
    // sqrt, cbrt, hypot (F.10.4.10, F.10.4.3, F.10.4.4)
    {"sqrt", 0.0, 0, 0.0},
    {"sqrt", -0.0, 0, -0.0},
    {"sqrt", Inf, 0, Inf},
    {"sqrt", -1, 0, NaN},
    {"sqrt", -Inf, 0, NaN},
    {"sqrt", 4, 0, 2},
    {"sqrt", NaN, 0, NaN},
    {"cbrt", 0.0, 0, 0.0},
    {"cbrt", -0.0, 0, -0.0},
    {"cbrt", Inf, 0, Inf},
    {"cbrt", -Inf, 0, -Inf},
    {"cbrt", -27, 0, -3},
    {"cbrt", NaN, 0, NaN},
    {"hypot", 0.0, -0.0, 0.0},
    {"hypot", -0.0, -0.0, 0.0},
    {"hypot", -3, 4, 5},
    {"hypot", Inf, NaN, Inf},
    {"hypot", NaN, -Inf, Inf},
    {"hypot", -Inf, 2, Inf},
    {"hypot", NaN, 2, NaN},
    {"hypot", 2, NaN, NaN},
    {"hypot", -2, 0.0, 2},
    // sinPi, cosPi as IEEE 754 gives them
    {"sinpi", 0.0, 0, 0.0},
    {"sinpi", -0.0, 0, -0.0},
    {"sinpi", 1, 0, 0.0},
    {"sinpi", -1, 0, -0.0},
    {"sinpi", 2, 0, 0.0},
    {"sinpi", -3, 0, -0.0},
    {"sinpi", 0.5, 0, 1},
    {"sinpi", -0.5, 0, -1},
    {"sinpi", 1.5, 0, -1},
    {"sinpi", 0x1p60, 0, 0.0},
    {"sinpi", -0x1p60, 0, -0.0},
    {"sinpi", Inf, 0, NaN},
    {"sinpi", -Inf, 0, NaN},
    {"sinpi", NaN, 0, NaN},
    {"cospi", 0.0, 0, 1},
    {"cospi", -0.0, 0, 1},
    {"cospi", 1, 0, -1},
    {"cospi", -1, 0, -1},
    {"cospi", 2, 0, 1},
    {"cospi", 0.5, 0, 0.0},
    {"cospi", -0.5, 0, 0.0},
    {"cospi", 1.5, 0, 0.0},
    {"cospi", -2.5, 0, 0.0},
    {"cospi", 0x1p60, 0, 1},
    {"cospi", 16777215, 0, -1},
    {"cospi", Inf, 0, NaN},
    {"cospi", NaN, 0, NaN},
    // erf (F.10.5.1)
    {"erf", 0.0, 0, 0.0},
    {"erf", -0.0, 0, -0.0},
    {"erf", Inf, 0, 1},
    {"erf", -Inf, 0, -1},
    {"erf", NaN, 0, NaN},
    // erfc (F.10.5.2)
    {"erfc", 0.0, 0, 1},
    {"erfc", -0.0, 0, 1},
    {"erfc", Inf, 0, 0.0},
    {"erfc", -Inf, 0, 2},
    {"erfc", 30, 0, 0.0},
    {"erfc", -30, 0, 2},
    {"erfc", NaN, 0, NaN},
    // lgamma (F.10.5.3)
    {"lgamma", 1, 0, 0.0},
    {"lgamma", 2, 0, 0.0},
    {"lgamma", 0.0, 0, Inf},
    {"lgamma", -0.0, 0, Inf},
    {"lgamma", -1, 0, Inf},
    {"lgamma", -2, 0, Inf},
    {"lgamma", -0x1p40, 0, Inf},
    {"lgamma", Inf, 0, Inf},
    {"lgamma", -Inf, 0, Inf},
    {"lgamma", NaN, 0, NaN},
    // tgamma (F.10.5.4)
    {"tgamma", 0.0, 0, Inf},
    {"tgamma", -0.0, 0, -Inf},
    {"tgamma", -1, 0, NaN},
    {"tgamma", -3, 0, NaN},
    {"tgamma", -0x1p40, 0, NaN},
    {"tgamma", -Inf, 0, NaN},
    {"tgamma", Inf, 0, Inf},
    {"tgamma", NaN, 0, NaN},
    {"tgamma", 1, 0, 1},
    {"tgamma", 2, 0, 1},
    {"tgamma", 3, 0, 2},
    {"tgamma", 5, 0, 24},
    {"tgamma", 200, 0, Inf},
    // inverse trigonometric functions (F.10.1)
    {"atan", 0.0, 0, 0.0},
    {"atan", -0.0, 0, -0.0},
    {"atan", Inf, 0, M_PI_2},
    {"atan", -Inf, 0, -M_PI_2},
    {"atan", 1, 0, M_PI_4},
    {"atan", NaN, 0, NaN},
    {"asin", 0.0, 0, 0.0},
    {"asin", -0.0, 0, -0.0},
    {"asin", 1, 0, M_PI_2},
    {"asin", -1, 0, -M_PI_2},
    {"asin", 1.5, 0, NaN},
    {"asin", -Inf, 0, NaN},
    {"asin", NaN, 0, NaN},
    {"acos", 1, 0, 0.0},
    {"acos", -1, 0, M_PI},
    {"acos", 0.0, 0, M_PI_2},
    {"acos", -0.0, 0, M_PI_2},
    {"acos", 2, 0, NaN},
    {"acos", Inf, 0, NaN},
    {"acos", NaN, 0, NaN},
    // atan2(y, x), F.10.1.4
    {"atan2", 0.0, -0.0, M_PI},
    {"atan2", -0.0, -0.0, -M_PI},
    {"atan2", 0.0, 0.0, 0.0},
    {"atan2", -0.0, 0.0, -0.0},
    {"atan2", 0.0, -2, M_PI},
    {"atan2", -0.0, -2, -M_PI},
    {"atan2", 0.0, 2, 0.0},
    {"atan2", -0.0, 2, -0.0},
    {"atan2", -2, 0.0, -M_PI_2},
    {"atan2", -2, -0.0, -M_PI_2},
    {"atan2", 2, 0.0, M_PI_2},
    {"atan2", 2, -0.0, M_PI_2},
    {"atan2", 2, -Inf, M_PI},
    {"atan2", -2, -Inf, -M_PI},
    {"atan2", 2, Inf, 0.0},
    {"atan2", -2, Inf, -0.0},
    {"atan2", Inf, 2, M_PI_2},
    {"atan2", -Inf, -2, -M_PI_2},
    {"atan2", Inf, -Inf, 3 * M_PI_4},
    {"atan2", -Inf, -Inf, -3 * M_PI_4},
    {"atan2", Inf, Inf, M_PI_4},
    {"atan2", -Inf, Inf, -M_PI_4},
    {"atan2", -1, -1, -3 * M_PI_4},
    {"atan2", NaN, 2, NaN},
    {"atan2", 2, NaN, NaN},
    {"atan2", Inf, NaN, NaN},
    // hyperbolic functions (F.10.2, F.10.2.x)
    {"sinh", 0.0, 0, 0.0},
    {"sinh", -0.0, 0, -0.0},
    {"sinh", Inf, 0, Inf},
    {"sinh", -Inf, 0, -Inf},
    {"sinh", 1000, 0, Inf},
    {"sinh", -1000, 0, -Inf},
    {"sinh", NaN, 0, NaN},
    {"cosh", 0.0, 0, 1.0},
    {"cosh", -0.0, 0, 1.0},
    {"cosh", Inf, 0, Inf},
    {"cosh", -Inf, 0, Inf},
    {"cosh", -1000, 0, Inf},
    {"cosh", NaN, 0, NaN},
    {"tanh", 0.0, 0, 0.0},
    {"tanh", -0.0, 0, -0.0},
    {"tanh", Inf, 0, 1.0},
    {"tanh", -Inf, 0, -1.0},
    {"tanh", -30, 0, -1.0},
    {"tanh", NaN, 0, NaN},
    {"asinh", 0.0, 0, 0.0},
    {"asinh", -0.0, 0, -0.0},
    {"asinh", Inf, 0, Inf},
    {"asinh", -Inf, 0, -Inf},
    {"asinh", NaN, 0, NaN},
    {"acosh", 1.0, 0, 0.0},
    {"acosh", 0.5, 0, NaN},
    {"acosh", -1.0, 0, NaN},
    {"acosh", Inf, 0, Inf},
    {"acosh", -Inf, 0, NaN},
    {"acosh", NaN, 0, NaN},
    {"atanh", 0.0, 0, 0.0},
    {"atanh", -0.0, 0, -0.0},
    {"atanh", 1.0, 0, Inf},
    {"atanh", -1.0, 0, -Inf},
    {"atanh", 2.0, 0, NaN},
    {"atanh", -Inf, 0, NaN},
    {"atanh", NaN, 0, NaN},
    {"expm1", 0.0, 0, 0.0},
    {"expm1", -0.0, 0, -0.0},
    {"expm1", Inf, 0, Inf},
    {"expm1", -Inf, 0, -1.0},
    {"expm1", 1000, 0, Inf},
    {"expm1", -1000, 0, -1.0},
    {"expm1", NaN, 0, NaN},
    {"log1p", 0.0, 0, 0.0},
    {"log1p", -0.0, 0, -0.0},
    {"log1p", -1.0, 0, -Inf},
    {"log1p", -2.0, 0, NaN},
    {"log1p", -Inf, 0, NaN},
    {"log1p", Inf, 0, Inf},
    {"log1p", NaN, 0, NaN},
    // frfrexp: the fraction of frexp (F.10.3.4)
    {"frfrexp", 0.0, 0, 0.0},
    {"frfrexp", -0.0, 0, -0.0},
    {"frfrexp", Inf, 0, Inf},
    {"frfrexp", -Inf, 0, -Inf},
    {"frfrexp", NaN, 0, NaN},
    {"frfrexp", -8, 0, -0.5},
    // nextafter (F.10.8.3)
    {"nextafter", 1, 1, 1},
    {"nextafter", 0.0, -0.0, -0.0},
    {"nextafter", -0.0, 0.0, 0.0},
    {"nextafter", NaN, 1, NaN},
    {"nextafter", 1, NaN, NaN},
};

// Cases of the extremes of one precision, as they stand.
const double FMax = FLT_MAX;
// These rows run in double alone and are not adapted. Exact cases are built by scaling:
// 0x1.bp-1070 is 27 * 2^-1074, so its cube root is 3 * 2^-358 = 0x1.8p-357.
const Special SpecialsDouble[] = {
    {"cbrt", 0x1p-1074, 0, 0x1p-358},
    {"hypot", DMax, DMax, Inf},
    {"hypot", 0x1p-1074, 0x1p-1074, 0x1p-1074},
    {"hypot", 3 * DTrue, 4 * DTrue, 5 * DTrue},
    {"hypot", 0x1.8p-1021, 0x1p-1020, 0x1.4p-1020},
    {"hypot", DMax, 1, DMax},
    {"hypot", 0x1.8p1022, 0x1p1023, 0x1.4p1023},
    {"cbrt", -0x1p-1071, 0, -0x1p-357},
    {"cbrt", 0x1.bp-1070, 0, 0x1.8p-357},
    {"frfrexp", 0x1.8p-1074, 0, 0.5},
    {"frfrexp", DMax, 0, 0x1.fffffffffffffp-1},
    {"nextafter", 0.0, 1, 0x1p-1074},
    {"nextafter", -0.0, -1, -0x1p-1074},
    {"nextafter", 0x1p-1074, 0.0, 0.0},
    {"nextafter", DMax, Inf, Inf},
    {"nextafter", Inf, 0.0, DMax},
    {"nextafter", -Inf, 0.0, -DMax},
    {"nextafter", 1, 2, 1 + DBL_EPSILON},
    {"nextafter", -1, -2, -1 - DBL_EPSILON},
    {"nextafter", 1, 0.0, 1 - DBL_EPSILON / 2},
    // sinpi, cospi about the ends of the exact reductions
    {"sinpi", 0x1p52 + 1, 0, 0.0},
    {"sinpi", -0x1p52 - 1, 0, -0.0},
    {"cospi", 0x1p52 + 1, 0, -1},
    {"cospi", 0x1p53, 0, 1},
    {"sinpi", 0x1p51 + 1.5, 0, -1},
    {"cospi", -0x1p51 - 0.5, 0, 0.0},
    {"cospi", 0x1p50 + 0.25, 0, 0x1.6a09e667f3bcdp-1},
    {"sinpi", -0x1p49 - 0.75, 0, -0x1.6a09e667f3bcdp-1},
    {"sinpi", DMax, 0, 0.0},
    {"cospi", -DMax, 0, 1},
    {"sinpi", -0x1p-1074, 0, -0x1.8p-1073},
    // tgamma: overflow, underflow with the sign of the result, exact values
    {"tgamma", 172, 0, Inf},
    {"tgamma", 0x1p-1074, 0, Inf},
    {"tgamma", -0x1p-1074, 0, -Inf},
    {"tgamma", -200.5, 0, -0.0},
    {"tgamma", -201.5, 0, 0.0},
    {"tgamma", 23, 0, 1124000727777607680000.0},
    {"lgamma", DMax, 0, Inf},
};
// The float counterparts, not adapted either. sinpi of -2^-149 is -pi * 2^-149, and the nearest
// float is -3 * 2^-149, written -0x1.8p-148.
const Special SpecialsFloat[] = {
    {"cbrt", 0x1p-149, 0, 0x1.428a3p-50},
    {"hypot", FMax, FMax, Inf},
    {"hypot", 0x1p-149, 0x1p-149, 0x1p-149},
    {"hypot", 0x1.8p-148, 0x1p-147, 0x1.4p-147},
    {"hypot", 0x1.8p-125, 0x1p-124, 0x1.4p-124},
    {"hypot", FMax, 1, FMax},
    {"hypot", 0x1.8p126, 0x1p127, 0x1.4p127},
    {"cbrt", -0x1p-147, 0, -0x1p-49},
    {"cbrt", 0x1.bp-143, 0, 0x1.8p-48},
    {"frfrexp", 0x1.8p-149, 0, 0.5},
    {"frfrexp", FMax, 0, 0x1.fffffep-1},
    {"nextafter", 0.0, 1, 0x1p-149},
    {"nextafter", -0.0, -1, -0x1p-149},
    {"nextafter", 0x1p-149, 0.0, 0.0},
    {"nextafter", FMax, Inf, Inf},
    {"nextafter", Inf, 0.0, FMax},
    {"nextafter", -Inf, 0.0, -FMax},
    {"nextafter", 1, 2, 1 + FLT_EPSILON},
    {"nextafter", -1, -2, -1 - FLT_EPSILON},
    {"nextafter", 1, 0.0, 1 - FLT_EPSILON / 2},
    // sinpi, cospi about 2^23, where single precision has no fractions
    {"sinpi", 8388609, 0, 0.0},
    {"sinpi", -8388609, 0, -0.0},
    {"cospi", 8388609, 0, -1},
    {"cospi", 8388607.5, 0, 0.0},
    {"sinpi", 8388607.5, 0, -1},
    {"sinpi", -4194303.75f, 0, 0x1.6a09e6p-1},
    {"cospi", 16777216, 0, 1},
    {"sinpi", FMax, 0, 0.0},
    {"cospi", -FMax, 0, 1},
    {"sinpi", -0x1p-149, 0, -0x1.8p-148},
    {"tgamma", 36, 0, Inf},
    {"tgamma", 0x1p-149, 0, Inf},
    {"tgamma", -50.5, 0, -0.0},
    {"tgamma", -51.5, 0, 0.0},
    {"lgamma", FMax, 0, Inf},
};

// The precision's view of a double case: floats saturate the exponents.
template <typename T> double adapt(const std::string &Base, double V) {
  // Maps the limits of double to those of float, so one table serves both: exp2 overflows at 1024
  // in double and at 128 in float, and exp10 of 40 is past the float range as 400 is past that of
  // double. Values not listed pass through unchanged, and a new row with a double limit needs a
  // line here.
  if (sizeof(T) == 8)
    return V;
  if (V == DTrue && Base == "exp2")
    return 0x1p-149;
  if (Base == "exp2" && V == -1074)
    return -149;
  if (Base == "exp2" && V == -1075)
    return -150;
  if (Base == "exp2" && V == 1024)
    return 128;
  if (Base == "exp10" && V == 400)
    return 40;
  if (V == DTrue)
    return 0x1p-149;
  if (V == 2 * DTrue)
    return 0x1p-148;
  return V;
}

template <typename T> void checkSpecials() {
  const char Prec = sizeof(T) == 8 ? 'd' : 'f';
  int Checked = 0;
  for (const Isa &I : hostIsas()) {
    if (!I.Supported)
      continue;
    for (const vm_entry *E = I.Entries; E->name; ++E) {
      if (E->precision != Prec)
        continue;
      std::string Base = E->base;
      // The fast power is held to the same special values as pow, so it borrows those rows.
      std::string Case = Base == "fastpow" ? "pow" : Base;
      std::vector<std::pair<const Special *, bool>> Rows; // case, adapted
      for (const Special &S : Specials)
        Rows.push_back({&S, true});
      if (sizeof(T) == 8)
        for (const Special &S : SpecialsDouble)
          Rows.push_back({&S, false});
      else
        for (const Special &S : SpecialsFloat)
          Rows.push_back({&S, false});
      for (auto [SP, Adapt] : Rows) {
        const Special &S = *SP;
        if (Case != S.Base)
          continue;
        double X = S.X, Y = S.Y, W = S.Want, W2 = S.Want2;
        if (sizeof(T) == 4 && Adapt) {
          // Drops the ldexp rows whose point lies in double's exponent range, such as 1.5 *
          // 2^-1074. Rows with an exponent of 100000 or beyond stay, as they end in zero, infinity
          // or an unchanged argument in either precision.
          if (Case == "ldexp" &&
              (X == DTrue || X == DMax || X == DMin || std::fabs(Y) > 1000) &&
              std::fabs(Y) < 100000 && Y != INT_MAX && Y != INT_MIN)
            continue; // double-only cases
          // The difference has to overflow in the tested precision, so both arguments become
          // float's largest value, with opposite signs.
          if (Case == "fdim" && X == DMax)
            X = FLT_MAX, Y = -FLT_MAX;
          X = adapt<T>(Base, X);
          W = adapt<T>(Base, W);
          if (Case == "exp2" && S.X == -1074)
            W = 0x1p-149;
        }
        Inputs In;
        // Eight copies are already a multiple of 8, so run() adds no padding. The first result is
        // the one compared.
        In.X.assign(8, X);
        In.Y.assign(8, Y);
        std::vector<double> Out, Out2;
        run<T>(*E, E->fn, In, Out, Out2);
        T Got = T(Out[0]), Want = T(W);
        // Any NaN will do where NaN is due. Otherwise the bytes must agree, which makes -0.0 and
        // 0.0 different results.
        bool Ok = std::isnan(Want) ? std::isnan(Got)
                                   : memcmp(&Got, &Want, sizeof Got) == 0;
        if (Base == "sincos") {
          T Got2 = T(Out2[0]), Want2 = T(W2);
          Ok = Ok &&
               (std::isnan(Want2) ? std::isnan(Got2)
                                  : memcmp(&Got2, &Want2, sizeof Got2) == 0);
        }
        EXPECT_TRUE(Ok) << E->name << "(" << hex(X) << ", " << hex(Y)
                        << ") = " << hex(Got) << ", want " << hex(Want);
        ++Checked;
      }
    }
  }
  EXPECT_GT(Checked, 0);
}

TEST(SpecialValues, Double) { checkSpecials<double>(); }
TEST(SpecialValues, Float) { checkSpecials<float>(); }

// Signalling NaNs and NaN payloads: every function gives a quiet NaN for a NaN
// argument, whatever its bits, except where Annex F gives a number (pow(x, 0),
// pow(1, y), fmax and fmin of a NaN and a number).
template <typename T> struct NaNBits;
template <> struct NaNBits<double> {
  using U = uint64_t;
  // The top fraction bit, which is set in a quiet NaN and clear in a signalling one:
  // 0x7ff8000000000000 has it, 0x7ff0000000000001 does not. For float it is bit 22.
  static constexpr U Quiet = U(1) << 51;
  static constexpr U All[] = {0x7ff8000000000000, 0xfff8000000000000,
                              0x7ff8000000012345, 0x7ff0000000000001,
                              0xfff4000000000abc, 0x7ff7ffffffffffff};
};
template <> struct NaNBits<float> {
  using U = uint32_t;
  static constexpr U Quiet = U(1) << 22;
  static constexpr U All[] = {0x7fc00000, 0xffc00000, 0x7fc01234,
                              0x7f800001, 0xffa00abc, 0x7fbfffff};
};

template <typename T> bool quietNaN(T V) {
  typename NaNBits<T>::U B;
  memcpy(&B, &V, sizeof B);
  // A NaN is the one value unequal to itself. The bit is then tested on a copy of the bytes, since
  // no comparison tells the two kinds of NaN apart.
  return V != V && (B & NaNBits<T>::Quiet);
}

template <typename T> void checkNaNs() {
  const char Prec = sizeof(T) == 8 ? 'd' : 'f';
  int Checked = 0;
  for (const Isa &I : hostIsas()) {
    if (!I.Supported)
      continue;
    for (const vm_entry *E = I.Entries; E->name; ++E) {
      if (E->precision != Prec)
        continue;
      std::string Base = E->base;
      const int Arity = function(Base).Arity;
      if (Arity == 4)
        continue; // TEST(Ilogb)
      for (auto Bits : NaNBits<T>::All) {
        T N;
        memcpy(&N, &Bits, sizeof N);
        // (x, y, the number Annex F gives or NaN)
        std::vector<std::array<T, 3>> Cases;
        const T Q = std::numeric_limits<T>::quiet_NaN();
        // Covers functions of one argument, for which the 3 is filler, and ldexp, whose exponent
        // comes from the int array further down.
        if (Arity != 2) {
          Cases.push_back({N, T(3), Q});
        } else {
          // fmax and fmin treat a single NaN as a missing value and return the 2.5. With two NaNs
          // there is no number to return, so the third case expects NaN for them too.
          bool Num = Base == "fmax" || Base == "fmin";
          Cases.push_back({N, T(2.5), Num ? T(2.5) : Q});
          Cases.push_back({T(2.5), N, Num ? T(2.5) : Q});
          Cases.push_back({N, N, Q});
          if (Base == "pow" || Base == "fastpow") {
            Cases.push_back({N, T(0), T(1)});
            Cases.push_back({N, T(-0.0), T(1)});
            Cases.push_back({T(1), N, T(1)});
          }
        }
        for (const auto &C : Cases) {
          // Calls the entry directly rather than through run(), which takes doubles: converting a
          // signalling float NaN to double and back makes it quiet, and the case would no longer
          // be tested.
          std::vector<T> X(8, C[0]), Y(8, C[1]), O(8), O2(8);
          std::vector<int> Ei(8, 3);
          E->fn(X.data(), Arity == 3 ? (const void *)Ei.data() : Y.data(),
                O.data(), O2.data(), 8);
          // An expected NaN must come back quiet. An expected number is compared by value.
          bool Ok = C[2] != C[2] ? quietNaN(O[0]) : O[0] == C[2];
          if (Base == "sincos")
            Ok = Ok && quietNaN(O2[0]);
          EXPECT_TRUE(Ok) << E->name << "(" << hex(C[0]) << " bits " << std::hex
                          << uint64_t(Bits) << ", " << hex(C[1])
                          << ") = " << hex(O[0]);
          ++Checked;
        }
      }
    }
  }
  EXPECT_GT(Checked, 0);
}

// ilogb against the host's on random bits, and its special values: INT_MIN
// for zeros, INT_MAX for infinities and every NaN.
template <typename T> void checkIlogb() {
  const char Prec = sizeof(T) == 8 ? 'd' : 'f';
  std::mt19937_64 R(42);
  std::vector<T> X;
  for (int I = 0; I < 20000; ++I)
    X.push_back(fromBits<T>(R()));
  const T Inf = std::numeric_limits<T>::infinity();
  // The edges random bits are unlikely to hit: both zeros, both infinities, the smallest subnormal
  // and the smallest and largest normal values.
  for (T V : {T(0), T(-0.0), Inf, -Inf, std::numeric_limits<T>::denorm_min(),
              std::numeric_limits<T>::min(), std::numeric_limits<T>::max()})
    X.push_back(V);
  for (auto Bits : NaNBits<T>::All) {
    T N;
    memcpy(&N, &Bits, sizeof N);
    X.push_back(N);
  }
  int Found = 0;
  for (const vm_entry *E = vm_entries_purec; E->name; ++E) {
    if (std::string(E->base) != "ilogb" || E->precision != Prec)
      continue;
    ++Found;
    std::vector<int> O(X.size());
    // Results are ints here, written through the untyped output pointer, and there is no second
    // result, hence the null. X also fills the place of the unused second argument. The 20013
    // values go in as they are, without the padding run() adds.
    E->fn(X.data(), X.data(), O.data(), nullptr, long(X.size()));
    int Failures = 0;
    for (size_t I = 0; I < X.size(); ++I) {
      // Zero, infinity and NaN are spelt out because C lets the values of FP_ILOGB0 and
      // FP_ILOGBNAN vary between platforms. The host's ilogb is asked about finite nonzero values
      // alone.
      int Want = X[I] == 0              ? INT_MIN
                 : !std::isfinite(X[I]) ? INT_MAX
                                        : std::ilogb(X[I]);
      if (O[I] != Want && ++Failures <= 3)
        ADD_FAILURE() << E->name << "(" << hex(X[I]) << ") = " << O[I]
                      << ", want " << Want;
    }
  }
  // An exact count, so adding or removing an ilogb form in the scalar table means changing this
  // number.
  EXPECT_EQ(Found, 4); // Sleef_ilogb(f), its d1/f1 purec and cinz forms
}

TEST(Ilogb, Double) { checkIlogb<double>(); }
TEST(Ilogb, Float) { checkIlogb<float>(); }

TEST(SpecialValues, NaNsDouble) { checkNaNs<double>(); }
TEST(SpecialValues, NaNsFloat) { checkNaNs<float>(); }

} // namespace

namespace {

// The Arm instruction sets under qemu-user, on a sample of each function's
// inputs: the same bounds, and the deterministic forms bit for bit against
// the host's scalar form.
struct ArmTarget {
  std::string Qemu, Sysroot, Runner;
};

bool armTarget(const char *Spec, ArmTarget &T) {
  // A null Spec means that no Arm target was set up, and the caller then skips the test.
  if (!Spec)
    return false;
  std::string S = Spec;
  // The text has three parts parted by two bars, emulator, library root and runner: "q|s|r" has
  // bars at 1 and 3 and gives "q", "s" and "r".
  size_t A = S.find('|'), B = S.find('|', A + 1);
  T = {S.substr(0, A), S.substr(A + 1, B - A - 1), S.substr(B + 1)};
  return true;
}

std::string classOf(const std::string &Name) {
  // The longest suffix must come first: "_u35" is also found inside "_u3500", and that would hold
  // a 350 ULP function to 3.5. Adding 1 to C drops the underscore, which gives the spelling
  // bound() expects.
  for (const char *C : {"_u3500", "_u05", "_u10", "_u15", "_u35"})
    if (Name.find(C) != std::string::npos)
      return C + 1;
  return "";
}

// Armv7 NEON flushes subnormal inputs and results to zero.
bool flushedMatch(double X, double Y, double V, const Ref &W) {
  // A subnormal input excuses any result, since the function worked on zero instead. A subnormal
  // exact result excuses zero alone. The last test covers the border, where a value rounds up to
  // FLT_MIN. Hi + Lo is used so that an exact value just under FLT_MIN still counts as subnormal.
  auto Sub = [](double D) { return D != 0 && std::fabs(D) < FLT_MIN; };
  return Sub(X) || Sub(Y) || (Sub(W.Hi + double(W.Lo)) && V == 0) ||
         (std::fabs(W.Hi) <= FLT_MIN && std::fabs(V) <= FLT_MIN);
}

template <typename T>
void checkArm(const ArmTarget &A, const std::string &Base, int &Entries,
              bool FlushToZero) {
  // The ASSERT macros below return from the function on failure, which requires it to return void.
  // The number of entries is therefore handed back by reference.
  const char Prec = sizeof(T) == 8 ? 'd' : 'f';
  Reference R = computeReference<T>(Base, 2000);
  size_t N = R.In.X.size();
  // The hash of the runner's path keeps the files of two targets apart when both test the same
  // function in float. The work directory is joined without a separator, so its text has to end in
  // one.
  std::string Stem = std::string(TRELK_MATH_WORK_DIR) + "math_" +
                     std::to_string(std::hash<std::string>()(A.Runner)) + "_" +
                     Base + Prec;
  std::string In = Stem + ".in", Out = Stem + ".out";
  {
    FILE *F = fopen(In.c_str(), "wb");
    ASSERT_NE(F, nullptr);
    // The layout arm_runner reads: a 4-byte count, then N doubles of X and N of Y as raw bytes.
    // Both sides must change together. The file is closed before the runner starts, so that its
    // contents have been written out.
    unsigned Count = unsigned(N);
    fwrite(&Count, sizeof Count, 1, F);
    fwrite(R.In.X.data(), 8, N, F);
    fwrite(R.In.Y.data(), 8, N, F);
    fclose(F);
  }
  // The -L option tells qemu-user where to look for the target's dynamic loader and libraries. The
  // runner returns a nonzero status when it cannot read its input or write its output, and the
  // assertion below catches that.
  std::string Cmd = A.Qemu + " -L " + A.Sysroot + " " + A.Runner + " " + Base +
                    " " + Prec + " " + In + " " + Out;
  ASSERT_EQ(std::system(Cmd.c_str()), 0) << Cmd;

  // The host's scalar deterministic forms, per class.
  std::map<std::string, std::vector<double>> Scalar;
  for (const vm_entry *E = vm_entries_purec; E->name; ++E)
    if (Base == E->base && E->precision == Prec && E->deterministic) {
      std::vector<double> O, O2;
      run<T>(*E, E->fn, R.In, O, O2);
      // Second results follow the first, the order the runner writes them in, so Part * N + J
      // finds the same element in both.
      O.insert(O.end(), O2.begin(), O2.end());
      Scalar[E->cls] = O;
    }

  FILE *F = fopen(Out.c_str(), "rb");
  ASSERT_NE(F, nullptr);
  char Name[64];
  std::vector<double> Y(2 * N);
  // One record per function: 64 bytes of name, padded with zeros, and 2 * N doubles. The second
  // half is written for functions with a single result too, so it must be read to reach the next
  // name. A short read at the end of the file ends the loop.
  while (fread(Name, 1, sizeof Name, F) == sizeof Name) {
    ASSERT_EQ(fread(Y.data(), 8, 2 * N, F), 2 * N);
    ++Entries;
    std::string Cls = classOf(Name);
    bool Cinz = std::string(Name).find("_cinz_") != std::string::npos;
    double Bound = bound(Cls);
    char K[64];
    snprintf(K, sizeof K, "%-10s %-4s %-6s", Base.c_str(),
             Prec == 'd' ? "d" : "f", Cls.empty() ? "-" : Cls.c_str());
    Row &Row_ = table()[K];
    ++Row_.Variants;
    int Failures = 0;
    size_t Diff = 0;
    for (int Part = 0; Part < (R.Out2.empty() ? 1 : 2); ++Part)
      for (size_t J = 0; J < N; ++J) {
        const Ref &W = Part ? R.Out2[J] : R.Out[J];
        double V = Y[Part * N + J];
        double U = ulpError<T>(V, W);
        double Abs =
            std::isfinite(W.Hi) ? std::fabs(V - W.Hi - double(W.Lo)) : 0;
        if (withinAbsolute<T>(Base, R.In.X[J], Abs))
          U = 0;
        bool Flushed = FlushToZero && flushedMatch(R.In.X[J], R.In.Y[J], V, W);
        if (Flushed)
          U = 0;
        if (U > Row_.MaxUlp) {
          Row_.MaxUlp = U;
          Row_.Worst = std::string(Name) + "(" + hex(R.In.X[J]) + ")";
        }
        if (U > Bound && ++Failures <= 1)
          ADD_FAILURE() << Name << "(" << hex(R.In.X[J]) << ", "
                        << hex(R.In.Y[J]) << ") = " << hex(V) << ": " << U
                        << " ulp";
        // A flushed value is left out, as the host keeps subnormals and its bits would differ. The
        // comparison relies on the host having a deterministic scalar form for the same class.
        if (Cinz && !Flushed) {
          T Got = T(V), Want = T(Scalar[Cls][Part * N + J]);
          if (memcmp(&Got, &Want, sizeof Got) &&
              !(Got != Got && Want != Want) && ++Diff <= 1)
            ADD_FAILURE() << Name << " differs from the host's scalar form at "
                          << hex(R.In.X[J]) << ": " << hex(Got) << " vs "
                          << hex(Want);
        }
      }
    EXPECT_EQ(Failures, 0) << Name;
    EXPECT_EQ(Diff, 0u) << Name;
  }
  fclose(F);
  remove(In.c_str());
  remove(Out.c_str());
}

template <typename T>
void checkArmAll(const char *Spec, bool Double, bool FlushToZero) {
  ArmTarget A;
  // GTEST_SKIP returns from this function and marks the test as skipped rather than passed.
  if (!armTarget(Spec, A))
    GTEST_SKIP() << "no qemu-user or cross C library";
  int Entries = 0;
  for (const Function &F : Functions) {
    bool Fast = std::string(F.Base).rfind("fast", 0) == 0;
    // The fast functions have no double form, and ilogb has integer results that the runner's
    // format of doubles is not meant for.
    if ((Double && Fast) || F.Arity == 4)
      continue;
    checkArm<T>(A, F.Base, Entries, FlushToZero);
  }
  // The count covers the whole sweep, so this asks that the runner returned some entry, not one
  // for each function.
  EXPECT_GT(Entries, 0);
}

#ifndef TRELK_ARM64_RUNNER
// The build defines this as the three-part text when it has an emulator and a cross library.
// Otherwise it is null, and the tests still compile and are skipped.
#define TRELK_ARM64_RUNNER nullptr
#endif
#ifndef TRELK_ARM32_RUNNER
#define TRELK_ARM32_RUNNER nullptr
#endif

TEST(Arm, Arm64Double) { checkArmAll<double>(TRELK_ARM64_RUNNER, true, false); }
TEST(Arm, Arm64Float) { checkArmAll<float>(TRELK_ARM64_RUNNER, false, false); }
// Float alone, as Armv7 NEON has no double-precision vectors, and with allowance for flushed
// subnormals, which the Arm64 tests above do not get.
TEST(Arm, Armv7Float) { checkArmAll<float>(TRELK_ARM32_RUNNER, false, true); }

} // namespace
