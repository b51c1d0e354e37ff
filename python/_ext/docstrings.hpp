// Docstrings of the _velorin functions. Each starts with a line feed and ends
// with a line feed and four spaces, the layout of an indented Python docstring.
#pragma once

namespace velorin_module::doc {

inline constexpr const char *module = "Quickly compute matrix profiles";

inline constexpr const char *initialize = R"(
        Initialize the velorin backend.

        Initializes all available devices and selects device 0.
    )";

inline constexpr const char *finalize = R"(
        Finalize the velorin backend.
    )";

inline constexpr const char *get_device_count = R"(
        Get the number of available devices.

        Returns:
          Number of available devices (VE: number of VE devices, CPU: always 1)
    )";

inline constexpr const char *use_device = R"(
        Switch to the specified device.

        Args:
          device: Device ID to use
    )";

inline constexpr const char *get_current_device = R"(
        Get the currently selected device ID.

        Returns:
          Currently selected device ID
    )";

inline constexpr const char *sleep_us = R"(
        Sleep for specified microseconds on VE (for benchmarking).

        Args:
          microseconds: Sleep duration in microseconds
          stream: Stream number (default: 0). Only used for VE backend.
    )";

inline constexpr const char *get_stream_count = R"(
        Get the number of available streams for parallel execution.

        Returns:
          int: Number of available streams (CPU cores for CPU backend,
               VE streams for VE backend)
    )";

}  // namespace velorin_module::doc

namespace velorin_module::doc {

inline constexpr const char *sliding_dot_product = R"(
        Compute the sliding dot product between time series T and Q.

        Args:
          T: Time series
          Q: Time series
          stream: Stream number (default: 0). Only used for VE backend.

        Returns:
          Sliding dot product
    )";

inline constexpr const char *compute_mean_std = R"(
        Compute the mean and standard deviation of every subsequence in time series T.

        Args:
          T: Time series
          m: Window size
          stream: Stream number (default: 0). Only used for VE backend.

        Returns:
          Tuple of mean and standard deviation
    )";

inline constexpr const char *selfjoin = R"(
        Compute the matrix profile for time series T.

        Args:
          T: Time series
          m: Window size
          stream: Stream number (default: 0). Only used for VE backend.
          normalize: If True (default), use Z-normalized Euclidean distance. If False, use raw Euclidean distance.

        Returns:
          Matrix profile
    )";

inline constexpr const char *abjoin = R"(
        Compute the matrix profile between time series T1 and T2.

        Args:
          T1: Time series
          T2: Time series
          m: Window size
          stream: Stream number (default: 0). Only used for VE backend.
          normalize: If True (default), use Z-normalized Euclidean distance. If False, use raw Euclidean distance.

        Returns:
          Matrix profile
    )";

}  // namespace velorin_module::doc

namespace velorin_module::doc {

inline constexpr const char *isa = R"(
        The instruction set the kernels run on: "avx512", "avx2" or "baseline".

        Chosen once, when the module is imported: the best the CPU supports, or
        the one the environment variable VELORIN_ISA names (a lower one, for
        comparisons; naming one the CPU lacks makes the import fail).
    )";

inline constexpr const char *exclusion_half_width = R"(
        The half-width e = ceil(m / 4) of the self-joins' exclusion zone:
        windows i and j of a self-join are compared only when |i - j| > e.

        The kernels' own rule, so that the package sizes and merges what they
        return by the same one.
    )";

inline constexpr const char *rounding_bands = R"(
        The tiles' rounding bands, as a dict: z_band (how far a carried
        correlation may lie from the direct one, at most half of it),
        z_refine_below (correlations within it of 1 are recomputed), raw_band
        and raw_refine_below (the same for squared raw distances, as shares
        of the pair's scale). The package merges tiles by them.
    )";

inline constexpr const char *window_statistics = R"(
        Precise statistics of every window of length m of T, for the tiles.

        T may hold NaN or infinite values (gaps). threads: split the windows
        over up to this many threads (the same bits on any number).

        Returns:
          (filled, stats, kind): T with every non-finite value replaced by the
          last finite one before it; a (5, L) array of the window means, centred
          sums of squares, the two increments of the centred recurrence and the
          means' low parts; and
          the window kinds (0 ordinary, 1 constant, 2 holds a gap)
    )";

inline constexpr const char *distance_profile = R"(
        Distances from the query Q to every window of T of the same length.

        Each distance comes straight from the two windows (an exact repeat reads
        0); a constant window is at distance 0 from another constant window and
        sqrt(m) from any other (normalize=True); a window holding a non-finite
        value reads +inf. Raw distances (normalize=False) are Minkowski
        distances (sum |q_t - t_t|^p)^(1/p): p=2 Euclidean, p=1 Manhattan, any
        finite p >= 1; p other than 2 with normalize=True is refused.
        shapes (normalize=True only): the windows' shapes of T as window_shapes
        gives them, which spares computing them again (the same bits).
    )";

