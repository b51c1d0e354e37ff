"""Multidimensional matrix profiles: several channels recorded together.

For a pair of windows (i, j) each dimension has its own distance; sorted
ascending, the mean of the first k + 1 of them is the pair's
(k + 1)-dimensional distance (the mean of the distances themselves, not of
their squares: the form of the mSTAMP paper, Yeh, Kavantzas and Keogh, ICDM
2017, and of the established libraries). Row k of the profile holds, for
every window, the least such distance over its partners outside the
exclusion zone.
"""

from __future__ import annotations

import math
import warnings
from dataclasses import dataclass
from datetime import datetime
from typing import Any, Sequence

import numpy as np

from . import _checks as checks, _scaling as scaling
from ._tiling import (PROGRESS_STEPS, ProgressBar, check_threads, is_dask_client, run_on_dask, run_on_threads,
                     upper_blocks, workers_of)
from ._windows import prepare

# The fewest rows a block may be given (tile_size): each block starts its
# recurrences from values computed directly (d windows x m values per
# column); results never depend on the blocking.
MIN_BLOCK_ROWS = 16


@dataclass(frozen=True)
class MultiProfile:
    """A multidimensional matrix profile.

    Attributes
    ----------
    P : ndarray of shape (d, n - m + 1)
        Row k: for every window, the least (k + 1)-dimensional distance to a
        window outside its exclusion zone (+inf where none is finite).
    I : ndarray of int64, shape (d, n - m + 1)
        The partner of each value of `P` (ties: the smaller index; -1 for
        none).
    m : int
        The window length.
    names : tuple of str
        The dimensions' names (a DataFrame's columns, else "0", "1", ...).
    include : tuple of int
        The dimensions that are always among the chosen ones.
    discords : bool
        Whether each pair's distances were taken largest first.
    normalize : bool
        Whether distances are z-normalized.
    p : float
        The exponent of raw distances.
    """

    P: np.ndarray
    I: np.ndarray
    m: int
    names: tuple[str, ...] = ()
    include: tuple[int, ...] = ()
    discords: bool = False
    normalize: bool = True
    p: float = 2.0

    def __iter__(self):  # P, I = multi_profile(...)
        return iter((self.P, self.I))


def as_dimensions(T: Any) -> tuple[list[np.ndarray], tuple[str, ...], Any]:
    """(series, names, time index) of a 2-D array (rows are dimensions), a
    DataFrame (columns are dimensions) or a list of equal-length series."""
    index = None
    try:
        import pandas as pd
    except ImportError:  # pragma: no cover - pandas is a dependency
        pd = None
    if pd is not None and isinstance(T, pd.DataFrame):
        names = tuple(str(c) for c in T.columns)
        index = T.index if isinstance(T.index, pd.DatetimeIndex) else None
        series = [checks.series(T[c], f"column {c!r}") for c in T.columns]
    elif isinstance(T, np.ndarray) and T.ndim == 2:
        series = [checks.series(row, f"T[{k}]") for k, row in enumerate(T)]
        names = tuple(str(k) for k in range(len(series)))
    elif isinstance(T, np.ndarray) and T.ndim == 1:
        series = [checks.series(T)]
        names = ("0",)
    elif isinstance(T, (list, tuple)):
        index = _shared_time_axis(T)
        series = [checks.series(row, f"T[{k}]") for k, row in enumerate(T)]
        names = tuple(str(getattr(row, "name", None) or k) for k, row in enumerate(T))
    else:
        raise TypeError("T must be a 2-D array of shape (d, n), a DataFrame or a list of series, got "
                        f"{type(T).__name__}")
    if not series:
        raise ValueError("T has no dimensions")
    lengths = {len(s) for s in series}
    if len(lengths) != 1:
        raise ValueError(f"the dimensions of T must have equal lengths, got {sorted(lengths)}")
    return series, names, index


