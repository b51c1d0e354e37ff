// Every SIMD operation of every instruction set this CPU runs, lane by lane,
// against the scalar overloads' definitions, over lengths that leave every
// vector width its leftover lanes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dispatch/kernel_table.hpp"
#include "simd_ops_case.hpp"

namespace velorin_isa_baseline {
VELORIN_SIMD_OPS_DECLARATIONS
}
#ifdef VELORIN_SIMD_OPS_AVX2
namespace velorin_isa_avx2 {
VELORIN_SIMD_OPS_DECLARATIONS
}
#endif
#ifdef VELORIN_SIMD_OPS_AVX512
namespace velorin_isa_avx512 {
VELORIN_SIMD_OPS_DECLARATIONS
}
#endif
#ifdef VELORIN_SIMD_OPS_NEON
namespace velorin_isa_neon {
VELORIN_SIMD_OPS_DECLARATIONS
}
#endif

namespace {

struct Ops {
    std::string name;
    std::size_t (*width)();
    void (*arithmetic)(const double *, const double *, const double *, std::size_t, double *);
    void (*lanes)(const double *, const double *, std::size_t, std::size_t, std::size_t, double *, std::int64_t *);
};

// The built instruction sets this CPU can run.
std::vector<Ops> runnable() {
    std::vector<Ops> built = {{"baseline", velorin_isa_baseline::simd_ops_width,
                               velorin_isa_baseline::simd_ops_arithmetic, velorin_isa_baseline::simd_ops_lanes}};
#ifdef VELORIN_SIMD_OPS_AVX2
    built.push_back({"avx2", velorin_isa_avx2::simd_ops_width, velorin_isa_avx2::simd_ops_arithmetic,
                     velorin_isa_avx2::simd_ops_lanes});
#endif
#ifdef VELORIN_SIMD_OPS_AVX512
    built.push_back({"avx512", velorin_isa_avx512::simd_ops_width, velorin_isa_avx512::simd_ops_arithmetic,
                     velorin_isa_avx512::simd_ops_lanes});
#endif
#ifdef VELORIN_SIMD_OPS_NEON
    built.push_back({"neon", velorin_isa_neon::simd_ops_width, velorin_isa_neon::simd_ops_arithmetic,
                     velorin_isa_neon::simd_ops_lanes});
#endif
    std::vector<Ops> usable;
    for (const auto &set : velorin_dispatch::instruction_sets())
        for (const Ops &ops : built)
            if (set.supported && ops.name == set.name)
                usable.push_back(ops);
    return usable;
}

// Equal bits, or both NaN: a NaN's payload and sign are the hardware's own
// (x86 and ARM make different default NaNs), never a result the joins report.
bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// The scalar definitions, one row per operation in simd_ops_arithmetic's order.
double expected(std::size_t op, double x, double y, double z, double first) {
    switch (op) {
    case 0: return std::fma(x, y, z);
    case 1: return std::fma(-x, y, z);
    case 2: return x * y;
    case 3: return x + y;
    case 4: return x - y;
    case 5: return x / y;
    case 6: return std::sqrt(x);
    case 7: return static_cast<double>(std::sqrt(static_cast<float>(x)));
    case 8: return x > y ? x : y;
    case 9: return x < y ? x : y;
    case 10: return std::fabs(x);
    case 11: return x > y ? x : z;
    case 12: return x < y ? x : z;
    case 13: return x >= y ? x : z;
    case 14: return x <= y ? x : z;
    case 15: return x == y ? x : z;
    default: return first;
    }
}

// Awkward values in every lane position: zeros of both signs, infinities,
// NaN, the smallest subnormal, huge and tiny magnitudes, exact ties.
std::vector<double> values(std::size_t n, int seed) {
    const double special[] = {0.0, -0.0, 1.0, -1.0, 2.0, 0.5, std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                              5e-324, 1e308, -3e-300, 1.0 / 3.0, 12345.678, -0.1, 7.0};
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = special[(i * 7 + static_cast<std::size_t>(seed) * 5) % 16];
    return v;
}

const std::size_t kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33};

}  // namespace

