/*
 * Checks the tile kernels, the window statistics and the distance profile against slow exact
 * references. prepare() turns a series into the arrays the kernels read, and tiled() cuts the
 * matrix of window pairs into tiles, runs a kernel on each and folds the partial results into one
 * Profile through merge(). The tests then compare that profile with the reference for many tile
 * shapes, so an error that depends on where a tile is cut shows up. Other tests call the kernels
 * directly to pin down zone-only and empty tiles, the statistics, and the stop flag.
 */
#include <gtest/gtest.h>

#include <atomic>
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

constexpr double kInf = std::numeric_limits<double>::infinity();

// A series as the tiles take it: filled values, statistics and kinds.
struct Prepared {
    // stats is laid out as consecutive rows of L values, one value per window: stats[j] is the
    // mean of window j and stats[L + j] its sum of squared deviations, both taken over filled.
    std::vector<double> filled, stats;
    std::vector<std::uint8_t> kind;
};

Prepared prepare(const std::vector<double> &T, std::size_t m) {
    // The subtraction is unsigned, so m must not exceed the length of T.
    const std::size_t L = T.size() - m + 1;
    Prepared p{std::vector<double>(T.size()), std::vector<double>(5 * L), std::vector<std::uint8_t>(L)};
    centred_window_statistics(T.data(), p.filled.data(), p.stats.data(), p.kind.data(), T.size(), m);
    return p;
}

// One cell per window; a window without a partner keeps distance infinity and index -1.
struct Profile {
    std::vector<double> distance;
    std::vector<std::int64_t> index;
};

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
    const Prepared pa = prepare(TA, m), pb = prepare(B, m);
    Profile p{std::vector<double>(LA, kInf), std::vector<std::int64_t>(LA, -1)};
    for (std::size_t r0 = 0; r0 < LA; r0 += tile_rows) {
        // A self-join starts at the column tile that holds column r0: for r0 = 13 and 5 columns
        // per tile that is column 10. Tiles further left hold only columns below r0, and those
        // pairs are met, with row and column swapped, in earlier tile rows.
        for (std::size_t c0 = self ? r0 / tile_cols * tile_cols : 0; c0 < LB; c0 += tile_cols) {
            const std::size_t r1 = std::min(r0 + tile_rows, LA), c1 = std::min(c0 + tile_cols, LB);
            // The kernel's results are relative to the tile: rd[i] belongs to row r0 + i and cd[i]
            // to column c0 + i.
            std::vector<double> rd(r1 - r0), cd(c1 - c0);
            std::vector<std::int64_t> ri(r1 - r0), ci(c1 - c0);
            if (self) {
                selfjoin_tile(pa.filled.data(), pa.stats.data(), pa.kind.data(), rd.data(),
                              ri.data(), cd.data(), ci.data(), TA.size(), m, normalize, r0, r1,
                              c0, c1);
                // In a self-join the columns are windows of the same series, so their results
                // count as well. In an AB-join the profile covers only the windows of TA, and the
                // column results are dropped.
                merge(p, c0, cd, ci);
            } else {
                abjoin_tile(pa.filled.data(), pa.stats.data(), pa.kind.data(), pb.filled.data(),
                            pb.stats.data(), pb.kind.data(), rd.data(), ri.data(), cd.data(),
                            ci.data(), TA.size(), B.size(), m, normalize, r0, r1, c0, c1);
            }
            merge(p, r0, rd, ri);
        }
    }
    return p;
}

// A random walk at an offset, with a flat stretch, a quiet stretch and gaps:
// the cases that break carried sums.
std::vector<double> awkward_series(std::size_t n, std::uint32_t seed) {
    auto T = random_walk(n, seed, 1e6);
    // Flat for n / 10 values, which must be at least m to hold a whole constant window: n = 40
    // gives positions 8 to 11, just one window of m = 4.
    for (std::size_t i = n / 5; i < n / 5 + n / 10; ++i)
        T[i] = T[n / 5];
    const auto noise = random_values(n / 10, seed + 1, 1e-7);
    for (std::size_t i = 0; i < n / 10; ++i)
        T[n / 2 + i] = T[n / 2] + noise[i];
    // The NaN touches up to m windows in the middle of the series, while the infinity in the last
    // value touches only the last window.
    T[3 * n / 4] = std::numeric_limits<double>::quiet_NaN();
    T[n - 1] = kInf;
    return T;
}

}  // namespace

