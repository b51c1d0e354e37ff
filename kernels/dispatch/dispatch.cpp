// The exported kernels: each calls the instruction set chosen once, at the
// first call. Compiled for the architecture's portable baseline, so that
// choosing runs on any CPU of it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch/kernel_table.hpp"
#include "velorin_kernels.hpp"

#if defined(__x86_64__) || defined(_M_X64)
#define VELORIN_X86_64 1
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#elif defined(__aarch64__) || defined(_M_ARM64)
#define VELORIN_ARM64 1
#endif

namespace velorin_dispatch {
namespace {

#if VELORIN_X86_64
// CPUID and XGETBV directly, not a compiler's built-ins: the same on GCC,
// Clang and MSVC. A set counts only when the CPU has its instructions and the
// operating system saves its registers (XCR0): a CPU with AVX-512 under a
// kernel that does not is told apart.
struct Registers {
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
};

Registers cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
    Registers r;
#if defined(_MSC_VER)
    int out[4];
    __cpuidex(out, static_cast<int>(leaf), static_cast<int>(subleaf));
    r = {static_cast<std::uint32_t>(out[0]), static_cast<std::uint32_t>(out[1]), static_cast<std::uint32_t>(out[2]),
         static_cast<std::uint32_t>(out[3])};
#else
    __cpuid_count(leaf, subleaf, r.a, r.b, r.c, r.d);
#endif
    return r;
}

std::uint64_t enabled_state() {
#if defined(_MSC_VER)
    return _xgetbv(0);
#else
    std::uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<std::uint64_t>(high) << 32) | low;
#endif
}

bool bit(std::uint32_t value, int position) { return (value >> position) & 1u; }

struct Features {
    bool avx2_fma = false, avx512 = false;
};

Features detect() {
    Features f;
    if (cpuid(0, 0).a < 7)
        return f;
    const Registers one = cpuid(1, 0), seven = cpuid(7, 0);
    if (!bit(one.c, 27))  // OSXSAVE: without it, XGETBV itself is not there
        return f;
    const std::uint64_t state = enabled_state();
    const bool avx_state = (state & 0x6) == 0x6;      // SSE and AVX registers saved
    const bool avx512_state = (state & 0xe6) == 0xe6;  // ... and the opmask and ZMM registers
    f.avx2_fma = avx_state && bit(one.c, 28) && bit(one.c, 12) && bit(seven.b, 5);
    f.avx512 = f.avx2_fma && avx512_state && bit(seven.b, 16) && bit(seven.b, 17) && bit(seven.b, 31);
    return f;
}
#endif

std::string names_of(const std::vector<InstructionSet> &sets, bool only_supported) {
    std::string names;
    for (const auto &set : sets) {
        if (only_supported && !set.supported)
            continue;
        names += (names.empty() ? "" : ", ") + std::string(set.name);
    }
    return names;
}

}  // namespace

std::vector<InstructionSet> instruction_sets() {
#if VELORIN_X86_64
    const Features f = detect();
    return {{"avx512", &velorin_isa_avx512::kernel_table, f.avx512},
            {"avx2", &velorin_isa_avx2::kernel_table, f.avx2_fma},
            {"baseline", &velorin_isa_baseline::kernel_table, true}};
#elif VELORIN_ARM64
    // NEON (Advanced SIMD) is part of every ARMv8-A CPU.
    return {{"neon", &velorin_isa_neon::kernel_table, true},
            {"baseline", &velorin_isa_baseline::kernel_table, true}};
#else
    return {{"baseline", &velorin_isa_baseline::kernel_table, true}};
#endif
}

const KernelTable &choose_table(const char *requested, const std::vector<InstructionSet> &sets) {
    const std::string wanted = requested ? requested : "";
    for (const auto &set : sets) {
        if (wanted.empty() ? !set.supported : wanted != set.name)
            continue;
        if (!set.supported)
            throw std::runtime_error("VELORIN_ISA=" + wanted +
                                     ": this CPU does not support that instruction set (it supports " +
                                     names_of(sets, true) + ")");
        return *set.table;
    }
    throw std::runtime_error("VELORIN_ISA=" + wanted + ": unknown instruction set (expected one of " +
                             names_of(sets, false) + ")");
}

const KernelTable &active_table() {
    // Chosen once; a failed choice is not kept, so every call reports it.
    static const KernelTable &table = choose_table(std::getenv("VELORIN_ISA"), instruction_sets());
    return table;
}

// AMD's families 23 (Zen, Zen 2) and 25 (Zen 3; Zen 4 too, which runs the
// AVX-512 walks unless told otherwise). On a first-generation EPYC one row
// at a time walks long series 20-30 % faster than groups of two or four
// (their row constants spill from AVX2's 16 registers, and the shift between
// rows crosses the vector's 128-bit halves, which these cores do in several
// operations); on a Zen 3 EPYC four rows are 15-30 % slower than one, and two
// no faster than one.
bool prefers_single_rows(const std::string &vendor, std::uint32_t signature) {
    const std::uint32_t base = (signature >> 8) & 0xfu;
    const std::uint32_t family = base == 0xfu ? base + ((signature >> 20) & 0xffu) : base;
    return vendor == "AuthenticAMD" && (family == 0x17u || family == 0x19u);
}

