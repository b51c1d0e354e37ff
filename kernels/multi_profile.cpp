// The multidimensional self-join: for every window k and every number of
// dimensions j + 1, the partner l whose j + 1 best per-dimension distances
// have the least mean.
//
// A row at a time, every dimension's values of the row against all columns
// are carried from the row before by the tiles' recurrences (tile_metrics.hpp)
// and restarted from direct values where the tiles restart (a block's first
// row, a quiet stretch in rows or columns, column 0). The per-dimension
// distances of a column are sorted across dimensions in the vector lanes (one
// lane a column: an odd-even transposition network of min and max over d
// vectors), their running sums give every level's mean at once, and a
// level's least is found over the admissible columns.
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
#include <type_traits>
#include <vector>

#include "join_common.hpp"
#include "pair_distance.hpp"
#include "scratch_allocator.hpp"
#include "simd.hpp"
#include "tile_metrics.hpp"
#include "window_series.hpp"

namespace VELORIN_ISA_NS {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One pair's start value, the same chain as direct_starts computes in a lane.
double direct_start(const Series &S, std::size_t k, std::size_t l, bool normalize, std::size_t m) {
    double acc = 0.0;
    for (std::size_t t = 0; t < m; ++t) {
        if (normalize) {
            const double q = (S.T[k + t] - S.mean[k]) - S.mean_low[k];
            acc = std::fma(q, (S.T[l + t] - S.mean[l]) - S.mean_low[l], acc);
        } else {
            const double diff = S.T[k + t] - S.T[l + t];
            acc = std::fma(diff, diff, acc);
        }
    }
    return acc;
}

// What a dimension contributes to the sort for its distance `dist`: the
// distance (motifs: ascending) or its negation (discords: the largest first);
// a gap sorts after everything either way.
inline double sort_key(double dist, bool discords) { return discords ? -dist : dist; }

struct Dimension {
    Series S;
    double unscale;  // raw distances: the power of two that undoes the series' scaling
    std::vector<double> inv;  // z: 1 / sqrt(m2) of ordinary windows
    std::vector<std::size_t> special;  // windows the rules decide: gaps, and constant ones (z)
    ScratchVector<std::size_t> column_cuts, row_cuts;
    std::size_t next_row_cut = 0;
    ScratchVector<double> carried, previous;
    double m2_max = 0.0, mean_min = kInfinity, mean_max = -kInfinity;
};

}  // namespace

