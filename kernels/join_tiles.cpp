#include <cmath>
#include <cstdint>

#include "join_metrics.hpp"
#include "tile_walk.hpp"
#include "velorin_kernels.hpp"

namespace velorin_kernels {
namespace {

// Tiles are walked in bands of rows over blocks of diagonals like the joins.
constexpr TileShape kTileInnerShape{512, 512};

// Best scores to distances, clamped at zero so that a perfect match rounded
// past it reads 0 rather than NaN; no partner reads +inf with index -1.
void finish(const double *score, const double *index, std::size_t count, bool normalize,
            std::size_t m, double *distance, std::int64_t *partner) {
    const double r = 1.0 / static_cast<double>(m);
    const double s = static_cast<double>(m) + static_cast<double>(m);
    for (std::size_t i = 0; i < count; ++i) {
        double squared = normalize ? s * std::fma(-r, score[i], 1.0) : score[i];
        squared = squared < 0.0 ? 0.0 : squared;
        distance[i] = std::sqrt(squared);
        partner[i] = static_cast<std::int64_t>(index[i]);
    }
}

template <typename Metric>
void run_tile(const Metric &metric, const double *R, const double *C, std::size_t m,
              bool normalize, std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1,
              std::ptrdiff_t min_diagonal, double *row_distance, std::int64_t *row_index,
              double *col_distance, std::int64_t *col_index) {
    const std::size_t rows = r1 - r0, cols = c1 - c0;
    ScratchVector<double> best(2 * (rows + cols));
    TileBest row_best{best.data(), best.data() + rows};
    TileBest col_best{best.data() + 2 * rows, best.data() + 2 * rows + cols};
    walk_tile(metric, R, C, m, r0, r1, c0, c1, min_diagonal, row_best, col_best, kTileInnerShape);
    finish(row_best.score, row_best.index, rows, normalize, m, row_distance, row_index);
    finish(col_best.score, col_best.index, cols, normalize, m, col_distance, col_index);
}

}  // namespace
}  // namespace velorin_kernels

void selfjoin_tile(const double *T, std::size_t m, const double *stat_a, const double *stat_b,
                   bool normalize, std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1,
                   double *row_distance, std::int64_t *row_index, double *col_distance,
                   std::int64_t *col_index) {
    using namespace velorin_kernels;
    const auto min_diagonal = static_cast<std::ptrdiff_t>(exclusion_half_width(m)) + 1;
    if (normalize)
        run_tile(ZNormMetric{stat_a, stat_b, stat_a, stat_b, static_cast<double>(m)}, T, T, m, true,
                 r0, r1, c0, c1, min_diagonal, row_distance, row_index, col_distance, col_index);
    else
        run_tile(EuclideanMetric{stat_a, stat_a}, T, T, m, false, r0, r1, c0, c1, min_diagonal,
                 row_distance, row_index, col_distance, col_index);
}

void abjoin_tile(const double *TA, const double *TB, std::size_t m, const double *stat_a_A,
                 const double *stat_b_A, const double *stat_a_B, const double *stat_b_B,
                 bool normalize, std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1,
                 double *row_distance, std::int64_t *row_index, double *col_distance,
                 std::int64_t *col_index) {
    using namespace velorin_kernels;
    const auto every_diagonal = std::numeric_limits<std::ptrdiff_t>::min() / 2;
    if (normalize)
        run_tile(ZNormMetric{stat_a_A, stat_b_A, stat_a_B, stat_b_B, static_cast<double>(m)}, TA,
                 TB, m, true, r0, r1, c0, c1, every_diagonal, row_distance, row_index,
                 col_distance, col_index);
    else
        run_tile(EuclideanMetric{stat_a_A, stat_a_B}, TA, TB, m, false, r0, r1, c0, c1,
                 every_diagonal, row_distance, row_index, col_distance, col_index);
}
