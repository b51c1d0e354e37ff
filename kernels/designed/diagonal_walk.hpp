// The walks of the designed joins over the pairwise matrix, z-normalized or
// raw Euclidean (the Metric, join_metrics.hpp), on the register-blocked walk
// (blocked_walk.hpp).
//
// Every dot product after the first row (and, in the AB-join, the first
// column) follows from its upper-left neighbour on the same diagonal,
//   QT(r, c) = QT(r-1, c-1) - leave_r * C[c-1] + enter_r * C[c+m-1],
// with both products fused, in this order. The matrix is walked in bands of
// rows over tiles of columns, which keeps a tile's data in cache while the
// band's groups of rows pass over it.
//
// What the order of visits may not change, it does not change:
//  - a column's cell takes a candidate only when it is strictly better (so a
//    NaN never enters and a stored NaN stays): the result is the same in any
//    order;
//  - a row's maximum follows the designed rule "v keeps its value if v > c,
//    otherwise becomes c", under which a NaN candidate does enter, so its
//    result depends on the order when NaN occurs. It is always taken in
//    column order: stretches that cannot produce NaN contribute their
//    maximum in one such step (equivalent, since no NaN is among them), the
//    others (near constant windows, non-finite or huge values) are walked
//    cell by cell. So every tile shape and every instruction set gives the
//    same bits.
#pragma once

#include "simd/isa_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#include "walks/blocked_walk.hpp"
#include "walks/join_common.hpp"
#include "walks/join_tiling.hpp"
#include "simd/simd.hpp"

namespace VELORIN_ISA_NS {

template <bool kMaximize>
inline constexpr double kNeutral =
    kMaximize ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

// P[j] = score(row, dots[j], j) for j < count: the first row of a join.
template <typename Metric>
inline void score_first_row(const Metric &metric, const typename Metric::Row &row,
                            const double *dots, double *P, std::size_t count) {
    for_each_width(count, [&](auto tag, std::size_t j) {
        using V = decltype(tag);
        using namespace simd;
        const auto row_lanes = Metric::template lanes<V>(row);
        store(P + j, Metric::score(row_lanes, load<V>(dots + j), load<V>(metric.column0() + j),
                                   load<V>(metric.column1() + j)));
    });
}

// Column tiles are a multiple of the vector width wide and start on
// multiples of it, so that a tile's column vectors are aligned.
inline std::size_t column_tile_width(TileShape tile) {
    const std::size_t w = std::max<std::size_t>(tile.diagonals, 1);
    return (w + simd::kWide - 1) / simd::kWide * simd::kWide;
}

// Column tiles hold at most this many columns (a wider TileShape is narrowed).
inline constexpr std::size_t kColumnTileCapacity = 1024 + 2 * simd::kWide;

// A column tile's per-column values, copied into aligned arrays padded to a
// whole vector: the values leaving (C[c - 1]) and entering (C[c + m - 1])
// column c's window and the two arrays the metric's score reads. Columns
// outside the matrix read 0 and are never used.
template <std::size_t kCapacity>
struct ColumnTile {
    alignas(64) double leave[kCapacity], enter[kCapacity], col0[kCapacity], col1[kCapacity];
    std::size_t j0 = 0;

    template <typename Metric>
    void load(const Metric &metric, const double *C, std::size_t L, std::size_t m, std::size_t from,
              std::size_t to) {
        j0 = from;
        const std::size_t count = std::min(kCapacity, to - from + simd::kWide);
        for (std::size_t u = 0; u < count; ++u) {
            const std::size_t c = from + u;
            const bool inside = c < L;
            leave[u] = inside && c > 0 ? C[c - 1] : 0.0;
            enter[u] = inside ? C[c + m - 1] : 0.0;
            col0[u] = inside ? metric.column0()[c] : 0.0;
            col1[u] = inside ? metric.column1()[c] : 0.0;
        }
    }
};

// The policy of blocked_walk.hpp for the designed joins. Rows of the series R
// (the series itself, or T2 in an AB-join), columns of C. slot(k, l) is the
// diagonal array's entry of diagonal l - k, shifted by `slot_offset`.
template <typename Metric, std::size_t kCapacity>
struct DesignedPolicy {
    static constexpr bool kMaximize = Metric::kMaximize;
    // Named through the function that builds it: naming the class template
    // with the vector type directly makes GCC warn that the type's attributes
    // are dropped from a template argument.
    using Lanes = decltype(Metric::template lanes<simd::Wide>(std::declval<const typename Metric::Row &>()));

    const Metric &metric;
    const double *R;
    std::size_t m;
    // The current column tile's arrays (see ColumnTile), from column j0.
    const double *leave, *enter, *col0, *col1;
    std::size_t j0;
    double *P;
    double *slots;
    std::ptrdiff_t slot_offset;
    std::size_t zone;    // self-join: row k's first column is k + zone + 1
    bool self;
    double *row_best;    // self-join: the band's row maxima, from band_start
    std::size_t band_start;
    const double *first_column_series;  // AB-join: T1, whose window 0 starts every row's column 0

