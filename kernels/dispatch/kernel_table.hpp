// The kernels of each instruction set as a table, and the choice among them.
//
// Compiled for the portable baseline only: nothing here may execute an
// instruction that some x86-64 CPU lacks. Each instruction set's build defines
// its own `kernel_table` (kernel_table.cpp); the dispatcher picks one once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velorin_kernels.hpp"

namespace velorin_dispatch {

// Tiles of rows x diagonals in which the designed joins walk the pairwise
// matrix, and the rows walked together (1 to 4); results depend on none of
// them (tests and benchmarks sweep them).
struct TileShape {
    std::size_t rows;
    std::size_t diagonals;
    std::size_t group_rows = 4;
};

inline constexpr TileShape kDefaultTile{512, 512};

// A kernel whose table entry has its public signature is typed from that
// declaration (written once, in kernel_declarations.inc); only the designed
// joins' entries differ, by the tile shape the forwarders pass.
struct KernelTable {
    const char *name;  // "avx512", "avx2", "neon" or "baseline"
    decltype(&::compute_mean_std) compute_mean_std;
    decltype(&::compute_squared_sum) compute_squared_sum;
    decltype(&::sliding_dot_product_naive) sliding_dot_product_naive;
    decltype(&::sliding_dot_product_fft) sliding_dot_product_fft;
    void (*selfjoin)(const double *, double *, std::size_t, std::size_t, TileShape);
    void (*abjoin)(const double *, const double *, double *, std::size_t, std::size_t,
                   std::size_t, TileShape);
    void (*selfjoin_ed)(const double *, double *, std::size_t, std::size_t, TileShape);
    void (*abjoin_ed)(const double *, const double *, double *, std::size_t, std::size_t,
                      std::size_t, TileShape);
    decltype(&::centred_window_statistics) centred_window_statistics;
    decltype(&::fill_series_gaps) fill_series_gaps;
    decltype(&::centred_window_statistics_part) centred_window_statistics_part;
    decltype(&::distance_profile) distance_profile;
    decltype(&::window_shapes) window_shapes;
    decltype(&::shaped_distance_profile) shaped_distance_profile;
    decltype(&::pair_distances) pair_distances;
    decltype(&::shaped_pair_distances) shaped_pair_distances;
    decltype(&::carry_pair_bounds) carry_pair_bounds;
    decltype(&::diagonal_candidates) diagonal_candidates;
    decltype(&::selfjoin_tile) selfjoin_tile;
    decltype(&::abjoin_tile) abjoin_tile;
    decltype(&::streaming_append) streaming_append;
    decltype(&::streaming_drop) streaming_drop;
    decltype(&::multi_selfjoin_rows) multi_selfjoin_rows;
    decltype(&::multi_selfjoin_upper) multi_selfjoin_upper;
    decltype(&::nearest_neighbours_rows) nearest_neighbours_rows;
    decltype(&::nearest_neighbours_upper) nearest_neighbours_upper;
};

// The instruction sets, best first, and whether this CPU and its operating
// system can run each.
struct InstructionSet {
    const char *name;
    const KernelTable *table;
    bool supported;
};
std::vector<InstructionSet> instruction_sets();

// The choice for a VELORIN_ISA value (null or empty: the best supported one).
// Throws std::runtime_error for an unknown name or one this CPU lacks.
const KernelTable &choose_table(const char *requested, const std::vector<InstructionSet> &sets);

// The table chosen once, at the first call, from VELORIN_ISA and the CPU.
const KernelTable &active_table();

// Rows per group of the walks: VELORIN_WALK_ROWS (1 to 4) when set,
// otherwise the depth known for the CPU and the table, otherwise the fastest
// depth of the active table on a short join, measured once at the first
// call, where only a clearly faster depth displaces the default one. Results
// do not depend on it.
std::size_t active_group_rows();
// The depth known for this CPU and table (0: not known, to be measured).
std::size_t known_group_rows(const KernelTable &table);
// Whether a CPU (its CPUID vendor string and leaf-1 signature) walks one row
// at a time by preference.
bool prefers_single_rows(const std::string &vendor, std::uint32_t signature);
std::size_t measure_group_rows(const KernelTable &table);

}  // namespace velorin_dispatch

namespace velorin_isa_avx512 {
extern const velorin_dispatch::KernelTable kernel_table;
}
namespace velorin_isa_avx2 {
extern const velorin_dispatch::KernelTable kernel_table;
}
namespace velorin_isa_baseline {
extern const velorin_dispatch::KernelTable kernel_table;
}
namespace velorin_isa_neon {
extern const velorin_dispatch::KernelTable kernel_table;
}
