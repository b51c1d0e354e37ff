#include <algorithm>
#include <limits>

#include "designed/diagonal_walk.hpp"
#include "designed/join_metrics.hpp"
#include "memory/scratch_allocator.hpp"

namespace VELORIN_ISA_NS {

void selfjoin_ed_tiled(const double *T, double *P, std::size_t n, std::size_t m, TileShape tile) {
    const std::size_t L = subsequence_count(n, m);
    if (m == 0) {
        fill(P, L, std::numeric_limits<double>::quiet_NaN());
        return;
    }
    // A keeps the dot products per diagonal, B the band's row minima.
    ScratchVector<double> S(L), A(L), B(L);
    compute_squared_sum(T, S.data(), n, m);
    sliding_dot_product_naive(T, T, A.data(), n, m);
    const std::size_t e = exclusion_half_width(m);
    if (L == 0)
        return;

    const EuclideanMetric metric{S.data(), S.data()};
    score_first_row(metric, metric.row(0), A.data(), P, L);
    constexpr double inf = std::numeric_limits<double>::infinity();
    fill(P, std::min(e, L - 1) + 1, inf);
    if (L > e + 1)
        P[0] = fold_best<false>(P + e + 1, L - e - 1, inf);

    walk_self_join(metric, T, P, L, m, e, A.data(), B.data(), tile);
    squares_to_distances(P, L);
}

void selfjoin_ed(const double *T, double *P, std::size_t n, std::size_t m) {
    selfjoin_ed_tiled(T, P, n, m, velorin_dispatch::kDefaultTile);
}

}  // namespace VELORIN_ISA_NS
