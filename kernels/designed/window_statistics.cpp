#include <cmath>
#include <limits>

#include "simd/isa_kernels.hpp"
#include "walks/join_common.hpp"
#include "simd/simd.hpp"

namespace VELORIN_ISA_NS {
namespace {

// The square root is the slowest step of the pass and needs nothing from the
// running sums, so it runs afterwards over the stored variances, a vector at
// a time. IEEE square roots are correctly rounded in every width, so this
// gives the same bits as taking them one by one inside the pass.
void sqrt_in_place(double *values, std::size_t count) {
    for_each_width(count, [&](auto tag, std::size_t i) {
        using V = decltype(tag);
        simd::store(values + i, simd::sqrt(simd::load<V>(values + i)));
    });
}

}  // namespace

void compute_mean_std(const double *T, double *mean_out, double *std_out, std::size_t n,
                      std::size_t m) {
    if (n == 0)
        return;
    if (m == 0) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t j = 0; j <= n; ++j) {
            mean_out[j] = nan;
            std_out[j] = nan;
        }
        return;
    }
    if (m > n)
        return;

    const double inv_m = 1.0 / static_cast<double>(m);
    double total = 0.0, total_sq = 0.0, dropped = 0.0, dropped_sq = 0.0;

    for (std::size_t i = 0; i + 1 < m; ++i) {
        const double x = T[i];
        total = total + x;
        total_sq = total_sq + x * x;
    }
    for (std::size_t i = m - 1; i < n; ++i) {
        const double x = T[i];
        total = total + x;
        total_sq = total_sq + x * x;

        const std::size_t j = i + 1 - m;
        const double mean = (total - dropped) * inv_m;
        mean_out[j] = mean;
        // Variance for now; the square root follows in a second pass.
        std_out[j] = std::fma(total_sq - dropped_sq, inv_m, -(mean * mean));

        const double y = T[j];
        dropped_sq = std::fma(y, y, dropped_sq);
        dropped = dropped + y;
    }
    sqrt_in_place(std_out, n - m + 1);
}

void compute_squared_sum(const double *T, double *out, std::size_t n, std::size_t m) {
    if (n == 0)
        return;
    if (m == 0) {
        for (std::size_t j = 0; j <= n; ++j)
            out[j] = 0.0;
        return;
    }
    if (m > n)
        return;

    double total_sq = 0.0, dropped_sq = 0.0;
    for (std::size_t i = 0; i + 1 < m; ++i)
        total_sq = total_sq + T[i] * T[i];
    for (std::size_t i = m - 1; i < n; ++i) {
        total_sq = total_sq + T[i] * T[i];
        const std::size_t j = i + 1 - m;
        out[j] = total_sq - dropped_sq;
        dropped_sq = std::fma(T[j], T[j], dropped_sq);
    }
}

}  // namespace VELORIN_ISA_NS
