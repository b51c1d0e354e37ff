// Width-generic building blocks for the join loops: the same source line
// works on four lanes (__m256d), two lanes (__m128d) or one (double), so the
// main loop and its leftover columns share one formula.
//
// fmadd(a, b, c) = a*b + c and fnmadd(a, b, c) = c - a*b, each rounded once.
// better_max(a, b) = a > b ? a : b and better_min(a, b) = a < b ? a : b,
// exactly the comparison rules of the joins (a NaN `a` yields `b`), which is
// also what the hardware max/min instructions compute.
#pragma once

#include <cmath>

#include <immintrin.h>

namespace velorin_kernels::simd {

template <typename V> V load(const double *p);
template <> inline __m256d load<__m256d>(const double *p) { return _mm256_loadu_pd(p); }
template <> inline __m128d load<__m128d>(const double *p) { return _mm_loadu_pd(p); }
template <> inline double load<double>(const double *p) { return *p; }

template <typename V> V broadcast(double x);
template <> inline __m256d broadcast<__m256d>(double x) { return _mm256_set1_pd(x); }
template <> inline __m128d broadcast<__m128d>(double x) { return _mm_set1_pd(x); }
template <> inline double broadcast<double>(double x) { return x; }

inline void store(double *p, __m256d v) { _mm256_storeu_pd(p, v); }
inline void store(double *p, __m128d v) { _mm_storeu_pd(p, v); }
inline void store(double *p, double v) { *p = v; }

inline __m256d fmadd(__m256d a, __m256d b, __m256d c) { return _mm256_fmadd_pd(a, b, c); }
inline __m128d fmadd(__m128d a, __m128d b, __m128d c) { return _mm_fmadd_pd(a, b, c); }
inline double fmadd(double a, double b, double c) { return std::fma(a, b, c); }

inline __m256d fnmadd(__m256d a, __m256d b, __m256d c) { return _mm256_fnmadd_pd(a, b, c); }
inline __m128d fnmadd(__m128d a, __m128d b, __m128d c) { return _mm_fnmadd_pd(a, b, c); }
inline double fnmadd(double a, double b, double c) { return std::fma(-a, b, c); }

inline __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
inline __m128d mul(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }
inline double mul(double a, double b) { return a * b; }

inline __m256d add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
inline __m128d add(__m128d a, __m128d b) { return _mm_add_pd(a, b); }
inline double add(double a, double b) { return a + b; }

inline __m256d better_max(__m256d a, __m256d b) { return _mm256_max_pd(a, b); }
inline __m128d better_max(__m128d a, __m128d b) { return _mm_max_pd(a, b); }
inline double better_max(double a, double b) { return a > b ? a : b; }

inline __m256d better_min(__m256d a, __m256d b) { return _mm256_min_pd(a, b); }
inline __m128d better_min(__m128d a, __m128d b) { return _mm_min_pd(a, b); }
inline double better_min(double a, double b) { return a < b ? a : b; }

inline void lanes(__m256d v, double out[4]) { _mm256_storeu_pd(out, v); }
inline void lanes(__m128d v, double out[2]) { _mm_storeu_pd(out, v); }

}  // namespace velorin_kernels::simd