    struct Row {
        simd::Wide x_out, x_in;
        Lanes score;
        std::size_t k;
    };
    Row row(std::size_t k) const {
        using simd::broadcast;
        using simd::Wide;
        return {broadcast<Wide>(R[k - 1]), broadcast<Wide>(R[k + m - 1]),
                Metric::template lanes<Wide>(metric.row(k)), k};
    }
    simd::Wide advance(simd::Wide q, const Row &r, std::size_t l) const {
        using namespace simd;
        const std::size_t u = l - j0;
        q = fnmadd(r.x_out, load<Wide>(leave + u), q);
        return fmadd(r.x_in, load<Wide>(enter + u), q);
    }
    simd::Wide score(simd::Wide q, const Row &r, std::size_t l) const {
        using namespace simd;
        const std::size_t u = l - j0;
        return Metric::score(r.score, q, load<Wide>(col0 + u), load<Wide>(col1 + u));
    }
    std::size_t first_column(std::size_t k) const { return self ? k + zone + 1 : 0; }
    double *slot(std::size_t k, std::size_t l) const {
        return slots + (static_cast<std::ptrdiff_t>(l) - static_cast<std::ptrdiff_t>(k) + slot_offset);
    }
    std::size_t start_column() const {
        return self ? std::numeric_limits<std::size_t>::max() : 0;
    }
    // The AB-join's column 0 is computed directly in every row, and scored
    // with its own rounding (first_column_score); the vector lane leaves it.
    double start_value(std::size_t k) const {
        double dot;
        sliding_dot_product_naive(first_column_series, R + k, &dot, m, m);
        P[0] = better<kMaximize>(metric.first_column_score(k, dot), P[0]);
        return dot;
    }
    void row_scores(std::size_t, std::size_t, simd::Wide) const {}
    // kAll: every lane of the vector is a column of the matrix.
    template <bool kAll, std::size_t kRows>
    void column_scores(std::size_t l, RowVectors<kRows> c, std::size_t, simd::WideMask touched) const {
        using namespace simd;
        const Wide best = group_best<kMaximize>(c);
        if constexpr (kAll) {
            store(P + l, better<kMaximize>(best, load<Wide>(P + l)));
        } else {
            if (!self && l == 0)
                touched = mask_and(touched, lanes_between(0, 1, kWide));
            const Wide stored = load_lanes(P + l, touched);
            store_lanes(P + l, better<kMaximize>(best, stored), touched);
        }
    }
    void calls_out_through(const DesignedPolicy *) {}  // it makes none
    void use(const ColumnTile<kCapacity> &tile) {
        leave = tile.leave;
        enter = tile.enter;
        col0 = tile.col0;
        col1 = tile.col1;
        j0 = tile.j0;
    }
    void finish_rows(std::size_t k0, const simd::Wide *best, std::size_t rows, std::size_t,
                     std::size_t) const {
        if (!self)
            return;
        for (std::size_t i = 0; i < rows; ++i) {
            const double top = simd::reduce(best[i], [](double a, double b) { return better<kMaximize>(a, b); });
            double &v = row_best[k0 + i - band_start];
            v = better<kMaximize>(v, top);  // the designed row rule, one step
        }
    }
};

// Whether no score of a window can be NaN: finite reciprocal and mean of a
// size whose products cannot overflow (huge values, constant windows and NaN
// fail). The raw Euclidean score cannot be NaN once the series passes.
inline bool safe_value(double x) { return std::fabs(x) <= 1e100; }

inline bool series_is_safe(const double *T, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!safe_value(T[i]))
            return false;
    return true;
}

template <typename Metric>
inline bool windows_are_safe(const Metric &metric, bool column_side, std::size_t from,
                             std::size_t to) {
    if constexpr (Metric::kMaximize) {
        const double *rho = column_side ? metric.col_rho : metric.row_rho;
        const double *mu = column_side ? metric.col_mu : metric.row_mu;
        for (std::size_t w = from; w < to; ++w)
            if (!safe_value(rho[w]) || !safe_value(mu[w]))
                return false;
    }
    return true;
}

