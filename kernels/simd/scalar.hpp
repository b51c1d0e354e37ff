// The portable build: the full vector is one double.
// The full vector and the walks' lane operations of this instruction set;
// included by simd.hpp only, after the single-double overloads it specializes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace VELORIN_ISA_NS::simd {

using Wide = double;
using WideMask = bool;

inline constexpr std::size_t kWide = 1;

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

}  // namespace VELORIN_ISA_NS::simd