TEST(SimdOps, ArithmeticAndComparisonsMatchTheScalarDefinitionsOnEveryLane) {
    for (const Ops &ops : runnable()) {
        for (std::size_t n : kLengths) {
            for (int seed = 0; seed < 16; ++seed) {
                const std::vector<double> a = values(n, seed), b = values(n, seed + 3), c = values(n, seed + 9);
                std::vector<double> out(simd_ops::kArithmetic * n);
                ops.arithmetic(a.data(), b.data(), c.data(), n, out.data());
                const std::size_t W = ops.width();
                for (std::size_t op = 0; op < simd_ops::kArithmetic; ++op)
                    for (std::size_t i = 0; i < n; ++i) {
                        // broadcast: the first value of the vector (or single double) it was made for
                        const double first = a[i < n / W * W ? i / W * W : i];
                        EXPECT_TRUE(same(out[op * n + i], expected(op, a[i], b[i], c[i], first)))
                            << ops.name << " op " << op << " lane " << i << " of " << n << ": " << a[i] << ", "
                            << b[i] << ", " << c[i] << " gave " << out[op * n + i];
                    }
            }
        }
    }
}

TEST(SimdOps, LaneOperationsOfTheWalksKeepTheirDefinitions) {
    for (const Ops &ops : runnable()) {
        const std::size_t W = ops.width();
        std::vector<double> a(W), b(W);
        for (std::size_t t = 0; t < W; ++t) {
            a[t] = 1.0 + static_cast<double>(t);
            b[t] = t % 2 ? 100.0 + static_cast<double>(t) : -static_cast<double>(t);
        }
        for (std::size_t l : {0, 3, 10}) {
            for (std::size_t lo = 0; lo <= l + W + 1; ++lo) {
                for (std::size_t hi = lo; hi <= l + W + 2; ++hi) {
                    std::vector<double> out(4 * W + 3);
                    std::int64_t masks[7];
                    ops.lanes(a.data(), b.data(), l, lo, hi, out.data(), masks);
                    std::int64_t between = 0;
                    for (std::size_t t = 0; t < W; ++t) {
                        const bool in = lo <= l + t && l + t < hi;
                        between |= in ? std::int64_t{1} << t : 0;
                        EXPECT_EQ(out[3 * W + 3 + t], in ? a[t] : -1.0) << ops.name << " masked lane " << t;
                    }
                    EXPECT_EQ(masks[0], between) << ops.name << " lanes_between(" << l << ", " << lo << ", " << hi
                                                 << ")";
                    EXPECT_EQ(masks[1], between ? 1 : 0) << ops.name << " any";
                }
            }
        }
        std::vector<double> out(4 * W + 3);
        std::int64_t masks[7];
        ops.lanes(a.data(), b.data(), 0, 0, W, out.data(), masks);
        const std::int64_t all = (std::int64_t{1} << W) - 1;
        double sum = a[0];
        for (std::size_t t = 0; t < W; ++t) {
            // shift_in(prev, cur) = [prev[W-1], cur[0], ..., cur[W-2]]; for
            // one lane the previous value itself
            EXPECT_EQ(out[t], W == 1 ? a[0] : (t == 0 ? a[W - 1] : b[t - 1])) << ops.name << " shift_in " << t;
            EXPECT_EQ(out[W + t], a[W - 1 - t]) << ops.name << " reversed " << t;
            EXPECT_EQ(out[2 * W + t], t == 0 ? b[0] : a[t]) << ops.name << " with_first_lane " << t;
            if (t > 0)
                sum = a[t] + sum;
        }
        EXPECT_EQ(out[3 * W], a[0]) << ops.name << " first_lane";
        EXPECT_EQ(out[3 * W + 1], a[W - 1]) << ops.name << " last_lane";
        EXPECT_EQ(out[3 * W + 2], sum) << ops.name << " reduce";
        EXPECT_EQ(masks[2], 0b1011 & all) << ops.name << " lanes_of";
        EXPECT_EQ(masks[3], 0b0010 & all) << ops.name << " mask_and";
        EXPECT_EQ(masks[4], 0b0101 & all) << ops.name << " mask_or";
        EXPECT_EQ(masks[5], all) << ops.name << " all_lanes";
        std::int64_t greater = 0;
        for (std::size_t t = 0; t < W; ++t)
            greater |= a[t] > b[t] ? std::int64_t{1} << t : 0;
        EXPECT_EQ(masks[6], greater) << ops.name << " greater as a mask";
    }
}

TEST(SimdOps, EveryInstructionSetTheCpuRunsIsTested) {
    // The baseline always, and each wider set built and supported: a set that
    // was left out of the build of these tests would pass unseen.
    std::size_t supported = 0;
    for (const auto &set : velorin_dispatch::instruction_sets())
        supported += set.supported ? 1 : 0;
    EXPECT_EQ(runnable().size(), supported);
}
