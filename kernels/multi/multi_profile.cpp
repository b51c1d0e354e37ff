// The multidimensional self-join: for every window k and every number of
// dimensions j + 1, the partner l whose j + 1 best per-dimension distances
// have the least mean.
//
// Column chunks of a block of rows, each row of the block over the chunk in
// turn: every dimension's value of a pair is carried along its diagonal by
// the tiles' recurrences (tile_metrics.hpp), in one slot per diagonal that
// the block's rows update in place, so a chunk's slots stay in the first
// cache levels while the block passes over it. Diagonals start from direct
// values where the tiles start them (the block's first row, column 0, a quiet
// stretch in rows or columns). The per-dimension distances of a column are
// sorted across dimensions in the vector lanes (one lane a column: a
// network of min and max over d vectors), their running sums give every
// level's mean at once, and each level keeps its least over the admissible
// columns. The package runs the walk that visits each pair right of a row's
// zone once and counts it for both windows (a pair's distances are the same
// either way round): half the pairs, for a second least per column (kept
// with the row that gave it), merged over blocks by the package. Most rows
// take the fused pass, which does all of a pair's work in registers with the
// chunk's column data packed behind one pointer; rows that rules decide, or
// that start their diagonals afresh, take passes over arrays.
//
// Carried values hold a little rounding that depends on where their
// diagonal started, so they only shortlist: every column whose carried mean
// lies within a band of the level's least (the band bounds the rounding of
// any one distance, which bounds that of a mean of sorted distances) is
// scored again from the windows themselves, and the least exact mean wins,
// ties to the smaller column. So a result depends on the windows alone, not
// on blocks, threads or workers.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include "walks/join_common.hpp"
#include "rules/pair_distance.hpp"
#include "walks/row_stretch.hpp"
#include "walks/window_shapes.hpp"
#include "memory/scratch_allocator.hpp"
#include "simd/simd.hpp"
#include "rules/tile_metrics.hpp"
#include "rules/window_series.hpp"

namespace VELORIN_ISA_NS {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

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

// A pair noted for a slot (a row of the block, or with visits of pairs right
// of the zone, a column) at one level.
struct MultiCandidate {
    std::uint32_t slot, level;
    std::size_t partner;
    double total;  // carried: the level's mean times its count
};

// The candidates of a block, and the pairs already scored from the windows
// for each slot and level (P and I for rows, col_P and col_I for columns:
// the least exact mean so far and its partner).
struct Shortlist {
    std::vector<MultiCandidate> candidates;
    double *P, *col_P;
    std::int64_t *I, *col_I;
    const double *band, *col_band;  // by slot; by column from first_col
    std::size_t rows, col_slots;

    // Whether a candidate can no longer win against the pair scored for its
    // slot and level: its carried total lies beyond the band above that
    // pair's exact one (so its own exact total is higher), or that pair's
    // mean is 0, the least there is, and it comes first. The second keeps
    // the list short where thousands of windows repeat exactly (flat
    // stretches, a few distinct values), all within the band of each other.
    bool beaten(const MultiCandidate &c) const {
        const bool is_row = c.slot < rows;
        const std::size_t j = c.level;
        const std::size_t at = is_row ? j * rows + c.slot : j * col_slots + (c.slot - rows);
        const double best = is_row ? P[at] : col_P[at];
        if (!(best < std::numeric_limits<double>::infinity()))
            return false;
        if (best == 0.0)
            return static_cast<std::int64_t>(c.partner) > (is_row ? I[at] : col_I[at]);
        const double reach = (is_row ? band[c.slot] : col_band[c.slot - rows]) * static_cast<double>(j + 1);
        return c.total > best * static_cast<double>(j + 1) + reach;
    }
    void add(const MultiCandidate &c) {
        if (!beaten(c))
            candidates.push_back(c);
    }
};

// A chunk of columns as every row of a block reads it: each dimension's
// column terms, each column's band, least and every level's total of the
// row at hand, in rows of one array a fixed stride apart. So the fused pass
// reaches all of them from one pointer at offsets known when it is
// compiled, which leaves the registers to the dimensions' cells and values
// (a pointer per dimension and array would not fit in x86's sixteen).
inline constexpr std::size_t kChunk = 256;
inline constexpr std::size_t kChunkStride = kChunk + simd::kWide;

// Rows whose totals a chunk holds at once: the columns take them in
// batches of this many (see credit_batch).
inline constexpr std::size_t kBatchRows = 4;

struct ChunkLayout {
    std::size_t d;
    // The column terms of dimension j: t = 0, 1: the recurrence's (z: df,
    // dg; raw: the leaving and entering values), 2: z: 1 / sqrt(m2), 3: the
    // key a rule gives the column (NaN: none).
    static constexpr std::size_t term(std::size_t j, std::size_t t) { return 4 * j + t; }
    std::size_t band() const { return 4 * d; }
    std::size_t least(std::size_t j) const { return 4 * d + 1 + j; }  // the column's least total of level j
    std::size_t least_row(std::size_t j) const { return 5 * d + 1 + j; }  // the row of the least
    // The total of level j of the batch's row b.
    std::size_t total(std::size_t b, std::size_t j) const { return 6 * d + 1 + b * d + j; }
    std::size_t rows() const { return (6 + kBatchRows) * d + 1; }
};

struct ColumnNotes {
    Shortlist &shortlist;
    const double *pack;  // the chunk (ChunkLayout), by chunk column
    std::size_t d, slot0;  // chunk column x: slot slot0 + x
    const double *rows;  // the batch's rows (kBatchRows, as doubles)

