#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "walks/join_common.hpp"
#include "memory/scratch_allocator.hpp"
#include "rules/window_series.hpp"
#include "tiles/tile_bests.hpp"
#include "rules/tile_metrics.hpp"
#include "tiles/tile_walk.hpp"
#include <type_traits>

namespace VELORIN_ISA_NS {
namespace {

// For each offset t of [from, from + count), the offset of the first window at
// or after it of the given kind, or count when there is none.
void next_of_kind(const Series &S, std::size_t from, std::size_t count, std::uint8_t kind,
                  std::size_t *out) {
    std::size_t next = count;
    out[count] = count;
    for (std::size_t t = count; t-- > 0;) {
        if (S.kind[from + t] == kind)
            next = t;
        out[t] = next;
    }
}

// The constant-window rule, which the walk leaves out (constant windows have
// no shape): two constant windows are at distance 0, a constant and an
// ordinary window at sqrt(m). Every such pair of the tile is a candidate; the
// smallest partner of each kind stands for its ties. In a self-join tile,
// row k meets the columns l > k + e and column l the rows k < l - e.
void apply_constant_rule(const ZNormJudge &judge, const Series &R, const Series &C, std::size_t m,
                         bool self, std::size_t e, std::size_t r0, std::size_t r1, std::size_t c0,
                         std::size_t c1, Bests rows, Bests cols) {
    const std::size_t nr = r1 - r0, nc = c1 - c0;
    ScratchVector<std::size_t> const_col(nc + 1), ordinary_col(nc + 1), const_row(nr + 1),
        ordinary_row(nr + 1);
    next_of_kind(C, c0, nc, kWindowConstant, const_col.data());
    next_of_kind(C, c0, nc, kWindowOrdinary, ordinary_col.data());
    next_of_kind(R, r0, nr, kWindowConstant, const_row.data());
    next_of_kind(R, r0, nr, kWindowOrdinary, ordinary_row.data());
    const double md = static_cast<double>(m);

    // The partners of window `own` are the other side's offsets [from, limit)
    // from `base`; a pair's distance is known exactly: 0 or sqrt(m).
    auto offer = [&](Bests b, std::size_t slot, std::size_t own, std::uint8_t own_kind,
                     const std::size_t *next_const, const std::size_t *next_ordinary, std::size_t from,
                     std::size_t limit, std::size_t base, bool row_slot) {
        if (from >= limit)
            return;
        auto candidate = [&](std::size_t partner, double squared) {
            const std::size_t k = row_slot ? own : partner, l = row_slot ? partner : own;
            judge.decide(b, slot, judge.correlation(squared), squared, k, l, row_slot);
        };
        const std::size_t first_const = next_const[from], first_ordinary = next_ordinary[from];
        if (own_kind == kWindowConstant) {
            if (first_const < limit)
                candidate(base + first_const, 0.0);
            else if (first_ordinary < limit)
                candidate(base + first_ordinary, md);
        } else if (own_kind == kWindowOrdinary && first_const < limit) {
            candidate(base + first_const, md);
        }
    };
    for (std::size_t k = r0; k < r1; ++k) {
        const std::size_t from = self ? std::max(c0, k + e + 1) : c0;
        offer(rows, k - r0, k, R.kind[k], const_col.data(), ordinary_col.data(),
              std::min(from, c1) - c0, nc, c0, true);
    }
    for (std::size_t l = c0; l < c1; ++l) {
        const std::size_t limit = self ? (l > e ? std::min(r1, l - e) : r0) : r1;
        offer(cols, l - c0, l, C.kind[l], const_row.data(), ordinary_row.data(), 0,
              std::max(limit, r0) - r0, r0, false);
    }
}

struct TileOutput {
    double *row_distance;
    std::int64_t *row_index;
    double *col_distance;
    std::int64_t *col_index;
};

// Bands of rows and tiles of columns inside a tile: a column tile's data and
// a band's diagonals stay in cache while the band's groups pass over them.
constexpr std::size_t kBandRows = 512;
constexpr std::size_t kColumnTile = 512;

// The per-window values of windows from .. from+count-1 for the metric's
// step and score: z-normalized (df, dg, 1 / sqrt(m2)), raw (the value leaving
// and the value entering the window, 1); constant (z) and gap windows weigh
// NaN. Returns whether any window is a gap.
bool window_values(const Series &S, const velorin_rules::Metric &metric, std::size_t m, std::size_t from,
                   std::size_t count, WindowValues &out, bool fresh_three = false) {
    bool gaps = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t w = from + i;
        const bool gap = S.kind[w] == kWindowGap;
        gaps = gaps || gap;
        if (fresh_three && !metric.normalize) {
            // FreshSquaredThree's steps and first value.
            out.a[i] = S.T[w + 1] - S.T[w];
            out.b[i] = S.T[w + 2] - S.T[w];
            out.w[i] = gap ? kNan : S.T[w];
        } else if (fresh_three) {
            // The centred values as the start values take them (pair_start).
            out.a[i] = (S.T[w] - S.mean[w]) - S.mean_low[w];
            out.b[i] = (S.T[w + 1] - S.mean[w]) - S.mean_low[w];
            out.w[i] = S.kind[w] == kWindowOrdinary && S.m2[w] > 0.0 ? 1.0 / std::sqrt(S.m2[w]) : kNan;
        } else if (metric.normalize) {
            out.a[i] = S.df[w];
            out.b[i] = S.dg[w];
            out.w[i] = S.kind[w] == kWindowOrdinary && S.m2[w] > 0.0 ? 1.0 / std::sqrt(S.m2[w]) : kNan;
        } else {
            out.a[i] = w > 0 ? S.T[w - 1] : 0.0;
            out.b[i] = S.T[w + m - 1];
            out.w[i] = gap ? kNan : 1.0;
        }
    }
    return gaps;
}

void score_tile(const Series &R, const Series &C, std::size_t m, const velorin_rules::Metric &metric, bool self,
                std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1, TileOutput out,
                const std::atomic<bool> *stop, std::size_t group_rows, std::size_t first_diagonal = 0) {
    const std::size_t nr = r1 - r0, nc = c1 - c0, pad = simd::kWide;
    // The columns' bests are read a vector at a time: padded, with neutral triggers.
    ScratchVector<double> best_store(kBestArrays * (nr + nc + pad));
    double *p = best_store.data();
    const Bests rows{p, p + nr, p + 2 * nr, p + 3 * nr, p + 4 * nr};
    p += kBestArrays * nr;
    const std::size_t w = nc + pad;
    const Bests cols{p, p + w, p + 2 * w, p + 3 * w, p + 4 * w};

    // Diagonals d = l - k take part from first_diagonal on in a self-join
    // (0: beyond the default exclusion zone), all of them in an AB-join. The
    // walk sees the first diagonal as the edge of the zone, so a caller's zone
    // may be narrower or wider than the default one.
    const std::size_t zone = first_diagonal > 0 ? first_diagonal - 1 : exclusion_half_width(m);
    const auto sr0 = static_cast<std::ptrdiff_t>(r0), sr1 = static_cast<std::ptrdiff_t>(r1);
    const auto sc0 = static_cast<std::ptrdiff_t>(c0), sc1 = static_cast<std::ptrdiff_t>(c1);
    const std::ptrdiff_t min_diagonal =
        self ? static_cast<std::ptrdiff_t>(zone) + 1 : std::numeric_limits<std::ptrdiff_t>::min() / 4;
    const std::ptrdiff_t lo = std::max(sc0 - sr1 + 1, min_diagonal), hi = sc1 - 1 - sr0;

    auto run = [&](auto metric_type, const auto &judge) {
        using Metric = decltype(metric_type);
        using Judge = std::decay_t<decltype(judge)>;
        judge.reset(rows, nr);
        judge.reset(cols, nc + pad);
        if constexpr (std::is_same_v<Judge, EuclideanJudge>) {
            judge.set_bands(rows, R.mean + r0, R.m2 + r0, nr, C.mean + c0, C.m2 + c0, nc);
            judge.set_bands(cols, C.mean + c0, C.m2 + c0, nc, R.mean + r0, R.m2 + r0, nr);
        }
        if (nr == 0 || nc == 0 || lo > hi)
            return;
        constexpr bool kFresh = std::is_same_v<Metric, FreshCentredThree> || IsFreshSquaredThree<Metric>::value;
        WindowValues row_values(nr), col_values(nc, kGroupRows * (kColumnTile + pad));
        window_values(R, metric, m, r0, nr, row_values, kFresh);
        ScratchVector<double> carried(static_cast<std::size_t>(hi - lo + 1) + pad), first_row(nc + pad),
            first_column(nr + pad);
        TilePolicy<Metric, Judge> policy{metric_type, &judge, nullptr, nullptr, nullptr, 0,
                                         row_values.a, row_values.b, row_values.w, r0,
                                         carried.data(), lo, zone, self, 0, nullptr, 0,
                                         rows, cols, r0, c0, col_values.lines, kColumnTile + pad, 0,
                                         R.m2, R.mean, C.m2, C.mean, static_cast<double>(m), 0.0, 0.0, 0.0};
        // Sub-blocks between restarts, each starting its diagonals afresh
        // (values computed afresh at every cell need none).
        const auto row_cuts = kFresh ? ScratchVector<std::size_t>{0, nr} : restart_offsets(R, metric, r0, nr);
        const auto col_cuts = kFresh ? ScratchVector<std::size_t>{0, nc} : restart_offsets(C, metric, c0, nc);
        for (std::size_t j = 0; j + 1 < col_cuts.size(); ++j) {
            const std::size_t b0 = c0 + col_cuts[j], b1 = c0 + col_cuts[j + 1];
            window_values(C, metric, m, b0, b1 - b0, col_values, kFresh);
            policy.col_a = col_values.a;
            policy.col_b = col_values.b;
            policy.col_w = col_values.w;
            policy.base = b0;
            for (std::size_t i = 0; i + 1 < row_cuts.size(); ++i) {
                const std::size_t a0 = r0 + row_cuts[i], a1 = r0 + row_cuts[i + 1];
                // Start values: the first row from column a0 + lo on, the
                // first column for rows up to b0 - lo.
                const auto sa0 = static_cast<std::ptrdiff_t>(a0), sa1 = static_cast<std::ptrdiff_t>(a1);
                const auto sb0 = static_cast<std::ptrdiff_t>(b0), sb1 = static_cast<std::ptrdiff_t>(b1);
                const std::ptrdiff_t block_lo = std::max(sb0 - sa1 + 1, min_diagonal);
                if (block_lo > sb1 - 1 - sa0)
                    continue;
                const auto row_from = static_cast<std::size_t>(std::max(sb0, sa0 + block_lo));
                if (row_from < b1)
                    direct_starts(R, a0, C, metric, m, row_from, b1, first_row.data() + (row_from - b0));
                const std::ptrdiff_t column_last = std::min(sa1 - 1, sb0 - block_lo);
                if (column_last > sa0)
                    direct_starts(C, b0, R, metric, m, a0 + 1, static_cast<std::size_t>(column_last) + 1,
                                  first_column.data() + 1);
                walk_block(policy, a0, a1, b0, b1, first_row.data(), first_column.data(), kBandRows,
                           kColumnTile, group_depth(group_rows), stop);
            }
        }
    };

    if (metric.normalize) {
        const ZNormJudge judge{R.T, C.T, m};
        if (m == 3)
            run(FreshCentredThree{}, judge);
        else
            run(CentredZNorm{}, judge);
        if (nr > 0 && nc > 0)
            apply_constant_rule(judge, R, C, m, self, zone, r0, r1, c0, c1, rows, cols);
        judge.finish(rows, nr, out.row_distance, out.row_index);
        judge.finish(cols, nc, out.col_distance, out.col_index);
    } else {
        const EuclideanJudge judge{R.T, C.T, R.mean, R.m2, C.mean, C.m2, m, metric.p};
        bool gaps = false;
        for (std::size_t k = r0; k < r1 && !gaps; ++k)
            gaps = R.kind[k] == kWindowGap;
        for (std::size_t l = c0; l < c1 && !gaps; ++l)
            gaps = C.kind[l] == kWindowGap;
        with_term(metric.p, [&](auto term) {
            using Term = decltype(term);
            if (m == 3 && std::is_same_v<Term, SquareTerm> && gaps)
                run(FreshSquaredThree<true>{}, judge);
            else if (m == 3 && std::is_same_v<Term, SquareTerm>)
                run(FreshSquaredThree<false>{}, judge);
            else if (m == 1 && gaps)
                run(RawDifference<Term, true, true>{term}, judge);
            else if (m == 1)
                run(RawDifference<Term, false, true>{term}, judge);
            else if (gaps)
                run(RawDifference<Term, true>{term}, judge);
            else
                run(RawDifference<Term, false>{term}, judge);
        });
        judge.finish(rows, nr, out.row_distance, out.row_index);
        judge.finish(cols, nc, out.col_distance, out.col_index);
    }
}

}  // namespace