inline constexpr const char *window_shapes = R"(
        The shape of every window of T of length m, as the z-normalized
        distances take it from the window's values: a (4, windows) array of
        its first value, the mean of its values less the first, its centred
        sum of squares and one over that sum's root. Given to
        distance_profile, it spares each query computing them again.
    )";

inline constexpr const char *pair_distances = R"(
        Distances between pairs of windows of length m: window rows[p] of TA
        and window partners[p] of TB, by the rules of distance_profile and with
        the same bits as it gives for that pair.

        An index outside the windows (-1 included) or a window holding a
        non-finite value gives +inf. shapes_A and shapes_B (normalize=True
        only, both or neither): the windows' shapes of TA and TB as
        window_shapes gives them, which spares computing them for every pair
        (the same bits).
    )";

inline constexpr const char *carry_pair_bounds = R"(
        Bounds of pair distances at window length m1 from bounds at m0 < m1.

        For each pair (windows[k], partners[k]) of windows of T, given upper[k]
        and lower[k] bounding the distance pair_distances gives at length m0,
        returns (upper_out, lower_out, errors_out) bounding it at m1 (lower
        None: no lower bounds, lower_out None), carried
        one point at a time instead of measured; NaN where a bound cannot be
        carried (measure that pair). z-normalized, mean and M are every
        window's mean and centred sum of squares at m0 (NaN for a window that
        is not ordinary) and errors their error bounds {largest magnitude in
        T, of a mean, relative and absolute of a sum of squares}; errors_out
        are those at m1. Raw, mean, M and errors are not read. With prepend,
        each window grows at its front: the results are for the pairs
        (windows[k] - (m1 - m0), partners[k] - (m1 - m0)).
    )";

inline constexpr const char *diagonal_candidates = R"(
        Proposed partners along pieces of the pairwise matrix of a finite series T.

        pieces holds quadruples (row, d, diagonals, rows): the pairs (k, k + e)
        for e = d .. d + diagonals - 1 and k = row .. row + rows - 1, clipped
        to the matrix. Each pair scores its approximate correlation from the
        dot product carried along its diagonal, mean and inv_norm (1 / sqrt of
        each window's centred sum of squares, NaN without a shape). Returns
        (best, partner): the given arrays with every larger score taken (an
        equal one with a smaller partner), for both windows of each pair.
        With squares (each window's sum of squares of T's values, NaN for a
        window that is nobody's partner) a pair scores minus its squared raw
        distance instead, and mean and inv_norm are not read. Measure the
        proposed pairs with pair_distances.
    )";

inline constexpr const char *nearest_neighbours_rows = R"(
        The k nearest windows of the rows r0..r1-1 of TA.

        Among the windows of TA outside the exclusion zone (self=True; TB,
        stats_B and kind_B are then ignored) or every window of TB. T, stats and
        kind come from window_statistics. A set `stop` flag returns early.
        zone: the zone's half-width (windows i and j meet when |i - j| > zone;
        -1: ceil(m / 4)).

        Returns:
          (P, I), each (r1 - r0, k): distances and windows, nearest first (ties:
          the smaller window), each distance computed from the two windows; inf
          and -1 where fewer exist.
    )";

inline constexpr const char *nearest_neighbours_upper = R"(
        The k nearest windows of a self-join from the pairs of rows r0..r1-1.

        Each pair (i, j) with i in r0..r1-1 and j right of i's exclusion zone
        is visited once and counts for both windows. T, stats and kind come
        from window_statistics. levels: per window, a distance within which it
        is known to have k admissible partners (inf: unknown), for example the
        k-th distance of the lists merged so far; pairs beyond it are left
        out. A set `stop` flag returns early. zone: the zone's half-width (-1:
        ceil(m / 4)).

        Returns:
          (row_P, row_I, first, col_P, col_I): the k nearest partners of each
          row among these pairs, and those of the windows first, first + 1, ...
          (the columns), each (count, k), nearest first (ties: the smaller
          window), each distance computed from the two windows; inf and -1
          where fewer exist. A window's k nearest are the k nearest of the
          union of its lists over blocks covering every row.
    )";

inline constexpr const char *multi_selfjoin_rows = R"(
        Rows r0..r1-1 of the multidimensional self-join of d series.

        T is (d, n): each row a dimension's filled series; stats (d, 5 * windows)
        and kind (d, windows) are window_statistics' results of each row, one
        dimension after the other. For window k and level j < d, P[j, k - r0]
        is the least over partners l with |l - k| > ceil(m / 4) of the mean of
        the j + 1 smallest per-dimension distances (discords: the j + 1
        largest); the first `include` dimensions always come first, sorted among
        themselves. A gap window's dimension sorts last and makes every mean
        that includes it +inf. Raw distances of dimension j are multiplied by
        unscale[j]. Every value is computed from the windows themselves, so any
        split into rows gives the same bits. A set `stop` flag returns early.
        zone: the zone's half-width (windows i and j meet when |i - j| > zone;
        -1: ceil(m / 4)).

        Returns:
          (P, I), each (d, r1 - r0): +inf and -1 where no partner has a finite
          mean.
    )";

