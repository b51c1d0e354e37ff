#include <algorithm>
#include <limits>

#include "designed/diagonal_walk.hpp"
#include "designed/join_metrics.hpp"
#include "memory/scratch_allocator.hpp"

namespace VELORIN_ISA_NS {

void selfjoin_tiled(const double *T, double *P, std::size_t n, std::size_t m, TileShape tile) {
    const std::size_t L = subsequence_count(n, m);
    if (m == 0) {
        fill(P, L, std::numeric_limits<double>::quiet_NaN());
        return;
    }
    // The dot products are kept per diagonal in the first row's array; the
    // second serves as the band's row maxima.
    ScratchVector<double> dots(L), row_best(L), mu(L), rho(L);
    compute_mean_std(T, mu.data(), rho.data(), n, m);
    if (L == 0)
        return;
    reciprocal_in_place(rho.data(), L);

    sliding_dot_product_naive(T, T, dots.data(), n, m);
    const ZNormMetric metric{mu.data(), rho.data(), mu.data(), rho.data(), static_cast<double>(m)};
    score_first_row(metric, metric.row(0), dots.data(), P, L);

    // Inside the zone the cells start at a correlation of 0: the first e + 1
    // windows have no earlier partner, and their distance is capped at sqrt(2m).
    const std::size_t e = exclusion_half_width(m);
    fill(P, std::min(e, L - 1) + 1, 0.0);
    if (L > e + 1)
        P[0] = fold_best<true>(P + e + 1, L - e - 1, P[0]);

    walk_self_join(metric, T, P, L, m, e, dots.data(), row_best.data(), tile);
    correlations_to_distances(P, L, m);
}

void selfjoin(const double *T, double *P, std::size_t n, std::size_t m) {
    selfjoin_tiled(T, P, n, m, velorin_dispatch::kDefaultTile);
}

}  // namespace VELORIN_ISA_NS
