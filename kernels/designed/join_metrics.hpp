// How a pair of windows is scored from its dot product (see diagonal_walk.hpp).
// "Row" windows belong to the series walked row by row (the series itself in a
// self-join, the second series in an AB-join), "column" windows to the other.
#pragma once

#include "simd/isa_kernels.hpp"

#include <cmath>
#include <cstddef>

#include "walks/join_common.hpp"
#include "simd/simd.hpp"

namespace VELORIN_ISA_NS {

// Scaled correlation c = (rho_r * rho_c) * (QT - b * mu_c) with b = m * mu_r
// rounded once, the reciprocals multiplied first and b * mu_c fused into the
// subtraction. Larger is better: m means the same shape. The score takes the
// column's values (col0 = rho_c, col1 = mu_c), so that a walk can read them
// from wherever it keeps them.
struct ZNormMetric {
    static constexpr bool kMaximize = true;
    const double *row_mu, *row_rho, *col_mu, *col_rho;
    double m;

    struct Row {
        double rho, b;
    };
    Row row(std::size_t r) const { return {row_rho[r], m * row_mu[r]}; }

    // The per-column arrays the score reads, in the order of its arguments.
    const double *column0() const { return col_rho; }
    const double *column1() const { return col_mu; }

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
    static V score(const Lanes<V> &row, V dot, V col0, V col1) {
        using namespace simd;
        return mul(mul(row.rho, col0), fnmadd(row.b, col1, dot));
    }

    // The AB-join's column-0 cells round the mean term the other way round:
    // g = m * mu_c[0] first, then mu_r * g fused into the subtraction.
    double first_column_score(std::size_t r, double dot) const {
        const double g = m * col_mu[0];
        return (row_rho[r] * col_rho[0]) * std::fma(-row_mu[r], g, dot);
    }
};

// Squared distance D = fma(-2, QT, S_r + S_c), the sum rounded first. Smaller
// is better. col0 = S_c; col1 is not used.
struct EuclideanMetric {
    static constexpr bool kMaximize = false;
    const double *row_sq, *col_sq;

    struct Row {
        double sq;
    };
    Row row(std::size_t r) const { return {row_sq[r]}; }

    const double *column0() const { return col_sq; }
    const double *column1() const { return col_sq; }

    template <typename V>
    struct Lanes {
        V sq, minus_two;
    };
    template <typename V>
    static Lanes<V> lanes(const Row &row) {
        return {simd::broadcast<V>(row.sq), simd::broadcast<V>(-2.0)};
    }

    template <typename V>
    static V score(const Lanes<V> &row, V dot, V col0, V) {
        using namespace simd;
        return fmadd(row.minus_two, dot, add(row.sq, col0));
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
    for_each_width(count, [&](auto tag, std::size_t i) {
        using namespace simd;
        using V = decltype(tag);
        const V one = broadcast<V>(1.0);
        store(P + i, sqrt(mul(broadcast<V>(s), fnmadd(broadcast<V>(r), load<V>(P + i), one))));
    });
}

// Distance from a best squared distance; a negative one gives NaN.
inline void squares_to_distances(double *P, std::size_t count) {
    for_each_width(count, [&](auto tag, std::size_t i) {
        using V = decltype(tag);
        simd::store(P + i, simd::sqrt(simd::load<V>(P + i)));
    });
}

}  // namespace VELORIN_ISA_NS
