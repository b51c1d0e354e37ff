// Deterministic test series.
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace velorin_test {

// Gaussian values of the given scale around `offset`.
inline std::vector<double> random_values(std::size_t n, std::uint32_t seed, double scale = 1.0,
                                         double offset = 0.0) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, scale);
    std::vector<double> v(n);
    for (auto &x : v)
        x = offset + normal(rng);
    return v;
}

// A random walk: the usual shape of the series a matrix profile is asked for.
inline std::vector<double> random_walk(std::size_t n, std::uint32_t seed, double offset = 0.0) {
    std::vector<double> v = random_values(n, seed);
    double level = offset;
    for (auto &x : v) {
        level += x;
        x = level;
    }
    return v;
}

// Awkward data: a walk with a flat stretch (constant windows: NaN and inf
// scores in the designed joins), a repeat, an offset and, optionally, a gap.
inline std::vector<double> awkward(std::size_t n, std::uint32_t seed, bool gap) {
    auto T = random_walk(n, seed, 1e3);
    for (std::size_t i = n / 3; i < n / 3 + n / 6; ++i)
        T[i] = T[n / 3];
    for (std::size_t i = 0; i + 3 * n / 4 < n && i < n / 8; ++i)
        T[3 * n / 4 + i] = T[n / 8 + i];
    if (gap && n > 4)
        T[n / 2] = std::numeric_limits<double>::quiet_NaN();
    return T;
}

}  // namespace velorin_test
