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
//  - raw Euclidean: the squared distance itself,
//      d2(k, l) = d2(k-1, l-1) - (x_out - y_out)^2 + (x_in - y_in)^2,
//    which does not cancel at any offset; smaller is better.
// Each step is two fused multiply-adds in a fixed order. Constant and gap
// windows carry NaN weights (inv or w) so that no pair involving them ever
// scores; the tile adds the constant-window rule afterwards.
#pragma once

#include <cstddef>

#include "simd.hpp"

namespace velorin_kernels {

struct CentredZNorm {
    static constexpr bool kMaximize = true;
    const double *row_df, *row_dg, *row_inv;  // row_inv indexed from the tile's first row
    const double *col_df, *col_dg, *col_inv;  // col_inv indexed from the tile's first column
    std::size_t r0, c0;

    struct Row {
        double df, dg, inv;
    };
    Row row(std::size_t k) const { return {row_df[k], row_dg[k], row_inv[k - r0]}; }

    template <typename V>
    struct Lanes {
        V df, dg, inv;
    };
    template <typename V>
    static Lanes<V> lanes(const Row &r) {
        using simd::broadcast;
        return {broadcast<V>(r.df), broadcast<V>(r.dg), broadcast<V>(r.inv)};
    }

    // The column arrays of one stretch, from its first column on.
    struct Columns {
        const double *df, *dg, *inv;
    };
    Columns columns(std::size_t j) const { return {col_df + j, col_dg + j, col_inv + (j - c0)}; }

    template <typename V>
    static V advance(V carried, const Lanes<V> &r, const Columns &c, std::size_t t) {
        using namespace simd;
        carried = fmadd(r.df, load<V>(c.dg + t), carried);
        return fmadd(r.dg, load<V>(c.df + t), carried);
    }

    template <typename V>
    static V score(V carried, const Lanes<V> &r, const Columns &c, std::size_t t) {
        using namespace simd;
        return mul(mul(carried, load<V>(c.inv + t)), r.inv);
    }
};

// kGaps: some row or column of the tile is a gap window, whose weight (NaN,
// 1 otherwise) keeps it out; without gaps the score is the carried value.
template <bool kGaps>
struct SquaredDifference {
    static constexpr bool kMaximize = false;
    const double *R, *C;                 // the filled row and column series
    const double *row_weight, *col_weight;  // indexed from the tile's first row / column
    std::size_t m, r0, c0;

    struct Row {
        double x_out, x_in, weight;
    };
    Row row(std::size_t k) const {
        return {k > 0 ? R[k - 1] : 0.0, R[k + m - 1], row_weight[k - r0]};
    }

    template <typename V>
    struct Lanes {
        V x_out, x_in, weight;
    };
    template <typename V>
    static Lanes<V> lanes(const Row &r) {
        using simd::broadcast;
        return {broadcast<V>(r.x_out), broadcast<V>(r.x_in), broadcast<V>(r.weight)};
    }

    // The column arrays of one stretch, from its first column j on: the
    // values leaving (C[j - 1]) and entering (C[j + m - 1]) its windows.
    struct Columns {
        const double *out, *in, *weight;
    };
    Columns columns(std::size_t j) const {
        return {j > 0 ? C + j - 1 : C, C + j + m - 1, col_weight + (j - c0)};
    }

    template <typename V>
    static V advance(V carried, const Lanes<V> &r, const Columns &c, std::size_t t) {
        using namespace simd;
        const V e_out = sub(r.x_out, load<V>(c.out + t));
        const V e_in = sub(r.x_in, load<V>(c.in + t));
        carried = fnmadd(e_out, e_out, carried);
        return fmadd(e_in, e_in, carried);
    }

    template <typename V>
    static V score(V carried, const Lanes<V> &r, const Columns &c, std::size_t t) {
        using namespace simd;
        if constexpr (kGaps)
            return mul(mul(carried, load<V>(c.weight + t)), r.weight);
        else
            return carried;
    }
};

}  // namespace velorin_kernels
