// Window statistics for the package's joins: precise at any offset and any
// length, in O(n).
//
// The designed statistics take differences of running sums over the whole
// series, which lose every digit once the sums dwarf a window's spread (an
// offset of 1e6, a long series). Here the series is cut into blocks of
// windows; each block keeps double-double sums of its values minus a
// reference taken inside the block, so the sums stay near the size of the
// block's own spread and carry 106 bits. A window whose centred sum of squares
// is still too small for those digits (a nearly flat window beside a large
// swing) is recomputed directly, which costs O(m) but happens only there.
// Constant windows are found exactly, from runs of identical values.
#include "simd/isa_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "memory/scratch_allocator.hpp"
#include "rules/double_double.hpp"
#include "rules/gap_windows.hpp"
#include "rules/pair_distance.hpp"

namespace VELORIN_ISA_NS {
namespace {


// kind[j - w0] for windows w0 .. w1-1: gap when it holds a non-finite value,
// constant when its m values are identical, ordinary otherwise. A window's
// run of identical values is counted from its last value back, so the
// points beyond w1 + m - 1 are never needed.
void classify_windows(const double *T, const double *filled, std::uint8_t *kind, std::size_t m, std::size_t w0,
                      std::size_t w1) {
    const std::size_t end = w1 + m - 1;  // points w0 .. end-1 are read
    std::size_t run = 0;  // length of the run of identical values starting at i, within the points read
    for (std::size_t i = end; i-- > w0;) {
        run = (i + 1 < end && filled[i] == filled[i + 1]) ? run + 1 : 1;
        if (i < w1)
            kind[i - w0] = run >= m ? kWindowConstant : kWindowOrdinary;
    }
    for_each_gap_window(T + w0, end - w0, m, [&](std::size_t j) { kind[j] = kWindowGap; });
}

// Mean (double-double) and centred sum of squares of one window, directly.
struct Moments {
    dd::Value mean;
    double m2;
};

Moments direct_moments(const double *x, std::size_t m) {
    dd::Value sum;
    for (std::size_t t = 0; t < m; ++t)
        sum = dd::add(sum, x[t]);
    const dd::Value mean = dd::div(sum, static_cast<double>(m));
    dd::Value m2;
    for (std::size_t t = 0; t < m; ++t)
        m2 = dd::add(m2, dd::square(dd::add(dd::negate(mean), x[t])));
    return {mean, dd::to_double(m2)};
}

// (x_in - mean_in) + (x_out - mean_out), rounded once: the increment that
// moves the centred recurrence from one window to the next.
double centred_increment(double x_in, dd::Value mean_in, double x_out, dd::Value mean_out) {
    return dd::to_double(
        dd::add(dd::add(dd::negate(mean_in), x_in), dd::add(dd::negate(mean_out), x_out)));
}

}  // namespace

// Copy of T with every non-finite value replaced by the last finite value
// before it (the first finite value for a leading gap, 0 if there is none):
// the joins' recurrences then stay finite through a gap, and a window that
// holds no gap sees exactly its own values.
void fill_series_gaps(const double *T, double *filled, std::size_t n) {
    double last = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(T[i])) {
            last = T[i];
            break;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isfinite(T[i]))
            last = T[i];
        filled[i] = last;
    }
}

