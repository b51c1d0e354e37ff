"""Regime changes: where a series turns into something else (semantic
segmentation with the corrected arc curve).

Every window is joined by an arc to its nearest neighbour. Within one regime
the arcs stay inside it, so few arcs cross the boundary between two regimes;
the arc curve counts the arcs over each position, and dividing it by the
count expected if every window's neighbour were random corrects for the
positions near the ends, which few arcs can cross anyway.
"""

from __future__ import annotations

from datetime import datetime
from typing import Any

import numpy as np

from . import _checks as checks
from ._arrays import FloatArray, IndexArray, SeriesLike
from ._profile import Profile, matrix_profile

# The corrected curve is unreliable within this many windows (in multiples of
# m) of either end, and two boundaries closer than that are one.
DEFAULT_EDGE = 5
# The arc curve's largest value that counts as a change (see regimes).
# Chosen from the curve's minima: on series without a change (random walks,
# white noise, AR(1) processes, noisy sines, square and sawtooth waves,
# 2,000 to 50,000 points, m = 10 to 300) the lowest was 0.51 and most stay
# above 0.6; at clear changes (a walk turning into noise, a sine into a
# sawtooth, a square wave into a sine, a change of AR coefficient, co2
# spliced with sunspots) it lies below 0.25.
DEFAULT_THRESHOLD = 0.45
# Fewer arcs than this expected over a position: nothing to compare there.
MIN_EXPECTED_ARCS = 1.0


class Boundary(int):
    """A regime boundary: its position, as an int.

    Attributes
    ----------
    time : datetime or None
        The timestamp there, for a pandas Series with a DatetimeIndex.
    score : float
        The corrected arc curve's value there, between 0 and 1: the lower, the
        clearer the change.
    """

    time: datetime | None
    score: float

    def __new__(cls, index: int, time: datetime | None = None, score: float = float("nan")) -> "Boundary":
        boundary = super().__new__(cls, index)
        boundary.time = time
        boundary.score = score
        return boundary

    @property
    def index(self) -> int:
        return int(self)

    def __repr__(self) -> str:
        extra = "" if self.time is None else f", time={self.time!r}"
        return f"Boundary({int(self)}{extra}, score={self.score:.3g})"

    def __str__(self) -> str:  # printed, it is the position, as an int would be
        return str(int(self))

    def __reduce__(self) -> Any:
        return (Boundary, (int(self), self.time, self.score))


def arc_counts(I):
    """How many arcs i -> I[i] span each position k: min <= k < max. Windows
    without a neighbour (index -1) have no arc."""
    I = np.asarray(I)
    L = len(I)
    has = I >= 0
    start = np.minimum(np.arange(L), I)[has]
    end = np.maximum(np.arange(L), I)[has]
    marks = np.bincount(start, minlength=L + 1) - np.bincount(end, minlength=L + 1)
    return np.cumsum(marks[:L])


def ideal_arc_counts(L, right_only, has=None):
    """The arc counts expected when the windows with an arc (`has`, default
    all) each had a random other window as neighbour (right_only: a random
    later window). Window i's arc spans position k when one end is at or
    before k and the other after it."""
    k = np.arange(L, dtype=np.float64)
    has = np.ones(L) if has is None else np.asarray(has, dtype=np.float64)
    if L < 2:
        return np.zeros(L)
    if not right_only:
        before = np.cumsum(has)  # windows with an arc at or before k
        return (before * (L - 1 - k) + (before[-1] - before) * (k + 1)) / (L - 1)
    # Window i < k reaches past k with probability (L - 1 - k) / (L - 1 - i).
    inverse_reach = np.zeros(L)
    inverse_reach[: L - 1] = has[: L - 1] / (L - 1 - k[: L - 1])
    return (L - 1 - k) * np.cumsum(inverse_reach)


def _index_of(I: Any) -> IndexArray:
    index: IndexArray = checks.indices(I, None, "I")
    return index


def arc_curve(I: SeriesLike, m: int, edge: float = DEFAULT_EDGE, right_only: bool = False) -> FloatArray:
    """The corrected arc curve of a nearest-neighbour index.

    Parameters
    ----------
    I : array_like of int
        The index of ``matrix_profile(T, m, index=True)`` (-1: no neighbour).
    m : int
        The window length.
    edge : float, default 5
        The first and last ``edge * m`` positions are set to 1, where too few
        arcs can cross for the count to mean anything.
    right_only : bool, default False
        Take I to be a right index (``right_I`` of a left/right profile, every
        arc pointing forward): the expected count is then that of arcs to a
        random later window, the form that suits the newest data.

    Returns
    -------
    ndarray of float64
        Per window position, the number of arcs i -> I[i] spanning it (min <=
        position < max) over the number expected if the neighbours were random,
        capped at 1. Low values mark regime changes.

    See Also
    --------
    regimes : The boundaries read off the curve.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> I = np.array([2, 3, 0, 1, 6, 7, 4, 5])  # two groups of windows
    >>> velorin.arc_curve(I, 1, edge=1).round(2).tolist()
    [1.0, 1.0, 0.47, 0.0, 0.47, 1.0, 1.0, 1.0]
    """
    I = _index_of(I)
    m = checks.window(m)
    edge = _edge(edge)
    L = len(I)
    ideal = ideal_arc_counts(L, bool(right_only), I >= 0)
    counts = arc_counts(I).astype(np.float64)
    # Where random neighbours would give less than an arc, there is nothing
    # to compare (no data, or windows without a nearest neighbour of their own).
    with np.errstate(divide="ignore", invalid="ignore"):
        curve = np.where(ideal >= MIN_EXPECTED_ARCS, np.minimum(counts / ideal, 1.0), 1.0)
    margin = int(np.ceil(edge * m))
    curve[:margin] = 1.0
    curve[max(L - margin, 0) :] = 1.0
    return curve


