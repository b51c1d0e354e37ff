// The best partner of every row and column of a tile, and the rules that
// decide between candidates.
//
// The walk scores pairs from carried values, which hold a little rounding,
// and that rounding depends on where the walk started its diagonals, i.e. on
// the tiling. So that no tiling can change a result, a best is always the
// exact winner under the pair's direct value (pair_distance.hpp, a function
// of the two windows alone) with ties to the smaller partner: a carried score
// decides only when it beats or loses to the best by more than a band that
// bounds the carried rounding twice over; within the band both candidates
// are recomputed directly and compared exactly. Near a perfect match every
// candidate is recomputed (the carried value loses its digits there), which
// makes exact repeats read exactly 0. Each best keeps a trigger, its score
// widened by the band: the walk sends a candidate here only when it reaches
// the trigger.
#pragma once

#include "simd/isa_kernels.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "rules/pair_distance.hpp"
#include "rules/bands.hpp"
#include "rules/minkowski.hpp"
#include "simd/simd.hpp"

namespace VELORIN_ISA_NS {

// Structure of arrays, one slot per row (or column) of the tile.
struct Bests {
    double *score;    // correlation (z-normalized) or squared distance (raw)
    double *index;    // partner window, -1 for none (exact as a double below 2^53)
    double *refined;  // z: the direct squared distance, NaN when not computed;
                      // raw: 1 when the score is the direct value, NaN otherwise
    double *trigger;  // candidates are judged when they reach this
    double *band;     // scores closer than this to the best are decided directly

    Bests slice(std::size_t offset) const {
        return {score + offset, index + offset, refined + offset, trigger + offset, band + offset};
    }
};

inline constexpr std::size_t kBestArrays = 5;

inline constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

using velorin_rules::kRawBand;
using velorin_rules::kRawRefineBelow;
using velorin_rules::kZBand;
using velorin_rules::kZRefineBelow;

// Whether a candidate with the direct squared distance `squared` and partner
// p beats the best (`best_squared`, partner q). The comparison is on the
// distances as reported, after the square root: two squared distances one
// ulp apart can share a root, and then the smaller partner must win here as
// it does wherever results of tiles or queries are merged.
inline bool nearer_exactly(double squared, double p, double best_squared, double q) {
    const double d = std::sqrt(squared), best = std::sqrt(best_squared);
    return d < best || (d == best && p < q);
}

// Decides between candidates. R and C are the (filled) row and column series;
// a candidate is the pair of row window k and column window l, judged for
// the row's slot (its partner is l) or the column's (its partner is k).
struct ZNormJudge {
    const double *R, *C;
    std::size_t m;

    void reset(Bests b, std::size_t count) const {
        for (std::size_t s = 0; s < count; ++s) {
            b.score[s] = -kInf;
            b.index[s] = -1.0;
            b.refined[s] = kNan;
            b.trigger[s] = -kInf;
            b.band[s] = kZBand;
        }
    }

    static bool reaches(double c, double trigger) { return c >= trigger; }

    // A plain candidate is not recomputed for being near a perfect match
    // (`scale` bounds the pairs' scale; unused here). The best of a run of
    // plain candidates settles at once when it clearly beats the stored best
    // and no other candidate of the run comes within the band of it.
    static bool plain(double c, double) { return c <= 1.0 - kZRefineBelow; }
    static bool clearly_better(double c, Bests b, std::size_t s) { return c > b.score[s] + b.band[s]; }
    static bool near(double x, double top, Bests b, std::size_t s) { return x >= top - b.band[s]; }
    static void plain_settle(Bests b, std::size_t s, double c, double partner) {
        b.score[s] = c;
        b.index[s] = partner;
        b.refined[s] = kNan;
        b.trigger[s] = c - b.band[s];
    }
    // The same rules for a vector of slots at once: the lanes where `top`
    // (the best of a run, `second` the best of the rest) settles at once.
    static int settles_at_once(simd::Wide top, simd::Wide second, simd::Wide score, simd::Wide band,
                               simd::Wide) {
        using namespace simd;
        return movemask(less_equal(top, broadcast<Wide>(1.0 - kZRefineBelow))) &
               movemask(greater(top, add(score, band))) & movemask(less(second, sub(top, band)));
    }
    static simd::Wide trigger_of(simd::Wide score, simd::Wide band) { return simd::sub(score, band); }

