/* The benchmark's reference loops: the installed SLEEF's AVX2 functions of
   the widths the library picks on avx2, over arrays. Compiled by clang-22
   -O3 -mavx2 -mfma. */
#include <immintrin.h>
#include <sleef.h>

#define LOOP_F(name, fn)                                                       \
  void name(float *out, const float *in, long n) {                             \
    for (long i = 0; i + 8 <= n; i += 8)                                       \
      _mm256_storeu_ps(out + i, fn(_mm256_loadu_ps(in + i)));                  \
  }
#define LOOP_D(name, fn)                                                       \
  void name(double *out, const double *in, long n) {                           \
    for (long i = 0; i + 4 <= n; i += 4)                                       \
      _mm256_storeu_pd(out + i, fn(_mm256_loadu_pd(in + i)));                  \
  }

LOOP_F(sleef_sin_f, Sleef_sinf8_u10avx2)
LOOP_F(sleef_exp_f, Sleef_expf8_u10avx2)
LOOP_F(sleef_log_f, Sleef_logf8_u10avx2)
LOOP_D(sleef_sin_d, Sleef_sind4_u10avx2)
LOOP_D(sleef_exp_d, Sleef_expd4_u10avx2)
LOOP_D(sleef_log_d, Sleef_logd4_u10avx2)
