#include "simd/isa_kernels.hpp"
#include "simd/simd.hpp"

namespace VELORIN_ISA_NS {
namespace {

// Every output is one fused multiply-add chain over the query in ascending
// order, starting from +0.0. The paths below differ only in how many chains
// they advance side by side, never in the order within a chain, so they all
// give the same bits, on every instruction set.

// Eight vectors of chains at once: independent accumulators hide the latency
// of the fused multiply-add, and the stretch of T they read stays in L1 for
// all m steps instead of streaming `out` through memory m times.
constexpr std::size_t kVectors = 8;
constexpr std::size_t kBlock = kVectors * simd::kWide;

void chains_block(const double *T, const double *Q, double *out, std::size_t m) {
    using namespace simd;
    Wide acc[kVectors];
    for (auto &a : acc)
        a = broadcast<Wide>(0.0);
    for (std::size_t k = 0; k < m; ++k) {
        const Wide q = broadcast<Wide>(Q[k]);
        const double *t = T + k;
        for (std::size_t v = 0; v < kVectors; ++v)
            acc[v] = fmadd(load<Wide>(t + v * kWide), q, acc[v]);
    }
    for (std::size_t v = 0; v < kVectors; ++v)
        store(out + v * kWide, acc[v]);
}

// One vector of chains; with a single double, also the L = 1 path: the
// whole dot product stays in one register.
template <typename V>
void chains(const double *T, const double *Q, double *out, std::size_t m) {
    using namespace simd;
    V acc = broadcast<V>(0.0);
    for (std::size_t k = 0; k < m; ++k)
        acc = fmadd(load<V>(T + k), broadcast<V>(Q[k]), acc);
    store(out, acc);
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
    for (; j + kBlock <= L; j += kBlock)
        chains_block(T + j, Q, out + j, m);
    if constexpr (simd::kWide > 1)
        for (; j + simd::kWide <= L; j += simd::kWide)
            chains<simd::Wide>(T + j, Q, out + j, m);
    for (; j < L; ++j)
        chains<double>(T + j, Q, out + j, m);
}

}  // namespace VELORIN_ISA_NS
