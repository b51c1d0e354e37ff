/*
 * Checks the kernels that compute the mean, standard deviation and sum of squares of each length-m
 * window of a series. Small worked cases fix the formulas and the rounding that comes with prefix
 * sums, and a sweep over sizes and magnitudes compares the results with reference implementations.
 * The remaining tests cover non-finite samples, windows longer than the series and empty windows,
 * using sentinel-filled outputs to show which cells were written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "reference.hpp"
#include "series.hpp"
#include "velorin_kernels.hpp"

using namespace velorin_test;

namespace {

constexpr double kSentinel = -12345.678;

struct Stats {
    std::vector<double> mean, std;
};

// As cells is independent of T and m, the caller must make it at least the number of windows the
// kernel writes, n - m + 1 for 1 <= m <= n.
Stats kernel_mean_std(const std::vector<double> &T, std::size_t m, std::size_t cells) {
    Stats s{std::vector<double>(cells, kSentinel), std::vector<double>(cells, kSentinel)};
    compute_mean_std(T.data(), s.mean.data(), s.std.data(), T.size(), m);
    return s;
}

}  // namespace

TEST(WindowStatistics, WorkedExamples) {
    auto s = kernel_mean_std({1, 2, 3, 4}, 2, 3);
    EXPECT_EQ(s.mean, (std::vector<double>{1.5, 2.5, 3.5}));
    EXPECT_EQ(s.std, (std::vector<double>{0.5, 0.5, 0.5}));

    s = kernel_mean_std({2, 4, 4, 4, 5, 5, 7, 9}, 8, 1);
    // The sum is 40 over 8 values, and the squared deviations add up to 32, so the deviation is
    // sqrt(32 / 8) = 2. Dividing by 7 would give about 2.14.
    EXPECT_EQ(s.mean[0], 5.0);
    EXPECT_EQ(s.std[0], 2.0);  // population, not sample, deviation

    // Window values are differences of prefix sums: the 1 is lost in 1e16.
    s = kernel_mean_std({1e16, 1, 3}, 1, 3);
    // Doubles near 1e16 are 2 apart, so the running sums are 1e16, 1e16 and 1e16 + 4, and their
    // differences are 1e16, 0 and 4.
    EXPECT_EQ(s.mean, (std::vector<double>{1e16, 0.0, 4.0}));
    // The square 9 is lost in 1e32, which leaves a mean square of 0 minus a squared mean of 16: a
    // negative variance, whose root is NaN.
    EXPECT_TRUE(std::isnan(s.std[2]));

    // A constant window leaves a rounding residue of either sign.
    s = kernel_mean_std(std::vector<double>(12, 0.1), 3, 10);
    // NaN shows that a negative residue is not clamped to zero. Code that looks for constant
    // windows can't rely on a deviation of exactly 0.
    EXPECT_TRUE(std::isnan(s.std[0]));
    EXPECT_TRUE(std::isnan(s.std[1]));
    for (std::size_t j = 2; j < 10; ++j) {
        // One rounding unit near 0.01 is about 1.7e-18, and its square root is about 1.3e-9, so a
        // residue of a few units falls in this range.
        EXPECT_GE(s.std[j], 1e-9) << j;
        EXPECT_LE(s.std[j], 5e-9) << j;
    }

    std::vector<double> sq(2, kSentinel);
    compute_squared_sum(std::vector<double>{1, 2, 3}.data(), sq.data(), 3, 2);
    EXPECT_EQ(sq, (std::vector<double>{5, 13}));
}

TEST(WindowStatistics, BitExactAgainstReference) {
    struct Magnitude {
        double scale, offset;
        bool walk;
    };
    // An offset far above the scale makes the variance a small difference of large numbers, where
    // a changed order of operations shows up in the last bits. The last entry selects the random
    // walk, so its zeros go unused.
    const Magnitude magnitudes[] = {
        {1.0, 0.0, false}, {1e-3, 0.0, false}, {1e6, 1e8, false}, {1.0, 1e6, false}, {0, 0, true}};
    for (std::size_t n : {1, 3, 7, 64, 257, 1000, 1001}) {
        for (const auto &mag : magnitudes) {
            const auto T = mag.walk ? random_walk(n, 7 + n, 100.0)
                                    : random_values(n, 3 + n, mag.scale, mag.offset);
            for (std::size_t m : {std::size_t{1}, std::size_t{2}, std::size_t{3}, n / 2, n - 1, n}) {
                // Short series produce lengths that don't fit: n = 1 gives n / 2 = n - 1 = 0, and
                // m = 3 would make the window count below wrap around.
                if (m == 0 || m > n)
                    continue;
                SCOPED_TRACE("n=" + std::to_string(n) + " m=" + std::to_string(m));
                const std::size_t L = n - m + 1;
                const auto ref = reference_mean_std(T, m);
                const auto got = kernel_mean_std(T, m, L);
                EXPECT_TRUE(same_bits(got.mean.data(), ref.mean.data(), L));
                EXPECT_TRUE(same_bits(got.std.data(), ref.std.data(), L));

                const auto ref_sq = reference_squared_sum(T, m);
                std::vector<double> sq(L, kSentinel);
                compute_squared_sum(T.data(), sq.data(), n, m);
                EXPECT_TRUE(same_bits(sq.data(), ref_sq.data(), L));
            }
        }
    }
}

TEST(WindowStatistics, NonFiniteValuesReachEveryLaterWindow) {
    auto T = random_values(20, 1);
    T[5] = std::numeric_limits<double>::infinity();
    const auto s = kernel_mean_std(T, 4, 17);
    for (std::size_t j = 0; j < 17; ++j) {
        // Window 2 covers samples 2 to 5. Windows from 6 on no longer contain the infinity, but
        // both of their prefix sums do, and infinity minus infinity is NaN.
        EXPECT_EQ(std::isfinite(s.mean[j]), j < 2) << j;  // windows from 2 on contain or follow T[5]
        EXPECT_EQ(std::isfinite(s.std[j]), j < 2) << j;
    }
}

TEST(WindowStatistics, WritesNothingWithoutAFullWindow) {
    const std::vector<double> T{1, 2, 3};
    for (std::size_t m : {4, 5, 1000}) {
        std::vector<double> a(2, kSentinel), b(2, kSentinel);
        // Lengths 4 and 5 give n - m + 1 = 0 and a wrapped -1, so both the zero count and the
        // wrapped one must write nothing.
        compute_mean_std(T.data(), a.data(), b.data(), 3, m);
        compute_squared_sum(T.data(), b.data(), 3, m);
        EXPECT_EQ(a, std::vector<double>(2, kSentinel));
        EXPECT_EQ(b, std::vector<double>(2, kSentinel));
    }
    std::vector<double> a(1, kSentinel), b(1, kSentinel);
    // An empty series wins over an empty window: n = 0 with m = 0 writes nothing, not the n + 1 =
    // 1 cell that m = 0 gives otherwise. The null series must not be read.
    compute_mean_std(nullptr, a.data(), b.data(), 0, 0);
    compute_squared_sum(nullptr, b.data(), 0, 1);
    EXPECT_EQ(a[0], kSentinel);
    EXPECT_EQ(b[0], kSentinel);
}

TEST(WindowStatistics, EmptyWindowGivesNaNStatisticsAndZeroSquares) {
    const std::vector<double> T{1, 2, 3};
    // n + 1 cells, the count the layers above allocate for m = 0, and no more:
    // the sanitizer build catches a write past them.
    std::vector<double> mean(4, kSentinel), dev(4, kSentinel), sq(4, kSentinel);
    compute_mean_std(T.data(), mean.data(), dev.data(), 3, 0);
    compute_squared_sum(T.data(), sq.data(), 3, 0);
    for (std::size_t j = 0; j < 4; ++j) {
        // An empty window has sum 0 and length 0, and 0 / 0 is NaN. The sum of squares is not
        // divided by m, so it stays 0.
        EXPECT_TRUE(std::isnan(mean[j]));
        EXPECT_TRUE(std::isnan(dev[j]));
        EXPECT_EQ(sq[j], 0.0);
    }
}
