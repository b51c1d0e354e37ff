// Width-generic building blocks for the kernels: the same source line works on
// the instruction set's full vector (`Wide`: eight lanes with AVX-512, four
// with AVX2, two with ARM's NEON, one double in the portable build) and on a
// single double, so a main loop and its leftover columns share one formula.
//
// fmadd(a, b, c) = a*b + c and fnmadd(a, b, c) = c - a*b, each rounded once.
// better_max(a, b) = a > b ? a : b and better_min(a, b) = a < b ? a : b,
// exactly the comparison rules of the joins (a NaN `a` yields `b`), which is
// also what the hardware max/min instructions compute.
// Every operation is an IEEE operation rounded once, whatever the width, so
// the instruction sets give the same bits.
#pragma once

#include "simd/isa_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if VELORIN_VECTOR_WIDTH == 2
#include <arm_neon.h>
#elif VELORIN_VECTOR_WIDTH > 1
#include <immintrin.h>
#endif

namespace VELORIN_ISA_NS::simd {

// ----- single doubles (every instruction set) ------------------------------

template <typename V> V load(const double *p);
template <> inline double load<double>(const double *p) { return *p; }
// gather(base, at): lane t holds base[at[t]].
template <typename V> V gather(const double *base, const std::size_t *at);
template <> inline double gather<double>(const double *base, const std::size_t *at) { return base[at[0]]; }
template <typename V> V broadcast(double x);
template <> inline double broadcast<double>(double x) { return x; }
inline void store(double *p, double v) { *p = v; }
inline double fmadd(double a, double b, double c) { return std::fma(a, b, c); }
inline double fnmadd(double a, double b, double c) { return std::fma(-a, b, c); }
inline double mul(double a, double b) { return a * b; }
inline double add(double a, double b) { return a + b; }
inline double sub(double a, double b) { return a - b; }
inline double div(double a, double b) { return a / b; }
inline double sqrt(double a) { return std::sqrt(a); }
// The square root in single precision, back as a double: a half-cost screen
// for values that are later computed exactly. Each step (narrowing, root,
// widening) is correctly rounded, so every instruction set gives the same bits.
inline double sqrt_single(double a) { return static_cast<double>(std::sqrt(static_cast<float>(a))); }
inline double better_max(double a, double b) { return a > b ? a : b; }
inline double better_min(double a, double b) { return a < b ? a : b; }
inline bool greater(double a, double b) { return a > b; }
inline bool less(double a, double b) { return a < b; }
inline bool greater_equal(double a, double b) { return a >= b; }
inline bool less_equal(double a, double b) { return a <= b; }
inline bool equal(double a, double b) { return a == b; }
inline double select(bool mask, double if_true, double if_false) { return mask ? if_true : if_false; }
inline bool any(bool mask) { return mask; }
inline int movemask(bool mask) { return mask ? 1 : 0; }
inline void lanes(double v, double *out) { out[0] = v; }

// ----- the full vector ------------------------------------------------------

#if VELORIN_VECTOR_WIDTH == 8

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

#elif VELORIN_VECTOR_WIDTH == 4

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

#elif VELORIN_VECTOR_WIDTH == 2

// NEON (every ARMv8-A CPU has it). Its own max and min propagate NaN; the
// joins' rules (and x86's maxpd/minpd) take the second operand unless the
// first is strictly better, so those are built from a compare and a select.
using Wide = float64x2_t;
using WideMask = uint64x2_t;
template <> inline float64x2_t load<float64x2_t>(const double *p) { return vld1q_f64(p); }
template <> inline float64x2_t gather<float64x2_t>(const double *base, const std::size_t *at) {
    return vcombine_f64(vld1_f64(base + at[0]), vld1_f64(base + at[1]));
}
template <> inline float64x2_t broadcast<float64x2_t>(double x) { return vdupq_n_f64(x); }
inline void store(double *p, float64x2_t v) { vst1q_f64(p, v); }
inline float64x2_t fmadd(float64x2_t a, float64x2_t b, float64x2_t c) { return vfmaq_f64(c, a, b); }
inline float64x2_t fnmadd(float64x2_t a, float64x2_t b, float64x2_t c) { return vfmsq_f64(c, a, b); }
inline float64x2_t mul(float64x2_t a, float64x2_t b) { return vmulq_f64(a, b); }
inline float64x2_t add(float64x2_t a, float64x2_t b) { return vaddq_f64(a, b); }
inline float64x2_t sub(float64x2_t a, float64x2_t b) { return vsubq_f64(a, b); }
inline float64x2_t div(float64x2_t a, float64x2_t b) { return vdivq_f64(a, b); }
inline float64x2_t sqrt(float64x2_t a) { return vsqrtq_f64(a); }
inline float64x2_t sqrt_single(float64x2_t a) { return vcvt_f64_f32(vsqrt_f32(vcvt_f32_f64(a))); }
inline float64x2_t better_max(float64x2_t a, float64x2_t b) { return vbslq_f64(vcgtq_f64(a, b), a, b); }
inline float64x2_t better_min(float64x2_t a, float64x2_t b) { return vbslq_f64(vcltq_f64(a, b), a, b); }
inline uint64x2_t greater(float64x2_t a, float64x2_t b) { return vcgtq_f64(a, b); }
inline uint64x2_t less(float64x2_t a, float64x2_t b) { return vcltq_f64(a, b); }
inline uint64x2_t greater_equal(float64x2_t a, float64x2_t b) { return vcgeq_f64(a, b); }
inline uint64x2_t less_equal(float64x2_t a, float64x2_t b) { return vcleq_f64(a, b); }
inline uint64x2_t equal(float64x2_t a, float64x2_t b) { return vceqq_f64(a, b); }
inline float64x2_t select(uint64x2_t mask, float64x2_t if_true, float64x2_t if_false) {
    return vbslq_f64(mask, if_true, if_false);
}
inline int movemask(uint64x2_t mask) {
    return static_cast<int>((vgetq_lane_u64(mask, 0) >> 63) | ((vgetq_lane_u64(mask, 1) >> 63) << 1));
}
inline bool any(uint64x2_t mask) { return movemask(mask) != 0; }
inline void lanes(float64x2_t v, double *out) { vst1q_f64(out, v); }

#elif VELORIN_VECTOR_WIDTH == 1

using Wide = double;
using WideMask = bool;

#else
#error "VELORIN_VECTOR_WIDTH must be 8, 4, 2 or 1"
#endif

inline constexpr std::size_t kWide = VELORIN_VECTOR_WIDTH;

// ----- lane operations of the register-blocked walks ----------------------
//
// shift_in(prev, cur) = [prev[W-1], cur[0], ..., cur[W-2]]: the values one
// column to the left, the first taken from the previous vector.
// lanes_between(l, lo, hi): lanes t with lo <= l + t < hi.
// load_lanes / store_lanes touch only those lanes (no fault beyond them).
// first_lane / with_first_lane read and replace lane 0.
// lanes_of(bits): the mask whose lane t is set when bit t of `bits` is.
// reversed(v): the lanes in reverse order.
// reduce(v, op): op over the lanes (the walks use it on values without NaN,
// where the order does not matter).

#if VELORIN_VECTOR_WIDTH == 8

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

#elif VELORIN_VECTOR_WIDTH == 4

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

#elif VELORIN_VECTOR_WIDTH == 2

inline float64x2_t shift_in(float64x2_t prev, float64x2_t cur) { return vextq_f64(prev, cur, 1); }
inline uint64x2_t lanes_of(int bits) {
    const std::uint64_t low = (bits & 1) ? ~std::uint64_t{0} : 0, high = (bits & 2) ? ~std::uint64_t{0} : 0;
    return vcombine_u64(vcreate_u64(low), vcreate_u64(high));
}
inline uint64x2_t lanes_between(std::size_t l, std::size_t lo, std::size_t hi) {
    return lanes_of((lo <= l && l < hi ? 1 : 0) | (lo <= l + 1 && l + 1 < hi ? 2 : 0));
}
// Lane by lane, so that nothing outside the lanes is touched.
inline float64x2_t load_lanes(const double *p, uint64x2_t mask) {
    const int bits = movemask(mask);
    return vcombine_f64(vdup_n_f64((bits & 1) ? p[0] : 0.0), vdup_n_f64((bits & 2) ? p[1] : 0.0));
}
inline void store_lanes(double *p, float64x2_t v, uint64x2_t mask) {
    const int bits = movemask(mask);
    if (bits & 1)
        p[0] = vgetq_lane_f64(v, 0);
    if (bits & 2)
        p[1] = vgetq_lane_f64(v, 1);
}
inline uint64x2_t all_lanes() { return vdupq_n_u64(~std::uint64_t{0}); }
inline float64x2_t reversed(float64x2_t v) { return vextq_f64(v, v, 1); }
inline uint64x2_t mask_and(uint64x2_t a, uint64x2_t b) { return vandq_u64(a, b); }
inline uint64x2_t mask_or(uint64x2_t a, uint64x2_t b) { return vorrq_u64(a, b); }
inline double first_lane(float64x2_t v) { return vgetq_lane_f64(v, 0); }
inline float64x2_t with_first_lane(float64x2_t v, double x) { return vsetq_lane_f64(x, v, 0); }
inline double last_lane(float64x2_t v) { return vgetq_lane_f64(v, 1); }

#else

inline double shift_in(double prev, double) { return prev; }
inline bool lanes_between(std::size_t l, std::size_t lo, std::size_t hi) { return lo <= l && l < hi; }
inline double load_lanes(const double *p, bool mask) { return mask ? *p : 0.0; }
inline void store_lanes(double *p, double v, bool mask) {
    if (mask)
        *p = v;
}
inline bool all_lanes() { return true; }
inline bool lanes_of(int bits) { return (bits & 1) != 0; }
inline double reversed(double v) { return v; }
inline bool mask_and(bool a, bool b) { return a && b; }
inline bool mask_or(bool a, bool b) { return a || b; }
inline double first_lane(double v) { return v; }
inline double with_first_lane(double, double x) { return x; }
inline double last_lane(double v) { return v; }

#endif

template <typename Op>
inline double reduce(Wide v, Op op) {
    double lane[kWide];
    lanes(v, lane);
    double r = lane[0];
    for (std::size_t t = 1; t < kWide; ++t)
        r = op(lane[t], r);
    return r;
}

// Lanes of a vector type.
template <typename V>
inline constexpr std::size_t width = sizeof(V) / sizeof(double);

}  // namespace VELORIN_ISA_NS::simd