void multi_selfjoin_rows(const double *T, const double *stats, const std::uint8_t *kind,
                         const double *unscale, std::size_t d, std::size_t n, std::size_t m,
                         bool normalize, bool discords, std::size_t include, std::size_t r0,
                         std::size_t r1, double *P, std::int64_t *I, const std::atomic<bool> *stop) {
    using namespace simd;
    const std::size_t L = n - m + 1, rows = r1 - r0, pad = kWide;
    for (std::size_t i = 0; i < d * rows; ++i) {
        P[i] = kInfinity;
        I[i] = -1;
    }
    if (d == 0 || rows == 0)
        return;
    const std::size_t e = exclusion_half_width(m);
    const double two_m = 2.0 * static_cast<double>(m), sqrt_m = std::sqrt(static_cast<double>(m));
    include = std::min(include, d);

    std::vector<Dimension> dims(d);
    for (std::size_t j = 0; j < d; ++j) {
        Dimension &D = dims[j];
        D.S = series_of(T + j * n, stats + j * 5 * L, kind + j * L, n, m);
        D.unscale = normalize ? 1.0 : unscale[j];
        D.inv.assign(L + pad, 0.0);
        for (std::size_t l = 0; l < L; ++l) {
            if (D.S.kind[l] == kWindowOrdinary && D.S.m2[l] > 0.0)
                D.inv[l] = 1.0 / std::sqrt(D.S.m2[l]);
            if (D.S.kind[l] == kWindowGap || (normalize && D.S.kind[l] == kWindowConstant))
                D.special.push_back(l);
            if (D.S.kind[l] != kWindowGap) {
                D.m2_max = std::max(D.m2_max, D.S.m2[l]);
                D.mean_min = std::min(D.mean_min, D.S.mean[l]);
                D.mean_max = std::max(D.mean_max, D.S.mean[l]);
            }
        }
        D.column_cuts = restart_offsets(D.S, normalize, 0, L);
        D.row_cuts = restart_offsets(D.S, normalize, r0, rows);
        D.carried = ScratchVector<double>(L + pad);
        D.previous = ScratchVector<double>(L + pad);
    }
    // keys[j * stride + l]: dimension slot j's sort key of column l; sums: running sums.
    const std::size_t stride = L + pad;
    ScratchVector<double> keys(d * stride), sums(stride);
    std::vector<std::size_t> shortlist;
    std::vector<double> exact(d);

    // The sorted keys and every level's mean of one pair, from the windows.
    auto exact_means = [&](std::size_t k, std::size_t l, double *means) {
        for (std::size_t j = 0; j < d; ++j) {
            const Dimension &D = dims[j];
            const std::uint8_t a = D.S.kind[k], b = D.S.kind[l];
            if (a == kWindowGap || b == kWindowGap)
                exact[j] = kInfinity;
            else if (normalize && (a == kWindowConstant || b == kWindowConstant))
                exact[j] = sort_key(a == b ? 0.0 : sqrt_m, discords);  // exact already: no windows to read
            else
                exact[j] = sort_key(direct_distance(D.S.T + k, D.S.T + l, m, normalize) * D.unscale, discords);
        }
        std::sort(exact.begin(), exact.begin() + static_cast<std::ptrdiff_t>(include));
        std::sort(exact.begin() + static_cast<std::ptrdiff_t>(include), exact.end());
        double sum = 0.0;
        for (std::size_t j = 0; j < d; ++j) {
            sum += exact[j];
            means[j] = std::isinf(sum) ? kInfinity : (discords ? -sum : sum) / static_cast<double>(j + 1);
        }
    };
    // Exact means of the row's shortlisted columns, each computed once per row.
    std::vector<std::size_t> scored_columns;
    std::vector<double> scored_means;
    std::vector<std::int64_t> slot_of(L, -1);
    auto means_of = [&](std::size_t k, std::size_t l) -> const double * {
        if (slot_of[l] >= 0)
            return scored_means.data() + static_cast<std::size_t>(slot_of[l]) * d;
        slot_of[l] = static_cast<std::int64_t>(scored_columns.size());
        scored_columns.push_back(l);
        scored_means.resize(scored_columns.size() * d);
        exact_means(k, l, scored_means.data() + (scored_columns.size() - 1) * d);
        return scored_means.data() + (scored_columns.size() - 1) * d;
    };

    for (std::size_t k = r0; k < r1; ++k) {
        if (stop && stop->load(std::memory_order_relaxed))
            return;
        // Every dimension's distances of row k, as sort keys.
        double band = 0.0;
        for (std::size_t j = 0; j < d; ++j) {
            Dimension &D = dims[j];
            const Series &S = D.S;
            std::swap(D.carried, D.previous);
            double *cur = D.carried.data();
            const double *prev = D.previous.data();
            const bool restart = k == r0 || (D.next_row_cut < D.row_cuts.size() &&
                                             D.row_cuts[D.next_row_cut] == k - r0);
            if (restart) {
                while (D.next_row_cut < D.row_cuts.size() && D.row_cuts[D.next_row_cut] <= k - r0)
                    ++D.next_row_cut;
                direct_starts(S, k, S, normalize, m, 0, L, cur);
            } else {
                const double a = normalize ? S.df[k] : S.T[k - 1];
                const double b = normalize ? S.dg[k] : S.T[k + m - 1];
                for_each_width(L - 1, [&](auto tag, std::size_t i) {
                    using V = decltype(tag);
                    const std::size_t l = i + 1;
                    const V q = load<V>(prev + i);
                    V next;
                    if (normalize) {
                        next = CentredZNorm::advance(q, broadcast<V>(a), broadcast<V>(b), load<V>(S.df + l),
                                                     load<V>(S.dg + l));
                    } else {
                        next = SquaredDifference<false>::advance(q, broadcast<V>(a), broadcast<V>(b),
                                                                 load<V>(S.T + l - 1), load<V>(S.T + l + m - 1));
                    }
                    store(cur + l, next);
                });
                for (std::size_t c = 0; c + 1 < D.column_cuts.size(); ++c)
                    cur[D.column_cuts[c]] = direct_start(S, k, D.column_cuts[c], normalize, m);
            }
            // Distances from the carried values, in the lanes; then the
            // constant-window and gap rules for the few columns they concern.
            double *key = keys.data() + j * stride;
            const std::uint8_t own = S.kind[k];
            const double sign = discords ? -1.0 : 1.0, scale = sign * D.unscale;
            if (own == kWindowGap) {
                std::fill(key, key + L, kInfinity);
            } else if (own == kWindowOrdinary || !normalize) {
                const double row_inv = D.inv[k];
                for_each_width(L, [&](auto tag, std::size_t l) {
                    using V = decltype(tag);
                    V dist;
                    if (normalize) {
                        const V rho = mul(mul(load<V>(cur + l), load<V>(D.inv.data() + l)), broadcast<V>(row_inv));
                        dist = sqrt(better_max(mul(broadcast<V>(two_m), sub(broadcast<V>(1.0), rho)),
                                               broadcast<V>(0.0)));
                    } else {
                        dist = sqrt(better_max(load<V>(cur + l), broadcast<V>(0.0)));
                    }
                    store(key + l, mul(dist, broadcast<V>(scale)));
                });
                for (std::size_t l : D.special)
                    key[l] = S.kind[l] == kWindowGap ? kInfinity : sort_key(sqrt_m, discords);
            } else {  // a constant row window under the z-normalized distance
                for (std::size_t l = 0; l < L; ++l)
                    key[l] = S.kind[l] == kWindowGap ? kInfinity
                                                     : sort_key(S.kind[l] == kWindowConstant ? 0.0 : sqrt_m, discords);
            }
            // The band: how far a carried distance can be from the pair's own.
            // z: a correlation holds far less than 1e-10 of rounding, which
            // moves sqrt(2m (1 - c)) by at most sqrt(2m 1e-10); raw: a squared
            // distance holds far less than 1e-10 of its pair's scale.
            double dimension_band;
            if (normalize) {
                dimension_band = std::sqrt(two_m * 1e-10);
            } else {
                const double gap = std::max(std::fabs(S.mean[k] - D.mean_min), std::fabs(S.mean[k] - D.mean_max));
                dimension_band = std::sqrt(1e-10 * (S.m2[k] + D.m2_max + static_cast<double>(m) * gap * gap)) *
                                 D.unscale;
            }
            band = std::max(band, dimension_band);
        }

        // Sort each column's keys across dimensions, the included ones first.
        auto sort_group = [&](std::size_t from, std::size_t to) {
            for (std::size_t pass = 0; pass < to - from; ++pass) {
                for (std::size_t j = from + (pass & 1); j + 1 < to; j += 2) {
                    double *x = keys.data() + j * stride, *y = x + stride;
                    for_each_width(L, [&](auto tag, std::size_t l) {
                        using V = decltype(tag);
                        const V a = load<V>(x + l), b = load<V>(y + l);
                        store(x + l, better_min(a, b));
                        store(y + l, better_max(a, b));
                    });
                }
            }
        };
        sort_group(0, include);
        sort_group(include, d);

        // Each level's least over the admissible columns, then the shortlist.
        std::fill(sums.begin(), sums.end(), 0.0);
        for (std::size_t l : scored_columns)
            slot_of[l] = -1;
        scored_columns.clear();
        const std::size_t left_end = k > e ? k - e : 0, right_begin = k + e + 1;
        for (std::size_t j = 0; j < d; ++j) {
            const double *key = keys.data() + j * stride;
            const double count = static_cast<double>(j + 1);
            double least = kInfinity;
            auto scan = [&](std::size_t from, std::size_t to) {
                if (from >= to)
                    return;
                Wide best_v = broadcast<Wide>(kInfinity);
                double best_s = kInfinity;
                for_each_width(to - from, [&](auto tag, std::size_t i) {
                    using V = decltype(tag);
                    const std::size_t l = from + i;
                    const V s = add(load<V>(sums.data() + l), load<V>(key + l));
                    store(sums.data() + l, s);
                    // A gap's sum is +inf; negated for discords it would win, so it reads +inf.
                    const V mean = discords ? select(less(s, broadcast<V>(kInfinity)),
                                                     div(sub(broadcast<V>(0.0), s), broadcast<V>(count)),
                                                     broadcast<V>(kInfinity))
                                            : div(s, broadcast<V>(count));
                    if constexpr (std::is_same_v<V, double>)
                        best_s = better_min(mean, best_s);
                    else
                        best_v = better_min(mean, best_v);
                });
                double lanes_of_best[kWide];
                lanes(best_v, lanes_of_best);
                for (std::size_t t = 0; t < kWide; ++t)
                    best_s = better_min(lanes_of_best[t], best_s);
                least = std::min(least, best_s);
            };
            // Sums of the columns inside the zone are never read: those
            // columns are skipped at every level alike.
            scan(0, std::min(left_end, L));
            scan(std::min(right_begin, L), L);
            if (!std::isfinite(least))
                continue;
            // Means of discords are negated sums: +inf sums (gaps) would read
            // -inf there, so a gap is told apart by its sum, not its mean.
            shortlist.clear();
            const double limit = least + band;
            auto collect = [&](std::size_t from, std::size_t to) {
                for (std::size_t l = from; l < to; ++l) {
                    const double s = sums[l];
                    if (std::isinf(s))
                        continue;
                    const double mean = (discords ? -s : s) / count;
                    if (mean <= limit)
                        shortlist.push_back(l);
                }
            };
            collect(0, std::min(left_end, L));
            collect(std::min(right_begin, L), L);
            double best = kInfinity;
            std::int64_t best_l = -1;
            for (std::size_t l : shortlist) {
                const double v = means_of(k, l)[j];
                if (v < best) {  // columns come in ascending order: ties keep the smaller
                    best = v;
                    best_l = static_cast<std::int64_t>(l);
                }
            }
            P[j * rows + (k - r0)] = best;
            I[j * rows + (k - r0)] = best_l;
        }
    }
}

}  // namespace VELORIN_ISA_NS
