#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "reference.hpp"
#include "series.hpp"
#include "velorin_kernels.hpp"

using namespace velorin_test;

namespace {

struct Profile {
    std::vector<double> distance;
    std::vector<std::int64_t> index;
};

struct Stats {
    std::vector<double> a, b;
};

Stats stats_of(const std::vector<double> &T, std::size_t m, bool normalize) {
    const std::size_t L = T.size() - m + 1;
    Stats s{std::vector<double>(L), std::vector<double>(L)};
    if (normalize) {
        compute_mean_std(T.data(), s.a.data(), s.b.data(), T.size(), m);
        for (double &x : s.b)
            x = 1.0 / x;
    } else {
        compute_squared_sum(T.data(), s.a.data(), T.size(), m);
    }
    return s;
}

void merge(Profile &into, std::size_t offset, const std::vector<double> &d,
           const std::vector<std::int64_t> &idx) {
    for (std::size_t i = 0; i < d.size(); ++i) {
        double &best = into.distance[offset + i];
        std::int64_t &at = into.index[offset + i];
        if (d[i] < best || (d[i] == best && idx[i] >= 0 && (at < 0 || idx[i] < at))) {
            best = d[i];
            at = idx[i];
        }
    }
}

// The whole profile from tiles of rows x cols windows.
Profile tiled(const std::vector<double> &TA, const std::vector<double> *TB, std::size_t m,
              bool normalize, std::size_t tile_rows, std::size_t tile_cols) {
    const bool self = TB == nullptr;
    const std::vector<double> &B = self ? TA : *TB;
    const std::size_t LA = TA.size() - m + 1, LB = B.size() - m + 1;
    const Stats sa = stats_of(TA, m, normalize), sb = stats_of(B, m, normalize);
    Profile p{std::vector<double>(LA, std::numeric_limits<double>::infinity()),
              std::vector<std::int64_t>(LA, -1)};
    for (std::size_t r0 = 0; r0 < LA; r0 += tile_rows) {
        for (std::size_t c0 = self ? r0 / tile_cols * tile_cols : 0; c0 < LB; c0 += tile_cols) {
            const std::size_t r1 = std::min(r0 + tile_rows, LA), c1 = std::min(c0 + tile_cols, LB);
            std::vector<double> rd(r1 - r0), cd(c1 - c0);
            std::vector<std::int64_t> ri(r1 - r0), ci(c1 - c0);
            if (self) {
                selfjoin_tile(TA.data(), m, sa.a.data(), sa.b.data(), normalize, r0, r1, c0, c1,
                              rd.data(), ri.data(), cd.data(), ci.data());
                merge(p, c0, cd, ci);
            } else {
                abjoin_tile(TA.data(), B.data(), m, sa.a.data(), sa.b.data(), sb.a.data(),
                            sb.b.data(), normalize, r0, r1, c0, c1, rd.data(), ri.data(), cd.data(),
                            ci.data());
            }
            merge(p, r0, rd, ri);
        }
    }
    return p;
}

long double pair_sq(const std::vector<double> &A, const std::vector<double> &B, std::size_t i,
                    std::size_t j, std::size_t m, bool normalize) {
    return normalize ? znorm_sq_distance(&A[i], &B[j], m) : euclidean_sq_distance(&A[i], &B[j], m);
}

}  // namespace

TEST(JoinTiles, AgreeWithBruteForceWhateverTheTiling) {
    struct Case {
        std::size_t n, m;
    };
    // Tiles from one row or column (straddling the zone) to the whole matrix,
    // with 1-3 leftover columns in the vector loop.
    const Case cases[] = {{40, 4}, {97, 8}, {300, 16}, {520, 33}};
    const std::pair<std::size_t, std::size_t> shapes[] = {{1, 1}, {1, 7}, {5, 1}, {3, 5},
                                                          {13, 29}, {64, 64}, {100000, 100000}};
    for (const auto &c : cases) {
        const auto A = random_walk(c.n, static_cast<std::uint32_t>(c.n), 10.0);
        const auto B = random_walk(c.n / 2 + c.m, static_cast<std::uint32_t>(c.m), -3.0);
        for (bool normalize : {true, false}) {
            for (bool self : {true, false}) {
                const auto &other = self ? A : B;
                // The tiles report true nearest neighbours: no cap on the first cells.
                const auto brute = self ? brute_self_join_sq(A, c.m, normalize, false)
                                        : brute_ab_join_sq(A, B, c.m, normalize);
                for (const auto &[rows, cols] : shapes) {
                    SCOPED_TRACE("n=" + std::to_string(c.n) + " m=" + std::to_string(c.m) +
                                 (self ? " self" : " ab") + (normalize ? " znorm" : " raw") +
                                 " tile " + std::to_string(rows) + "x" + std::to_string(cols));
                    const Profile p = tiled(A, self ? nullptr : &B, c.m, normalize, rows, cols);
                    for (std::size_t i = 0; i < p.distance.size(); ++i) {
                        const double tol = 1e-7 * (normalize ? 2.0 * c.m : 1.0 + static_cast<double>(brute[i]));
                        if (std::isinf(brute[i])) {
                            EXPECT_EQ(p.index[i], -1) << i;
                            EXPECT_TRUE(std::isinf(p.distance[i])) << i;
                            continue;
                        }
                        ASSERT_GE(p.index[i], 0) << i;
                        const auto j = static_cast<std::size_t>(p.index[i]);
                        if (self)
                            EXPECT_GT(i > j ? i - j : j - i, zone_half_width(c.m)) << i;
                        EXPECT_NEAR(p.distance[i] * p.distance[i], static_cast<double>(brute[i]), tol) << i;
                        // The partner really is that far away.
                        EXPECT_NEAR(static_cast<double>(pair_sq(A, other, i, j, c.m, normalize)),
                                    p.distance[i] * p.distance[i], tol) << i;
                    }
                }
            }
        }
    }
}

TEST(JoinTiles, EmptyAndZoneOnlyTilesReportNoPartner) {
    const auto T = random_walk(50, 3);
    const std::size_t m = 8;  // e = 2
    const Stats s = stats_of(T, m, true);
    std::vector<double> rd(3), cd(3);
    std::vector<std::int64_t> ri(3), ci(3);
    // Rows 10..12 against columns 10..12: every pair is inside the zone.
    selfjoin_tile(T.data(), m, s.a.data(), s.b.data(), true, 10, 13, 10, 13, rd.data(), ri.data(),
                  cd.data(), ci.data());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isinf(rd[i]) && std::isinf(cd[i]));
        EXPECT_EQ(ri[i], -1);
        EXPECT_EQ(ci[i], -1);
    }
    // An empty range writes nothing and reads nothing.
    selfjoin_tile(T.data(), m, s.a.data(), s.b.data(), true, 5, 5, 20, 20, nullptr, nullptr, nullptr, nullptr);
}