def _shared_time_axis(T: Sequence[Any]) -> Any:
    """The timestamps of a list of pandas Series that share one DatetimeIndex,
    else None. Dimensions are compared position by position: Series stamped
    with different times would be paired wrongly without a word, so that
    draws a warning."""
    axes = [checks.time_axis(row) for row in T]
    stamped = [axis for axis in axes if axis is not None]
    if not stamped:
        return None
    if any(not axis.equals(stamped[0]) for axis in stamped[1:]):
        warnings.warn("the series of T carry different timestamps, but dimensions are compared position by "
                      "position; align them first (pandas.concat(series, axis=1) puts them on one time axis, "
                      "with gaps where a series has no value)", UserWarning, stacklevel=4)
        return None
    return stamped[0] if len(stamped) == len(axes) else None


def check_include(include: Any, d: int) -> tuple[int, ...]:
    if include is None:
        return ()
    values = [include] if isinstance(include, (int, np.integer)) else list(include)
    out = []
    for k in values:
        if isinstance(k, bool) or not isinstance(k, (int, np.integer)):
            raise TypeError(f"include must hold dimension numbers, got {k!r}")
        if not 0 <= k < d:
            raise ValueError(f"include names dimension {k}, but T has {d} (0 to {d - 1})")
        if int(k) in out:
            raise ValueError(f"include names dimension {k} twice")
        out.append(int(k))
    return tuple(out)


def _block_rows(tile_size: Any) -> int:
    if isinstance(tile_size, bool) or not isinstance(tile_size, (int, np.integer)):
        raise TypeError(f"tile_size must be an integer, got {tile_size!r}")
    if tile_size < MIN_BLOCK_ROWS:
        raise ValueError(f"tile_size must be at least {MIN_BLOCK_ROWS}, got {tile_size}")
    return int(tile_size)


@dataclass(frozen=True)
class _Prepared:
    filled: np.ndarray  # (d, n)
    stats: np.ndarray   # (d, 5 * windows)
    kind: np.ndarray    # (d, windows)
    unscale: np.ndarray  # (d,)


def _run_rows(A: _Prepared, options: tuple[bool, int, float, int], m: int, normalize: bool, block: tuple[int, int],
              stop: Any = None) -> list[tuple[int, np.ndarray, np.ndarray]]:
    """One block of rows, each pair right of a row's zone visited once and
    counted for both windows: the rows' results and the columns'. Also the
    task shipped to dask workers."""
    from . import _backend as backend

    discords, include, p, zone = options
    r0, r1 = block
    row_P, row_I, first, col_P, col_I = backend.ready().multi_selfjoin_upper(
        A.filled, A.stats, A.kind, A.unscale, m, r0, r1, normalize, discords, include, stop, p, zone)
    return [(r0, row_P, row_I), (first, col_P, col_I)]


def _merge(P: np.ndarray, I: np.ndarray, first: int, block_P: np.ndarray, block_I: np.ndarray) -> None:
    """Each window's lesser of its current value and a block's, ties to the
    smaller partner (every value is computed from the windows)."""
    part = slice(first, first + block_P.shape[1])
    current_P, current_I = P[:, part], I[:, part]
    nearer = (block_P < current_P) | ((block_P == current_P) & (block_I >= 0) &
                                      ((block_I < current_I) | (current_I < 0)))
    current_P[nearer] = block_P[nearer]
    current_I[nearer] = block_I[nearer]


