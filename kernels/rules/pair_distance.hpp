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

// The values of the lanes' windows: lane l of point<V>(t) is point t of lane l's
// window, the windows side by side in the series or anywhere in it.
struct ContiguousWindows {
    const double *x;  // lane l's window starts at x + l
    template <typename V>
    V point(std::size_t t) const { return simd::load<V>(x + t); }
};

struct GatheredWindows {
    const double *base;
    const std::size_t *at;  // lane l's window starts at base + at[l]
    template <typename V>
    V point(std::size_t t) const { return simd::gather<V>(base + t, at); }
};

template <typename V, typename Windows>
inline WindowShape<V> window_shape_of(const Windows &x, std::size_t m) {
    using namespace simd;
    WindowShape<V> w;
    w.first = x.template point<V>(0);
    V sum = broadcast<V>(0.0);
    for (std::size_t t = 0; t < m; ++t)
        sum = add(sum, sub(x.template point<V>(t), w.first));
    w.mean = div(sum, broadcast<V>(static_cast<double>(m)));
    V sq = broadcast<V>(0.0);
    for (std::size_t t = 0; t < m; ++t) {
        const V d = sub(sub(x.template point<V>(t), w.first), w.mean);
        sq = fmadd(d, d, sq);
    }
    w.sum_sq = sq;
    w.inv_norm = div(broadcast<V>(1.0), sqrt(sq));
    return w;
}

// window_shape_of of two windows at once: the same steps for each, their
// chains interleaved (each step waits for the last of its own chain only).
template <typename V, typename WindowsX, typename WindowsY>
inline void both_shapes_of(const WindowsX &x, const WindowsY &y, std::size_t m, WindowShape<V> &wx,
                           WindowShape<V> &wy) {
    using namespace simd;
    wx.first = x.template point<V>(0);
    wy.first = y.template point<V>(0);
    V sum_x = broadcast<V>(0.0), sum_y = broadcast<V>(0.0);
    for (std::size_t t = 0; t < m; ++t) {
        sum_x = add(sum_x, sub(x.template point<V>(t), wx.first));
        sum_y = add(sum_y, sub(y.template point<V>(t), wy.first));
    }
    const V count = broadcast<V>(static_cast<double>(m));
    wx.mean = div(sum_x, count);
    wy.mean = div(sum_y, count);
    V sq_x = broadcast<V>(0.0), sq_y = broadcast<V>(0.0);
    for (std::size_t t = 0; t < m; ++t) {
        const V dx = sub(sub(x.template point<V>(t), wx.first), wx.mean);
        const V dy = sub(sub(y.template point<V>(t), wy.first), wy.mean);
        sq_x = fmadd(dx, dx, sq_x);
        sq_y = fmadd(dy, dy, sq_y);
    }
    wx.sum_sq = sq_x;
    wy.sum_sq = sq_y;
    wx.inv_norm = div(broadcast<V>(1.0), sqrt(sq_x));
    wy.inv_norm = div(broadcast<V>(1.0), sqrt(sq_y));
}

template <typename V>
inline WindowShape<V> window_shape(const double *x, std::size_t m) {
    return window_shape_of<V>(ContiguousWindows{x}, m);
}

// a_t of a window whose point t is x_t: the unit-norm centred window.
template <typename V>
inline V unit_of(const WindowShape<V> &w, V x_t) {
    using namespace simd;
    return mul(sub(sub(x_t, w.first), w.mean), w.inv_norm);
}