inline constexpr const char *multi_selfjoin_upper = R"(
        The multidimensional self-join from the pairs of rows r0..r1-1.

        Each pair (i, j) with i in r0..r1-1 and j right of i's exclusion zone
        is visited once and counts for both windows; arguments as for
        multi_selfjoin_rows.

        Returns:
          (row_P, row_I, first, col_P, col_I): each level's least mean and its
          partner for the rows among these pairs, and for the windows first,
          first + 1, ... (the columns), each (d, count), every value computed
          from the windows (inf and -1 where none). A window's result is the
          least over its lists from blocks covering every row, ties to the
          smaller partner.
    )";

inline constexpr const char *selfjoin_tile = R"(
        Score one tile of a self-join: rows r0..r1-1 against columns c0..c1-1.

        T, stats and kind come from window_statistics. Only pairs with column >
        row + ceil(m / 4) are scored, each credited to its row and its column;
        with first_diagonal > 0, those with column >= row + first_diagonal
        instead (1: every pair but a window with itself). A set `stop` flag (StopFlag) makes the tile return early. Raw
        distances take the exponent p as distance_profile does.

        Returns:
          (row distances, row partner indices, column distances, column partner
          indices); +inf and -1 where a window has no partner in the tile. Each
          partner is the exact winner under pair_distances (ties: the smaller
          index), whatever the tile's bounds; its distance may still hold the
          recurrence's rounding (pair_distances gives the direct value)
    )";

inline constexpr const char *streaming_append = R"(
        Join windows first..last-1 of a growing series to the windows before
        them (velorin.StreamingProfile keeps the state).

        T and filled hold the points so far (raw, and with gaps filled);
        stats, kind and weight describe every window up to last-1; carried,
        the profile arrays and cuts are updated in place (they must be float64
        or int64 arrays of sufficient length: never converted).

        Windows keep their numbers: those before origin have left and are
        never read. list_P and list_I (windows x k, or no columns) receive
        each new window's k nearest earlier windows.

        Returns:
          (cut_count, since_refresh, peak), the counters to pass next time
    )";

inline constexpr const char *streaming_drop = R"(
        After the windows before origin have left a streaming self-join: every
        window origin..end-1 whose nearest earlier window had left finds its
        nearest among those kept (left_P, left_I), and P and I take the nearer
        side. The profile arrays are updated in place.

        held_rows (rows x at least the kept windows + 8), held and held_steps
        (one int64 per row; held -1 for an empty row) are the re-finding's
        carried rows, kept by the caller between calls and updated in place.
        With lists (list_P, list_I: see streaming_append), a window takes the
        next kept window of its list, and only one whose list has left looks
        again (and gets a new list).
    )";

inline constexpr const char *stop_flag = R"(
        A flag that asks running tiles to stop: pass it as `stop` to the tile
        functions and call set() from another thread; the tiles then return
        early, between bands of rows, with results that mean nothing.
    )";

inline constexpr const char *abjoin_tile = R"(
        Score one tile of an AB-join: windows r0..r1-1 of TA against windows
        c0..c1-1 of TB, every pair. Each series with its window_statistics.

        Returns:
          (row distances, row partner indices, column distances, column partner
          indices)
    )";

inline constexpr const char *parse_number_column = R"(
        Numbers from one column of text lines (bytes in UTF-8 or Latin-1),
        each correctly rounded: one value per line, NaN for an empty cell,
        a missing cell or a placeholder (NA, N/A, NULL, ...). separator is
        one character, or "" for runs of spaces and tabs; decimal is "." or
        ",". The interpreter lock is released while it parses.

        Returns:
          (values, bad_line, bad_begin, bad_end): values up to the first line
          whose cell is not a number; bad_line is that line (from 0) or -1,
          and the cell's bytes are text[bad_begin:bad_end]
    )";

inline constexpr const char *parse_time_column = R"(
        Times from one column of text lines in a format of fixed width
        (%Y %y %m %d %H %M %S and literal characters, e.g. "%d.%m.%Y"), as
        seconds since 1970-01-01 (int64; the smallest int64, NaT, for an
        empty cell). Cells are split as parse_number_column splits them.

        Returns:
          (seconds, bad_line, bad_begin, bad_end): as parse_number_column,
          bad_line the first line whose cell does not fit the format (another
          width, a non-digit, an impossible date) or -1
    )";

}  // namespace velorin_module::doc
