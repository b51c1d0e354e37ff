// Every instruction set the CPU supports against the portable baseline, bit
// for bit, over lengths that exercise every vector width's leftover lanes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch/kernel_table.hpp"
#include "reference.hpp"
#include "series.hpp"

using namespace velorin_test;
using velorin_dispatch::KernelTable;

namespace {

// Returned by reference because the table's address serves as its identity: wider_sets and the
// choice test compare pointers, which a copy would break.
const KernelTable &baseline() { return velorin_isa_baseline::kernel_table; }

// The wider instruction sets this CPU can run (the baseline is the reference).
std::vector<const KernelTable *> wider_sets() {
    // Unsupported sets are left out because calling their kernels could execute instructions this
    // CPU lacks. On a machine with nothing beyond the baseline the list is empty, so the tests
    // that loop over it alone pass without comparing anything.
    std::vector<const KernelTable *> sets;
    for (const auto &set : velorin_dispatch::instruction_sets())
        if (set.supported && set.table != &baseline())
            sets.push_back(set.table);
    return sets;
}

// Lengths around every vector width (1, 4, 8) and the 8-vector blocks.
const std::size_t kLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 257};

// The size check must come first, since same_bits reads a.size() doubles from both arrays. A
// failed ASSERT leaves only this helper, so the calling test goes on to its next comparison.
// Comparing bits also lets equal NaNs match, which == on doubles would reject.
void expect_same(const std::vector<double> &a, const std::vector<double> &b, const std::string &what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    EXPECT_TRUE(same_bits(a.data(), b.data(), a.size())) << what;
}

// For the integer results, window kinds and partner indices, where == is already exact.
template <typename T>
void expect_equal(const std::vector<T> &a, const std::vector<T> &b, const std::string &what) {
    EXPECT_EQ(a, b) << what;
}

}  // namespace

TEST(InstructionSets, ChoiceHonoursTheRequestAndTheCpu) {
    // Stand-ins for two wider sets (only their addresses matter), so that the
    // choice is tested the same on every architecture.
    static const KernelTable a{}, b{};
    // The widest set comes first and is marked unsupported, so a choice that took the first entry
    // without looking at the flag would return &a instead of &b.
    const std::vector<velorin_dispatch::InstructionSet> only_avx2 = {
        {"avx512", &a, false}, {"avx2", &b, true}, {"baseline", &baseline(), true}};
    EXPECT_EQ(&velorin_dispatch::choose_table(nullptr, only_avx2), &b);
    EXPECT_EQ(&velorin_dispatch::choose_table("", only_avx2), &b);
    // An explicit request wins over a wider supported set: avx2 is available here, yet the
    // baseline must come back.
    EXPECT_EQ(&velorin_dispatch::choose_table("baseline", only_avx2), &baseline());
    try {
        velorin_dispatch::choose_table("avx512", only_avx2);
        FAIL() << "an instruction set the CPU lacks was accepted";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()),
                  "VELORIN_ISA=avx512: this CPU does not support that instruction set (it "
                  "supports avx2, baseline)");
    }
    // A name that is not in the list at all is refused with the same exception type as a listed
    // set the CPU lacks, rather than falling back to another set.
    EXPECT_THROW(velorin_dispatch::choose_table("sse4", only_avx2), std::runtime_error);
    // The real CPU: the chosen set is one it supports.
    bool found = false;
    // Looks for one entry that is both supported and the active table. The comparison is by
    // address, so active_table must hand out one of the listed tables itself.
    for (const auto &set : velorin_dispatch::instruction_sets())
        found = found || (set.supported && set.table == &velorin_dispatch::active_table());
    EXPECT_TRUE(found);
}

