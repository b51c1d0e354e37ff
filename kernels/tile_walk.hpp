// Scoring a tile of the pairwise matrix, rows r0 .. r1-1 by columns
// c0 .. c1-1, with the best partner of each row and column, on the
// register-blocked walk (blocked_walk.hpp).
//
// Every diagonal starts inside the walked block from a value computed
// directly (on its first row or first column) and is carried by the metric's
// recurrence (tile_metrics.hpp). Memory is O(rows + columns).
//
// Most candidates are worse than the bests they meet, so the walk only asks
// whether any is good enough: a column vector's group maximum against the
// columns' triggers, and a row's running maximum against its trigger at the
// end of a column tile, after which the row rescans the scores it wrote to
// a small line. The judge (tile_bests.hpp) then decides, with explicit tie
// and refinement rules, candidates of a row in column order and of a column
// in row order, so the order of visits does not decide a result.
#pragma once

#include "isa_kernels.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>

#include "blocked_walk.hpp"
#include "join_common.hpp"
#include "scratch_allocator.hpp"
#include "simd.hpp"
#include "tile_bests.hpp"

namespace VELORIN_ISA_NS {

// A block's per-window values in aligned arrays (padded by a vector):
// a and b feed the metric's step, w weighs its score.
struct WindowValues {
    ScratchVector<double> a, b, w;
    explicit WindowValues(std::size_t count)
        : a(count + 2 * simd::kWide), b(count + 2 * simd::kWide), w(count + 2 * simd::kWide) {}
};

template <typename Metric, typename Judge>
struct TilePolicy {
    static constexpr bool kMaximize = Metric::kMaximize;
    static constexpr double kNeutralScore =
        kMaximize ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

    const Judge *judge;
    const double *col_a, *col_b, *col_w;  // from column `base`
    std::size_t base;
    const double *row_a, *row_b, *row_w;  // from row `row_base`
    std::size_t row_base;
    double *carried;          // carried[d - lo_diagonal] for diagonal d = l - k
    std::ptrdiff_t lo_diagonal;
    std::size_t zone;
    bool self;
    std::size_t start;        // the block's first column, where diagonals start
    const double *start_values;  // ... with these values, from row start_row
    std::size_t start_row;
    Bests rows, cols;         // the whole tile's, from tile_r0 / tile_c0
    std::size_t tile_r0, tile_c0;
    double *lines;            // kGroupRows lines of scores for rescans
    std::size_t line_width, line_base;
    // Raw Euclidean: the windows' centred sums of squares and means (rows by
    // k, columns by l), and over the current column tile the largest sum and
    // the range of means, which bound a pair's scale from above (see plain()).
    const double *row_m2, *row_mean, *col_m2, *col_mean;
    double md;
    double tile_m2_max, tile_mean_min, tile_mean_max;

    void enter_column_tile(std::size_t j0, std::size_t j1) {
        line_base = j0;
        if (kMaximize)
            return;  // the z-normalized judge needs no scale
        tile_m2_max = 0.0;
        tile_mean_min = std::numeric_limits<double>::infinity();
        tile_mean_max = -std::numeric_limits<double>::infinity();
        for (std::size_t l = j0; l < j1; ++l) {
            tile_m2_max = std::fmax(tile_m2_max, col_m2[l]);
            tile_mean_min = std::fmin(tile_mean_min, col_mean[l]);
            tile_mean_max = std::fmax(tile_mean_max, col_mean[l]);
        }
    }

    struct Row {
        simd::Wide a, b, w;
    };
    Row row(std::size_t k) const {
        using namespace simd;
        const std::size_t u = k - row_base;
        return {broadcast<Wide>(row_a[u]), broadcast<Wide>(row_b[u]), broadcast<Wide>(row_w[u])};
    }
    simd::Wide advance(simd::Wide q, const Row &r, std::size_t l) const {
        using namespace simd;
        const std::size_t u = l - base;
        return Metric::advance(q, r.a, r.b, load<Wide>(col_a + u), load<Wide>(col_b + u));
    }
    simd::Wide score(simd::Wide q, const Row &r, std::size_t l) const {
        using namespace simd;
        return Metric::score(q, r.w, load<Wide>(col_w + (l - base)));
    }
    std::size_t first_column(std::size_t k) const { return self ? k + zone + 1 : 0; }
    double *slot(std::size_t k, std::size_t l) const {
        return carried + (static_cast<std::ptrdiff_t>(l) - static_cast<std::ptrdiff_t>(k) - lo_diagonal);
    }
    std::size_t start_column() const { return start; }
    double start_value(std::size_t k) const { return start_values[k - start_row]; }
    void row_scores(std::size_t i, std::size_t l, simd::Wide c) const {
        simd::store(lines + i * line_width + (l - line_base), c);
    }

