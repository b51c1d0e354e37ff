#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "dispatch/kernel_table.hpp"
#include "reference.hpp"
#include "series.hpp"
#include "velorin_kernels.hpp"

using namespace velorin_test;
using velorin_dispatch::TileShape;

// The instruction set chosen at start-up; test_instruction_sets.cpp compares them all.
const velorin_dispatch::KernelTable &kernels() { return velorin_dispatch::active_table(); }

namespace {

constexpr double kSentinel = -12345.678;
constexpr double inf = std::numeric_limits<double>::infinity();
const double sqrt8 = std::sqrt(8.0);

// Every join behind one signature: T2 is ignored by the self-joins.
struct Join {
    const char *name;
    bool self, znorm;
    std::function<void(const std::vector<double> &, const std::vector<double> &, double *,
                       std::size_t, TileShape)>
        run;
};

const Join kJoins[] = {
    {"selfjoin", true, true,
     [](auto &T, auto &, double *P, std::size_t m, TileShape t) {
         kernels().selfjoin(T.data(), P, T.size(), m, t);
     }},
    {"selfjoin_ed", true, false,
     [](auto &T, auto &, double *P, std::size_t m, TileShape t) {
         kernels().selfjoin_ed(T.data(), P, T.size(), m, t);
     }},
    {"abjoin", false, true,
     [](auto &T1, auto &T2, double *P, std::size_t m, TileShape t) {
         kernels().abjoin(T1.data(), T2.data(), P, T1.size(), T2.size(), m, t);
     }},
    {"abjoin_ed", false, false,
     [](auto &T1, auto &T2, double *P, std::size_t m, TileShape t) {
         kernels().abjoin_ed(T1.data(), T2.data(), P, T1.size(), T2.size(), m, t);
     }},
};

const Join &join(const std::string &name) {
    for (const auto &j : kJoins)
        if (name == j.name)
            return j;
    throw std::invalid_argument(name);
}

std::vector<double> run_public(const std::string &name, const std::vector<double> &T1,
                               const std::vector<double> &T2, std::size_t m, std::size_t cells) {
    std::vector<double> P(cells, kSentinel);
    if (name == "selfjoin")
        selfjoin(T1.data(), P.data(), T1.size(), m);
    else if (name == "selfjoin_ed")
        selfjoin_ed(T1.data(), P.data(), T1.size(), m);
    else if (name == "abjoin")
        abjoin(T1.data(), T2.data(), P.data(), T1.size(), T2.size(), m);
    else
        abjoin_ed(T1.data(), T2.data(), P.data(), T1.size(), T2.size(), m);
    return P;
}

void expect_same_values(const std::vector<double> &got, const std::vector<double> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << i;
        else
            EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
    }
}

}  // namespace

TEST(Joins, WorkedExamples) {
    struct Case {
        const char *join;
        std::vector<double> T1, T2;
        std::size_t m;
        std::vector<double> want;
    };
    const std::vector<double> walk10 = random_walk(10, 1);
    const Case cases[] = {
        // One subsequence: nothing outside the zone, so the cap sqrt(2m).
        {"selfjoin", {3, 1, 4, 1}, {}, 4, {std::sqrt(8.0)}},
        // Every pair excluded (L = 2, e = 3).
        {"selfjoin", walk10, {}, 9, {std::sqrt(18.0), std::sqrt(18.0)}},
        {"selfjoin", {0, 1, 0, 1}, {}, 2, {0, 2, 0}},
        // The first e + 1 cells are capped at sqrt(2m), the later ones are not.
        {"selfjoin", {0, 1, 2, 1, 0}, {}, 2, {2, 2, sqrt8, sqrt8}},
        {"abjoin", {0, 1, 2}, {2, 1, 0}, 2, {sqrt8, sqrt8}},
        {"abjoin", {0, 1, 2, 1, 0}, {0, 1, 0}, 2, {0, 0, 0, 0}},
        {"selfjoin_ed", {1, 2, 3, 1, 2, 3}, {}, 3, {0, std::sqrt(6.0), std::sqrt(6.0), 0}},
        {"selfjoin_ed", {1, 2, 3, 4}, {}, 4, {inf}},
        {"selfjoin_ed", {1, 2, 3, 4, 5}, {}, 4, {inf, inf}},
        {"selfjoin_ed", {1, 2, 3, 4, 5, 6}, {}, 4, {4, inf, 4}},
        {"abjoin_ed", {0, 0, 1}, {1, 0, 0}, 2, {0, 1}},
        {"abjoin_ed", {1, 2, 3, 4}, {0, 0, 0}, 2, {std::sqrt(5.0), std::sqrt(13.0), 5}},
        // The second series has no window: nothing to compare with.
        {"abjoin", {1, 2, 3, 4}, {1, 2}, 3, {inf, inf}},
        {"abjoin_ed", {1, 2, 3, 4}, {1, 2}, 3, {inf, inf}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.join) + " m=" + std::to_string(c.m));
        expect_same_values(run_public(c.join, c.T1, c.T2, c.m, c.want.size()), c.want);
    }
}