TEST(InstructionSets, SingleRowsArePreferredOnAmdFamilies23And25Only) {
    // CPUID leaf-1 signatures: the family is the base family plus, when that
    // reads 15, the extended family (bits 20-27).
    const struct {
        // Worked through for the first row: 0x00800F12 has base family 15 and extended family 8,
        // so the family is 15 + 8 = 23. The Hygon row gives 15 + 9 = 24 and the last row 15 + 0 =
        // 15. For 0x00050654 the base family is 6, so the extended bits are not added.
        const char *vendor;
        std::uint32_t signature;
        bool single;
    } cpus[] = {
        {"AuthenticAMD", 0x00800F12u, true},   // EPYC 7001 (Zen): family 0x17, model 0x01
        {"AuthenticAMD", 0x00830F10u, true},   // EPYC 7002 (Zen 2): family 0x17, model 0x31
        {"AuthenticAMD", 0x00A00F11u, true},   // EPYC 7003 (Zen 3): family 0x19, model 0x01
        {"AuthenticAMD", 0x00A10F11u, true},   // EPYC 9004 (Zen 4): family 0x19, model 0x11
        {"AuthenticAMD", 0x00B00F21u, false},  // family 0x1A (Zen 5), not measured
        {"AuthenticAMD", 0x00100F42u, false},  // family 0x10
        {"HygonGenuine", 0x00900F01u, false},  // family 0x18
        {"GenuineIntel", 0x00050654u, false},  // Xeon (Skylake-SP): family 6
        {"GenuineIntel", 0x00000F17u, false},  // base family 15 without an extension
    };
    for (const auto &cpu : cpus)
        EXPECT_EQ(velorin_dispatch::prefers_single_rows(cpu.vendor, cpu.signature), cpu.single)
            << cpu.vendor << " " << std::hex << cpu.signature;
    // Only the AVX2 walks prefer one row; the portable ones are measured.
    EXPECT_EQ(velorin_dispatch::known_group_rows(baseline()), 0u);
}

TEST(InstructionSets, StatisticsAndDotProductsAreBitIdentical) {
    for (const KernelTable *k : wider_sets()) {
        for (std::size_t n : kLengths) {
            const auto T = awkward(n, static_cast<std::uint32_t>(n), false);
            // Short windows, one just over half the series and one spanning it whole. With n = 8
            // the last two are 5 and 8, and m = n leaves a single window. Short series repeat some
            // lengths, and those longer than the series are skipped below.
            for (std::size_t m : {std::size_t{1}, std::size_t{2}, std::size_t{5}, n / 2 + 1, n}) {
                if (m == 0 || m > n)
                    continue;
                const std::string what = std::string(k->name) + " n=" + std::to_string(n) + " m=" + std::to_string(m);
                const std::size_t L = n - m + 1;
                // Each output holds exactly one value per window, L = n - m + 1. With n = 257 and
                // m = 5 that is 253, which is 31 vectors of eight and 5 left over.
                std::vector<double> mean_a(L), std_a(L), mean_b(L), std_b(L), a(L), b(L);
                k->compute_mean_std(T.data(), mean_a.data(), std_a.data(), n, m);
                baseline().compute_mean_std(T.data(), mean_b.data(), std_b.data(), n, m);
                expect_same(mean_a, mean_b, what + " means");
                expect_same(std_a, std_b, what + " deviations");
                k->compute_squared_sum(T.data(), a.data(), n, m);
                baseline().compute_squared_sum(T.data(), b.data(), n, m);
                expect_same(a, b, what + " squared sums");
                // The query is the last window of T itself, so it needs no second series and the
                // final product is that window's sum of squares.
                k->sliding_dot_product_naive(T.data(), T.data() + n - m, a.data(), n, m);
                baseline().sliding_dot_product_naive(T.data(), T.data() + n - m, b.data(), n, m);
                expect_same(a, b, what + " direct dot products");
                // Compared with the baseline's FFT, not with the direct products above: the two
                // methods round differently, so bit equality can be asked only within one method.
                k->sliding_dot_product_fft(T.data(), T.data() + n - m, a.data(), n, m);
                baseline().sliding_dot_product_fft(T.data(), T.data() + n - m, b.data(), n, m);
                expect_same(a, b, what + " FFT dot products");
            }
        }
    }
}

