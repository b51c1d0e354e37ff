// Prints a digest of every kernel's output bits, per instruction set this CPU
// runs, on series made without library randomness or transcendental
// functions (so that any machine makes the same ones). Run on x86-64 and on
// ARM64 (under qemu), the digests must agree line for line: every path on
// every architecture gives the same bits. The FFT dot product is left out:
// its twiddle factors come from the C library's sine and cosine, which are
// not correctly rounded and differ between architectures' libraries. A NaN
// counts as NaN: the sign of the NaN an invalid operation makes is the
// processor's (x86-64 sets it, ARM64 does not), which IEEE 754 leaves open.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dispatch/kernel_table.hpp"

using velorin_dispatch::KernelTable;

namespace {

struct Digest {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the bytes
    void bytes(const void *data, std::size_t size) {
        const auto *p = static_cast<const unsigned char *>(data);
        for (std::size_t i = 0; i < size; ++i)
            h = (h ^ p[i]) * 1099511628211ull;
    }
    template <typename T>
    void add(const std::vector<T> &values) {
        bytes(values.data(), values.size() * sizeof(T));
    }
    void add(const std::vector<double> &values) {
        for (double x : values) {
            const double canonical = std::isnan(x) ? std::numeric_limits<double>::quiet_NaN() : x;
            bytes(&canonical, sizeof canonical);
        }
    }
};

// splitmix64: the same integers everywhere.
struct Numbers {
    std::uint64_t state;
    double uniform() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1p-53;
    }
};

// A walk with a flat stretch, an exact repeat, an offset and (optionally) a gap.
std::vector<double> series(std::size_t n, std::uint64_t seed, bool gap) {
    Numbers r{seed};
    std::vector<double> T(n);
    double level = 1000.0;
    for (auto &x : T) {
        level += (r.uniform() + r.uniform() + r.uniform() + r.uniform()) - 2.0;
        x = level;
    }
    for (std::size_t i = n / 3; i < n / 3 + n / 8; ++i)
        T[i] = T[n / 3];
    for (std::size_t i = 0; i < n / 10; ++i)
        T[3 * n / 4 + i] = T[n / 10 + i];
    if (gap)
        T[n / 2] = std::numeric_limits<double>::quiet_NaN();
    return T;
}

void report(const KernelTable &k, const char *what, std::size_t m, const Digest &d) {
    std::printf("%s m=%zu %016llx %s\n", what, m, static_cast<unsigned long long>(d.h), k.name);
}

// A stream over G: half its windows, then one window arriving and one
// leaving at a time, the sides of the kept windows digested as it goes.
void stream(const KernelTable &k, const std::vector<double> &filled, const std::vector<double> &stats,
            const std::vector<std::uint8_t> &kind, const std::vector<double> &G, std::size_t n, std::size_t m,
            bool normalize, Digest &d, double p = 2.0) {
    const std::size_t L = n - m + 1, start = L / 2;
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> weight(L), carried(L + 1), P(L, inf), left_P(L, inf), right_P(L, inf);
    std::vector<std::int64_t> I(L, -1), left_I(L, -1), right_I(L, -1), cuts(L);
    // Each window's three nearest earlier ones, as streams with egress keep them.
    constexpr std::size_t kList = 3;
    std::vector<double> list_P(kList * L, inf);
    std::vector<std::int64_t> list_I(kList * L, -1);
    for (std::size_t w = 0; w < L; ++w)
        weight[w] = normalize ? (kind[w] == kWindowOrdinary ? 1.0 / std::sqrt(stats[L + w]) : nan)
                              : (kind[w] == kWindowGap ? nan : 1.0);
    const double *s = stats.data();
    StreamingJoin state{G.data(), filled.data(), s, s + L, s + 2 * L, s + 3 * L, s + 4 * L, kind.data(),
                        weight.data(), carried.data(), P.data(), left_P.data(), right_P.data(), I.data(),
                        left_I.data(), right_I.data(), cuts.data(), 0, 4096, 0.0, m, normalize, 0,
                        kList, list_P.data(), list_I.data(), p};
    if (start < 2)
        return;
    k.streaming_append(&state, 1, start);
    // Two rows kept between updates: every path must choose and carry them alike.
    std::vector<double> held_values(2 * (L + 8));
    std::vector<std::int64_t> held_window(2, -1), held_steps(2, 0);
    HeldRows held{held_values.data(), L + 8, 2, held_window.data(), held_steps.data()};
    for (std::size_t end = start; end < L; ++end) {
        ++state.origin;
        while (state.cut_count > 0 && state.cuts[0] < static_cast<std::int64_t>(state.origin)) {
            ++state.cuts;
            --state.cut_count;
        }
        k.streaming_drop(&state, end, &held);
        k.streaming_append(&state, end, end + 1);
        if (end % 16 == 0 || end + 1 == L)
            for (const auto *side : {&P, &left_P, &right_P})
                d.add(std::vector<double>(side->begin() + state.origin, side->begin() + end + 1));
        for (const auto *side : {&I, &left_I, &right_I})
            d.add(std::vector<std::int64_t>(side->begin() + state.origin, side->begin() + end + 1));
    }
    d.add(list_P), d.add(list_I);
}