TEST(Joins, WindowLongerThanTheSeries) {
    const std::vector<double> T{1, 2, 3}, longer{1, 2, 3, 4, 5, 6};
    for (const auto &j : kJoins) {
        SCOPED_TRACE(j.name);
        // m = n + 1: no window, nothing written (P has room for one cell to see that).
        std::vector<double> P(1, kSentinel);
        j.run(T, longer, P.data(), 4, velorin_dispatch::kDefaultTile);
        EXPECT_EQ(P[0], kSentinel);
        // m >= n + 2 wraps the subsequence count round: refused before P is touched.
        for (std::size_t m : {std::size_t{5}, std::size_t{1000}, SIZE_MAX}) {
            EXPECT_THROW(j.run(T, longer, P.data(), m, velorin_dispatch::kDefaultTile),
                         std::bad_array_new_length);
            EXPECT_EQ(P[0], kSentinel);
        }
    }
    // The AB-joins also refuse a second series two or more shorter than the window.
    for (const char *name : {"abjoin", "abjoin_ed"}) {
        std::vector<double> P(4, kSentinel);
        EXPECT_THROW(join(name).run(longer, T, P.data(), 5, velorin_dispatch::kDefaultTile),
                     std::bad_array_new_length);
        EXPECT_EQ(P, std::vector<double>(4, kSentinel));
    }
}

TEST(Joins, EmptyWindowGivesNaNInEveryCell) {
    const std::vector<double> T{1, 2, 3};
    for (const auto &j : kJoins) {
        std::vector<double> P(4, kSentinel);  // n + 1 cells
        j.run(T, T, P.data(), 0, velorin_dispatch::kDefaultTile);
        for (double p : P)
            EXPECT_TRUE(std::isnan(p)) << j.name;
    }
}

TEST(Joins, AgreeWithBruteForce) {
    // Lengths chosen so that rows end in 1, 2 and 3 leftover columns, windows
    // from 1 up, tiles from one cell to far larger than the matrix.
    struct Case {
        std::size_t n, m;
    };
    const Case cases[] = {{12, 1},  {13, 2},   {20, 3},   {33, 4},   {34, 5},   {71, 8},
                          {150, 9}, {257, 16}, {300, 37}, {601, 64}, {900, 300}};
    const TileShape tiles[] = {{1, 1}, {1, 3}, {3, 1}, {2, 5}, {7, 13}, {64, 64},
                               velorin_dispatch::kDefaultTile, {100000, 100000}};
    for (const auto &c : cases) {
        const auto T1 = random_walk(c.n, static_cast<std::uint32_t>(c.n), 50.0);
        const auto T2 = random_walk(c.n / 2 + c.m + 3, static_cast<std::uint32_t>(c.m), -20.0);
        for (const auto &j : kJoins) {
            if (j.znorm && c.m == 1)
                continue;  // every window of one value is constant
            SCOPED_TRACE(std::string(j.name) + " n=" + std::to_string(c.n) + " m=" +
                         std::to_string(c.m));
            const auto brute = j.self ? brute_self_join_sq(T1, c.m, j.znorm)
                                      : brute_ab_join_sq(T1, T2, c.m, j.znorm);
            std::vector<double> reference;
            for (const auto &tile : tiles) {
                std::vector<double> P(brute.size(), kSentinel);
                j.run(T1, T2, P.data(), c.m, tile);
                if (reference.empty()) {
                    // Compare squared distances: a distance near 0 would
                    // magnify harmless rounding through the square root.
                    for (std::size_t i = 0; i < P.size(); ++i) {
                        if (std::isinf(brute[i])) {
                            EXPECT_EQ(P[i], inf) << i;
                            continue;
                        }
                        const double scale = j.znorm ? 2.0 * c.m : 1.0 + static_cast<double>(brute[i]);
                        const double tol = 1e-7 * scale;
                        if (std::isnan(P[i]))  // a perfect match rounded just past zero
                            EXPECT_LE(std::fabs(static_cast<double>(brute[i])), tol) << i;
                        else
                            EXPECT_NEAR(P[i] * P[i], static_cast<double>(brute[i]), tol) << i;
                    }
                    reference = P;
                } else {
                    // Blocking changes neither a dot product nor a maximum.
                    EXPECT_TRUE(same_bits(P.data(), reference.data(), P.size()))
                        << "tile " << tile.rows << "x" << tile.diagonals;
                }
            }
        }
    }
}

