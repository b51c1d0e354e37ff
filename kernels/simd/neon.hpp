// ARM64's NEON: two doubles a vector.
// The full vector and the walks' lane operations of this instruction set;
// included by simd.hpp only, after the single-double overloads it specializes.
#pragma once

#include <arm_neon.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace VELORIN_ISA_NS::simd {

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
inline float64x2_t magnitude(float64x2_t a) { return vabsq_f64(a); }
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

inline constexpr std::size_t kWide = 2;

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

}  // namespace VELORIN_ISA_NS::simd