    template <bool kAll, std::size_t kRows>
    void column_scores(std::size_t l, RowVectors<kRows> c, std::size_t k0, simd::WideMask touched) const {
        using namespace simd;
        Wide top = broadcast<Wide>(kNeutralScore);
        for (std::size_t i = 0; i < kRows; ++i)
            top = better<kMaximize>(c.v[i], top);
        const double *trigger = cols.trigger + (l - tile_c0);
        int hits = movemask(kMaximize ? greater_equal(top, load<Wide>(trigger))
                                      : less_equal(top, load<Wide>(trigger)));
        if constexpr (!kAll)
            hits &= movemask(touched);
        if (hits) [[unlikely]]
            judge_columns(kRows, hits, l, k0);
    }

    // Lanes that reached their column's trigger. When none of the group's
    // candidates for a column can be refined (Judge::plain), the sequential
    // judgement comes down to the best of them (the first row on ties)
    // against the stored best, settled at once; otherwise the rows are
    // judged in order. Scores are read back from the rows' lines.
    [[gnu::noinline]] void judge_columns(std::size_t count, int hits, std::size_t l,
                                         std::size_t k0) const {
        for (std::size_t t = 0; t < simd::kWide; ++t) {
            if (!((hits >> t) & 1))
                continue;
            const std::size_t c = l + t, s = c - tile_c0;
            double top = kNeutralScore;
            std::size_t first = count;
            double row_scale = 0.0, mean_gap = 0.0;
            for (std::size_t i = 0; i < count; ++i) {
                const double x = lines[i * line_width + (c - line_base)];
                if (x != kNeutralScore && (kMaximize ? x > top : x < top)) {
                    top = x;
                    first = i;
                }
                if (!kMaximize && x != kNeutralScore) {
                    row_scale = std::fmax(row_scale, row_m2[k0 + i]);
                    mean_gap = std::fmax(mean_gap, std::fabs(row_mean[k0 + i] - col_mean[c]));
                }
            }
            if (first == count)
                continue;
            const double bound = kMaximize ? 0.0 : col_m2[c] + row_scale + md * mean_gap * mean_gap;
            if (Judge::plain(top, bound)) {
                const auto partner = static_cast<double>(k0 + first);
                if (Judge::plain_better(top, partner, cols, s))
                    Judge::plain_settle(cols, s, top, partner);
                continue;
            }
            for (std::size_t i = 0; i < count; ++i) {
                const double x = lines[i * line_width + (c - line_base)];
                if (x != kNeutralScore && Judge::reaches(x, cols.trigger[s]))
                    judge->consider(cols, s, x, k0 + i, c, k0 + i);
            }
        }
    }

    // A row whose running best reached its trigger: plain candidates come
    // down to the first column holding the best; otherwise the line is
    // judged in column order.
    void finish_rows(std::size_t k0, const simd::Wide *best, std::size_t count, std::size_t begin,
                     std::size_t end) const {
        for (std::size_t i = 0; i < count; ++i) {
            const double top = simd::reduce(best[i], [](double a, double b) { return better<kMaximize>(a, b); });
            const std::size_t s = k0 + i - tile_r0;
            if (top != kNeutralScore && Judge::reaches(top, rows.trigger[s])) [[unlikely]]
                judge_row(k0 + i, i, s, std::max(begin, first_column(k0 + i)), end, top);
        }
    }