TEST(Joins, SameSeriesOnBothSidesOfAnABJoinMeetsItself) {
    const auto T = random_walk(200, 3);
    for (const char *name : {"abjoin", "abjoin_ed"}) {
        for (double p : run_public(name, T, T, 10, 191))
            EXPECT_TRUE(std::isnan(p) || p < 1e-4) << name << " " << p;
    }
    // Small integers make every step exact.
    const std::vector<double> ints{1, 5, 2, 8, 3, 3, 9, 0, 4, 7};
    EXPECT_EQ(run_public("abjoin_ed", ints, ints, 3, 8), std::vector<double>(8, 0.0));
}

TEST(Joins, NaNCandidatesNeverReplaceAStoredValue) {
    const auto T1 = random_walk(120, 8);
    auto T2 = random_walk(90, 9);
    const std::size_t m = 6;
    // NaN in the last window of T2 (a NaN carried along a diagonal stays
    // there, so only the last row is affected): its candidates never enter,
    // and the result is the profile against the other windows.
    T2.back() = std::numeric_limits<double>::quiet_NaN();
    for (const char *name : {"abjoin", "abjoin_ed"}) {
        SCOPED_TRACE(name);
        const bool znorm = std::string(name) == "abjoin";
        const auto clean = brute_ab_join_sq(T1, std::vector<double>(T2.begin(), T2.end() - 1), m, znorm);
        const auto P = run_public(name, T1, T2, m, 115);
        for (std::size_t j = 0; j < P.size(); ++j)
            EXPECT_NEAR(P[j] * P[j], static_cast<double>(clean[j]), 1e-6) << j;
    }
    // NaN in T2's first window: every cell starts from NaN and keeps it.
    auto T2_first = random_walk(90, 10);
    T2_first[2] = std::numeric_limits<double>::quiet_NaN();
    for (const char *name : {"abjoin", "abjoin_ed"})
        for (double p : run_public(name, T1, T2_first, m, 115))
            EXPECT_TRUE(std::isnan(p)) << name;
    // Self-join: the NaN window's own cell starts NaN and no column update
    // replaces it; every other cell holds NaN or its true distance.
    auto T = random_walk(100, 11);
    T[99] = std::numeric_limits<double>::quiet_NaN();
    for (const char *name : {"selfjoin", "selfjoin_ed"}) {
        SCOPED_TRACE(name);
        const bool znorm = std::string(name) == "selfjoin";
        const auto P = run_public(name, T, {}, m, 95);
        EXPECT_TRUE(std::isnan(P[94]));
        const auto clean = brute_self_join_sq(std::vector<double>(T.begin(), T.end() - 1), m, znorm);
        for (std::size_t i = 0; i < 90; ++i)
            if (!std::isnan(P[i]) && !std::isinf(clean[i]))
                EXPECT_NEAR(P[i] * P[i], static_cast<double>(clean[i]), 1e-6) << i;
    }
}

TEST(Joins, ConstantWindowsGiveNaNOrInfinityNotACrash) {
    std::vector<double> T = random_walk(80, 12);
    for (std::size_t i = 30; i < 45; ++i)
        T[i] = 7.0;
    for (const auto &j : kJoins) {
        std::vector<double> P(73, kSentinel);
        j.run(T, T, P.data(), 8, velorin_dispatch::kDefaultTile);
        for (double p : P)
            EXPECT_NE(p, kSentinel) << j.name;
    }
}