void selfjoin_tile(const double *T, const double *stats, const std::uint8_t *kind,
                   double *row_distance, std::int64_t *row_index, double *col_distance,
                   std::int64_t *col_index, std::size_t n, std::size_t m, velorin_rules::Metric metric,
                   std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1,
                   const std::atomic<bool> *stop, std::size_t first_diagonal, std::size_t group_rows) {
    const Series S = series_of(T, stats, kind, n, m);
    score_tile(S, S, m, metric, true, r0, r1, c0, c1,
               {row_distance, row_index, col_distance, col_index}, stop, group_rows, first_diagonal);
}

void abjoin_tile(const double *TA, const double *stats_A, const std::uint8_t *kind_A,
                 const double *TB, const double *stats_B, const std::uint8_t *kind_B,
                 double *row_distance, std::int64_t *row_index, double *col_distance,
                 std::int64_t *col_index, std::size_t nA, std::size_t nB, std::size_t m,
                 velorin_rules::Metric metric, std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1,
                 const std::atomic<bool> *stop, std::size_t group_rows) {
    score_tile(series_of(TA, stats_A, kind_A, nA, m), series_of(TB, stats_B, kind_B, nB, m), m,
               metric, false, r0, r1, c0, c1,
               {row_distance, row_index, col_distance, col_index}, stop, group_rows);
}

}  // namespace VELORIN_ISA_NS