TEST(InstructionSets, DesignedJoinsAreBitIdentical) {
    // Each shape walks a different number of rows together on the wider set;
    // the baseline walks four at a time throughout.
    const velorin_dispatch::TileShape shapes[] = {{1, 1, 1}, {3, 5, 3}, {8, 16, 2}, {512, 512, 1},
                                                  velorin_dispatch::kDefaultTile};
    for (const KernelTable *k : wider_sets()) {
        // The smallest case, n = 9 with m = 9, has one window and so no partner in the self-join.
        // The second series is n / 2 + 9 long, which makes it longer than the first at n = 9 (13
        // values) and shorter from n = 40 on (29 values).
        for (std::size_t n : {9, 17, 40, 100, 301}) {
            const auto T1 = awkward(n, static_cast<std::uint32_t>(n), false);
            const auto T2 = awkward(n / 2 + 9, static_cast<std::uint32_t>(n + 1), false);
            for (std::size_t m : {2, 4, 9}) {
                if (m > T2.size())
                    continue;
                for (const auto &shape : shapes) {
                    const std::string what = std::string(k->name) + " n=" + std::to_string(n) +
                                             " m=" + std::to_string(m) + " tile " +
                                             std::to_string(shape.rows) + "x" + std::to_string(shape.diagonals) +
                                             " by " + std::to_string(shape.group_rows);
                    // Keeps the tile's rows and diagonals and changes just the row grouping, so
                    // both calls cut the matrix alike. The 512 by 512 shape exceeds the largest
                    // series, 301 values, and so covers it without a cut.
                    const velorin_dispatch::TileShape four{shape.rows, shape.diagonals, 4};
                    const std::size_t L = n - m + 1;
                    std::vector<double> a(L), b(L);
                    k->selfjoin(T1.data(), a.data(), n, m, shape);
                    baseline().selfjoin(T1.data(), b.data(), n, m, four);
                    expect_same(a, b, what + " selfjoin");
                    k->selfjoin_ed(T1.data(), a.data(), n, m, shape);
                    baseline().selfjoin_ed(T1.data(), b.data(), n, m, four);
                    expect_same(a, b, what + " selfjoin_ed");
                    // The AB result has one entry per window of T1, whatever the length of T2,
                    // which is why the self-join buffers of length L fit here too.
                    k->abjoin(T1.data(), T2.data(), a.data(), n, T2.size(), m, shape);
                    baseline().abjoin(T1.data(), T2.data(), b.data(), n, T2.size(), m, four);
                    expect_same(a, b, what + " abjoin");
                    k->abjoin_ed(T1.data(), T2.data(), a.data(), n, T2.size(), m, shape);
                    baseline().abjoin_ed(T1.data(), T2.data(), b.data(), n, T2.size(), m, four);
                    expect_same(a, b, what + " abjoin_ed");
                }
            }
        }
    }
}

