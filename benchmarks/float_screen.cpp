// A prototype, not part of the build: would screening the z-normalized
// self-join in single precision (twice the lanes per vector) and deciding in
// double pay, on random walks and on periodic series alike?
//
// The join is walked by diagonals twice with the same recurrence: the
// centred covariance carried in double, and carried in float (restarted from
// the double value every `restart` steps, so its drift stays bounded). For
// every pair it records how far the float correlation strays from the double
// one (the band a screen would need), and for every row how many columns come
// within that band of the row's best float correlation: each of those would
// have to be scored again in double, so this count is the screen's price.
// It prints both walks' speed (the float walk only screens: it keeps each
// row's best and nothing else) beside those counts.
//
// Build and run (the flags of the package's AVX2 kernels):
//   g++ -std=c++17 -O3 -mavx2 -mfma -ffp-contract=off benchmarks/float_screen.cpp -o /tmp/float_screen
//   /tmp/float_screen [n] [m] [restart]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Statistics {
    std::vector<double> mean, inv, df, dg;
};

// Mean and 1 / norm of every window (two passes, precise enough for a
// prototype), and the centred recurrence's increments.
Statistics statistics(const std::vector<double> &T, std::size_t m) {
    const std::size_t L = T.size() - m + 1;
    Statistics s{std::vector<double>(L), std::vector<double>(L), std::vector<double>(L), std::vector<double>(L)};
    for (std::size_t i = 0; i < L; ++i) {
        double sum = 0.0;
        for (std::size_t t = 0; t < m; ++t)
            sum += T[i + t];
        s.mean[i] = sum / double(m);
        double sq = 0.0;
        for (std::size_t t = 0; t < m; ++t)
            sq += (T[i + t] - s.mean[i]) * (T[i + t] - s.mean[i]);
        s.inv[i] = 1.0 / std::sqrt(sq);
        if (i > 0) {
            s.df[i] = 0.5 * (T[i + m - 1] - T[i - 1]);
            s.dg[i] = (T[i + m - 1] - s.mean[i]) + (T[i - 1] - s.mean[i - 1]);
        }
    }
    return s;
}

double covariance(const std::vector<double> &T, const Statistics &s, std::size_t i, std::size_t j, std::size_t m) {
    double c = 0.0;
    for (std::size_t t = 0; t < m; ++t)
        c += (T[i + t] - s.mean[i]) * (T[j + t] - s.mean[j]);
    return c;
}

struct Walk {
    double seconds = 0.0;
    std::vector<double> best;  // per row: the best correlation
};

// Every diagonal d > zone, in bands of 64 neighbouring diagonals (one lane
// each, so the compiler vectorizes across them), the carried covariance in
// type F restarted from a direct value every `restart` rows;
// `visit(i, j, corr)`, when given, sees every pair.
template <typename F, bool kVisit = false, typename Visit = int>
Walk walk(const std::vector<double> &T, const Statistics &s, std::size_t m, std::size_t zone, std::size_t restart,
          Visit &&visit = 0) {
    constexpr std::size_t kBand = 64;
    const std::size_t L = T.size() - m + 1;
    std::vector<F> df(s.df.begin(), s.df.end()), dg(s.dg.begin(), s.dg.end()), inv(s.inv.begin(), s.inv.end());
    Walk w;
    std::vector<F> best(L, F(-2));
    F c[kBand];
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t d0 = zone + 1; d0 < L; d0 += kBand) {
        for (std::size_t i = 0; i + d0 < L; ++i) {
            const std::size_t width = std::min(kBand, L - d0 - i), j0 = i + d0;
            if (i % restart == 0) {
                for (std::size_t b = 0; b < width; ++b)
                    c[b] = F(covariance(T, s, i, j0 + b, m));
            } else {
                const F a = df[i], g = dg[i];
                for (std::size_t b = 0; b < width; ++b)
                    c[b] = c[b] + a * dg[j0 + b] + df[j0 + b] * g;
            }
            // Separate loops with selects, so that each vectorizes (a running
            // std::max would not, without -ffast-math).
            const F row_inv = inv[i];
            F corr[kBand], lanes[16];
            for (std::size_t b = 0; b < width; ++b)
                corr[b] = c[b] * row_inv * inv[j0 + b];
            for (std::size_t b = 0; b < width; ++b)
                best[j0 + b] = best[j0 + b] > corr[b] ? best[j0 + b] : corr[b];
            for (std::size_t k = 0; k < 16; ++k)
                lanes[k] = F(-2);
            std::size_t b = 0;
            for (; b + 16 <= width; b += 16)
                for (std::size_t k = 0; k < 16; ++k)
                    lanes[k] = lanes[k] > corr[b + k] ? lanes[k] : corr[b + k];
            F row_best = best[i];
            for (; b < width; ++b)
                row_best = row_best > corr[b] ? row_best : corr[b];
            for (std::size_t k = 0; k < 16; ++k)
                row_best = row_best > lanes[k] ? row_best : lanes[k];
            best[i] = row_best;
            if constexpr (kVisit)
                for (std::size_t b = 0; b < width; ++b)
                    visit(i, j0 + b, double(c[b] * row_inv * inv[j0 + b]));
        }
    }
    w.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    w.best.assign(best.begin(), best.end());
    return w;
}

