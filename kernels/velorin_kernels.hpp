// Compute kernels of velorin: window statistics, sliding dot products and
// matrix-profile joins. They are plain functions at global scope, exported
// from the extension's shared object.
//
// Conventions shared by every kernel:
//  - the input series come first, then the caller-owned result arrays, then
//    the lengths; nothing is returned;
//  - a series is read only; results are written only within their n - m + 1
//    cells (one per window);
//  - arithmetic is IEEE double with round-to-nearest; a fused multiply-add is
//    used exactly where the documentation of a kernel says so.
#pragma once

#include <cstddef>
#include <cstdint>

#define VELORIN_KERNEL_API __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Window statistics (one sequential pass, running prefix sums).
//
// Window j covers T[j] .. T[j + m - 1] and its results go to index j, so each
// result array receives n - m + 1 values. A window's value is the difference
// between the running sum of everything read and the running sum of what has
// already left the window; both sums are accumulated in index order and never
// reassociated, so results are reproducible to the last bit.
//
// n = 0 or m > n: nothing is written.
// m = 0 (outside the contract; the result arrays then hold n + 1 cells):
//   compute_mean_std writes NaN to every mean and deviation (an empty window
//   has neither), compute_squared_sum writes 0.0 (the empty sum).
// ---------------------------------------------------------------------------

// Mean and population standard deviation of every window. The variance is
// fma((total_sq - dropped_sq) * inv_m - mean * mean) with the difference and
// the squared mean rounded first; a negative variance is not clamped and its
// deviation is NaN.
VELORIN_KERNEL_API void compute_mean_std(const double *T, double *mean_out, double *std_out,
                                         std::size_t n, std::size_t m);

// Sum of squares of every window.
VELORIN_KERNEL_API void compute_squared_sum(const double *T, double *out, std::size_t n,
                                            std::size_t m);

// ---------------------------------------------------------------------------
// Sliding dot products: out[j] = sum over k < m of T[j + k] * Q[k], for the
// n - m + 1 windows of T.
// ---------------------------------------------------------------------------

// Direct evaluation. Every output is the chain
//   fma(T[j+m-1], Q[m-1], ... fma(T[j+1], Q[1], fma(T[j], Q[0], +0.0)))
// whichever vector path computes it. Q may point into T.
// m = n + 1: nothing is written. m = 0: n + 1 zeros.
// m > n + 1 (outside the contract): nothing is written.
VELORIN_KERNEL_API void sliding_dot_product_naive(const double *T, const double *Q, double *out,
                                                  std::size_t n, std::size_t m);

// Through real FFTs of length exactly 2n (pocketfft, one thread, no plan
// cache). Agrees with the direct kernel to within the rounding of the
// transforms; a NaN anywhere spreads to every output.
// n = 0, m = 0 or m > n: nothing is written.
// Throws std::length_error when the scratch (64n + 32 bytes) exceeds what a
// std::vector can hold, and std::bad_alloc when memory runs out; out is then
// untouched.
VELORIN_KERNEL_API void sliding_dot_product_fft(const double *T, const double *Q, double *out,
                                                std::size_t n, std::size_t m);

// ---------------------------------------------------------------------------
// Matrix-profile joins. P receives one distance per window of the first
// series (n - m + 1 cells; n1 - m + 1 for the AB-joins); its prior content
// does not matter. Scratch memory is allocated per call and released on every
// exit. Each pair of windows is scored once; every dot product after the
// first row (and the AB-joins' first column) is carried along its diagonal.
//
// Sizes, in this order:
//  - a subsequence count n + 1 - m (and n2 + 1 - m) of 2^60 or more, which
//    every window longer than n + 1 produces, throws std::bad_array_new_length
//    before P is touched; the AB-joins check the second series after
//    allocating the first series' scratch;
//  - m = 0 (outside the contract: a window without values has no shape or
//    distance): every one of the n + 1 cells becomes NaN;
//  - m = n + 1 (no window): nothing is written;
//  - AB-joins with n2 = m - 1 (the second series has no window): every cell
//    becomes +inf, there being no window to compare with.
//
// NaN handling: a constant window has a zero deviation, an infinite
// reciprocal and NaN or infinite scores, which are not special-cased. A NaN
// candidate never replaces a stored value and a stored NaN is never replaced
// through a column update.
// ---------------------------------------------------------------------------

// Z-normalized self-join: the distance from window i to its nearest window j
// with |i - j| > ceil(m / 4). The first ceil(m / 4) + 1 cells report at most
// sqrt(2m) (their cells start from a correlation of 0).
VELORIN_KERNEL_API void selfjoin(const double *T, double *P, std::size_t n, std::size_t m);

// Z-normalized AB-join: the distance from each window of T1 to its nearest
// window of T2; no exclusion zone.
VELORIN_KERNEL_API void abjoin(const double *T1, const double *T2, double *P, std::size_t n1,
                               std::size_t n2, std::size_t m);

// Raw Euclidean self-join with the same exclusion zone; +inf for a window
// without admissible partner.
VELORIN_KERNEL_API void selfjoin_ed(const double *T, double *P, std::size_t n, std::size_t m);

// Raw Euclidean AB-join.
VELORIN_KERNEL_API void abjoin_ed(const double *T1, const double *T2, double *P, std::size_t n1,
                                  std::size_t n2, std::size_t m);

// ---------------------------------------------------------------------------
// Tiles of the pairwise matrix with nearest-neighbour indices, for joins that
// are split across threads or machines and merged afterwards.
//
// A tile covers rows r0 .. r1-1 (windows of the row series) and columns
// c0 .. c1-1 (windows of the column series); the caller guarantees
// r0 <= r1 <= L_rows and c0 <= c1 <= L_columns. Every diagonal starts in the
// tile from a direct dot product and is carried by the joins' recurrence.
// Window statistics come from the caller, computed once per join:
// normalize = true: stat_a = means, stat_b = reciprocal standard deviations;
// normalize = false: stat_a = sums of squares (stat_b unused).
// Outputs: for each row, the distance to its best partner among the tile's
// columns and that partner's index, and the same for each column; +inf and
// -1 where there is none. Distances are clamped at 0 before the square root.
// Unlike selfjoin, no cell is capped at sqrt(2m): the result is the true
// nearest neighbour within the tile.
// ---------------------------------------------------------------------------

// Self-join tile: only pairs with column > row + ceil(m / 4) are scored, each
// once, credited to both its row and its column.
VELORIN_KERNEL_API void selfjoin_tile(const double *T, std::size_t m, const double *stat_a,
                                      const double *stat_b, bool normalize, std::size_t r0,
                                      std::size_t r1, std::size_t c0, std::size_t c1,
                                      double *row_distance, std::int64_t *row_index,
                                      double *col_distance, std::int64_t *col_index);

// AB-join tile: rows are windows of TA, columns windows of TB, every pair scored.
VELORIN_KERNEL_API void abjoin_tile(const double *TA, const double *TB, std::size_t m,
                                    const double *stat_a_A, const double *stat_b_A,
                                    const double *stat_a_B, const double *stat_b_B,
                                    bool normalize, std::size_t r0, std::size_t r1,
                                    std::size_t c0, std::size_t c1, double *row_distance,
                                    std::int64_t *row_index, double *col_distance,
                                    std::int64_t *col_index);
