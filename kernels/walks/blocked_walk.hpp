// The register-blocked walk shared by the designed joins and the package's
// tiles: a group of up to four consecutive rows advances together over the
// columns of a column tile, one vector of consecutive columns at a time.
//
// Why this shape: a vector holds columns l .. l+W-1 of one row, with l a
// multiple of W, so every per-column array is read aligned, and each column
// vector is loaded once for the whole group. Row k's input at those columns
// is row k-1's value one column to the left, so the group's first row loads
// its inputs from the per-diagonal array (the only unaligned access), and
// every later row builds them in registers from the row above with a
// one-lane shift across that row's previous and current vectors. Only the
// group's last row stores its values back to the per-diagonal array. At the
// end of a column tile, the upper rows write their last value back too,
// because the next tile starts from it.
//
// A Policy describes one walk: the recurrence and the score of a pair, where
// each diagonal's value is kept, where diagonals start, and what happens to
// the scores (see diagonal_walk.hpp and tile_walk.hpp):
//
//   static constexpr bool kMaximize;
//   struct Row; Row row(k) const;              // per-row constants, broadcast
//   Wide advance(Wide q, const Row &, l) const;  // one step of the recurrence
//   Wide score(Wide q, const Row &, l) const;
//   std::size_t first_column(k) const;         // row k's first cell
//   double *slot(k, l) const;                   // the diagonal l - k's value
//   std::size_t start_column() const;           // where diagonals start afresh
//                                               // (none: a value past every tile)
//   double start_value(k) const;                // (k, start_column()) starts with this
//   void row_scores(i, l, Wide c);              // row i of the group, column vector l
//   template <bool kAll> void column_scores(l, RowVectors c, k0, WideMask touched);
//   void finish_rows(k0, rows, const Wide *best, begin, end);
//   void calls_out_through(const Policy *);     // where its out-of-line calls go
//
// Scores of lanes outside a row's cells are replaced by the neutral value
// (-inf when maximizing, +inf otherwise) before any policy sees them.
#pragma once

#include "simd/isa_kernels.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "walks/join_common.hpp"
#include "simd/simd.hpp"

