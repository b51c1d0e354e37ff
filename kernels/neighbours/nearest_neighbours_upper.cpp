// The k nearest windows of a self-join, each pair visited once.
//
// A pair (k, l) with l beyond k's exclusion zone is a candidate for both
// windows, so a block of rows r0 .. r1-1 walks only the columns to the right
// of each row's zone and offers every score to two lists: the row's (partner
// l) and the column's (partner k). Rows and columns come back as separate
// lists, each finished from the windows (neighbour_lists.hpp); the package
// merges a window's lists from all blocks by exact distance, ties to the
// smaller partner, so no blocking can change a result. The walk itself is
// nearest_neighbours.cpp's: column chunks of the block's rows, one carried
// value per diagonal updated in place, restarts where the tiles restart, but
// the carried value is advanced, scored and compared with both lists'
// triggers in one pass.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "walks/join_common.hpp"
#include "walks/window_shapes.hpp"
#include "neighbours/neighbour_lists.hpp"
#include "neighbours/neighbour_scores.hpp"
#include "neighbours/neighbour_walk.hpp"
#include "rules/pair_distance.hpp"
#include "memory/scratch_allocator.hpp"
#include "simd/simd.hpp"
#include "rules/tile_metrics.hpp"
#include "rules/window_series.hpp"

namespace VELORIN_ISA_NS {
namespace {

template <typename Step>
void nearest_upper(const Step step, const velorin_rules::Metric &metric, const double *T, const double *stats,
                   const std::uint8_t *kind, std::size_t n, std::size_t m, std::size_t K, std::size_t r0,
                   std::size_t r1, const double *levels, double *row_P, std::int64_t *row_I, double *col_P,
                   std::int64_t *col_I, const std::atomic<bool> *stop, std::size_t zone) {
    using namespace simd;
    constexpr bool normalize = Step::kMaximize;
    const std::size_t windows = n - m + 1, rows = r1 - r0;
    const std::size_t e = std::min(velorin_rules::zone_or_default(zone, m), windows);
    const std::size_t first_col = velorin_rules::first_column_beyond(r0, e, windows), col_slots = windows - first_col;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < rows * K; ++i) {
        row_P[i] = kInf;
        row_I[i] = -1;
    }
    for (std::size_t i = 0; i < col_slots * K; ++i) {
        col_P[i] = kInf;
        col_I[i] = -1;
    }
    if (rows == 0 || K == 0 || col_slots == 0)
        return;
    const Series S = series_of(T, stats, kind, n, m);
    const NeighbourScores scores(S, windows, normalize);
    DiagonalCells cells(S, S, metric, r0, r1, windows);

    // Slots 0 .. rows-1: the rows; then column first_col + j in slot rows + j.
    NeighbourLists lists(rows + col_slots, K, normalize);
    for (std::size_t s = 0; s < rows + col_slots; ++s) {
        const std::size_t w = s < rows ? r0 + s : first_col + s - rows;
        const double band = scores.band(S, w, m, metric);
        lists.set_band(s, band);
        if (S.kind[w] == kWindowGap) {
            lists.close(s);  // a gap window has no neighbours
        } else if (levels && std::isfinite(levels[w])) {
            // Twice the band below the level's own score: the rounding of
            // that conversion is far smaller.
            const double d = levels[w];
            lists.set_floor(s, normalize ? 1.0 - d * d / (2.0 * static_cast<double>(m)) - 2.0 * band
                                         : sum_of_distance(d, metric.p) + 2.0 * band);
        }
    }
    const double *col_trigger = lists.triggers() + rows;  // column first_col + c at c
    const double worst = normalize ? -kInf : kInf;

    PairOffers<true> offers{lists, r0, rows, first_col, worst};
    const WindowShapes shapes(T, kind, windows, m, metric);
    auto distances = [&](std::size_t s, const std::int64_t *partners, std::size_t count, double *out) {
        shapes.distances(s < rows ? r0 + s : first_col + s - rows, shapes, partners, count, out);
    };
    auto score_of = [m, p = metric.p](double d) {
        return normalize ? 1.0 - d * d / (2.0 * static_cast<double>(m)) : sum_of_distance(d, p);
    };
    constexpr std::size_t kChunk = 512;
    for (std::size_t c0 = first_col; c0 < windows; c0 += kChunk) {
        const std::size_t c1 = std::min(c0 + kChunk, windows);
        if (stop && stop->load(std::memory_order_relaxed))
            return;
        const bool ruled_here = scores.ruled_in(c0, c1);
        for (std::size_t k = r0; k < r1; ++k) {
            const std::size_t lo = std::max(c0, k + e + 1);
            if (lo >= c1)
                break;  // later rows start further right still
            walk_row<Step, true>(step, metric, S, S, k, m, lo, c1, c1, c1, ruled_here, cells, scores, col_trigger,
                                 offers);
            if (lists.crowded())
                lists.tidy(distances, score_of);
        }
    }
    ScratchVector<double> P((rows + col_slots) * K);
    ScratchVector<std::int64_t> I((rows + col_slots) * K);
    lists.finish(P.data(), I.data(), distances);
    std::copy(P.begin(), P.begin() + rows * K, row_P);
    std::copy(I.begin(), I.begin() + rows * K, row_I);
    std::copy(P.begin() + rows * K, P.end(), col_P);
    std::copy(I.begin() + rows * K, I.end(), col_I);
}

}  // namespace

void nearest_neighbours_upper(const double *T, const double *stats, const std::uint8_t *kind, std::size_t n,
                              std::size_t m, velorin_rules::Metric metric, std::size_t neighbours, std::size_t r0,
                              std::size_t r1,
                              const double *levels, double *row_P, std::int64_t *row_I, double *col_P,
                              std::int64_t *col_I, const std::atomic<bool> *stop, std::size_t zone) {
    with_step(metric, [&](auto step) {
        nearest_upper(step, metric, T, stats, kind, n, m, neighbours, r0, r1, levels, row_P, row_I, col_P, col_I,
                      stop, zone);
    });
}

}  // namespace VELORIN_ISA_NS