def multi_profile(T: Any, m: int, include: Sequence[int] | int | None = None, discords: bool = False,
                  normalize: bool = True, threads: int | None = None, client: Any = None,
                  progress: bool = False, tile_size: int | None = None, p: float = 2.0,
                  exclusion_zone: int | None = None, constant: Any = None) -> MultiProfile:
    """The multidimensional matrix profile of several series recorded together.

    Parameters
    ----------
    T : array_like of shape (d, n), DataFrame or list of series
        The dimensions: the rows of a 2-D array, the columns of a DataFrame,
        or d series of equal length. NaN and infinite values are gaps: a
        window holding one leaves its dimension out of every pair it is in
        (that dimension's distance sorts last, so means over fewer
        dimensions can still use the others).
    m : int
        The window length (at least 3 when z-normalized).
    include : int or sequence of int, optional
        Dimensions that are always among the chosen ones, first (sorted
        among themselves), then the others.
    discords : bool, default False
        Take each pair's distances largest first, so the profile favours
        windows that differ in many dimensions.
    normalize : bool, default True
        z-normalized distances (False: raw ones, of exponent p, each
        dimension at its own scale).
    threads : int, optional
        Threads to use (default: all the CPU has).
    client : dask.distributed.Client, optional
        Run the blocks of rows on this cluster instead.
    progress : bool, default False
        Show a progress bar on standard error.
    tile_size : int, optional
        Rows per block of work (at least 16); results never depend on it.
    p : float, default 2
        The exponent of raw distances (2 Euclidean, 1 Manhattan; any finite
        p >= 1, see `matrix_profile`), with ``normalize=False`` only.
    exclusion_zone : int, optional
        Windows i and j are compared only when abs(i - j) > exclusion_zone
        (default ceil(m / 4); 0: every window with every other).
    constant : sequence or callable, optional
        Windows to treat as constant in each dimension, as in
        `matrix_profile`: one boolean array (or None) per dimension, or a
        function of (series, m) applied to every dimension.

    Returns
    -------
    MultiProfile
        ``P`` and ``I`` of shape (d, n - m + 1); ``P[k]`` is the
        (k + 1)-dimensional matrix profile. Unpacks as ``P, I``.

    Raises
    ------
    ValueError
        For dimensions of unequal length, a window too long or too short,
        or an ``include`` that names a dimension T lacks or names one twice.

    Notes
    -----
    For a pair of windows the d per-dimension distances are sorted and the
    (k + 1)-dimensional distance is the mean of the first k + 1 of them
    (of the distances, not of their squares). Every reported value is
    computed directly from the windows, ties go to the smaller index, and
    the same bits come out on any number of threads, block size or dask
    worker.

    See Also
    --------
    multi_motifs, multi_discords : What the profile shows.
    subspace : The dimensions in which two windows are closest.
    plot_multi : A picture of the dimensions and their motifs.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> rng = np.random.default_rng(0)
    >>> T = np.cumsum(rng.standard_normal((3, 400)), axis=1)
    >>> T[:2, 300:340] = T[:2, 50:90]          # a shape shared by two dimensions
    >>> P, I = velorin.multi_profile(T, 40)
    >>> P.shape, int(I[1, 50])
    ((3, 361), 300)
    """
    series, names, _ = as_dimensions(T)
    d = len(series)
    m = checks.window(m, *((f"T[{k}]", s) for k, s in enumerate(series)), normalize=normalize)
    p = checks.exponent(p, normalize)
    chosen = check_include(include, d)
    threads = check_threads(threads)
    windows = len(series[0]) - m + 1
    block = None if tile_size is None else _block_rows(tile_size)

    # Included dimensions first; the kernel sorts the two groups separately.
    order = list(chosen) + [k for k in range(d) if k not in chosen]
    rules = checks.constant_rules(constant, series, m, bool(normalize), "dimension")
    filled, stats, kinds, unscale = [], [], [], []
    for k in order:
        values, _, exponent = scaling.for_join(series[k], None, normalize)
        prepared = prepare(values, m, threads if client is None else 1).with_constant(rules[k])
        filled.append(prepared.filled)
        stats.append(prepared.stats.ravel())
        kinds.append(prepared.kind)
        unscale.append(math.ldexp(1.0, exponent))
    A = _Prepared(np.ascontiguousarray(filled), np.ascontiguousarray(stats), np.ascontiguousarray(kinds),
                  np.asarray(unscale, dtype=np.float64))
    zone = -1 if exclusion_zone is None else checks.join_exclusion(exclusion_zone, m)
    options = (bool(discords), len(chosen), p, zone)

    P = np.full((d, windows), np.inf)
    I = np.full((d, windows), -1, dtype=np.int64)
    if block is None:
        # Each pair is visited once for both its windows, so a block meets
        # every column right of its rows: one block per thread (of about equal
        # work) repeats the least; a progress bar is given a few per thread
        # to count.
        blocks = upper_blocks(windows, m, threads * (PROGRESS_STEPS if progress else 1))
    else:
        blocks = [(r0, min(r0 + block, windows)) for r0 in range(0, windows, block)]

    with ProgressBar(len(blocks), "block", "multidimensional profile", progress, workers_of(threads, client)) as bar:

        def absorb(*lists):
            for first, block_P, block_I in lists:
                _merge(P, I, first, block_P, block_I)
            bar.update()

        if client is not None:
            if not is_dask_client(client):
                raise TypeError(f"client must be a dask.distributed.Client, got {type(client).__name__}")
            run_on_dask(blocks, A, options, m, bool(normalize), client, absorb, work=_run_rows)
        else:
            run_on_threads(blocks, A, options, m, bool(normalize), threads, absorb, work=_run_rows)
    return MultiProfile(P, I, m, names, chosen, bool(discords), bool(normalize), p)


