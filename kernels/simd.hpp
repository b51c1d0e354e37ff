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

inline __m256d sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
inline __m128d sub(__m128d a, __m128d b) { return _mm_sub_pd(a, b); }
inline double sub(double a, double b) { return a - b; }

inline __m256d div(__m256d a, __m256d b) { return _mm256_div_pd(a, b); }
inline __m128d div(__m128d a, __m128d b) { return _mm_div_pd(a, b); }
inline double div(double a, double b) { return a / b; }

inline __m256d sqrt(__m256d a) { return _mm256_sqrt_pd(a); }
inline __m128d sqrt(__m128d a) { return _mm_sqrt_pd(a); }
inline double sqrt(double a) { return std::sqrt(a); }

inline __m256d better_max(__m256d a, __m256d b) { return _mm256_max_pd(a, b); }
inline __m128d better_max(__m128d a, __m128d b) { return _mm_max_pd(a, b); }
inline double better_max(double a, double b) { return a > b ? a : b; }

inline __m256d better_min(__m256d a, __m256d b) { return _mm256_min_pd(a, b); }
inline __m128d better_min(__m128d a, __m128d b) { return _mm_min_pd(a, b); }
inline double better_min(double a, double b) { return a < b ? a : b; }

inline void lanes(__m256d v, double out[4]) { _mm256_storeu_pd(out, v); }
inline void lanes(__m128d v, double out[2]) { _mm_storeu_pd(out, v); }

}  // namespace velorin_kernels::simd

namespace velorin_kernels::simd {

// Comparison masks and selection, for the walks that also track indices.
// greater(a, b) is "a > b" and less(a, b) is "a < b", false when either is NaN.
inline __m256d greater(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
inline __m128d greater(__m128d a, __m128d b) { return _mm_cmp_pd(a, b, _CMP_GT_OQ); }
inline bool greater(double a, double b) { return a > b; }

inline __m256d less(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
inline __m128d less(__m128d a, __m128d b) { return _mm_cmp_pd(a, b, _CMP_LT_OQ); }
inline bool less(double a, double b) { return a < b; }

// "a >= b" and "a <= b", false when either is NaN.
inline __m256d greater_equal(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
inline bool greater_equal(double a, double b) { return a >= b; }
inline __m256d less_equal(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
inline bool less_equal(double a, double b) { return a <= b; }

// One bit per lane of a mask, lane 0 in bit 0.
inline int movemask(__m256d mask) { return _mm256_movemask_pd(mask); }

// mask ? if_true : if_false, lane by lane.
inline __m256d select(__m256d mask, __m256d if_true, __m256d if_false) {
    return _mm256_blendv_pd(if_false, if_true, mask);
}
inline __m128d select(__m128d mask, __m128d if_true, __m128d if_false) {
    return _mm_blendv_pd(if_false, if_true, mask);
}
inline double select(bool mask, double if_true, double if_false) { return mask ? if_true : if_false; }

// Whether any lane of a mask is set.
inline bool any(__m256d mask) { return _mm256_movemask_pd(mask) != 0; }
inline bool any(__m128d mask) { return _mm_movemask_pd(mask) != 0; }
inline bool any(bool mask) { return mask; }

// {x, x + 1, x + 2, x + 3} (as many lanes as V has).
template <typename V> V iota(double x);
template <> inline __m256d iota<__m256d>(double x) { return _mm256_setr_pd(x, x + 1, x + 2, x + 3); }
template <> inline __m128d iota<__m128d>(double x) { return _mm_setr_pd(x, x + 1); }
template <> inline double iota<double>(double x) { return x; }

}  // namespace velorin_kernels::simd
