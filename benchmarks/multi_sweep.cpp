// Nanoseconds per pair and dimension of the multidimensional self-join's
// kernel (the walk that visits each pair once, as the package runs it), one
// thread, on the instruction set chosen at start-up (VELORIN_ISA picks
// another), for a few numbers of dimensions: without Python in the way, so
// that profilers see the kernel.
// Usage: multi_sweep [n] [m] [rows] [--knn | d]  (--knn: the k-nearest kernel for k = 1, 4; d: only that many
// dimensions)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dispatch/kernel_table.hpp"

// The pairs that rows 0 .. rows-1 visit: those right of each row's zone.
double pairs_visited(std::size_t L, std::size_t m, std::size_t rows) {
    const std::size_t zone = (m + 3) / 4;
    double pairs = 0;
    for (std::size_t k = 0; k < rows; ++k)
        pairs += k + zone + 1 < L ? double(L - k - zone - 1) : 0.0;
    return pairs;
}

int main(int argc, char **argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1 << 14;
    const std::size_t m = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 128;
    const std::size_t L = n - m + 1;
    const std::size_t rows = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : L;
    const velorin_dispatch::KernelTable &k = velorin_dispatch::active_table();
    std::printf("instruction set: %s; n = %zu, m = %zu, rows 0 .. %zu\n", k.name, n, m, rows);
    std::mt19937_64 rng(1);
    std::normal_distribution<double> normal;
    if (argc > 4 && std::string(argv[4]) == "--knn") {
        std::vector<double> T(n), filled(n), stats(5 * L);
        std::vector<std::uint8_t> kind(L);
        double level = 0;
        for (auto &x : T)
            x = level += normal(rng);
        k.centred_window_statistics(T.data(), filled.data(), stats.data(), kind.data(), n, m);
        for (std::size_t K : {1, 4}) {
            std::vector<double> P(rows * K), col_P(L * K);
            std::vector<std::int64_t> I(rows * K), col_I(L * K);
            const auto t0 = std::chrono::steady_clock::now();
            k.nearest_neighbours_upper(filled.data(), stats.data(), kind.data(), n, m, true, K, 0, rows, nullptr,
                                       P.data(), I.data(), col_P.data(), col_I.data(), nullptr,
                                       velorin_rules::kDefaultZone);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            std::printf("k = %zu: %.3f ns per pair (%.2f s)\n", K, s / pairs_visited(L, m, rows) * 1e9, s);
        }
        return 0;
    }
    std::vector<std::size_t> dimensions{1, 2, 4, 8};
    if (argc > 4)
        dimensions = {static_cast<std::size_t>(std::strtoull(argv[4], nullptr, 10))};
    for (std::size_t d : dimensions) {
        std::vector<double> T(d * n), filled(d * n), stats(d * 5 * L), unscale(d, 1.0), P(d * rows), col_P(d * L);
        std::vector<std::uint8_t> kind(d * L);
        std::vector<std::int64_t> I(d * rows), col_I(d * L);
        for (std::size_t j = 0; j < d; ++j) {
            double level = 0;
            for (std::size_t t = 0; t < n; ++t)
                T[j * n + t] = level += normal(rng);
            k.centred_window_statistics(T.data() + j * n, filled.data() + j * n, stats.data() + j * 5 * L,
                                        kind.data() + j * L, n, m);
        }
        const auto t0 = std::chrono::steady_clock::now();
        k.multi_selfjoin_upper(filled.data(), stats.data(), kind.data(), unscale.data(), d, n, m, true, false, 0, 0,
                               rows, P.data(), I.data(), col_P.data(), col_I.data(), nullptr,
                               velorin_rules::kDefaultZone);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("d = %zu: %.3f ns per pair and dimension (%.2f s)\n", d, s / (pairs_visited(L, m, rows) * d) * 1e9,
                    s);
    }
}