    // Level j of the columns x .. x+width-1, before their least is updated:
    // of the pairs the least stands for and the batch's, every one within
    // the band of their least but the one that will hold it.
    __attribute__((noinline)) void near(std::size_t x, std::size_t width, std::size_t j) const {
        const ChunkLayout at{d};
        const double scale = static_cast<double>(j + 1);
        for (std::size_t c = x; c < x + width; ++c) {
            double value[kBatchRows + 1], row[kBatchRows + 1];
            value[0] = pack[at.least(j) * kChunkStride + c];
            row[0] = pack[at.least_row(j) * kChunkStride + c];
            std::size_t held = 0;  // the first to reach the least, as the walk takes them
            for (std::size_t b = 0; b < kBatchRows; ++b) {
                value[b + 1] = pack[at.total(b, j) * kChunkStride + c];
                row[b + 1] = rows[b];
                if (value[b + 1] < value[held])
                    held = b + 1;
            }
            const double limit = value[held] + pack[at.band() * kChunkStride + c] * scale;
            for (std::size_t b = 0; b <= kBatchRows; ++b)
                if (b != held && value[b] <= limit && row[b] >= 0.0)
                    shortlist.add({static_cast<std::uint32_t>(slot0 + c), static_cast<std::uint32_t>(j),
                                   static_cast<std::size_t>(row[b]), value[b]});
        }
    }
};

// The batch's totals at chunk columns from .. to-1 credited to their
// columns. Per column and level, the least of the column's least and the
// batch's totals takes over with its row (the first of equals, in the
// order the walk met them), and the pairs within the band of it go to the
// candidates: found by the second least, which is within the band exactly
// when any pair besides the new least's is. So a column keeps the row of
// its least, and a run of new records (a column meets its rows in order,
// and neighbouring rows score alike) costs no notes: the candidates and
// each column's final least with its row hold every pair within the band
// of that final least, since a pair left more than the band above a least
// can never come within the band of a lower one. Crediting a batch of rows
// at once shares the loads, stores and the one branch per level.
void credit_batch(double *pack, std::size_t from, std::size_t to, std::size_t d, const ColumnNotes &notes) {
    using namespace simd;
    const ChunkLayout at{d};
    double rows[kBatchRows];
    for (std::size_t b = 0; b < kBatchRows; ++b)
        rows[b] = notes.rows[b];
    for (std::size_t j = 0; j < d; ++j) {
        double *const least = pack + at.least(j) * kChunkStride, *const least_row = pack + at.least_row(j) * kChunkStride;
        const double *const band = pack + at.band() * kChunkStride;
        const double *total[kBatchRows];
        for (std::size_t b = 0; b < kBatchRows; ++b)
            total[b] = pack + at.total(b, j) * kChunkStride;
        const double scale = static_cast<double>(j + 1);
        for_each_width(to - from, [&](auto tag, std::size_t i) {
            using V = decltype(tag);
            const std::size_t x = from + i;
            V t[kBatchRows];
            for (std::size_t b = 0; b < kBatchRows; ++b)
                t[b] = load<V>(total[b] + x);
            const V before = load<V>(least + x), reach = mul(load<V>(band + x), broadcast<V>(scale));
            // Mostly no total comes within the band of the column's least,
            // and then nothing changes.
            V lowest = t[0];
            for (std::size_t b = 1; b < kBatchRows; ++b)
                lowest = better_min(lowest, t[b]);
            if (!any(less_equal(lowest, add(before, reach))))
                return;
            V low = before, second = broadcast<V>(kInfinity), held = load<V>(least_row + x);
            for (std::size_t b = 0; b < kBatchRows; ++b) {
                held = select(less(t[b], low), broadcast<V>(rows[b]), held);
                second = better_min(second, better_max(low, t[b]));
                low = better_min(low, t[b]);
            }
            if (any(less_equal(second, add(low, reach))))
                notes.near(x, std::is_same_v<V, double> ? 1 : kWide, j);
            store(least + x, low);
            store(least_row + x, held);
        });
    }
}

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
void fused_stretch(const Step step, double *pack, const FusedRow &r, std::size_t from, std::size_t to, double two_m,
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
void fused_stretch_for(const Step step, double *pack, const FusedRow &r, std::size_t from, std::size_t to,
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
void fused_stretch_of(const Step step, std::size_t d, double *pack, const FusedRow &r, std::size_t from,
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
void sorted_keys(const Cells &c, std::size_t c0, std::size_t c1, std::size_t include, double *keys,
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
void level_totals(const Cells &c, std::size_t c0, std::size_t c1, std::size_t zone_lo, std::size_t zone_hi,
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

// Rows r0 .. r1-1 of the join. Whole rows (every column outside the zone)
// into P, I; or, `upper`, only the pairs right of each row's zone, each
// credited to its row (P, I) and to its column (col_P, col_I: the columns
// from min(r0 + e + 1, L) on), for the package to merge over blocks.
void multi_walk(const double *T, const double *stats, const std::uint8_t *kind, const double *unscale, std::size_t d,
                std::size_t n, std::size_t m, const velorin_rules::Metric &metric, bool discords, std::size_t include,
                std::size_t r0, std::size_t r1, bool upper, double *P, std::int64_t *I, double *col_P,
                std::int64_t *col_I, const std::atomic<bool> *stop) {
    using namespace simd;
    const bool normalize = metric.normalize;
    const std::size_t L = n - m + 1, rows = r1 - r0, pad = kWide;
    const std::size_t e = exclusion_half_width(m);
    const std::size_t first_col = upper ? first_admissible_column(r0, m, L) : 0, col_slots = upper ? L - first_col : 0;
    for (std::size_t i = 0; i < d * rows; ++i) {
        P[i] = kInfinity;
        I[i] = -1;
    }
    for (std::size_t i = 0; i < d * col_slots; ++i) {
        col_P[i] = kInfinity;
        col_I[i] = -1;
    }
    if (d == 0 || rows == 0 || (upper && col_slots == 0))
        return;
    const double two_m = 2.0 * static_cast<double>(m), sqrt_m = std::sqrt(static_cast<double>(m));
    include = std::min(include, d);

    std::vector<Dimension> dims(d);
    for (std::size_t j = 0; j < d; ++j) {
        Dimension &D = dims[j];
        D.S = series_of(T + j * n, stats + j * 5 * L, kind + j * L, n, m);
        D.unscale = normalize ? 1.0 : unscale[j];
        D.inv.assign(L + pad, 0.0);
        D.ruled.assign(L + pad, std::numeric_limits<double>::quiet_NaN());
        for (std::size_t l = 0; l < L; ++l) {
            if (D.S.kind[l] == kWindowOrdinary && D.S.m2[l] > 0.0)
                D.inv[l] = 1.0 / std::sqrt(D.S.m2[l]);
            if (D.S.kind[l] == kWindowGap)
                D.ruled[l] = kInfinity;
            else if (normalize && D.S.kind[l] == kWindowConstant)
                D.ruled[l] = sort_key(sqrt_m, discords);
            if (D.S.kind[l] != kWindowGap) {
                D.m2_max = std::max(D.m2_max, D.S.m2[l]);
                D.mean_min = std::min(D.mean_min, D.S.mean[l]);
                D.mean_max = std::max(D.mean_max, D.S.mean[l]);
            }
        }
        D.ruled_before.assign(L + 1, 0);
        for (std::size_t l = 0; l < L; ++l)
            D.ruled_before[l + 1] = D.ruled_before[l] + (D.ruled[l] == D.ruled[l] ? 1 : 0);
        D.column_cuts = restart_offsets(D.S, metric, 0, L);
        D.row_restarts.assign(rows, 0);
        for (std::size_t cut : restart_offsets(D.S, metric, r0, rows))
            if (cut < rows)
                D.row_restarts[cut] = 1;
        // Large scratch buffers start on page boundaries, so without a skew
        // every dimension's cell of a pair would share its low twelve address
        // bits with the others': the fused pass stores one dimension's cell
        // and then loads the next one's, which the core takes for a possible
        // dependence and waits on (about a tenth of the pass at d = 4). A
        // different offset per dimension, 512 bytes apart, keeps them apart.
        const std::size_t skew = (64 * j) % 512;
        D.diagonal_store = ScratchVector<double>(L + rows + pad + skew);
        D.diagonals = D.diagonal_store.data() + skew;
    }

    // The band of a window: how far a carried distance can be from the
    // pair's own. z: a correlation holds far less than 1e-10 of rounding,
    // which moves sqrt(2m (1 - c)) by at most sqrt(2m 1e-10); raw: a sum of
    // terms holds far less than 1e-10 of its pair's scale, which moves its
    // p-th root by at most the root of that (roots are subadditive). A mean
    // of sorted distances moves by no more than its distances do.
    auto window_band = [&](std::size_t k) {
        double band = 0.0;
        for (const Dimension &D : dims) {
            // The carried distance is taken in single precision: 2^-23 of
            // 2 sqrt(m) or more covers its rounding twice over.
            double b = std::sqrt(two_m * 1e-10) + 2.0 * sqrt_m * 0x1p-23;
            if (!normalize) {
                const double gap = std::max(std::fabs(D.S.mean[k] - D.mean_min), std::fabs(D.S.mean[k] - D.mean_max));
                const double md = static_cast<double>(m);
                b = root_of_sum(1e-10 * power_scale(D.S.m2[k] + D.m2_max + md * gap * gap, metric.p, md), metric.p) *
                    D.unscale;
            }
            band = std::max(band, b);
        }
        return band;
    };
    ScratchVector<double> band(rows, 0.0), col_band(upper ? L + pad : 0, 0.0);
    for (std::size_t k = r0; k < r1; ++k)
        band[k - r0] = window_band(k);
    for (std::size_t l = first_col; l < first_col + col_slots; ++l)
        col_band[l] = window_band(l);

    // Per row (and column) and level: the least carried total (mean times
    // count) so far, and the partners that came within the band of the least
    // of their time (see Shortlist). Slot u < rows: row r0 + u; slot
    // rows + c: column first_col + c.
    ScratchVector<double> least(rows * d, kInfinity), col_least(d * col_slots + pad, std::numeric_limits<double>::max());
    ScratchVector<double> col_row(d * col_slots + pad, -1.0);  // the row of each column's least (-1: none yet)
    using Candidate = MultiCandidate;
    Shortlist shortlist{{}, P, col_P, I, col_I, band.data(), col_band.data() + first_col, rows, col_slots};
    std::vector<Candidate> &candidates = shortlist.candidates;
    // Whether a candidate is still within the band of its slot's least (which
    // only falls, so one that is not never will be again).
    auto within_band = [&](const Candidate &c) {
        const bool is_row = c.slot < rows;
        const std::size_t j = c.level;
        const double reach = (is_row ? band[c.slot] : col_band[first_col + (c.slot - rows)]) * static_cast<double>(j + 1);
        const double settled = is_row ? least[c.slot * d + j] : col_least[j * col_slots + (c.slot - rows)];
        return c.total <= settled + reach;
    };
    // The shortlists: candidates are scored from the windows (every one
    // within the band of its level's final least is; scoring more changes
    // nothing, since none outside the band can beat the least's pair), into
    // P and I as they go: the least exact mean wins, ties to the smaller
    // partner. A slot's partners are scored together (their distance chains
    // side by side), each pair once per slot. A pair's distances are
    // symmetric in its windows to the bit (they square differences), so it
    // scores the same for its row and its column.
    for (Dimension &D : dims)
        D.shapes.emplace(D.S.T, D.S.kind, L, m, metric);
    ScratchVector<double> exact(d), distance;
    ScratchVector<std::int64_t> partners;
    std::vector<Candidate> by_slot;  // the candidates grouped by slot (a counting sort: many pairs share a slot)
    ScratchVector<std::size_t> slot_start;
    auto score_candidates = [&] {
        slot_start.assign(rows + col_slots + 1, 0);
        for (const Candidate &c : candidates)
            ++slot_start[c.slot + 1];
        for (std::size_t u = 0; u < rows + col_slots; ++u)
            slot_start[u + 1] += slot_start[u];
        by_slot.resize(candidates.size());
        for (const Candidate &c : candidates)
            by_slot[slot_start[c.slot]++] = c;
        candidates.swap(by_slot);
        for (std::size_t from = 0; from < candidates.size();) {
            std::size_t to = from;
            while (to < candidates.size() && candidates[to].slot == candidates[from].slot)
                ++to;
            std::sort(candidates.begin() + static_cast<std::ptrdiff_t>(from),
                      candidates.begin() + static_cast<std::ptrdiff_t>(to), [](const Candidate &a, const Candidate &b) {
                          return a.partner != b.partner ? a.partner < b.partner : a.level < b.level;
                      });
            from = to;
        }
        for (std::size_t a = 0; a < candidates.size();) {
            const std::size_t slot = candidates[a].slot;
            const bool is_row = slot < rows;
            const std::size_t window = is_row ? r0 + slot : first_col + (slot - rows);
            std::size_t end = a;
            partners.clear();
            for (; end < candidates.size() && candidates[end].slot == slot; ++end)
                if (partners.empty() || partners.back() != static_cast<std::int64_t>(candidates[end].partner))
                    partners.push_back(static_cast<std::int64_t>(candidates[end].partner));
            const std::size_t count = partners.size();
            distance.resize(d * count);
            for (std::size_t j = 0; j < d; ++j)
                dims[j].shapes->distances(window, *dims[j].shapes, partners.data(), count, distance.data() + j * count);
            std::size_t at = 0;  // the partner of candidates[a] among `partners`
            for (; a < end; ++at) {
                const std::size_t partner = candidates[a].partner;
                for (std::size_t j = 0; j < d; ++j) {
                    const Dimension &D = dims[j];
                    const std::uint8_t x = D.S.kind[window], y = D.S.kind[partner];
                    if (x == kWindowGap || y == kWindowGap)
                        exact[j] = kInfinity;
                    else if (normalize && (x == kWindowConstant || y == kWindowConstant))
                        exact[j] = sort_key(x == y ? 0.0 : sqrt_m, discords);  // exact already: no windows to read
                    else
                        exact[j] = sort_key(distance[j * count + at] * D.unscale, discords);
                }
                std::sort(exact.begin(), exact.begin() + static_cast<std::ptrdiff_t>(include));
                std::sort(exact.begin() + static_cast<std::ptrdiff_t>(include), exact.end());
                double sum = 0.0;
                std::size_t level = 0;
                for (; a < end && candidates[a].partner == partner; ++a) {
                    // The candidate's level: its mean of the level + 1 first keys.
                    for (; level <= candidates[a].level; ++level)
                        sum += exact[level];
                    const std::size_t j = candidates[a].level;
                    const double mean =
                        std::isinf(sum) ? kInfinity : (discords ? -sum : sum) / static_cast<double>(j + 1);
                    double &p = is_row ? P[j * rows + slot] : col_P[j * col_slots + (slot - rows)];
                    std::int64_t &q = is_row ? I[j * rows + slot] : col_I[j * col_slots + (slot - rows)];
                    if (mean < p || (mean == p && static_cast<std::int64_t>(partner) < q)) {
                        p = mean;
                        q = static_cast<std::int64_t>(partner);
                    }
                }
            }
        }
        candidates.clear();
    };
    // A column meets its rows in order, and neighbouring rows score alike:
    // its least falls in long runs of new records, each a candidate that a
    // later one soon leaves behind. The list is pruned whenever it has
    // doubled, so it never holds many more than the live candidates.
    // About two live candidates per slot and level before the first pruning.
    const std::size_t score_at = std::max<std::size_t>(1 << 16, 2 * d * (rows + col_slots));
    std::size_t prune_at = score_at;
    auto prune = [&] {
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&](const Candidate &c) { return !within_band(c) || shortlist.beaten(c); }),
                         candidates.end());
        // Still long (many pairs within the band of each other): score them
        // now, which bounds the memory and lets later ones be dropped.
        if (candidates.size() > score_at)
            score_candidates();
        prune_at = std::max(prune_at, 2 * candidates.size());
    };

    // The chunk's pack (ChunkLayout). Each row's totals go to the batch's
    // next totals, by either pass, where the row's candidates are found and
    // the columns take them (credit_batch).
    const ChunkLayout layout{d};
    const std::size_t stride = kChunkStride;
    ScratchVector<double> pack(layout.rows() * stride, 0.0), sums(stride);
    auto totals_of = [&](std::size_t b) { return pack.data() + layout.total(b, 0) * stride; };
    std::size_t batch = 0;  // rows in the batch
    double batch_rows[kBatchRows];
    std::size_t batch_lo[kBatchRows];  // each row's first column
    const double sign = discords ? -1.0 : 1.0;
    ScratchVector<double> top(d), part_top(d);
    auto pack_row = [&](std::size_t r) { return pack.data() + r * stride; };
    auto fill_pack = [&](std::size_t c0, std::size_t c1) {
        for (std::size_t j = 0; j < d; ++j) {
            const Dimension &D = dims[j];
            const Series &S = D.S;
            double *col_a = pack_row(layout.term(j, 0)), *col_b = pack_row(layout.term(j, 1));
            double *inv = pack_row(layout.term(j, 2)), *ruled = pack_row(layout.term(j, 3));
            for (std::size_t l = c0; l < c1; ++l) {
                col_a[l - c0] = normalize ? S.df[l] : l > 0 ? S.T[l - 1] : 0.0;
                col_b[l - c0] = normalize ? S.dg[l] : S.T[l + m - 1];
                inv[l - c0] = D.inv[l];
                ruled[l - c0] = D.ruled[l];
            }
            if (upper) {
                const std::size_t from = j * col_slots + (c0 - first_col), to = from + (c1 - c0);
                std::copy(col_least.data() + from, col_least.data() + to, pack_row(layout.least(j)));
                std::copy(col_row.data() + from, col_row.data() + to, pack_row(layout.least_row(j)));
            }
        }
        if (upper)
            std::copy(col_band.data() + c0, col_band.data() + c1, pack_row(layout.band()));
    };
    auto keep_least = [&](std::size_t c0, std::size_t c1) {
        for (std::size_t j = 0; j < d; ++j) {
            const std::size_t to = j * col_slots + (c0 - first_col);
            std::copy(pack_row(layout.least(j)), pack_row(layout.least(j)) + (c1 - c0), col_least.data() + to);
            std::copy(pack_row(layout.least_row(j)), pack_row(layout.least_row(j)) + (c1 - c0), col_row.data() + to);
        }
    };

    // Row k's values over columns lo .. c1-1 in dimension j, carried (or
    // started) in place: cell[l] is the pair (k, l), in slot l - k + (rows +
    // r0) of its diagonal.
    auto cells_of = [&](std::size_t j, std::size_t k) { return dims[j].diagonals + (rows + r0 - k); };
    auto starts_row = [&](std::size_t j, std::size_t k) { return k == r0 || dims[j].row_restarts[k - r0] != 0; };
    auto carry_row = [&](std::size_t j, std::size_t k, std::size_t lo, std::size_t c1) {
        const Series &S = dims[j].S;
        double *cell = cells_of(j, k);
        if (starts_row(j, k)) {
            direct_starts(S, k, S, metric, m, lo, c1, cell + lo);
            return;
        }
        const double a = normalize ? S.df[k] : S.T[k - 1];
        const double b = normalize ? S.dg[k] : S.T[k + m - 1];
        const std::size_t from = std::max<std::size_t>(lo, 1);
        const RowStretch stretch{cell, normalize ? S.df : S.T - 1, normalize ? S.dg : S.T + m - 1,
                                 nullptr, nullptr, nullptr, 0, nullptr, a, b, 1.0};
        with_step(metric, [&](auto step) { carry_stretch(step, stretch, from, c1); });
        if (lo == 0)
            cell[0] = pair_start(S, k, S, 0, metric, m);
        const auto &cuts = dims[j].column_cuts;
        for (auto c = std::lower_bound(cuts.begin(), cuts.end(), from); c != cuts.end() && *c < c1; ++c)
            cell[*c] = pair_start(S, k, S, *c, metric, m);
    };

    // Row k over columns lo .. c1-1 by the general passes: carried, keys
    // sorted, totals summed into `totals` (each level's least in level_top).
    auto general_row = [&](std::size_t k, std::size_t c0, std::size_t lo, std::size_t c1, std::size_t zone_from,
                           std::size_t zone_to, double *totals, double *level_top) {
        for (std::size_t j = 0; j < d; ++j)
            carry_row(j, k, lo, c1);
        const Cells view{dims.data(), d, k, rows + r0, two_m, sign, discords};
        double *keys = totals + (lo - c0);
        sorted_keys(view, lo, c1, include, keys, stride, sqrt_m, metric);
        level_totals(view, lo, c1, zone_from, zone_to, keys, stride, sums.data(), level_top);
    };

    // The batch's rows credited to the chunk's columns; the totals of rows
    // left of a row's first column, and of slots no row took, are +inf.
    auto credit_columns = [&](std::size_t c0, std::size_t c1) {
        const std::size_t from = batch_lo[0];
        for (std::size_t b = 0; b < kBatchRows; ++b) {
            if (b >= batch)
                batch_rows[b] = -1.0;
            const std::size_t first = b < batch ? batch_lo[b] : c1;
            for (std::size_t j = 0; j < d; ++j)
                std::fill(totals_of(b) + j * stride + (from - c0), totals_of(b) + j * stride + (first - c0), kInfinity);
        }
        const ColumnNotes notes{shortlist, pack.data(), d, rows + (c0 - first_col), batch_rows};
        credit_batch(pack.data(), from - c0, c1 - c0, d, notes);
        batch = 0;
    };

    // A plain row (every dimension carried, no rule deciding its windows, no
    // dimension forced first) of a walk that credits columns: the fused
    // pass, which stops before a column where any dimension's diagonal
    // restarts (column 0 and each dimension's column cuts), takes that
    // column alone through the general passes, and goes on after it.
    auto fused_row = [&](std::size_t k, std::size_t c0, std::size_t lo, std::size_t c1, double *totals) {
        FusedRow row;
        std::size_t next[kFusedDimensions];  // each dimension's next cut at or after lo
        bool ruled = false;
        for (std::size_t j = 0; j < d; ++j) {
            const Dimension &D = dims[j];
            const Series &S = D.S;
            row.cell[j] = cells_of(j, k) + c0;
            row.a[j] = normalize ? S.df[k] : S.T[k - 1];
            row.b[j] = normalize ? S.dg[k] : S.T[k + m - 1];
            row.weight[j] = two_m * D.inv[k];
            row.scale[j] = sign * D.unscale;
            ruled = ruled || D.ruled_before[c1] != D.ruled_before[lo];
            const auto c = std::lower_bound(D.column_cuts.begin(), D.column_cuts.end(), std::max<std::size_t>(lo, 1));
            next[j] = lo == 0 ? 0 : c != D.column_cuts.end() ? std::min(*c, c1) : c1;
        }
        simd::Wide top_v[kFusedDimensions];
        for (std::size_t j = 0; j < d; ++j) {
            top_v[j] = broadcast<Wide>(kInfinity);
            top[j] = kInfinity;
        }
        for (std::size_t at = lo;;) {
            const std::size_t cut = *std::min_element(next, next + d);
            if (at < cut)
                with_step(metric, [&](auto step) {
                    fused_stretch_of(step, d, pack.data(), row, at - c0, cut - c0, two_m, ruled, discords, totals,
                                     top_v, top.data());
                });
            if (cut >= c1)
                break;
            general_row(k, c0, cut, cut + 1, cut + 1, cut + 1, totals, part_top.data());
            for (std::size_t j = 0; j < d; ++j) {
                top[j] = std::min(top[j], part_top[j]);
                if (next[j] != cut)
                    continue;
                const auto &cuts = dims[j].column_cuts;
                const auto c = std::upper_bound(cuts.begin(), cuts.end(), cut);
                next[j] = c != cuts.end() ? std::min(*c, c1) : c1;
            }
            at = cut + 1;
        }
        for (std::size_t j = 0; j < d; ++j) {
            double lane[kWide];
            lanes(top_v[j], lane);
            for (std::size_t t = 0; t < kWide; ++t)
                top[j] = better_min(lane[t], top[j]);
        }
    };

    for (std::size_t c0 = first_col; c0 < L; c0 += kChunk) {
        const std::size_t c1 = std::min(c0 + kChunk, L);
        if (stop && stop->load(std::memory_order_relaxed))
            return;
        fill_pack(c0, c1);
        for (std::size_t k = r0; k < r1; ++k) {
            const std::size_t lo = upper ? std::max(c0, k + e + 1) : c0;
            if (lo >= c1)
                break;  // (upper) later rows start further right still
            const std::size_t width = c1 - lo;
            bool plain_row = upper && include == 0 && d <= kFusedDimensions;
            for (std::size_t j = 0; j < d; ++j) {
                const std::uint8_t own = dims[j].S.kind[k];
                plain_row = plain_row && !starts_row(j, k) &&
                            (own == kWindowOrdinary || (!normalize && own != kWindowGap));
            }
            const std::size_t u = k - r0;
            // The zone's columns within the chunk: [zone_from, zone_to) (none right of it).
            const std::size_t zone_lo = k > e ? k - e : 0, zone_hi = k + e + 1;
            const std::size_t zone_from = upper ? c1 : std::min(std::max(zone_lo, lo), c1);
            const std::size_t zone_to = upper ? c1 : std::max(std::min(zone_hi, c1), zone_from);
            double *const totals = totals_of(batch);
            if (plain_row)
                fused_row(k, c0, lo, c1, totals);
            else
                general_row(k, c0, lo, c1, zone_from, zone_to, totals, top.data());

            // Each level's least so far, and the columns within its band.
            for (std::size_t j = 0; j < d; ++j) {
                const double *total = totals + j * stride + (lo - c0);
                double &best = least[u * d + j];
                const double reach = band[u] * static_cast<double>(j + 1);
                if (!(top[j] <= best + reach))
                    continue;
                best = std::min(best, top[j]);
                const double limit = best + reach;
                for_each_width(width, [&](auto tag, std::size_t i) {
                    using V = decltype(tag);
                    int hits = movemask(less_equal(load<V>(total + i), broadcast<V>(limit)));
                    for (std::size_t t = 0; hits; ++t, hits >>= 1)
                        if (hits & 1)
                            shortlist.add({static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(j),
                                                  lo + i + t, total[i + t]});
                });
            }
            if (upper) {
                batch_rows[batch] = static_cast<double>(k);
                batch_lo[batch] = lo;
                if (++batch == kBatchRows)
                    credit_columns(c0, c1);
            }
            if (candidates.size() > prune_at)
                prune();
        }
        if (batch > 0)
            credit_columns(c0, c1);
        if (upper)
            keep_least(c0, c1);
    }

    // Each column's least and its row join the candidates they stand for.
    for (std::size_t j = 0; j < d; ++j)
        for (std::size_t c = 0; c < col_slots; ++c)
            if (col_row[j * col_slots + c] >= 0.0)
                candidates.push_back({static_cast<std::uint32_t>(rows + c), static_cast<std::uint32_t>(j),
                                      static_cast<std::size_t>(col_row[j * col_slots + c]), col_least[j * col_slots + c]});
    prune();
    score_candidates();
}

}  // namespace

void multi_selfjoin_rows(const double *T, const double *stats, const std::uint8_t *kind,
                         const double *unscale, std::size_t d, std::size_t n, std::size_t m,
                         velorin_rules::Metric metric, bool discords, std::size_t include, std::size_t r0,
                         std::size_t r1, double *P, std::int64_t *I, const std::atomic<bool> *stop) {
    multi_walk(T, stats, kind, unscale, d, n, m, metric, discords, include, r0, r1, false, P, I, nullptr, nullptr,
               stop);
}

void multi_selfjoin_upper(const double *T, const double *stats, const std::uint8_t *kind,
                          const double *unscale, std::size_t d, std::size_t n, std::size_t m,
                          velorin_rules::Metric metric, bool discords, std::size_t include, std::size_t r0,
                          std::size_t r1, double *row_P, std::int64_t *row_I, double *col_P, std::int64_t *col_I,
                          const std::atomic<bool> *stop) {
    multi_walk(T, stats, kind, unscale, d, n, m, metric, discords, include, r0, r1, true, row_P, row_I, col_P,
               col_I, stop);
}

}  // namespace VELORIN_ISA_NS
