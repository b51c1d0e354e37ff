// Lists of the k best partners of many windows (slots), kept from carried
// scores and finished from the windows themselves.
//
// A carried score (z-normalized: the correlation, larger is nearer; raw: the
// squared distance, smaller is nearer) holds a little rounding, well inside a
// slot's band, and that rounding depends on where the walk started its
// diagonals. So a list keeps every partner whose score comes within the band
// of its k-th best: the k best in order, and those pushed out or arriving
// just short of the k-th in an overflow. Every partner whose true distance is
// among the k least is then kept (its carried score is within half a band of
// the true one, and the k-th best's true score is too), and `finish` scores
// the kept partners from the windows and keeps the k least, ties to the
// smaller partner. A floor (a score every one of the k nearest reaches, known
// from lists finished earlier) only spares offers that could never be kept.
// Results depend on the windows alone, not on where blocks or restarts fall,
// nor on which floors were known.
#pragma once

#include "simd/isa_kernels.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "memory/scratch_allocator.hpp"

namespace VELORIN_ISA_NS {

// A carried correlation is within far less than 1e-10 of the pair's own (the
// tiles' band); a carried squared distance within 1e-10 of its pair's scale.
inline constexpr double kNeighbourCorrelationBand = 2e-10;
inline constexpr double kNeighbourSquaredBand = 2e-10;

class NeighbourLists {
public:
    // `larger`: whether a larger score is nearer (the z-normalized correlation).
    NeighbourLists(std::size_t slots, std::size_t k, bool larger)
        : k_(k), larger_(larger), score_(slots * k), partner_(slots * k), count_(slots, 0),
          trigger_(slots, larger ? -kInf : kInf), floor_(slots, larger ? -kInf : kInf), band_(slots, 0.0) {}

    // Scores at or beyond a slot's trigger must be offered to it; the walks
    // compare whole vectors of scores with this array.
    const double *triggers() const { return trigger_.data(); }
    double trigger(std::size_t slot) const { return trigger_[slot]; }
    bool reaches(double score, std::size_t slot) const {
        return larger_ ? score >= trigger_[slot] : score <= trigger_[slot];
    }

    void set_band(std::size_t slot, double band) { band_[slot] = band; }
    // A score no partner among the slot's k nearest can fall short of (the
    // slot's window is known to have k partners at least as near), so the
    // walk need not offer the many that do.
    void set_floor(std::size_t slot, double floor) {
        floor_[slot] = floor;
        if (better(floor, trigger_[slot]))
            trigger_[slot] = floor;
    }
    // A slot that is never offered anything (a window with a gap) needs no look.
    void close(std::size_t slot) { trigger_[slot] = larger_ ? kInf : -kInf; }

    // A score that reaches the slot's trigger.
    void offer(std::size_t slot, double score, std::int64_t partner) {
        double *s = score_.data() + slot * k_;
        std::int64_t *p = partner_.data() + slot * k_;
        std::size_t at = count_[slot];
        bool evicting = false;
        double out_score = 0.0;
        std::int64_t out_partner = -1;
        if (at == k_) {
            if (!better(score, s[k_ - 1])) {
                overflow_.push_back({slot, partner, score});
                return;
            }
            evicting = true;
            out_score = s[k_ - 1];
            out_partner = p[k_ - 1];
            --at;
        } else {
            ++count_[slot];
        }
        for (; at > 0 && better(score, s[at - 1]); --at) {
            s[at] = s[at - 1];
            p[at] = p[at - 1];
        }
        s[at] = score;
        p[at] = partner;
        if (count_[slot] == k_)
            raise_trigger(slot);
        if (evicting && reaches(out_score, slot))
            overflow_.push_back({slot, out_partner, out_score});
    }

    // Whether the overflow has grown long: on most data few offers fall just
    // short of a list, but where windows repeat by the thousand (a few values
    // held for years) pairs within the band of each other come by the
    // thousand per slot, and the overflow would grow with the square of the
    // length. The walks then call tidy.
    bool crowded() const { return overflow_.size() > std::max<std::size_t>(1 << 16, 4 * count_.size() * k_); }

