#include "velorin_kernels.hpp"

#include <cmath>

#include <immintrin.h>

namespace {

// Every output is one fused multiply-add chain over the query in ascending
// order, starting from +0.0. The paths below differ only in how many chains
// they advance side by side, never in the order within a chain, so they all
// give the same bits.

// 32 outputs at once: eight independent accumulators hide the latency of the
// fused multiply-add, and the stretch of T they read stays in L1 for all m
// steps instead of streaming `out` through memory m times.
constexpr std::size_t kWide = 32;

void chains_32(const double *T, const double *Q, double *out, std::size_t m) {
    __m256d acc[8];
    for (auto &a : acc)
        a = _mm256_setzero_pd();
    for (std::size_t k = 0; k < m; ++k) {
        const __m256d q = _mm256_broadcast_sd(Q + k);
        const double *t = T + k;
        for (int v = 0; v < 8; ++v)
            acc[v] = _mm256_fmadd_pd(_mm256_loadu_pd(t + 4 * v), q, acc[v]);
    }
    for (int v = 0; v < 8; ++v)
        _mm256_storeu_pd(out + 4 * v, acc[v]);
}

void chains_4(const double *T, const double *Q, double *out, std::size_t m) {
    __m256d acc = _mm256_setzero_pd();
    for (std::size_t k = 0; k < m; ++k)
        acc = _mm256_fmadd_pd(_mm256_loadu_pd(T + k), _mm256_broadcast_sd(Q + k), acc);
    _mm256_storeu_pd(out, acc);
}

void chains_2(const double *T, const double *Q, double *out, std::size_t m) {
    __m128d acc = _mm_setzero_pd();
    for (std::size_t k = 0; k < m; ++k)
        acc = _mm_fmadd_pd(_mm_loadu_pd(T + k), _mm_set1_pd(Q[k]), acc);
    _mm_storeu_pd(out, acc);
}

// Also the L = 1 path: the whole dot product stays in one register.
double chain_1(const double *T, const double *Q, std::size_t m) {
    double acc = 0.0;
    for (std::size_t k = 0; k < m; ++k)
        acc = std::fma(T[k], Q[k], acc);
    return acc;
}

}  // namespace

void sliding_dot_product_naive(const double *T, const double *Q, double *out, std::size_t n,
                               std::size_t m) {
    if (m > n && m - n > 1)
        return;  // no window fits; writing n - m + 1 cells would wrap round
    const std::size_t L = n - m + 1;
    if (L == 0)
        return;
    if (m == 0) {
        for (std::size_t j = 0; j < L; ++j)
            out[j] = 0.0;
        return;
    }

    std::size_t j = 0;
    for (; j + kWide <= L; j += kWide)
        chains_32(T + j, Q, out + j, m);
    for (; j + 4 <= L; j += 4)
        chains_4(T + j, Q, out + j, m);
    for (; j + 2 <= L; j += 2)
        chains_2(T + j, Q, out + j, m);
    for (; j < L; ++j)
        out[j] = chain_1(T + j, Q, m);
}
