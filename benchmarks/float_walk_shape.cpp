// A prototype, not part of the build (x86-64 with AVX2 and FMA): how much
// faster is the package tile's hot loop when its lanes are single instead of
// double precision, on the CPU at hand?
//
// float_screen.cpp asks whether a single-precision screen would send few
// candidates back to double (it does); its walks are left to the compiler's
// vectorizer and are slower than the package's kernel, so their ratio says
// little about the kernel. This one writes out the loop the package's tiles
// run for one row of a 512-column tile, two vectors a round, with the same
// memory traffic per vector: the carried value loaded unaligned from the
// diagonal array, two fused steps with the columns' values, the score (two
// products), the score stored to the row's line, the row's running best, the
// carried value stored back, and the columns' triggers compared with a
// branch. The arrays sit a quarter of a 4 KiB page apart, as the kernel's do.
// The same loop runs on __m256d (four pairs a vector) and on __m256 (eight),
// and prints both speeds with the CPU they ran on. No restart, no judging:
// an upper bound on what single-precision lanes could gain in the walk.
//
// Build and run:
//   g++ -std=c++17 -O3 -mavx2 -mfma -ffp-contract=off benchmarks/float_walk_shape.cpp -o /tmp/float_walk_shape
//   /tmp/float_walk_shape [rows]
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cpu_model.hpp"

namespace {

constexpr int kColumns = 512;

// The vector types and their operations, so that one loop serves both.
struct Doubles {
    using Scalar = double;
    using V = __m256d;
    static constexpr int kLanes = 4;
    static V set1(double x) { return _mm256_set1_pd(x); }
    static V load(const double *p) { return _mm256_loadu_pd(p); }
    static void store(double *p, V v) { _mm256_storeu_pd(p, v); }
    static V fmadd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    static int reached(V a, V b) { return _mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_GE_OQ)); }
};

struct Floats {
    using Scalar = float;
    using V = __m256;
    static constexpr int kLanes = 8;
    static V set1(double x) { return _mm256_set1_ps(static_cast<float>(x)); }
    static V load(const float *p) { return _mm256_loadu_ps(p); }
    static void store(float *p, V v) { _mm256_storeu_ps(p, v); }
    static V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V max(V a, V b) { return _mm256_max_ps(a, b); }
    static int reached(V a, V b) { return _mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_GE_OQ)); }
};

// Seconds of the best of `reps` walks of `rows` rows over one column tile.
template <typename T>
double walk_seconds(int rows, int reps, long &hits) {
    using S = typename T::Scalar;
    constexpr int L = T::kLanes;
    // Column arrays a quarter page apart (in elements of S), as in the kernel.
    const int part = 4096 / static_cast<int>(sizeof(S)) + 1024 / static_cast<int>(sizeof(S));
    std::vector<S> columns(5 * part), carried(kColumns + rows + 64);
    S *col_a = columns.data(), *col_b = col_a + part, *col_w = col_b + part, *trigger = col_w + part,
      *line = trigger + part;
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < kColumns; ++i) {
        col_a[i] = static_cast<S>(u(rng) * 1e-3);
        col_b[i] = static_cast<S>(u(rng) * 1e-3);
        col_w[i] = static_cast<S>(1.0 + 0.1 * u(rng));
        trigger[i] = static_cast<S>(10.0);  // never reached: the branch is the common, untaken one
    }
    for (auto &x : carried)
        x = static_cast<S>(u(rng));
    std::vector<double> row_a(rows), row_b(rows);
    for (int k = 0; k < rows; ++k) {
        row_a[k] = u(rng) * 1e-3;
        row_b[k] = u(rng) * 1e-3;
    }
    double best_seconds = 1e300;
    for (int rep = 0; rep < reps; ++rep) {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < rows; ++k) {
            const typename T::V a = T::set1(row_a[k]), b = T::set1(row_b[k]), w = T::set1(1.0);
            typename T::V best = T::set1(-1e30);
            S *slot = carried.data() + (rows - k);  // one diagonal further each row: unaligned
            for (int l = 0; l < kColumns; l += 2 * L) {
                typename T::V q0 = T::load(slot + l), q1 = T::load(slot + l + L);
                q0 = T::fmadd(a, T::load(col_b + l), q0);
                q1 = T::fmadd(a, T::load(col_b + l + L), q1);
                q0 = T::fmadd(b, T::load(col_a + l), q0);
                q1 = T::fmadd(b, T::load(col_a + l + L), q1);
                const typename T::V s0 = T::mul(T::mul(q0, T::load(col_w + l)), w);
                const typename T::V s1 = T::mul(T::mul(q1, T::load(col_w + l + L)), w);
                T::store(line + l, s0);
                T::store(line + l + L, s1);
                best = T::max(best, T::max(s0, s1));
                T::store(slot + l, q0);
                T::store(slot + l + L, q1);
                if (__builtin_expect(T::reached(s0, T::load(trigger + l)), 0))
                    ++hits;
                if (__builtin_expect(T::reached(s1, T::load(trigger + l + L)), 0))
                    ++hits;
            }
            S lanes[L];
            T::store(lanes, best);
            hits += lanes[0] > static_cast<S>(1e29);  // keeps the row's best alive
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best_seconds = std::min(best_seconds, s);
    }
    return best_seconds;
}

}  // namespace

int main(int argc, char **argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 16384;
    const int reps = 20;
    long hits = 0;
    double seconds_double = 1e300, seconds_float = 1e300;
    for (int round = 0; round < 3; ++round) {  // alternating, so that a slow spell hits both
        seconds_double = std::min(seconds_double, walk_seconds<Doubles>(rows, reps, hits));
        seconds_float = std::min(seconds_float, walk_seconds<Floats>(rows, reps, hits));
    }
    const double pairs = static_cast<double>(rows) * kColumns;
    std::printf("CPU: %s\n", cpu_model().c_str());
    std::printf("the tile's hot loop, %d rows x %d columns, best of %d walks each:\n", rows, kColumns, 3 * reps);
    std::printf("  double lanes %.3f ns/pair (%.2f x 10^9 pairs/s)\n", seconds_double / pairs * 1e9,
                pairs / seconds_double / 1e9);
    std::printf("  float lanes  %.3f ns/pair (%.2f x 10^9 pairs/s): %.2fx\n", seconds_float / pairs * 1e9,
                pairs / seconds_float / 1e9, seconds_double / seconds_float);
    return hits < 0;  // never: keeps the work observable
}