    // Every slot with an overflow: its kept partners scored from the windows
    // (distances as for finish), the k least (ties to the smaller partner)
    // become its list with the scores of those distances (score_of), and the
    // rest go. A partner that k others are at least as near to (the smaller
    // of equals first) is never among the k nearest, whatever comes later;
    // and those k's scores are within the band of their carried ones, so the
    // lists keep every offer they must. Results are those finish would give.
    template <typename Distances, typename ScoreOf>
    void tidy(Distances &&distances, ScoreOf &&score_of) {
        std::sort(overflow_.begin(), overflow_.end(),
                  [](const Kept &a, const Kept &b) { return a.slot < b.slot; });
        std::vector<Exact> exact;
        ScratchVector<std::int64_t> kept;
        ScratchVector<double> distance;
        for (std::size_t o = 0; o < overflow_.size();) {
            const std::size_t slot = overflow_[o].slot;
            kept.assign(partner_.begin() + slot * k_, partner_.begin() + slot * k_ + count_[slot]);
            for (; o < overflow_.size() && overflow_[o].slot == slot; ++o)
                if (reaches(overflow_[o].score, slot))
                    kept.push_back(overflow_[o].partner);
            least_exact(slot, kept, distance, exact, distances);
            count_[slot] = std::min(k_, exact.size());
            for (std::size_t j = 0; j < count_[slot]; ++j) {
                score_[slot * k_ + j] = score_of(exact[j].distance);
                partner_[slot * k_ + j] = exact[j].partner;
            }
            if (count_[slot] == k_)
                raise_trigger(slot);
            else
                trigger_[slot] = floor_[slot];
        }
        overflow_.clear();
    }

    // P[slot * k + j], I[...]: the j-th nearest kept partner, nearest first,
    // ties to the smaller partner; inf and -1 where fewer exist.
    // distances(slot, partners, count, out) gives the exact distances (inf: none).
    template <typename Distances>
    void finish(double *P, std::int64_t *I, Distances &&distances) {
        std::sort(overflow_.begin(), overflow_.end(),
                  [](const Kept &a, const Kept &b) { return a.slot < b.slot; });
        std::vector<Exact> exact;
        ScratchVector<std::int64_t> kept;
        ScratchVector<double> distance;
        std::size_t o = 0;
        for (std::size_t slot = 0; slot < count_.size(); ++slot) {
            kept.assign(partner_.begin() + slot * k_, partner_.begin() + slot * k_ + count_[slot]);
            for (; o < overflow_.size() && overflow_[o].slot == slot; ++o)
                if (reaches(overflow_[o].score, slot))
                    kept.push_back(overflow_[o].partner);
            least_exact(slot, kept, distance, exact, distances);
            for (std::size_t j = 0; j < k_; ++j) {
                P[slot * k_ + j] = j < exact.size() ? exact[j].distance : kInf;
                I[slot * k_ + j] = j < exact.size() ? exact[j].partner : -1;
            }
        }
    }

private:
    static constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Kept {
        std::size_t slot;
        std::int64_t partner;
        double score;
    };
    struct Exact {
        double distance;
        std::int64_t partner;
    };

    bool better(double a, double b) const { return larger_ ? a > b : a < b; }

    // A full list's trigger: its k-th score less the band, unless the floor
    // asks for more.
    void raise_trigger(std::size_t slot) {
        const double last = score_[slot * k_ + k_ - 1];
        const double level = larger_ ? last - band_[slot] : last + band_[slot];
        trigger_[slot] = better(level, floor_[slot]) ? level : floor_[slot];
    }

    // The kept partners' exact distances, the finite ones in `exact`, least
    // first, ties to the smaller partner.
    template <typename Distances>
    static void least_exact(std::size_t slot, const ScratchVector<std::int64_t> &kept, ScratchVector<double> &distance,
                            std::vector<Exact> &exact, Distances &distances) {
        distance.resize(kept.size());
        distances(slot, kept.data(), kept.size(), distance.data());
        exact.clear();
        for (std::size_t j = 0; j < kept.size(); ++j)
            if (distance[j] < kInf)
                exact.push_back({distance[j], kept[j]});
        std::sort(exact.begin(), exact.end(), [](const Exact &a, const Exact &b) {
            return a.distance < b.distance || (a.distance == b.distance && a.partner < b.partner);
        });
    }

    std::size_t k_;
    bool larger_;
    ScratchVector<double> score_;
    ScratchVector<std::int64_t> partner_;
    ScratchVector<std::size_t> count_;
    ScratchVector<double> trigger_, floor_, band_;
    std::vector<Kept> overflow_;
};

}  // namespace VELORIN_ISA_NS
