// Pair distances carried from one window length to a longer one, as bounds.
//
// A search over many window lengths knows, at length m0, a partner and its
// distance for every window, and a few windows' whole distance profiles.
// Measuring them again at the next length would take m operations per pair;
// but a pair's distance at length m + 1 follows from its distance at m and
// the one point each window gains:
//
//   z-normalized: the pair's centred co-moment N = sqrt(M_i M_j)(1 - d^2/2m),
//   M a window's centred sum of squares, gains a_i a_j m/(m+1), a the new
//   point less the window's mean at m (the update of a running covariance);
//   M gains a^2 m/(m+1), the mean a/(m+1);
//   raw: d^p gains |x_i - x_j|^p.
//
// The results are bounds, not the direct distances' bits: every rounding of
// the recurrence is bounded, by error bounds shared by all windows (through
// the largest magnitude in the series), so that each upper bound is at least
// the distance pair_distances would report for the pair at m1 and each lower
// bound at most it. Where the error bounds would swamp a window's spread
// (nearly flat, far from zero) the result is NaN and the caller measures the
// pair. All arithmetic is plain double; nothing depends on the instruction
// set.
#include "simd/isa_kernels.hpp"
#include "simd/simd.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace VELORIN_ISA_NS {
namespace {

// Twice the unit roundoff per operation, so that second-order terms are
// covered too.
constexpr double kEps = std::numeric_limits<double>::epsilon();
// pair_distances' own rounding, relative and per point of the window (about
// kEps m at most; a thousand times that here): a bound must hold for the
// reported distance, not only for the true one.
constexpr double kKernelSlack = 1e-13;
// A spread this small (the series scaled so that its largest value is near 1)
// is left to the kernel: its constant-window rule may apply.
constexpr double kLeastSpread = 1e-200;
// The error bounds below are proven for relative errors of the spreads up to
// this much.
constexpr double kMostSpreadError = 0.05;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// (e_i + e_j) / 2, e the relative error bound of each window's centred sum of
// squares; +inf where a spread is too small to carry. With it,
// sqrt((1 + e_i)(1 + e_j)) <= 1 + (e_i + e_j)/2 and
// sqrt((1 - e_i)(1 - e_j)) >= 1 - (e_i + e_j) bound the true root.
struct SpreadError {
    double relative, absolute;
    // Where both spreads reach this, the absolute part adds at most 1e-12:
    // the bound without a division, for nearly every pair.
    double ample;

    SpreadError(double relative_, double absolute_)
        : relative(relative_ + 4 * kEps), absolute(absolute_), ample(absolute_ * 1e12) {}