    // m * sum (a_t - b_t)^2 of rows k and columns l, by the constant-window
    // rule when either is constant.
    double direct(std::size_t k, std::size_t l) const {
        const PairShape pair = znorm_pair(R + k, C + l, m);
        if (pair.x_constant || pair.y_constant)
            return pair.x_constant && pair.y_constant ? 0.0 : static_cast<double>(m);
        return pair.squared;
    }
    double correlation(double squared) const { return 1.0 - squared / (2.0 * static_cast<double>(m)); }

    void consider(Bests b, std::size_t s, double c, std::size_t k, std::size_t l, bool row_slot) const {
        const double p = static_cast<double>(row_slot ? l : k);
        if (b.refined[s] == 0.0 && b.index[s] < p)
            return;  // an exact match with a smaller partner cannot be beaten
        double squared = kNan;
        if (c > 1.0 - kZRefineBelow)
            squared = direct(k, l);
        decide(b, s, std::isnan(squared) ? c : correlation(squared), squared, k, l, row_slot);
    }

    // The candidate (k, l) with score `value` and, when known, its direct
    // squared distance, against the slot's best.
    void decide(Bests b, std::size_t s, double value, double squared, std::size_t k, std::size_t l,
                bool row_slot) const {
        const double p = static_cast<double>(row_slot ? l : k);
        bool exact = !std::isnan(squared) && !std::isnan(b.refined[s]);
        if (b.index[s] >= 0.0 && !exact && std::fabs(value - b.score[s]) <= b.band[s]) {
            if (std::isnan(squared)) {
                squared = direct(k, l);
                value = correlation(squared);
            }
            if (std::isnan(b.refined[s])) {
                const auto q = static_cast<std::size_t>(b.index[s]);
                b.refined[s] = row_slot ? direct(k, q) : direct(q, l);
                b.score[s] = correlation(b.refined[s]);
                b.trigger[s] = b.score[s] - b.band[s];
            }
            exact = true;
        }
        const bool better = b.index[s] < 0.0 ||
                            (exact ? nearer_exactly(squared, p, b.refined[s], b.index[s]) : value > b.score[s]);
        if (!better)
            return;
        b.score[s] = value;
        b.index[s] = p;
        b.refined[s] = squared;
        b.trigger[s] = value - b.band[s];
    }

    // Distance and partner; sqrt(2m (1 - c)) with the correlation clamped
    // at -1 (rounding can pass it; +1 is never passed, see consider).
    void finish(Bests b, std::size_t count, double *distance, std::int64_t *partner) const {
        const double two_m = 2.0 * static_cast<double>(m);
        for (std::size_t s = 0; s < count; ++s) {
            partner[s] = static_cast<std::int64_t>(b.index[s]);
            if (b.index[s] < 0.0)
                distance[s] = kInf;
            else if (!std::isnan(b.refined[s]))
                distance[s] = std::sqrt(b.refined[s]);
            else
                distance[s] = std::sqrt(two_m * (1.0 - std::fmax(b.score[s], -1.0)));
        }
    }
};

// Raw distances of exponent p: scores are sums of the pairs' terms
// (minkowski.hpp), compared as distances after the root.
struct EuclideanJudge {
    const double *R, *C;
    const double *row_mean, *row_m2, *col_mean, *col_m2;
    std::size_t m;
    double p = 2.0;

    void reset(Bests b, std::size_t count) const {
        for (std::size_t s = 0; s < count; ++s) {
            b.score[s] = kInf;
            b.index[s] = -1.0;
            b.refined[s] = kNan;
            b.trigger[s] = kInf;
            b.band[s] = 0.0;  // set per slot from the tile's scales (set_bands)
        }
    }

    // A pair's scale under p from its Euclidean one.
    double pair_scale(double euclidean_scale) const {
        return power_scale(euclidean_scale, p, static_cast<double>(m));
    }

    // Each slot's band from the largest scale of a pair it can meet in the
    // tile: its own centred sum of squares, the other side's largest, and the
    // widest gap between means.
    void set_bands(Bests b, const double *own_mean, const double *own_m2, std::size_t count,
                   const double *other_mean, const double *other_m2, std::size_t other_count) const {
        double m2_max = 0.0, mean_min = kInf, mean_max = -kInf;
        for (std::size_t t = 0; t < other_count; ++t) {
            m2_max = std::fmax(m2_max, other_m2[t]);
            mean_min = std::fmin(mean_min, other_mean[t]);
            mean_max = std::fmax(mean_max, other_mean[t]);
        }
        const double md = static_cast<double>(m);
        for (std::size_t s = 0; s < count; ++s) {
            const double gap = std::fmax(std::fabs(own_mean[s] - mean_min), std::fabs(own_mean[s] - mean_max));
            b.band[s] = kRawBand * pair_scale(own_m2[s] + m2_max + md * gap * gap);
        }
    }

