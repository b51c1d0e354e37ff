// The arithmetic of raw Minkowski distances, one term type per kind of p, so
// that a loop over a window is compiled for its p and p = 2 keeps the fused
// steps (and so the bits) the raw Euclidean joins always had:
//  - SquareTerm (p = 2): acc + d^2 as one fused multiply-add, root sqrt;
//  - AbsoluteTerm (p = 1): acc + |d|, the sum itself the distance;
//  - PowerTerm (any other p): acc + |d|^p, for a whole p up to 16 as p - 1
//    multiplications in a fixed order (vector operations, rounded once
//    each), otherwise by std::pow one lane at a time (a library call gives
//    the same bits whichever vector width calls it); root sum^(1/p).
// A term adds, or takes away, the contribution of one difference; joins carry
// the sum of a pair's terms along its diagonal exactly as the squared
// distance was carried.
#pragma once

#include "simd/isa_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "rules/metric.hpp"
#include "simd/simd.hpp"

namespace VELORIN_ISA_NS {

struct SquareTerm {
    template <typename V>
    V add_to(V acc, V d) const {
        return simd::fmadd(d, d, acc);
    }
    template <typename V>
    V take_from(V acc, V d) const {
        return simd::fnmadd(d, d, acc);
    }
    template <typename V>
    V root(V sum) const {
        return simd::sqrt(sum);
    }
};

struct AbsoluteTerm {
    template <typename V>
    V add_to(V acc, V d) const {
        return simd::add(acc, simd::magnitude(d));
    }
    template <typename V>
    V take_from(V acc, V d) const {
        return simd::sub(acc, simd::magnitude(d));
    }
    template <typename V>
    V root(V sum) const {
        return sum;
    }
};

struct PowerTerm {
    double p;
    int whole = 0;  // p when it is a whole number up to kLargestWholePower, else 0

    static constexpr int kLargestWholePower = 16;
    static PowerTerm of(double p) {
        const bool is_whole = p == std::floor(p) && p <= kLargestWholePower;
        return {p, is_whole ? static_cast<int>(p) : 0};
    }

    template <typename V, typename F>
    static V per_lane(V v, F f) {
        constexpr std::size_t W = simd::width<V>;
        double lane[W];
        simd::store(lane, v);
        for (std::size_t t = 0; t < W; ++t)
            lane[t] = f(lane[t]);
        return simd::load<V>(lane);
    }
    template <typename V>
    V power(V d) const {
        if (whole > 0) {
            const V x = simd::magnitude(d);
            V r = x;
            for (int i = 1; i < whole; ++i)
                r = simd::mul(r, x);
            return r;
        }
        const double e = p;
        return per_lane(d, [e](double x) { return std::pow(std::fabs(x), e); });
    }
    template <typename V>
    V add_to(V acc, V d) const {
        return simd::add(acc, power(d));
    }
    template <typename V>
    V take_from(V acc, V d) const {
        return simd::sub(acc, power(d));
    }
    template <typename V>
    V root(V sum) const {
        const double inverse = 1.0 / p;
        return per_lane(sum, [inverse](double x) { return std::pow(x, inverse); });
    }
};

// f(term) with the term type of exponent p.
template <typename F>
inline decltype(auto) with_term(double p, F &&f) {
    if (p == 2.0)
        return f(SquareTerm{});
    if (p == 1.0)
        return f(AbsoluteTerm{});
    return f(PowerTerm::of(p));
}

// The distance of a pair from its sum of terms.
inline double root_of_sum(double sum, double p) {
    return with_term(p, [sum](auto term) { return term.root(sum); });
}

// The sum of terms of a pair at distance d: d^p, the inverse of root_of_sum.
inline double sum_of_distance(double d, double p) {
    if (p == 2.0)
        return d * d;
    if (p == 1.0)
        return d;
    return std::pow(d, p);
}

// The Euclidean scale of a raw pair, s = m2_x + m2_y + m (mean_x - mean_y)^2,
// bounds ||x - y||_2^2 within a factor of 2; the same pair's sum of terms is
// then at most (2 s)^(p/2) m^(1 - p/2) for p < 2 (Hoelder) and (2 s)^(p/2)
// for p > 2. The rounding bands, which are fractions of a pair's scale, read
// that bound for p != 2 (and s itself, as always, for p = 2). The judges ask
// for it at every candidate they look at: p = 1, sqrt(2 s m), takes no power.
inline double power_scale(double euclidean_scale, double p, double m) {
    if (p == 2.0)
        return euclidean_scale;
    if (p == 1.0)
        return std::sqrt(2.0 * euclidean_scale * m);
    const double scale = std::pow(2.0 * euclidean_scale, 0.5 * p);
    return p < 2.0 ? scale * std::pow(m, 1.0 - 0.5 * p) : scale;
}

// Carried sums restart where a window's spread (its centred sum of squares)
// drops below 1/drop of the largest since the last restart. The sums' rounding
// grows with the terms they passed, a power p/2 of the spreads: for p > 2 the
// drop is tightened so that the terms still drop by at most `drop_at_two`.
inline double restart_drop(double drop_at_two, const velorin_rules::Metric &metric) {
    if (metric.normalize || metric.p <= 2.0)
        return drop_at_two;
    return std::pow(drop_at_two, 2.0 / metric.p);
}

}  // namespace VELORIN_ISA_NS
