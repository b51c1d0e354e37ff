// Deterministic test series.
#pragma once

#include <cstdint>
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

}  // namespace velorin_test