// Direct distances of pairs along diagonals (runs of consecutive pairs,
// which go several vectors at a time), broken by pairs outside the windows
// and passing the flat stretch and the gap, beside pairs anywhere.
std::vector<double> diagonal_pair_distances(const KernelTable &k, const std::vector<double> &G, std::size_t n,
                                            std::size_t m, velorin_rules::Metric metric) {
    const std::size_t L = n - m + 1;
    std::vector<std::int64_t> rows, partners;
    for (std::size_t shift : {std::size_t{1}, std::size_t{5}, L / 3})
        for (std::size_t i = 0; i < L; ++i) {
            rows.push_back(static_cast<std::int64_t>(i));
            partners.push_back(i % 53 == 52 ? -1 : static_cast<std::int64_t>((i + shift) % L));
        }
    std::vector<double> out(rows.size());
    k.pair_distances(G.data(), G.data(), rows.data(), partners.data(), out.data(), rows.size(), n, n, m, metric);
    return out;
}

// Raw Minkowski distances of other exponents through the kernels that take them.
void minkowski_digest(const KernelTable &k, const std::vector<double> &G, const std::vector<double> &B,
                      const std::vector<double> &T, std::size_t n, std::size_t nB, std::size_t m) {
    const std::size_t L = n - m + 1, LB = nB - m + 1;
    std::vector<double> filled(n), stats(5 * L), filled_B(nB), stats_B(5 * LB);
    std::vector<std::uint8_t> kind(L), kind_B(LB);
    k.centred_window_statistics(G.data(), filled.data(), stats.data(), kind.data(), n, m);
    k.centred_window_statistics(B.data(), filled_B.data(), stats_B.data(), kind_B.data(), nB, m);
    for (double p : {1.0, 3.0}) {
        const velorin_rules::Metric metric{false, p};
        constexpr std::size_t K = 3;
        std::vector<double> profile(L), pairs(L), rd(L), cd(L), ard(L), acd(LB), knn(L * K), knn_ab(L * K),
            knn_rows(L * K), knn_cols(L * K);
        std::vector<std::int64_t> rows(L), partners(L), ri(L), ci(L), ari(L), aci(LB), knn_i(L * K),
            knn_ab_i(L * K), knn_rows_i(L * K), knn_cols_i(L * K);
        k.distance_profile(G.data() + 3, G.data(), profile.data(), m, n, metric);
        for (std::size_t i = 0; i < L; ++i) {
            rows[i] = static_cast<std::int64_t>(i);
            partners[i] = static_cast<std::int64_t>((i * 7919) % L);
        }
        k.pair_distances(G.data(), G.data(), rows.data(), partners.data(), pairs.data(), L, n, n, m, metric);
        k.selfjoin_tile(filled.data(), stats.data(), kind.data(), rd.data(), ri.data(), cd.data(), ci.data(), n, m,
                        metric, 0, L, 0, L, nullptr, 0, 4);
        k.abjoin_tile(filled.data(), stats.data(), kind.data(), filled_B.data(), stats_B.data(), kind_B.data(),
                      ard.data(), ari.data(), acd.data(), aci.data(), n, nB, m, metric, 0, L, 0, LB, nullptr, 4);
        k.nearest_neighbours_rows(filled.data(), stats.data(), kind.data(), nullptr, nullptr, nullptr, n, 0, m, metric,
                                  true, K, 0, L, knn.data(), knn_i.data(), nullptr,
                                      velorin_rules::kDefaultZone);
        k.nearest_neighbours_rows(filled.data(), stats.data(), kind.data(), filled_B.data(), stats_B.data(),
                                  kind_B.data(), n, nB, m, metric, false, K, 0, L, knn_ab.data(), knn_ab_i.data(),
                                  nullptr, velorin_rules::kDefaultZone);
        k.nearest_neighbours_upper(filled.data(), stats.data(), kind.data(), n, m, metric, K, 0, L, nullptr,
                                   knn_rows.data(), knn_rows_i.data(), knn_cols.data(), knn_cols_i.data(), nullptr,
                                   velorin_rules::kDefaultZone);
        std::vector<double> both(2 * n), both_stats(2 * 5 * L), unscale(2, 1.0), multi_rows(2 * L), multi_cols(2 * L);
        std::vector<std::uint8_t> both_kind(2 * L);
        std::vector<std::int64_t> multi_rows_i(2 * L), multi_cols_i(2 * L);
        k.centred_window_statistics(G.data(), both.data(), both_stats.data(), both_kind.data(), n, m);
        k.centred_window_statistics(T.data(), both.data() + n, both_stats.data() + 5 * L, both_kind.data() + L, n, m);
        k.multi_selfjoin_upper(both.data(), both_stats.data(), both_kind.data(), unscale.data(), 2, n, m, metric, false,
                               0, 0, L, multi_rows.data(), multi_rows_i.data(), multi_cols.data(), multi_cols_i.data(),
                               nullptr, velorin_rules::kDefaultZone);
        Digest d;
        d.add(multi_rows), d.add(multi_rows_i), d.add(multi_cols), d.add(multi_cols_i);
        d.add(profile), d.add(pairs), d.add(rd), d.add(ri), d.add(cd), d.add(ci), d.add(ard), d.add(ari), d.add(acd),
            d.add(aci), d.add(knn), d.add(knn_i), d.add(knn_ab), d.add(knn_ab_i), d.add(knn_rows), d.add(knn_rows_i),
            d.add(knn_cols), d.add(knn_cols_i);
        d.add(diagonal_pair_distances(k, G, n, m, metric));
        report(k, p == 1.0 ? "package kernels, raw p=1" : "package kernels, raw p=3", m, d);
        Digest streamed;
        stream(k, filled, stats, kind, G, n, m, false, streamed, p);
        report(k, p == 1.0 ? "stream, raw p=1" : "stream, raw p=3", m, streamed);
    }
}

