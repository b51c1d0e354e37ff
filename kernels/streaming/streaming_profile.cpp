// A self-join that grows one window at a time (velorin.StreamingProfile).
//
// The newest window k meets every earlier window j on diagonal d = k - j.
// Each diagonal's value (the centred covariance, or the squared distance) is
// carried from the pair (k-1, j-1) by the same one-step recurrence as the
// tiles', so a new window costs O(k), not O(k m). A carried value holds a
// little rounding, so as in the tiles it decides only where it wins or loses
// by more than a band; candidates within the band, and every winner, are
// computed directly from the two windows (pair_distance.hpp). Results are
// therefore those of a batch join of the same series, to the bit.
//
// Carried values never drift: every diagonal restarts from a direct value
// every kRefreshEvery windows, at every window whose spread drops far below
// the largest since the last such window (a cut: its own diagonals all
// restart), and wherever a diagonal reaches a cut as its earlier window.
#include "simd/isa_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "walks/join_common.hpp"
#include "rules/pair_distance.hpp"
#include "memory/scratch_allocator.hpp"
#include "rules/bands.hpp"
#include "rules/window_series.hpp"

namespace VELORIN_ISA_NS {
namespace {

using velorin_rules::kRawBand;
using velorin_rules::kRawRefineBelow;
using velorin_rules::kZBand;
using velorin_rules::kZRefineBelow;

constexpr std::size_t kRefreshEvery = 4096;
// Room for this many times a list's length of candidates before they are
// pruned to the best (each pruning is linear in the room).
constexpr std::size_t kPoolFactor = 8;
constexpr double kCutDrop = 64.0;  // as the tiles' restarts

struct Stream {
    StreamingJoin &s;
    Series series;
    std::size_t m, e;
    bool normalize;
    velorin_rules::Metric metric;
    double *score;  // scratch: the carried score of (newest, j) at j - origin
    std::size_t *pool;  // scratch of kPoolFactor * list_length windows (with lists)

    bool scores(std::size_t w) const { return !std::isnan(s.weight[w]); }
    double direct(std::size_t a, std::size_t b) const {
        return direct_distance(s.T + a, s.T + b, m, metric);
    }

    // Every diagonal of window k from direct values (windows origin .. k-1).
    void refresh(std::size_t k) const {
        direct_starts(series, k, series, metric, m, s.origin, k, score);
        for (std::size_t j = s.origin; j < k; ++j)
            s.carried[k - j] = score[j - s.origin];
    }

    // Diagonals of windows origin+1 .. k-1 one step on from window k-1 (the
    // recurrence of the tiles, tile_metrics.hpp); the diagonal of window
    // origin (its predecessor has left) and the diagonals that meet a cut
    // start from direct values. carried[k - j] belongs to window j: a vector
    // of windows j .. j+W-1 reads its values in reverse.
    void advance(std::size_t k) const {
        using namespace simd;
        double *c = s.carried;
        const std::size_t origin = s.origin;
        std::size_t j = origin + 1;
        if (normalize) {
            const double row_df = s.df[k], row_dg = s.dg[k];
            if constexpr (kWide > 1)
                for (; j + kWide <= k; j += kWide) {
                    double *at = c + (k - j - kWide + 1);
                    Wide v = reversed(load<Wide>(at));
                    v = fmadd(broadcast<Wide>(row_df), load<Wide>(s.dg + j), v);
                    v = fmadd(broadcast<Wide>(row_dg), load<Wide>(s.df + j), v);
                    store(at, reversed(v));
                }
            for (; j < k; ++j)
                c[k - j] = std::fma(row_dg, s.df[j], std::fma(row_df, s.dg[j], c[k - j]));
        } else {
            with_term(metric.p, [&](auto term) { advance_raw(term, k, j); });
        }
        direct_starts(series, k, series, metric, m, origin, origin + 1, c + (k - origin));
        for (std::size_t t = 0; t < s.cut_count; ++t) {
            const auto cut = static_cast<std::size_t>(s.cuts[t]);
            if (cut > origin && cut < k)
                direct_starts(series, k, series, metric, m, cut, cut + 1, c + (k - cut));
        }
    }

