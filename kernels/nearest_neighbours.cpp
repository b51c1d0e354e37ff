// The k nearest windows of every row window: a self-join (partners outside
// the exclusion zone) or an AB-join (every window of the other series).
//
// Column chunks of a block of rows, each row over the chunk in turn: a pair's
// value is carried along its diagonal by the tiles' recurrences
// (tile_metrics.hpp), in one slot per diagonal that the block's rows update in
// place, and restarted from direct values where the tiles restart them. A
// row's score of a column is what the tiles compare (z-normalized: the
// correlation, larger is nearer; raw: the squared distance, smaller is
// nearer); the row keeps its k best scores so far, and every column that
// comes within a band of the k-th is noted. The band bounds the carried
// rounding twice over, so the true k nearest are always among the noted
// columns: at the end those within the band of the final k-th best are
// scored from the windows themselves, and the k least exact distances win,
// ties to the smaller column. Results depend on the windows alone, not on
// blocks, threads or workers.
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
// A carried correlation is within far less than 1e-10 of the pair's own (the
// tiles' band); a carried squared distance within 1e-10 of its pair's scale.
constexpr double kCorrelationBand = 2e-10;
constexpr double kSquaredBand = 2e-10;

// The row's k best scores so far, best first (larger or smaller by metric).
struct BestScores {
    double *score;
    std::size_t k, count;
    bool larger;
    double kth() const { return count < k ? (larger ? -kInfinity : kInfinity) : score[k - 1]; }
    void offer(double s) {
        if (count == k && !(larger ? s > score[k - 1] : s < score[k - 1]))
            return;
        std::size_t at = count < k ? count++ : k - 1;
        while (at > 0 && (larger ? s > score[at - 1] : s < score[at - 1])) {
            score[at] = score[at - 1];
            --at;
        }
        score[at] = s;
    }
};

}  // namespace