// Pair distances carried three points further, at the end and at the front
// of the windows, with a series holding gaps and flat stretches.
void carried_digest(const KernelTable &k, const std::vector<double> &G, std::size_t n, std::size_t m) {
    constexpr std::size_t kSteps = 3;
    const std::size_t L0 = n - m + 1, L1 = n - m - kSteps + 1;
    std::vector<double> filled(n), stats(5 * L0), mean(L0), M(L0);
    std::vector<std::uint8_t> kind(L0);
    k.centred_window_statistics(G.data(), filled.data(), stats.data(), kind.data(), n, m);
    double largest = 0.0;
    for (double x : G)
        if (std::isfinite(x))
            largest = std::max(largest, std::fabs(x));
    for (std::size_t i = 0; i < L0; ++i) {
        mean[i] = stats[i];
        M[i] = kind[i] == 0 ? stats[L0 + i] : std::numeric_limits<double>::quiet_NaN();
    }
    for (bool prepend : {false, true})
        for (bool normalize : {true, false}) {
            std::vector<std::int64_t> rows(L1), partners(L1);
            for (std::size_t i = 0; i < L1; ++i) {
                rows[i] = static_cast<std::int64_t>(i + (prepend ? kSteps : 0));
                partners[i] = static_cast<std::int64_t>((i * 7919) % L1 + (prepend ? kSteps : 0));
            }
            std::vector<double> upper(L1), lower(L1), upper_out(L1), lower_out(L1);
            k.pair_distances(G.data(), G.data(), rows.data(), partners.data(), upper.data(), L1, n, n, m, normalize);
            for (std::size_t i = 0; i < L1; ++i)
                lower[i] = 0.5 * upper[i];
            double errors[4] = {largest, 1e-17, 1e-15, 1e-20};
            k.carry_pair_bounds(G.data(), mean.data(), M.data(), errors, m, m + kSteps, normalize, rows.data(),
                                partners.data(), L1, upper.data(), lower.data(), upper_out.data(), lower_out.data(),
                                prepend);
            Digest d;
            d.add(upper_out), d.add(lower_out), d.add(std::vector<double>(errors, errors + 4));
            report(k, prepend ? (normalize ? "carried to the front, z-normalized" : "carried to the front, raw")
                              : (normalize ? "carried, z-normalized" : "carried, raw"), m, d);
        }
}