def _profile_arrays(P: Any, d: int, windows: int) -> tuple[np.ndarray, np.ndarray]:
    """(P, I) of a MultiProfile or a pair, checked to belong to d series of `windows` windows."""
    profile, partners = (P.P, P.I) if isinstance(P, MultiProfile) else P
    profile, partners = np.asarray(profile, dtype=np.float64), np.asarray(partners)
    if profile.shape != (d, windows) or partners.shape != (d, windows):
        raise ValueError(f"P must be the profile of T and m: shape ({d}, {windows}), got {profile.shape}")
    if partners.dtype.kind not in "iu":
        raise TypeError(f"the partners of P must be window indices (integers), got {partners.dtype}")
    if partners.size and (partners.min() < -1 or partners.max() >= windows):
        raise ValueError(f"the partners of P must be window indices between -1 and {windows - 1}")
    return profile, partners


def _per_dimension_distances(series: list[np.ndarray], m: int, i: int, j: int, normalize: bool,
                             p: float = 2.0, rules: Sequence[Any] | None = None) -> np.ndarray:
    """The distance of windows i and j in every dimension (inf across a gap),
    under each dimension's constant windows of the caller's (`rules`)."""
    from . import _backend as backend
    from ._distance import apply_constant_rule

    v = backend.ready()
    rows, partners = np.array([i], dtype=np.int64), np.array([j], dtype=np.int64)
    out = np.empty(len(series))
    for k, values in enumerate(series):
        scaled, _, exponent = scaling.for_join(values, None, normalize)
        out[k] = scaling.unscaled(v.pair_distances(scaled, scaled, rows, partners, m, normalize, p), exponent)[0]
        mask = None if rules is None else rules[k]
        if mask is not None and (mask[i] or mask[j]):
            out[k] = apply_constant_rule(out[k : k + 1], values[i : i + m], values[j : j + m], m, mask[j : j + 1],
                                         bool(mask[i]))[0]
    return out


