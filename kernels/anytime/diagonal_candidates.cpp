// Candidate partners along chosen pieces of the pairwise matrix, for an early
// answer.
//
// Neighbouring windows have neighbouring nearest neighbours: once windows i
// and j match, i + k and j + k often match too, for k up to about a window's
// length either way, and a series that repeats itself has most nearest
// neighbours on a few diagonals. So a caller that knows where good pairs lie
// walks only there: a piece is a run of consecutive diagonals over a run of
// rows. Carrying each diagonal's dot product costs a few operations a pair,
// where measuring the same pairs directly costs a window's length each. This
// walk only proposes a partner per window; the caller measures each proposal
// with pair_distances, so every value it keeps is a direct distance and the
// recurrence may be plain (summed afresh at each piece's first row and every
// kRestart rows so that its drift stays small).
//
// A vector holds consecutive diagonals of one row, so every load is
// contiguous; each lane takes the same operations at every width, whether
// it walks in a vector or alone.
// Ties go to the smaller partner, so the proposals depend neither on the
// instruction set nor on the order of the pieces.
#include "simd/isa_kernels.hpp"

#include <cmath>
#include <cstdint>

#include "simd/simd.hpp"

namespace VELORIN_ISA_NS {
namespace {

constexpr std::size_t kRestart = 1024;

// Raw: pairs scored by minus their squared raw distance, 2 qt - s_k - s_l
// (s the windows' sums of squares), instead of their correlation.
template <bool Raw>
struct PieceWalk {
    const double *T, *mean, *inv_norm, *squares;
    std::size_t L, m;
    double *best;
    std::int64_t *partner;

    void offer(std::size_t w, std::size_t other, double rho) const {
        const auto j = static_cast<std::int64_t>(other);
        if (rho > best[w] || (rho == best[w] && j < partner[w])) {
            best[w] = rho;
            partner[w] = j;
        }
    }

    // The diagonals d .. d + count - 1 (count at most a vector's lanes, d
    // below L) over the rows r0 .. r1 - 1, each as far as it stays inside the
    // matrix. The lanes past count (a piece's last, partial vector) walk
    // along and are never looked at: each lane's operations are its own, so
    // a diagonal's scores are the same in any lane and at any width.
    template <typename V>
    void diagonals(std::size_t d, std::size_t count, std::size_t r0, std::size_t r1) const {
        using namespace simd;
        constexpr std::size_t W = sizeof(V) / sizeof(double);
        const std::size_t n = L + m - 1;
        const std::size_t end = r1 < L - d ? r1 : L - d;  // lane 0's rows; lane u has one fewer per u
        const V md = broadcast<V>(static_cast<double>(m));
        for (std::size_t k0 = r0; k0 < end; k0 += kRestart) {
            V qt = direct<V>(k0, d, n);
            const std::size_t k1 = k0 + kRestart < end ? k0 + kRestart : end;
            for (std::size_t k = k0; k < k1; ++k) {
                if (k > k0)
                    qt = add(sub(qt, mul(broadcast<V>(T[k - 1]), padded<V>(T, k - 1 + d, n))),
                             mul(broadcast<V>(T[k + m - 1]), padded<V>(T, k + m - 1 + d, n)));
                const std::size_t l = k + d;
                V rho;
                if constexpr (Raw) {
                    rho = sub(add(qt, qt), add(broadcast<V>(squares[k]), padded<V>(squares, l, L)));
                } else {
                    const V centred = sub(qt, mul(mul(md, broadcast<V>(mean[k])), padded<V>(mean, l, L)));
                    rho = mul(mul(centred, broadcast<V>(inv_norm[k])), padded<V>(inv_norm, l, L));
                }
                std::size_t lanes = L - l < W ? L - l : W;  // lanes u with l + u < L
                lanes = lanes < count ? lanes : count;
                const int valid = static_cast<int>((1u << lanes) - 1u);
                // Improvements (and ties) are rare once a window has a good
                // partner: the lanes are looked at one by one only then.
                const int row_hits = movemask(greater_equal(rho, broadcast<V>(best[k]))) & valid;
                const int col_hits = movemask(greater_equal(rho, padded<V>(best, l, L))) & valid;
                if ((row_hits | col_hits) == 0)
                    continue;
                double r[W];
                store(r, rho);
                for (std::size_t u = 0; u < lanes; ++u) {
                    offer(k, l + u, r[u]);
                    offer(l + u, k, r[u]);
                }
            }
        }
    }

    // The dot products of window k with the windows k + d .. at the start of
    // a piece: four sums side by side (a start would otherwise wait on one
    // chain of m additions), added up in a fixed order.
    template <typename V>
    V direct(std::size_t k, std::size_t d, std::size_t n) const {
        using namespace simd;
        V s0 = broadcast<V>(0.0), s1 = s0, s2 = s0, s3 = s0;
        std::size_t t = 0;
        for (; t + 4 <= m; t += 4) {
            s0 = add(s0, mul(broadcast<V>(T[k + t]), padded<V>(T, k + d + t, n)));
            s1 = add(s1, mul(broadcast<V>(T[k + t + 1]), padded<V>(T, k + d + t + 1, n)));
            s2 = add(s2, mul(broadcast<V>(T[k + t + 2]), padded<V>(T, k + d + t + 2, n)));
            s3 = add(s3, mul(broadcast<V>(T[k + t + 3]), padded<V>(T, k + d + t + 3, n)));
        }
        for (; t < m; ++t)
            s0 = add(s0, mul(broadcast<V>(T[k + t]), padded<V>(T, k + d + t, n)));
        return add(add(s0, s1), add(s2, s3));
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

    void piece(const std::int64_t *g) const {
        const auto last = static_cast<std::int64_t>(L);
        std::int64_t row = g[0], d0 = g[1], d1 = g[1] + g[2], r1 = g[0] + g[3];
        if (g[2] < 1 || g[3] < 1)
            return;
        d0 = d0 < 1 ? 1 : d0;
        d1 = d1 > last ? last : d1;
        row = row < 0 ? 0 : row;
        r1 = r1 > last ? last : r1;
        if (d0 >= d1 || row >= r1)
            return;
        const auto r0 = static_cast<std::size_t>(row), r_end = static_cast<std::size_t>(r1);
        const auto d_end = static_cast<std::size_t>(d1);
        for (auto d = static_cast<std::size_t>(d0); d < d_end && r0 < L - d; d += simd::kWide) {
            const std::size_t count = d_end - d < simd::kWide ? d_end - d : simd::kWide;
            if (count == 1)
                diagonals<double>(d, 1, r0, r_end);
            else
                diagonals<simd::Wide>(d, count, r0, r_end);
        }
    }
};

}  // namespace

void diagonal_candidates(const double *T, const double *mean, const double *inv_norm, std::size_t n, std::size_t m,
                         const std::int64_t *pieces, std::size_t piece_count, double *best, std::int64_t *partner,
                         const double *squares) {
    if (m == 0 || m > n)
        return;
    if (squares != nullptr) {
        const PieceWalk<true> walk{T, mean, inv_norm, squares, n - m + 1, m, best, partner};
        for (std::size_t p = 0; p < piece_count; ++p)
            walk.piece(pieces + 4 * p);
        return;
    }
    const PieceWalk<false> walk{T, mean, inv_norm, squares, n - m + 1, m, best, partner};
    for (std::size_t p = 0; p < piece_count; ++p)
        walk.piece(pieces + 4 * p);
}

}  // namespace VELORIN_ISA_NS