// Partners proposed along pieces of diagonals: some wider than a vector,
// some narrower, one a single diagonal, one reaching the last diagonal and
// past the last row, one starting before the first row.
void pieces_digest(const KernelTable &k, const std::vector<double> &T, std::size_t n, std::size_t m) {
    const std::size_t L = n - m + 1;
    std::vector<double> filled(n), stats(5 * L), inv_norm(L), best(L, -std::numeric_limits<double>::infinity());
    std::vector<std::uint8_t> kind(L);
    std::vector<std::int64_t> partner(L, -1);
    k.centred_window_statistics(T.data(), filled.data(), stats.data(), kind.data(), n, m);
    for (std::size_t i = 0; i < L; ++i)
        inv_norm[i] = kind[i] == 0 && stats[L + i] > 0 ? 1.0 / std::sqrt(stats[L + i])
                                                      : std::numeric_limits<double>::quiet_NaN();
    const auto last = static_cast<std::int64_t>(L);
    const std::vector<std::int64_t> pieces = {0,  1, 2,  last, -7,       17,     16, 40,   3,  40, 1, 300,
                                              90, 97, 11, 60,   last / 2, last - 9, 9, last, 20, 5, 13, 1};
    k.diagonal_candidates(filled.data(), stats.data(), inv_norm.data(), n, m, pieces.data(), pieces.size() / 4,
                          best.data(), partner.data(), nullptr);
    Digest d;
    d.add(best), d.add(partner);
    report(k, "piece proposals", m, d);
    // raw: minus the squared distance, from each window's sum of squares
    std::vector<double> squares(L), raw_best(L, -std::numeric_limits<double>::infinity());
    std::vector<std::int64_t> raw_partner(L, -1);
    for (std::size_t i = 0; i < L; ++i)
        squares[i] = kind[i] == 2 ? std::numeric_limits<double>::quiet_NaN()
                                  : stats[L + i] + static_cast<double>(m) * stats[i] * stats[i];
    k.diagonal_candidates(filled.data(), stats.data(), inv_norm.data(), n, m, pieces.data(), pieces.size() / 4,
                          raw_best.data(), raw_partner.data(), squares.data());
    Digest r;
    r.add(raw_best), r.add(raw_partner);
    report(k, "piece proposals, raw", m, r);
}

