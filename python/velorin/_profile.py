"""The matrix profile of a series, or of one series against another."""

from __future__ import annotations

import os
from typing import Any, Literal, NamedTuple, overload

from . import _anytime as anytime, _checks as checks, _neighbours as neighbours, _scaling as scaling, _tiling as tiling
from ._arrays import FloatArray, IndexArray, SeriesLike


class Profile(NamedTuple):
    """A self-join's profile with its left and right halves.

    Attributes
    ----------
    P, I : ndarray
        For every window, the distance to its nearest window and that window.
    left_P, left_I : ndarray
        The nearest among earlier windows only.
    right_P, right_I : ndarray
        The nearest among later windows only.

    Notes
    -----
    inf and -1 where a window has no admissible partner on that side.
    """

    P: FloatArray
    I: IndexArray
    left_P: FloatArray
    left_I: IndexArray
    right_P: FloatArray
    right_I: IndexArray

    def to_frame(self, T: Any = None) -> Any:
        """The profile as a pandas DataFrame, a row per window, indexed like
        `T` when it is a pandas Series (see velorin.to_frame)."""
        from ._frames import to_frame

        return to_frame(self, T)


# The return type follows `index` and `left_right`: the profile alone, the
# (profile, index) pair, or a Profile.
@overload
def matrix_profile(T: SeriesLike, m: int, T_B: SeriesLike | None = None, normalize: bool = True,
                   index: Literal[False] = False, threads: int | None = None, progress: bool = False,
                   client: Any = None, tile_size: int | None = None, left_right: Literal[False] = False,
                   approximate: bool = False, budget: float | None = None, fraction: float | None = None,
                   seed: int | None = None, k: int = 1, p: float = 2.0,
                   checkpoint: str | os.PathLike[str] | None = None, checkpoint_every: float = 60.0,
                   exclusion_zone: int | None = None, constant: Any = None, constant_B: Any = None) -> FloatArray: ...
@overload
def matrix_profile(T: SeriesLike, m: int, T_B: SeriesLike | None = None, normalize: bool = True, *,
                   index: Literal[True], threads: int | None = None, progress: bool = False,
                   client: Any = None, tile_size: int | None = None, left_right: Literal[False] = False,
                   approximate: bool = False, budget: float | None = None, fraction: float | None = None,
                   seed: int | None = None, k: int = 1, p: float = 2.0,
                   checkpoint: str | os.PathLike[str] | None = None, checkpoint_every: float = 60.0,
                   exclusion_zone: int | None = None, constant: Any = None, constant_B: Any = None) -> tuple[FloatArray, IndexArray]: ...
@overload
def matrix_profile(T: SeriesLike, m: int, T_B: None = None, normalize: bool = True, index: bool = False,
                   threads: int | None = None, progress: bool = False, client: Any = None,
                   tile_size: int | None = None, *, left_right: Literal[True], approximate: bool = False,
                   budget: float | None = None, fraction: float | None = None,
                   seed: int | None = None, k: int = 1, p: float = 2.0,
                   checkpoint: str | os.PathLike[str] | None = None, checkpoint_every: float = 60.0,
                   exclusion_zone: int | None = None, constant: Any = None, constant_B: Any = None) -> Profile: ...
@overload
def matrix_profile(T: SeriesLike, m: int, T_B: SeriesLike | None = None, normalize: bool = True,
                   index: bool = False, threads: int | None = None, progress: bool = False,
                   client: Any = None, tile_size: int | None = None, left_right: bool = False,
                   approximate: bool = False, budget: float | None = None, fraction: float | None = None,
                   seed: int | None = None, k: int = 1, p: float = 2.0,
                   checkpoint: str | os.PathLike[str] | None = None, checkpoint_every: float = 60.0,
                   exclusion_zone: int | None = None, constant: Any = None, constant_B: Any = None) -> FloatArray | tuple[FloatArray, IndexArray] | Profile: ...