namespace {

// The statistics of the blocks of windows w0 .. w1-1 (w0 at a block's
// start), into the rows of `stats` (row length L) and kind[j - kind_from];
// `previous_mean` comes in as the mean of window w0 - 1 and goes out as that
// of window w1 - 1. With write false only previous_mean is wanted (the
// block before a part, for its first dg): nothing else is stored.
void block_statistics(const double *filled, double *stats, std::uint8_t *kind, std::size_t kind_from,
                      std::size_t L, std::size_t m, std::size_t w0, std::size_t w1, dd::Value &previous_mean,
                      bool write) {
    double *mean = stats, *m2 = stats + L, *df = stats + 2 * L, *dg = stats + 3 * L, *mean_low = stats + 4 * L;
    const double md = static_cast<double>(m);
    const std::size_t B = velorin_rules::statistics_block_windows(m);
    for (std::size_t b0 = w0; b0 < w1; b0 += B) {
        const std::size_t b1 = std::min(w1, b0 + B);
        // Sums of y = x - r over the current window, r a value of the block:
        // y is held exactly (two_sum), its square to 106 bits.
        const double r = filled[b0];
        dd::Value sum, sum_sq;
        double largest_sq = 0.0;  // bounds the rounding the sums have seen
        auto add_value = [&](double x, double sign) {
            const dd::Value y = dd::two_sum(x, -r);
            const dd::Value y2 = dd::square(y);
            sum = dd::add(sum, dd::Value{sign * y.hi, sign * y.lo});
            sum_sq = dd::add(sum_sq, dd::Value{sign * y2.hi, sign * y2.lo});
            largest_sq = std::max(largest_sq, std::fabs(sum_sq.hi));
        };
        for (std::size_t t = b0; t + 1 < b0 + m; ++t)
            add_value(filled[t], 1.0);
        for (std::size_t j = b0; j < b1; ++j) {
            add_value(filled[j + m - 1], 1.0);
            std::uint8_t &own_kind = kind[j - kind_from];
            dd::Value window_mean;
            double window_m2;
            if (own_kind == kWindowConstant) {
                window_mean = dd::from(filled[j]);
                window_m2 = 0.0;
            } else {
                window_mean = dd::add(dd::div(sum, md), r);
                const dd::Value centred = dd::sub(sum_sq, dd::div(dd::square(sum), md));
                const double value = dd::to_double(centred);
                // The sums have seen at most B + m updates, each rounding at
                // 2^-104 of the largest sum: about 2^-92 of it in all. A
                // centred sum below 2^-40 of it would keep fewer than 52 good
                // bits, so such a window is summed afresh.
                if (!(value > 0x1p-40 * largest_sq)) {
                    const Moments direct = direct_moments(filled + j, m);
                    window_mean = direct.mean;
                    window_m2 = direct.m2;
                } else {
                    window_m2 = value;
                }
            }
            if (own_kind == kWindowOrdinary && without_shape(window_m2)) {
                // A spread too small for the arithmetic: no shape, as for
                // distance_profile (the constant-window rule).
                own_kind = kWindowConstant;
                window_m2 = 0.0;
            }
            if (write) {
                m2[j] = window_m2;
                mean[j] = dd::to_double(window_mean);
                mean_low[j] = dd::to_double(dd::add(window_mean, -mean[j]));
                if (j == 0) {
                    df[0] = 0.0;
                    dg[0] = 0.0;
                } else {
                    const double x_in = filled[j + m - 1], x_out = filled[j - 1];
                    df[j] = (x_in - x_out) * 0.5;
                    dg[j] = centred_increment(x_in, window_mean, x_out, previous_mean);
                }
            }
            previous_mean = window_mean;
            add_value(filled[j], -1.0);
        }
    }
}

}  // namespace

void centred_window_statistics_part(const double *T, const double *filled, double *stats, std::uint8_t *kind,
                                    std::size_t n, std::size_t m, std::size_t w0, std::size_t w1) {
    if (m == 0 || m > n || w0 >= w1)
        return;
    const std::size_t L = n - m + 1;
    dd::Value previous_mean;
    if (w0 > 0) {
        // The block before the part, as one pass computes it, for the mean
        // of window w0 - 1 (dg[w0] needs it) and nothing else.
        const std::size_t before = w0 - velorin_rules::statistics_block_windows(m);
        ScratchVector<std::uint8_t> kinds(w0 - before);
        classify_windows(T, filled, kinds.data(), m, before, w0);
        block_statistics(filled, stats, kinds.data(), before, L, m, before, w0, previous_mean, false);
    }
    classify_windows(T, filled, kind + w0, m, w0, w1);
    block_statistics(filled, stats, kind, 0, L, m, w0, w1, previous_mean, true);
}

void centred_window_statistics(const double *T, double *filled, double *stats, std::uint8_t *kind,
                               std::size_t n, std::size_t m) {
    if (m == 0 || m > n)
        return;
    fill_series_gaps(T, filled, n);
    centred_window_statistics_part(T, filled, stats, kind, n, m, 0, n - m + 1);
}

}  // namespace VELORIN_ISA_NS
