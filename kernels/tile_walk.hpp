// Scoring one rectangular tile of the pairwise matrix, rows r0 .. r1-1 by
// columns c0 .. c1-1, with the index of each window's best partner.
//
// Every diagonal starts inside the tile from a directly computed dot product
// (the tile's first row or first column, both from the direct sliding dot
// product) and is carried by the same recurrence as the full joins. Memory is
// O(rows + columns): the first row, the first column and one value per
// diagonal. Within the tile, bands of rows pass over blocks of diagonals, so
// the block's data stays in cache.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "diagonal_walk.hpp"
#include "scratch_allocator.hpp"
#include "simd.hpp"
#include "velorin_kernels.hpp"

namespace velorin_kernels {

struct TileBest {
    double *score;  // best score per window (correlation or squared distance)
    double *index;  // its partner, as a double (exact below 2^53); -1 for none
};

template <bool kMaximize, typename V>
inline auto improves(V candidate, V stored) {
    if constexpr (kMaximize)
        return simd::greater(candidate, stored);
    else
        return simd::less(candidate, stored);
}

// One row's stretch of cells, columns j .. j + count - 1, of row k: like
// walk_cells, plus the partner indices. kStarts says whether the stretch is
// made of diagonal starts (the tile's first row: dots already hold the direct
// values) or of continuations (the recurrence advances dots).
// Once the bests are good, improvements are rare: a column's index is only
// written in the (rare) steps where one of its lanes improves, and the row
// keeps a plain running maximum; only when the stretch beat the row's best is
// the stretch scanned again (from the dot products it left behind) for the
// column that did it.
template <bool kStarts, typename Metric>
inline void walk_tile_cells(const Metric &metric_ref, const typename Metric::Row &row, double x_leave,
                            double x_enter, double *dots, const double *leave, const double *enter,
                            std::size_t k, std::size_t j, std::size_t count, TileBest cols,
                            double &row_score, double &row_index) {
    using namespace simd;
    constexpr bool kMax = Metric::kMaximize;
    const Metric metric = metric_ref;  // no reloads through the stores below
    auto cells = [&](auto tag, std::size_t t, const auto &row_lanes, auto leave_v, auto enter_v,
                     auto row_k, auto &acc) {
        using V = decltype(tag);
        V q = load<V>(dots + t);
        if constexpr (!kStarts) {
            q = fnmadd(leave_v, load<V>(leave + t), q);
            q = fmadd(enter_v, load<V>(enter + t), q);
            store(dots + t, q);
        }
        const V c = metric.template score<V>(row_lanes, q, j + t);
        const V stored = load<V>(cols.score + t);
        const auto column_better = improves<kMax>(c, stored);
        if (any(column_better)) {
            store(cols.score + t, select(column_better, c, stored));
            store(cols.index + t, select(column_better, row_k, load<V>(cols.index + t)));
        }
        acc = better<kMax>(c, acc);  // NaN never enters
    };

    double best = row_score;
    std::size_t t = 0;
    if (count >= 4) {
        const auto row4 = Metric::template lanes<__m256d>(row);
        const __m256d leave4 = broadcast<__m256d>(x_leave), enter4 = broadcast<__m256d>(x_enter);
        const __m256d row_k = broadcast<__m256d>(static_cast<double>(k));
        __m256d acc = broadcast<__m256d>(row_score);
        for (; t + 4 <= count; t += 4)
            cells(__m256d{}, t, row4, leave4, enter4, row_k, acc);
        double lane[4];
        lanes(acc, lane);
        for (double x : lane)
            best = better<kMax>(x, best);
    }
    const auto row1 = Metric::template lanes<double>(row);
    for (; t < count; ++t)
        cells(double{}, t, row1, x_leave, x_enter, static_cast<double>(k), best);
    if (!improves<kMax>(best, row_score))
        return;
    // The first column of the stretch with that score; the vector and the
    // scalar scores have the same bits.
    row_score = best;
    std::size_t u = 0;
    if (count >= 4) {
        const auto row4 = Metric::template lanes<__m256d>(row);
        const __m256d target = broadcast<__m256d>(best);
        for (; u + 4 <= count; u += 4) {
            const __m256d c = metric.template score<__m256d>(row4, load<__m256d>(dots + u), j + u);
            const int hits = _mm256_movemask_pd(_mm256_cmp_pd(c, target, _CMP_EQ_OQ));
            if (hits) {
                row_index = static_cast<double>(j + u + static_cast<std::size_t>(__builtin_ctz(hits)));
                return;
            }
        }
    }
    for (; u < count; ++u) {
        if (metric.template score<double>(row1, dots[u], j + u) == best) {
            row_index = static_cast<double>(j + u);
            return;
        }
    }
}

// Scores the tile. R and C are the row and column series (the same one in a
// self-join, where only diagonals l - k >= min_diagonal take part). rows and
// cols receive the best score and partner of each of the tile's rows and
// columns, starting from the neutral value and -1.
template <typename Metric>
void walk_tile(const Metric &metric, const double *R, const double *C, std::size_t m,
               std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1,
               std::ptrdiff_t min_diagonal, TileBest rows, TileBest cols, TileShape tile) {
    constexpr bool kMax = Metric::kMaximize;
    const std::size_t R_count = r1 - r0, C_count = c1 - c0;
    fill(rows.score, R_count, kNeutral<kMax>);
    fill(rows.index, R_count, -1.0);
    fill(cols.score, C_count, kNeutral<kMax>);
    fill(cols.index, C_count, -1.0);
    if (R_count == 0 || C_count == 0)
        return;

    // Diagonal delta = l - k; in this tile delta runs over [lo, hi].
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(
        static_cast<std::ptrdiff_t>(c0) - static_cast<std::ptrdiff_t>(r1) + 1, min_diagonal);
    const std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(c1) - 1 - static_cast<std::ptrdiff_t>(r0);
    if (lo > hi)
        return;

    ScratchVector<double> first_row(C_count), first_column(R_count), dots(hi - lo + 1);
    sliding_dot_product_naive(C + c0, R + r0, first_row.data(), C_count + m - 1, m);
    sliding_dot_product_naive(R + r0, C + c0, first_column.data(), R_count + m - 1, m);

    const std::size_t band = std::max<std::size_t>(tile.rows, 1);
    const std::ptrdiff_t block = static_cast<std::ptrdiff_t>(std::max<std::size_t>(tile.diagonals, 1));
    for (std::size_t k0 = r0; k0 < r1; k0 += band) {
        const std::size_t k1 = std::min(k0 + band, r1);
        for (std::ptrdiff_t d0 = lo; d0 <= hi; d0 += block) {
            const std::ptrdiff_t d1 = std::min(d0 + block - 1, hi);  // inclusive
            for (std::size_t k = k0; k < k1; ++k) {
                const std::ptrdiff_t ks = static_cast<std::ptrdiff_t>(k);
                // Row k reaches columns c0 .. c1-1, i.e. diagonals c0-k .. c1-1-k.
                std::ptrdiff_t a = std::max(d0, static_cast<std::ptrdiff_t>(c0) - ks);
                const std::ptrdiff_t b = std::min(d1, static_cast<std::ptrdiff_t>(c1) - 1 - ks);
                if (a > b)
                    continue;
                const auto row = metric.row(k);
                double &row_score = rows.score[k - r0];
                double &row_index = rows.index[k - r0];
                if (k == r0) {
                    // Every diagonal through the first row starts here.
                    for (std::ptrdiff_t d = a; d <= b; ++d)
                        dots[d - lo] = first_row[ks + d - c0];
                    const std::size_t j = static_cast<std::size_t>(ks + a);
                    walk_tile_cells<true>(metric, row, 0.0, 0.0, &dots[a - lo], nullptr, nullptr,
                                          k, j, static_cast<std::size_t>(b - a + 1),
                                          {cols.score + (j - c0), cols.index + (j - c0)},
                                          row_score, row_index);
                    continue;
                }
                if (a == static_cast<std::ptrdiff_t>(c0) - ks) {
                    // The diagonal through (k, c0) starts at the first column.
                    dots[a - lo] = first_column[k - r0];
                    walk_tile_cells<true>(metric, row, 0.0, 0.0, &dots[a - lo], nullptr, nullptr,
                                          k, c0, 1, {cols.score, cols.index}, row_score,
                                          row_index);
                    ++a;
                }
                if (a > b)
                    continue;
                const std::size_t j = static_cast<std::size_t>(ks + a);
                walk_tile_cells<false>(metric, row, R[k - 1], R[k + m - 1], &dots[a - lo],
                                       C + j - 1, C + j + m - 1, k, j,
                                       static_cast<std::size_t>(b - a + 1),
                                       {cols.score + (j - c0), cols.index + (j - c0)}, row_score,
                                       row_index);
            }
        }
    }
}

}  // namespace velorin_kernels
