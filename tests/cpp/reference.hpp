// Scalar references for the kernels, written straight from the definitions,
// one operation at a time. This file is compiled with -ffp-contract=off, so
// every `a * b + c` below rounds twice and std::fma is the only fused step.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstring>
#include <vector>

namespace velorin_test {

struct MeanStd {
    std::vector<double> mean, std;
};

inline MeanStd reference_mean_std(const std::vector<double> &T, std::size_t m) {
    const std::size_t n = T.size();
    MeanStd r;
    if (m == 0 || m > n)
        return r;
    const double inv_m = 1.0 / static_cast<double>(m);
    double total = 0, total_sq = 0, dropped = 0, dropped_sq = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = T[i];
        total = total + x;
        const double sq = x * x;
        total_sq = total_sq + sq;
        if (i + 1 < m)
            continue;
        const std::size_t j = i + 1 - m;
        const double diff = total - dropped;
        const double mean = diff * inv_m;
        const double diff_sq = total_sq - dropped_sq;
        const double mean_sq = mean * mean;
        r.mean.push_back(mean);
        r.std.push_back(std::sqrt(std::fma(diff_sq, inv_m, -mean_sq)));
        dropped_sq = std::fma(T[j], T[j], dropped_sq);
        dropped = dropped + T[j];
    }
    return r;
}

inline std::vector<double> reference_squared_sum(const std::vector<double> &T, std::size_t m) {
    std::vector<double> out;
    if (m == 0 || m > T.size())
        return out;
    double total_sq = 0, dropped_sq = 0;
    for (std::size_t i = 0; i < T.size(); ++i) {
        const double sq = T[i] * T[i];
        total_sq = total_sq + sq;
        if (i + 1 < m)
            continue;
        const std::size_t j = i + 1 - m;
        out.push_back(total_sq - dropped_sq);
        dropped_sq = std::fma(T[j], T[j], dropped_sq);
    }
    return out;
}

// out[j] = fma(T[j+m-1], Q[m-1], ... fma(T[j], Q[0], +0.0)).
inline std::vector<double> reference_dot_chain(const double *T, std::size_t n, const double *Q,
                                               std::size_t m) {
    std::vector<double> out;
    for (std::size_t j = 0; j + m <= n; ++j) {
        double acc = 0.0;
        for (std::size_t k = 0; k < m; ++k)
            acc = std::fma(T[j + k], Q[k], acc);
        out.push_back(acc);
    }
    return out;
}

inline std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Bit-for-bit equality of two arrays (so +0.0 != -0.0 and NaN payloads count).
inline bool same_bits(const double *a, const double *b, std::size_t count) {
    return std::memcmp(a, b, count * sizeof(double)) == 0;
}

}  // namespace velorin_test

// ---------------------------------------------------------------------------
// Brute-force matrix profiles, every pair of windows evaluated from scratch
// in long double. Used with a tolerance: the kernels carry dot products along
// diagonals and may round differently.
// ---------------------------------------------------------------------------