    // The raw diagonals of advance, from window j on, with the terms of p.
    template <typename Term>
    void advance_raw(Term term, std::size_t k, std::size_t j) const {
        using namespace simd;
        double *c = s.carried;
        if (m == 1) {
            // One-point windows: each pair's term afresh, as the tiles take
            // it (see RawDifference's kFresh), never carried.
            const double row_in = s.filled[k];
            if constexpr (kWide > 1)
                for (; j + kWide <= k; j += kWide) {
                    const Wide e_in = sub(broadcast<Wide>(row_in), load<Wide>(s.filled + j));
                    store(c + (k - j - kWide + 1), reversed(term.add_to(broadcast<Wide>(0.0), e_in)));
                }
            for (; j < k; ++j)
                c[k - j] = term.add_to(0.0, row_in - s.filled[j]);
            return;
        }
        const double row_out = s.filled[k - 1], row_in = s.filled[k + m - 1];
        if constexpr (kWide > 1)
            for (; j + kWide <= k; j += kWide) {
                double *at = c + (k - j - kWide + 1);
                const Wide e_out = sub(broadcast<Wide>(row_out), load<Wide>(s.filled + j - 1));
                const Wide e_in = sub(broadcast<Wide>(row_in), load<Wide>(s.filled + j + m - 1));
                const Wide v = term.take_from(reversed(load<Wide>(at)), e_out);
                store(at, reversed(term.add_to(v, e_in)));
            }
        for (; j < k; ++j) {
            const double e_out = row_out - s.filled[j - 1], e_in = row_in - s.filled[j + m - 1];
            c[k - j] = term.add_to(term.take_from(c[k - j], e_out), e_in);
        }
    }

    // score[j] for the admissible windows j <= last: z-normalized the
    // correlation (larger is better), raw the squared distance (smaller is
    // better); NaN where either window never scores. Returns the best score
    // and the first window holding it (last + 1 for none).
    std::pair<double, std::size_t> carried_scores(std::size_t k, std::size_t last) const {
        // Inputs in locals: the stores into `out` could otherwise be taken
        // to change them, and they would be reloaded for every vector.
        const std::size_t origin = s.origin;
        const double *carried = s.carried, *weight = s.weight;
        double *out = score;
        return normalize ? scores_and_top<true>(k, last, origin, carried, weight, out)
                         : scores_and_top<false>(k, last, origin, carried, weight, out);
    }
    template <bool kLarger>
    static std::pair<double, std::size_t> scores_and_top(std::size_t k, std::size_t last, std::size_t origin,
                                                         const double *carried, const double *weight,
                                                         double *out) {
        using namespace simd;
        const double inf = std::numeric_limits<double>::infinity(), neutral = kLarger ? -inf : inf;
        const double wk = weight[k];
        Wide top = broadcast<Wide>(neutral);
        std::size_t j = origin;
        if constexpr (kWide > 1)
            for (; j + kWide <= last + 1; j += kWide) {
                const Wide v = reversed(load<Wide>(carried + (k - j - kWide + 1)));
                const Wide c = mul(mul(v, load<Wide>(weight + j)), broadcast<Wide>(wk));
                store(out + (j - origin), c);
                top = kLarger ? better_max(c, top) : better_min(c, top);
            }
        double best = reduce(top, [](double a, double b) { return kLarger ? (a > b ? a : b) : (a < b ? a : b); });
        for (; j <= last; ++j) {
            const double c = carried[k - j] * weight[j] * wk;
            out[j - origin] = c;
            best = kLarger ? (c > best ? c : best) : (c < best ? c : best);
        }
        // The first window holding it, a vector at a time.
        std::size_t at = origin;
        if constexpr (kWide > 1)
            for (; at + kWide <= last + 1; at += kWide)
                if (movemask(equal(load<Wide>(out + (at - origin)), broadcast<Wide>(best))))
                    break;
        while (at <= last && out[at - origin] != best)
            ++at;
        return {best, at};
    }

