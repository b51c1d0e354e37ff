// Compute kernels of velorin: window statistics, sliding dot products and
// matrix-profile joins. They are plain functions at global scope, exported
// from the extension's shared object. Each is compiled once per instruction
// set (AVX-512, AVX2 + FMA, portable x86-64); the exported entry point calls
// the one chosen at start-up, and every instruction set gives the same bits.
//
// Conventions shared by every kernel:
//  - the input series come first, then the caller-owned result arrays, then
//    the lengths; nothing is returned;
//  - a series is read only; results are written only within their n - m + 1
//    cells (one per window);
//  - arithmetic is IEEE double with round-to-nearest; a fused multiply-add is
//    used exactly where the documentation of a kernel says so.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "rules/exclusion.hpp"
#include "rules/metric.hpp"

#define VELORIN_KERNEL_API __attribute__((visibility("default")))

namespace velorin_rules {
// Windows per block of the package's window statistics: each block's sums
// start afresh, so errors cannot build up over more than this many updates,
// and statistics computed in parts that begin at block edges have the same
// bits as those of one pass. A block re-reads m - 1 values, so longer blocks
// make the pass cheaper.
inline std::size_t statistics_block_windows(std::size_t m) { return m > 256 ? 4 * m : 1024; }
}  // namespace velorin_rules

// Window kinds of the package's joins (see centred_window_statistics).
inline constexpr std::uint8_t kWindowOrdinary = 0;
inline constexpr std::uint8_t kWindowConstant = 1;
inline constexpr std::uint8_t kWindowGap = 2;

// The state of a streaming self-join, kept by the caller between calls of
// streaming_append and streaming_drop. Windows keep their number for life:
// those before `origin` have left (their cells are never read), so a window
// leaving costs nothing until the caller moves the arrays down. Arrays per
// window hold at least as many cells as the highest window number.
struct StreamingJoin {
    // The series so far: raw values (NaN or +-inf mark gaps) and the values
    // with each gap replaced by the last finite value before it.
    const double *T, *filled;
    // Per window: the statistics of centred_window_statistics (of `filled`),
    // the window kinds, and the weight of the window's carried scores:
    // z-normalized 1 / sqrt(m2) for an ordinary window, raw 1 for any but a
    // gap window, NaN for the windows that never score.
    const double *mean, *m2, *df, *dg, *mean_low;
    const std::uint8_t *kind;
    const double *weight;
    // carried[d], d >= 1: the value carried for the newest window and the
    // window d before it (z-normalized: the centred covariance; raw: the
    // sum of the pair's terms, for p = 2 the squared distance). Set since_refresh to 4096 or more when these are not
    // valid (a new state): the next window computes them directly.
    double *carried;
    // The profile and its sides: direct distances (inf) and partners (-1).
    double *P, *left_P, *right_P;
    std::int64_t *I, *left_I, *right_I;
    // Windows where every diagonal restarts from a direct value (a window's
    // spread dropped far below what came before it); cut_count in use, room
    // for one more per appended window.
    std::int64_t *cuts;
    std::size_t cut_count;
    // Windows appended since the carried values were last computed directly,
    // and the largest centred sum of squares since the last cut.
    std::size_t since_refresh;
    double peak;
    std::size_t m;
    bool normalize;
    // The oldest window kept.
    std::size_t origin;
    // With egress: every window's list_length nearest earlier windows when
    // it joined (list_P, list_I + w * list_length, by distance, ties to the
    // smaller index; +inf and -1 past the last). Windows only ever leave a
    // window's earlier ones, so the first entry still kept is its nearest
    // earlier window, and only a window whose whole list left must look
    // again. list_length 0: no lists (a growing stream).
    std::size_t list_length;
    double *list_P;
    std::int64_t *list_I;
    // The exponent of raw distances (see rules/metric.hpp); carried values
    // are then sums of the pairs' terms.
    double p = 2.0;
    // The exclusion zone's half-width (kDefaultZone: ceil(m / 4)).
    std::size_t zone = velorin_rules::kDefaultZone;
};

// Rows of carried values that streaming_drop keeps between calls, in the
// caller's memory: row r (values + r * length) holds the diagonals of window
// window[r] (carried-style, by d = window - partner; valid for every partner
// from origin on), computed steps[r] windows after its last direct start;
// window[r] = -1 for an empty row. Windows that lose their nearest earlier
// window in one update tend to sit just after those of the update before, so
// their rows are carried on a few steps instead of started afresh.
struct HeldRows {
    double *values;
    std::size_t length, count;  // length >= the windows kept + the vector width
    std::int64_t *window, *steps;
};

#define VELORIN_KERNEL(name, parameters, arguments) VELORIN_KERNEL_API void name parameters;
#define VELORIN_DEFAULT(value) = value
#include "kernel_declarations.inc"
#undef VELORIN_DEFAULT
#undef VELORIN_KERNEL

// The instruction set the exported kernels run on: "avx512", "avx2" or
// "baseline". Chosen once, at the first call of any kernel or of this
// function: the best the CPU and operating system support, or the one that
// the environment variable VELORIN_ISA names. Throws std::runtime_error when
// VELORIN_ISA names an unknown instruction set or one this CPU lacks. The
// number of rows the walks take together is chosen at the same time (see
// velorin_dispatch::active_group_rows; VELORIN_WALK_ROWS=1..4 forces it), and
// an invalid VELORIN_WALK_ROWS throws likewise.
VELORIN_KERNEL_API const char *kernel_instruction_set();