namespace velorin_test {

struct WindowPair {
    long double dot = 0, sum_a = 0, sum_b = 0, sq_a = 0, sq_b = 0;
};

inline WindowPair window_sums(const double *a, const double *b, std::size_t m) {
    WindowPair p;
    for (std::size_t t = 0; t < m; ++t) {
        const long double x = a[t], y = b[t];
        p.dot += x * y;
        p.sum_a += x;
        p.sum_b += y;
        p.sq_a += x * x;
        p.sq_b += y * y;
    }
    return p;
}

// Squared z-normalized distance 2m (1 - corr).
inline long double znorm_sq_distance(const double *a, const double *b, std::size_t m) {
    const WindowPair p = window_sums(a, b, m);
    const long double mm = m;
    const long double mu_a = p.sum_a / mm, mu_b = p.sum_b / mm;
    const long double var_a = p.sq_a / mm - mu_a * mu_a, var_b = p.sq_b / mm - mu_b * mu_b;
    const long double corr = (p.dot / mm - mu_a * mu_b) / std::sqrt(var_a * var_b);
    return 2 * mm * (1 - corr);
}

inline long double euclidean_sq_distance(const double *a, const double *b, std::size_t m) {
    long double s = 0;
    for (std::size_t t = 0; t < m; ++t) {
        const long double d = static_cast<long double>(a[t]) - b[t];
        s += d * d;
    }
    return s;
}

inline std::size_t zone_half_width(std::size_t m) { return (m + 3) / 4; }

// Squared distances; +inf where a window has no admissible partner. With
// `capped`, the z-normalized profile's first e + 1 cells are capped at 2m, the
// designed self-join's start value.
inline std::vector<long double> brute_self_join_sq(const std::vector<double> &T, std::size_t m,
                                                   bool znorm, bool capped = true) {
    const std::size_t L = T.size() - m + 1, e = zone_half_width(m);
    std::vector<long double> best(L, std::numeric_limits<long double>::infinity());
    for (std::size_t i = 0; i < L; ++i) {
        for (std::size_t j = 0; j < L; ++j) {
            if ((i > j ? i - j : j - i) <= e)
                continue;
            const long double d = znorm ? znorm_sq_distance(&T[i], &T[j], m)
                                        : euclidean_sq_distance(&T[i], &T[j], m);
            best[i] = std::min(best[i], d);
        }
        if (znorm && capped && i <= e)
            best[i] = std::min<long double>(best[i], 2.0L * m);
    }
    return best;
}

inline std::vector<long double> brute_ab_join_sq(const std::vector<double> &T1,
                                                 const std::vector<double> &T2, std::size_t m,
                                                 bool znorm) {
    const std::size_t L1 = T1.size() - m + 1, L2 = T2.size() - m + 1;
    std::vector<long double> best(L1, std::numeric_limits<long double>::infinity());
    for (std::size_t j = 0; j < L1; ++j)
        for (std::size_t i = 0; i < L2; ++i)
            best[j] = std::min(best[j], znorm ? znorm_sq_distance(&T1[j], &T2[i], m)
                                              : euclidean_sq_distance(&T1[j], &T2[i], m));
    return best;
}

}  // namespace velorin_test

// ---------------------------------------------------------------------------
// The reference for the package's joins (tiles, distance profiles): each pair
// from scratch in long double as a sum of squared differences of unit-norm
// centred windows (accurate near 0, exactly 0 for exact repeats), with the
// constant-window rule (0 between two constant windows, sqrt(m) against any
// other) and no distance (+inf) for a window holding a non-finite value.
// ---------------------------------------------------------------------------

namespace velorin_test {

inline bool window_finite(const double *x, std::size_t m) {
    for (std::size_t t = 0; t < m; ++t)
        if (!std::isfinite(x[t]))
            return false;
    return true;
}

inline bool window_constant(const double *x, std::size_t m) {
    for (std::size_t t = 1; t < m; ++t)
        if (x[t] != x[0])
            return false;
    return true;
}

inline long double exact_distance(const double *a, const double *b, std::size_t m, bool znorm) {
    if (!window_finite(a, m) || !window_finite(b, m))
        return std::numeric_limits<long double>::infinity();
    if (!znorm) {
        long double s = 0;
        for (std::size_t t = 0; t < m; ++t) {
            const long double d = static_cast<long double>(a[t]) - b[t];
            s += d * d;
        }
        return std::sqrt(s);
    }
    const bool ca = window_constant(a, m), cb = window_constant(b, m);
    if (ca || cb)
        return ca && cb ? 0.0L : std::sqrt(static_cast<long double>(m));
    long double ma = 0, mb = 0;
    for (std::size_t t = 0; t < m; ++t) {
        ma += a[t];
        mb += b[t];
    }
    ma /= m;
    mb /= m;
    long double na = 0, nb = 0;
    for (std::size_t t = 0; t < m; ++t) {
        na += (a[t] - ma) * (a[t] - ma);
        nb += (b[t] - mb) * (b[t] - mb);
    }
    na = std::sqrt(na);
    nb = std::sqrt(nb);
    long double s = 0;
    for (std::size_t t = 0; t < m; ++t) {
        const long double d = (a[t] - ma) / na - (b[t] - mb) / nb;
        s += d * d;
    }
    return std::sqrt(s * m);
}

// Nearest distance of every window of A among the windows of B (self-join:
// B = A with the zone |i - j| <= ceil(m / 4) left out).
inline std::vector<long double> exact_nearest(const std::vector<double> &A,
                                              const std::vector<double> &B, std::size_t m,
                                              bool znorm, bool self) {
    const std::size_t LA = A.size() - m + 1, LB = B.size() - m + 1, e = zone_half_width(m);
    std::vector<long double> best(LA, std::numeric_limits<long double>::infinity());
    for (std::size_t i = 0; i < LA; ++i)
        for (std::size_t j = 0; j < LB; ++j) {
            if (self && (i > j ? i - j : j - i) <= e)
                continue;
            best[i] = std::min(best[i], exact_distance(&A[i], &B[j], m, znorm));
        }
    return best;
}

}  // namespace velorin_test