    // Whether sum a with partner pa beats sum b with partner pb, compared as
    // the distances reported (see nearer_exactly).
    bool nearer(double a, double pa, double b, double pb) const {
        if (p == 2.0)
            return nearer_exactly(a, pa, b, pb);
        const double d = root_of_sum(a, p), best = root_of_sum(b, p);
        return d < best || (d == best && pa < pb);
    }

    static bool reaches(double c, double trigger) { return c <= trigger; }

    // See ZNormJudge: a raw candidate is recomputed for being near a perfect
    // match only below kRawRefineBelow of its pair's scale, so one above that
    // fraction of an upper bound of the scale is plain.
    bool plain(double c, double scale_bound) const { return c > kRawRefineBelow * pair_scale(scale_bound); }
    static bool clearly_better(double c, Bests b, std::size_t s) { return c < b.score[s] - b.band[s]; }
    static bool near(double x, double top, Bests b, std::size_t s) { return x <= top + b.band[s]; }
    static void plain_settle(Bests b, std::size_t s, double c, double partner) {
        b.score[s] = c;
        b.index[s] = partner;
        b.refined[s] = kNan;
        b.trigger[s] = c + b.band[s];
    }
    int settles_at_once(simd::Wide top, simd::Wide second, simd::Wide score, simd::Wide band,
                        simd::Wide scale_bound) const {
        using namespace simd;
        if (p == 1.0)  // pair_scale's sqrt(2 s m), a vector at a time
            scale_bound = sqrt(mul(mul(broadcast<Wide>(2.0), scale_bound), broadcast<Wide>(static_cast<double>(m))));
        else if (p != 2.0)
            scale_bound = PowerTerm::per_lane(scale_bound, [this](double s) { return pair_scale(s); });
        return movemask(greater(top, mul(broadcast<Wide>(kRawRefineBelow), scale_bound))) &
               movemask(less(top, sub(score, band))) & movemask(greater(second, add(top, band)));
    }
    static simd::Wide trigger_of(simd::Wide score, simd::Wide band) { return simd::add(score, band); }

    double scale(std::size_t k, std::size_t l) const {
        const double gap = row_mean[k] - col_mean[l];
        return pair_scale(row_m2[k] + col_m2[l] + static_cast<double>(m) * gap * gap);
    }
    double direct(std::size_t k, std::size_t l) const { return raw_pair_sum(R + k, C + l, m, p); }

    void consider(Bests b, std::size_t s, double c, std::size_t k, std::size_t l, bool row_slot) const {
        const double partner = static_cast<double>(row_slot ? l : k);
        if (b.score[s] == 0.0 && b.refined[s] == 1.0 && b.index[s] < partner)
            return;  // an exact match with a smaller partner cannot be beaten
        bool refined = false;
        double value = c;
        if (c <= kRawRefineBelow * scale(k, l)) {
            value = direct(k, l);
            refined = true;
        }
        bool exact = refined && b.refined[s] == 1.0;
        if (b.index[s] >= 0.0 && !exact && std::fabs(value - b.score[s]) <= b.band[s]) {
            if (!refined) {
                value = direct(k, l);
                refined = true;
            }
            if (b.refined[s] != 1.0) {
                const auto q = static_cast<std::size_t>(b.index[s]);
                b.score[s] = row_slot ? direct(k, q) : direct(q, l);
                b.refined[s] = 1.0;
                b.trigger[s] = b.score[s] + b.band[s];
            }
            exact = true;
        }
        const bool better = b.index[s] < 0.0 ||
                            (exact ? nearer(value, partner, b.score[s], b.index[s]) : value < b.score[s]);
        if (!better)
            return;
        b.score[s] = value;
        b.index[s] = partner;
        b.refined[s] = refined ? 1.0 : kNan;
        b.trigger[s] = value + b.band[s];
    }

    void finish(Bests b, std::size_t count, double *distance, std::int64_t *partner) const {
        for (std::size_t s = 0; s < count; ++s) {
            partner[s] = static_cast<std::int64_t>(b.index[s]);
            distance[s] = b.index[s] < 0.0 ? kInf : root_of_sum(std::fmax(b.score[s], 0.0), p);
        }
    }
};

}  // namespace VELORIN_ISA_NS
