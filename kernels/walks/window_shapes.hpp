// Direct distances of one window to a few partners, to the bit those of
// direct_distance (pair_distance.hpp), for finishing neighbour lists.
//
// direct_distance recomputes both windows' shapes for every pair, a handful
// of sequential chains of m steps each; finishing lists of k partners for
// every window of a block would spend more time there than in the walk. The
// shapes depend on one window only, so they are computed once per window
// (across windows in the vector lanes, which gives the same bits), and the
// partners' chains run side by side. A pair's sum of terms (squares, or
// powers p, of differences) does not care which window comes first.
#pragma once

#include "simd/isa_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "memory/scratch_allocator.hpp"
#include "rules/pair_distance.hpp"
#include "walks/join_common.hpp"
#include "simd/simd.hpp"

namespace VELORIN_ISA_NS {

// The shape of every window of a (filled) series: z-normalized, the unit
// value of x_t is ((x_t - first) - mean) * inverse_norm.
class WindowShapes {
public:
    WindowShapes(const double *T, const std::uint8_t *kind, std::size_t windows, std::size_t m,
                 const velorin_rules::Metric &metric)
        : T_(T), kind_(kind), m_(m), normalize_(metric.normalize), p_(metric.p) {
        const bool normalize = metric.normalize;
        if (!normalize)
            return;
        first_.resize(windows);
        mean_.resize(windows);
        inverse_norm_.resize(windows);
        constant_.resize(windows);
        for_each_width(windows, [&](auto tag, std::size_t l) {
            using V = decltype(tag);
            const WindowShape<V> w = window_shape<V>(T + l, m);
            simd::store(first_.data() + l, w.first);
            simd::store(mean_.data() + l, w.mean);
            simd::store(inverse_norm_.data() + l, w.inv_norm);
            double sum_sq[simd::kWide];
            if constexpr (std::is_same_v<V, double>)
                sum_sq[0] = w.sum_sq;
            else
                simd::lanes(w.sum_sq, sum_sq);
            // A window the statistics mark constant (no shape, or the caller's
            // own rule) is constant here too.
            for (std::size_t j = 0; j < (std::is_same_v<V, double> ? 1 : simd::kWide); ++j)
                constant_[l + j] = without_shape(sum_sq[j]) || kind[l + j] == kWindowConstant;
        });
    }

    // out[j]: the distance of window w of this series to window partners[j]
    // of `other` (inf with a gap), for j < count.
    void distances(std::size_t w, const WindowShapes &other, const std::int64_t *partners, std::size_t count,
                   double *out) const {
        if (normalize_)
            distances_with(SquareTerm{}, w, other, partners, count, out);
        else
            with_term(p_, [&](auto term) { distances_with(term, w, other, partners, count, out); });
    }

private:
    template <typename Term>
    void distances_with(Term term, std::size_t w, const WindowShapes &other, const std::int64_t *partners,
                        std::size_t count, double *out) const {
        constexpr double kInf = std::numeric_limits<double>::infinity();
        if (kind_[w] == kWindowGap) {
            std::fill(out, out + count, kInf);
            return;
        }
        if (normalize_ && constant_[w]) {  // the constant-window rule
            for (std::size_t j = 0; j < count; ++j) {
                const std::size_t p = static_cast<std::size_t>(partners[j]);
                out[j] = other.kind_[p] == kWindowGap ? kInf
                         : other.constant_[p]         ? 0.0
                                                      : std::sqrt(static_cast<double>(m_));
            }
            return;
        }
        ScratchVector<double> own(m_);
        for (std::size_t t = 0; t < m_; ++t)
            own[t] = normalize_ ? unit(w, t) : T_[w + t];
        // One partner a lane, a few vectors of them side by side: each
        // partner's chain takes the same steps as alone.
        using V = simd::Wide;
        constexpr std::size_t kLanes = simd::kWide, kChains = kLanes >= 4 ? 1 : 4 / kLanes;
        constexpr std::size_t kGroup = kLanes * kChains;
        for (std::size_t j0 = 0; j0 < count; j0 += kGroup) {
            const std::size_t group = std::min(kGroup, count - j0);
            std::size_t p[kGroup];
            for (std::size_t j = 0; j < kGroup; ++j)
                p[j] = static_cast<std::size_t>(partners[j0 + std::min(j, group - 1)]);
            V first[kChains], mean[kChains], inverse_norm[kChains], acc[kChains];
            for (std::size_t c = 0; c < kChains; ++c) {
                acc[c] = simd::broadcast<V>(0.0);
                if (normalize_) {
                    first[c] = simd::gather<V>(other.first_.data(), p + c * kLanes);
                    mean[c] = simd::gather<V>(other.mean_.data(), p + c * kLanes);
                    inverse_norm[c] = simd::gather<V>(other.inverse_norm_.data(), p + c * kLanes);
                }
            }
            for (std::size_t t = 0; t < m_; ++t) {
                const V mine = simd::broadcast<V>(own[t]);
                for (std::size_t c = 0; c < kChains; ++c) {
                    V theirs = simd::gather<V>(other.T_ + t, p + c * kLanes);
                    if (normalize_)
                        theirs = simd::mul(simd::sub(simd::sub(theirs, first[c]), mean[c]), inverse_norm[c]);
                    acc[c] = term.add_to(acc[c], simd::sub(mine, theirs));
                }
            }
            double sums[kGroup];
            for (std::size_t c = 0; c < kChains; ++c)
                simd::lanes(acc[c], sums + c * kLanes);
            for (std::size_t j = 0; j < group; ++j) {
                if (other.kind_[p[j]] == kWindowGap)
                    out[j0 + j] = kInf;
                else if (!normalize_)
                    out[j0 + j] = term.root(sums[j]);
                else if (other.constant_[p[j]])
                    out[j0 + j] = std::sqrt(static_cast<double>(m_));
                else
                    out[j0 + j] = std::sqrt(sums[j] * static_cast<double>(m_));
            }
        }
    }

    double unit(std::size_t w, std::size_t t) const {
        return ((T_[w + t] - first_[w]) - mean_[w]) * inverse_norm_[w];
    }

    const double *T_;
    const std::uint8_t *kind_;
    std::size_t m_;
    bool normalize_;
    double p_;
    ScratchVector<double> first_, mean_, inverse_norm_;
    ScratchVector<char> constant_;
};

}  // namespace VELORIN_ISA_NS
