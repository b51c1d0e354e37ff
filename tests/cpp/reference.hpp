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

// ---------------------------------------------------------------------------
// The designed joins written straight from their definitions: one cell after
// the other, rows in order and columns in order, every operation as
// specified (the dot-product update fnmadd then fmadd, the score with its
// roundings). A row's maximum takes its candidates in column order from -inf
// with "v keeps its value if v > c, otherwise becomes c", then meets P[k]
// under the same rule. The kernels must give these bits on every
// instruction set and for every tile shape.
// ---------------------------------------------------------------------------

namespace velorin_test {

struct DesignedStats {
    std::vector<double> a, b;  // z: means, reciprocal deviations; raw: sums of squares
};

inline DesignedStats designed_stats(const std::vector<double> &T, std::size_t m, bool znorm) {
    if (!znorm)
        return {reference_squared_sum(T, m), {}};
    MeanStd s = reference_mean_std(T, m);
    for (double &x : s.std)
        x = 1.0 / x;
    return {s.mean, s.std};
}

inline double designed_score(bool znorm, const DesignedStats &rows, std::size_t r,
                             const DesignedStats &cols, std::size_t c, double dot, double m) {
    if (znorm) {
        const double b = m * rows.a[r];
        return (rows.b[r] * cols.b[c]) * std::fma(-b, cols.a[c], dot);
    }
    return std::fma(-2.0, dot, rows.a[r] + cols.a[c]);
}

inline bool designed_better(bool znorm, double candidate, double stored) {
    return znorm ? candidate > stored : candidate < stored;
}

inline void designed_finish(bool znorm, std::vector<double> &P, std::size_t m) {
    const double r = 1.0 / static_cast<double>(m);
    const double s = static_cast<double>(m) + static_cast<double>(m);
    for (double &p : P)
        p = znorm ? std::sqrt(s * std::fma(-r, p, 1.0)) : std::sqrt(p);
}

inline std::vector<double> designed_selfjoin(const std::vector<double> &T, std::size_t m, bool znorm) {
    const std::size_t n = T.size(), L = n - m + 1, e = zone_half_width(m);
    const DesignedStats st = designed_stats(T, m, znorm);
    std::vector<double> QT = reference_dot_chain(T.data(), n, T.data(), m), P(L);
    const double md = static_cast<double>(m);
    for (std::size_t l = 0; l < L; ++l)
        P[l] = designed_score(znorm, st, 0, st, l, QT[l], md);
    const double zone_value = znorm ? 0.0 : std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i <= std::min(e, L - 1); ++i)
        P[i] = zone_value;
    for (std::size_t l = e + 1; l < L; ++l)  // the first row's own best
        P[0] = designed_better(znorm, P[0], P[l]) ? P[0] : P[l];
    std::vector<double> next(L);
    for (std::size_t k = 1; k < L; ++k) {
        double v = znorm ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        for (std::size_t l = k + e + 1; l < L; ++l) {
            double q = std::fma(-T[k - 1], T[l - 1], QT[l - 1]);
            q = std::fma(T[k + m - 1], T[l + m - 1], q);
            next[l] = q;
            const double c = designed_score(znorm, st, k, st, l, q, md);
            if (designed_better(znorm, c, P[l]))
                P[l] = c;
            v = designed_better(znorm, v, c) ? v : c;
        }
        if (k + e + 1 < L)
            P[k] = designed_better(znorm, P[k], v) ? P[k] : v;
        std::swap(QT, next);
    }
    designed_finish(znorm, P, m);
    return P;
}

inline std::vector<double> designed_abjoin(const std::vector<double> &T1, const std::vector<double> &T2,
                                           std::size_t m, bool znorm) {
    const std::size_t L1 = T1.size() - m + 1, L2 = T2.size() - m + 1;
    const DesignedStats s1 = designed_stats(T1, m, znorm), s2 = designed_stats(T2, m, znorm);
    std::vector<double> QT = reference_dot_chain(T1.data(), T1.size(), T2.data(), m), P(L1), next(L1);
    const double md = static_cast<double>(m);
    for (std::size_t j = 0; j < L1; ++j)
        P[j] = designed_score(znorm, s2, 0, s1, j, QT[j], md);
    for (std::size_t i = 1; i < L2; ++i) {
        // Column 0, computed directly, with the mean term rounded the other way.
        next[0] = reference_dot_chain(T1.data(), m, T2.data() + i, m)[0];
        const double c0 = znorm ? (s2.b[i] * s1.b[0]) * std::fma(-s2.a[i], md * s1.a[0], next[0])
                                : std::fma(-2.0, next[0], s2.a[i] + s1.a[0]);
        if (designed_better(znorm, c0, P[0]))
            P[0] = c0;
        for (std::size_t j = 1; j < L1; ++j) {
            double q = std::fma(-T2[i - 1], T1[j - 1], QT[j - 1]);
            q = std::fma(T2[i + m - 1], T1[j + m - 1], q);
            next[j] = q;
            const double c = designed_score(znorm, s2, i, s1, j, q, md);
            if (designed_better(znorm, c, P[j]))
                P[j] = c;
        }
        std::swap(QT, next);
    }
    designed_finish(znorm, P, m);
    return P;
}

}  // namespace velorin_test
