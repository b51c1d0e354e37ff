"""MPdist: a distance between whole series that looks at their shared shapes.

Gharghabi, Imani, Bagnall, Darvishzadeh and Keogh (ICDM 2018): two series
are close when most windows of each have a close window in the other, in any
order. The MPdist is a small order statistic of the joined AB and BA
profiles, so a few windows without a match (an anomaly, a missing beat) do
not dominate it the way they dominate the Euclidean distance.
"""

from __future__ import annotations

import math
from typing import Any

import numpy as np

from . import _checks as checks
from ._arrays import FloatArray, SeriesLike
from ._distance import distance_profile
from ._profile import matrix_profile

DEFAULT_PERCENTAGE = 0.05
# mpdist_profile's matrix of window distances holds about this many values.
STRETCHES_PER_BLOCK = 4_000_000


def _check_percentage(percentage: Any) -> float:
    if isinstance(percentage, bool) or not isinstance(percentage, (int, float, np.integer, np.floating)):
        raise TypeError(f"percentage must be a number between 0 and 1, got {percentage!r}")
    if not 0 < percentage <= 1:
        raise ValueError(f"percentage must be between 0 (excluded) and 1, got {percentage}")
    return float(percentage)


def order_statistic(joined: np.ndarray, lengths: int, percentage: float) -> float:
    """The k-th smallest of the joined profile values, k = ceil(percentage x
    the two series' lengths), at most their number; inf sorts last."""
    k = min(max(math.ceil(percentage * lengths), 1), len(joined))
    return float(np.partition(joined, k - 1)[k - 1])


def mpdist(T_A: SeriesLike, T_B: SeriesLike, m: int, percentage: float = DEFAULT_PERCENTAGE,
           normalize: bool = True, threads: int | None = None, p: float = 2.0) -> float:
    """The MPdist between two series.

    Parameters
    ----------
    T_A, T_B : array_like
        The two series (of any lengths, each at least m; NaN and infinite
        values are gaps).
    m : int
        The window length.
    percentage : float, default 0.05
        Which order statistic: k = ceil(percentage x (len(T_A) + len(T_B))).
    normalize : bool, default True
        z-normalized distances (False: raw ones, of exponent p).
    threads : int, optional
        Threads for the two joins.
    p : float, default 2
        The exponent of raw distances (2 Euclidean, 1 Manhattan; any finite
        p >= 1, see `matrix_profile`), with ``normalize=False`` only.

    Returns
    -------
    float
        The k-th smallest value of the AB-join profile of T_A against T_B
        joined with that of T_B against T_A (the largest of them when there
        are fewer than k). A window with a gap has no distance (inf, which
        sorts last): the result is inf when fewer than k windows of the two
        series have one, so one gap with a large `percentage` can give inf.

    Raises
    ------
    ValueError
        For a window longer than a series or a percentage outside (0, 1].

    See Also
    --------
    mpdist_profile : The MPdist of a query against every stretch of a series.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> t = np.arange(600)
    >>> a, b = np.sin(t / 10), np.sin(t / 10 + 1.0)      # the same wave, shifted
    >>> noise = np.random.default_rng(0).standard_normal(600)
    >>> velorin.mpdist(a, b, 50) < velorin.mpdist(a, noise, 50)
    True
    """
    A, B = checks.series(T_A, "T_A"), checks.series(T_B, "T_B")
    m = checks.window(m, ("T_A", A), ("T_B", B), normalize=normalize)
    p = checks.exponent(p, normalize)
    percentage = _check_percentage(percentage)
    P_AB = matrix_profile(A, m, B, normalize=normalize, threads=threads, p=p)
    P_BA = matrix_profile(B, m, A, normalize=normalize, threads=threads, p=p)
    return order_statistic(np.concatenate([P_AB, P_BA]), len(A) + len(B), percentage)


def mpdist_profile(Q: SeriesLike, T: SeriesLike, m: int, percentage: float = DEFAULT_PERCENTAGE,
                   normalize: bool = True, p: float = 2.0) -> FloatArray:
    """The MPdist between a query and every stretch of T of its length.

    Parameters
    ----------
    Q : array_like
        The query (complete: a NaN in it is refused), at least m long.
    T : array_like
        The series searched.
    m : int
        The window length of the MPdist (at most len(Q)).
    percentage : float, default 0.05
        As for `mpdist`: k = ceil(percentage x 2 len(Q)).
    normalize : bool, default True
        z-normalized distances (False: raw ones, of exponent p).
    p : float, default 2
        The exponent of raw distances (2 Euclidean, 1 Manhattan; any finite
        p >= 1, see `matrix_profile`), with ``normalize=False`` only.

    Returns
    -------
    ndarray of float64
        ``len(T) - len(Q) + 1`` values: entry i is ``mpdist(Q, T[i : i +
        len(Q)], m, percentage)``.

    See Also
    --------
    mpdist : The MPdist of two whole series.
    snippets : Pieces that summarise a series, chosen by it.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> T = np.random.default_rng(1).standard_normal(400)
    >>> T[250:330] = np.sin(np.arange(80) / 4)
    >>> # percentage=1.0: every window must match, so only the aligned stretch does
    >>> int(np.argmin(velorin.mpdist_profile(np.sin(np.arange(80) / 4 + 0.3), T, 20, percentage=1.0)))
    250
    """
    Q, T = checks.series(Q, "Q"), checks.series(T)
    if not np.isfinite(Q).all():
        raise ValueError("Q holds a gap (NaN or inf): a query must be complete")
    m = checks.window(m, ("Q", Q), ("T", T), normalize=normalize)
    p = checks.exponent(p, normalize)
    if len(T) < len(Q):
        raise ValueError(f"T has {len(T)} values, fewer than the query Q ({len(Q)}): no stretch of T to compare")
    percentage = _check_percentage(percentage)
    q = len(Q) - m + 1  # windows of the query, and of every stretch
    stretches = len(T) - len(Q) + 1
    k = min(max(math.ceil(percentage * 2 * len(Q)), 1), 2 * q)
    from numpy.lib.stride_tricks import sliding_window_view

    out = np.empty(stretches)
    # Stretches a block at a time, so that the block's matrix of window
    # distances (q rows) stays within some tens of megabytes.
    block = max(1, STRETCHES_PER_BLOCK // max(q, 1))
    for s0 in range(0, stretches, block):
        s1 = min(s0 + block, stretches)
        part = T[s0 : s1 + len(Q) - 1]
        # Every window of Q against every window of the part, each distance
        # straight from its two windows.
        D = np.stack([distance_profile(Q[row : row + m], part, normalize, p) for row in range(q)])
        # A window of a stretch: its nearest window of Q (the same for every stretch).
        nearest_in_Q = D.min(axis=0)
        # A window of Q: its nearest among the windows of stretch i, a sliding minimum.
        nearest_in_stretch = sliding_window_view(D, q, axis=1).min(axis=2)  # (q, s1 - s0)
        joined = np.concatenate([nearest_in_stretch.T, sliding_window_view(nearest_in_Q, q)], axis=1)
        out[s0:s1] = np.partition(joined, k - 1, axis=1)[:, k - 1]
    return out
