// Scalar references for the kernels, written straight from the definitions,
// one operation at a time. This file is compiled with -ffp-contract=off, so
// every `a * b + c` below rounds twice and std::fma is the only fused step.
#pragma once

#include <cmath>
#include <cstdint>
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
