// Width-generic building blocks for the kernels: the same source line works on
// the instruction set's full vector (`Wide`: eight lanes with AVX-512, four
// with AVX2, two with ARM's NEON, one double in the portable build) and on a
// single double, so a main loop and its leftover columns share one formula.
//
// fmadd(a, b, c) = a*b + c and fnmadd(a, b, c) = c - a*b, each rounded once.
// better_max(a, b) = a > b ? a : b and better_min(a, b) = a < b ? a : b,
// exactly the comparison rules of the joins (a NaN `a` yields `b`), which is
// also what the hardware max/min instructions compute. magnitude(a) = |a|,
// the sign bit cleared (exact).
// Every operation is an IEEE operation rounded once, whatever the width, so
// the instruction sets give the same bits.
#pragma once

#include "simd/isa_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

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
inline double magnitude(double a) { return std::fabs(a); }
inline bool greater(double a, double b) { return a > b; }
inline bool less(double a, double b) { return a < b; }
inline bool greater_equal(double a, double b) { return a >= b; }
inline bool less_equal(double a, double b) { return a <= b; }
inline bool equal(double a, double b) { return a == b; }
inline double select(bool mask, double if_true, double if_false) { return mask ? if_true : if_false; }
inline bool any(bool mask) { return mask; }
inline int movemask(bool mask) { return mask ? 1 : 0; }
inline void lanes(double v, double *out) { out[0] = v; }

}  // namespace VELORIN_ISA_NS::simd

// ----- the full vector and the walks' lane operations --------------------
//
// Each instruction set's header defines `Wide` and `WideMask`, kWide, the
// operations above for `Wide`, and these lane operations:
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
//
// One header per instruction set, chosen by the set's name, not its width: a
// new set (SVE, AVX-512 tuned for another core) is a header of its own.
#if defined(VELORIN_ISA_AVX512)
#include "simd/avx512.hpp"
#elif defined(VELORIN_ISA_AVX2)
#include "simd/avx2.hpp"
#elif defined(VELORIN_ISA_NEON)
#include "simd/neon.hpp"
#elif defined(VELORIN_ISA_BASELINE)
#include "simd/scalar.hpp"
#else
#error "the build names the instruction set of each compilation (VELORIN_ISA_AVX512, _AVX2, _NEON or _BASELINE)"
#endif

namespace VELORIN_ISA_NS::simd {

static_assert(kWide == VELORIN_VECTOR_WIDTH, "the instruction set's header and the build agree on the width");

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