// The depth known to be the fastest for this CPU and table, without
// measuring; 0 when not known. A known depth is not measured against: on a
// shared host the start-up measurement (a few milliseconds a depth) is at
// the mercy of the neighbours' load, and on a Zen 3 EPYC it took four rows
// in 5 of 20 processes even when four rows had to be 3 % faster to be taken.
// The preference is the AVX2 walks' (their registers and shifts); the
// portable walks on the same cores gain a little from deeper groups, and
// are measured.
std::size_t known_group_rows(const KernelTable &table) {
#if VELORIN_X86_64
    if (&table != &velorin_isa_avx2::kernel_table)
        return 0;
    const Registers id = cpuid(0, 0);
    char vendor[12];
    std::memcpy(vendor, &id.b, 4);
    std::memcpy(vendor + 4, &id.d, 4);
    std::memcpy(vendor + 8, &id.c, 4);
    if (id.a >= 1 && prefers_single_rows(std::string(vendor, 12), cpuid(1, 0).a))
        return 1;
#else
    (void)table;
#endif
    return 0;
}

std::size_t measure_group_rows(const KernelTable &table) {
    // A random walk of a few thousand points, and on it the walk every join
    // shares (the designed AB-join; the package's tiles walk the same groups
    // with a judge on top) over a square of 1024 x 1024 pairs: about two
    // milliseconds, long enough to tell the depths apart and short enough to
    // pay once. Not the package's tile itself: a fresh tile judges most of
    // its first thousand rows' candidates (every best starts empty), and
    // that work, which the groups share, hides the walk's own speed; on long
    // series a tile's bests settle early and the walk is what is left (on a
    // first-generation EPYC a 1024 x 1024 tile read four rows 5-7 % faster,
    // a 16384 x 16384 one 27-30 % slower).
    // One unmeasured run first (the process's first touches of the buffers
    // and the clock's ramp would otherwise count against the depth measured
    // first), then the depths in turn, three rounds, best of three each: an
    // interruption or a change of clock then falls on one run, not on a
    // depth's best. Another depth replaces the default one only when 3 %
    // faster, so that a busy spell (which evens the depths out) keeps it.
    constexpr std::size_t side = 1024, m = 64, n = 2 * side + m - 1;
    std::vector<double> T(n), P(side);
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    double level = 0.0;
    for (double &x : T) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        x = level += static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5;
    }
    auto seconds_at = [&](std::size_t rows) {
        const auto start = std::chrono::steady_clock::now();
        table.abjoin(T.data(), T.data() + side, P.data(), side + m - 1, side + m - 1, m,
                     TileShape{kDefaultTile.rows, kDefaultTile.diagonals, rows});
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    constexpr std::size_t depths[] = {4, 2, 1};
    double seconds[3];
    const std::size_t incumbent = kDefaultTile.group_rows;
    seconds_at(incumbent);
    for (int round = 0; round < 3; ++round)
        for (std::size_t d = 0; d < 3; ++d) {
            const double s = seconds_at(depths[d]);
            seconds[d] = round == 0 ? s : std::min(seconds[d], s);
        }
    const std::size_t first = static_cast<std::size_t>(std::find(depths, depths + 3, incumbent) - depths);
    std::size_t best = first;
    for (std::size_t d = 0; d < 3; ++d)
        if (d != first && seconds[d] < 0.97 * seconds[best])
            best = d;
    return depths[best];
}

namespace {
std::size_t choose_group_rows() {
    const char *requested = std::getenv("VELORIN_WALK_ROWS");
    if (requested && *requested) {
        const std::string wanted = requested;
        if (wanted.size() == 1 && wanted[0] >= '1' && wanted[0] <= '4')
            return static_cast<std::size_t>(wanted[0] - '0');
        throw std::runtime_error("VELORIN_WALK_ROWS=" + wanted + ": expected 1, 2, 3 or 4");
    }
    const KernelTable &table = active_table();
    const std::size_t known = known_group_rows(table);
    return known ? known : measure_group_rows(table);
}
}  // namespace

std::size_t active_group_rows() {
    static const std::size_t rows = choose_group_rows();
    return rows;
}

}  // namespace velorin_dispatch

using velorin_dispatch::active_group_rows;
using velorin_dispatch::active_table;
using velorin_dispatch::kDefaultTile;
using velorin_dispatch::TileShape;

namespace {
// The designed joins' tiles with the depth chosen at start-up.
TileShape default_tile() { return {kDefaultTile.rows, kDefaultTile.diagonals, active_group_rows()}; }
std::size_t depth_or_chosen(std::size_t group_rows) { return group_rows ? group_rows : active_group_rows(); }
}  // namespace

const char *kernel_instruction_set() {
    const char *name = active_table().name;
    active_group_rows();  // chosen with the instruction set, so that a bad request fails as early
    return name;
}

// Every kernel's exported entry point calls the chosen table's, from the one
// list of kernels.
#define VELORIN_KERNEL(name, parameters, arguments) \
    void name parameters { active_table().name arguments; }
#define VELORIN_DEFAULT(value)
#include "kernel_declarations.inc"
#undef VELORIN_DEFAULT
#undef VELORIN_KERNEL