def matrix_profile(T: SeriesLike, m: int, T_B: SeriesLike | None = None, normalize: bool = True,
                   index: bool = False, threads: int | None = None, progress: bool = False,
                   client: Any = None, tile_size: int | None = None, left_right: bool = False,
                   approximate: bool = False, budget: float | None = None, fraction: float | None = None,
                   seed: int | None = None, k: int = 1, p: float = 2.0,
                   checkpoint: str | os.PathLike[str] | None = None, checkpoint_every: float = 60.0,
                   exclusion_zone: int | None = None, constant: Any = None, constant_B: Any = None) -> FloatArray | tuple[FloatArray, IndexArray] | Profile:
    """The matrix profile: for every window of T, the distance to its nearest window.

    Parameters
    ----------
    T : array_like
        The series (a NumPy array, a list or a pandas Series). NaN and
        infinite values are gaps.
    m : int
        The window length (at least 3 z-normalized, at least 1 raw).
    T_B : array_like, optional
        Another series: an AB-join, each window of T against every window of
        T_B. Without it, a self-join: each window against the windows of T
        outside its exclusion zone, abs(i - j) <= ceil(m / 4) (see `exclusion_zone`).
    normalize : bool, default True
        z-normalized Euclidean distances (between 0 and 2 sqrt(m)); False:
        raw distances of the values themselves (Minkowski, of exponent p).
    index : bool, default False
        Also return each window's nearest window.
    threads : int, optional
        Threads to use (default: one per hardware thread; 1 to 256).
    progress : bool, default False
        Show a progress bar on standard error.
    client : dask.distributed.Client, optional
        Run the tiles on this cluster's workers instead of threads.
    tile_size : int, optional
        The side of the tiles the pairwise matrix is split into (at least 8,
        and large enough for at most a million tiles); results never depend
        on it. By default, on threads, the largest tiles that still give
        every thread several.
    left_right : bool, default False
        Self-joins: return a `Profile` with the nearest earlier and the
        nearest later window of every window too, from the same join.
    approximate : bool, default False
        Self-joins on threads: return early (after `budget` seconds or
        `fraction` of the work) a profile that is an upper bound of the exact
        one cell by cell.
    budget : float, optional
        Seconds for the approximate join.
    fraction : float, optional
        Share of the exact join's work for the approximate join (0 <
        fraction <= 1; 1.0 gives the exact result).
    seed : int, optional
        The order of the approximate join's tiles.
    k : int, default 1
        The k nearest windows of every window instead of the nearest: P and I
        of shape (n - m + 1, k), nearest first (ties: the smaller index), inf
        and -1 where fewer admissible windows exist. Neighbours of a window
        may lie next to each other (only the window's own zone is left out).
        At most the number of windows of the series joined with.
    p : float, default 2
        The exponent of raw distances, ``(sum |x_t - y_t|^p)^(1/p)``: 2 Euclidean,
        1 Manhattan (city block), any finite p >= 1. Only with
        ``normalize=False``.
    checkpoint : str or path, optional
        A file for the join's state, so that a join stopped by Ctrl-C, an
        error, a killed process or a lost cluster goes on where it was:
        the profile of the tiles done so far is written there (whole or not
        at all) every `checkpoint_every` seconds, when the join stops and at
        its end, and a call with the same series, window and options takes
        it up (with the tiling it had), giving the bits of an uninterrupted
        join. A file from another join is refused. The exact join (k = 1)
        only, on threads or dask.
    checkpoint_every : float, default 60
        Seconds between saves of the checkpoint.
    exclusion_zone : int, optional
        Self-joins: windows i and j are compared only when abs(i - j) >
        exclusion_zone (default ceil(m / 4); 0 compares every window with
        every other, overlapping ones included).
    constant : array_like of bool or callable, optional
        z-normalized joins: windows of T to treat as constant (flat) besides
        those whose values are all equal, under the same rule: a boolean per
        window, or a function of (T, m) returning those booleans (say, a
        spread below what the sensor resolves). The exact join (any k).
    constant_B : array_like of bool or callable, optional
        The same for the windows of T_B.

    Returns
    -------
    P : ndarray of float64
        The distance of every window (n - m + 1 of them) to its nearest
        window; inf for a window with a gap or without an admissible partner.
    I : ndarray of int64
        With ``index=True``: the partner that gives each distance (ties: the
        smaller index; -1 for none).
    Profile
        With ``left_right=True``: ``Profile(P, I, left_P, left_I, right_P,
        right_I)``.

    Raises
    ------
    ValueError
        For a window longer than a series or too short for z-normalized
        distances, ``left_right`` or ``approximate`` with an AB-join, a
        budget below what the first pass needs, and other arguments out of
        range (the message names them).
    TypeError
        For arguments of the wrong kind (a window that is not an integer, a
        complex series, a client that is not a dask client).
    KeyboardInterrupt
        Ctrl-C stops the join within about a second.

    Notes
    -----
    Every cell is the true nearest-neighbour distance, computed precisely
    whatever the series' offset or length: an exact repeat reads 0, and
    unlike the extension's `selfjoin`, the first ceil(m / 4) + 1 cells of a
    self-join are not capped at sqrt(2m). Each partner is the exact winner
    under the pair's direct distance, ties to the smaller index, so threads,
    tile sizes and dask workers give the same bits.

    Constant windows (all m values identical) have no shape: two constant
    windows are at z-normalized distance 0, a constant and any other window
    at sqrt(m). A window that holds a gap gets inf and -1 and is nobody's
    partner; every other window gets exactly the result it would get if
    those windows did not exist.

    The approximate join first finds good partners cheaply (a join of the
    series averaged over short blocks, its matches followed along the
    diagonals), then runs the exact join's tiles in an order drawn from
    `seed`; every distance it reports is the direct distance to a real
    partner, only perhaps not the nearest.

    See Also
    --------
    distance_profile : Distances from one query to every window.
    motifs, discords : The repeated shapes and the anomalies a profile shows.
    StreamingProfile : The same profile kept up to date as points arrive.
    multi_profile : The profile of several series recorded together.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> T = np.sin(np.arange(200) / 5)
    >>> result = velorin.matrix_profile(T, 20, left_right=True)
    >>> int(result.left_I[0]), bool(result.right_I[0] > 0)
    (-1, True)
    """
    T = checks.series(T)
    if T_B is None:
        m = checks.window(m, ("T", T), normalize=normalize)
        zone = checks.join_exclusion(exclusion_zone, m)
    else:
        if exclusion_zone is not None:
            raise ValueError("exclusion_zone applies to self-joins: an AB-join compares every pair of windows")
        if left_right:
            raise ValueError("left_right=True needs a self-join: an AB-join has no left or right neighbours")
        T_B = checks.series(T_B, "T_B")
        m = checks.window(m, ("T", T), ("T_B", T_B), normalize=normalize)
    p = checks.exponent(p, normalize)
    threads = tiling.check_threads(threads)
    k = neighbours.check_k(k, len(T if T_B is None else T_B) - m + 1)
    if k > 1 and (left_right or approximate):
        raise ValueError("k > 1 gives the k nearest windows of the exact join: it cannot be combined with "
                         "left_right or approximate")
    # A caller's rule sees the series as given (before any scaling).
    rules = (checks.constant_rule(constant, T, m, bool(normalize)),
             None if T_B is None else checks.constant_rule(constant_B, T_B, m, bool(normalize), "constant_B"))
    if T_B is None and constant_B is not None:
        raise ValueError("constant_B applies to an AB-join's T_B")
    if any(rule is not None for rule in rules) and approximate:
        raise ValueError("constant and constant_B apply to the exact join (not approximate)")
    # Extreme magnitudes are brought near 1 by an exact power of two.
    T, T_B, exponent = scaling.for_join(T, T_B, bool(normalize))
    if client is not None and not tiling.is_dask_client(client):
        raise TypeError(f"client must be a dask.distributed.Client, got {type(client).__name__}")
    if checkpoint is not None and (approximate or k > 1):
        raise ValueError("checkpoint applies to the exact join (k=1, not approximate)")
    checkpoint_every = checks.seconds(checkpoint_every, "checkpoint_every")
    if approximate:
        budget, fraction = checks.anytime_limits(budget, fraction, T_B, client, tile_size)
        seed = checks.seed(seed)
        result = anytime.anytime_join(T, m, bool(normalize), threads, progress, zone, budget, fraction, seed,
                                      bool(left_right), p=p)
    elif budget is not None or fraction is not None or seed is not None:
        raise ValueError("budget, fraction and seed apply to approximate=True only")
    elif k > 1:
        result = neighbours.nearest_join(T, T_B, m, bool(normalize), k, threads, progress, client, tile_size, p=p,
                                         zone=-1 if exclusion_zone is None else zone, constant=rules)
    else:
        result = tiling.tiled_join(
            T, T_B, m, bool(normalize), threads, progress, client, tile_size,
            zone if T_B is None else checks.exclusion_half_width(m), bool(left_right), p=p, checkpoint=checkpoint,
            checkpoint_every=checkpoint_every, constant=rules,
        )
    if exponent:
        result = tuple(scaling.unscaled(array, exponent) if array.dtype.kind == "f" else array for array in result)
    if left_right:
        return Profile(*result)
    P, I = result
    return (P, I) if index else P