    template <typename V>
    V of(V Mi, V Mj) const {
        using namespace simd;
        // A NaN spread (a window that is not ordinary) counts as none.
        const V floor = broadcast<V>(kLeastSpread), zero = broadcast<V>(0.0);
        const V least = better_min(select(greater(Mi, floor), Mi, zero), select(greater(Mj, floor), Mj, zero));
        V value = broadcast<V>(relative + 1e-12);
        const auto small = less(least, broadcast<V>(ample));
        if (any(small)) {
            const V one = broadcast<V>(1.0);
            const V exact = add(broadcast<V>(relative),
                                mul(broadcast<V>(0.5 * absolute), add(div(one, Mi), div(one, Mj))));
            value = select(small, exact, value);
        }
        return select(greater(least, floor), value, broadcast<V>(kInf));
    }
};

// The point a window starting at `start` gains at step t (m0 <= t < m1):
// appended, the one after its end; prepended, the one before its start.
struct Growth {
    std::size_t m0;
    bool prepend;
    std::int64_t at(std::int64_t start, std::size_t t) const {
        return prepend ? start - 1 - static_cast<std::int64_t>(t - m0) : start + static_cast<std::int64_t>(t);
    }
};

void carry_raw(const double *T, std::size_t m0, std::size_t m1, Growth growth, double p,
               const std::int64_t *windows, const std::int64_t *partners, std::size_t count, const double *upper,
               const double *lower, double *upper_out, double *lower_out) {
    const double slack0 = kKernelSlack * static_cast<double>(m0), slack1 = kKernelSlack * static_cast<double>(m1);
    auto term = [p](double d) { return p == 1.0 ? std::fabs(d) : p == 2.0 ? d * d : std::pow(std::fabs(d), p); };
    auto power = [p](double x) { return p == 1.0 ? x : p == 2.0 ? x * x : std::pow(x, p); };
    auto root = [p](double x) { return p == 1.0 ? x : p == 2.0 ? std::sqrt(x) : std::pow(x, 1.0 / p); };
    for (std::size_t k = 0; k < count; ++k) {
        const std::int64_t i = windows[k], j = partners[k];
        double high = power(upper[k] * (1 + slack0)) * (1 + 8 * kEps);
        double low = lower ? power(lower[k] * (1 - slack0)) * (1 - 8 * kEps) : 0.0;
        for (std::size_t t = m0; t < m1; ++t) {
            const double gained = term(T[growth.at(i, t)] - T[growth.at(j, t)]);
            high = (high + gained * (1 + 8 * kEps)) * (1 + 2 * kEps);
            low = (low + gained * (1 - 8 * kEps)) * (1 - 2 * kEps);
        }
        upper_out[k] = root(high) * (1 + 8 * kEps) * (1 + slack1);
        if (lower_out)
            lower_out[k] = root(low) * (1 - 8 * kEps) * (1 - slack1);
    }
}

// The z-normalized bounds of the pairs k .. k + lanes - 1: the same
// operations in every lane and at every width, so the same bits.
struct ZnormCarry {
    const double *T, *mean, *M;
    Growth growth;
    std::size_t m0, m1;
    const std::int64_t *windows, *partners;
    const double *upper, *lower;
    double *upper_out, *lower_out;
    SpreadError error0, error1;
    double N_error;

    template <typename V>
    void lanes(std::size_t k) const {
        using namespace simd;
        constexpr std::size_t W = sizeof(V) / sizeof(double);
        std::size_t at_i[W], at_j[W];
        auto gathered = [&](const double *base, std::size_t *at, const std::int64_t *index, std::size_t t,
                            bool point) {
            for (std::size_t u = 0; u < W; ++u)
                at[u] = static_cast<std::size_t>(point ? growth.at(index[k + u], t) : index[k + u]);
            return gather<V>(base, at);
        };
        const V one = broadcast<V>(1.0), zero = broadcast<V>(0.0), eps4 = broadcast<V>(4 * kEps);
        const double md0 = static_cast<double>(m0), md1 = static_cast<double>(m1);
        // half = d^2 / 2m0 through a rounded reciprocal: three roundings in
        // all, within the 4 kEps (1 + half) allowed for below.
        const V inv_two_m0 = broadcast<V>(1.0 / (2 * md0));
        V mi = gathered(mean, at_i, windows, 0, false), Mi = gathered(M, at_i, windows, 0, false);
        V mj = gathered(mean, at_j, partners, 0, false), Mj = gathered(M, at_j, partners, 0, false);
        // The co-moment at m0, from below (and from above with a lower
        // bound): the reported distance lies within the kernel's rounding of
        // the true one, the true spreads within their error bounds.
        const V spread0 = error0.of(Mi, Mj);
        V spread = spread0;
        V S = sqrt(mul(Mi, Mj));
        V S_high = mul(S, add(one, spread)), S_low = mul(S, sub(one, add(spread, spread)));
        auto co_moment = [&](V bound, bool from_below) {
            const V half = mul(mul(bound, bound), inv_two_m0);
            const V margin = mul(eps4, add(one, half));
            const V c = from_below ? sub(sub(one, half), margin) : add(sub(one, half), margin);
            const auto positive = greater_equal(c, zero);
            const V N = from_below ? mul(select(positive, S_low, S_high), c) : mul(select(positive, S_high, S_low), c);
            return from_below ? sub(N, mul(eps4, magnitude(N))) : add(N, mul(eps4, magnitude(N)));
        };
        const V slack0 = broadcast<V>(kKernelSlack * md0), slack1 = broadcast<V>(kKernelSlack * md1);
        const V high0 = load<V>(upper + k);
        V N_low = co_moment(add(high0, mul(slack0, add(high0, one))), true);
        V N_high = zero;
        if (lower) {
            const V low0 = load<V>(lower + k);
            N_high = co_moment(better_max(sub(low0, mul(slack0, add(low0, one))), zero), false);
        }
        for (std::size_t t = m0; t < m1; ++t) {
            const double grown_ = static_cast<double>(t + 1);
            const V grown = broadcast<V>(grown_), keep = broadcast<V>(static_cast<double>(t) / grown_);
            const V ai = sub(gathered(T, at_i, windows, t, true), mi);
            const V aj = sub(gathered(T, at_j, partners, t, true), mj);
            mi = add(mi, div(ai, grown));
            mj = add(mj, div(aj, grown));
            Mi = add(Mi, mul(mul(ai, ai), keep));
            Mj = add(Mj, mul(mul(aj, aj), keep));
            const V product = mul(mul(ai, keep), aj);
            N_low = add(N_low, product);
            N_high = add(N_high, product);
        }
        N_low = sub(N_low, broadcast<V>(N_error));
        N_high = add(N_high, broadcast<V>(N_error));
        spread = error1.of(Mi, Mj);
        const auto usable = less(better_max(spread0, spread), broadcast<V>(kMostSpreadError));
        S = sqrt(mul(Mi, Mj));
        S_high = mul(mul(S, add(one, spread)), add(one, eps4));
        S_low = mul(mul(S, sub(one, add(spread, spread))), sub(one, eps4));
        const V nan = broadcast<V>(kNaN), two_m1 = broadcast<V>(2 * md1);
        V rho = div(N_low, select(greater_equal(N_low, zero), S_high, S_low));
        rho = better_max(sub(rho, mul(eps4, magnitude(rho))), broadcast<V>(-1.0));
        V high = mul(sqrt(mul(mul(two_m1, better_max(sub(one, rho), zero)), add(one, eps4))), add(one, eps4));
        store(upper_out + k, select(usable, add(high, mul(slack1, add(high, one))), nan));
        if (lower_out) {
            rho = div(N_high, select(greater_equal(N_high, zero), S_low, S_high));
            rho = better_min(add(rho, mul(eps4, magnitude(rho))), one);
            const V low = mul(sqrt(mul(mul(two_m1, better_max(sub(one, rho), zero)), sub(one, eps4))), sub(one, eps4));
            store(lower_out + k, select(usable, better_max(sub(low, mul(slack1, add(low, one))), zero), nan));
        }
    }
};

}  // namespace