    double pair_scale(std::size_t k, std::size_t j) const {
        const double gap = s.mean[k] - s.mean[j], md = static_cast<double>(m);
        return power_scale(s.m2[k] + s.m2[j] + md * gap * gap, metric.p, md);
    }
    // Whether a carried score could stand for a distance at most `distance`
    // (the pair must then be computed directly): near a perfect match, or
    // within the band of that distance's score, or better. An infinite
    // distance (no partner yet) is reached by every score but NaN.
    bool may_reach(double c, double distance, std::size_t k, std::size_t j) const {
        if (normalize) {
            const double needed = 1.0 - distance * distance * (0.5 / static_cast<double>(m));
            return c > 1.0 - kZRefineBelow || c >= needed - kZBand;
        }
        const double scale = pair_scale(k, j);
        return c <= kRawRefineBelow * scale || c <= sum_of_distance(distance, metric.p) + kRawBand * scale;
    }
    // The windows j <= last whose score may reach distance[j] (or `common`
    // when distance is null), a vector at a time; calls hit(j) for each.
    template <typename Hit>
    void each_reaching(std::size_t k, std::size_t last, const double *distance, double common, Hit &&hit) const {
        using namespace simd;
        // The threshold's rounding is far inside the band: a reciprocal
        // instead of a division per vector changes nothing that matters.
        const double inv_two_m = 0.5 / static_cast<double>(m), md = static_cast<double>(m);
        // Inputs in locals: hit() writes to memory, which could otherwise be
        // taken to change them.
        const std::size_t origin = s.origin;
        const double *scores = score, *mean = s.mean, *m2 = s.m2;
        const double mean_k = mean[k], m2_k = m2[k];
        std::size_t j = origin;
        if constexpr (kWide > 1) {
            auto report = [&](int lanes_hit, std::size_t from) {
                for (std::size_t t = 0; lanes_hit; ++t, lanes_hit >>= 1)
                    if (lanes_hit & 1)
                        hit(from + t);
            };
            if (normalize) {
                const Wide near_one = broadcast<Wide>(1.0 - kZRefineBelow);
                for (; j + kWide <= last + 1; j += kWide) {
                    const Wide c = load<Wide>(scores + (j - origin));
                    const Wide d = distance ? load<Wide>(distance + j) : broadcast<Wide>(common);
                    const Wide needed = sub(broadcast<Wide>(1.0), mul(mul(d, d), broadcast<Wide>(inv_two_m)));
                    const int lanes_hit = movemask(greater(c, near_one)) |
                                          movemask(greater_equal(c, sub(needed, broadcast<Wide>(kZBand))));
                    if (lanes_hit)
                        report(lanes_hit, j);
                }
            } else if (metric.p == 2.0) {
                for (; j + kWide <= last + 1; j += kWide) {
                    const Wide c = load<Wide>(scores + (j - origin));
                    const Wide d = distance ? load<Wide>(distance + j) : broadcast<Wide>(common);
                    const Wide gap = sub(broadcast<Wide>(mean_k), load<Wide>(mean + j));
                    const Wide scale = add(add(broadcast<Wide>(m2_k), load<Wide>(m2 + j)),
                                           mul(mul(broadcast<Wide>(md), gap), gap));
                    const int lanes_hit =
                        movemask(less_equal(c, mul(broadcast<Wide>(kRawRefineBelow), scale))) |
                        movemask(less_equal(c, add(mul(d, d), mul(broadcast<Wide>(kRawBand), scale))));
                    if (lanes_hit)
                        report(lanes_hit, j);
                }
            }
        }
        // Other exponents (and the last windows) one at a time: their scales
        // and thresholds take a power each.
        for (; j <= last; ++j)
            if (may_reach(scores[j - origin], distance ? distance[j] : common, k, j))
                hit(j);
    }

    // Calls hit(j) for every constant window origin <= j <= last, in order.
    template <typename Hit>
    void each_constant(std::size_t last, Hit &&hit) const {
        const auto *kind = s.kind + s.origin, *end = s.kind + last + 1;
        while (const void *found = std::memchr(kind, kWindowConstant, static_cast<std::size_t>(end - kind))) {
            kind = static_cast<const std::uint8_t *>(found);
            hit(static_cast<std::size_t>(kind - s.kind));
            ++kind;
        }
    }

    // A window's list of its nearest earlier windows, kept in order.
    struct LeftList {
        double *P;
        std::int64_t *I;
        std::size_t length;
        void clear() const {
            for (std::size_t t = 0; t < length; ++t) {
                P[t] = std::numeric_limits<double>::infinity();
                I[t] = -1;
            }
        }
        static bool before(double d, std::int64_t j, double e, std::int64_t i) {
            return d < e || (d == e && (i < 0 || j < i));
        }
        // Each window is offered once.
        void offer(double d, std::int64_t j) const {
            std::size_t t = length - 1;
            if (!before(d, j, P[t], I[t]))
                return;
            for (; t > 0 && before(d, j, P[t - 1], I[t - 1]); --t) {
                P[t] = P[t - 1];
                I[t] = I[t - 1];
            }
            P[t] = d;
            I[t] = j;
        }
    };