TEST(JoinTiles, AgreeWithTheExactReferenceWhateverTheTiling) {
    struct Case {
        std::size_t n, m;
    };
    // Tiles from one row or column (straddling the zone) to the whole matrix,
    // with 1-3 leftover columns in the vector loop.
    const Case cases[] = {{40, 4}, {97, 8}, {300, 16}, {520, 33}};
    const std::pair<std::size_t, std::size_t> shapes[] = {{1, 1}, {1, 7}, {5, 1}, {3, 5},
                                                          {13, 29}, {64, 64}, {100000, 100000}};
    for (const auto &c : cases) {
        const auto A = awkward_series(c.n, static_cast<std::uint32_t>(c.n));
        // B has n / 2 + 1 windows, 21 against the 37 of A for n = 40 and m = 4, so the AB matrix
        // is not square.
        const auto B = random_walk(c.n / 2 + c.m, static_cast<std::uint32_t>(c.m), 1e6 - 3.0);
        for (bool normalize : {true, false}) {
            for (bool self : {true, false}) {
                const auto &other = self ? A : B;
                const auto exact = exact_nearest(A, other, c.m, normalize, self);
                for (const auto &[rows, cols] : shapes) {
                    SCOPED_TRACE("n=" + std::to_string(c.n) + " m=" + std::to_string(c.m) +
                                 (self ? " self" : " ab") + (normalize ? " znorm" : " raw") +
                                 " tile " + std::to_string(rows) + "x" + std::to_string(cols));
                    const Profile p = tiled(A, self ? nullptr : &B, c.m, normalize, rows, cols);
                    for (std::size_t i = 0; i < p.distance.size(); ++i) {
                        const double want = static_cast<double>(exact[i]);
                        // The reference found no partner, so index and distance must both say so;
                        // continue keeps the -1 from being used as a subscript below.
                        if (std::isinf(want)) {
                            EXPECT_EQ(p.index[i], -1) << i;
                            EXPECT_TRUE(std::isinf(p.distance[i])) << i;
                            continue;
                        }
                        // Normalized distances get an absolute tolerance that grows with sqrt(m),
                        // 4e-7 for m = 16; raw ones a relative tolerance, so a raw distance of
                        // zero has to be met exactly.
                        const double tol = normalize ? 1e-7 * std::sqrt(double(c.m)) : 1e-9 * want;
                        EXPECT_NEAR(p.distance[i], want, tol) << i;
                        // ASSERT rather than EXPECT, because a negative index cast to size_t would
                        // read far outside the other series.
                        ASSERT_GE(p.index[i], 0) << i;
                        const auto j = static_cast<std::size_t>(p.index[i]);
                        if (self)
                            EXPECT_GT(i > j ? i - j : j - i, zone_half_width(c.m)) << i;
                        // The partner really is that far away.
                        EXPECT_NEAR(static_cast<double>(exact_distance(&A[i], &other[j], c.m, normalize)),
                                    want, tol) << i;
                    }
                }
            }
        }
    }
}

// Nine copies of a 23-value pattern, so window i has the same values as every window i + 23k that
// fits.
TEST(JoinTiles, ExactRepeatsReadZeroWithTheFirstRepeatAsPartner) {
    const auto pattern = random_values(23, 5);
    std::vector<double> T;
    for (int r = 0; r < 9; ++r)
        T.insert(T.end(), pattern.begin(), pattern.end());
    const std::size_t m = 10, e = zone_half_width(m);
    // The tile sizes fall out of step with the pattern (6), in step with it (23), or cover all 198
    // windows at once (1000).
    for (bool normalize : {true, false})
        for (std::size_t size : {1, 6, 23, 1000}) {
            const Profile p = tiled(T, nullptr, m, normalize, size, size);
            for (std::size_t i = 0; i < p.distance.size(); ++i) {
                // Compared without a tolerance: repeats consist of the same doubles, so no
                // rounding residue may be left.
                EXPECT_EQ(p.distance[i], 0.0) << i;
                // The first window with the same values beyond the zone.
                const std::size_t first = i % 23 + (i % 23 + 23 > i + e ? 23 : 0);
                // With e below 23, a window in a later copy has its first repeat in the first
                // copy, and a window of the first copy has to look one copy ahead: i = 30 expects
                // 7, and i = 7 expects 30.
                EXPECT_EQ(p.index[i], static_cast<std::int64_t>(i > e + i % 23 ? i % 23 : first)) << i;
            }
        }
}

TEST(JoinTiles, EmptyAndZoneOnlyTilesReportNoPartner) {
    const auto T = random_walk(50, 3);
    const std::size_t m = 8;  // e = 2
    const Prepared p = prepare(T, m);
    std::vector<double> rd(3), cd(3);
    std::vector<std::int64_t> ri(3), ci(3);
    // Rows 10..12 against columns 10..12: every pair is inside the zone.
    for (bool normalize : {true, false}) {
        selfjoin_tile(p.filled.data(), p.stats.data(), p.kind.data(), rd.data(), ri.data(),
                      cd.data(), ci.data(), T.size(), m, normalize, 10, 13, 10, 13);
        // The buffers were created holding zeros, so infinity and -1 can only be there if the
        // kernel wrote them.
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(std::isinf(rd[i]) && std::isinf(cd[i]));
            EXPECT_EQ(ri[i], -1);
            EXPECT_EQ(ci[i], -1);
        }
    }
    // An empty range writes nothing and reads nothing.
    selfjoin_tile(p.filled.data(), p.stats.data(), p.kind.data(), nullptr, nullptr, nullptr,
                  nullptr, T.size(), m, true, 5, 5, 20, 20);
}