TEST(InstructionSets, PackageKernelsAreBitIdentical) {
    for (const KernelTable *k : wider_sets()) {
        for (std::size_t n : {12, 33, 130, 400}) {
            // The gap puts a NaN at n / 2, which spoils the m windows that cover it: for n = 33
            // and m = 8, the windows starting at 9 to 16. B has no gap, so the AB tiles below pair
            // spoiled windows with finite ones.
            const auto T = awkward(n, static_cast<std::uint32_t>(n), true);
            const auto B = awkward(n / 2 + 20, static_cast<std::uint32_t>(n + 7), false);
            for (std::size_t m : {1, 3, 8, 11}) {
                const std::string what = std::string(k->name) + " n=" + std::to_string(n) + " m=" + std::to_string(m);
                const std::size_t L = n - m + 1, LB = B.size() - m + 1;
                // What the tile kernels take as input: a series as long as the source, five
                // statistics per window and one kind byte per window.
                struct Prepared {
                    std::vector<double> filled, stats;
                    std::vector<std::uint8_t> kind;
                };
                auto prepare = [&](const KernelTable &t, const std::vector<double> &S) {
                    const std::size_t W = S.size() - m + 1;
                    Prepared p{std::vector<double>(S.size()), std::vector<double>(5 * W), std::vector<std::uint8_t>(W)};
                    t.centred_window_statistics(S.data(), p.filled.data(), p.stats.data(), p.kind.data(), S.size(), m);
                    return p;
                };
                // Each table prepares its own inputs and later runs its tiles on them. These are
                // compared first, so a tile mismatch without a mismatch here points at the tile
                // kernel rather than at the preparation.
                const Prepared pa = prepare(*k, T), pb = prepare(baseline(), T);
                const Prepared qa = prepare(*k, B), qb = prepare(baseline(), B);
                expect_same(pa.filled, pb.filled, what + " filled");
                expect_same(pa.stats, pb.stats, what + " statistics");
                expect_equal(pa.kind, pb.kind, what + " kinds");
                std::vector<double> a(L), b(L);
                // The query is the window starting at 1. It needs m + 1 <= n, and the tightest
                // case, n = 12 with m = 11, ends exactly on the last value.
                k->distance_profile(T.data() + 1, T.data(), a.data(), m, n, true);
                baseline().distance_profile(T.data() + 1, T.data(), b.data(), m, n, true);
                expect_same(a, b, what + " distance profile");
                for (bool normalize : {true, false}) {
                    // Size 5 gives many tiles with short remainders: L = 26 ends in a tile of a
                    // single row. Size L puts the whole matrix in one tile.
                    for (std::size_t size : {std::size_t{5}, std::size_t{64}, L}) {
                        for (std::size_t r0 = 0; r0 < L; r0 += size) {
                            const std::size_t r1 = std::min(L, r0 + size);
                            // Columns start at the row tile, so tiles wholly below the diagonal
                            // are not visited. Each call reports bests for its rows and for its
                            // columns, which is how a pair serves both of its windows.
                            for (std::size_t c0 = r0; c0 < L; c0 += size) {
                                const std::size_t c1 = std::min(L, c0 + size);
                                // Every depth of the walk against the baseline's four rows.
                                const std::size_t depth = 1 + (r0 / size + c0 / size) % 4;
                                // Fresh buffers for each tile, indexed from the tile's own corner,
                                // so results are compared tile by tile and not merged into a
                                // profile.
                                std::vector<double> rd_a(r1 - r0), cd_a(c1 - c0), rd_b(r1 - r0), cd_b(c1 - c0);
                                std::vector<std::int64_t> ri_a(r1 - r0), ci_a(c1 - c0), ri_b(r1 - r0), ci_b(c1 - c0);
                                // Both calls get the same tile bounds and options; beyond the
                                // inputs prepared above, just the depth differs. With size 5, r0 =
                                // 5 and c0 = 15 give 1 + (1 + 3) % 4 = 1, and the next column tile
                                // gives 2. A single tile of size L runs at depth 1.
                                k->selfjoin_tile(pa.filled.data(), pa.stats.data(), pa.kind.data(), rd_a.data(),
                                                 ri_a.data(), cd_a.data(), ci_a.data(), n, m, normalize, r0, r1, c0, c1, nullptr, size == 64 ? 9 : 0,
                                                 depth);
                                baseline().selfjoin_tile(pb.filled.data(), pb.stats.data(), pb.kind.data(), rd_b.data(),
                                                         ri_b.data(), cd_b.data(), ci_b.data(), n, m, normalize, r0, r1, c0, c1, nullptr, size == 64 ? 9 : 0,
                                                         4);
                                const std::string tile = what + " tile " + std::to_string(r0) + "," + std::to_string(c0);
                                expect_same(rd_a, rd_b, tile + " rows");
                                expect_same(cd_a, cd_b, tile + " columns");
                                // Equal distances do not imply equal partners. Repeats and flat
                                // stretches in the data produce ties, and every set must settle
                                // them on the same window.
                                expect_equal(ri_a, ri_b, tile + " row partners");
                                expect_equal(ci_a, ci_b, tile + " column partners");
                            }
                            // The AB join is cut by rows only: each strip meets all LB windows of
                            // B, so its column results are as long as B's profile.
                            std::vector<double> rd_a(r1 - r0), cd_a(LB), rd_b(r1 - r0), cd_b(LB);
                            std::vector<std::int64_t> ri_a(r1 - r0), ci_a(LB), ri_b(r1 - r0), ci_b(LB);
                            k->abjoin_tile(pa.filled.data(), pa.stats.data(), pa.kind.data(), qa.filled.data(),
                                           qa.stats.data(), qa.kind.data(), rd_a.data(), ri_a.data(), cd_a.data(),
                                           ci_a.data(), n, B.size(), m, normalize, r0, r1, 0, LB, nullptr,
                                           1 + (r0 / size) % 4);
                            baseline().abjoin_tile(pb.filled.data(), pb.stats.data(), pb.kind.data(), qb.filled.data(),
                                                   qb.stats.data(), qb.kind.data(), rd_b.data(), ri_b.data(), cd_b.data(),
                                                   ci_b.data(), n, B.size(), m, normalize, r0, r1, 0, LB, nullptr, 4);
                            expect_same(rd_a, rd_b, what + " AB rows");
                            expect_same(cd_a, cd_b, what + " AB columns");
                            expect_equal(ri_a, ri_b, what + " AB row partners");
                            expect_equal(ci_a, ci_b, what + " AB column partners");
                        }
                    }
                }
            }
        }
    }
}

