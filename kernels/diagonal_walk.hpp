// The tiled diagonal walks shared by the z-normalized and the raw Euclidean
// joins. A Metric supplies the score of a pair from its dot product:
//
//   struct Metric {
//       static constexpr bool kMaximize;        // correlations: larger is better
//       struct Row { ... };                     // per-row constants
//       Row row(std::size_t r) const;
//       template <typename V> V score(const Row &, V dot, std::size_t column) const;
//   };
//
// Every dot product after the first row (and, in the AB-join, the first
// column) follows from its upper-left neighbour on the same diagonal,
//   QT(r, c) = QT(r-1, c-1) - leave_r * C[c-1] + enter_r * C[c+m-1],
// with both products fused into their addition. The walk keeps one value per
// diagonal and advances a band of rows over a block of diagonals at a time,
// which keeps the block's dot products, series values and statistics in cache.
// The order in which diagonals are visited never changes a dot product, and
// a maximum or minimum does not depend on the order of its candidates, so the
// tile shape cannot change a result (only which NaN a row keeps, where the
// combining order is free anyway).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "join_common.hpp"
#include "join_tiling.hpp"
#include "simd.hpp"
#include "velorin_kernels.hpp"

namespace velorin_kernels {

template <bool kMaximize>
inline constexpr double kNeutral =
    kMaximize ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

// One row's stretch of `count` consecutive cells, columns j .. j + count - 1.
// dots[t] holds the previous row's dot product of the diagonal through column
// j + t and receives this row's. leave[t] = C[j + t - 1], enter[t] = C[j + t + m - 1].
// Each score updates P[j + t] (column rule: a candidate enters only when
// strictly better, so NaN never enters and a stored NaN stays). With
// kTrackRow, the row's best score is folded into `row_best` and returned;
// lanes are combined at the end of the stretch.
template <typename Metric, bool kTrackRow>
inline double walk_cells(const Metric &metric_ref, const typename Metric::Row &row, double x_leave,
                         double x_enter, double *dots, const double *leave, const double *enter,
                         double *P, std::size_t j, std::size_t count, double row_best) {
    using namespace simd;
    constexpr bool kMax = Metric::kMaximize;
    // Local copies: stores through P and dots could otherwise alias the
    // metric and the row constants and force reloads in every step.
    const Metric metric = metric_ref;
    auto cells = [&](auto tag, std::size_t t, const auto &row_lanes, auto leave_v, auto enter_v,
                     auto &acc) {
        using V = decltype(tag);
        V q = load<V>(dots + t);
        q = fnmadd(leave_v, load<V>(leave + t), q);
        q = fmadd(enter_v, load<V>(enter + t), q);
        store(dots + t, q);
        const V c = metric.template score<V>(row_lanes, q, j + t);
        store(P + j + t, better<kMax>(c, load<V>(P + j + t)));
        if constexpr (kTrackRow)
            acc = better<kMax>(acc, c);  // acc > c ? acc : c (or <): the row rule
    };

    std::size_t t = 0;
    if (count >= 4) {
        const auto row4 = Metric::template lanes<__m256d>(row);
        const __m256d leave4 = broadcast<__m256d>(x_leave), enter4 = broadcast<__m256d>(x_enter);
        __m256d acc = broadcast<__m256d>(kNeutral<kMax>);
        for (; t + 4 <= count; t += 4)
            cells(__m256d{}, t, row4, leave4, enter4, acc);
        if constexpr (kTrackRow) {
            double lane[4];
            lanes(acc, lane);
            for (double x : lane)
                row_best = better<kMax>(row_best, x);
        }
    }
    if (t + 2 <= count) {
        __m128d acc = broadcast<__m128d>(kNeutral<kMax>);
        cells(__m128d{}, t, Metric::template lanes<__m128d>(row), broadcast<__m128d>(x_leave),
              broadcast<__m128d>(x_enter), acc);
        if constexpr (kTrackRow) {
            double lane[2];
            lanes(acc, lane);
            for (double x : lane)
                row_best = better<kMax>(row_best, x);
        }
        t += 2;
    }
    if (t < count) {
        double acc = row_best;
        cells(double{}, t, Metric::template lanes<double>(row), x_leave, x_enter, acc);
        row_best = acc;
    }
    return row_best;
}

// P[j] = score(row, dots[j], j) for j < count: the first row of a join.
template <typename Metric>
inline void score_first_row(const Metric &metric, const typename Metric::Row &row,
                            const double *dots, double *P, std::size_t count) {
    for_each_width(count, [&](auto tag, std::size_t j) {
        using V = decltype(tag);
        const auto row_lanes = Metric::template lanes<V>(row);
        simd::store(P + j, metric.template score<V>(row_lanes, simd::load<V>(dots + j), j));
    });
}

// Rows 1 .. L-1 of a self-join. On entry diag[d] = QT(0, d) for every
// diagonal d < L, P holds the first row's values and its exclusion zone.
// Row k scores the columns l = k + d with d > e; each score serves column l
// directly and row k through the row's best, which is folded into P[k] once
// all of row k's candidates are in (rows < k have then finished with P[k]).
// `row_best` is scratch for one band of rows.
template <typename Metric>
void walk_self_join(const Metric &metric, const double *T, double *P, std::size_t L,
                    std::size_t m, std::size_t e, double *diag, double *row_best, TileShape tile) {
    constexpr bool kMax = Metric::kMaximize;
    if (L <= e + 1)
        return;
    const std::size_t rows_with_pairs = L - e - 1;  // row k has pairs iff k + e + 1 < L
    const std::size_t band = std::max<std::size_t>(tile.rows, 1);
    const std::size_t block = std::max<std::size_t>(tile.diagonals, 1);

    for (std::size_t k0 = 1; k0 < rows_with_pairs; k0 += band) {
        const std::size_t k1 = std::min(k0 + band, rows_with_pairs);
        fill(row_best, k1 - k0, kNeutral<kMax>);
        for (std::size_t d0 = e + 1; d0 < L - k0; d0 += block) {
            const std::size_t d1 = std::min(d0 + block, L - k0);
            for (std::size_t k = k0; k < k1; ++k) {
                const std::size_t d_end = std::min(d1, L - k);
                if (d_end <= d0)
                    break;  // later rows end even earlier
                row_best[k - k0] = walk_cells<Metric, true>(
                    metric, metric.row(k), T[k - 1], T[k + m - 1], diag + d0, T + k + d0 - 1,
                    T + k + d0 + m - 1, P, k + d0, d_end - d0, row_best[k - k0]);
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
// computed directly (first_column(r) returns QT(r, 0) and scores it).
//
// The walk keeps one slot per diagonal. Within a band of rows r0 .. r1-1 the
// diagonal through (r, c) sits in slot c - r + r1 - 1, so the L1 + band - 1
// slots fit the 2 * L1 doubles of the two dot-product rows; between bands the
// slots move up by the next band's height.
//
// On entry slots[first_band_rows(L1, L2, tile) + c] = QT(0, c) for c < L1 and
// P holds the first row's scores.
inline std::size_t first_band_rows(std::size_t L1, std::size_t L2, TileShape tile) {
    return std::min({std::max<std::size_t>(tile.rows, 1), L1, L2 > 1 ? L2 - 1 : std::size_t{1}});
}

template <typename Metric, typename FirstColumn>
void walk_ab_join(const Metric &metric, const double *C, const double *R, double *P,
                  std::size_t L1, std::size_t L2, std::size_t m, double *slots, TileShape tile,
                  FirstColumn &&first_column) {
    constexpr bool kMax = Metric::kMaximize;
    const std::size_t block = std::max<std::size_t>(tile.diagonals, 1);
    std::size_t band = first_band_rows(L1, L2, tile);

    for (std::size_t r0 = 1; r0 < L2;) {
        const std::size_t r1 = r0 + band;
        const std::size_t slot_count = L1 + band - 1;
        for (std::size_t s0 = 0; s0 < slot_count; s0 += block) {
            const std::size_t s1 = std::min(s0 + block, slot_count);
            for (std::size_t r = r0; r < r1; ++r) {
                const std::size_t column0_slot = r1 - 1 - r;  // slot of column 0 in row r
                std::size_t lo = std::max(s0, column0_slot);
                const std::size_t hi = std::min(s1, column0_slot + L1);
                if (lo >= hi)
                    continue;
                if (lo == column0_slot) {
                    const double dot = first_column(r);
                    slots[lo] = dot;
                    P[0] = better<kMax>(metric.first_column_score(r, dot), P[0]);
                    ++lo;
                }
                if (lo < hi) {
                    const std::size_t c = lo - column0_slot;
                    walk_cells<Metric, false>(metric, metric.row(r), R[r - 1], R[r + m - 1],
                                              slots + lo, C + c - 1, C + c + m - 1, P, c, hi - lo,
                                              0.0);
                }
            }
        }
        r0 = r1;
        if (r0 < L2) {
            // Diagonals alive at row r1 - 1 occupy slots 0 .. L1 - 1.
            band = std::min({std::max<std::size_t>(tile.rows, 1), L1, L2 - r0});
            std::memmove(slots + band, slots, L1 * sizeof(double));
        }
    }
}

}  // namespace velorin_kernels
