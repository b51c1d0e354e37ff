/*
 * Checks two kernels that slide a query of length m along a series of length n and write one dot
 * product per window, n - m + 1 in total. The direct kernel is held to exact values and to a
 * reference chain, then serves as the yardstick for the FFT kernel, which only has to land within
 * a tolerance scaled by the input norms. Outputs start out filled with a sentinel, so untouched
 * cells can be told from computed ones. The tests also pin where the two kernels differ: an empty
 * query and a NaN in the series.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "reference.hpp"
#include "series.hpp"
#include "velorin_kernels.hpp"

using namespace velorin_test;

namespace {

constexpr double kSentinel = -12345.678;

using Kernel = void (*)(const double *, const double *, double *, std::size_t, std::size_t);

// The kernel is never told how many cells the output has, so the caller must pass at least as many
// as the kernel will write for these n and m. The count is not derived from the sizes here because
// the degenerate tests need cells where no window exists.
std::vector<double> run(Kernel kernel, const std::vector<double> &T, const std::vector<double> &Q,
                        std::size_t cells) {
    std::vector<double> out(cells, kSentinel);
    kernel(T.data(), Q.data(), out.data(), T.size(), Q.size());
    return out;
}

// The FFT kernel's rounding error is bounded by a multiple of
// eps * log2(N) * |T| * |Q| (Euclidean norms); anything structural (a wrong
// slice, a missing scale, an unreversed query) is of the size of the outputs.
double fft_tolerance(const std::vector<double> &T, const std::vector<double> &Q) {
    auto norm = [](const std::vector<double> &v) {
        return std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0));
    };
    const double eps = std::numeric_limits<double>::epsilon();
    // The 2.0 * n is the transform length N, which also keeps the logarithm at 1 rather than 0 for
    // n = 1. For n = 1009, log2(2018) is about 10.98 and the factor before the norms about
    // 1.95e-14.
    return 8.0 * eps * std::log2(2.0 * T.size()) * norm(T) * norm(Q);
}

}  // namespace

TEST(SlidingDotProductNaive, WorkedExamples) {
    EXPECT_EQ(run(sliding_dot_product_naive, {1, 2, 3, 4}, {1, 1}, 3), (std::vector<double>{3, 5, 7}));
    // An asymmetric query fixes the orientation: 1*1 + 2*0 + 3*(-1) = -2, while a reversed query
    // would give +2.
    EXPECT_EQ(run(sliding_dot_product_naive, {1, 2, 3, 4, 5}, {1, 0, -1}, 3),
              (std::vector<double>{-2, -2, -2}));
    EXPECT_EQ(run(sliding_dot_product_naive, {1, 2, 3, 4}, {1, 2, 3, 4}, 1),
              (std::vector<double>{30}));
    // Summation order: the 1 is lost when added to 1e16.
    EXPECT_EQ(run(sliding_dot_product_naive, {1e16, 1, -1e16}, {1, 1, 1}, 1)[0], 0.0);
    // Fusion: the product is never rounded on its own.
    const double h = std::ldexp(1.0, -27);
    // The exact sum is -1 + (1 + h)(1 - h) = -h*h = -2^-54. Rounded on its own, the product 1 -
    // 2^-54 is a tie that goes to 1, and the sum would be 0.
    EXPECT_EQ(run(sliding_dot_product_naive, {1, 1 + h}, {-1, 1 - h}, 1)[0], -std::ldexp(1.0, -54));
}

TEST(SlidingDotProductNaive, EveryVectorPathGivesTheSameChain) {
    // Output counts that end in each of the 32-, 4-, 2- and 1-wide paths.
    for (std::size_t m : {1, 2, 5, 16, 100}) {
        for (std::size_t L = 1; L <= 70; ++L) {
            // L + m - 1 samples hold exactly L windows of length m. An L such as 39 = 32 + 4 + 2 +
            // 1 has a remainder for each narrower width.
            const auto T = random_values(L + m - 1, static_cast<std::uint32_t>(L * 131 + m), 10.0, 3.0);
            const auto Q = random_values(m, static_cast<std::uint32_t>(m), 1.0);
            const auto ref = reference_dot_chain(T.data(), T.size(), Q.data(), m);
            const auto got = run(sliding_dot_product_naive, T, Q, L);
            EXPECT_TRUE(same_bits(got.data(), ref.data(), L)) << "m=" << m << " L=" << L;
        }
    }
    // The self-joins pass the series itself as the query.
    const auto T = random_walk(1001, 5, 1e4);
    for (std::size_t m : {1, 3, 7, 500, 1000, 1001}) {
        // The helper takes m from the query's size, so a query that is only the first m samples of
        // the series needs a direct call.
        std::vector<double> out(T.size() - m + 1, kSentinel);
        sliding_dot_product_naive(T.data(), T.data(), out.data(), T.size(), m);
        const auto ref = reference_dot_chain(T.data(), T.size(), T.data(), m);
        EXPECT_TRUE(same_bits(out.data(), ref.data(), out.size())) << "m=" << m;
    }
}

TEST(SlidingDotProductNaive, DegenerateWindows) {
    const std::vector<double> T{1, 2, 3};
    EXPECT_EQ(run(sliding_dot_product_naive, T, {1, 1, 1, 1}, 1)[0], kSentinel);  // m = n + 1
    // An empty query still has n + 1 = 4 positions, each an empty sum of 0.0.
    EXPECT_EQ(run(sliding_dot_product_naive, T, {}, 4), std::vector<double>(4, 0.0));  // m = 0
    std::vector<double> out(1, kSentinel);
    sliding_dot_product_naive(T.data(), T.data(), out.data(), 3, 5);  // m > n + 1
    // In unsigned arithmetic n - m + 1 wraps: m = 5 gives SIZE_MAX, and m = SIZE_MAX gives 3 + 1 +
    // 1 = 5, which looks like a plausible output count. Comparing m with n has to come before the
    // subtraction.
    sliding_dot_product_naive(T.data(), T.data(), out.data(), 3, SIZE_MAX);
    EXPECT_EQ(out[0], kSentinel);
}

TEST(SlidingDotProductNaive, NonFiniteInputsStayInTheirWindows) {
    auto T = random_values(40, 2);
    T[10] = std::numeric_limits<double>::quiet_NaN();
    // Window j covers samples j to j + 4, so only j = 6 to 10 contain T[10]. The other outputs
    // must stay finite or at least not NaN.
    const auto out = run(sliding_dot_product_naive, T, random_values(5, 3), 36);
    for (std::size_t j = 0; j < 36; ++j)
        EXPECT_EQ(std::isnan(out[j]), j >= 6 && j <= 10) << j;
}

TEST(SlidingDotProductFft, WorkedExamples) {
    const auto a = run(sliding_dot_product_fft, {1, 2, 3, 4}, {1, 1}, 3);
    const auto b = run(sliding_dot_product_fft, {3, 1, 4, 1, 5, 9, 2, 6}, {2, 7, 1}, 6);
    // The first value of want_b is 3*2 + 1*7 + 4*1 = 17. The results are whole numbers, but the
    // transform rounds on the way, hence the near comparisons below.
    const std::vector<double> want_a{3, 5, 7}, want_b{17, 31, 20, 46, 75, 38};
    for (std::size_t j = 0; j < 3; ++j)
        EXPECT_NEAR(a[j], want_a[j], 1e-14);
    for (std::size_t j = 0; j < 6; ++j)
        EXPECT_NEAR(b[j], want_b[j], 1e-13);
}

TEST(SlidingDotProductFft, AgreesWithTheDirectKernel) {
    struct Case {
        std::size_t n, m;
        double scale, offset;
    };
    // n = 1009 makes N = 2018 = 2 * 1009, a length with a large prime factor.
    const Case cases[] = {{1, 1, 1, 0},       {2, 2, 1, 0},        {7, 3, 1, 0},
                          {1009, 1, 1, 0},    {1009, 7, 10, 5},    {1009, 504, 1, 0},
                          {1009, 1009, 1, 0}, {4096, 64, 1e3, 1e4}, {1000, 999, 1e-3, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE("n=" + std::to_string(c.n) + " m=" + std::to_string(c.m));
        const auto T = random_values(c.n, static_cast<std::uint32_t>(c.n), c.scale, c.offset);
        const auto Q = random_values(c.m, static_cast<std::uint32_t>(c.m + 99), 1.0);
        // Each case needs m <= n, or this subtraction wraps. The table includes both ends, m = 1
        // with n outputs and m = n with a single one.
        const std::size_t L = c.n - c.m + 1;
        const auto direct = run(sliding_dot_product_naive, T, Q, L);
        const auto fft = run(sliding_dot_product_fft, T, Q, L);
        // Recomputed for each case because the norms grow with scale and offset; one fixed bound
        // would be too loose for the small series or too tight for the large one.
        const double tol = fft_tolerance(T, Q);
        for (std::size_t j = 0; j < L; ++j)
            ASSERT_NEAR(fft[j], direct[j], tol) << "j=" << j;
    }
}

TEST(SlidingDotProductFft, ToleranceIsTightEnoughToSeeAnOffByOne) {
    // The check above would notice a slice shifted by one window.
    const auto T = random_values(1009, 4);
    const auto Q = random_values(16, 5);
    const auto direct = run(sliding_dot_product_naive, T, Q, 994);
    double worst = 0;
    for (std::size_t j = 0; j + 1 < 994; ++j)
        worst = std::max(worst, std::fabs(direct[j + 1] - direct[j]));
    // If outputs were shifted by one window, the error at j would be direct[j + 1] - direct[j].
    // The largest such step must exceed the tolerance a thousandfold, or the agreement test could
    // pass on misplaced outputs.
    EXPECT_GT(worst, 1000 * fft_tolerance(T, Q));
}

TEST(SlidingDotProductFft, NaNSpreadsToEveryOutput) {
    auto T = random_values(64, 6);
    T[50] = std::numeric_limits<double>::quiet_NaN();
    // Only windows 47 to 50 contain T[50], yet all 61 outputs are NaN, because each transform
    // coefficient mixes all samples. The direct kernel confines a NaN to its own windows.
    for (double v : run(sliding_dot_product_fft, T, random_values(4, 7), 61))
        EXPECT_TRUE(std::isnan(v));
}

TEST(SlidingDotProductFft, WritesNothingOutsideItsContract) {
    const std::vector<double> T{1, 2, 3};
    EXPECT_EQ(run(sliding_dot_product_fft, T, {1, 1, 1, 1}, 1)[0], kSentinel);  // m > n
    // Unlike the direct kernel, which writes n + 1 zeros for an empty query, this one leaves the
    // output alone.
    EXPECT_EQ(run(sliding_dot_product_fft, T, {}, 4), std::vector<double>(4, kSentinel));  // m = 0
    EXPECT_EQ(run(sliding_dot_product_fft, {}, {}, 1)[0], kSentinel);  // n = 0
}

TEST(SlidingDotProductFft, ScratchBeyondVectorLimitsThrowsLengthError) {
    std::vector<double> out(1, kSentinel);
    const double one = 1.0;
    // The series is never read: the sizes are refused before any allocation.
    for (std::size_t n : {SIZE_MAX, SIZE_MAX / 2 + 1, std::size_t{1} << 59, (std::size_t{1} << 59) - 1}) {
        // With a 64-bit size_t, doubling n wraps to 0 for SIZE_MAX / 2 + 1, so a size check made
        // after the doubling would see a tiny length. For 2^59 the doubled length is 2^60 doubles,
        // or 2^63 bytes, one more than a signed 64-bit offset can hold.
        EXPECT_THROW(sliding_dot_product_fft(&one, &one, out.data(), n, 1), std::length_error) << n;
    }
    EXPECT_EQ(out[0], kSentinel);
}