TEST(InstructionSets, DesignedJoinsGiveTheReferenceBits) {
    // Ordinary data and data with constant windows (NaN and infinite scores,
    // where the row maximum's order decides), on every instruction set and
    // several tile shapes.
    std::vector<const KernelTable *> sets = wider_sets();
    // The expected values come from the scalar reference here, so the baseline is under test as
    // well, and the test still checks something on a CPU without wider sets.
    sets.push_back(&baseline());
    for (const KernelTable *k : sets) {
        for (std::size_t n : {10, 37, 150, 333}) {
            for (bool flat : {false, true}) {
                // The flat stretch is n / 6 values long, so the size decides whether constant
                // windows exist. n = 150 has 25 equal values, hence 17 constant windows at m = 9;
                // n = 37 has 6, enough for m = 4 but not for 9; n = 10 has one, so none at these
                // lengths.
                const auto T1 = flat ? awkward(n, 3, false) : random_walk(n, 3);
                const auto T2 = flat ? awkward(n / 2 + 12, 4, false) : random_walk(n / 2 + 12, 4);
                for (std::size_t m : {2, 4, 9}) {
                    for (bool znorm : {true, false}) {
                        const std::string what = std::string(k->name) + " n=" + std::to_string(n) +
                                                 " m=" + std::to_string(m) + (flat ? " flat" : "") +
                                                 (znorm ? " znorm" : " raw");
                        // Computed once per data set, window length and distance, outside the
                        // shape loop: the tile shape must not influence the result, so every shape
                        // is held to the same bits.
                        const auto want_self = designed_selfjoin(T1, m, znorm);
                        const auto want_ab = designed_abjoin(T1, T2, m, znorm);
                        for (velorin_dispatch::TileShape shape : {velorin_dispatch::TileShape{2, 3},
                                                                  velorin_dispatch::TileShape{7, 9, 1},
                                                                  velorin_dispatch::TileShape{512, 512, 3},
                                                                  velorin_dispatch::kDefaultTile}) {
                            // One buffer serves both joins, since each returns one value per
                            // window of T1. The flag picks the kernel from the table, the _ed one
                            // for raw distances, to match the reference computed with the same
                            // flag.
                            std::vector<double> P(want_self.size());
                            (znorm ? k->selfjoin : k->selfjoin_ed)(T1.data(), P.data(), n, m, shape);
                            expect_same(P, want_self, what + " self");
                            (znorm ? k->abjoin : k->abjoin_ed)(T1.data(), T2.data(), P.data(), n, T2.size(), m, shape);
                            expect_same(P, want_ab, what + " ab");
                        }
                    }
                }
            }
        }
    }
}
