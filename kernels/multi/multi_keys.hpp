// The multidimensional walk's keys of a row: every dimension's distance of
// a pair as a sort key from its carried value, sorted across dimensions (in
// registers for the fused pass, through memory for the general ones), and
// the running sums that give every level's total at once.
#pragma once

#include "simd/isa_kernels.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

#include "memory/scratch_allocator.hpp"
#include "multi/multi_chunk.hpp"
#include "rules/tile_metrics.hpp"
#include "rules/window_series.hpp"
#include "simd/simd.hpp"
#include "walks/join_common.hpp"
#include "walks/window_shapes.hpp"

namespace VELORIN_ISA_NS {

// What a dimension contributes to the sort for its distance `dist`: the
// distance (motifs: ascending) or its negation (discords: the largest first);
// a gap sorts after everything either way.
inline double sort_key(double dist, bool discords) { return discords ? -dist : dist; }

struct Dimension {
    Series S;
    double unscale;  // raw distances: the power of two that undoes the series' scaling
    ScratchVector<double> inv;  // z: 1 / sqrt(m2) of ordinary windows
    ScratchVector<double> ruled;  // per column: its key when a rule decides it (ordinary row), NaN otherwise
    ScratchVector<std::size_t> ruled_before;  // per column: how many columns before it a rule decides
    ScratchVector<std::size_t> column_cuts;
    ScratchVector<char> row_restarts;  // per row of the block: starts afresh
    ScratchVector<double> diagonal_store;  // owns diagonals, at the dimension's skew (see multi_walk)
    double *diagonals = nullptr;  // slot l - k + rows for the pair (k, l)
    double m2_max = 0.0, mean_min = kInfinity, mean_max = -kInfinity;
    std::optional<WindowShapes> shapes;  // for the shortlists' exact scores
};


// What the passes below read of one row k over a chunk of columns: every
// dimension's carried values (cell(j)[l] for the pair (k, l)) and its rules.
struct Cells {
    const Dimension *dims;
    std::size_t d, k, offset;  // cell(j) = dims[j].diagonals + offset - k
    double two_m, sign;
    bool discords;