    [[gnu::noinline]] void judge_row(std::size_t k, std::size_t i, std::size_t s, std::size_t from,
                                     std::size_t to, double top) const {
        using namespace simd;
        const double *line = lines + i * line_width;
        double bound = 0.0;
        if (!kMaximize) {
            const double gap = std::fmax(std::fabs(row_mean[k] - tile_mean_min),
                                         std::fabs(row_mean[k] - tile_mean_max));
            bound = row_m2[k] + tile_m2_max + md * gap * gap;
        }
        if (Judge::plain(top, bound)) {
            for (std::size_t l = line_base; l < to; l += kWide) {
                const Wide x = load<Wide>(line + (l - line_base)), t_top = broadcast<Wide>(top);
                int hits = movemask(mask_and(greater_equal(x, t_top), less_equal(x, t_top)));
                for (std::size_t t = 0; hits; ++t, hits >>= 1) {
                    if (!(hits & 1) || l + t < from || l + t >= to)
                        continue;
                    const auto partner = static_cast<double>(l + t);
                    if (Judge::plain_better(top, partner, rows, s))
                        Judge::plain_settle(rows, s, top, partner);
                    return;
                }
            }
            return;
        }
        // A vector of the line at a time; lanes outside the row's cells hold
        // the neutral value, which reaches no trigger worth judging.
        for (std::size_t l = line_base; l < to; l += kWide) {
            const Wide x = load<Wide>(line + (l - line_base));
            const Wide trigger = broadcast<Wide>(rows.trigger[s]);
            const int hits = movemask(kMaximize ? greater_equal(x, trigger) : less_equal(x, trigger));
            if (!hits)
                continue;
            double lane[kWide];
            lanes(x, lane);
            for (std::size_t t = 0; t < kWide; ++t) {
                const std::size_t c = l + t;
                if (((hits >> t) & 1) && c >= from && c < to && lane[t] != kNeutralScore &&
                    Judge::reaches(lane[t], rows.trigger[s]))
                    judge->consider(rows, s, lane[t], k, c, c);
            }
        }
    }
};

// The block's first row: every cell starts its diagonal with a direct value.
template <typename Policy>
void walk_start_row(const Policy &policy, std::size_t k, const double *first_row, std::size_t begin,
                    std::size_t end) {
    using namespace simd;
    const std::size_t lo = std::max(begin, policy.first_column(k));
    if (lo >= end)
        return;
    const auto row = policy.row(k);
    const Wide neutral = broadcast<Wide>(Policy::kNeutralScore);
    Wide best = neutral;
    for (std::size_t l = policy.start + (lo - policy.start) / kWide * kWide; l < end; l += kWide) {
        const WideMask cells = lanes_between(l, lo, end);
        const Wide q = load_lanes(first_row + (l - policy.start), cells);
        store_lanes(policy.slot(k, l), q, cells);
        const Wide c = select(cells, policy.score(q, row, l), neutral);
        best = better<Policy::kMaximize>(c, best);
        policy.row_scores(0, l, c);
        policy.template column_scores<false>(l, RowVectors<1>{{c}}, k, cells);
    }
    policy.finish_rows(k, &best, 1, begin, end);
}

// Walks the block rows r0 .. r1-1 by columns c0 .. c1-1 of a tile: the first
// row from `first_row` (indexed from c0), the first column's cells from
// `first_column` (indexed from r0), the rest by the recurrence, in bands of
// rows over column tiles.
template <typename Policy>
void walk_block(Policy policy, std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1,
                const double *first_row, const double *first_column, std::size_t band,
                std::size_t width, const std::atomic<bool> *stop) {
    policy.start = c0;
    policy.start_values = first_column;
    policy.start_row = r0;
    for (std::size_t j0 = c0; j0 < c1; j0 += width) {
        policy.enter_column_tile(j0, std::min(j0 + width, c1));
        walk_start_row(policy, r0, first_row, j0, std::min(j0 + width, c1));
    }
    for (std::size_t k0 = r0 + 1; k0 < r1; k0 += band) {
        if (stop && stop->load(std::memory_order_relaxed))
            return;  // asked to stop: the tile's results will be discarded
        const std::size_t k1 = std::min(k0 + band, r1);
        for (std::size_t j0 = c0; j0 < c1; j0 += width) {
            const std::size_t j1 = std::min(j0 + width, c1);
            policy.enter_column_tile(j0, j1);
            for (std::size_t g = k0; g < k1 && policy.first_column(g) < j1; g += kGroupRows)
                walk_group(policy, g, std::min(kGroupRows, k1 - g), j0, j1, c0);
        }
    }
}

}  // namespace VELORIN_ISA_NS