namespace VELORIN_ISA_NS {

// Rows per group: at most four. The depth is a parameter of every walk
// because the best one depends on the core, not on the instruction set: four
// rows share each column load and keep two vectors in flight, but on AVX2's
// 16 registers their constants spill, and cores differ in what that costs.
// Every depth gives the same bits (each cell's value takes the same steps,
// and the judges decide in an order of their own), so the depth is chosen
// once at start-up by measuring (dispatch.cpp) and the tests sweep it.
inline constexpr std::size_t kGroupRows = 4;

inline std::size_t group_depth(std::size_t requested) {
    return requested < 1 ? 1 : requested > kGroupRows ? kGroupRows : requested;
}

// The vectors of a group's rows, one each. Passed by value inside the hot
// loop: an array whose address escaped (a lambda capturing it by reference,
// a pointer handed to a helper) would be kept on the stack and reloaded in
// every step.
template <std::size_t kRows>
struct RowVectors {
    simd::Wide v[kRows];
};

// The best score of a group's rows, lane by lane. Several rows start from
// the neutral value, so that a NaN score in one row cannot hide another
// row's score (better() keeps the stored value for a NaN candidate). A
// single row is its own best: the neutral start would only turn a NaN into
// the neutral value, and each caller treats the two alike (a column keeps
// its stored value for either; a NaN fails an ordered comparison that only
// an unearned trigger lets the neutral value pass). Skipping that start
// saves a load of the constant per vector, which counts on cores that load
// one 256-bit vector per cycle.
template <bool kMaximize, std::size_t kRows>
inline simd::Wide group_best(const RowVectors<kRows> &c) {
    if constexpr (kRows == 1) {
        return c.v[0];
    } else {
        simd::Wide best = simd::broadcast<simd::Wide>(kMaximize ? -std::numeric_limits<double>::infinity()
                                                                : std::numeric_limits<double>::infinity());
        for (std::size_t i = 0; i < kRows; ++i)
            best = better<kMaximize>(c.v[i], best);
        return best;
    }
}

// What a group carries from one column vector to the next.
template <std::size_t kRows, typename Policy>
struct GroupState {
    typename Policy::Row rows[kRows];
    std::size_t lo[kRows];  // each row's first cell in this tile
    RowVectors<kRows> prev, cur, best;
};

// A vector with lanes outside some row's cells, or with a diagonal start:
// at the edges of the tile, out of the hot loop.
template <std::size_t kRows, typename Policy>
[[gnu::noinline]] void masked_step(const Policy &policy, GroupState<kRows, Policy> &g, std::size_t k0,
                                   std::size_t l, std::size_t end) {
    using namespace simd;
    constexpr bool kMax = Policy::kMaximize;
    const Wide neutral = broadcast<Wide>(kMax ? -std::numeric_limits<double>::infinity()
                                              : std::numeric_limits<double>::infinity());
    RowVectors<kRows> scores;
    for (std::size_t i = 0; i < kRows; ++i) {
        const WideMask cells = lanes_between(l, g.lo[i], end);
        Wide q = i == 0 ? load_lanes(policy.slot(k0, l), cells) : shift_in(g.prev.v[i - 1], g.cur.v[i - 1]);
        q = policy.advance(q, g.rows[i], l);
        // The start column's cell begins its diagonal (when it is the row's first cell).
        const std::size_t sc = policy.start_column();
        if (sc == g.lo[i] && sc >= l && sc < l + kWide)
            q = select(lanes_between(l, sc, sc + 1), broadcast<Wide>(policy.start_value(k0 + i)), q);
        g.cur.v[i] = q;
        const Wide c = select(cells, policy.score(q, g.rows[i], l), neutral);
        g.best.v[i] = better<kMax>(c, g.best.v[i]);
        policy.row_scores(i, l, c);
        scores.v[i] = c;
        if (i + 1 == kRows)
            store_lanes(policy.slot(k0 + i, l), q, cells);
    }
    policy.template column_scores<false>(l, scores, k0, lanes_between(l, g.lo[0], end));
    g.prev = g.cur;
}

// Rows k0 .. k0+kRows-1 over columns begin .. end-1 (a column tile);
// `aligned` is the column from which vectors are counted (a multiple of W
// away from every vector start). `policy` is the walk's private copy, which
// no out-of-line call may see; those get `shared`, equal to it.
template <std::size_t kRows, typename Policy>
[[gnu::always_inline]] inline void walk_group(const Policy &policy, const Policy &shared, std::size_t k0,
                                              std::size_t begin, std::size_t end, std::size_t aligned) {
    using namespace simd;
    constexpr bool kMax = Policy::kMaximize;
    constexpr std::size_t W = kWide;

    GroupState<kRows, Policy> g;
    for (std::size_t i = 0; i < kRows; ++i)
        g.lo[i] = std::max(begin, policy.first_column(k0 + i));
    if (g.lo[0] >= end)
        return;
    std::size_t lo_all = g.lo[0];  // from here on every row's lanes are cells
    for (std::size_t i = 1; i < kRows; ++i)
        lo_all = std::max(lo_all, std::min(g.lo[i], end));
    for (std::size_t i = 0; i < kRows; ++i) {
        g.rows[i] = policy.row(k0 + i);
        g.best.v[i] = broadcast<Wide>(kMax ? -std::numeric_limits<double>::infinity()
                                           : std::numeric_limits<double>::infinity());
        // A row that continues from the previous column tile hands its value
        // at column begin - 1 to the row below through the diagonal array.
        const bool continues = begin > 0 && begin - 1 >= policy.first_column(k0 + i) && i + 1 < kRows;
        g.prev.v[i] = broadcast<Wide>(continues ? *policy.slot(k0 + i + 1, begin) : 0.0);
        g.cur.v[i] = g.prev.v[i];
    }

    std::size_t l = aligned + (g.lo[0] - aligned) / W * W;
    const std::size_t sc = policy.start_column();
    for (; l < end && (l < lo_all || (sc >= l && sc < l + W)); l += W)
        masked_step(shared, g, k0, l, end);

    // The hot loop: every lane a cell in every row. Two column vectors per
    // round: within a vector each row waits for the row above (a shift and
    // two fused steps), so a second, independent vector keeps the units busy.
    const std::size_t full_end = end - (end - aligned) % W;
    if (l < full_end) {
        const GroupState<kRows, Policy> start = g;
        RowVectors<kRows> prev = start.prev, cur = start.cur, best = start.best;
        auto advance_row = [&policy, &start, k0](std::size_t i, std::size_t at, Wide input) {
            return policy.advance(i == 0 ? load<Wide>(policy.slot(k0, at)) : input, start.rows[i], at);
        };
        for (; l + 2 * W <= full_end; l += 2 * W) {
            RowVectors<kRows> a, b, sa, sb;
#pragma GCC unroll 4
            for (std::size_t i = 0; i < kRows; ++i) {
                a.v[i] = advance_row(i, l, i == 0 ? a.v[0] : shift_in(prev.v[i - 1], a.v[i - 1]));
                b.v[i] = advance_row(i, l + W, i == 0 ? b.v[0] : shift_in(a.v[i - 1], b.v[i - 1]));
                sa.v[i] = policy.score(a.v[i], start.rows[i], l);
                sb.v[i] = policy.score(b.v[i], start.rows[i], l + W);
                best.v[i] = better<kMax>(sb.v[i], better<kMax>(sa.v[i], best.v[i]));
                policy.row_scores(i, l, sa.v[i]);
                policy.row_scores(i, l + W, sb.v[i]);
            }
            store(policy.slot(k0 + kRows - 1, l), a.v[kRows - 1]);
            store(policy.slot(k0 + kRows - 1, l + W), b.v[kRows - 1]);
            policy.template column_scores<true>(l, sa, k0, all_lanes());
            policy.template column_scores<true>(l + W, sb, k0, all_lanes());
            prev = b;
            cur = b;
        }
        for (; l < full_end; l += W) {
            RowVectors<kRows> scores;
#pragma GCC unroll 4
            for (std::size_t i = 0; i < kRows; ++i) {
                cur.v[i] = advance_row(i, l, i == 0 ? cur.v[0] : shift_in(prev.v[i - 1], cur.v[i - 1]));
                scores.v[i] = policy.score(cur.v[i], start.rows[i], l);
                best.v[i] = better<kMax>(scores.v[i], best.v[i]);
                policy.row_scores(i, l, scores.v[i]);
            }
            store(policy.slot(k0 + kRows - 1, l), cur.v[kRows - 1]);
            policy.template column_scores<true>(l, scores, k0, all_lanes());
            prev = cur;
        }
        g.prev = prev;
        g.cur = cur;
        g.best = best;
    }
    for (; l < end; l += W)
        masked_step(shared, g, k0, l, end);

    // The upper rows' values at the tile's last column, for the next tile.
    const std::size_t last = end - 1;
    const std::size_t lane = (last - aligned) % W;
    for (std::size_t i = 0; i + 1 < kRows; ++i) {
        if (last < g.lo[i])
            continue;
        double values[W];
        lanes(g.cur.v[i], values);
        *policy.slot(k0 + i, last) = values[lane];
    }
    shared.finish_rows(k0, g.best.v, kRows, begin, end);
}

// Rows k0 .. k1-1 (up to the first without cells before `end`) in groups of
// `depth`, over columns begin .. end-1 of a column tile.
template <typename Policy>
void walk_groups(const Policy &shared_policy, std::size_t k0, std::size_t k1, std::size_t depth,
                 std::size_t begin, std::size_t end, std::size_t aligned) {
    // A private copy: the stores of the walk cannot alias it, so its pointers
    // stay in registers instead of being reloaded in every step. Only while
    // its address stays private: Clang reloads every field in every step
    // once the copy has been handed to an out-of-line function (a judge, the
    // edge steps), so those get the shared policy, and the copy sends its
    // own out-of-line calls there too. One copy for all the groups rather
    // than one per group: with a row a group, a copy per row cost the
    // package's tiles 5-9% and the designed joins 3% on a first-generation
    // EPYC (a few hundred bytes, against a row's 128 vectors of a tile).
    Policy policy = shared_policy;
    policy.calls_out_through(&shared_policy);
    for (std::size_t g = k0; g < k1 && policy.first_column(g) < end; g += depth) {
        switch (std::min(depth, k1 - g)) {
        case 4:
            walk_group<4>(policy, shared_policy, g, begin, end, aligned);
            break;
        case 3:
            walk_group<3>(policy, shared_policy, g, begin, end, aligned);
            break;
        case 2:
            walk_group<2>(policy, shared_policy, g, begin, end, aligned);
            break;
        default:
            walk_group<1>(policy, shared_policy, g, begin, end, aligned);
            break;
        }
    }
}

}  // namespace VELORIN_ISA_NS
