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
// The package's joins. Unlike the designed functions above, these owe users
// the true answer: statistics precise at any offset, carried quantities that
// stay at the size of a window's spread, explicit rules for constant windows
// and gaps, ties to the smallest index.
//
// Window kinds: a gap window holds a NaN or an infinite value and has no
// distance to anything; a constant window (all m values identical) has no
// shape: two constant windows are at z-normalized distance 0, a constant and
// an ordinary window at sqrt(m). Under the raw Euclidean distance constant
// windows are ordinary.
// ---------------------------------------------------------------------------

inline constexpr std::uint8_t kWindowOrdinary = 0;
inline constexpr std::uint8_t kWindowConstant = 1;
inline constexpr std::uint8_t kWindowGap = 2;

// Statistics of every window of T (1 <= m <= n; T may hold NaN or +-inf).
// filled: n values, T with every non-finite value replaced by the last finite
//   one before it (the first finite one for a leading gap, 0 for none): the
//   series the tiles walk, so that their recurrences stay finite.
// stats: 5 rows of L = n - m + 1 values, [mean, m2, df, dg, mean_low]: the
//   window mean and centred sum of squares sum (x - mean)^2, both close to
//   correctly rounded at any offset (m2 = 0 exactly for a constant window);
//   the centred recurrence's increments df[j] = (x_in - x_out) / 2 and
//   dg[j] = (x_in - mean[j]) + (x_out - mean[j-1]) for j >= 1 (x_in =
//   filled[j + m - 1], x_out = filled[j - 1]; 0 for j = 0); and the part of
//   the mean below the last bit of `mean`, so that x - mean can be taken
//   exactly even where the series' level dwarfs the window's spread.
// kind: L window kinds.
// O(n) time and memory beyond the outputs.
VELORIN_KERNEL_API void centred_window_statistics(const double *T, double *filled, double *stats,
                                                  std::uint8_t *kind, std::size_t n, std::size_t m);

// Distance from the query Q (m values) to every window of T (n values, L =
// n - m + 1 results), z-normalized or raw Euclidean, each computed straight
// from the two windows' values: an exact repeat reads exactly 0. Constant
// windows follow the rule above; a window of T holding a non-finite value
// reads +inf, and so does every window when Q holds one.
// 1 <= m <= n; otherwise nothing is written.
VELORIN_KERNEL_API void distance_profile(const double *Q, const double *T, double *out,
                                         std::size_t m, std::size_t n, bool normalize);

// One tile of the pairwise matrix: rows r0 .. r1-1 (windows of the row
// series) by columns c0 .. c1-1 (windows of the column series), with
// r0 <= r1 <= L_rows and c0 <= c1 <= L_columns. The series are the `filled`
// outputs of centred_window_statistics, with its stats and kinds.
// Outputs: for each row, the distance to its best partner among the tile's
// columns and that partner's index, and the same for each column; +inf and
// -1 where there is none. Ties go to the smaller partner index.

// Self-join tile: only pairs with column > row + ceil(m / 4) are scored, each
// once, credited to both its row and its column.
VELORIN_KERNEL_API void selfjoin_tile(const double *T, const double *stats, const std::uint8_t *kind,
                                      double *row_distance, std::int64_t *row_index,
                                      double *col_distance, std::int64_t *col_index, std::size_t n,
                                      std::size_t m, bool normalize, std::size_t r0, std::size_t r1,
                                      std::size_t c0, std::size_t c1);

// AB-join tile: rows are windows of TA, columns windows of TB, every pair scored.
VELORIN_KERNEL_API void abjoin_tile(const double *TA, const double *stats_A,
                                    const std::uint8_t *kind_A, const double *TB,
                                    const double *stats_B, const std::uint8_t *kind_B,
                                    double *row_distance, std::int64_t *row_index,
                                    double *col_distance, std::int64_t *col_index, std::size_t nA,
                                    std::size_t nB, std::size_t m, bool normalize, std::size_t r0,
                                    std::size_t r1, std::size_t c0, std::size_t c1);
