#include <limits>

#include "designed/diagonal_walk.hpp"
#include "designed/join_metrics.hpp"
#include "memory/scratch_allocator.hpp"

namespace VELORIN_ISA_NS {

void abjoin_tiled(const double *T1, const double *T2, double *P, std::size_t n1, std::size_t n2,
                  std::size_t m, TileShape tile) {
    const std::size_t L1 = subsequence_count(n1, m);
    if (m == 0) {
        fill(P, L1, std::numeric_limits<double>::quiet_NaN());
        return;
    }
    // The two dot-product rows, as one array the diagonal walk indexes by diagonal.
    ScratchVector<double> dot_rows(2 * L1), mu1(L1);
    const std::size_t L2 = subsequence_count(n2, m);
    ScratchVector<double> mu2(L2), rho1(L1), rho2(L2);
    compute_mean_std(T1, mu1.data(), rho1.data(), n1, m);
    compute_mean_std(T2, mu2.data(), rho2.data(), n2, m);
    if (L1 == 0)
        return;
    if (L2 == 0) {
        fill(P, L1, std::numeric_limits<double>::infinity());  // no window to compare with
        return;
    }
    reciprocal_in_place(rho1.data(), L1);
    reciprocal_in_place(rho2.data(), L2);

    double *first_row = dot_rows.data() + first_band_rows(L1, L2, tile);
    sliding_dot_product_naive(T1, T2, first_row, n1, m);
    const ZNormMetric metric{mu2.data(), rho2.data(), mu1.data(), rho1.data(),
                             static_cast<double>(m)};
    score_first_row(metric, metric.row(0), first_row, P, L1);

    walk_ab_join(metric, T1, T2, P, L1, L2, m, dot_rows.data(), tile);
    correlations_to_distances(P, L1, m);
}

void abjoin(const double *T1, const double *T2, double *P, std::size_t n1, std::size_t n2,
            std::size_t m) {
    abjoin_tiled(T1, T2, P, n1, n2, m, velorin_dispatch::kDefaultTile);
}

}  // namespace VELORIN_ISA_NS