    const double *cell(std::size_t j) const { return dims[j].diagonals + (offset - k); }
};

// What a dimension's keys of row k read, held in locals by the passes below:
// values reached through the dimensions' objects could be changed by the
// stores of the keys, so the compiler would read them again for every vector.
struct KeyInputs {
    const double *cell, *inv, *ruled;  // by column
    double row_inv, scale;
};

inline KeyInputs key_inputs(const Cells &c, std::size_t j) {
    const Dimension &D = c.dims[j];
    return {c.cell(j), D.inv.data(), D.ruled.data(), D.inv[c.k], c.sign * D.unscale};
}

// The distance of row k and columns l .. l+W-1 in one dimension as a sort
// key, from the carried value, for a row window the rules do not decide.
// Step: the metric's recurrence (CentredZNorm, or a RawDifference whose term
// gives the raw distance's root).
template <typename Step, typename V>
inline V key_of(const Step &step, const KeyInputs &in, std::size_t l, double two_m) {
    using namespace simd;
    constexpr bool kNormalize = Step::kMaximize;
    V dist;
    if constexpr (kNormalize) {
        // z-normalized distances lie in [0, 2 sqrt(m)]: single precision
        // holds them to far better than the band, at half the cost of the
        // double root that bounds this pass.
        const V rho = mul(mul(load<V>(in.cell + l), load<V>(in.inv + l)), broadcast<V>(in.row_inv));
        dist = sqrt_single(better_max(mul(broadcast<V>(two_m), sub(broadcast<V>(1.0), rho)), broadcast<V>(0.0)));
    } else {
        dist = step.term.root(better_max(load<V>(in.cell + l), broadcast<V>(0.0)));
    }
    const V key = mul(dist, broadcast<V>(in.scale));
    // Columns the rules decide carry their key (NaN for the others).
    const V ruled = load<V>(in.ruled + l);
    return select(equal(ruled, ruled), ruled, key);
}

// A level's total read for comparison: the sum of its keys, negated back for
// discords, where a gap's +inf must stay +inf.
template <typename V>
inline V comparable(V sum, bool discords) {
    using namespace simd;
    return discords ? select(less(sum, broadcast<V>(kInfinity)), sub(broadcast<V>(0.0), sum), broadcast<V>(kInfinity))
                    : sum;
}

// Up to this many dimensions, a row whose windows no rule decides is scored
// in one pass with every dimension in registers: keys, the sorting network,
// the running sums and each level's least, with no memory in between.
inline constexpr std::size_t kFusedDimensions = 8;

// The row's side of the fused pass: each dimension's cells (by chunk
// column) and recurrence terms, and what turns its carried value into a key.
struct FusedRow {
    double *cell[kFusedDimensions];
    double a[kFusedDimensions], b[kFusedDimensions];
    double weight[kFusedDimensions];  // z: 2m / sqrt(m2) of the row window
    double scale[kFusedDimensions];  // raw: the dimension's unscale, negated for discords
};

// Sorting networks of the fewest compare-exchanges for up to eight keys
// (pairs of positions, the smaller key to the first).
template <std::size_t D> struct SortingNetwork;
template <> struct SortingNetwork<1> {  // one key is sorted already
    static constexpr std::size_t size = 0;
    static constexpr std::uint8_t pairs[1][2] = {{0, 0}};
};
template <> struct SortingNetwork<2> {
    static constexpr std::size_t size = 1;
    static constexpr std::uint8_t pairs[][2] = {{0, 1}};
};
template <> struct SortingNetwork<3> {
    static constexpr std::size_t size = 3;
    static constexpr std::uint8_t pairs[][2] = {{0, 2}, {0, 1}, {1, 2}};
};
template <> struct SortingNetwork<4> {
    static constexpr std::size_t size = 5;
    static constexpr std::uint8_t pairs[][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 2}};
};
template <> struct SortingNetwork<5> {
    static constexpr std::size_t size = 9;
    static constexpr std::uint8_t pairs[][2] = {{0, 1}, {3, 4}, {2, 4}, {2, 3}, {0, 3}, {0, 2}, {1, 4}, {1, 3}, {1, 2}};
};
template <> struct SortingNetwork<6> {
    static constexpr std::size_t size = 12;
    static constexpr std::uint8_t pairs[][2] = {{1, 2}, {4, 5}, {0, 2}, {3, 5}, {0, 1}, {3, 4},
                                                {2, 5}, {0, 3}, {1, 4}, {2, 4}, {1, 3}, {2, 3}};
};
template <> struct SortingNetwork<7> {  // eight's, its last key taken as +inf
    static constexpr std::size_t size = 16;
    static constexpr std::uint8_t pairs[][2] = {{0, 2}, {1, 3}, {4, 6}, {0, 4}, {1, 5}, {2, 6}, {0, 1}, {2, 3},
                                                {4, 5}, {2, 4}, {3, 5}, {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};
};
template <> struct SortingNetwork<8> {
    static constexpr std::size_t size = 19;
    static constexpr std::uint8_t pairs[][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6},
                                                {3, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7}, {2, 4}, {3, 5},
                                                {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};
};

// By the 0-1 principle, a network that sorts every sequence of zeros and
// ones sorts every sequence: checked here for each network when compiled.
template <std::size_t D>
constexpr bool sorts_every_input() {
    for (unsigned bits = 0; bits < (1u << D); ++bits) {
        unsigned char x[kFusedDimensions] = {};
        for (std::size_t i = 0; i < D; ++i)
            x[i] = static_cast<unsigned char>((bits >> i) & 1u);
        for (std::size_t c = 0; c != SortingNetwork<D>::size; ++c) {
            const std::size_t a = SortingNetwork<D>::pairs[c][0], b = SortingNetwork<D>::pairs[c][1];
            if (x[a] > x[b]) {
                const unsigned char t = x[a];
                x[a] = x[b];
                x[b] = t;
            }
        }
        for (std::size_t i = 0; i + 1 < D; ++i)
            if (x[i] > x[i + 1])
                return false;
    }
    return true;
}
static_assert(sorts_every_input<1>() && sorts_every_input<2>() && sorts_every_input<3>() && sorts_every_input<4>() &&
                  sorts_every_input<5>() && sorts_every_input<6>() && sorts_every_input<7>() &&
                  sorts_every_input<8>(),
              "a sorting network leaves some input unsorted");

// Chunk columns from .. to-1 of a plain row whose diagonals all carry on
// through them, every step in registers: each dimension's value carried one
// step and stored back, its key, the sorting network, the running sums
// (every level's total, stored in the batch's totals for the row's
// candidates and the columns) and each level's least in top. Everything is
// copied into locals first: a value reached through a
// reference could be changed by the stores, so the compiler would read it
// again for every vector.
template <std::size_t D, typename Step, bool kRuled, bool kDiscords>
inline void fused_stretch(const Step step, double *pack, const FusedRow &r, std::size_t from, std::size_t to, double two_m,
                   double *totals, simd::Wide *top_v, double *top) {
    using namespace simd;
    constexpr bool kNormalize = Step::kMaximize;
    constexpr ChunkLayout at{D};
    Wide best[D];  // each level's least, kept here: through top_v the stores could change it
    for (std::size_t j = 0; j < D; ++j)
        best[j] = top_v[j];
    double *cell[D];
    double row_a[D], row_b[D], weight[D], scale[D];
    for (std::size_t j = 0; j < D; ++j) {
        cell[j] = r.cell[j];
        row_a[j] = r.a[j];
        row_b[j] = r.b[j];
        weight[j] = r.weight[j];
        scale[j] = r.scale[j];
    }
    for_each_width(to - from, [&](auto tag, std::size_t i) {
        using V = decltype(tag);
        const std::size_t x = from + i;
        double *const p = pack + x;
        V key[D];
        for (std::size_t j = 0; j < D; ++j) {
            V q = load<V>(cell[j] + x);
            const V col_a = load<V>(p + at.term(j, 0) * kChunkStride), col_b = load<V>(p + at.term(j, 1) * kChunkStride);
            q = step.advance(q, broadcast<V>(row_a[j]), broadcast<V>(row_b[j]), col_a, col_b);
            store(cell[j] + x, q);
            if constexpr (kNormalize) {
                // z-normalized distances lie in [0, 2 sqrt(m)]: single
                // precision holds them to far better than the band, at half
                // the cost of a double root.
                const V inv = load<V>(p + at.term(j, 2) * kChunkStride);
                const V squared = fnmadd(mul(q, inv), broadcast<V>(weight[j]), broadcast<V>(two_m));
                key[j] = sqrt_single(better_max(squared, broadcast<V>(0.0)));
                if constexpr (kDiscords)
                    key[j] = sub(broadcast<V>(0.0), key[j]);
            } else {
                key[j] = mul(step.term.root(better_max(q, broadcast<V>(0.0))), broadcast<V>(scale[j]));
            }
            if constexpr (kRuled) {  // columns the rules decide carry their key (NaN for the others)
                const V ruled = load<V>(p + at.term(j, 3) * kChunkStride);
                key[j] = select(equal(ruled, ruled), ruled, key[j]);
            }
        }
        for (std::size_t c = 0; c != SortingNetwork<D>::size; ++c) {
            const std::size_t u = SortingNetwork<D>::pairs[c][0], w = SortingNetwork<D>::pairs[c][1];
            const V low = better_min(key[u], key[w]), high = better_max(key[u], key[w]);
            key[u] = low;
            key[w] = high;
        }
        V sum = key[0];
        for (std::size_t j = 0; j < D; ++j) {
            if (j > 0)
                sum = add(sum, key[j]);
            // Discords sum negated keys: the total is the sum negated back,
            // where a gap's +inf stays +inf.
            const V t = kDiscords ? better_max(sub(broadcast<V>(0.0), sum), sum) : sum;
            store(totals + j * kChunkStride + x, t);
            if constexpr (std::is_same_v<V, double>)
                top[j] = better_min(t, top[j]);
            else
                best[j] = better_min(t, best[j]);
        }
    });
    for (std::size_t j = 0; j < D; ++j)
        top_v[j] = best[j];
}

template <std::size_t D, typename Step>
inline void fused_stretch_for(const Step step, double *pack, const FusedRow &r, std::size_t from, std::size_t to,
                       double two_m, bool ruled, bool discords, double *totals, simd::Wide *top_v, double *top) {
    if (ruled) {
        if (discords)
            fused_stretch<D, Step, true, true>(step, pack, r, from, to, two_m, totals, top_v, top);
        else
            fused_stretch<D, Step, true, false>(step, pack, r, from, to, two_m, totals, top_v, top);
    } else {
        if (discords)
            fused_stretch<D, Step, false, true>(step, pack, r, from, to, two_m, totals, top_v, top);
        else
            fused_stretch<D, Step, false, false>(step, pack, r, from, to, two_m, totals, top_v, top);
    }
}

template <typename Step>
inline void fused_stretch_of(const Step step, std::size_t d, double *pack, const FusedRow &r, std::size_t from,
                      std::size_t to, double two_m, bool ruled, bool discords, double *totals, simd::Wide *top_v,
                      double *top) {
    switch (d) {
    case 1: fused_stretch_for<1>(step, pack, r, from, to, two_m, ruled, discords, totals, top_v, top); break;
    case 2: fused_stretch_for<2>(step, pack, r, from, to, two_m, ruled, discords, totals, top_v, top); break;
    case 3: fused_stretch_for<3>(step, pack, r, from, to, two_m, ruled, discords, totals, top_v, top); break;
    case 4: fused_stretch_for<4>(step, pack, r, from, to, two_m, ruled, discords, totals, top_v, top); break;
    case 5: fused_stretch_for<5>(step, pack, r, from, to, two_m, ruled, discords, totals, top_v, top); break;
    case 6: fused_stretch_for<6>(step, pack, r, from, to, two_m, ruled, discords, totals, top_v, top); break;
    case 7: fused_stretch_for<7>(step, pack, r, from, to, two_m, ruled, discords, totals, top_v, top); break;
    default: fused_stretch_for<8>(step, pack, r, from, to, two_m, ruled, discords, totals, top_v, top); break;
    }
}

// Any row: each dimension's keys into keys (dimension j at j * stride), the
// rules applied by kind, then sorted across dimensions column by column, the
// first `include` dimensions and the others each on their own.
inline void sorted_keys(const Cells &c, std::size_t c0, std::size_t c1, std::size_t include, double *keys,
                 std::size_t stride, double sqrt_m, const velorin_rules::Metric &metric) {
    using namespace simd;
    const bool normalize = metric.normalize;
    const std::size_t width = c1 - c0;
    for (std::size_t j = 0; j < c.d; ++j) {
        const Dimension &D = c.dims[j];
        double *key = keys + j * stride;
        const std::uint8_t own = D.S.kind[c.k];
        if (own == kWindowGap) {
            std::fill(key, key + width, kInfinity);
        } else if (own == kWindowOrdinary || !normalize) {
            const KeyInputs in = key_inputs(c, j);
            const double two_m = c.two_m;
            with_step(metric, [&](auto step) {
                for_each_width(width, [&](auto tag, std::size_t i) {
                    using V = decltype(tag);
                    store(key + i, key_of<decltype(step), V>(step, in, c0 + i, two_m));
                });
            });
        } else {  // a constant row window under the z-normalized distance
            for (std::size_t l = c0; l < c1; ++l)
                key[l - c0] = D.S.kind[l] == kWindowGap
                                  ? kInfinity
                                  : sort_key(D.S.kind[l] == kWindowConstant ? 0.0 : sqrt_m, c.discords);
        }
    }
    auto sort_group = [&](std::size_t from, std::size_t to) {
        for (std::size_t round = 0; round < to - from; ++round) {
            for (std::size_t j = from + (round & 1); j + 1 < to; j += 2) {
                double *x = keys + j * stride, *y = x + stride;
                for_each_width(width, [&](auto tag, std::size_t l) {
                    using V = decltype(tag);
                    const V a = load<V>(x + l), b = load<V>(y + l);
                    store(x + l, better_min(a, b));
                    store(y + l, better_max(a, b));
                });
            }
        }
    };
    sort_group(0, include);
    sort_group(include, c.d);
}

// The sorted keys' running sums as every level's totals, in place of the
// keys; +inf in the zone; each level's least in top.
inline void level_totals(const Cells &c, std::size_t c0, std::size_t c1, std::size_t zone_lo, std::size_t zone_hi,
                  double *keys, std::size_t stride, double *sums, double *top) {
    using namespace simd;
    const std::size_t width = c1 - c0;
    std::fill(sums, sums + width, 0.0);
    for (std::size_t j = 0; j < c.d; ++j) {
        double *total = keys + j * stride;
        Wide top_v = broadcast<Wide>(kInfinity);
        double least = kInfinity;
        for_each_width(width, [&](auto tag, std::size_t i) {
            using V = decltype(tag);
            const V s = add(load<V>(sums + i), load<V>(total + i));
            store(sums + i, s);
            store(total + i, comparable(s, c.discords));
        });
        for (std::size_t l = zone_lo; l < zone_hi; ++l)
            total[l - c0] = kInfinity;
        for_each_width(width, [&](auto tag, std::size_t i) {
            using V = decltype(tag);
            if constexpr (std::is_same_v<V, double>)
                least = better_min(load<V>(total + i), least);
            else
                top_v = better_min(load<V>(total + i), top_v);
        });
        double lane[kWide];
        lanes(top_v, lane);
        for (std::size_t t = 0; t < kWide; ++t)
            least = better_min(lane[t], least);
        top[j] = least;
    }
}

}  // namespace VELORIN_ISA_NS