    // The windows origin .. last with the list_length best carried scores
    // (fewer if fewer score), into pool; returns how many. Scores that cannot
    // be among the best are passed over a vector at a time.
    template <bool kLarger>
    std::size_t best_scores(std::size_t last) const {
        using namespace simd;
        const std::size_t K = s.list_length, room = kPoolFactor * K, origin = s.origin;
        const double *scores = score;
        std::size_t *kept = pool, count = 0;
        double bar = kLarger ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        auto better = [](double a, double b) { return kLarger ? a > b : a < b; };
        auto prune = [&] {
            // The K best first (NaN never enters), then the bar at the K-th.
            std::nth_element(kept, kept + (K - 1), kept + count, [&](std::size_t a, std::size_t b) {
                return better(scores[a - origin], scores[b - origin]);
            });
            count = K;
            bar = scores[kept[K - 1] - origin];
        };
        auto take = [&](std::size_t j) {
            kept[count++] = j;
            if (count == room)
                prune();
        };
        std::size_t j = origin;
        if constexpr (kWide > 1)
            for (; j + kWide <= last + 1; j += kWide) {
                const Wide c = load<Wide>(scores + (j - origin));
                int lanes = kLarger ? movemask(greater_equal(c, broadcast<Wide>(bar)))
                                    : movemask(less_equal(c, broadcast<Wide>(bar)));
                for (std::size_t t = 0; lanes; ++t, lanes >>= 1)
                    if (lanes & 1)
                        take(j + t);
            }
        for (; j <= last; ++j) {
            const double c = scores[j - origin];
            if (kLarger ? c >= bar : c <= bar)
                take(j);
        }
        if (count > K)
            prune();
        return count;
    }

    // Window k's list_length nearest among windows origin .. k-e-1, exactly
    // (by direct distance, ties to the smaller index), into its list; returns
    // the first (+inf and -1 for none). The windows with the best carried
    // scores bound the list's last distance; every window whose score may
    // come within that bound is then computed directly.
    std::pair<double, std::int64_t> left_list(std::size_t k) const {
        const double inf = std::numeric_limits<double>::infinity(), root_m = std::sqrt(static_cast<double>(m));
        const std::size_t K = s.list_length;
        const LeftList list{s.list_P + k * K, s.list_I + k * K, K};
        list.clear();
        if (s.kind[k] == kWindowGap || k <= s.origin + e)
            return {inf, -1};
        const std::size_t last = k - e - 1;
        if (normalize && s.kind[k] == kWindowConstant) {
            // No shape: 0 to another constant window, sqrt(m) to the rest.
            for (std::size_t j = s.origin; j <= last; ++j)
                if (s.kind[j] != kWindowGap)
                    list.offer(s.kind[j] == kWindowConstant ? 0.0 : root_m, static_cast<std::int64_t>(j));
            return {list.P[0], list.I[0]};
        }
        carried_scores(k, last);
        const std::size_t found = normalize ? best_scores<true>(last) : best_scores<false>(last);
        double bound = found < K ? inf : 0.0;
        for (std::size_t t = 0; t < found && bound < inf; ++t)
            bound = std::fmax(bound, direct(k, pool[t]));
        each_reaching(k, last, nullptr, bound,
                      [&](std::size_t j) { list.offer(direct(k, j), static_cast<std::int64_t>(j)); });
        if (normalize) {
            // Constant windows are sqrt(m) away: the first K are all that can count.
            std::size_t constants = 0;
            each_constant(last, [&](std::size_t j) {
                if (constants++ < K)
                    list.offer(root_m, static_cast<std::int64_t>(j));
            });
        }
        return {list.P[0], list.I[0]};
    }

