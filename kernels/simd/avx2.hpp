// AVX2 with FMA: four doubles a vector, masks as vectors of all-ones lanes.
// The full vector and the walks' lane operations of this instruction set;
// included by simd.hpp only, after the single-double overloads it specializes.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace VELORIN_ISA_NS::simd {

using Wide = __m256d;
using WideMask = __m256d;
template <> inline __m256d load<__m256d>(const double *p) { return _mm256_loadu_pd(p); }
template <> inline __m256d gather<__m256d>(const double *base, const std::size_t *at) {
    return _mm256_set_pd(base[at[3]], base[at[2]], base[at[1]], base[at[0]]);
}
template <> inline __m256d broadcast<__m256d>(double x) { return _mm256_set1_pd(x); }
inline void store(double *p, __m256d v) { _mm256_storeu_pd(p, v); }
inline __m256d fmadd(__m256d a, __m256d b, __m256d c) { return _mm256_fmadd_pd(a, b, c); }
inline __m256d fnmadd(__m256d a, __m256d b, __m256d c) { return _mm256_fnmadd_pd(a, b, c); }
inline __m256d mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
inline __m256d add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
inline __m256d sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
inline __m256d div(__m256d a, __m256d b) { return _mm256_div_pd(a, b); }
inline __m256d sqrt(__m256d a) { return _mm256_sqrt_pd(a); }
inline __m256d sqrt_single(__m256d a) { return _mm256_cvtps_pd(_mm_sqrt_ps(_mm256_cvtpd_ps(a))); }
inline __m256d better_max(__m256d a, __m256d b) { return _mm256_max_pd(a, b); }
inline __m256d better_min(__m256d a, __m256d b) { return _mm256_min_pd(a, b); }
inline __m256d magnitude(__m256d a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
inline __m256d greater(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
inline __m256d less(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
inline __m256d greater_equal(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
inline __m256d less_equal(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
inline __m256d equal(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
inline __m256d select(__m256d mask, __m256d if_true, __m256d if_false) {
    return _mm256_blendv_pd(if_false, if_true, mask);
}
inline bool any(__m256d mask) { return _mm256_movemask_pd(mask) != 0; }
inline int movemask(__m256d mask) { return _mm256_movemask_pd(mask); }
inline void lanes(__m256d v, double *out) { _mm256_storeu_pd(out, v); }

inline constexpr std::size_t kWide = 4;

inline __m256d shift_in(__m256d prev, __m256d cur) {
    const __m256d straddle = _mm256_permute2f128_pd(prev, cur, 0x21);  // prev2 prev3 cur0 cur1
    return _mm256_shuffle_pd(straddle, cur, 0b0101);                    // prev3 cur0 cur1 cur2
}
inline __m256d lanes_between(std::size_t l, std::size_t lo, std::size_t hi) {
    alignas(32) std::int64_t bits[4];
    for (std::size_t t = 0; t < 4; ++t)
        bits[t] = (lo <= l + t && l + t < hi) ? -1 : 0;
    return _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i *>(bits)));
}
inline __m256d load_lanes(const double *p, __m256d mask) {
    return _mm256_maskload_pd(p, _mm256_castpd_si256(mask));
}
inline void store_lanes(double *p, __m256d v, __m256d mask) {
    _mm256_maskstore_pd(p, _mm256_castpd_si256(mask), v);
}
inline __m256d all_lanes() { return _mm256_castsi256_pd(_mm256_set1_epi64x(-1)); }
inline __m256d reversed(__m256d v) { return _mm256_permute4x64_pd(v, 0x1B); }
inline __m256d lanes_of(int bits) {
    const __m256i bit = _mm256_set_epi64x(8, 4, 2, 1);
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(bits), bit), bit));
}
inline __m256d mask_and(__m256d a, __m256d b) { return _mm256_and_pd(a, b); }
inline __m256d mask_or(__m256d a, __m256d b) { return _mm256_or_pd(a, b); }
inline double first_lane(__m256d v) { return _mm256_cvtsd_f64(v); }
inline __m256d with_first_lane(__m256d v, double x) { return _mm256_blend_pd(v, _mm256_set1_pd(x), 1); }
inline double last_lane(__m256d v) {
    const __m128d high = _mm256_extractf128_pd(v, 1);
    return _mm_cvtsd_f64(_mm_unpackhi_pd(high, high));
}

}  // namespace VELORIN_ISA_NS::simd