void digest(const KernelTable &k) {
    for (std::size_t m : {1, 3, 16, 50}) {
        const std::size_t n = 611, nB = 257, L = n - m + 1, LB = nB - m + 1;
        const auto T = series(n, 7 + m, false), B = series(nB, 11 + m, false), G = series(n, 13 + m, true);
        {
            std::vector<double> mean(L), sd(L), sq(L), dot(L);
            k.compute_mean_std(T.data(), mean.data(), sd.data(), n, m);
            k.compute_squared_sum(T.data(), sq.data(), n, m);
            k.sliding_dot_product_naive(T.data(), T.data() + 5, dot.data(), n, m);
            Digest d;
            d.add(mean), d.add(sd), d.add(sq), d.add(dot);
            report(k, "statistics and dot products", m, d);
        }
        {
            std::vector<double> a(L), b(L), c(L), e(L);
            k.selfjoin(T.data(), a.data(), n, m, velorin_dispatch::kDefaultTile);
            k.selfjoin_ed(T.data(), b.data(), n, m, velorin_dispatch::kDefaultTile);
            k.abjoin(T.data(), B.data(), c.data(), n, nB, m, velorin_dispatch::kDefaultTile);
            k.abjoin_ed(T.data(), B.data(), e.data(), n, nB, m, velorin_dispatch::kDefaultTile);
            Digest d;
            d.add(a), d.add(b), d.add(c), d.add(e);
            report(k, "designed joins", m, d);
        }
        for (bool normalize : {true, false}) {
            std::vector<double> filled(n), stats(5 * L), filled_B(nB), stats_B(5 * LB);
            std::vector<std::uint8_t> kind(L), kind_B(LB);
            k.centred_window_statistics(G.data(), filled.data(), stats.data(), kind.data(), n, m);
            k.centred_window_statistics(B.data(), filled_B.data(), stats_B.data(), kind_B.data(), nB, m);
            std::vector<double> profile(L), pairs(L), rd(L), cd(L), ard(L), acd(LB);
            std::vector<std::int64_t> rows(L), partners(L), ri(L), ci(L), ari(L), aci(LB);
            k.distance_profile(G.data() + 3, G.data(), profile.data(), m, n, normalize);
            for (std::size_t i = 0; i < L; ++i) {
                rows[i] = static_cast<std::int64_t>(i);
                partners[i] = static_cast<std::int64_t>((i * 7919) % L);
            }
            k.pair_distances(G.data(), G.data(), rows.data(), partners.data(), pairs.data(), L, n, n, m, normalize);
            k.selfjoin_tile(filled.data(), stats.data(), kind.data(), rd.data(), ri.data(), cd.data(), ci.data(), n,
                            m, normalize, 0, L, 0, L, nullptr, 0, 4);
            k.abjoin_tile(filled.data(), stats.data(), kind.data(), filled_B.data(), stats_B.data(), kind_B.data(),
                          ard.data(), ari.data(), acd.data(), aci.data(), n, nB, m, normalize, 0, L, 0, LB, nullptr, 4);
            // The k nearest windows (self and AB) and a two-dimensional join of G and T.
            constexpr std::size_t K = 3;
            std::vector<double> knn(L * K), knn_ab(L * K), multi_P(2 * L), unscale(2, 1.0);
            std::vector<std::int64_t> knn_i(L * K), knn_ab_i(L * K), multi_I(2 * L);
            k.nearest_neighbours_rows(filled.data(), stats.data(), kind.data(), nullptr, nullptr, nullptr, n, 0, m,
                                      normalize, true, K, 0, L, knn.data(), knn_i.data(), nullptr,
                                      velorin_rules::kDefaultZone);
            k.nearest_neighbours_rows(filled.data(), stats.data(), kind.data(), filled_B.data(), stats_B.data(),
                                      kind_B.data(), n, nB, m, normalize, false, K, 0, L, knn_ab.data(),
                                      knn_ab_i.data(), nullptr, velorin_rules::kDefaultZone);
            std::vector<double> knn_rows(L * K), knn_cols(L * K);
            std::vector<std::int64_t> knn_rows_i(L * K), knn_cols_i(L * K);
            // A zone narrower than the default one: the pairs a caller's zone adds agree too.
            k.nearest_neighbours_upper(filled.data(), stats.data(), kind.data(), n, m, normalize, K, 0, L, nullptr,
                                       knn_rows.data(), knn_rows_i.data(), knn_cols.data(), knn_cols_i.data(), nullptr,
                                       2);
            std::vector<double> both(2 * n), both_stats(2 * 5 * L);
            std::vector<std::uint8_t> both_kind(2 * L);
            k.centred_window_statistics(G.data(), both.data(), both_stats.data(), both_kind.data(), n, m);
            k.centred_window_statistics(T.data(), both.data() + n, both_stats.data() + 5 * L, both_kind.data() + L, n,
                                        m);
            k.multi_selfjoin_rows(both.data(), both_stats.data(), both_kind.data(), unscale.data(), 2, n, m, normalize,
                                  false, 0, 0, L, multi_P.data(), multi_I.data(), nullptr, velorin_rules::kDefaultZone);
            std::vector<double> multi_rows(2 * L), multi_cols(2 * L);
            std::vector<std::int64_t> multi_rows_i(2 * L), multi_cols_i(2 * L);
            k.multi_selfjoin_upper(both.data(), both_stats.data(), both_kind.data(), unscale.data(), 2, n, m,
                                   normalize, false, 0, 0, L, multi_rows.data(), multi_rows_i.data(),
                                   multi_cols.data(), multi_cols_i.data(), nullptr, velorin_rules::kDefaultZone);
            Digest d;
            d.add(filled), d.add(stats), d.add(kind), d.add(profile), d.add(pairs), d.add(rd), d.add(ri), d.add(cd),
                d.add(ci), d.add(ard), d.add(ari), d.add(acd), d.add(aci), d.add(knn), d.add(knn_i), d.add(knn_ab),
                d.add(knn_ab_i), d.add(multi_P), d.add(multi_I), d.add(knn_rows),
                d.add(knn_rows_i), d.add(knn_cols), d.add(knn_cols_i), d.add(multi_rows), d.add(multi_rows_i),
                d.add(multi_cols), d.add(multi_cols_i);
            d.add(diagonal_pair_distances(k, G, n, m, normalize));
            if (normalize) {
                // The windows' shapes, and a profile from them (the same bits as `profile`).
                std::vector<double> shapes(4 * L), shaped(L);
                k.window_shapes(G.data(), shapes.data(), n, m);
                k.shaped_distance_profile(G.data() + 3, G.data(), shapes.data(), shaped.data(), m, n);
                // Pairs anywhere, then along a diagonal.
                std::vector<double> shaped_pairs(L), shaped_run(L);
                k.shaped_pair_distances(G.data(), G.data(), shapes.data(), shapes.data(), rows.data(),
                                        partners.data(), shaped_pairs.data(), L, n, n, m);
                std::vector<std::int64_t> along(L);
                for (std::size_t i = 0; i < L; ++i)
                    along[i] = static_cast<std::int64_t>((i + 5) % L);
                k.shaped_pair_distances(G.data(), G.data(), shapes.data(), shapes.data(), rows.data(), along.data(),
                                        shaped_run.data(), L, n, n, m);
                d.add(shapes), d.add(shaped), d.add(shaped_pairs), d.add(shaped_run);
            }
            report(k, normalize ? "package kernels, z-normalized" : "package kernels, raw", m, d);
            Digest streamed;
            stream(k, filled, stats, kind, G, n, m, normalize, streamed);
            report(k, normalize ? "stream, z-normalized" : "stream, raw", m, streamed);
        }
        minkowski_digest(k, G, B, T, n, nB, m);
        carried_digest(k, G, n, m);
        pieces_digest(k, T, n, m);
    }
}

}  // namespace

int main(int argc, char **argv) {
    // With an argument: that instruction set only.
    for (const auto &set : velorin_dispatch::instruction_sets())
        if (set.supported && (argc < 2 || std::strcmp(argv[1], set.name) == 0))
            digest(*set.table);
    return 0;
}