// Recomputes each window's mean and squared deviations in long double, at growing offsets where
// subtracting large sums would lose digits.
TEST(WindowStatistics, PreciseAtAnyOffsetWithExactKinds) {
    for (double offset : {0.0, 1e3, 1e8}) {
        auto T = random_walk(3000, 7, offset);
        for (std::size_t i = 1000; i < 1100; ++i)
            T[i] = T[1000];
        T[2000] = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t m : {1, 3, 50}) {
            SCOPED_TRACE("offset " + std::to_string(offset) + " m " + std::to_string(m));
            const Prepared p = prepare(T, m);
            const std::size_t L = T.size() - m + 1;
            for (std::size_t j = 0; j < L; ++j) {
                // The reference reads the filled values, not T, since the NaN at 2000 would turn
                // its sums into NaN.
                const double *x = &p.filled[j];
                long double mean = 0;
                for (std::size_t t = 0; t < m; ++t)
                    mean += x[t];
                mean /= m;
                long double m2 = 0;
                for (std::size_t t = 0; t < m; ++t)
                    m2 += (x[t] - mean) * (x[t] - mean);
                EXPECT_NEAR(p.stats[j], static_cast<double>(mean), 1e-15 * std::fabs(double(mean)));
                // The added 1e-300 keeps the tolerance above zero for constant windows, where m2
                // is 0.
                EXPECT_NEAR(p.stats[L + j], static_cast<double>(m2), 1e-13 * double(m2) + 1e-300);
                // Window j covers j to j + m - 1, so for m = 50 the gap windows are 1951 to 2000.
                // The gap is tested first and takes precedence over constant.
                const bool gap = j <= 2000 && 2000 < j + m;
                const std::uint8_t want = gap ? kWindowGap : window_constant(&T[j], m) ? kWindowConstant : kWindowOrdinary;
                EXPECT_EQ(p.kind[j], want) << j;
            }
        }
    }
}

TEST(DistanceProfile, SameRulesAsTheTilesAndExactZeroForRepeats) {
    // For n = 400 the flat stretch is 80 to 119 and the quiet one 200 to 239, so the query at 90
    // is constant and the one at 210 lies wholly in the quiet stretch.
    auto T = awkward_series(400, 11);
    const std::size_t m = 12, L = T.size() - m + 1;
    std::vector<double> out(L);
    for (bool normalize : {true, false})
        for (std::size_t start : {5, 90, 210}) {  // before, in and after the flat stretch
            const std::vector<double> Q(T.begin() + start, T.begin() + start + m);
            distance_profile(Q.data(), T.data(), out.data(), m, T.size(), normalize);
            EXPECT_EQ(out[start], 0.0);
            for (std::size_t j = 0; j < L; ++j) {
                const double want = static_cast<double>(exact_distance(Q.data(), &T[j], m, normalize));
                // Infinity needs its own check: it would make the tolerance below infinite as
                // well, and any finite result would pass.
                if (std::isinf(want))
                    EXPECT_TRUE(std::isinf(out[j])) << j;
                else
                    EXPECT_NEAR(out[j], want, 1e-9 + 1e-12 * want) << j;
            }
        }
}

TEST(JoinTiles, AStopFlagEndsATileEarly) {
    // A tile of many bands, asked to stop before it starts, returns after
    // its first row; without the flag it walks to the end.
    const auto T = random_walk(4000, 9);
    const std::size_t m = 16, L = T.size() - m + 1;
    const Prepared p = prepare(T, m);
    std::vector<double> rd(L), cd(L);
    std::vector<std::int64_t> ri(L), ci(L);
    std::atomic<bool> stop{true};
    selfjoin_tile(p.filled.data(), p.stats.data(), p.kind.data(), rd.data(), ri.data(), cd.data(),
                  ci.data(), T.size(), m, true, 0, L, 0, L, &stop);
    std::size_t found = 0;
    // Row 0 is left out of the count because a stopped tile may still finish its first row.
    for (std::size_t i = 1; i < L; ++i)
        found += ri[i] >= 0 ? 1 : 0;
    EXPECT_LT(found, L / 2);
    selfjoin_tile(p.filled.data(), p.stats.data(), p.kind.data(), rd.data(), ri.data(), cd.data(),
                  ci.data(), T.size(), m, true, 0, L, 0, L, nullptr);
    found = 0;
    // A window counts if it found a partner as a row or as a column, the two halves that tiled()
    // merges for a self-join.
    for (std::size_t i = 0; i < L; ++i)
        found += ri[i] >= 0 || ci[i] >= 0 ? 1 : 0;
    EXPECT_EQ(found, L);
}
