"""The matrix profile of a series, or of one series against another."""

from __future__ import annotations

from typing import Any, Literal, NamedTuple, overload

from . import anytime, checks, scaling, tiling
from .arrays import FloatArray, IndexArray, SeriesLike


class Profile(NamedTuple):
    """A self-join's profile with its left and right halves: for every window
    the nearest window overall (P, I), among earlier windows only (left_P,
    left_I) and among later ones only (right_P, right_I); inf and -1 where a
    window has no admissible partner on that side."""

    P: FloatArray
    I: IndexArray
    left_P: FloatArray
    left_I: IndexArray
    right_P: FloatArray
    right_I: IndexArray

    def to_frame(self, T: Any = None) -> Any:
        """The profile as a pandas DataFrame, a row per window, indexed like
        `T` when it is a pandas Series (see velorin.to_frame)."""
        from .storage import to_frame

        return to_frame(self, T)


# The return type follows `index` and `left_right`: the profile alone, the
# (profile, index) pair, or a Profile.
@overload
def matrix_profile(T: SeriesLike, m: int, T_B: SeriesLike | None = None, normalize: bool = True,
                   index: Literal[False] = False, threads: int | None = None, progress: bool = False,
                   client: Any = None, tile_size: int | None = None, left_right: Literal[False] = False,
                   approximate: bool = False, budget: float | None = None, fraction: float | None = None,
                   seed: int | None = None) -> FloatArray: ...
@overload
def matrix_profile(T: SeriesLike, m: int, T_B: SeriesLike | None = None, normalize: bool = True, *,
                   index: Literal[True], threads: int | None = None, progress: bool = False,
                   client: Any = None, tile_size: int | None = None, left_right: Literal[False] = False,
                   approximate: bool = False, budget: float | None = None, fraction: float | None = None,
                   seed: int | None = None) -> tuple[FloatArray, IndexArray]: ...
@overload
def matrix_profile(T: SeriesLike, m: int, T_B: None = None, normalize: bool = True, index: bool = False,
                   threads: int | None = None, progress: bool = False, client: Any = None,
                   tile_size: int | None = None, *, left_right: Literal[True], approximate: bool = False,
                   budget: float | None = None, fraction: float | None = None,
                   seed: int | None = None) -> Profile: ...
@overload
def matrix_profile(T: SeriesLike, m: int, T_B: SeriesLike | None = None, normalize: bool = True,
                   index: bool = False, threads: int | None = None, progress: bool = False,
                   client: Any = None, tile_size: int | None = None, left_right: bool = False,
                   approximate: bool = False, budget: float | None = None, fraction: float | None = None,
                   seed: int | None = None) -> FloatArray | tuple[FloatArray, IndexArray] | Profile: ...


def matrix_profile(T: SeriesLike, m: int, T_B: SeriesLike | None = None, normalize: bool = True,
                   index: bool = False, threads: int | None = None, progress: bool = False,
                   client: Any = None, tile_size: int | None = None, left_right: bool = False,
                   approximate: bool = False, budget: float | None = None, fraction: float | None = None,
                   seed: int | None = None) -> FloatArray | tuple[FloatArray, IndexArray] | Profile:
    """For every window of length m of T, the distance to its nearest window:
    of T itself outside the exclusion zone abs(i - j) <= ceil(m / 4), or of T_B
    when it is given.

    Distances are z-normalized Euclidean (between 0 and 2 sqrt(m)), or raw
    Euclidean with normalize=False. Every cell is the true nearest-neighbour
    distance, computed precisely whatever the series' offset or length: an
    exact repeat reads 0, and unlike the extension's `selfjoin`, the first
    ceil(m / 4) + 1 cells of a self-join are not capped at sqrt(2m).

    Constant windows (all m values identical) have no shape: two constant
    windows are at z-normalized distance 0, a constant and any other window at
    sqrt(m). Gaps: NaN or infinite values in T or T_B are accepted; every
    window that holds one gets distance inf and index -1 and is nobody's
    partner, and every other window gets exactly the result it would get if
    those windows did not exist. A window without any admissible partner also
    gets inf and -1.

    The pairwise matrix is split into tiles that run on `threads` threads
    (default: one per hardware thread; at most 256) or, with `client` (a
    dask.distributed.Client), on that cluster's workers; either way the result
    is the same. Ctrl-C stops the join within about a second and raises
    KeyboardInterrupt. Returns the profile, or (profile, index) with
    index=True, where index[i] is the partner that gives profile[i] (ties: the
    smaller index). `progress=True` shows a progress bar on standard error;
    `tile_size` sets the tile's side in windows (at least 8, and large enough
    for at most a million tiles).

    left_right=True (self-joins only) returns a `Profile` named tuple
    (P, I, left_P, left_I, right_P, right_I) instead: the nearest windows
    among earlier and among later windows, found in the same join.

    approximate=True (self-joins, on threads) returns early with a profile
    that is an upper bound of the exact one, cell by cell: every distance is
    the direct distance to a real partner, only perhaps not the nearest. It
    stops after `budget` seconds or after `fraction` (0 < fraction <= 1) of
    the exact join's work, whichever comes first; fraction=1.0 gives the exact
    join's result. A first pass finds good partners cheaply (a join of the
    series averaged over short blocks, its matches spread along the
    diagonals); then whole bands of diagonals follow in an order drawn from
    `seed`. The progress bar shows the share of the pairs done. Ctrl-C
    raises KeyboardInterrupt and returns nothing.

    >>> import numpy as np, velorin
    >>> T = np.sin(np.arange(200) / 5)
    >>> result = velorin.matrix_profile(T, 20, left_right=True)
    >>> int(result.left_I[0]), bool(result.right_I[0] > 0)
    (-1, True)
    """
    T = checks.series(T)
    if T_B is None:
        m = checks.window(m, ("T", T), normalize=normalize)
    else:
        if left_right:
            raise ValueError("left_right=True needs a self-join: an AB-join has no left or right neighbours")
        T_B = checks.series(T_B, "T_B")
        m = checks.window(m, ("T", T), ("T_B", T_B), normalize=normalize)
    threads = tiling.check_threads(threads)
    # Extreme magnitudes are brought near 1 by an exact power of two.
    T, T_B, exponent = scaling.for_join(T, T_B, bool(normalize))
    if client is not None and not tiling.is_dask_client(client):
        raise TypeError(f"client must be a dask.distributed.Client, got {type(client).__name__}")
    if approximate:
        budget, fraction = checks.anytime_limits(budget, fraction, T_B, client, tile_size)
        seed = checks.seed(seed)
        result = anytime.anytime_join(T, m, bool(normalize), threads, progress, checks.exclusion_half_width(m),
                                      budget, fraction, seed, bool(left_right))
    elif budget is not None or fraction is not None or seed is not None:
        raise ValueError("budget, fraction and seed apply to approximate=True only")
    else:
        result = tiling.tiled_join(
            T, T_B, m, bool(normalize), threads, progress, client, tile_size, checks.exclusion_half_width(m),
            bool(left_right),
        )
    if exponent:
        result = tuple(scaling.unscaled(array, exponent) if array.dtype.kind == "f" else array for array in result)
    if left_right:
        return Profile(*result)
    P, I = result
    return (P, I) if index else P
