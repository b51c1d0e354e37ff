// One row of a block of the k-nearest walks: its carried values advanced
// along their diagonals, scored, and compared with the lists' triggers in
// one pass, the few scores that reach a trigger offered out of line.
#pragma once

#include "simd/isa_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "walks/join_common.hpp"
#include "walks/row_stretch.hpp"
#include "neighbours/neighbour_lists.hpp"
#include "neighbours/neighbour_scores.hpp"
#include "simd/simd.hpp"
#include "rules/tile_metrics.hpp"
#include "rules/window_series.hpp"

namespace VELORIN_ISA_NS {

// Offers pairs of row k to the lists whose triggers their scores reach (the
// row's, and with `columns` the column's too): the rare case, kept out of
// line so that the walk keeps its values in registers. Row k's list is slot
// k - r0, column l's slot rows + l - first_col.
template <bool columns>
struct PairOffers {
    NeighbourLists &lists;
    std::size_t r0, rows, first_col;
    double worst;

    void one(std::size_t k, std::size_t l, double x) {
        if (x == worst)
            return;
        if (lists.reaches(x, k - r0))
            lists.offer(k - r0, x, static_cast<std::int64_t>(l));
        if constexpr (columns) {
            const std::size_t slot = rows + l - first_col;
            if (lists.reaches(x, slot))
                lists.offer(slot, x, static_cast<std::int64_t>(k));
        }
    }

    __attribute__((noinline)) void lanes(std::size_t k, std::size_t l, const double *lane, int hits) {
        for (std::size_t t = 0; hits; ++t, hits >>= 1)
            if (hits & 1)
                one(k, l + t, lane[t]);
    }
};

// Columns from .. to-1 of row k: carried one step along their diagonals (or
// started directly before), scored and compared with the row's trigger and
// each column's. Everything is copied into locals first: a value reached
// through a reference could be changed by the stores to the cells, so the
// compiler would read it again for every vector.
// Step: the metric's recurrence (tile_metrics.hpp), CentredZNorm or a
// RawDifference without gaps.
template <typename Step, bool advancing, bool ruled_here, bool columns>
void walk_stretch(const Step step, const RowStretch r, std::size_t k, std::size_t from, std::size_t to,
                  PairOffers<columns> &offers) {
    using namespace simd;
    constexpr bool normalize = Step::kMaximize;
    double *const cells = r.cells;
    const double *const col_a = r.col_a, *const col_b = r.col_b, *const inverse_norm = r.inverse_norm,
                        *const ruled = r.ruled, *const col_trigger = r.col_trigger;
    const std::size_t col_offset = r.col_offset;
    const double a = r.a, b = r.b, row_inv = r.row_inv;
    double row_trigger = *r.row_trigger;
    for_each_width(to - from, [&](auto tag, std::size_t i) {
        using V = decltype(tag);
        const std::size_t l = from + i;
        V next = load<V>(cells + l);
        if constexpr (advancing) {
            const V row_a = broadcast<V>(a), row_b = broadcast<V>(b);
            next = step.advance(next, row_a, row_b, load<V>(col_a + l), load<V>(col_b + l));
            store(cells + l, next);
        }
        V value = normalize ? mul(mul(next, load<V>(inverse_norm + l)), broadcast<V>(row_inv)) : next;
        if constexpr (ruled_here) {
            const V rule = load<V>(ruled + l);
            value = select(equal(rule, rule), rule, value);
        }
        const V row_level = broadcast<V>(row_trigger);
        int hits = movemask(normalize ? greater_equal(value, row_level) : less_equal(value, row_level));
        if constexpr (columns) {
            const V col_level = load<V>(col_trigger + (l - col_offset));
            hits |= movemask(normalize ? greater_equal(value, col_level) : less_equal(value, col_level));
        }
        if (hits) {
            double lane[kWide];
            if constexpr (std::is_same_v<V, double>)
                lane[0] = value;
            else
                lanes(value, lane);
            offers.lanes(k, l, lane, hits);
            row_trigger = *r.row_trigger;
        }
    });
}

// Row k of the block over the columns lo .. c1-1 (none of them scored in
// zone_lo .. zone_hi-1, the exclusion zone): started directly (a block's
// first row and the restart rows) or carried, restarted at the column cuts,
// and scored. A row that never scores still carries its diagonals.
template <typename Step, bool columns>
void walk_row(const Step step, const velorin_rules::Metric &metric, const Series &R, const Series &C,
              std::size_t k, std::size_t m, std::size_t lo, std::size_t c1, std::size_t zone_lo,
              std::size_t zone_hi, bool ruled_here, DiagonalCells &cells, const NeighbourScores &scores,
              const double *col_trigger, PairOffers<columns> &offers) {
    constexpr bool normalize = Step::kMaximize;
    double *here = cells.row(k);
    const std::uint8_t own = R.kind[k];
    const bool scored = own == kWindowOrdinary || (!normalize && own != kWindowGap);
    const RowStretch stretch{here,
                             normalize ? C.df : C.T - 1,
                             normalize ? C.dg : C.T + m - 1,
                             scores.inverse_norm.data(),
                             scores.ruled.data(),
                             col_trigger,
                             offers.first_col,
                             offers.lists.triggers() + (k - offers.r0),
                             normalize ? R.df[k] : (k > 0 ? R.T[k - 1] : 0.0),
                             normalize ? R.dg[k] : R.T[k + m - 1],
                             normalize && own == kWindowOrdinary ? 1.0 / std::sqrt(R.m2[k]) : 1.0};
    auto part = [&](auto advancing, std::size_t from, std::size_t to, bool score) {
        constexpr bool carried = decltype(advancing)::value;
        if (from >= to)
            return;
        if (!score || !scored) {
            if (carried)
                carry_stretch(step, stretch, from, to);
        } else if (ruled_here) {
            walk_stretch<Step, carried, true>(step, stretch, k, from, to, offers);
        } else {
            walk_stretch<Step, carried, false>(step, stretch, k, from, to, offers);
        }
    };
    auto pass = [&](auto advancing, std::size_t from, std::size_t to) {
        part(advancing, from, std::min(to, zone_lo), true);
        part(advancing, std::max(from, zone_lo), std::min(to, zone_hi), false);
        part(advancing, std::max(from, zone_hi), to, true);
    };
    if (cells.starts(k)) {
        direct_starts(R, k, C, metric, m, lo, c1, here + lo);
        pass(std::false_type{}, lo, c1);
    } else {
        // Diagonals restart at the column cuts (column 0 among them: it has
        // no pair before it); the walk carries the rest.
        std::size_t at = lo;
        auto cut = std::lower_bound(cells.column_cuts.begin(), cells.column_cuts.end(), lo);
        for (; cut != cells.column_cuts.end() && *cut < c1; ++cut) {
            pass(std::true_type{}, at, *cut);
            here[*cut] = pair_start(R, k, C, *cut, metric, m);
            pass(std::false_type{}, *cut, *cut + 1);
            at = *cut + 1;
        }
        pass(std::true_type{}, at, c1);
    }
    if (normalize && own == kWindowConstant)  // the constant-window rule decides every pair
        for (std::size_t l = lo; l < c1; ++l)
            if (l < zone_lo || l >= zone_hi)
                offers.one(k, l, C.kind[l] == kWindowGap ? offers.worst : C.kind[l] == kWindowConstant ? 1.0 : 0.5);
}

}  // namespace VELORIN_ISA_NS
