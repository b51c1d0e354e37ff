// Microseconds per one-point update of a streaming self-join with egress
// (the oldest point leaves as each new one arrives), split into the leaving
// (re-finding lost nearest earlier windows) and the arriving, one thread, on
// the instruction set chosen at start-up: without Python in the way, so that
// profilers see the kernels. z-normalized, random walk.
// Usage: stream_sweep [n] [m] [updates] [rows | --growing]  (rows: how many rows the
// re-finding keeps between updates, 16 by default; --growing: nothing leaves)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dispatch/kernel_table.hpp"

int main(int argc, char **argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 50000;
    const std::size_t m = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100;
    const std::size_t updates = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2000;
    const bool growing = argc > 4 && std::string(argv[4]) == "--growing";
    const std::size_t held_count = argc > 4 && !growing ? std::strtoull(argv[4], nullptr, 10) : 16;
    const velorin_dispatch::KernelTable &k = velorin_dispatch::active_table();
    const std::size_t N = n + updates, L = N - m + 1, first = n - m + 1;
    std::printf("instruction set: %s; n = %zu, m = %zu, %zu updates\n", k.name, n, m, updates);
    std::mt19937_64 rng(1);
    std::normal_distribution<double> normal;
    std::vector<double> T(N), filled(N), stats(5 * L), weight(L), carried(L + 1);
    std::vector<std::uint8_t> kind(L);
    double level = 0;
    for (auto &x : T)
        x = level += normal(rng);
    k.centred_window_statistics(T.data(), filled.data(), stats.data(), kind.data(), N, m);
    for (std::size_t w = 0; w < L; ++w)
        weight[w] = kind[w] == kWindowOrdinary ? 1.0 / std::sqrt(stats[L + w]) : std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> P(L, inf), left_P(L, inf), right_P(L, inf);
    std::vector<std::int64_t> I(L, -1), left_I(L, -1), right_I(L, -1), cuts(L);
    // Lists of nearest earlier windows as the package keeps them with egress.
    const std::size_t list_length = growing ? 0 : 4;
    std::vector<double> list_P(list_length * L, inf);
    std::vector<std::int64_t> list_I(list_length * L, -1);
    const double *s = stats.data();
    StreamingJoin state{T.data(), filled.data(), s, s + L, s + 2 * L, s + 3 * L, s + 4 * L, kind.data(),
                        weight.data(), carried.data(), P.data(), left_P.data(), right_P.data(), I.data(),
                        left_I.data(), right_I.data(), cuts.data(), 0, 4096, 0.0, m, true, 0,
                        list_length, list_P.data(), list_I.data()};
    k.streaming_append(&state, 1, first);  // the start: every window of the first n points
    const std::size_t length = first + 8;
    std::vector<double> held_values(held_count * length);
    std::vector<std::int64_t> held_window(held_count, -1), held_steps(held_count, 0);
    HeldRows held{held_values.data(), length, held_count, held_window.data(), held_steps.data()};
    std::vector<double> leave(updates), arrive(updates);
    for (std::size_t u = 0; u < updates; ++u) {
        const auto t0 = std::chrono::steady_clock::now();
        state.origin += growing ? 0 : 1;
        while (state.cut_count > 0 && state.cuts[0] < static_cast<std::int64_t>(state.origin)) {
            ++state.cuts;
            --state.cut_count;
        }
        k.streaming_drop(&state, first + u, &held);
        const auto t1 = std::chrono::steady_clock::now();
        k.streaming_append(&state, first + u, first + u + 1);
        const auto t2 = std::chrono::steady_clock::now();
        leave[u] = std::chrono::duration<double>(t1 - t0).count() * 1e6;
        arrive[u] = std::chrono::duration<double>(t2 - t1).count() * 1e6;
    }
    auto report = [](const char *what, std::vector<double> v) {
        double sum = 0;
        for (double x : v)
            sum += x;
        std::sort(v.begin(), v.end());
        std::printf("%-8s mean %8.1f  median %8.1f  p99 %8.1f us\n", what, sum / v.size(), v[v.size() / 2],
                    v[v.size() * 99 / 100]);
    };
    report("leaving", leave);
    report("arriving", arrive);
}
