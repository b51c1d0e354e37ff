// How a tile carries a pair's value along its diagonal and scores it.
//
// The designed joins carry raw dot products, whose rounding grows with the
// series' offset and length. The tiles carry quantities that stay at the size
// of the windows' own spread:
//  - z-normalized: the covariance of the centred windows,
//      cov(k, l) = cov(k-1, l-1) + df_k dg_l + dg_k df_l,
//    with df_j = (x_in - x_out) / 2 and dg_j = (x_in - mu_j) + (x_out - mu_j-1)
//    taken from the window statistics; the score is the correlation
//    (cov * inv_l) * inv_k, larger is better;
//  - raw: the sum of the pair's terms itself (minkowski.hpp), for p = 2
//      d2(k, l) = d2(k-1, l-1) - (x_out - y_out)^2 + (x_in - y_in)^2,
//    which does not cancel at any offset; smaller is better.
// Each step is two fused multiply-adds in a fixed order (p = 2; otherwise a
// subtraction and an addition of the terms). Both metrics take,
// per window, two values for the step (z: df, dg; raw: the values leaving and
// entering the window) and a weight for the score (z: 1 / sqrt(m2); raw: 1).
// Constant and gap windows carry NaN weights, so that no pair involving them
// ever scores; the tile adds the constant-window rule afterwards.
#pragma once

#include "simd/isa_kernels.hpp"

#include <type_traits>

#include "rules/minkowski.hpp"
#include "simd/simd.hpp"

namespace VELORIN_ISA_NS {

struct CentredZNorm {
    static constexpr bool kMaximize = true;
    static constexpr bool kWeighted = true;

    template <typename V>
    static V advance(V carried, V row_df, V row_dg, V col_df, V col_dg) {
        using namespace simd;
        carried = fmadd(row_df, col_dg, carried);
        return fmadd(row_dg, col_df, carried);
    }

    template <typename V>
    static V score(V carried, V row_inv, V col_inv) {
        using namespace simd;
        return mul(mul(carried, col_inv), row_inv);
    }
};

// Windows of three points, z-normalized: each window's two first centred
// values (a, b; the third is -(a + b), the centred values summing to zero),
// and every pair's covariance computed afresh rather than carried,
//     a_k (2 a_l + b_l) + b_k (a_l + 2 b_l).
// Three points have so little spread that quiet windows follow lively ones
// every few steps, and a carried covariance would have to restart there
// (window_series.hpp): the tile would break into blocks of a few windows,
// each with its own start values and edge steps, at a tenth of the speed.
// Fresh values need no restarts and are nearer the exact covariance than a
// carried one; the score is CentredZNorm's.
struct FreshCentredThree {
    static constexpr bool kMaximize = true;
    static constexpr bool kWeighted = true;

    template <typename V>
    static V advance(V, V row_a, V row_b, V col_a, V col_b) {
        using namespace simd;
        const V two = broadcast<V>(2.0);
        return fmadd(row_a, fmadd(two, col_a, col_b), mul(row_b, fmadd(two, col_b, col_a)));
    }

    template <typename V>
    static V score(V carried, V row_inv, V col_inv) {
        return CentredZNorm::score(carried, row_inv, col_inv);
    }
};

// kGaps: some row or column of the tile is a gap window, whose weight (NaN,
// 1 otherwise) keeps it out; without gaps the score is the carried value.
// kFresh (windows of one point): the squared distance is that of the
// entering values alone, computed afresh at every step. Carrying it would
// subtract the square of the leaving pair from its own rounded value and keep
// the rounding: at 1e8 beside values of 1 that rounding is larger than the
// distance, and no restart rule can see it (a one-point window has no spread).
template <typename Term, bool kGaps, bool kFresh = false>
struct RawDifference {
    static constexpr bool kMaximize = false;
    static constexpr bool kWeighted = kGaps;
    Term term{};

    template <typename V>
    V advance(V carried, V row_out, V row_in, V col_out, V col_in) const {
        using namespace simd;
        const V e_in = sub(row_in, col_in);
        if constexpr (kFresh) {
            // The same step from zero as the direct value of the pair.
            return term.add_to(broadcast<V>(0.0), e_in);
        } else {
            carried = term.take_from(carried, sub(row_out, col_out));
            return term.add_to(carried, e_in);
        }
    }

    template <typename V>
    static V score(V carried, V row_weight, V col_weight) {
        using namespace simd;
        if constexpr (kGaps)
            return mul(mul(carried, col_weight), row_weight);
        else
            return carried;
    }
};

template <bool kGaps, bool kFresh = false>
using SquaredDifference = RawDifference<SquareTerm, kGaps, kFresh>;

// Windows of three points, raw squared distances: as FreshCentredThree does
// for z-normalized ones, every pair afresh, without restarts. Each window
// gives its first value x_0 (in place of a weight; NaN for a window with a
// gap, which so never scores) and the steps x_1 - x_0, x_2 - x_0, exact for
// nearby values at any offset. The pair's differences are then
// e_0 = x_0 - y_0 and e_0 plus the difference of the steps. kGaps: some
// row or column of the tile is a gap window.
template <bool kGaps>
struct FreshSquaredThree {
    static constexpr bool kMaximize = false;
    static constexpr bool kWeighted = true;

    template <typename V>
    static V advance_with(V row_step1, V row_step2, V row_first, V col_step1, V col_step2, V col_first) {
        using namespace simd;
        const V e0 = sub(row_first, col_first);
        const V e1 = add(e0, sub(row_step1, col_step1));
        const V e2 = add(e0, sub(row_step2, col_step2));
        return fmadd(e2, e2, fmadd(e1, e1, mul(e0, e0)));
    }

    // A diagonal's first cell comes from a direct value over the filled
    // series, which knows no gaps: x - x is 0 for a first value and NaN for
    // a gap's, so a pair with a gap window never scores.
    template <typename V>
    static V score(V carried, V row_first, V col_first) {
        using namespace simd;
        if constexpr (kGaps)
            return add(add(carried, sub(row_first, row_first)), sub(col_first, col_first));
        else
            return carried;
    }
};

// Whether a metric is FreshSquaredThree, which reads each window's first
// value from its weight slot.
template <typename Metric>
struct IsFreshSquaredThree : std::false_type {};
template <bool kGaps>
struct IsFreshSquaredThree<FreshSquaredThree<kGaps>> : std::true_type {};

// f(step) with the step of the metric, for walks that keep gaps out of their
// recurrences (their rows and columns never score a gap).
template <typename F>
inline void with_step(const velorin_rules::Metric &metric, F &&f) {
    if (metric.normalize)
        f(CentredZNorm{});
    else
        with_term(metric.p, [&](auto term) { f(RawDifference<decltype(term), false>{term}); });
}

}  // namespace VELORIN_ISA_NS
