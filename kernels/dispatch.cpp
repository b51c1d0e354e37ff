// The exported kernels: each calls the instruction set chosen once, at the
// first call. Compiled for the architecture's portable baseline, so that
// choosing runs on any CPU of it.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "kernel_table.hpp"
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

}  // namespace velorin_dispatch

using velorin_dispatch::active_table;
using velorin_dispatch::kDefaultTile;

const char *kernel_instruction_set() { return active_table().name; }

void compute_mean_std(const double *T, double *mean_out, double *std_out, std::size_t n,
                      std::size_t m) {
    active_table().compute_mean_std(T, mean_out, std_out, n, m);
}

void compute_squared_sum(const double *T, double *out, std::size_t n, std::size_t m) {
    active_table().compute_squared_sum(T, out, n, m);
}

void sliding_dot_product_naive(const double *T, const double *Q, double *out, std::size_t n,
                               std::size_t m) {
    active_table().sliding_dot_product_naive(T, Q, out, n, m);
}

void sliding_dot_product_fft(const double *T, const double *Q, double *out, std::size_t n,
                             std::size_t m) {
    active_table().sliding_dot_product_fft(T, Q, out, n, m);
}

void selfjoin(const double *T, double *P, std::size_t n, std::size_t m) {
    active_table().selfjoin(T, P, n, m, kDefaultTile);
}

void abjoin(const double *T1, const double *T2, double *P, std::size_t n1, std::size_t n2,
            std::size_t m) {
    active_table().abjoin(T1, T2, P, n1, n2, m, kDefaultTile);
}

void selfjoin_ed(const double *T, double *P, std::size_t n, std::size_t m) {
    active_table().selfjoin_ed(T, P, n, m, kDefaultTile);
}

void abjoin_ed(const double *T1, const double *T2, double *P, std::size_t n1, std::size_t n2,
               std::size_t m) {
    active_table().abjoin_ed(T1, T2, P, n1, n2, m, kDefaultTile);
}

void centred_window_statistics(const double *T, double *filled, double *stats, std::uint8_t *kind,
                               std::size_t n, std::size_t m) {
    active_table().centred_window_statistics(T, filled, stats, kind, n, m);
}

void distance_profile(const double *Q, const double *T, double *out, std::size_t m, std::size_t n,
                      bool normalize) {
    active_table().distance_profile(Q, T, out, m, n, normalize);
}

void pair_distances(const double *TA, const double *TB, const std::int64_t *rows,
                    const std::int64_t *partners, double *out, std::size_t count, std::size_t nA,
                    std::size_t nB, std::size_t m, bool normalize) {
    active_table().pair_distances(TA, TB, rows, partners, out, count, nA, nB, m, normalize);
}

void selfjoin_tile(const double *T, const double *stats, const std::uint8_t *kind,
                   double *row_distance, std::int64_t *row_index, double *col_distance,
                   std::int64_t *col_index, std::size_t n, std::size_t m, bool normalize,
                   std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1,
                   const std::atomic<bool> *stop, std::size_t first_diagonal) {
    active_table().selfjoin_tile(T, stats, kind, row_distance, row_index, col_distance, col_index,
                                 n, m, normalize, r0, r1, c0, c1, stop, first_diagonal);
}

void abjoin_tile(const double *TA, const double *stats_A, const std::uint8_t *kind_A,
                 const double *TB, const double *stats_B, const std::uint8_t *kind_B,
                 double *row_distance, std::int64_t *row_index, double *col_distance,
                 std::int64_t *col_index, std::size_t nA, std::size_t nB, std::size_t m,
                 bool normalize, std::size_t r0, std::size_t r1, std::size_t c0, std::size_t c1,
                 const std::atomic<bool> *stop) {
    active_table().abjoin_tile(TA, stats_A, kind_A, TB, stats_B, kind_B, row_distance, row_index,
                               col_distance, col_index, nA, nB, m, normalize, r0, r1, c0, c1, stop);
}

void streaming_append(StreamingJoin *state, std::size_t first, std::size_t last) {
    active_table().streaming_append(state, first, last);
}
