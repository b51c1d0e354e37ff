// The self-join's k nearest windows from pairs visited once (rows and columns
// credited, lists merged over blocks) against the walk over whole rows: two
// different walks and restarts, the same exact bits, on every instruction
// set and any blocking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/kernel_table.hpp"
#include "reference.hpp"
#include "series.hpp"

using namespace velorin_test;
using velorin_dispatch::KernelTable;

namespace {

// The expected values come from this one table whichever instruction set is under test, so the
// sets are also held to each other's bits.
const KernelTable &baseline() { return velorin_isa_baseline::kernel_table; }

// K entries per window, nearest first: entry j of window w is at w * K + j. Slots without a
// partner hold infinity and -1.
struct Nearest {
    std::vector<double> P;
    std::vector<std::int64_t> I;
};

// The lists of blocks of `size` rows, merged per window by distance, ties to
// the smaller window, as the package merges them; with `levels`, each block
// is told the k-th distance of every window's lists merged so far.
Nearest merged_blocks(const KernelTable &k, const std::vector<double> &filled, const std::vector<double> &stats,
                      const std::vector<std::uint8_t> &kind, std::size_t n, std::size_t m, bool normalize,
                      std::size_t K, std::size_t size, bool levels) {
    const std::size_t L = n - m + 1, zone = (m + 3) / 4;
    std::vector<std::vector<std::pair<double, std::int64_t>>> found(L);
    std::vector<double> known(L, INFINITY);
    for (std::size_t r0 = 0; r0 < L; r0 += size) {
        const std::size_t r1 = std::min(L, r0 + size), first = std::min(r0 + zone + 1, L);
        std::vector<double> row_P((r1 - r0) * K), col_P((L - first) * K);
        std::vector<std::int64_t> row_I((r1 - r0) * K), col_I((L - first) * K);
        k.nearest_neighbours_upper(filled.data(), stats.data(), kind.data(), n, m, normalize, K, r0, r1,
                                   levels ? known.data() : nullptr, row_P.data(), row_I.data(), col_P.data(),
                                   col_I.data(), nullptr, velorin_rules::kDefaultZone);
        auto take = [&](std::size_t window, const double *P, const std::int64_t *I) {
            for (std::size_t j = 0; j < K; ++j)
                if (I[j] >= 0)
                    found[window].push_back({P[j], I[j]});
        };
        for (std::size_t u = 0; u < r1 - r0; ++u)
            take(r0 + u, row_P.data() + u * K, row_I.data() + u * K);
        for (std::size_t c = 0; c < L - first; ++c)
            take(first + c, col_P.data() + c * K, col_I.data() + c * K);
        for (std::size_t w = 0; w < L; ++w) {
            std::sort(found[w].begin(), found[w].end());
            found[w].resize(std::min(K, found[w].size()));
            known[w] = found[w].size() == K ? found[w].back().first : INFINITY;
        }
    }
    Nearest out{std::vector<double>(L * K, INFINITY), std::vector<std::int64_t>(L * K, -1)};
    for (std::size_t w = 0; w < L; ++w) {
        std::sort(found[w].begin(), found[w].end());
        for (std::size_t j = 0; j < std::min(K, found[w].size()); ++j) {
            out.P[w * K + j] = found[w][j].first;
            out.I[w * K + j] = found[w][j].second;
        }
    }
    return out;
}

TEST(NearestNeighbours, PairsVisitedOnceGiveTheRowWalksBits) {
    for (const auto &set : velorin_dispatch::instruction_sets()) {
        if (!set.supported)
            continue;
        const KernelTable &k = *set.table;
        for (std::size_t n : {40, 130, 400}) {
            const auto T = awkward(n, static_cast<std::uint32_t>(n + 3), true);
            for (std::size_t m : {3, 8, 11}) {
                const std::size_t L = n - m + 1;
                std::vector<double> filled(n), stats(5 * L);
                std::vector<std::uint8_t> kind(L);
                k.centred_window_statistics(T.data(), filled.data(), stats.data(), kind.data(), n, m);
                for (bool normalize : {true, false}) {
                    for (std::size_t K : {1, 3}) {
                        Nearest rows{std::vector<double>(L * K), std::vector<std::int64_t>(L * K)};
                        baseline().nearest_neighbours_rows(filled.data(), stats.data(), kind.data(), nullptr, nullptr,
                                                           nullptr, n, 0, m, normalize, true, K, 0, L, rows.P.data(),
                                                           rows.I.data(), nullptr, velorin_rules::kDefaultZone);
                        for (std::size_t size : {std::size_t{5}, std::size_t{64}, L}) {
                          for (bool levels : {false, true}) {
                            const Nearest upper =
                                merged_blocks(k, filled, stats, kind, n, m, normalize, K, size, levels);
                            const std::string what = std::string(set.name) + " n=" + std::to_string(n) +
                                                     " m=" + std::to_string(m) + " k=" + std::to_string(K) +
                                                     " rows=" + std::to_string(size) +
                                                     (normalize ? " z-normalized" : " raw") +
                                                     (levels ? " with levels" : "");
                            EXPECT_TRUE(same_bits(upper.P.data(), rows.P.data(), L * K)) << what;
                            EXPECT_EQ(upper.I, rows.I) << what;
                          }
                        }
                    }
                }
            }
        }
    }
}

// The multidimensional join likewise: rows and columns of blocks of pairs
// visited once, merged by least value (ties to the smaller partner), give
// the bits of the walk over whole rows.
TEST(MultiProfile, PairsVisitedOnceGiveTheRowWalksBits) {
    for (const auto &set : velorin_dispatch::instruction_sets()) {
        if (!set.supported)
            continue;
        const KernelTable &k = *set.table;
        for (std::size_t n : {40, 200}) {
            for (std::size_t m : {3, 11}) {
                const std::size_t d = 3, L = n - m + 1, zone = (m + 3) / 4;
                std::vector<double> filled(d * n), stats(d * 5 * L), unscale(d, 1.0);
                std::vector<std::uint8_t> kind(d * L);
                for (std::size_t j = 0; j < d; ++j) {
                    const auto T = awkward(n, static_cast<std::uint32_t>(n + 11 * j), j == 1);
                    k.centred_window_statistics(T.data(), filled.data() + j * n, stats.data() + j * 5 * L,
                                                kind.data() + j * L, n, m);
                }
                for (bool normalize : {true, false}) {
                    for (bool discords : {false, true}) {
                        for (std::size_t include : {0, 1}) {
                            std::vector<double> P(d * L);
                            std::vector<std::int64_t> I(d * L);
                            baseline().multi_selfjoin_rows(filled.data(), stats.data(), kind.data(), unscale.data(),
                                                           d, n, m, normalize, discords, include, 0, L, P.data(),
                                                           I.data(), nullptr, velorin_rules::kDefaultZone);
                            for (std::size_t size : {std::size_t{7}, L}) {
                                std::vector<double> got(d * L, INFINITY);
                                std::vector<std::int64_t> got_i(d * L, -1);
                                auto merge = [&](std::size_t first, std::size_t count, const double *p,
                                                 const std::int64_t *q) {
                                    for (std::size_t j = 0; j < d; ++j)
                                        for (std::size_t c = 0; c < count; ++c) {
                                            double &a = got[j * L + first + c];
                                            std::int64_t &b = got_i[j * L + first + c];
                                            const double x = p[j * count + c];
                                            const std::int64_t y = q[j * count + c];
                                            if (x < a || (x == a && y >= 0 && (b < 0 || y < b))) {
                                                a = x;
                                                b = y;
                                            }
                                        }
                                };
                                for (std::size_t r0 = 0; r0 < L; r0 += size) {
                                    const std::size_t r1 = std::min(L, r0 + size), first = std::min(r0 + zone + 1, L);
                                    std::vector<double> rp(d * (r1 - r0)), cp(d * (L - first));
                                    std::vector<std::int64_t> ri(d * (r1 - r0)), ci(d * (L - first));
                                    k.multi_selfjoin_upper(filled.data(), stats.data(), kind.data(), unscale.data(),
                                                           d, n, m, normalize, discords, include, r0, r1, rp.data(),
                                                           ri.data(), cp.data(), ci.data(), nullptr,
                                                           velorin_rules::kDefaultZone);
                                    merge(r0, r1 - r0, rp.data(), ri.data());
                                    merge(first, L - first, cp.data(), ci.data());
                                }
                                const std::string what = std::string(set.name) + " n=" + std::to_string(n) +
                                                         " m=" + std::to_string(m) + " rows=" +
                                                         std::to_string(size) + (normalize ? " z" : " raw") +
                                                         (discords ? " discords" : "") +
                                                         " include=" + std::to_string(include);
                                EXPECT_TRUE(same_bits(got.data(), P.data(), d * L)) << what;
                                EXPECT_EQ(got_i, I) << what;
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