void carry_pair_bounds(const double *T, const double *mean, const double *M, double *errors, std::size_t m0,
                       std::size_t m1, velorin_rules::Metric metric, const std::int64_t *windows,
                       const std::int64_t *partners, std::size_t count, const double *upper,
                       const double *lower, double *upper_out, double *lower_out, bool prepend) {
    if (m1 <= m0)
        return;
    const Growth growth{m0, prepend};
    if (!metric.normalize) {
        carry_raw(T, m0, m1, growth, metric.p, windows, partners, count, upper, lower, upper_out, lower_out);
        return;
    }
    // The error bounds along the steps: |a| <= 2 A, A the largest magnitude,
    // bounds each rounding.
    const double A = errors[0];
    const double relative0 = errors[2], absolute0 = errors[3];
    double mean_error = errors[1], relative = relative0, absolute = absolute0, N_error = 0.0;
    for (std::size_t t = m0; t < m1; ++t) {
        const double grown = static_cast<double>(t + 1);
        const double a_error = mean_error + 4 * kEps * A;
        mean_error += a_error / grown + 2 * kEps * (2 * A / grown + A);
        relative += 6 * kEps;
        absolute += a_error * (4 * A + a_error);
        N_error += a_error * (4 * A + a_error) + 4 * kEps * (grown + 1) * 4 * A * A;
    }
    errors[1] = mean_error;
    errors[2] = relative;
    errors[3] = absolute;
    const ZnormCarry carry{T, mean, M, growth, m0, m1, windows, partners, upper, lower, upper_out, lower_out,
                           SpreadError(relative0, absolute0), SpreadError(relative, absolute), N_error};
    std::size_t k = 0;
    for (; k + simd::kWide <= count; k += simd::kWide)
        carry.lanes<simd::Wide>(k);
    for (; k < count; ++k)
        carry.lanes<double>(k);
}

}  // namespace VELORIN_ISA_NS
