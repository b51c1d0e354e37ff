// Pieces shared by the four joins: size checks, the exclusion zone and the
// width-generic passes over whole arrays.
#pragma once

#include "simd/isa_kernels.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>

#include "rules/exclusion.hpp"
#include "simd/simd.hpp"

namespace VELORIN_ISA_NS {

// Subsequence count n + 1 - m in unsigned arithmetic, refused before any
// allocation when it reaches 2^60. A window longer than n + 1 wraps the count
// round, usually to such a size; a window within 2^60 of 2^64 would wrap it
// to a small count instead and send the walk far outside the series, so
// every window longer than n + 1 is refused the same way.
inline std::size_t subsequence_count(std::size_t n, std::size_t m) {
    const std::size_t L = n + 1 - m;
    const bool window_too_long = m > n && m - n > 1;
    if (window_too_long || L >= (std::size_t{1} << 60))
        throw std::bad_array_new_length();
    return L;
}

using velorin_rules::exclusion_half_width;
using velorin_rules::first_admissible_column;

// The better of a candidate and a stored value: candidate > stored ?
// candidate : stored (or <), so a NaN candidate never enters.
template <bool kMaximize, typename V>
inline V better(V candidate, V stored) {
    if constexpr (kMaximize)
        return simd::better_max(candidate, stored);
    else
        return simd::better_min(candidate, stored);
}

inline void fill(double *out, std::size_t count, double value) {
    for (std::size_t i = 0; i < count; ++i)
        out[i] = value;
}

// Applies `op` to [0 .. count): a full vector at a time, then one element at
// a time; op(tag, i) handles the lanes i .. i + width(tag) - 1.
template <typename Op>
inline void for_each_width(std::size_t count, Op &&op) {
    std::size_t i = 0;
    if constexpr (simd::kWide > 1)
        for (; i + simd::kWide <= count; i += simd::kWide)
            op(simd::Wide{}, i);
    for (; i < count; ++i)
        op(double{}, i);
}

// 1.0 / x for every element; a zero deviation becomes +inf, as intended.
inline void reciprocal_in_place(double *x, std::size_t count) {
    for_each_width(count, [&](auto tag, std::size_t i) {
        using V = decltype(tag);
        simd::store(x + i, simd::div(simd::broadcast<V>(1.0), simd::load<V>(x + i)));
    });
}

// Folds values[0 .. count) into `best` one after the other with the rule
// best = best > x ? best : x (kMaximize; < otherwise). Sequential on purpose:
// with NaN among the values the result depends on the order, and this order
// is the same on every instruction set.
template <bool kMaximize>
inline double fold_best(const double *values, std::size_t count, double best) {
    for (std::size_t i = 0; i < count; ++i)
        best = better<kMaximize>(best, values[i]);
    return best;
}

}  // namespace VELORIN_ISA_NS
