// AVX-512 (F, DQ, VL): eight doubles a vector, masks in k registers.
// The full vector and the walks' lane operations of this instruction set;
// included by simd.hpp only, after the single-double overloads it specializes.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace VELORIN_ISA_NS::simd {

using Wide = __m512d;
using WideMask = __mmask8;
template <> inline __m512d load<__m512d>(const double *p) { return _mm512_loadu_pd(p); }
template <> inline __m512d gather<__m512d>(const double *base, const std::size_t *at) {
    return _mm512_set_pd(base[at[7]], base[at[6]], base[at[5]], base[at[4]], base[at[3]], base[at[2]], base[at[1]],
                         base[at[0]]);
}
template <> inline __m512d broadcast<__m512d>(double x) { return _mm512_set1_pd(x); }
inline void store(double *p, __m512d v) { _mm512_storeu_pd(p, v); }
inline __m512d fmadd(__m512d a, __m512d b, __m512d c) { return _mm512_fmadd_pd(a, b, c); }
inline __m512d fnmadd(__m512d a, __m512d b, __m512d c) { return _mm512_fnmadd_pd(a, b, c); }
inline __m512d mul(__m512d a, __m512d b) { return _mm512_mul_pd(a, b); }
inline __m512d add(__m512d a, __m512d b) { return _mm512_add_pd(a, b); }
inline __m512d sub(__m512d a, __m512d b) { return _mm512_sub_pd(a, b); }
inline __m512d div(__m512d a, __m512d b) { return _mm512_div_pd(a, b); }
inline __m512d sqrt(__m512d a) { return _mm512_sqrt_pd(a); }
inline __m512d sqrt_single(__m512d a) { return _mm512_cvtps_pd(_mm256_sqrt_ps(_mm512_cvtpd_ps(a))); }
inline __m512d better_max(__m512d a, __m512d b) { return _mm512_max_pd(a, b); }
inline __m512d better_min(__m512d a, __m512d b) { return _mm512_min_pd(a, b); }
inline __m512d magnitude(__m512d a) { return _mm512_abs_pd(a); }
inline __mmask8 greater(__m512d a, __m512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
inline __mmask8 less(__m512d a, __m512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
inline __mmask8 greater_equal(__m512d a, __m512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
inline __mmask8 less_equal(__m512d a, __m512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
inline __mmask8 equal(__m512d a, __m512d b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
inline __m512d select(__mmask8 mask, __m512d if_true, __m512d if_false) {
    return _mm512_mask_blend_pd(mask, if_false, if_true);
}
inline bool any(__mmask8 mask) { return mask != 0; }
inline int movemask(__mmask8 mask) { return mask; }
inline void lanes(__m512d v, double *out) { _mm512_storeu_pd(out, v); }

inline constexpr std::size_t kWide = 8;

inline __m512d shift_in(__m512d prev, __m512d cur) {
    return _mm512_castsi512_pd(
        _mm512_alignr_epi64(_mm512_castpd_si512(cur), _mm512_castpd_si512(prev), 7));
}
inline __mmask8 lanes_between(std::size_t l, std::size_t lo, std::size_t hi) {
    const unsigned from = lo > l ? static_cast<unsigned>(std::min<std::size_t>(lo - l, 8)) : 0u;
    const unsigned to = hi > l ? static_cast<unsigned>(std::min<std::size_t>(hi - l, 8)) : 0u;
    return static_cast<__mmask8>(((1u << to) - 1u) & ~((1u << from) - 1u));
}
inline __m512d load_lanes(const double *p, __mmask8 mask) { return _mm512_maskz_loadu_pd(mask, p); }
inline void store_lanes(double *p, __m512d v, __mmask8 mask) { _mm512_mask_storeu_pd(p, mask, v); }
inline __mmask8 all_lanes() { return 0xff; }
inline __mmask8 lanes_of(int bits) { return static_cast<__mmask8>(bits); }
inline __m512d reversed(__m512d v) { return _mm512_permutexvar_pd(_mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7), v); }
inline __mmask8 mask_and(__mmask8 a, __mmask8 b) { return a & b; }
inline __mmask8 mask_or(__mmask8 a, __mmask8 b) { return a | b; }
inline double first_lane(__m512d v) { return _mm512_cvtsd_f64(v); }
inline __m512d with_first_lane(__m512d v, double x) {
    return _mm512_mask_blend_pd(1, v, _mm512_set1_pd(x));
}
inline double last_lane(__m512d v) {
    return _mm_cvtsd_f64(_mm_unpackhi_pd(_mm512_extractf64x2_pd(v, 3), _mm512_extractf64x2_pd(v, 3)));
}

}  // namespace VELORIN_ISA_NS::simd