namespace {

// The metric is a template parameter, so that the hot loops carry no test of it.
template <bool normalize>
void nearest_rows(const double *TA, const double *stats_A, const std::uint8_t *kind_A, const double *TB,
                  const double *stats_B, const std::uint8_t *kind_B, std::size_t nA, std::size_t nB, std::size_t m,
                  bool self, std::size_t neighbours, std::size_t r0, std::size_t r1, double *P, std::int64_t *I,
                  const std::atomic<bool> *stop) {
    using namespace simd;
    const std::size_t rows = r1 - r0, K = neighbours, pad = kWide;
    for (std::size_t i = 0; i < rows * K; ++i) {
        P[i] = kInfinity;
        I[i] = -1;
    }
    if (rows == 0 || K == 0)
        return;
    const Series R = series_of(TA, stats_A, kind_A, nA, m);
    const Series C = self ? R : series_of(TB, stats_B, kind_B, nB, m);
    const std::size_t cols = (self ? nA : nB) - m + 1;
    const std::size_t e = self ? exclusion_half_width(m) : 0;
    const double md = static_cast<double>(m);

    // Per column: the weight of the score (z: 1 / sqrt(m2) of an ordinary
    // window), and the score a rule decides for an ordinary row (NaN: none).
    ScratchVector<double> col_inv(cols + pad, 0.0), ruled(cols + pad, std::numeric_limits<double>::quiet_NaN());
    double m2_max = 0.0, mean_min = kInfinity, mean_max = -kInfinity;
    for (std::size_t l = 0; l < cols; ++l) {
        const std::uint8_t kind = C.kind[l];
        if (kind == kWindowOrdinary && C.m2[l] > 0.0)
            col_inv[l] = 1.0 / std::sqrt(C.m2[l]);
        if (kind == kWindowGap)
            ruled[l] = normalize ? -kInfinity : kInfinity;
        else if (normalize && kind == kWindowConstant)
            ruled[l] = 0.5;  // a constant and an ordinary window: sqrt(m), a correlation of 1/2
        if (kind != kWindowGap) {
            m2_max = std::max(m2_max, C.m2[l]);
            mean_min = std::min(mean_min, C.mean[l]);
            mean_max = std::max(mean_max, C.mean[l]);
        }
    }
    // Ruled columns up to each position, to skip the rules where a chunk has none.
    ScratchVector<std::size_t> ruled_before(cols + 1, 0);
    for (std::size_t l = 0; l < cols; ++l)
        ruled_before[l + 1] = ruled_before[l] + (std::isnan(ruled[l]) ? 0 : 1);
    auto special_in = [&](std::size_t from, std::size_t to) { return ruled_before[to] != ruled_before[from]; };
    const ScratchVector<std::size_t> column_cuts = restart_offsets(C, normalize, 0, cols);
    ScratchVector<char> row_restarts(rows, 0);
    for (std::size_t cut : restart_offsets(R, normalize, r0, rows))
        if (cut < rows)
            row_restarts[cut] = 1;
    // cell(k)[l]: the pair (k, l), in slot l - k + rows + r0 of its diagonal.
    ScratchVector<double> diagonals(cols + rows + pad);
    auto cell = [&](std::size_t k) { return diagonals.data() + (rows + r0 - k); };

    ScratchVector<double> best_scores(rows * K), band(rows);
    std::vector<BestScores> bests(rows);
    for (std::size_t u = 0; u < rows; ++u) {
        bests[u] = {best_scores.data() + u * K, K, 0, normalize};
        const std::size_t k = r0 + u;
        if (normalize) {
            band[u] = kCorrelationBand;
        } else {
            const double gap = std::max(std::fabs(R.mean[k] - mean_min), std::fabs(R.mean[k] - mean_max));
            band[u] = kSquaredBand * (R.m2[k] + m2_max + md * gap * gap);
        }
    }
    struct Noted {
        std::uint32_t row;
        std::size_t column;
        double score;
    };
    std::vector<Noted> noted;

    constexpr std::size_t kChunk = 512;
    for (std::size_t c0 = 0; c0 < cols; c0 += kChunk) {
        const std::size_t c1 = std::min(c0 + kChunk, cols), width = c1 - c0;
        if (stop && stop->load(std::memory_order_relaxed))
            return;
        for (std::size_t k = r0; k < r1; ++k) {
            const std::size_t u = k - r0;
            double *here = cell(k);
            if (k == r0 || row_restarts[u]) {
                direct_starts(R, k, C, normalize, m, c0, c1, here + c0);
            } else {
                const double a = normalize ? R.df[k] : R.T[k - 1];
                const double b = normalize ? R.dg[k] : R.T[k + m - 1];
                const double *col_a = normalize ? C.df : C.T - 1, *col_b = normalize ? C.dg : C.T + m - 1;
                const std::size_t from = std::max<std::size_t>(c0, 1);
                for_each_width(c1 - from, [&](auto tag, std::size_t i) {
                    using V = decltype(tag);
                    const std::size_t l = from + i;
                    const V q = load<V>(here + l), row_a = broadcast<V>(a), row_b = broadcast<V>(b);
                    const V next = normalize
                                       ? CentredZNorm::advance(q, row_a, row_b, load<V>(col_a + l), load<V>(col_b + l))
                                       : SquaredDifference<false>::advance(q, row_a, row_b, load<V>(col_a + l),
                                                                           load<V>(col_b + l));
                    store(here + l, next);
                });
                if (c0 == 0)
                    here[0] = pair_start(R, k, C, 0, normalize, m);
                for (std::size_t c : column_cuts)
                    if (c > 0 && c >= c0 && c < c1)
                        here[c] = pair_start(R, k, C, c, normalize, m);
            }
            // Scores of the chunk, each compared at once with the row's k-th
            // best: most columns are far from it and leave no trace. The rules
            // by kind apply where the chunk holds constant or gap windows; the
            // zone is left out.
            const std::uint8_t own = R.kind[k];
            const double worst = normalize ? -kInfinity : kInfinity;
            if (own == kWindowGap)
                continue;  // a gap window has no neighbours
            BestScores &best = bests[u];
            const double reach = band[u];
            auto consider = [&](std::size_t l, double x) {
                if (x == worst || !(normalize ? x >= best.kth() - reach : x <= best.kth() + reach))
                    return;
                best.offer(x);
                noted.push_back({static_cast<std::uint32_t>(u), l, x});
            };
            const std::size_t zone_lo = self ? std::min(std::max(k > e ? k - e : 0, c0), c1) : c1;
            const std::size_t zone_hi = self ? std::max(std::min(k + e + 1, c1), zone_lo) : c1;
            if (own == kWindowOrdinary || !normalize) {
                const double row_inv = normalize ? 1.0 / std::sqrt(R.m2[k]) : 1.0;
                const bool ruled_here = special_in(c0, c1);
                auto pass = [&](std::size_t from, std::size_t to) {
                    for_each_width(to - from, [&](auto tag, std::size_t i) {
                        using V = decltype(tag);
                        const std::size_t l = from + i;
                        V value = normalize ? mul(mul(load<V>(here + l), load<V>(col_inv.data() + l)),
                                                  broadcast<V>(row_inv))
                                            : load<V>(here + l);
                        if (ruled_here) {
                            const V rule = load<V>(ruled.data() + l);
                            value = select(equal(rule, rule), rule, value);
                        }
                        const double kth = best.kth();
                        int hits = movemask(normalize ? greater_equal(value, broadcast<V>(kth - reach))
                                                      : less_equal(value, broadcast<V>(kth + reach)));
                        if (!hits)
                            return;
                        double lane[kWide];
                        if constexpr (std::is_same_v<V, double>)
                            lane[0] = value;
                        else
                            lanes(value, lane);
                        for (std::size_t t = 0; hits; ++t, hits >>= 1)
                            if (hits & 1)
                                consider(l + t, lane[t]);
                    });
                };
                pass(c0, zone_lo);
                pass(zone_hi, c1);
            } else {  // a constant row window, z-normalized
                for (std::size_t l = c0; l < c1; ++l)
                    if (l < zone_lo || l >= zone_hi)
                        consider(l, C.kind[l] == kWindowGap ? worst : C.kind[l] == kWindowConstant ? 1.0 : 0.5);
            }
        }
    }

    // The noted columns within the band of each row's final k-th best, scored
    // from the windows: the k least exact distances, ties to the smaller column.
    std::stable_sort(noted.begin(), noted.end(), [](const Noted &a, const Noted &b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    struct Exact {
        double distance;
        std::int64_t column;
    };
    std::vector<Exact> exact;
    for (std::size_t a = 0; a < noted.size();) {
        const std::size_t u = noted[a].row;
        const double kth = bests[u].kth(), reach = band[u];
        exact.clear();
        std::size_t last = static_cast<std::size_t>(-1);
        for (; a < noted.size() && noted[a].row == u; ++a) {
            const double s = noted[a].score;
            if (noted[a].column == last || !(normalize ? s >= kth - reach : s <= kth + reach))
                continue;
            last = noted[a].column;
            const std::size_t k = r0 + u, l = noted[a].column;
            double d = kInfinity;
            if (R.kind[k] != kWindowGap && C.kind[l] != kWindowGap)
                d = direct_distance(R.T + k, C.T + l, m, normalize);
            if (d < kInfinity)
                exact.push_back({d, static_cast<std::int64_t>(l)});
        }
        std::stable_sort(exact.begin(), exact.end(), [](const Exact &x, const Exact &y) {
            return x.distance < y.distance || (x.distance == y.distance && x.column < y.column);
        });
        for (std::size_t j = 0; j < std::min(K, exact.size()); ++j) {
            P[u * K + j] = exact[j].distance;
            I[u * K + j] = exact[j].column;
        }
    }
}

}  // namespace

void nearest_neighbours_rows(const double *TA, const double *stats_A, const std::uint8_t *kind_A,
                             const double *TB, const double *stats_B, const std::uint8_t *kind_B,
                             std::size_t nA, std::size_t nB, std::size_t m, bool normalize, bool self,
                             std::size_t neighbours, std::size_t r0, std::size_t r1, double *P, std::int64_t *I,
                             const std::atomic<bool> *stop) {
    if (normalize)
        nearest_rows<true>(TA, stats_A, kind_A, TB, stats_B, kind_B, nA, nB, m, self, neighbours, r0, r1, P, I, stop);
    else
        nearest_rows<false>(TA, stats_A, kind_A, TB, stats_B, kind_B, nA, nB, m, self, neighbours, r0, r1, P, I, stop);
}

}  // namespace VELORIN_ISA_NS
