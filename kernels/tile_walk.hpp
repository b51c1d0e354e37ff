// Scoring one rectangular tile of the pairwise matrix, rows r0 .. r1-1 by
// columns c0 .. c1-1, with the best partner of each row and column.
//
// Every diagonal starts inside the tile from a value computed directly (on
// the tile's first row or first column) and is carried by the metric's
// recurrence (tile_metrics.hpp). Memory is O(rows + columns). Bands of rows
// pass over blocks of diagonals, so a block's data stays in cache.
//
// Most candidates are worse than the bests they meet: a column's best is
// looked at only when a lane reaches its trigger, and a row keeps a plain
// running best over each stretch of its cells, rescanning the stretch (from
// the carried values it just left) only when that reached the row's trigger.
// The judge (tile_bests.hpp) then decides, with explicit tie and refinement
// rules, so the order of visits does not decide a result.
#pragma once

#include <algorithm>
#include <cstddef>

#include "join_common.hpp"
#include "join_tiling.hpp"
#include "simd.hpp"
#include "tile_bests.hpp"

namespace velorin_kernels {

template <bool kMaximize, typename V>
inline auto tile_reaches(V candidate, V trigger) {
    if constexpr (kMaximize)
        return simd::greater_equal(candidate, trigger);
    else
        return simd::less_equal(candidate, trigger);
}

// The lanes of a column step that reached their columns' triggers, in
// column order. Out of line: it runs rarely, and inlined it would crowd the
// loop's registers.
template <typename Judge>
[[gnu::noinline]] void judge_lanes(const Judge &judge, __m256d scores, int hits, Bests cols,
                                   std::size_t t, std::size_t k, std::size_t j) {
    double lane[4];
    simd::lanes(scores, lane);
    for (int u = 0; u < 4; ++u)
        if ((hits >> u) & 1)
            judge.consider(cols, t + static_cast<std::size_t>(u), lane[u], k, j + t + u, k);
}

// Some cell of row k's stretch reached the row's trigger: judge the cells in
// column order, rescoring them from the carried values the stretch left.
template <typename Metric, typename Judge>
[[gnu::noinline]] void judge_row(const Metric &, const Judge &judge, const typename Metric::Row &row,
                                 const typename Metric::Columns &columns, const double *carried,
                                 std::size_t count, Bests rows, std::size_t row_slot,
                                 std::size_t k, std::size_t j) {
    using namespace simd;
    constexpr bool kMax = Metric::kMaximize;
    std::size_t u = 0;
    const auto r4 = Metric::template lanes<__m256d>(row);
    for (; u + 4 <= count; u += 4) {
        const __m256d c = Metric::score(load<__m256d>(carried + u), r4, columns, u);
        int hits = movemask(tile_reaches<kMax>(c, broadcast<__m256d>(rows.trigger[row_slot])));
        if (!hits)
            continue;
        double lane[4];
        lanes(c, lane);
        for (int v = 0; v < 4; ++v)
            if (((hits >> v) & 1) && Judge::reaches(lane[v], rows.trigger[row_slot]))
                judge.consider(rows, row_slot, lane[v], k, j + u + v, j + u + v);
    }
    const auto r1 = Metric::template lanes<double>(row);
    for (; u < count; ++u) {
        const double c = Metric::score(carried[u], r1, columns, u);
        if (Judge::reaches(c, rows.trigger[row_slot]))
            judge.consider(rows, row_slot, c, k, j + u, j + u);
    }
}

// Row k's cells in columns j .. j+count-1. carried[t] holds the value of the
// diagonal through column j + t: for kStarts a directly computed start, else
// the previous row's value, which this row advances and stores back.
// `cols` is the column bests' slice starting at column j.
template <bool kStarts, typename Metric, typename Judge>
inline void walk_stretch(const Metric &metric, const Judge &judge, std::size_t k, std::size_t j,
                         std::size_t count, double *carried, Bests cols, Bests rows,
                         std::size_t row_slot) {
    using namespace simd;
    constexpr bool kMax = Metric::kMaximize;
    const auto row = metric.row(k);
    // Local copies, so that the stores below cannot make the compiler reload them.
    const typename Metric::Columns columns = metric.columns(j);
    double *const col_trigger = cols.trigger;
    const double neutral = kMax ? -kInf : kInf;

    double row_best = neutral;
    std::size_t t = 0;
    if (count >= 4) {
        const auto r4 = Metric::template lanes<__m256d>(row);
        // Two running maxima, alternating, halve the dependency chain.
        __m256d acc[2] = {broadcast<__m256d>(neutral), broadcast<__m256d>(neutral)};
        auto step = [&](std::size_t t, __m256d &a) {
            __m256d q = load<__m256d>(carried + t);
            if constexpr (!kStarts) {
                q = Metric::advance(q, r4, columns, t);
                store(carried + t, q);
            }
            const __m256d c = Metric::score(q, r4, columns, t);
            const int hits = movemask(tile_reaches<kMax>(c, load<__m256d>(col_trigger + t)));
            if (hits) [[unlikely]]
                judge_lanes(judge, c, hits, cols, t, k, j);
            a = better<kMax>(c, a);
        };
        for (; t + 8 <= count; t += 8) {
            step(t, acc[0]);
            step(t + 4, acc[1]);
        }
        if (t + 4 <= count) {
            step(t, acc[0]);
            t += 4;
        }
        double lane[8];
        lanes(acc[0], lane);
        lanes(acc[1], lane + 4);
        for (double x : lane)
            row_best = better<kMax>(x, row_best);
    }
    const auto r1 = Metric::template lanes<double>(row);
    for (; t < count; ++t) {
        double q = carried[t];
        if constexpr (!kStarts) {
            q = Metric::advance(q, r1, columns, t);
            carried[t] = q;
        }
        const double c = Metric::score(q, r1, columns, t);
        if (Judge::reaches(c, col_trigger[t])) [[unlikely]]
            judge.consider(cols, t, c, k, j + t, k);
        row_best = better<kMax>(c, row_best);
    }
    if (Judge::reaches(row_best, rows.trigger[row_slot])) [[unlikely]]
        judge_row(metric, judge, row, columns, carried, count, rows, row_slot, k, j);
}

// Walks the tile. Diagonals d = l - k take part from min_diagonal on (the
// self-join's exclusion zone; any very negative number for an AB-join).
// first_row[l - c0] is the start value of (r0, l), first_column[k - r0] that
// of (k, c0); only those on taking-part diagonals are read.
template <typename Metric, typename Judge>
void walk_tile(const Metric &metric, const Judge &judge, std::size_t r0, std::size_t r1,
               std::size_t c0, std::size_t c1, std::ptrdiff_t min_diagonal,
               const double *first_row, const double *first_column, double *carried_store,
               Bests rows, Bests cols, TileShape shape) {
    const auto sr0 = static_cast<std::ptrdiff_t>(r0), sr1 = static_cast<std::ptrdiff_t>(r1);
    const auto sc0 = static_cast<std::ptrdiff_t>(c0), sc1 = static_cast<std::ptrdiff_t>(c1);
    const std::ptrdiff_t lo = std::max(sc0 - sr1 + 1, min_diagonal);
    const std::ptrdiff_t hi = sc1 - 1 - sr0;
    if (r0 >= r1 || c0 >= c1 || lo > hi)
        return;
    double *carried = carried_store - lo;  // carried[d] for d in lo .. hi

    const std::size_t band = std::max<std::size_t>(shape.rows, 1);
    const auto block = static_cast<std::ptrdiff_t>(std::max<std::size_t>(shape.diagonals, 1));
    for (std::size_t k0 = r0; k0 < r1; k0 += band) {
        const std::size_t k1 = std::min(k0 + band, r1);
        for (std::ptrdiff_t d0 = lo; d0 <= hi; d0 += block) {
            const std::ptrdiff_t d1 = std::min(d0 + block - 1, hi);  // inclusive
            for (std::size_t k = k0; k < k1; ++k) {
                const auto sk = static_cast<std::ptrdiff_t>(k);
                // Row k meets columns c0 .. c1-1, i.e. diagonals c0-k .. c1-1-k.
                std::ptrdiff_t a = std::max(d0, sc0 - sk);
                const std::ptrdiff_t b = std::min(d1, sc1 - 1 - sk);
                if (a > b)
                    continue;
                const std::size_t slot = k - r0;
                if (k == r0) {
                    // Every diagonal through the first row starts here.
                    for (std::ptrdiff_t d = a; d <= b; ++d)
                        carried[d] = first_row[sk + d - sc0];
                    const auto j = static_cast<std::size_t>(sk + a);
                    walk_stretch<true>(metric, judge, k, j, static_cast<std::size_t>(b - a + 1),
                                       &carried[a], cols.slice(j - c0), rows, slot);
                    continue;
                }
                if (a == sc0 - sk) {
                    // The diagonal through (k, c0) starts on the first column.
                    carried[a] = first_column[slot];
                    walk_stretch<true>(metric, judge, k, c0, 1, &carried[a], cols, rows, slot);
                    ++a;
                }
                if (a > b)
                    continue;
                const auto j = static_cast<std::size_t>(sk + a);
                walk_stretch<false>(metric, judge, k, j, static_cast<std::size_t>(b - a + 1),
                                    &carried[a], cols.slice(j - c0), rows, slot);
            }
        }
    }
}

}  // namespace velorin_kernels