def _edge(edge: Any) -> float:
    if isinstance(edge, bool) or not isinstance(edge, (int, float, np.integer, np.floating)):
        raise TypeError(f"edge must be a number of windows (at least 0), got {edge!r}")
    if not 0 <= edge < np.inf:
        raise ValueError(f"edge must be a finite number of windows, at least 0, got {edge!r}")
    return float(edge)


def informative_index(T: FloatArray, m: int, P: FloatArray | None, I: IndexArray, normalize: bool) -> IndexArray:
    """I without the arcs that say nothing about where a window belongs:
    those of windows at distance exactly 0 from their neighbour (an exact
    repeat, or two constant windows: such a window has many equally near
    neighbours, and ties go to the smallest index, not to a related one) and,
    z-normalized, those of constant windows, which have no shape."""
    I = I.copy()
    if P is not None:
        I[np.asarray(P) == 0] = -1
    if normalize and len(I):
        from numpy.lib.stride_tricks import sliding_window_view

        windows = sliding_window_view(T, m)
        I[(windows.max(axis=1) == windows.min(axis=1))] = -1
    return I


def regimes(T: SeriesLike, m: int, n_regimes: int = 2,
            profile: Profile | tuple[FloatArray, IndexArray] | None = None, normalize: bool = True,
            edge: float = DEFAULT_EDGE, threshold: float | None = None) -> list[Boundary]:
    """Where the regimes of T change.

    Parameters
    ----------
    T : array_like
        The series.
    m : int
        The window length.
    n_regimes : int, default 2
        At most ``n_regimes - 1`` boundaries are returned.
    profile : (P, I) tuple or Profile, optional
        The profile of ``matrix_profile(T, m)`` (else the join is run, with
        `normalize`).
    normalize : bool, default True
        z-normalized distances (False: raw Euclidean ones).
    edge : float, default 5
        Boundaries lie outside ``edge * m`` windows of the ends and of the
        boundaries found before them.
    threshold : float, optional
        The arc curve's largest value that counts as a change (default 0.45).

    Returns
    -------
    list of Boundary
        In time order, each a minimum of the corrected arc curve below
        `threshold`: an int with ``time`` (the timestamp when T is a pandas
        Series with a DatetimeIndex) and ``score`` (the curve's value there).
        Empty where the curve never dips below the threshold: a series without
        a change has none.

    Notes
    -----
    The arcs of windows with no nearest neighbour of their own (gaps, constant
    windows, exact repeats, which tie with every copy) are left out of the
    curve, so all-gap, constant and strictly periodic series read 1. The default
    threshold lies below the curve's minimum on series without a change (random
    walks, noise, noisy periodic series: 0.51 and more) and above it at clear
    changes (0.25 and less).

    A series whose changes are gradual may find none (statsmodels' Nile and
    El Nino data do not dip below 0.45: their minima are 0.84 and 0.78). To
    get the curve's deepest minima anyway, as FLUSS does, pass
    ``threshold=1.0`` (for a short series such as the Nile's 100 years, a
    smaller `edge` too, which otherwise covers it), or look at `arc_curve`
    itself.

    The expected arc count that corrects the curve is that of the windows
    that do have a neighbour, each pointing to a random other window, so it
    is exact at the ends and over gaps. FLUSS's textbook correction is the
    parabola ``2 k (L - k) / L`` for all L windows; the two differ by up to
    about 0.1 on the same index (less in the middle, more near the ends and
    next to gaps), so thresholds read off FLUSS curves do not carry over.

    See Also
    --------
    arc_curve : The curve whose minima are the boundaries.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> t = np.arange(3000)
    >>> T = np.where(t < 1500, np.sin(t / 8), (t % 50) / 25.0)
    >>> [boundary] = velorin.regimes(T, 50)
    >>> abs(boundary - 1500) < 50  # within a window of the change
    True
    >>> boundary.score < 0.1
    True
    """
    times = checks.time_axis(T)
    T = checks.series(T)
    m = checks.window(m, ("T", T), normalize=normalize)
    n_regimes = checks.count(n_regimes, "n_regimes")
    edge = _edge(edge)
    limit = DEFAULT_THRESHOLD if threshold is None else _threshold(threshold)
    P: FloatArray | None = None
    if profile is None:
        P, I = matrix_profile(T, m, normalize=normalize, index=True)
    elif isinstance(profile, Profile) or (isinstance(profile, tuple) and len(profile) == 2):
        P, I = profile[0], profile[1]
    else:
        raise TypeError("profile must be the (P, I) pair or the Profile of matrix_profile")
    I = _index_of(I)
    if len(I) != len(T) - m + 1:
        raise ValueError(f"the profile has {len(I)} windows, but T has {len(T) - m + 1} of length m = {m}")
    P = None if P is None else np.asarray(P, dtype=np.float64)
    if P is not None and P.shape != I.shape:
        raise ValueError(f"the profile's distances ({P.size}) and indices ({I.size}) differ in length")
    curve = arc_curve(informative_index(T, m, P, I, normalize), m, edge)
    zone = max(int(np.ceil(edge * m)), checks.exclusion_half_width(m))
    found = []
    for _ in range(n_regimes - 1):
        at = int(np.argmin(curve))
        if not curve[at] < limit:
            break
        found.append((at, float(curve[at])))
        curve[max(0, at - zone) : at + zone + 1] = np.inf
    return [Boundary(at, checks.time_at(times, at), score) for at, score in sorted(found)]


def _threshold(value: Any) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"threshold must be a number between 0 and 1, got {value!r}")
    if not 0 < value <= 1:
        raise ValueError(f"threshold must be between 0 (excluded) and 1, got {value!r}")
    return float(value)