    // Window k's nearest among windows origin .. k-e-1: its distance and
    // index (+inf and -1 for none).
    std::pair<double, std::int64_t> nearest_left(std::size_t k) const {
        if (s.list_length > 0)
            return left_list(k);
        const double inf = std::numeric_limits<double>::infinity(), root_m = std::sqrt(static_cast<double>(m));
        double best = inf;
        std::int64_t best_index = -1;
        auto offer = [&](std::size_t j, double distance) {
            if (distance < best || (distance == best && static_cast<std::int64_t>(j) < best_index)) {
                best = distance;
                best_index = static_cast<std::int64_t>(j);
            }
        };
        if (s.kind[k] == kWindowGap || k <= s.origin + e)
            return {best, best_index};
        const std::size_t last = k - e - 1;
        if (normalize && s.kind[k] == kWindowConstant) {
            // No shape: 0 to another constant window, sqrt(m) to the rest.
            for (std::size_t j = s.origin; j <= last; ++j)
                if (s.kind[j] != kWindowGap)
                    offer(j, s.kind[j] == kWindowConstant ? 0.0 : root_m);
            return {best, best_index};
        }
        // Named apart: a lambda may not capture a structured binding in C++17.
        const std::pair<double, std::size_t> carried_top = carried_scores(k, last);
        const std::size_t top_index = carried_top.second;
        if (top_index <= last) {
            // Every candidate that may come within the band of the best
            // carried score, directly.
            const double top_distance = direct(k, top_index);
            offer(top_index, top_distance);
            each_reaching(k, last, nullptr, top_distance, [&](std::size_t j) {
                if (j != top_index)
                    offer(j, direct(k, j));
            });
        }
        // Constant windows are sqrt(m) away; only the first can win.
        if (normalize) {
            bool first_constant = true;
            each_constant(last, [&](std::size_t j) {
                if (first_constant)
                    offer(j, root_m);
                first_constant = false;
            });
        }
        return {best, best_index};
    }

    // Window k as the new right neighbour of each earlier window it beats.
    // Expects carried_scores(k, k - e - 1) to be in `score` (nearest_left
    // leaves them there).
    void offer_right(std::size_t k) const {
        const double root_m = std::sqrt(static_cast<double>(m));
        if (s.kind[k] == kWindowGap || k <= s.origin + e)
            return;
        const std::size_t last = k - e - 1;
        auto offer = [&](std::size_t j, double distance) {
            // k is later than every earlier right neighbour: a tie keeps that.
            if (s.right_I[j] >= 0 && !(distance < s.right_P[j]))
                return;
            s.right_P[j] = distance;
            s.right_I[j] = static_cast<std::int64_t>(k);
            // The nearer side; on a tie the left one, whose index is smaller.
            if (s.left_I[j] < 0 || distance < s.left_P[j]) {
                s.P[j] = distance;
                s.I[j] = static_cast<std::int64_t>(k);
            }
        };
        if (normalize && s.kind[k] == kWindowConstant) {
            for (std::size_t j = s.origin; j <= last; ++j)
                if (s.kind[j] != kWindowGap)
                    offer(j, s.kind[j] == kWindowConstant ? 0.0 : root_m);
            return;
        }
        // Most lose clearly; the rest, and those without a right neighbour
        // yet, directly.
        each_reaching(k, last, s.right_P, 0.0, [&](std::size_t j) { offer(j, direct(k, j)); });
        // Constant windows: sqrt(m), looked up a byte scan at a time (rare).
        if (normalize)
            each_constant(last, [&](std::size_t j) {
                if (!(s.right_P[j] <= root_m))
                    offer(j, root_m);
            });
    }