def _check_position(value: Any, windows: int, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{name} must be a window position, got {value!r}")
    if not 0 <= value < windows:
        raise ValueError(f"{name} must be between 0 and {windows - 1}, got {value}")
    return int(value)


def subspace(T: Any, m: int, i: int, j: int, k: int, include: Sequence[int] | int | None = None,
             normalize: bool = True, discords: bool = False, p: float = 2.0, constant: Any = None) -> np.ndarray:
    """The k + 1 dimensions in which windows i and j are closest.

    Parameters
    ----------
    T : array_like of shape (d, n), DataFrame or list of series
        The dimensions, as for `multi_profile`.
    m : int
        The window length.
    i, j : int
        The two windows' first positions.
    k : int
        Level of the profile: k + 1 dimensions are returned (0 <= k < d).
    include : int or sequence of int, optional
        Dimensions that always come first.
    normalize : bool, default True
        z-normalized distances (False: raw ones).
    discords : bool, default False
        The dimensions in which they are farthest apart instead.
    p : float, default 2
        The exponent of raw distances (2 Euclidean, 1 Manhattan; any finite
        p >= 1, see `matrix_profile`), with ``normalize=False`` only.
    constant : sequence or callable, optional
        Windows to treat as constant in each dimension, as in
        `multi_profile`.

    Returns
    -------
    ndarray of int
        Dimension numbers, the included ones first, then nearest first (ties:
        the smaller number); a dimension with a gap in either window comes last.

    See Also
    --------
    multi_profile : The profile of every level of dimensions.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> rng = np.random.default_rng(0)
    >>> T = np.cumsum(rng.standard_normal((3, 400)), axis=1)
    >>> T[[0, 2], 300:340] = T[[0, 2], 50:90]
    >>> velorin.subspace(T, 40, 50, 300, 1).tolist()
    [0, 2]
    """
    series, _, _ = as_dimensions(T)
    d = len(series)
    m = checks.window(m, *((f"T[{q}]", s) for q, s in enumerate(series)), normalize=normalize)
    windows = len(series[0]) - m + 1
    i, j = _check_position(i, windows, "i"), _check_position(j, windows, "j")
    zone = checks.exclusion_half_width(m)
    if abs(i - j) <= zone:
        # A window is nearest itself and its neighbours in every dimension:
        # no subspace tells them apart.
        raise ValueError(f"i and j must lie outside each other's exclusion zone (|i - j| > {zone} for m = {m}), "
                         f"got {i} and {j}")
    if isinstance(k, bool) or not isinstance(k, (int, np.integer)) or not 0 <= k < d:
        raise ValueError(f"k must be an integer between 0 and {d - 1} (the number of dimensions less one), got {k!r}")
    chosen = check_include(include, d)
    p = checks.exponent(p, normalize)
    rules = checks.constant_rules(constant, series, m, bool(normalize), "dimension")
    dist = _per_dimension_distances(series, m, i, j, normalize, p, rules)
    key = np.where(np.isinf(dist), np.inf, -dist if discords else dist)
    rest = [q for q in range(d) if q not in chosen]
    first = sorted(chosen, key=lambda q: (key[q], q))
    others = sorted(rest, key=lambda q: (key[q], q))
    return np.array(first + others, dtype=np.int64)[: k + 1]


@dataclass(frozen=True)
class MultiMotif:
    """A motif of several dimensions.

    Attributes
    ----------
    index, neighbor : int
        The two windows' first positions.
    distance : float
        Their distance over `dimensions` (the mean of the per-dimension ones).
    dimensions : tuple of int
        The dimensions the motif lives in (ascending), chosen by minimum
        description length.
    matches : tuple of int
        With max_matches > 1: the windows within `radius` of `index` over the
        same dimensions, nearest first (the motif's own window leading).
    names : tuple of str
        The names of `dimensions`.
    time, neighbor_time : datetime or None
        The windows' first timestamps, for a DataFrame with a DatetimeIndex
        or a list of Series sharing one.
    """

    index: int
    neighbor: int
    distance: float
    dimensions: tuple[int, ...]
    matches: tuple[int, ...] = ()
    names: tuple[str, ...] = ()
    time: datetime | None = None
    neighbor_time: datetime | None = None


# Bits per value when windows are written down uncompressed (the alphabet of
# the description-length comparison). Six, not the four often used: at four a
# step is 1/15 of a window's range, so z-normalized windows that merely share
# a trend (correlation 0.8) write down as cheaply as a repeat and join every
# motif; at six such a dimension costs more than it saves, while a true repeat
# still costs about a bit a value.
DESCRIPTION_BITS = 6


def _quantized(windows: np.ndarray, bits: int) -> np.ndarray:
    lo, hi = np.nanmin(windows), np.nanmax(windows)
    span = hi - lo if hi > lo else 1.0
    return np.rint(np.nan_to_num((windows - lo) / span, nan=0.0) * (2**bits - 1)).astype(np.int64)


def _window(values: np.ndarray, start: int, m: int, normalize: bool) -> np.ndarray:
    w = values[start : start + m].astype(np.float64)
    if normalize:
        spread = np.nanstd(w)
        w = (w - np.nanmean(w)) / (spread if spread > 0 else 1.0)
    return w


def description_length(series: list[np.ndarray], m: int, i: int, j: int, dimensions: Sequence[int],
                       normalize: bool = True, bits: int = DESCRIPTION_BITS) -> float:
    """Bits to write window j down given window i, both quantized to `bits`
    bits a value: each dimension of the motif as its differences from i, every
    other dimension as is, plus the names of the motif's dimensions. Fewer
    bits: a better subspace.

    A difference costs its Elias gamma code (of |difference| + 1) and a sign
    bit: 1 bit for an exact match, as much as the value itself for a
    difference of one step, more beyond. A universal code, unlike an entropy
    measured on the window's own m differences, does not flatter short
    windows of unrelated values."""
    d = len(series)
    total = (d - len(dimensions)) * m * bits + len(dimensions) * math.log2(max(d, 2))
    for q in dimensions:
        a, b = _window(series[q], i, m, normalize), _window(series[q], j, m, normalize)
        qa, qb = np.split(_quantized(np.concatenate([a, b]), bits), 2)
        steps = np.abs(qa - qb)
        total += float((2 * np.floor(np.log2(steps + 1)) + 1 + (steps > 0)).sum())
    return total


def multi_motifs(T: Any, m: int, k: int = 3, P: MultiProfile | tuple[np.ndarray, np.ndarray] | None = None,
                 include: Sequence[int] | int | None = None, normalize: bool = True, max_matches: int = 1,
                 radius: float | None = None, exclusion_zone: int | None = None,
                 p: float = 2.0, dimensions: int | None = None, constant: Any = None) -> list[MultiMotif]:
    """The k best motifs of several dimensions, each in the dimensions that
    describe it in the fewest bits.

    Parameters
    ----------
    T : array_like of shape (d, n), DataFrame or list of series
        The dimensions, as for `multi_profile`.
    m : int
        The window length.
    k : int, default 3
        How many motifs.
    P : MultiProfile or (P, I), optional
        The profile of T (computed when not given).
    include : int or sequence of int, optional
        Dimensions every motif must use.
    normalize : bool, default True
        z-normalized distances.
    max_matches : int, default 1
        Above 1, each motif also gathers up to this many windows within
        `radius` of it over its dimensions.
    radius : float, optional
        Default: twice the motif's own distance.
    exclusion_zone : int, optional
        No motif or partner starts within this many points of an earlier
        one (default m).
    p : float, default 2
        The exponent of raw distances (2 Euclidean, 1 Manhattan; any finite
        p >= 1, see `matrix_profile`), with ``normalize=False`` only.
    dimensions : int, optional
        Every motif in this many dimensions (at least the included ones, at
        most d): the closest pair of that level of the profile, instead of
        the level whose pair takes the fewest bits.
    constant : sequence or callable, optional
        Windows to treat as constant in each dimension, as in
        `multi_profile` (give the profile computed under the same rule).

    Returns
    -------
    list of MultiMotif
        Best first. For each, every level of the profile offers its best
        pair; the level whose pair takes the fewest bits (minimum description
        length, as in the mSTAMP paper) decides the dimensions, unless
        `dimensions` fixes them.

    See Also
    --------
    multi_discords : The windows farthest apart over some dimensions.
    multi_profile : The profile they come from.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> rng = np.random.default_rng(0)
    >>> T = np.cumsum(rng.standard_normal((4, 600)), axis=1)
    >>> T[[1, 3], 400:450] = T[[1, 3], 100:150] + 0.01 * rng.standard_normal((2, 50))
    >>> top = velorin.multi_motifs(T, 50, k=1)[0]
    >>> sorted([top.index, top.neighbor]), top.dimensions
    ([100, 400], (1, 3))
    """
    series, names, times = as_dimensions(T)
    d = len(series)
    m = checks.window(m, *((f"T[{q}]", s) for q, s in enumerate(series)), normalize=normalize)
    p = checks.exponent(p, normalize)
    k = checks.count(k, "k")
    max_matches = checks.count(max_matches, "max_matches")
    zone = checks.exclusion_zone(exclusion_zone, m)
    radius = None if radius is None else checks.distance_limit(radius, "radius")
    chosen = check_include(include, d)
    levels = range(max(len(chosen) - 1, 0), d)
    if dimensions is not None:
        fixed = checks.count(dimensions, "dimensions")
        if not max(len(chosen), 1) <= fixed <= d:
            raise ValueError(f"dimensions must be between {max(len(chosen), 1)} (the included ones) and {d}, "
                             f"got {fixed}")
        levels = range(fixed - 1, fixed)
    windows = len(series[0]) - m + 1
    rules = checks.constant_rules(constant, series, m, bool(normalize), "dimension")
    if P is None:
        P = multi_profile(series, m, include=chosen, normalize=normalize, p=p, constant=rules)
    profile, partners = _profile_arrays(P, d, windows)

    taken = np.zeros(windows, dtype=bool)

    def take(position):
        taken[max(0, position - zone + 1) : position + zone] = True

    found: list[MultiMotif] = []
    while len(found) < k:
        best = None
        for level in levels:
            free = np.isfinite(profile[level]) & ~taken
            free &= partners[level] >= 0
            free[free] &= ~taken[partners[level][free]]
            if not free.any():
                continue
            i = int(np.flatnonzero(free)[np.argmin(profile[level][free])])
            j = int(partners[level][i])
            level_dims = tuple(int(q) for q in subspace(series, m, i, j, level, include=chosen, normalize=normalize,
                                                        p=p, constant=rules))
            cost = description_length(series, m, i, j, level_dims, normalize)
            if best is None or cost < best[0]:
                best = (cost, i, j, tuple(sorted(level_dims)), float(profile[level][i]))
        if best is None:
            break
        _, i, j, dims, distance = best
        matches: tuple[int, ...] = ()
        if max_matches > 1:
            from ._distance import distance_profile

            mean = np.mean([distance_profile(series[q][i : i + m], series[q], normalize=normalize, p=p,
                                             **query_rule(rules[q], i)) for q in dims], axis=0)
            limit = 2 * distance if radius is None else float(radius)
            order = [int(w) for w in np.argsort(mean, kind="stable") if mean[w] <= limit and not taken[w]]
            kept: list[int] = []
            for w in order:
                if len(kept) == max_matches:
                    break
                if all(abs(w - other) >= zone for other in kept):
                    kept.append(w)
            matches = tuple(kept)
            for w in kept:
                take(w)
        take(i)
        take(j)
        found.append(MultiMotif(i, j, distance, dims, matches, tuple(names[q] for q in dims),
                                checks.time_at(times, i), checks.time_at(times, j)))
    return found


def query_rule(mask: Any, i: int) -> dict[str, Any]:
    """distance_profile's arguments for window i of a dimension under the
    caller's constant windows (`mask`, or None)."""
    return {} if mask is None else {"constant": mask, "query_constant": bool(mask[i])}


@dataclass(frozen=True)
class MultiDiscord:
    """A window far from every other over some of the dimensions.

    Attributes
    ----------
    index : int
        The window's first position.
    distance : float
        Its distance to its nearest window over `dimensions`.
    neighbor : int
        That nearest window.
    dimensions : tuple of int
        The dimensions, ascending, in which it differs most from that window.
    names : tuple of str
        The names of `dimensions`.
    time, neighbor_time : datetime or None
        The windows' first timestamps, for a DataFrame with a DatetimeIndex
        or a list of Series sharing one.
    """

    index: int
    distance: float
    neighbor: int
    dimensions: tuple[int, ...]
    names: tuple[str, ...] = ()
    time: datetime | None = None
    neighbor_time: datetime | None = None


def multi_discords(T: Any, m: int, k: int = 3, dimensions: int | None = None,
                   P: MultiProfile | tuple[np.ndarray, np.ndarray] | None = None,
                   include: Sequence[int] | int | None = None, normalize: bool = True,
                   exclusion_zone: int | None = None, p: float = 2.0) -> list[MultiDiscord]:
    """The k windows farthest from their nearest neighbour over a number of dimensions.

    A window's distance to another over j dimensions is here the mean of the j
    largest per-dimension distances (``multi_profile(discords=True)``): a
    window disturbed in j channels stands out even when the others are
    quiet, and `MultiDiscord.dimensions` names those channels.

    Parameters
    ----------
    T : array_like of shape (d, n), DataFrame or list of series
        The dimensions, as for `multi_profile`.
    m : int
        The window length.
    k : int, default 3
        How many discords.
    dimensions : int, optional
        Over how many dimensions (1 to d; default d: a window unlike any other
        in every dimension at once).
    P : MultiProfile or (P, I), optional
        The ``discords=True`` profile of T (computed when not given).
    include : int or sequence of int, optional
        Dimensions always among the chosen ones.
    normalize : bool, default True
        z-normalized distances.
    exclusion_zone : int, optional
        No discord starts within this many points of another (default m).
    p : float, default 2
        The exponent of raw distances (2 Euclidean, 1 Manhattan; any finite
        p >= 1, see `matrix_profile`), with ``normalize=False`` only.

    Returns
    -------
    list of MultiDiscord
        Farthest first; windows without a distance are skipped.

    See Also
    --------
    multi_motifs : The closest pairs over some dimensions.
    multi_profile : The profile they come from.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> rng = np.random.default_rng(0)
    >>> T = np.sin(np.arange(1200) / 10 + np.arange(3)[:, None]) + 0.05 * rng.standard_normal((3, 1200))
    >>> T[:, 700:730] += rng.standard_normal((3, 30))          # a disturbance in every channel
    >>> 660 < velorin.multi_discords(T, 40, k=1)[0].index < 730
    True
    """
    series, names, times = as_dimensions(T)
    d = len(series)
    m = checks.window(m, *((f"T[{q}]", s) for q, s in enumerate(series)), normalize=normalize)
    p = checks.exponent(p, normalize)
    k = checks.count(k, "k")
    zone = checks.exclusion_zone(exclusion_zone, m)
    chosen = check_include(include, d)
    level = d - 1 if dimensions is None else checks.count(dimensions, "dimensions") - 1
    if level >= d:
        raise ValueError(f"dimensions must be between 1 and {d}, got {level + 1}")
    windows = len(series[0]) - m + 1
    if P is None:
        P = multi_profile(series, m, include=chosen, normalize=normalize, discords=True, p=p)
    if isinstance(P, MultiProfile) and not P.discords:
        raise ValueError("P must be the profile of multi_profile(T, m, discords=True): discords are the windows "
                         "whose largest distances stay large")
    profile, partners = _profile_arrays(P, d, windows)
    row = profile[level]
    found: list[MultiDiscord] = []
    taken = np.zeros(windows, dtype=bool)
    for i in np.argsort(-np.where(np.isfinite(row), row, -np.inf), kind="stable"):
        if len(found) == k or not np.isfinite(row[i]):
            break
        if taken[i]:
            continue
        j = int(partners[level][i])
        dims = tuple(sorted(int(q) for q in subspace(series, m, int(i), j, level, include=chosen,
                                                      normalize=normalize, discords=True, p=p)))
        found.append(MultiDiscord(int(i), float(row[i]), j, dims, tuple(names[q] for q in dims),
                                  checks.time_at(times, int(i)), checks.time_at(times, j)))
        taken[max(0, int(i) - zone + 1) : int(i) + zone] = True
    return found
