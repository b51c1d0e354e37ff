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

#include "simd/isa_kernels.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>

#include "walks/blocked_walk.hpp"
#include "walks/join_common.hpp"
#include "memory/scratch_allocator.hpp"
#include "simd/simd.hpp"
#include "tiles/tile_bests.hpp"

namespace VELORIN_ISA_NS {

// Window statistics are finite (gaps are filled), so plain comparisons do:
// std::fmax's NaN rules cost a library call per value on the hot path.
inline double larger(double a, double b) { return a > b ? a : b; }
inline double smaller(double a, double b) { return a < b ? a : b; }

// A block's per-window values (padded by a vector): a and b feed the
// metric's step, w weighs its score; and, for the columns, the lines of
// scores the group's rows write. The walk stores a row's scores at column l
// and then reads the next row's inputs at column l: if the two addresses
// shared their low twelve bits, the core would take the load for one that
// depends on the store and wait. So all four live in one buffer, a quarter
// of a 4 KiB page apart (whatever the allocator returns), rather than at
// whatever offsets separate allocations happen to get.
struct WindowValues {
    ScratchVector<double> store;
    double *a, *b, *w, *lines;
    explicit WindowValues(std::size_t count, std::size_t line_values = 0) {
        // A multiple of 512 doubles (4 KiB) plus a quarter page.
        const std::size_t part = (count + 2 * simd::kWide + 511) / 512 * 512 + 128;
        store.assign(3 * part + line_values, 0.0);
        a = store.data();
        b = a + part;
        w = b + part;
        lines = w + part;
    }
};

template <typename Metric, typename Judge>
struct TilePolicy {
    static constexpr bool kMaximize = Metric::kMaximize;
    static constexpr double kNeutralScore =
        kMaximize ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

    Metric metric;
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
    // Raw: the windows' centred sums of squares and means (rows by k,
    // columns by l), and over the current column tile the largest sum and
    // the range of means, which bound a pair's Euclidean scale from above
    // (the judge maps it to its exponent's, see plain()).
    const double *row_m2, *row_mean, *col_m2, *col_mean;
    double md;
    double tile_m2_max, tile_mean_min, tile_mean_max;
    // Where the judgements this policy's walk calls out to run: an equal
    // policy whose address may be handed around (see walk_groups); set by
    // walk_block before any walk.
    const TilePolicy *judging = nullptr;
    void calls_out_through(const TilePolicy *other) { judging = other; }