// Rows 1 .. L-1 of a self-join. On entry diag[d] = QT(0, d) for every
// diagonal d < L, P holds the first row's values and its exclusion zone.
// Row k scores the columns l = k + d with d > e; each score serves column l
// directly and row k through the row's best, which is folded into P[k] once
// all of row k's candidates are in (rows < k have then finished with P[k]).
// `row_best` is scratch for one band of rows.
template <typename Metric>
void walk_self_join(const Metric &metric, const double *T, double *P, std::size_t L,
                    std::size_t m, std::size_t e, double *diag, double *row_best, TileShape shape) {
    constexpr bool kMax = Metric::kMaximize;
    if (L <= e + 1)
        return;
    const std::size_t band = std::max<std::size_t>(shape.rows, 1);
    const std::size_t width = std::min(column_tile_width(shape), kColumnTileCapacity - simd::kWide);
    const std::size_t rows_with_pairs = L - e - 1;  // row k has pairs iff k + e + 1 < L
    const std::size_t depth = group_depth(shape.group_rows);
    const bool series_safe = series_is_safe(T, L + m - 1);
    ColumnTile<kColumnTileCapacity> tile;  // a few kilobytes of stack, no heap

    for (std::size_t k0 = 1; k0 < rows_with_pairs; k0 += band) {
        const std::size_t k1 = std::min(k0 + band, rows_with_pairs);
        fill(row_best, k1 - k0, kNeutral<kMax>);
        DesignedPolicy<Metric, kColumnTileCapacity> policy{
            metric, T, m, nullptr, nullptr, nullptr, nullptr, 0, P, diag, 0, e, true, row_best, k0, nullptr};
        for (std::size_t j0 = (k0 + e + 1) / width * width; j0 < L; j0 += width) {
            const std::size_t j1 = std::min(j0 + width, L);
            tile.load(metric, T, L, m, j0, j1);
            policy.use(tile);
            const bool columns_safe = series_safe && windows_are_safe(metric, true, j0, j1);
            for (std::size_t k = k0; k < k1 && k + e + 1 < j1;) {
                // Rows whose windows (and the columns') cannot score NaN go
                // by vectors, as many together as there are.
                std::size_t safe_end = k;
                while (columns_safe && safe_end < k1 && safe_end + e + 1 < j1 &&
                       windows_are_safe(metric, false, safe_end, safe_end + 1))
                    ++safe_end;
                if (safe_end > k) {
                    walk_groups(policy, k, safe_end, depth, j0, j1, 0);
                    k = safe_end;
                    continue;
                }
                // The others cell by cell, in column order.
                const auto row = Metric::template lanes<double>(metric.row(k));
                double &v = row_best[k - k0];
                for (std::size_t l = std::max(j0, k + e + 1); l < j1; ++l) {
                    double *s = diag + (l - k);
                    double q = simd::fnmadd(T[k - 1], T[l - 1], *s);
                    q = simd::fmadd(T[k + m - 1], T[l + m - 1], q);
                    *s = q;
                    const double c = Metric::score(row, q, metric.column0()[l], metric.column1()[l]);
                    P[l] = better<kMax>(c, P[l]);
                    v = better<kMax>(v, c);
                }
                ++k;
            }
        }
        // The row rule starting from P[k]: v = P[k] > best ? P[k] : best.
        for (std::size_t k = k0; k < k1; ++k)
            P[k] = better<kMax>(P[k], row_best[k - k0]);
    }
}

// Rows 1 .. L2-1 of an AB-join: rows are the windows of the second series
// (`R`, the row series), columns those of the first (`C`). Diagonal r - c
// starts in row 0 when c >= r and in column 0 otherwise; a column-0 cell is
// computed directly (and scored by the metric's first_column_score).
//
// The walk keeps one slot per diagonal. Within a band of rows r0 .. r1-1 the
// diagonal through (r, c) sits in slot c - r + r1 - 1, so the L1 + band - 1
// slots fit the 2 * L1 doubles of the two dot-product rows; between bands the
// slots move up by the next band's height. Column updates do not depend on
// their order, so no cell needs to be walked one by one.
//
// On entry slots[first_band_rows(L1, L2, tile) + c] = QT(0, c) for c < L1 and
// P holds the first row's scores.
inline std::size_t first_band_rows(std::size_t L1, std::size_t L2, TileShape tile) {
    return std::min({std::max<std::size_t>(tile.rows, 1), L1, L2 > 1 ? L2 - 1 : std::size_t{1}});
}

template <typename Metric>
void walk_ab_join(const Metric &metric, const double *C, const double *R, double *P,
                  std::size_t L1, std::size_t L2, std::size_t m, double *slots, TileShape shape) {
    const std::size_t width = std::min(column_tile_width(shape), kColumnTileCapacity - simd::kWide);
    ColumnTile<kColumnTileCapacity> tile;
    std::size_t band = first_band_rows(L1, L2, shape);
    const std::size_t depth = group_depth(shape.group_rows);

    for (std::size_t r0 = 1; r0 < L2;) {
        const std::size_t r1 = r0 + band;
        DesignedPolicy<Metric, kColumnTileCapacity> policy{
            metric, R, m, nullptr, nullptr, nullptr, nullptr, 0, P, slots,
            static_cast<std::ptrdiff_t>(r1) - 1, 0, false, nullptr, r0, C};
        for (std::size_t j0 = 0; j0 < L1; j0 += width) {
            const std::size_t j1 = std::min(j0 + width, L1);
            tile.load(metric, C, L1, m, j0, j1);
            policy.use(tile);
            walk_groups(policy, r0, r1, depth, j0, j1, 0);
        }
        r0 = r1;
        if (r0 < L2) {
            // Diagonals alive at row r1 - 1 occupy slots 0 .. L1 - 1.
            band = std::min({std::max<std::size_t>(shape.rows, 1), L1, L2 - r0});
            std::memmove(slots + band, slots, L1 * sizeof(double));
        }
    }
}

}  // namespace VELORIN_ISA_NS
