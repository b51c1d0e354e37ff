// Candidate partners along chosen bands of diagonals, for an early answer.
//
// A series that repeats itself has its windows' nearest neighbours on a few
// diagonals (near multiples of the period): walking only those finds most of
// them for a small share of the join. This walk only proposes a partner per
// window; the caller measures each proposed pair with pair_distances, so
// every value it keeps is a direct distance, and the recurrence here may be
// plain: the centred dot product carried along each diagonal, restarted from
// a direct sum every kRestart rows so that its drift stays small.
//
// A vector holds consecutive diagonals of one row, so every load is
// contiguous; each lane takes the same operations at every width (and the
// leftover diagonals of a band go one at a time through the same code), so
// the proposals are the same on every instruction set.
#include "simd/isa_kernels.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "simd/simd.hpp"

namespace VELORIN_ISA_NS {
namespace {

constexpr std::size_t kRestart = 1024;

struct BandWalk {
    const double *T, *mean, *inv_norm;
    std::size_t L, m;
    double *best;
    std::int64_t *partner;

    // The diagonals d .. d + lanes - 1 (all of them below L), every row.
    template <typename V>
    void diagonals(std::size_t d) const {
        using namespace simd;
        constexpr std::size_t W = sizeof(V) / sizeof(double);
        const std::size_t rows = L - d, n = L + m - 1;  // lane 0's rows; lane u has rows - u
        const V md = broadcast<V>(static_cast<double>(m));
        for (std::size_t k0 = 0; k0 < rows; k0 += kRestart) {
            V qt = broadcast<V>(0.0);
            for (std::size_t t = 0; t < m; ++t)
                qt = add(qt, mul(broadcast<V>(T[k0 + t]), padded<V>(T, k0 + d + t, n)));
            const std::size_t k1 = k0 + kRestart < rows ? k0 + kRestart : rows;
            for (std::size_t k = k0; k < k1; ++k) {
                if (k > k0)
                    qt = add(sub(qt, mul(broadcast<V>(T[k - 1]), padded<V>(T, k - 1 + d, n))),
                             mul(broadcast<V>(T[k + m - 1]), padded<V>(T, k + m - 1 + d, n)));
                const std::size_t l = k + d;
                const V centred = sub(qt, mul(mul(md, broadcast<V>(mean[k])), padded<V>(mean, l, L)));
                const V rho = mul(mul(centred, broadcast<V>(inv_norm[k])), padded<V>(inv_norm, l, L));
                const std::size_t lanes = rows - k < W ? rows - k : W;  // lanes u with l + u < L
                const int valid = static_cast<int>((1u << lanes) - 1u);
                // Improvements are rare once a window has a good partner: the
                // lanes are looked at one by one only then, in order.
                const int row_hits = movemask(greater(rho, broadcast<V>(best[k]))) & valid;
                const int col_hits = movemask(greater(rho, padded<V>(best, l, L))) & valid;
                if ((row_hits | col_hits) == 0)
                    continue;
                double r[W];
                store(r, rho);
                for (std::size_t u = 0; u < lanes; ++u) {
                    if (r[u] > best[k]) {
                        best[k] = r[u];
                        partner[k] = static_cast<std::int64_t>(l + u);
                    }
                    if (r[u] > best[l + u]) {
                        best[l + u] = r[u];
                        partner[l + u] = static_cast<std::int64_t>(k);
                    }
                }
            }
        }
    }

    // base[at ..], lanes at or past `size` reading 0 (their results are never used).
    template <typename V>
    static V padded(const double *base, std::size_t at, std::size_t size) {
        constexpr std::size_t W = sizeof(V) / sizeof(double);
        if (at + W <= size)
            return simd::load<V>(base + at);
        double lanes[W];
        for (std::size_t u = 0; u < W; ++u)
            lanes[u] = at + u < size ? base[at + u] : 0.0;
        return simd::load<V>(lanes);
    }
};

}  // namespace

void band_candidates(const double *T, const double *mean, const double *inv_norm, std::size_t n, std::size_t m,
                     const std::int64_t *bands, std::size_t band_count, double *best, std::int64_t *partner) {
    if (m == 0 || m > n)
        return;
    const std::size_t L = n - m + 1;
    const BandWalk walk{T, mean, inv_norm, L, m, best, partner};
    for (std::size_t b = 0; b < band_count; ++b) {
        const std::int64_t lo = bands[2 * b] < 1 ? 1 : bands[2 * b];
        const std::int64_t hi = bands[2 * b + 1] > static_cast<std::int64_t>(L) ? static_cast<std::int64_t>(L)
                                                                                : bands[2 * b + 1];
        auto d = static_cast<std::size_t>(lo);
        for (; d + simd::kWide <= static_cast<std::size_t>(hi); d += simd::kWide)
            walk.diagonals<simd::Wide>(d);
        for (; d < static_cast<std::size_t>(hi); ++d)
            walk.diagonals<double>(d);
    }
}

}  // namespace VELORIN_ISA_NS
