// The k nearest windows of every row window: a self-join (partners outside
// the exclusion zone) or an AB-join (every window of the other series).
//
// Column chunks of a block of rows, each row over the chunk in turn: a pair's
// value is carried along its diagonal by the tiles' recurrences
// (tile_metrics.hpp), in one slot per diagonal that the block's rows update in
// place, and restarted from direct values where the tiles restart them. A
// row's score of a column is what the tiles compare (z-normalized: the
// correlation, larger is nearer; raw: the squared distance, smaller is
// nearer), and the row's list (neighbour_lists.hpp) keeps every column that
// may be among its k nearest and finishes them from the windows. Results
// depend on the windows alone, not on blocks, threads or workers. Self-joins
// in the package go through nearest_neighbours_upper.cpp, which visits each
// pair once; this walk serves AB-joins and checks that one.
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

// The metric's step is a template parameter, so that the hot loops carry no
// test of it.
template <typename Step>
void nearest_rows(const Step step, const velorin_rules::Metric &metric, const double *TA, const double *stats_A,
                  const std::uint8_t *kind_A, const double *TB, const double *stats_B, const std::uint8_t *kind_B,
                  std::size_t nA, std::size_t nB, std::size_t m, bool self, std::size_t neighbours, std::size_t r0,
                  std::size_t r1, double *P, std::int64_t *I, const std::atomic<bool> *stop, std::size_t zone) {
    using namespace simd;
    constexpr bool normalize = Step::kMaximize;
    const std::size_t rows = r1 - r0, K = neighbours;
    for (std::size_t i = 0; i < rows * K; ++i) {
        P[i] = std::numeric_limits<double>::infinity();
        I[i] = -1;
    }
    if (rows == 0 || K == 0)
        return;
    const Series R = series_of(TA, stats_A, kind_A, nA, m);
    const Series C = self ? R : series_of(TB, stats_B, kind_B, nB, m);
    const std::size_t cols = (self ? nA : nB) - m + 1;
    // A zone past the last window leaves every pair out; clamped, its sums stay in range.
    const std::size_t e = self ? std::min(velorin_rules::zone_or_default(zone, m), cols) : 0;
    const NeighbourScores scores(C, cols, normalize);
    DiagonalCells cells(R, C, metric, r0, r1, cols);

    NeighbourLists lists(rows, K, normalize);
    for (std::size_t u = 0; u < rows; ++u) {
        lists.set_band(u, scores.band(R, r0 + u, m, metric));
        if (R.kind[r0 + u] == kWindowGap)
            lists.close(u);  // a gap window has no neighbours
    }

    PairOffers<false> offers{lists, r0, rows, 0, normalize ? -std::numeric_limits<double>::infinity()
                                                           : std::numeric_limits<double>::infinity()};
    const WindowShapes row_shapes(TA, kind_A, nA - m + 1, m, metric);
    const WindowShapes col_shapes = self ? WindowShapes(TA, kind_A, 0, m, metric)
                                         : WindowShapes(TB, kind_B, cols, m, metric);
    const WindowShapes &partners = self ? row_shapes : col_shapes;
    auto distances = [&](std::size_t u, const std::int64_t *l, std::size_t count, double *out) {
        row_shapes.distances(r0 + u, partners, l, count, out);
    };
    auto score_of = [m, p = metric.p](double d) {
        return normalize ? 1.0 - d * d / (2.0 * static_cast<double>(m)) : sum_of_distance(d, p);
    };
    constexpr std::size_t kChunk = 512;
    for (std::size_t c0 = 0; c0 < cols; c0 += kChunk) {
        const std::size_t c1 = std::min(c0 + kChunk, cols);
        if (stop && stop->load(std::memory_order_relaxed))
            return;
        const bool ruled_here = scores.ruled_in(c0, c1);
        for (std::size_t k = r0; k < r1; ++k) {
            const std::size_t zone_lo = self ? std::min(std::max(k > e ? k - e : 0, c0), c1) : c1;
            const std::size_t zone_hi = self ? std::max(std::min(k + e + 1, c1), zone_lo) : c1;
            walk_row<Step, false>(step, metric, R, C, k, m, c0, c1, zone_lo, zone_hi, ruled_here, cells, scores,
                                  nullptr, offers);
            if (lists.crowded())
                lists.tidy(distances, score_of);
        }
    }
    lists.finish(P, I, distances);
}

}  // namespace

void nearest_neighbours_rows(const double *TA, const double *stats_A, const std::uint8_t *kind_A,
                             const double *TB, const double *stats_B, const std::uint8_t *kind_B,
                             std::size_t nA, std::size_t nB, std::size_t m, velorin_rules::Metric metric, bool self,
                             std::size_t neighbours, std::size_t r0, std::size_t r1, double *P, std::int64_t *I,
                             const std::atomic<bool> *stop, std::size_t zone) {
    with_step(metric, [&](auto step) {
        nearest_rows(step, metric, TA, stats_A, kind_A, TB, stats_B, kind_B, nA, nB, m, self, neighbours, r0, r1, P,
                     I, stop, zone);
    });
}

}  // namespace VELORIN_ISA_NS
