// A series as the package's joins see it: its filled values and precise
// window statistics, and pair values computed directly from them, which start
// (and restart) the values that the joins carry along diagonals.
#pragma once

#include "simd/isa_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "memory/scratch_allocator.hpp"
#include "rules/metric.hpp"
#include "rules/minkowski.hpp"
#include "simd/simd.hpp"

namespace VELORIN_ISA_NS {

// One series as the tiles see it: its filled values and window statistics.
struct Series {
    const double *T;
    const double *mean, *m2, *df, *dg, *mean_low;
    const std::uint8_t *kind;
};

inline Series series_of(const double *T, const double *stats, const std::uint8_t *kind, std::size_t n,
                 std::size_t m) {
    const std::size_t L = n - m + 1;
    return {T, stats, stats + L, stats + 2 * L, stats + 3 * L, stats + 4 * L, kind};
}

template <typename Term>
inline void direct_starts_with(const Series &Q, std::size_t query, const Series &S, bool normalize, Term term,
                               std::size_t m, std::size_t from, std::size_t to, double *out) {
    using namespace simd;
    ScratchVector<double> q(m);
    for (std::size_t t = 0; t < m; ++t)
        q[t] = normalize ? (Q.T[query + t] - Q.mean[query]) - Q.mean_low[query] : Q.T[query + t];
    auto chain = [&](auto tag, std::size_t w) {
        using V = decltype(tag);
        V acc = broadcast<V>(0.0);
        if (normalize) {
            const V mu = load<V>(S.mean + w), mu_low = load<V>(S.mean_low + w);
            for (std::size_t t = 0; t < m; ++t)
                acc = fmadd(broadcast<V>(q[t]), sub(sub(load<V>(S.T + w + t), mu), mu_low), acc);
        } else {
            for (std::size_t t = 0; t < m; ++t)
                acc = term.add_to(acc, sub(broadcast<V>(q[t]), load<V>(S.T + w + t)));
        }
        store(out + (w - from), acc);
    };
    // Each chain waits on its own additions, so four vectors of chains run
    // side by side: the same chains, a quarter of the waiting.
    auto four_chains = [&](std::size_t w) {
        constexpr std::size_t W = simd::kWide;
        Wide acc[4] = {broadcast<Wide>(0.0), broadcast<Wide>(0.0), broadcast<Wide>(0.0), broadcast<Wide>(0.0)};
        if (normalize) {
            Wide mu[4], mu_low[4];
            for (std::size_t u = 0; u < 4; ++u) {
                mu[u] = load<Wide>(S.mean + w + u * W);
                mu_low[u] = load<Wide>(S.mean_low + w + u * W);
            }
            for (std::size_t t = 0; t < m; ++t) {
                const Wide qt = broadcast<Wide>(q[t]);
                for (std::size_t u = 0; u < 4; ++u)
                    acc[u] = fmadd(qt, sub(sub(load<Wide>(S.T + w + u * W + t), mu[u]), mu_low[u]), acc[u]);
            }
        } else {
            for (std::size_t t = 0; t < m; ++t) {
                const Wide qt = broadcast<Wide>(q[t]);
                for (std::size_t u = 0; u < 4; ++u)
                    acc[u] = term.add_to(acc[u], sub(qt, load<Wide>(S.T + w + u * W + t)));
            }
        }
        for (std::size_t u = 0; u < 4; ++u)
            store(out + (w - from) + u * W, acc[u]);
    };
    std::size_t w = from;
    if constexpr (simd::kWide > 1) {
        for (; w + 4 * simd::kWide <= to; w += 4 * simd::kWide)
            four_chains(w);
        for (; w + simd::kWide <= to; w += simd::kWide)
            chain(simd::Wide{}, w);
    }
    for (; w < to; ++w)
        chain(double{}, w);
}

// Start values computed directly, one chain per pair in a fixed order:
//  z-normalized: sum_t (x_t - mu_x)(y_t - mu_y), each deviation taken from
//    the mean's two parts and rounded first;
//  raw: the sum of the terms of x_t - y_t (minkowski.hpp).
// Both are symmetric to the bit (a product or a squared difference does not
// care which side comes first), so a pair gets the same start whether it
// begins a row or a column. `query` is one window of series Q; the lanes run
// over windows from .. to-1 of series S, into out[0 ..).
// Out of line: the walks call it once per stretch, and inlined into them its
// loops would crowd the registers of their own.
__attribute__((noinline)) inline void direct_starts(const Series &Q, std::size_t query, const Series &S,
                                                    const velorin_rules::Metric &metric, std::size_t m,
                                                    std::size_t from, std::size_t to, double *out) {
    if (metric.normalize)
        direct_starts_with(Q, query, S, true, SquareTerm{}, m, from, to, out);
    else
        with_term(metric.p, [&](auto term) { direct_starts_with(Q, query, S, false, term, m, from, to, out); });
}

// One pair's start value: the same chain as direct_starts computes in a lane,
// for a single column (the start of a diagonal inside a row).
inline double pair_start(const Series &R, std::size_t k, const Series &C, std::size_t l,
                         const velorin_rules::Metric &metric, std::size_t m) {
    if (!metric.normalize)
        return with_term(metric.p, [&](auto term) {
            double acc = 0.0;
            for (std::size_t t = 0; t < m; ++t)
                acc = term.add_to(acc, R.T[k + t] - C.T[l + t]);
            return acc;
        });
    double acc = 0.0;
    for (std::size_t t = 0; t < m; ++t) {
        const double q = (R.T[k + t] - R.mean[k]) - R.mean_low[k];
        acc = std::fma(q, (C.T[l + t] - C.mean[l]) - C.mean_low[l], acc);
    }
    return acc;
}

// A carried value holds rounding of the size of the largest windows it has
// passed since its start. Where a window's centred sum of squares drops below
// 1/kRestartDrop of the largest one since the last restart (a quiet stretch
// after a lively one), that rounding could swamp it, so every diagonal
// restarts there from a direct value. The error of a carried value then stays
// within kRestartDrop^2 of what the pair's own spread allows.
inline constexpr double kRestartDrop = 64.0;

// Offsets (from `from`) where the walk restarts, beginning with 0 and ending
// with `count`. Windows that never score are left out: gaps, and constant
// windows under the z-normalized distance.
inline ScratchVector<std::size_t> restart_offsets(const Series &S, const velorin_rules::Metric &metric,
                                                  std::size_t from, std::size_t count) {
    const bool normalize = metric.normalize;
    const double drop = restart_drop(kRestartDrop, metric);
    ScratchVector<std::size_t> offsets{0};
    double peak = 0.0;
    for (std::size_t t = 0; t < count; ++t) {
        const std::size_t w = from + t;
        if (S.kind[w] == kWindowGap || (normalize && S.kind[w] == kWindowConstant))
            continue;
        const double spread = S.m2[w];
        if (spread * drop < peak && t > 0) {
            offsets.push_back(t);
            peak = spread;
        } else {
            peak = std::max(peak, spread);
        }
    }
    offsets.push_back(count);
    return offsets;
}

}  // namespace VELORIN_ISA_NS
