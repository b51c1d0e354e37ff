// The exported kernels: each calls the instruction set chosen once, at the
// first call. Compiled for the portable baseline, so that choosing runs on
// any x86-64 CPU.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "kernel_table.hpp"
#include "velorin_kernels.hpp"

namespace velorin_dispatch {
namespace {

bool cpu_supports(const std::string &name) {
    __builtin_cpu_init();
    // GCC's checks include the operating system's support (XCR0): a CPU with
    // AVX-512 under a kernel that does not save its registers reports none.
    if (name == "avx512")
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vl");
    if (name == "avx2")
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return true;
}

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
    return {{"avx512", &velorin_isa_avx512::kernel_table, cpu_supports("avx512")},
            {"avx2", &velorin_isa_avx2::kernel_table, cpu_supports("avx2")},
            {"baseline", &velorin_isa_baseline::kernel_table, true}};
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