template <typename V>
inline V unit_value(const WindowShape<V> &w, const double *x, std::size_t t) {
    return unit_of(w, simd::load<V>(x + t));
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

// sum of the terms of (x_t - y_t) of the lanes' windows.
template <typename V, typename Term, typename WindowsX, typename WindowsY>
inline V raw_term_lanes_of(const WindowsX &x, const WindowsY &y, std::size_t m, Term term) {
    using namespace simd;
    V acc = broadcast<V>(0.0);
    for (std::size_t t = 0; t < m; ++t)
        acc = term.add_to(acc, sub(x.template point<V>(t), y.template point<V>(t)));
    return acc;
}

// sum of the terms of (x_{l+t} - y_{l+t}) in lane l.
template <typename V, typename Term = SquareTerm>
inline V raw_term_lanes(const double *x, const double *y, std::size_t m, Term term = {}) {
    return raw_term_lanes_of<V>(ContiguousWindows{x}, ContiguousWindows{y}, m, term);
}

// A raw pair's sum of terms under exponent p.
inline double raw_pair_sum(const double *x, const double *y, std::size_t m, double p) {
    return with_term(p, [&](auto term) { return raw_term_sum<double>(x, y, m, term); });
}

// The z-normalized distances of K vectors of pairs (lane l of vector k: the
// windows x[k], y[k] give, of shapes wx[k], wy[k], none constant), into
// out + k * lanes: the last of direct_distance's chains, side by side.
template <typename V, std::size_t K, typename WindowsX, typename WindowsY>
inline void shaped_distance_groups_of(const WindowsX *x, const WindowsY *y, const WindowShape<V> *wx,
                                      const WindowShape<V> *wy, std::size_t m, double *out) {
    using namespace simd;
    constexpr std::size_t lanes = sizeof(V) / sizeof(double);
    V acc[K];
    for (std::size_t k = 0; k < K; ++k)
        acc[k] = broadcast<V>(0.0);
    for (std::size_t t = 0; t < m; ++t)
        for (std::size_t k = 0; k < K; ++k) {
            const V d = sub(unit_of(wx[k], x[k].template point<V>(t)), unit_of(wy[k], y[k].template point<V>(t)));
            acc[k] = fmadd(d, d, acc[k]);
        }
    const V count = broadcast<V>(static_cast<double>(m));
    for (std::size_t k = 0; k < K; ++k)
        store(out + k * lanes, sqrt(mul(acc[k], count)));
}

// direct_distance of the pairs (x[k] + l, y[k] + l), one per lane, for K
// vectors of pairs at once (vector k's into out + k * lanes), for windows
// that are all finite: each lane takes the same operations in the same order
// as the scalar form, so the same bits. Returns false, writing nothing, when
// some window is constant (z-normalized: the constant-window rule applies).
// The windows lie anywhere (WindowsX, WindowsY as ContiguousWindows or
// GatheredWindows); a window with a non-finite value gives a non-finite
// result in its lane. Each of a pair's quantities is a chain of m dependent
// steps, so the K vectors' chains go side by side, step by step: each waits
// only on itself, and the arithmetic units stay busy.
template <typename V, std::size_t K, typename WindowsX, typename WindowsY>
inline bool direct_distance_groups_of(const WindowsX *x, const WindowsY *y, std::size_t m,
                                      const velorin_rules::Metric &metric, double *out) {
    using namespace simd;
    constexpr std::size_t lanes = sizeof(V) / sizeof(double);
    if (!metric.normalize) {
        with_term(metric.p, [&](auto term) {
            V acc[K];
            for (std::size_t k = 0; k < K; ++k)
                acc[k] = broadcast<V>(0.0);
            for (std::size_t t = 0; t < m; ++t)
                for (std::size_t k = 0; k < K; ++k)
                    acc[k] = term.add_to(acc[k], sub(x[k].template point<V>(t), y[k].template point<V>(t)));
            for (std::size_t k = 0; k < K; ++k)
                store(out + k * lanes, term.root(acc[k]));
        });
        return true;
    }
    WindowShape<V> wx[K], wy[K];
    for (std::size_t k = 0; k < K; ++k) {
        wx[k].first = x[k].template point<V>(0);
        wy[k].first = y[k].template point<V>(0);
        wx[k].sum_sq = broadcast<V>(0.0);
        wy[k].sum_sq = broadcast<V>(0.0);
    }
    // The sums first, in sum_sq's place until the means are known.
    for (std::size_t t = 0; t < m; ++t)
        for (std::size_t k = 0; k < K; ++k) {
            wx[k].sum_sq = add(wx[k].sum_sq, sub(x[k].template point<V>(t), wx[k].first));
            wy[k].sum_sq = add(wy[k].sum_sq, sub(y[k].template point<V>(t), wy[k].first));
        }
    const V count = broadcast<V>(static_cast<double>(m)), zero = broadcast<V>(0.0);
    for (std::size_t k = 0; k < K; ++k) {
        wx[k].mean = div(wx[k].sum_sq, count);
        wy[k].mean = div(wy[k].sum_sq, count);
        wx[k].sum_sq = zero;
        wy[k].sum_sq = zero;
    }
    for (std::size_t t = 0; t < m; ++t)
        for (std::size_t k = 0; k < K; ++k) {
            const V dx = sub(sub(x[k].template point<V>(t), wx[k].first), wx[k].mean);
            const V dy = sub(sub(y[k].template point<V>(t), wy[k].first), wy[k].mean);
            wx[k].sum_sq = fmadd(dx, dx, wx[k].sum_sq);
            wy[k].sum_sq = fmadd(dy, dy, wy[k].sum_sq);
        }
    const V no_spread = broadcast<V>(kNoSpread), one = broadcast<V>(1.0);
    for (std::size_t k = 0; k < K; ++k) {
        if (movemask(less(wx[k].sum_sq, no_spread)) | movemask(less(wy[k].sum_sq, no_spread)))
            return false;
        wx[k].inv_norm = div(one, sqrt(wx[k].sum_sq));
        wy[k].inv_norm = div(one, sqrt(wy[k].sum_sq));
    }
    shaped_distance_groups_of<V, K>(x, y, wx, wy, m, out);
    return true;
}

template <typename V, typename WindowsX, typename WindowsY>
inline bool direct_distance_lanes_of(const WindowsX &x, const WindowsY &y, std::size_t m,
                                     const velorin_rules::Metric &metric, double *out) {
    return direct_distance_groups_of<V, 1>(&x, &y, m, metric, out);
}

template <typename V>
inline bool direct_distance_lanes(const double *x, const double *y, std::size_t m,
                                  const velorin_rules::Metric &metric, double *out) {
    return direct_distance_lanes_of<V>(ContiguousWindows{x}, ContiguousWindows{y}, m, metric, out);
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
