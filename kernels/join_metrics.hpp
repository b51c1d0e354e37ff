// How a pair of windows is scored from its dot product (see diagonal_walk.hpp).
// "Row" windows belong to the series walked row by row (the series itself in a
// self-join, the second series in an AB-join), "column" windows to the other.
#pragma once

#include <cmath>
#include <cstddef>

#include "simd.hpp"

namespace velorin_kernels {

// Scaled correlation c = (rho_r * rho_c) * (QT - b * mu_c) with b = m * mu_r
// rounded once, the reciprocals multiplied first and b * mu_c fused into the
// subtraction. Larger is better: m means the same shape.
struct ZNormMetric {
    static constexpr bool kMaximize = true;
    const double *row_mu, *row_rho, *col_mu, *col_rho;
    double m;

    struct Row {
        double rho, b;
    };
    Row row(std::size_t r) const { return {row_rho[r], m * row_mu[r]}; }

    // A row's constants broadcast to the vector width, built once per stretch.
    template <typename V>
    struct Lanes {
        V rho, b;
    };
    template <typename V>
    static Lanes<V> lanes(const Row &row) {
        return {simd::broadcast<V>(row.rho), simd::broadcast<V>(row.b)};
    }

    template <typename V>
    V score(const Lanes<V> &row, V dot, std::size_t c) const {
        using namespace simd;
        const V reciprocals = mul(row.rho, load<V>(col_rho + c));
        return mul(reciprocals, fnmadd(row.b, load<V>(col_mu + c), dot));
    }

    // The AB-join's column-0 cells round the mean term the other way round:
    // g = m * mu_c[0] first, then mu_r * g fused into the subtraction.
    double first_column_score(std::size_t r, double dot) const {
        const double g = m * col_mu[0];
        return (row_rho[r] * col_rho[0]) * std::fma(-row_mu[r], g, dot);
    }
};

// Squared distance D = fma(-2, QT, S_r + S_c), the sum rounded first. Smaller
// is better.
struct EuclideanMetric {
    static constexpr bool kMaximize = false;
    const double *row_sq, *col_sq;

    struct Row {
        double sq;
    };
    Row row(std::size_t r) const { return {row_sq[r]}; }

    template <typename V>
    struct Lanes {
        V sq, minus_two;
    };
    template <typename V>
    static Lanes<V> lanes(const Row &row) {
        return {simd::broadcast<V>(row.sq), simd::broadcast<V>(-2.0)};
    }

    template <typename V>
    V score(const Lanes<V> &row, V dot, std::size_t c) const {
        using namespace simd;
        return fmadd(row.minus_two, dot, add(row.sq, load<V>(col_sq + c)));
    }

    double first_column_score(std::size_t r, double dot) const {
        return std::fma(-2.0, dot, row_sq[r] + col_sq[0]);
    }
};

// Distance from a best scaled correlation: sqrt((m + m) * (1 - P / m)), with
// r = 1 / m rounded once and r * P fused into the subtraction. Not clamped:
// a correlation rounded above m gives NaN.
inline void correlations_to_distances(double *P, std::size_t count, std::size_t m) {
    const double r = 1.0 / static_cast<double>(m);
    const double s = static_cast<double>(m) + static_cast<double>(m);
    std::size_t i = 0;
    const __m256d r4 = _mm256_set1_pd(r), s4 = _mm256_set1_pd(s), one = _mm256_set1_pd(1.0);
    for (; i + 4 <= count; i += 4) {
        const __m256d p = _mm256_loadu_pd(P + i);
        _mm256_storeu_pd(P + i, _mm256_sqrt_pd(_mm256_mul_pd(s4, _mm256_fnmadd_pd(r4, p, one))));
    }
    for (; i < count; ++i)
        P[i] = std::sqrt(s * std::fma(-r, P[i], 1.0));
}

// Distance from a best squared distance; a negative one gives NaN.
inline void squares_to_distances(double *P, std::size_t count) {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4)
        _mm256_storeu_pd(P + i, _mm256_sqrt_pd(_mm256_loadu_pd(P + i)));
    for (; i < count; ++i)
        P[i] = std::sqrt(P[i]);
}

}  // namespace velorin_kernels
