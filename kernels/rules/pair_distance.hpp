// Distances between two windows computed straight from their values.
//
// Everything here is a function of the values of the windows involved and of
// nothing else (not of where a window sits in its series, nor of a running
// sum), so the same values give the same bits: an exact repeat is at distance
// exactly 0, and a pair scores the same whichever tile or query meets it.
// Each quantity is one sequential chain over the window; a vector type V
// carries the chains of consecutive windows in its lanes (lane l reads
// x[l + t]), so vector and scalar code give identical results.
//
// The z-normalized distance is computed as sqrt(m * sum (a_t - b_t)^2) with
// a_t = (x_t - mu_x) / ||x - mu_x||: a sum of squares of small differences,
// accurate near 0 where 2m(1 - correlation) would lose every digit. The mean
// is taken of x_t - x_0 (exact for nearby values), so an offset costs nothing.
#pragma once

#include "simd/isa_kernels.hpp"

#include <cmath>
#include <cstddef>
#include <limits>

#include "rules/metric.hpp"
#include "rules/minkowski.hpp"
#include "simd/simd.hpp"

namespace VELORIN_ISA_NS {

// A window whose centred sum of squares is below this has no shape the
// arithmetic can hold (its unit values would come from subnormal numbers):
// it follows the constant-window rule, here and in the window statistics
// alike. The package scales a series by a power of two so that its largest
// value lies near 1, where this is a spread of about 1e-135 of it.
inline constexpr double kNoSpread = 0x1p-900;

inline bool without_shape(double sum_sq) { return !(sum_sq >= kNoSpread); }

template <typename V>
struct WindowShape {
    V first;     // x_0, the reference the mean is taken from
    V mean;      // mean of x_t - x_0
    V sum_sq;    // sum of (x_t - x_0 - mean)^2: 0 exactly for a constant window
    V inv_norm;  // 1 / sqrt(sum_sq)
};

template <typename V>
inline WindowShape<V> window_shape(const double *x, std::size_t m) {
    using namespace simd;
    WindowShape<V> w;
    w.first = load<V>(x);
    V sum = broadcast<V>(0.0);
    for (std::size_t t = 0; t < m; ++t)
        sum = add(sum, sub(load<V>(x + t), w.first));
    w.mean = div(sum, broadcast<V>(static_cast<double>(m)));
    V sq = broadcast<V>(0.0);
    for (std::size_t t = 0; t < m; ++t) {
        const V d = sub(sub(load<V>(x + t), w.first), w.mean);
        sq = fmadd(d, d, sq);
    }
    w.sum_sq = sq;
    w.inv_norm = div(broadcast<V>(1.0), sqrt(sq));
    return w;
}

// a_t of window x, the unit-norm centred window.
template <typename V>
inline V unit_value(const WindowShape<V> &w, const double *x, std::size_t t) {
    using namespace simd;
    return mul(sub(sub(load<V>(x + t), w.first), w.mean), w.inv_norm);
}

// m * sum (a_t - b_t)^2 between a query given by its unit values `a` (one per
// t, shared by every lane) and the windows at y.
template <typename V>
inline V znorm_squared_distance(const double *a, const double *y, const WindowShape<V> &wy,
                                std::size_t m) {
    using namespace simd;
    V acc = broadcast<V>(0.0);
    for (std::size_t t = 0; t < m; ++t) {
        const V d = sub(broadcast<V>(a[t]), unit_value(wy, y, t));
        acc = fmadd(d, d, acc);
    }
    return mul(acc, broadcast<V>(static_cast<double>(m)));
}

// sum of the terms of (x_t - y_t) between the query x (shared by every lane)
// and the windows at y.
template <typename V, typename Term = SquareTerm>
inline V raw_term_sum(const double *x, const double *y, std::size_t m, Term term = {}) {
    using namespace simd;
    V acc = broadcast<V>(0.0);
    for (std::size_t t = 0; t < m; ++t)
        acc = term.add_to(acc, sub(broadcast<V>(x[t]), load<V>(y + t)));
    return acc;
}

// The z-normalized squared distance of two windows of length m, and whether
// either is constant (then the caller applies the constant-window rule).
struct PairShape {
    double squared;
    bool x_constant, y_constant;
};

inline PairShape znorm_pair(const double *x, const double *y, std::size_t m) {
    const WindowShape<double> wx = window_shape<double>(x, m), wy = window_shape<double>(y, m);
    PairShape r{0.0, without_shape(wx.sum_sq), without_shape(wy.sum_sq)};
    if (r.x_constant || r.y_constant)
        return r;
    double acc = 0.0;
    for (std::size_t t = 0; t < m; ++t) {
        const double d = unit_value(wx, x, t) - unit_value(wy, y, t);
        acc = std::fma(d, d, acc);
    }
    r.squared = acc * static_cast<double>(m);
    return r;
}

// sum of the terms of (x_{l+t} - y_{l+t}) in lane l.
template <typename V, typename Term = SquareTerm>
inline V raw_term_lanes(const double *x, const double *y, std::size_t m, Term term = {}) {
    using namespace simd;
    V acc = broadcast<V>(0.0);
    for (std::size_t t = 0; t < m; ++t)
        acc = term.add_to(acc, sub(load<V>(x + t), load<V>(y + t)));
    return acc;
}

// A raw pair's sum of terms under exponent p.
inline double raw_pair_sum(const double *x, const double *y, std::size_t m, double p) {
    return with_term(p, [&](auto term) { return raw_term_sum<double>(x, y, m, term); });
}

// direct_distance of the pairs (x + l, y + l), one per lane, into out, for
// windows that are all finite: the same operations as the scalar form in
// each lane, so the same bits. Returns false, writing nothing, when some
// window is constant (z-normalized: the constant-window rule applies).
template <typename V>
inline bool direct_distance_lanes(const double *x, const double *y, std::size_t m,
                                  const velorin_rules::Metric &metric, double *out) {
    using namespace simd;
    if (!metric.normalize) {
        with_term(metric.p, [&](auto term) { store(out, term.root(raw_term_lanes<V>(x, y, m, term))); });
        return true;
    }
    const WindowShape<V> wx = window_shape<V>(x, m), wy = window_shape<V>(y, m);
    const V zero = broadcast<V>(0.0), no_spread = broadcast<V>(kNoSpread);
    if (movemask(less(wx.sum_sq, no_spread)) | movemask(less(wy.sum_sq, no_spread)))
        return false;
    V acc = zero;
    for (std::size_t t = 0; t < m; ++t) {
        const V d = sub(unit_value(wx, x, t), unit_value(wy, y, t));
        acc = fmadd(d, d, acc);
    }
    store(out, sqrt(mul(acc, broadcast<V>(static_cast<double>(m)))));
    return true;
}

// The distance of two windows as distance_profile gives it, to the bit:
// +inf when either holds a non-finite value; z-normalized, the constant-window
// rule (0 between two constant windows, sqrt(m) against any other); raw,
// (sum |x_t - y_t|^p)^(1/p).
inline double direct_distance(const double *x, const double *y, std::size_t m,
                              const velorin_rules::Metric &metric) {
    for (std::size_t t = 0; t < m; ++t)
        if (!std::isfinite(x[t]) || !std::isfinite(y[t]))
            return std::numeric_limits<double>::infinity();
    if (!metric.normalize)
        return root_of_sum(raw_pair_sum(x, y, m, metric.p), metric.p);
    const PairShape pair = znorm_pair(x, y, m);
    if (pair.x_constant || pair.y_constant)
        return pair.x_constant && pair.y_constant ? 0.0 : std::sqrt(static_cast<double>(m));
    return std::sqrt(pair.squared);
}

}  // namespace VELORIN_ISA_NS
