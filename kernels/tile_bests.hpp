// The best partner of every row and column of a tile, and the rules that
// decide between candidates.
//
// The walk scores pairs from carried values, which hold a little rounding.
// That rounding matters only near a perfect match, where the distance is
// sqrt of a tiny difference; there a candidate that could become a best is
// recomputed directly from the two windows (pair_distance.hpp), which gives
// exactly 0 for exact repeats and full precision near 0. A refined value is a
// function of the pair alone, so ties between repeats are real ties, and they
// go to the smaller partner index. Each best also keeps a trigger: the walk
// sends a candidate here only when it reaches the trigger, which is the best
// itself (so that exact ties are judged) widened by the carried rounding once
// the best is refined.
#pragma once

#include "isa_kernels.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "pair_distance.hpp"

namespace VELORIN_ISA_NS {

// Structure of arrays, one slot per row (or column) of the tile.
struct Bests {
    double *score;    // correlation (z-normalized) or squared distance (raw)
    double *index;    // partner window, -1 for none (exact as a double below 2^53)
    double *refined;  // z: the refined squared distance, NaN when not refined;
                      // raw: 1 when the score was refined, NaN otherwise
    double *trigger;  // candidates are judged when they reach this

    Bests slice(std::size_t offset) const {
        return {score + offset, index + offset, refined + offset, trigger + offset};
    }
};

inline constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// Refine a z-normalized candidate when its correlation is within 1e-8 of 1:
// the carried covariance holds a relative error of well under 1e-12, which
// moves a distance sqrt(2m (1 - c)) by more than 1e-7 sqrt(m) only above that.
inline constexpr double kZRefineBelow = 1e-8;
inline constexpr double kZTolerance = 1e-12;
// Refine a raw candidate when its squared distance is below 1e-6 of the
// pair's scale (the two centred sums of squares and the squared mean gap).
inline constexpr double kRawRefineBelow = 1e-6;
inline constexpr double kRawTolerance = 1e-12;

// Decides between candidates. R and C are the (filled) row and column series;
// a candidate is the pair of row window k and column window l, and `partner`
// is the window of the other side (l for a row's best, k for a column's).
struct ZNormJudge {
    const double *R, *C;
    std::size_t m;

    void reset(Bests b, std::size_t count) const {
        for (std::size_t s = 0; s < count; ++s) {
            b.score[s] = -kInf;
            b.index[s] = -1.0;
            b.refined[s] = kNan;
            b.trigger[s] = -kInf;
        }
    }

    static bool reaches(double c, double trigger) { return c >= trigger; }

    // A plain candidate cannot be refined, so the best of a run of them is
    // simply the largest, the first one on ties, and it is better than the
    // stored best exactly when consider() would say so. `scale` bounds the
    // pairs' scale from above (unused here).
    static bool plain(double c, double) { return c <= 1.0 - kZRefineBelow; }
    static bool plain_better(double c, double partner, Bests b, std::size_t s) {
        return c > b.score[s] || (c == b.score[s] && partner < b.index[s]);
    }
    static void plain_settle(Bests b, std::size_t s, double c, double partner) {
        b.score[s] = c;
        b.index[s] = partner;
        b.refined[s] = kNan;
        b.trigger[s] = c;
    }

    void consider(Bests b, std::size_t s, double c, std::size_t k, std::size_t l,
                  std::size_t partner) const {
        double value = c, squared = kNan;
        if (c > 1.0 - kZRefineBelow) {
            const double p = static_cast<double>(partner);
            if (b.refined[s] == 0.0 && b.index[s] < p)
                return;  // an exact match with a smaller partner cannot be beaten
            const PairShape pair = znorm_pair(R + k, C + l, m);
            if (!pair.x_constant && !pair.y_constant) {
                squared = pair.squared;
                value = 1.0 - squared / (2.0 * static_cast<double>(m));
            }
        }
        settle(b, s, value, squared, static_cast<double>(partner));
    }

    // A candidate whose value is known exactly (the constant-window rule).
    static void settle(Bests b, std::size_t s, double value, double squared, double partner) {
        const bool both_refined = !std::isnan(squared) && !std::isnan(b.refined[s]);
        const bool better =
            both_refined ? squared < b.refined[s] || (squared == b.refined[s] && partner < b.index[s])
                         : value > b.score[s] || (value == b.score[s] && partner < b.index[s]);
        if (!better)
            return;
        b.score[s] = value;
        b.index[s] = partner;
        b.refined[s] = squared;
        b.trigger[s] = std::isnan(squared) ? value : value - kZTolerance;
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

struct EuclideanJudge {
    const double *R, *C;
    const double *row_mean, *row_m2, *col_mean, *col_m2;
    std::size_t m;

    void reset(Bests b, std::size_t count) const {
        for (std::size_t s = 0; s < count; ++s) {
            b.score[s] = kInf;
            b.index[s] = -1.0;
            b.refined[s] = kNan;
            b.trigger[s] = kInf;
        }
    }

    static bool reaches(double c, double trigger) { return c <= trigger; }

    // See ZNormJudge: a raw candidate is refined only when it is below
    // kRawRefineBelow of its pair's scale, so one above that fraction of an
    // upper bound of the scale is plain.
    static bool plain(double c, double scale_bound) { return c > kRawRefineBelow * scale_bound; }
    static bool plain_better(double c, double partner, Bests b, std::size_t s) {
        return c < b.score[s] || (c == b.score[s] && partner < b.index[s]);
    }
    static void plain_settle(Bests b, std::size_t s, double c, double partner) {
        b.score[s] = c;
        b.index[s] = partner;
        b.refined[s] = kNan;
        b.trigger[s] = c;
    }

    double scale(std::size_t k, std::size_t l) const {
        const double gap = row_mean[k] - col_mean[l];
        return row_m2[k] + col_m2[l] + static_cast<double>(m) * gap * gap;
    }

    void consider(Bests b, std::size_t s, double c, std::size_t k, std::size_t l,
                  std::size_t partner) const {
        const double p = static_cast<double>(partner);
        double value = c;
        bool refined = false;
        const double pair_scale = scale(k, l);
        if (c <= kRawRefineBelow * pair_scale) {
            if (b.score[s] == 0.0 && b.refined[s] == 1.0 && b.index[s] < p)
                return;  // an exact match with a smaller partner cannot be beaten
            value = euclidean_pair(R + k, C + l, m);
            refined = true;
        }
        if (!(value < b.score[s] || (value == b.score[s] && p < b.index[s])))
            return;
        b.score[s] = value;
        b.index[s] = p;
        b.refined[s] = refined ? 1.0 : kNan;
        b.trigger[s] = refined ? value + kRawTolerance * pair_scale : value;
    }

    void finish(Bests b, std::size_t count, double *distance, std::int64_t *partner) const {
        for (std::size_t s = 0; s < count; ++s) {
            partner[s] = static_cast<std::int64_t>(b.index[s]);
            distance[s] = b.index[s] < 0.0 ? kInf : std::sqrt(std::fmax(b.score[s], 0.0));
        }
    }
};

}  // namespace VELORIN_ISA_NS