    void join(std::size_t k) const {
        const std::pair<double, std::int64_t> left = nearest_left(k);
        offer_right(k);
        s.left_P[k] = s.P[k] = left.first;
        s.left_I[k] = s.I[k] = left.second;
        s.right_P[k] = std::numeric_limits<double>::infinity();
        s.right_I[k] = -1;
    }
};

}  // namespace

void streaming_append(StreamingJoin *state, std::size_t first, std::size_t last) {
    StreamingJoin &s = *state;
    UninitializedBuffer<double> scores(last - s.origin + simd::kWide);
    UninitializedBuffer<std::size_t> pool(kPoolFactor * s.list_length);
    const Stream stream{s, Series{s.filled, s.mean, s.m2, s.df, s.dg, s.mean_low, s.kind}, s.m,
                        velorin_rules::zone_or_default(s.zone, s.m), s.normalize, {s.normalize, s.p}, scores.data(),
                        pool.data()};
    const double cut_drop = restart_drop(kCutDrop, stream.metric);
    for (std::size_t k = first; k < last; ++k) {
        // A window whose spread drops far below the largest since the last
        // cut: the carried values' rounding could swamp it, so it is a cut.
        bool cut = false;
        if (stream.scores(k)) {
            cut = s.m2[k] * cut_drop < s.peak;
            s.peak = cut ? s.m2[k] : std::fmax(s.peak, s.m2[k]);
        }
        if (cut)
            s.cuts[s.cut_count++] = static_cast<std::int64_t>(k);
        if (cut || s.since_refresh >= kRefreshEvery) {
            stream.refresh(k);
            s.since_refresh = 0;
        } else {
            stream.advance(k);
        }
        ++s.since_refresh;
        stream.join(k);
    }
}


void streaming_drop(StreamingJoin *state, std::size_t end, HeldRows *rows) {
    StreamingJoin &s = *state;
    HeldRows &held = *rows;
    const std::size_t origin = s.origin;
    // A lost window's diagonals are carried on from a held row of a window
    // shortly before it (a step costs about a thirtieth of computing every
    // diagonal afresh), else started directly in the row held longest ago.
    constexpr std::size_t kAdvanceReach = 32;
    // One unsigned comparison tells a partner that left (0 .. origin-1) from
    // one that stays and from none (-1).
    const std::int64_t *left_I = s.left_I;
    auto lost = [left_I, origin](std::size_t w) { return static_cast<std::uint64_t>(left_I[w]) < origin; };
    const auto first = static_cast<std::int64_t>(origin);
    // The nearer side; on a tie the left one, whose index is smaller.
    auto settle = [&s](std::size_t w, double distance, std::int64_t partner) {
        s.left_P[w] = distance;
        s.left_I[w] = partner;
        const bool right_wins = s.right_I[w] >= 0 && (partner < 0 || s.right_P[w] < distance);
        s.P[w] = right_wins ? s.right_P[w] : distance;
        s.I[w] = right_wins ? s.right_I[w] : partner;
    };
    if (s.list_length > 0)
        for (std::size_t w = origin; w < end; ++w) {
            if (!lost(w))
                continue;
            // The first of its list still kept, if any, is its nearest.
            const std::int64_t *entries = s.list_I + w * s.list_length;
            std::size_t t = 0;
            while (t < s.list_length && entries[t] >= 0 && entries[t] < first)
                ++t;
            if (t < s.list_length && entries[t] >= first)
                settle(w, s.list_P[w * s.list_length + t], entries[t]);
        }
    // Those still lost look again.
    std::size_t w = origin;
    while (w < end && !lost(w))
        ++w;
    if (w == end)
        return;  // nobody to look again: no scratch needed
    UninitializedBuffer<double> scores(end - origin + simd::kWide);
    UninitializedBuffer<std::size_t> pool(kPoolFactor * s.list_length);
    StreamingJoin mine = s;
    const Stream stream{mine, Series{s.filled, s.mean, s.m2, s.df, s.dg, s.mean_low, s.kind}, s.m,
                        velorin_rules::zone_or_default(s.zone, s.m), s.normalize, {s.normalize, s.p}, scores.data(),
                        pool.data()};
    const std::int64_t *cuts = s.cuts, *cuts_end = s.cuts + s.cut_count;
    for (; w < end; ++w) {
        if (!lost(w))
            continue;
        const auto here = static_cast<std::int64_t>(w);
        // The nearest row held for a window at most kAdvanceReach before w
        // (and not too long since its start), else the one to start afresh.
        std::size_t near = held.count, spare = 0;
        for (std::size_t r = 0; r < held.count; ++r) {
            const std::int64_t h = held.window[r];
            if (h >= first && h <= here && here - h <= static_cast<std::int64_t>(kAdvanceReach) &&
                static_cast<std::size_t>(held.steps[r] + (here - h)) < kRefreshEvery &&
                (near == held.count || h > held.window[near]))
                near = r;
            if (held.window[r] < held.window[spare])
                spare = r;
        }
        if (near < held.count) {
            mine.carried = held.values + near * held.length;
            for (std::size_t k = static_cast<std::size_t>(held.window[near]) + 1; k <= w; ++k) {
                if (std::binary_search(cuts, cuts_end, static_cast<std::int64_t>(k))) {
                    stream.refresh(k);
                    held.steps[near] = 0;
                } else {
                    stream.advance(k);
                }
                ++held.steps[near];
            }
        } else {
            near = spare;
            mine.carried = held.values + near * held.length;
            stream.refresh(w);
            held.steps[near] = 1;
        }
        held.window[near] = here;
        const std::pair<double, std::int64_t> left = stream.nearest_left(w);
        settle(w, left.first, left.second);
    }
}

}  // namespace VELORIN_ISA_NS
