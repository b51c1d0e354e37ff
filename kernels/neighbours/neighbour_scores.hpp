// What the k-nearest walks need per column window to turn a carried value
// into a score, and the rules that decide a score without one.
#pragma once

#include "simd/isa_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "neighbours/neighbour_lists.hpp"
#include "memory/scratch_allocator.hpp"
#include "simd/simd.hpp"
#include "rules/window_series.hpp"

namespace VELORIN_ISA_NS {

struct NeighbourScores {
    // z: 1 / sqrt(m2) of an ordinary window (the score's weight), else 0.
    ScratchVector<double> inverse_norm;
    // The score a rule decides against an ordinary window (NaN: none): a gap
    // never scores, a constant window z-normalized is at sqrt(m) (correlation 1/2).
    ScratchVector<double> ruled;
    // Ruled windows before each position, to skip the rules where a stretch has none.
    ScratchVector<std::size_t> ruled_before;
    double m2_max = 0.0, mean_min = std::numeric_limits<double>::infinity(),
           mean_max = -std::numeric_limits<double>::infinity();

    NeighbourScores(const Series &C, std::size_t windows, bool normalize)
        : inverse_norm(windows + simd::kWide, 0.0),
          ruled(windows + simd::kWide, std::numeric_limits<double>::quiet_NaN()), ruled_before(windows + 1, 0) {
        constexpr double kInf = std::numeric_limits<double>::infinity();
        for (std::size_t l = 0; l < windows; ++l) {
            const std::uint8_t kind = C.kind[l];
            if (kind == kWindowOrdinary && C.m2[l] > 0.0)
                inverse_norm[l] = 1.0 / std::sqrt(C.m2[l]);
            if (kind == kWindowGap)
                ruled[l] = normalize ? -kInf : kInf;
            else if (normalize && kind == kWindowConstant)
                ruled[l] = 0.5;
            if (kind != kWindowGap) {
                m2_max = std::max(m2_max, C.m2[l]);
                mean_min = std::min(mean_min, C.mean[l]);
                mean_max = std::max(mean_max, C.mean[l]);
            }
            ruled_before[l + 1] = ruled_before[l] + (std::isnan(ruled[l]) ? 0 : 1);
        }
    }

    bool ruled_in(std::size_t from, std::size_t to) const { return ruled_before[to] != ruled_before[from]; }

    // The band of window k of R against these columns: a raw sum of terms'
    // rounding scales with the pair's spreads and mean gap.
    double band(const Series &R, std::size_t k, std::size_t m, const velorin_rules::Metric &metric) const {
        if (metric.normalize)
            return kNeighbourCorrelationBand;
        const double gap = std::max(std::fabs(R.mean[k] - mean_min), std::fabs(R.mean[k] - mean_max));
        const double md = static_cast<double>(m);
        return kNeighbourSquaredBand * power_scale(R.m2[k] + m2_max + md * gap * gap, metric.p, md);
    }
};

// The carried values of a block of rows r0 .. r1-1 against every column,
// one slot per diagonal that the rows update in place, and where the walk
// restarts them: whole rows, and every diagonal at a column cut.
class DiagonalCells {
public:
    DiagonalCells(const Series &R, const Series &C, const velorin_rules::Metric &metric, std::size_t r0,
                  std::size_t r1, std::size_t cols)
        : column_cuts(restart_offsets(C, metric, 0, cols)), r0_(r0), row_restarts_(r1 - r0, 0),
          diagonals_(cols + (r1 - r0) + simd::kWide) {
        for (std::size_t cut : restart_offsets(R, metric, r0, r1 - r0))
            if (cut < r1 - r0)
                row_restarts_[cut] = 1;
    }

    // row(k)[l]: the pair (k, l), in slot l - k + rows + r0 of its diagonal.
    double *row(std::size_t k) { return diagonals_.data() + (row_restarts_.size() + r0_ - k); }
    // Whether row k starts from direct values.
    bool starts(std::size_t k) const { return k == r0_ || row_restarts_[k - r0_]; }

    const ScratchVector<std::size_t> column_cuts;  // ascending, from 0, ending with the column count

private:
    std::size_t r0_;
    ScratchVector<char> row_restarts_;
    ScratchVector<double> diagonals_;
};

}  // namespace VELORIN_ISA_NS
