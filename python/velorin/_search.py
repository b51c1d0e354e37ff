"""Query search: the windows of a series that look like a given query."""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass
from typing import Any
from datetime import datetime

import numpy as np

from . import _checks as checks
from ._arrays import FloatArray, SeriesLike
from ._distance import distance_profile
from ._results import Results


@dataclass(frozen=True)
class Match:
    """A window of the searched series and its distance from the query.

    Attributes
    ----------
    index : int
        The window's first position.
    distance : float
        Its distance from the query.
    time : datetime or None
        Its first timestamp, for a pandas Series with a DatetimeIndex.
    """

    index: int
    distance: float
    time: datetime | None = None


def default_max_distance(D):
    """Two standard deviations below the mean of the finite distances, but
    never below their minimum (so the best window always qualifies)."""
    finite = D[np.isfinite(D)]
    if finite.size == 0:
        return -np.inf
    return max(float(finite.mean() - 2.0 * finite.std()), float(finite.min()))


def max_distance_of(max_distance, D):
    if max_distance is None:
        return default_max_distance(D)
    if callable(max_distance):
        max_distance = max_distance(D)
    try:
        limit = float(max_distance)
    except (TypeError, ValueError):
        raise TypeError(f"max_distance must be a number or a function of the distance profile, "
                        f"got {max_distance!r}") from None
    if np.isnan(limit):
        raise ValueError("max_distance must not be NaN")
    return limit


def closest_apart(D: FloatArray, limit: float, max_matches: int | None, exclusion: int,
                  times: Any = None) -> list[Match]:
    """The windows with D <= limit, nearest first (ties: the smaller index),
    skipping every window within `exclusion` of one already taken; each with
    its timestamp when `times` is given."""
    candidates = np.flatnonzero(np.isfinite(D) & (D <= limit))
    candidates = candidates[np.argsort(D[candidates], kind="stable")]
    blocked = np.zeros(len(D), dtype=bool)
    found = []
    for i in candidates:
        if blocked[i]:
            continue
        found.append(Match(int(i), float(D[i]), checks.time_at(times, int(i))))
        if max_matches is not None and len(found) == max_matches:
            break
        blocked[max(0, i - exclusion) : i + exclusion + 1] = True
    return found


def match(Q: SeriesLike, T: SeriesLike, max_distance: float | Callable[[FloatArray], float] | None = None,
          max_matches: int | None = None, normalize: bool = True,
          exclusion_zone: int | None = None, p: float = 2.0, constant: Any = None) -> Results[Match]:
    """The windows of T closest to the query Q, nearest first.

    Parameters
    ----------
    Q : array_like
        The query: complete (a NaN or infinite value in it is refused); its
        length is the window length.
    T : array_like
        The series searched (windows holding a gap are never matched).
    max_distance : float or callable, optional
        A window qualifies when its distance is at most this: a number, or a
        function that takes the distance profile and returns one. Default: two
        standard deviations below the profile's mean, but never below its
        minimum, so the best window is always returned.
    max_matches : int, optional
        At most this many (default: all that qualify).
    normalize : bool, default True
        z-normalized distances (False: raw ones, of exponent p), as
        `distance_profile` computes them.
    exclusion_zone : int, optional
        No match starts within this many points of a nearer one (default
        len(Q), so matches never overlap).
    p : float, default 2
        The exponent of raw distances (2 Euclidean, 1 Manhattan; any finite
        p >= 1, see `matrix_profile`), with ``normalize=False`` only.
    constant : array_like of bool or callable, optional
        Windows of T to treat as constant, as in `matrix_profile`.

    Returns
    -------
    Results of Match
        ``Match(index, distance, time)``, nearest first (ties: the smaller
        index). A Q taken from T finds itself first, at distance 0.

    Raises
    ------
    ValueError
        For a Q with a gap, a Q longer than T, or arguments out of range.

    See Also
    --------
    distance_profile : The distances the matches are chosen from.
    motifs : Shapes that repeat, found without a query.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> T = np.random.default_rng(0).standard_normal(500)
    >>> T[300:320] = T[100:120]
    >>> [m.index for m in velorin.match(T[100:120], T, max_matches=2)]
    [100, 300]
    """
    times = checks.time_axis(T)
    Q, T = checks.series(Q, "Q"), checks.series(T)
    m = checks.window(len(Q), ("T", T), normalize=normalize)
    p = checks.exponent(p, normalize)
    if not np.isfinite(Q).all():
        at = int(np.flatnonzero(~np.isfinite(Q))[0])
        raise ValueError(f"Q holds {Q[at]} at position {at}: a query must be complete (no NaN or infinite values)")
    if max_matches is not None:
        max_matches = checks.count(max_matches, "max_matches")
    zone = checks.exclusion_zone(exclusion_zone, m)
    D = distance_profile(Q, T, normalize, p, constant=constant)
    return Results(closest_apart(D, max_distance_of(max_distance, D), max_matches, zone, times))
