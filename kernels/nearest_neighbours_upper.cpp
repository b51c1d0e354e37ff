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

#include "join_common.hpp"
#include "neighbour_distances.hpp"
#include "neighbour_lists.hpp"
#include "neighbour_scores.hpp"
#include "pair_distance.hpp"
#include "scratch_allocator.hpp"
#include "simd.hpp"
#include "tile_metrics.hpp"
#include "window_series.hpp"

namespace VELORIN_ISA_NS {
namespace {

template <bool normalize>
void nearest_upper(const double *T, const double *stats, const std::uint8_t *kind, std::size_t n, std::size_t m,
                   std::size_t K, std::size_t r0, std::size_t r1, double *row_P, std::int64_t *row_I,
                   double *col_P, std::int64_t *col_I, const std::atomic<bool> *stop) {
    using namespace simd;
    const std::size_t windows = n - m + 1, rows = r1 - r0, e = exclusion_half_width(m);
    const std::size_t first_col = std::min(r0 + e + 1, windows), col_slots = windows - first_col;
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
    DiagonalCells cells(S, S, normalize, r0, r1, windows);
    const ScratchVector<std::size_t> &column_cuts = cells.column_cuts;

    // Slots 0 .. rows-1: the rows; then column first_col + j in slot rows + j.
    NeighbourLists lists(rows + col_slots, K, normalize);
    for (std::size_t s = 0; s < rows + col_slots; ++s) {
        const std::size_t w = s < rows ? r0 + s : first_col + s - rows;
        lists.set_band(s, scores.band(S, w, m, normalize));
        if (S.kind[w] == kWindowGap)
            lists.close(s);  // a gap window has no neighbours
    }
    const double *col_trigger = lists.triggers() + rows - first_col;  // indexed by column
    const double worst = normalize ? -kInf : kInf;

    // Offers the pair (k, l) to the lists whose triggers its score reaches.
    auto consider = [&](std::size_t k, std::size_t l, double x) {
        if (x == worst)
            return;
        if (lists.reaches(x, k - r0))
            lists.offer(k - r0, x, static_cast<std::int64_t>(l));
        const std::size_t slot = rows + l - first_col;
        if (lists.reaches(x, slot))
            lists.offer(slot, x, static_cast<std::int64_t>(k));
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
            const std::size_t u = k - r0;
            double *here = cells.row(k);
            const std::uint8_t own = S.kind[k];
            const bool scored = own == kWindowOrdinary || (!normalize && own != kWindowGap);
            const double row_inv = normalize && own == kWindowOrdinary ? 1.0 / std::sqrt(S.m2[k]) : 1.0;
            const double a = normalize ? S.df[k] : (k > 0 ? S.T[k - 1] : 0.0);
            const double b = normalize ? S.dg[k] : S.T[k + m - 1];
            const double *col_a = normalize ? S.df : S.T - 1, *col_b = normalize ? S.dg : S.T + m - 1;

            // Columns from .. to-1: carried one step along their diagonals
            // (or started directly before), scored and compared with the
            // row's trigger and each column's.
            auto pass = [&](auto advancing, std::size_t from, std::size_t to) {
                for_each_width(to - from, [&](auto tag, std::size_t i) {
                    using V = decltype(tag);
                    const std::size_t l = from + i;
                    V next = load<V>(here + l);
                    if constexpr (decltype(advancing)::value) {
                        const V row_a = broadcast<V>(a), row_b = broadcast<V>(b);
                        next = normalize
                                   ? CentredZNorm::advance(next, row_a, row_b, load<V>(col_a + l), load<V>(col_b + l))
                                   : SquaredDifference<false>::advance(next, row_a, row_b, load<V>(col_a + l),
                                                                       load<V>(col_b + l));
                        store(here + l, next);
                    }
                    if (!scored)
                        return;
                    const V value = scores.score<normalize>(next, l, row_inv, ruled_here);
                    const V row_trigger = broadcast<V>(lists.trigger(u)), column_trigger = load<V>(col_trigger + l);
                    int hits = normalize ? movemask(greater_equal(value, row_trigger)) |
                                               movemask(greater_equal(value, column_trigger))
                                         : movemask(less_equal(value, row_trigger)) |
                                               movemask(less_equal(value, column_trigger));
                    if (!hits)
                        return;
                    for_each_hit(value, hits, [&](std::size_t t, double x) { consider(k, l + t, x); });
                });
            };
            if (cells.starts(k)) {
                direct_starts(S, k, S, normalize, m, lo, c1, here + lo);
                pass(std::false_type{}, lo, c1);
            } else {
                // Diagonals restart at the column cuts; the walk carries the rest.
                std::size_t at = lo;
                auto cut = std::lower_bound(column_cuts.begin(), column_cuts.end(), lo);
                for (; cut != column_cuts.end() && *cut < c1; ++cut) {
                    pass(std::true_type{}, at, *cut);
                    here[*cut] = pair_start(S, k, S, *cut, normalize, m);
                    pass(std::false_type{}, *cut, *cut + 1);
                    at = *cut + 1;
                }
                pass(std::true_type{}, at, c1);
            }
            if (normalize && own == kWindowConstant)  // the constant-window rule decides every pair
                for (std::size_t l = lo; l < c1; ++l)
                    consider(k, l, S.kind[l] == kWindowGap ? worst : S.kind[l] == kWindowConstant ? 1.0 : 0.5);
        }
    }
    const WindowShapes shapes(T, kind, windows, m, normalize);
    ScratchVector<double> P((rows + col_slots) * K);
    ScratchVector<std::int64_t> I((rows + col_slots) * K);
    lists.finish(P.data(), I.data(), [&](std::size_t s, const std::int64_t *partners, std::size_t count, double *out) {
        shapes.distances(s < rows ? r0 + s : first_col + s - rows, shapes, partners, count, out);
    });
    std::copy(P.begin(), P.begin() + rows * K, row_P);
    std::copy(I.begin(), I.begin() + rows * K, row_I);
    std::copy(P.begin() + rows * K, P.end(), col_P);
    std::copy(I.begin() + rows * K, I.end(), col_I);
}

}  // namespace

void nearest_neighbours_upper(const double *T, const double *stats, const std::uint8_t *kind, std::size_t n,
                              std::size_t m, bool normalize, std::size_t neighbours, std::size_t r0, std::size_t r1,
                              double *row_P, std::int64_t *row_I, double *col_P, std::int64_t *col_I,
                              const std::atomic<bool> *stop) {
    if (normalize)
        nearest_upper<true>(T, stats, kind, n, m, neighbours, r0, r1, row_P, row_I, col_P, col_I, stop);
    else
        nearest_upper<false>(T, stats, kind, n, m, neighbours, r0, r1, row_P, row_I, col_P, col_I, stop);
}

}  // namespace VELORIN_ISA_NS
