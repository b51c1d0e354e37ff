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
// sorted across dimensions in the vector lanes (one lane a column: an
// odd-even transposition network of min and max over d vectors), their
// running sums give every level's mean at once, and each level keeps its
// least over the admissible columns. The package runs the walk that visits
// each pair right of a row's zone once and counts it for both windows (a
// pair's distances are the same either way round): half the pairs, for a
// second least per column, merged over blocks by the package.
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

#include "join_common.hpp"
#include "neighbour_distances.hpp"
#include "neighbour_walk.hpp"
#include "pair_distance.hpp"
#include "scratch_allocator.hpp"
#include "simd.hpp"
#include "tile_metrics.hpp"
#include "window_series.hpp"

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
    ScratchVector<std::size_t> column_cuts;
    ScratchVector<char> row_restarts;  // per row of the block: starts afresh
    ScratchVector<double> diagonals;  // slot l - k + rows for the pair (k, l)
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

    const double *cell(std::size_t j) const { return dims[j].diagonals.data() + (offset - k); }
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
template <bool kNormalize, typename V>
inline V key_of(const KeyInputs &in, std::size_t l, double two_m) {
    using namespace simd;
    V dist;
    if constexpr (kNormalize) {
        // z-normalized distances lie in [0, 2 sqrt(m)]: single precision
        // holds them to far better than the band, at half the cost of the
        // double root that bounds this pass.
        const V rho = mul(mul(load<V>(in.cell + l), load<V>(in.inv + l)), broadcast<V>(in.row_inv));
        dist = sqrt_single(better_max(mul(broadcast<V>(two_m), sub(broadcast<V>(1.0), rho)), broadcast<V>(0.0)));
    } else {
        dist = sqrt(better_max(load<V>(in.cell + l), broadcast<V>(0.0)));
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

// Where a row's pairs go that come within the band of their columns' least:
// out of line, as they are rare and the walk keeps its values in registers.
struct ColumnNotes {
    std::vector<MultiCandidate> &candidates;
    std::uint32_t first_slot;  // the slot of the stretch's first column
    std::size_t row;

    __attribute__((noinline)) void add(std::size_t level, std::size_t at, int hits, const double *total) const {
        for (std::size_t t = 0; hits; ++t, hits >>= 1)
            if (hits & 1)
                candidates.push_back({static_cast<std::uint32_t>(first_slot + at + t),
                                      static_cast<std::uint32_t>(level), row, total[at + t]});
    }
};

// One level's totals of a row over a stretch of columns (the pairs counted
// for their columns too): each column's least so far, and a note of those
// within the column's band of it (`scale`: the level's count).
inline void credit_columns(const double *total, double *least, const double *band, double scale, std::size_t width,
                           std::size_t level, const ColumnNotes &notes) {
    using namespace simd;
    for_each_width(width, [&](auto tag, std::size_t i) {
        using V = decltype(tag);
        const V x = load<V>(total + i), before = load<V>(least + i);
        const int hits = movemask(less_equal(x, add(before, mul(load<V>(band + i), broadcast<V>(scale)))));
        store(least + i, better_min(x, before));
        if (hits)
            notes.add(level, i, hits, total);
    });
}

template <std::size_t D, bool kNormalize>
void fused_totals_of(const Cells &c, std::size_t c0, std::size_t c1, std::size_t zone_lo, std::size_t zone_hi,
                     double *totals, std::size_t stride, double *top) {
    using namespace simd;
    Wide top_v[D];
    KeyInputs in[D];
    for (std::size_t j = 0; j < D; ++j) {
        top_v[j] = broadcast<Wide>(kInfinity);
        top[j] = kInfinity;
        in[j] = key_inputs(c, j);
    }
    const double two_m = c.two_m;
    const bool discords = c.discords;
    auto pass = [&](std::size_t from, std::size_t to, bool admissible) {
        for_each_width(to - from, [&](auto tag, std::size_t i) {
            using V = decltype(tag);
            const std::size_t l = from + i;
            V x[D];
            for (std::size_t j = 0; j < D; ++j)
                x[j] = key_of<kNormalize, V>(in[j], l, two_m);
            for (std::size_t round = 0; round < D; ++round)
                for (std::size_t j = round & 1; j + 1 < D; j += 2) {
                    const V low = better_min(x[j], x[j + 1]), high = better_max(x[j], x[j + 1]);
                    x[j] = low;
                    x[j + 1] = high;
                }
            V sum = broadcast<V>(0.0);
            for (std::size_t j = 0; j < D; ++j) {
                sum = add(sum, x[j]);
                const V t = admissible ? comparable(sum, discords) : broadcast<V>(kInfinity);
                store(totals + j * stride + (l - c0), t);
                if constexpr (std::is_same_v<V, double>)
                    top[j] = better_min(t, top[j]);
                else
                    top_v[j] = better_min(t, top_v[j]);
            }
        });
    };
    pass(c0, zone_lo, true);
    pass(zone_lo, zone_hi, false);
    pass(zone_hi, c1, true);
    for (std::size_t j = 0; j < D; ++j) {
        double lane[kWide];
        lanes(top_v[j], lane);
        for (std::size_t t = 0; t < kWide; ++t)
            top[j] = better_min(lane[t], top[j]);
    }
}

template <bool kNormalize>
void fused_totals_for(const Cells &c, std::size_t c0, std::size_t c1, std::size_t zone_lo, std::size_t zone_hi,
                      double *totals, std::size_t stride, double *top) {
    switch (c.d) {
    case 1: fused_totals_of<1, kNormalize>(c, c0, c1, zone_lo, zone_hi, totals, stride, top); break;
    case 2: fused_totals_of<2, kNormalize>(c, c0, c1, zone_lo, zone_hi, totals, stride, top); break;
    case 3: fused_totals_of<3, kNormalize>(c, c0, c1, zone_lo, zone_hi, totals, stride, top); break;
    case 4: fused_totals_of<4, kNormalize>(c, c0, c1, zone_lo, zone_hi, totals, stride, top); break;
    case 5: fused_totals_of<5, kNormalize>(c, c0, c1, zone_lo, zone_hi, totals, stride, top); break;
    case 6: fused_totals_of<6, kNormalize>(c, c0, c1, zone_lo, zone_hi, totals, stride, top); break;
    case 7: fused_totals_of<7, kNormalize>(c, c0, c1, zone_lo, zone_hi, totals, stride, top); break;
    default: fused_totals_of<8, kNormalize>(c, c0, c1, zone_lo, zone_hi, totals, stride, top); break;
    }
}

// Totals of every level of row k over columns c0 .. c1-1 into totals (level
// j at j * stride), +inf in the zone [zone_lo, zone_hi); each level's least in top.
void fused_totals(const Cells &c, std::size_t c0, std::size_t c1, std::size_t zone_lo, std::size_t zone_hi,
                  double *totals, std::size_t stride, double *top, bool normalize) {
    if (normalize)
        fused_totals_for<true>(c, c0, c1, zone_lo, zone_hi, totals, stride, top);
    else
        fused_totals_for<false>(c, c0, c1, zone_lo, zone_hi, totals, stride, top);
}

// Any row: each dimension's keys into keys (dimension j at j * stride), the
// rules applied by kind, then sorted across dimensions column by column, the
// first `include` dimensions and the others each on their own.
void sorted_keys(const Cells &c, std::size_t c0, std::size_t c1, std::size_t include, double *keys,
                 std::size_t stride, double sqrt_m, bool normalize) {
    using namespace simd;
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
            for_each_width(width, [&](auto tag, std::size_t i) {
                using V = decltype(tag);
                store(key + i, normalize ? key_of<true, V>(in, c0 + i, two_m) : key_of<false, V>(in, c0 + i, two_m));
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
                std::size_t n, std::size_t m, bool normalize, bool discords, std::size_t include, std::size_t r0,
                std::size_t r1, bool upper, double *P, std::int64_t *I, double *col_P, std::int64_t *col_I,
                const std::atomic<bool> *stop) {
    using namespace simd;
    const std::size_t L = n - m + 1, rows = r1 - r0, pad = kWide;
    const std::size_t e = exclusion_half_width(m);
    const std::size_t first_col = upper ? std::min(r0 + e + 1, L) : 0, col_slots = upper ? L - first_col : 0;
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
        D.column_cuts = restart_offsets(D.S, normalize, 0, L);
        D.row_restarts.assign(rows, 0);
        for (std::size_t cut : restart_offsets(D.S, normalize, r0, rows))
            if (cut < rows)
                D.row_restarts[cut] = 1;
        D.diagonals = ScratchVector<double>(L + rows + pad);
    }

    // The band of a window: how far a carried distance can be from the
    // pair's own. z: a correlation holds far less than 1e-10 of rounding,
    // which moves sqrt(2m (1 - c)) by at most sqrt(2m 1e-10); raw: a squared
    // distance holds far less than 1e-10 of its pair's scale. A mean of
    // sorted distances moves by no more than its distances do.
    auto window_band = [&](std::size_t k) {
        double band = 0.0;
        for (const Dimension &D : dims) {
            // The carried distance is taken in single precision: 2^-23 of
            // 2 sqrt(m) or more covers its rounding twice over.
            double b = std::sqrt(two_m * 1e-10) + 2.0 * sqrt_m * 0x1p-23;
            if (!normalize) {
                const double gap = std::max(std::fabs(D.S.mean[k] - D.mean_min), std::fabs(D.S.mean[k] - D.mean_max));
                b = std::sqrt(1e-10 * (D.S.m2[k] + D.m2_max + static_cast<double>(m) * gap * gap)) * D.unscale;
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
    // of their time (filtered at the end). Slot u < rows: row r0 + u; slot
    // rows + c: column first_col + c.
    ScratchVector<double> least(rows * d, kInfinity), col_least(d * col_slots + pad, kInfinity);
    using Candidate = MultiCandidate;
    std::vector<Candidate> candidates;
    // Whether a candidate is still within the band of its slot's least (which
    // only falls, so one that is not never will be again).
    auto within_band = [&](const Candidate &c) {
        const bool is_row = c.slot < rows;
        const std::size_t j = c.level;
        const double reach = (is_row ? band[c.slot] : col_band[first_col + (c.slot - rows)]) * static_cast<double>(j + 1);
        const double settled = is_row ? least[c.slot * d + j] : col_least[j * col_slots + (c.slot - rows)];
        return c.total <= settled + reach;
    };
    // A column meets its rows in order, and neighbouring rows score alike:
    // its least falls in long runs of new records, each a candidate that a
    // later one soon leaves behind. The list is pruned whenever it has
    // doubled, so it never holds many more than the live candidates.
    std::size_t prune_at = std::max<std::size_t>(1 << 16, 8 * d * (rows + col_slots));
    auto prune = [&] {
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&](const Candidate &c) { return !within_band(c); }),
                         candidates.end());
        prune_at = std::max(prune_at, 2 * candidates.size());
    };

    constexpr std::size_t kChunk = 256;
    ScratchVector<double> keys(d * (kChunk + pad)), sums(kChunk + pad);
    const std::size_t stride = kChunk + pad;
    const double sign = discords ? -1.0 : 1.0;
    ScratchVector<double> top(d);

    for (std::size_t c0 = first_col; c0 < L; c0 += kChunk) {
        const std::size_t c1 = std::min(c0 + kChunk, L);
        if (stop && stop->load(std::memory_order_relaxed))
            return;
        for (std::size_t k = r0; k < r1; ++k) {
            const std::size_t lo = upper ? std::max(c0, k + e + 1) : c0;
            if (lo >= c1)
                break;  // (upper) later rows start further right still
            const std::size_t width = c1 - lo;
            // Every dimension's values of row k over the chunk.
            bool plain_row = include == 0;
            for (std::size_t j = 0; j < d; ++j) {
                Dimension &D = dims[j];
                const Series &S = D.S;
                // cell[l]: the pair (k, l), in slot l - k + (rows + r0) of its diagonal.
                double *cell = D.diagonals.data() + (rows + r0 - k);
                if (k == r0 || D.row_restarts[k - r0]) {
                    direct_starts(S, k, S, normalize, m, lo, c1, cell + lo);
                } else {
                    const double a = normalize ? S.df[k] : S.T[k - 1];
                    const double b = normalize ? S.dg[k] : S.T[k + m - 1];
                    const std::size_t from = std::max<std::size_t>(lo, 1);
                    const RowStretch stretch{cell, normalize ? S.df : S.T - 1, normalize ? S.dg : S.T + m - 1,
                                             nullptr, nullptr, nullptr, 0, nullptr, a, b, 1.0};
                    if (normalize)
                        carry_stretch<true>(stretch, from, c1);
                    else
                        carry_stretch<false>(stretch, from, c1);
                    if (lo == 0)
                        cell[0] = pair_start(S, k, S, 0, normalize, m);
                    for (auto c = std::lower_bound(D.column_cuts.begin(), D.column_cuts.end(), std::max<std::size_t>(lo, 1));
                         c != D.column_cuts.end() && *c < c1; ++c)
                        cell[*c] = pair_start(S, k, S, *c, normalize, m);
                }
                const std::uint8_t own = S.kind[k];
                plain_row = plain_row && (own == kWindowOrdinary || (!normalize && own != kWindowGap));
            }
            const std::size_t u = k - r0;
            const Cells view{dims.data(), d, k, rows + r0, two_m, sign, discords};
            // The zone's columns within the chunk: [zone_from, zone_to) (none right of it).
            const std::size_t zone_lo = k > e ? k - e : 0, zone_hi = k + e + 1;
            const std::size_t zone_from = upper ? c1 : std::min(std::max(zone_lo, lo), c1);
            const std::size_t zone_to = upper ? c1 : std::max(std::min(zone_hi, c1), zone_from);
            if (plain_row && d <= kFusedDimensions) {
                fused_totals(view, lo, c1, zone_from, zone_to, keys.data(), stride, top.data(), normalize);
            } else {
                sorted_keys(view, lo, c1, include, keys.data(), stride, sqrt_m, normalize);
                level_totals(view, lo, c1, zone_from, zone_to, keys.data(), stride, sums.data(), top.data());
            }

            // Each level's least so far, and the columns within its band.
            for (std::size_t j = 0; j < d; ++j) {
                const double *total = keys.data() + j * stride;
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
                            candidates.push_back({static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(j),
                                                  lo + i + t, total[i + t]});
                });
            }
            if (!upper)
                continue;
            // The same for the columns: the pair (k, l) is also a candidate of l.
            const ColumnNotes notes{candidates, static_cast<std::uint32_t>(rows + (lo - first_col)), k};
            for (std::size_t j = 0; j < d; ++j)
                credit_columns(keys.data() + j * stride, col_least.data() + j * col_slots + (lo - first_col),
                               col_band.data() + lo, static_cast<double>(j + 1), width, j, notes);
            if (candidates.size() > prune_at)
                prune();
        }
    }

    // The shortlists: every candidate within the band of its level's final
    // least is scored from the windows; the least exact mean wins, ties to
    // the smaller partner. A slot's partners are scored together (their
    // distance chains side by side), each pair once per slot.
    prune();
    std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return a.slot != b.slot ? a.slot < b.slot : a.partner != b.partner ? a.partner < b.partner : a.level < b.level;
    });
    for (Dimension &D : dims)
        D.shapes.emplace(D.S.T, D.S.kind, L, m, normalize);
    ScratchVector<double> exact(d), distance;
    ScratchVector<std::int64_t> partners;
    // A pair's distances are symmetric in its windows to the bit (they
    // square differences), so it scores the same for its row and its column.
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
                const double mean = std::isinf(sum) ? kInfinity : (discords ? -sum : sum) / static_cast<double>(j + 1);
                double &p = is_row ? P[j * rows + slot] : col_P[j * col_slots + (slot - rows)];
                std::int64_t &q = is_row ? I[j * rows + slot] : col_I[j * col_slots + (slot - rows)];
                if (mean < p) {  // partners come in ascending order: ties keep the smaller
                    p = mean;
                    q = static_cast<std::int64_t>(partner);
                }
            }
        }
    }
}

}  // namespace

void multi_selfjoin_rows(const double *T, const double *stats, const std::uint8_t *kind,
                         const double *unscale, std::size_t d, std::size_t n, std::size_t m,
                         bool normalize, bool discords, std::size_t include, std::size_t r0,
                         std::size_t r1, double *P, std::int64_t *I, const std::atomic<bool> *stop) {
    multi_walk(T, stats, kind, unscale, d, n, m, normalize, discords, include, r0, r1, false, P, I, nullptr, nullptr,
               stop);
}

void multi_selfjoin_upper(const double *T, const double *stats, const std::uint8_t *kind,
                          const double *unscale, std::size_t d, std::size_t n, std::size_t m, bool normalize,
                          bool discords, std::size_t include, std::size_t r0, std::size_t r1, double *row_P,
                          std::int64_t *row_I, double *col_P, std::int64_t *col_I,
                          const std::atomic<bool> *stop) {
    multi_walk(T, stats, kind, unscale, d, n, m, normalize, discords, include, r0, r1, true, row_P, row_I, col_P,
               col_I, stop);
}

}  // namespace VELORIN_ISA_NS
