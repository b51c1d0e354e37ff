// Pair evaluations per second of the joins for a range of tile shapes, on the
// instruction set chosen at start-up (VELORIN_ISA picks another), to pick the
// default (kDefaultTile in kernels/kernel_table.hpp); then the package's
// self-join tiles, a whole self-join tile by tile on one thread, for a few
// tile sizes. Without Python in the way, so that profilers see the kernels.
// Usage: tile_sweep [n] [m] [--package-only | --summary]
// --summary: the designed z-normalized selfjoin at its default tile and the
// package's tiles of 16384 windows, the pair the user-facing ratio compares.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "dispatch/kernel_table.hpp"

// The mode is read from the third argument alone, so n and m must be given before a flag.
// --summary prints its comparison and returns, --package-only stops after the table of tile sizes,
// and otherwise the sweep of tile shapes follows that table. n must be at least m, because the
// window count below is an unsigned difference.
int main(int argc, char **argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1 << 16;
    const std::size_t m = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 128;
    // A fixed seed, so that repeated runs of one build time the same series.
    std::mt19937_64 rng(1);
    std::normal_distribution<double> normal;
    std::vector<double> T(n);
    double level = 0;
    for (auto &x : T)
        x = level += normal(rng);
    // e is a quarter of the window, rounded up. The self-join counts the diagonals e + 1 .. L - 1,
    // which hold L - e - 1 down to 1 pairs, hence the triangular sum. With the defaults, L = 65409
    // and e = 32, which gives 65376 * 65377 / 2, about 2.14e9 pairs. The AB-join has no such zone
    // and counts all L * L.
    const std::size_t L = n - m + 1, e = (m + 3) / 4;
    std::vector<double> P(L);
    const double self_pairs = double(L - e - 1) * double(L - e) / 2, ab_pairs = double(L) * L;

    const velorin_dispatch::KernelTable &k = velorin_dispatch::active_table();
    std::printf("instruction set: %s\n", k.name);
    const bool package_only = argc > 3 && std::strcmp(argv[3], "--package-only") == 0;
    const bool summary = argc > 3 && std::strcmp(argv[3], "--summary") == 0;

    auto seconds_of = [](auto &&run) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    // Prepared once, outside every timed run: the tile kernel reads these arrays, while the
    // designed joins are handed the raw series.
    std::vector<double> filled(n), stats(5 * L);
    std::vector<std::uint8_t> kind(L);
    k.centred_window_statistics(T.data(), filled.data(), stats.data(), kind.data(), n, m);
    const std::size_t chosen = velorin_dispatch::active_group_rows();
    std::printf("rows walked together: %zu (chosen at start-up)\n", chosen);
    if (summary) {
        // Each depth is timed twice with the others in between, so a drift in clock speed shows up
        // as a difference between its two lines.
        for (int round = 0; round < 6; ++round) {
            const std::size_t rows = std::size_t{1} << (2 - round % 3);  // 4, 2, 1, 4, 2, 1
            const velorin_dispatch::TileShape shape{velorin_dispatch::kDefaultTile.rows,
                                                    velorin_dispatch::kDefaultTile.diagonals, rows};
            const double designed = self_pairs / seconds_of([&] { k.selfjoin(T.data(), P.data(), n, m, shape); }) / 1e9;
            // Capped at L so that a short series gives one tile. With the defaults the tiles start
            // at 0, 16384, 32768 and 49152, and the last one is clipped to 16257 windows.
            const std::size_t size = std::min<std::size_t>(16384, L);
            std::vector<double> rd(size), cd(size);
            std::vector<std::int64_t> ri(size), ci(size);
            const double tiles = self_pairs / seconds_of([&] {
                // Column tiles start at the row tile, so only tiles on or above the main diagonal
                // run: 10 instead of 16 with the defaults.
                for (std::size_t r0 = 0; r0 < L; r0 += size)
                    for (std::size_t c0 = r0; c0 < L; c0 += size)
                        k.selfjoin_tile(filled.data(), stats.data(), kind.data(), rd.data(), ri.data(),
                                        cd.data(), ci.data(), n, m, true, r0, std::min(r0 + size, L), c0,
                                        std::min(c0 + size, L), nullptr, 0, rows);
            }) / 1e9;
            std::printf("%zu rows: designed selfjoin %.3f, package tiles %.3f (1e9 pairs/s), ratio %.2f\n", rows,
                        designed, tiles, tiles / designed);
        }
        return 0;
    }
    const std::size_t depth = chosen;
    std::printf("%6s %12s %12s  (package self-join tiles, 1e9 pairs/s)\n", "tile", "z-norm", "raw");
    // The last size, L, covers the whole join with a single tile.
    for (std::size_t size : {std::size_t{1024}, std::size_t{4096}, std::size_t{16384}, L}) {
        // Sized for one tile and reused by the next; the results are never merged into a whole
        // profile, as only the time matters here.
        std::vector<double> rd(size), cd(size);
        std::vector<std::int64_t> ri(size), ci(size);
        double rate[2];
        // Runs 1, then 0, so that rate[0] is z-normalized and rate[1] raw, in the order of the
        // table's columns. The counter must be signed, as the loop ends at -1.
        for (int normalize = 1; normalize >= 0; --normalize) {
            rate[1 - normalize] = self_pairs / seconds_of([&] {
                for (std::size_t r0 = 0; r0 < L; r0 += size)
                    for (std::size_t c0 = r0; c0 < L; c0 += size)
                        k.selfjoin_tile(filled.data(), stats.data(), kind.data(), rd.data(), ri.data(),
                                        cd.data(), ci.data(), n, m, normalize == 1, r0,
                                        std::min(r0 + size, L), c0, std::min(c0 + size, L), nullptr, 0, depth);
            }) / 1e9;
        }
        std::printf("%6zu %12.3f %12.3f\n", size, rate[0], rate[1]);
    }
    if (package_only)
        return 0;
    std::printf("%6s %6s %12s %12s %12s %12s  (1e9 pairs/s)\n", "rows", "diags", "selfjoin",
                "selfjoin_ed", "abjoin", "abjoin_ed");
    for (std::size_t rows : {64, 128, 256, 512}) {
        for (std::size_t diags : {128, 256, 512, 1024, 2048}) {
            const velorin_dispatch::TileShape tile{rows, diags, chosen};
            // Takes the pair count as an argument because self-joins and AB-joins divide different
            // totals by their time.
            auto rate = [&](auto &&run, double pairs) {
                const auto t0 = std::chrono::steady_clock::now();
                run();
                const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
                return pairs / dt.count() / 1e9;
            };
            const double a = rate([&] { k.selfjoin(T.data(), P.data(), n, m, tile); }, self_pairs);
            const double b = rate([&] { k.selfjoin_ed(T.data(), P.data(), n, m, tile); }, self_pairs);
            // The series is joined with itself as if it were two, so its trivial matches are
            // evaluated too and ab_pairs is the right count.
            const double c = rate([&] { k.abjoin(T.data(), T.data(), P.data(), n, n, m, tile); }, ab_pairs);
            const double d = rate([&] { k.abjoin_ed(T.data(), T.data(), P.data(), n, n, m, tile); }, ab_pairs);
            std::printf("%6zu %6zu %12.3f %12.3f %12.3f %12.3f\n", rows, diags, a, b, c, d);
        }
    }
}