    void enter_column_tile(std::size_t j0, std::size_t j1) {
        line_base = j0;
        if (kMaximize)
            return;  // the z-normalized judge needs no scale
        tile_m2_max = 0.0;
        tile_mean_min = std::numeric_limits<double>::infinity();
        tile_mean_max = -std::numeric_limits<double>::infinity();
        for (std::size_t l = j0; l < j1; ++l) {
            tile_m2_max = larger(tile_m2_max, col_m2[l]);
            tile_mean_min = smaller(tile_mean_min, col_mean[l]);
            tile_mean_max = larger(tile_mean_max, col_mean[l]);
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
        if constexpr (IsFreshSquaredThree<Metric>::value)
            return metric.advance_with(r.a, r.b, r.w, load<Wide>(col_a + u), load<Wide>(col_b + u),
                                       load<Wide>(col_w + u));
        else
            return metric.advance(q, r.a, r.b, load<Wide>(col_a + u), load<Wide>(col_b + u));
    }
    simd::Wide score(simd::Wide q, const Row &r, std::size_t l) const {
        using namespace simd;
        return metric.score(q, r.w, load<Wide>(col_w + (l - base)));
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
        const Wide top = group_best<kMaximize>(c);
        const double *trigger = cols.trigger + (l - tile_c0);
        int hits = movemask(kMaximize ? greater_equal(top, load<Wide>(trigger))
                                      : less_equal(top, load<Wide>(trigger)));
        if constexpr (!kAll)
            hits &= movemask(touched);
        if (hits) [[unlikely]] {
            if constexpr (kAll && kRows == 1 && !kMaximize)
                settle_single_row(hits, l, k0, top);
            else if constexpr (kAll)
                judging->template settle_columns<kRows>(hits, l, k0);
            else
                judging->judge_columns(kRows, hits, l, k0);
        }
    }

    // The lanes `fast` of column slots s .. s+W-1 take `top` from the rows
    // `partner`, plain (not recomputed), with their triggers beside them.
    [[gnu::always_inline]] inline void settle_lanes(int fast, std::size_t s, simd::Wide top, simd::Wide partner,
                                                     simd::Wide score, simd::Wide band) const {
        using namespace simd;
        const WideMask lanes_fast = lanes_of(fast);
        store(cols.score + s, select(lanes_fast, top, score));
        store(cols.index + s, select(lanes_fast, partner, load<Wide>(cols.index + s)));
        store(cols.refined + s, select(lanes_fast, broadcast<Wide>(kNan), load<Wide>(cols.refined + s)));
        store(cols.trigger + s, select(lanes_fast, Judge::trigger_of(top, band), load<Wide>(cols.trigger + s)));
    }

    // settle_columns for a group of one row, in line: the row's score is the
    // group's best and has no company, so the lanes whose score clearly
    // beats the stored best settle on it at once, and only the rest are
    // judged. Raw distances on drifting data reach here for most vectors
    // (each row lowers the bests of the columns ahead of it), where a call
    // that reloads the scores costs as much again as the walk; z-normalized
    // bests settle early, and there the larger loop would cost more than the
    // rare calls.
    [[gnu::always_inline]] inline void settle_single_row(int hits, std::size_t l, std::size_t k0,
                                                          simd::Wide top) const {
        using namespace simd;
        Wide bound = broadcast<Wide>(0.0);
        if constexpr (!kMaximize) {
            const Wide d = sub(broadcast<Wide>(row_mean[k0]), load<Wide>(col_mean + l));
            bound = add(add(load<Wide>(col_m2 + l), broadcast<Wide>(row_m2[k0])), mul(mul(broadcast<Wide>(md), d), d));
        }
        const std::size_t s = l - tile_c0;
        const Wide score = load<Wide>(cols.score + s), band = load<Wide>(cols.band + s);
        const int fast = hits & judge->settles_at_once(top, broadcast<Wide>(kNeutralScore), score, band, bound);
        if (fast)
            settle_lanes(fast, s, top, broadcast<Wide>(static_cast<double>(k0)), score, band);
        if (const int rest = hits & ~fast) [[unlikely]]
            judging->judge_columns(1, rest, l, k0);
    }

    // Columns whose group of rows (every lane a cell) reached the trigger.
    // Where the group's best clearly beats the stored best and no other row
    // comes within the band of it, the sequential judgement comes down to
    // that row, and those lanes settle together; this is the common case
    // when bests keep improving row after row (raw distances on drifting
    // data). The rest go to judge_columns. The scores are read back from the
    // rows' lines, so that the hot loop hands over no vectors.
    template <std::size_t kRows>
    [[gnu::noinline]] void settle_columns(int hits, std::size_t l, std::size_t k0) const {
        using namespace simd;
        const Wide neutral = broadcast<Wide>(kNeutralScore);
        RowVectors<kRows> c;
        Wide top = neutral;
        for (std::size_t i = 0; i < kRows; ++i) {
            c.v[i] = load<Wide>(lines + i * line_width + (l - line_base));
            top = better<kMaximize>(c.v[i], top);
        }
        Wide first = broadcast<Wide>(static_cast<double>(kRows));
        for (std::size_t i = kRows; i-- > 0;)
            first = select(equal(c.v[i], top), broadcast<Wide>(static_cast<double>(i)), first);
        Wide second = neutral;
        for (std::size_t i = 0; i < kRows; ++i)
            second = better<kMaximize>(select(equal(first, broadcast<Wide>(static_cast<double>(i))), neutral, c.v[i]),
                                       second);
        Wide bound = broadcast<Wide>(0.0);
        if constexpr (!kMaximize) {
            // The same bound as judge_columns computes lane by lane.
            double row_scale = 0.0;
            for (std::size_t i = 0; i < kRows; ++i)
                row_scale = larger(row_scale, row_m2[k0 + i]);
            const Wide col_mean_l = load<Wide>(col_mean + l);
            Wide gap = broadcast<Wide>(0.0);
            for (std::size_t i = 0; i < kRows; ++i) {
                const Wide d = sub(broadcast<Wide>(row_mean[k0 + i]), col_mean_l);
                gap = better_max(better_max(d, sub(broadcast<Wide>(0.0), d)), gap);
            }
            bound = add(add(load<Wide>(col_m2 + l), broadcast<Wide>(row_scale)),
                        mul(mul(broadcast<Wide>(md), gap), gap));
        }
        const std::size_t s = l - tile_c0;
        const Wide score = load<Wide>(cols.score + s), band = load<Wide>(cols.band + s);
        const int fast = hits & judge->settles_at_once(top, second, score, band, bound);
        if (fast)
            settle_lanes(fast, s, top, add(broadcast<Wide>(static_cast<double>(k0)), first), score, band);
        if (const int rest = hits & ~fast)
            judge_columns(kRows, rest, l, k0);
    }

    // Lanes that reached their column's trigger. When none of the group's
    // candidates for a column can be recomputed (Judge::plain), and the best
    // of them (the first row on ties) clearly beats the stored best with no
    // other candidate within the band of it, the sequential judgement comes
    // down to that one, settled at once; otherwise the rows are judged in
    // order. Scores are read back from the rows' lines.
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
                    row_scale = larger(row_scale, row_m2[k0 + i]);
                    mean_gap = larger(mean_gap, std::fabs(row_mean[k0 + i] - col_mean[c]));
                }
            }
            if (first == count)
                continue;
            const double bound = kMaximize ? 0.0 : col_m2[c] + row_scale + md * mean_gap * mean_gap;
            if (judge->plain(top, bound) && Judge::clearly_better(top, cols, s)) {
                bool alone = true;
                for (std::size_t i = 0; i < count && alone; ++i) {
                    const double x = lines[i * line_width + (c - line_base)];
                    alone = i == first || x == kNeutralScore || !Judge::near(x, top, cols, s);
                }
                if (alone) {
                    Judge::plain_settle(cols, s, top, static_cast<double>(k0 + first));
                    continue;
                }
            }
            for (std::size_t i = 0; i < count; ++i) {
                const double x = lines[i * line_width + (c - line_base)];
                if (x != kNeutralScore && Judge::reaches(x, cols.trigger[s]))
                    judge->consider(cols, s, x, k0 + i, c, false);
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
            const double gap = larger(std::fabs(row_mean[k] - tile_mean_min),
                                         std::fabs(row_mean[k] - tile_mean_max));
            bound = row_m2[k] + tile_m2_max + md * gap * gap;
        }
        // Plain candidates whose best clearly wins and stands alone within
        // the band come down to that one cell. The scan for company tests
        // four vectors of the line at a time: near cells are rare.
        if (judge->plain(top, bound) && Judge::clearly_better(top, rows, s)) {
            const Wide limit = broadcast<Wide>(kMaximize ? top - rows.band[s] : top + rows.band[s]);
            auto near_cells = [&](std::size_t l) {
                const Wide x = load<Wide>(line + (l - line_base));
                return kMaximize ? greater_equal(x, limit) : less_equal(x, limit);
            };
            std::size_t winner = to, company = 0;
            auto count = [&](std::size_t l) {
                for (int hits = movemask(near_cells(l)), t = 0; hits; ++t, hits >>= 1) {
                    const std::size_t c = l + static_cast<std::size_t>(t);
                    if ((hits & 1) && c >= from && c < to) {
                        ++company;
                        winner = c;
                    }
                }
            };
            const std::size_t vectors_end = line_base + (to - line_base + kWide - 1) / kWide * kWide;
            std::size_t l = line_base;
            for (; l + 4 * kWide <= vectors_end && company < 2; l += 4 * kWide) {
                const auto any = mask_or(mask_or(near_cells(l), near_cells(l + kWide)),
                                         mask_or(near_cells(l + 2 * kWide), near_cells(l + 3 * kWide)));
                if (movemask(any))
                    for (std::size_t j = 0; j < 4; ++j)
                        count(l + j * kWide);
            }
            for (; l < vectors_end && company < 2; l += kWide)
                count(l);
            if (company == 1 && line[winner - line_base] == top) {
                Judge::plain_settle(rows, s, top, static_cast<double>(winner));
                return;
            }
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
                    judge->consider(rows, s, lane[t], k, c, true);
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
                std::size_t width, std::size_t depth, const std::atomic<bool> *stop) {
    policy.start = c0;
    policy.start_values = first_column;
    policy.start_row = r0;
    policy.calls_out_through(&policy);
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
            walk_groups(policy, k0, k1, depth, j0, j1, c0);
        }
    }
}

}  // namespace VELORIN_ISA_NS