std::vector<double> series(const std::string &kind, std::size_t n, std::mt19937_64 &rng) {
    std::normal_distribution<double> normal;
    std::vector<double> T(n);
    double level = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        if (kind == "walk")
            T[t] = level += normal(rng);
        else  // a heartbeat-like repeat every 250 points, small noise: many near-equal matches
            T[t] = std::exp(-0.5 * std::pow(double(t % 250) - 60.0, 2) / 16.0) * 5.0 +
                   std::sin(double(t) * 2.0 * M_PI / 250.0) + 0.05 * normal(rng);
    }
    return T;
}

}  // namespace

int main(int argc, char **argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1 << 12;  // the pairs are kept: n^2 doubles
    const std::size_t m = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100;
    const std::size_t restart = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 256;
    const std::size_t zone = (m + 3) / 4, L = n - m + 1;
    std::mt19937_64 rng(7);
    std::printf("n = %zu, m = %zu, float values restarted every %zu steps\n", n, m, restart);
    for (const std::string kind : {"walk", "periodic"}) {
        const auto T = series(kind, n, rng);
        const Statistics s = statistics(T, m);
        // The double walk, and every pair's correlation kept for comparison.
        std::vector<double> pair_double(L * L, 0.0);
        walk<double, true>(T, s, m, zone, restart, [&](std::size_t i, std::size_t j, double c) {
            pair_double[i * L + j] = c;
        });
        double band = 0.0;
        const Walk in_float = walk<float, true>(T, s, m, zone, restart, [&](std::size_t i, std::size_t j, double c) {
            band = std::max(band, std::fabs(c - pair_double[i * L + j]));
        });
        // Pure speed: each walk once more, visiting nothing.
        const Walk fast_double = walk<double>(T, s, m, zone, restart);
        const Walk fast_float = walk<float>(T, s, m, zone, restart);
        // The screen's price: columns within twice the largest stray of a
        // row's best float correlation (both sides of the pair count).
        const double reach = 2.0 * band;
        std::size_t within = 0;
        std::vector<std::size_t> per_row(L, 0);
        walk<float, true>(T, s, m, zone, restart, [&](std::size_t i, std::size_t j, double c) {
            if (c >= in_float.best[i] - reach)
                ++per_row[i];
            if (c >= in_float.best[j] - reach)
                ++per_row[j];
        });
        for (std::size_t r : per_row)
            within += r;
        std::vector<std::size_t> sorted = per_row;
        std::sort(sorted.begin(), sorted.end());
        const double pairs = double(L - zone - 1) * double(L - zone) / 2.0;
        std::printf("%-8s largest float stray %.2e; rescored per row: mean %.1f, median %zu, 99th %zu, max %zu; "
                    "walks (as the compiler vectorizes them): double %.2f ns/pair, float %.2f ns/pair\n",
                    kind.c_str(), band, double(within) / double(L), sorted[L / 2], sorted[L * 99 / 100],
                    sorted.back(), fast_double.seconds / pairs * 1e9, fast_float.seconds / pairs * 1e9);
    }
}
