/* The kernels of kernels_benchmark.cpp in C, as clang-22 -O3 compiles them
   for the same instruction set. */

#include <stdint.h>

/* Plain scalar loops over the caller's arrays, applying one small static helper per element, form
   the C side of the kernel comparison. */
static int32_t square(int32_t X) { return X * X; }
static float axpy(float A, float X, float Y) { return A * X + Y; }
static int32_t below(int32_t X, int32_t T) { return X < T ? 1 : 0; }
static double product(double A, double B) { return A * B; }

int32_t c_sum_squares(const int32_t *A, int32_t N) {
  int32_t S = 0;
  /* With N zero or negative the loop is skipped and the result is 0. */
  for (int32_t I = 0; I < N; ++I)
    S += square(A[I]);
  return S;
}

void c_saxpy(float *Y, const float *X, float A, int32_t N) {
  for (int32_t I = 0; I < N; ++I)
    Y[I] = axpy(A, X[I], Y[I]);
}

int32_t c_count_below(const int32_t *A, int32_t N, int32_t T) {
  int32_t C = 0;
  for (int32_t I = 0; I < N; ++I)
    C += below(A[I], T);
  return C;
}

double c_dot(const double *A, const double *B, int32_t N) {
  double S = 0;
  /* Strict floating-point rules keep these additions in index order, so the sum cannot be
     regrouped into lanes. */
  for (int32_t I = 0; I < N; ++I)
    S += product(A[I], B[I]);
  return S;
}
