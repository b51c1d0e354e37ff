"""Regime changes: where a series turns into something else (semantic
segmentation with the corrected arc curve).

Every window is joined by an arc to its nearest neighbour. Within one regime
the arcs stay inside it, so few arcs cross the boundary between two regimes;
the arc curve counts the arcs over each position, and dividing it by the
count expected if every window's neighbour were random corrects for the
positions near the ends, which few arcs can cross anyway.
"""

from datetime import datetime
from typing import Any

import numpy as np

from . import checks
from .arrays import FloatArray, IndexArray, SeriesLike
from .profile import Profile, matrix_profile

# The corrected curve is unreliable within this many windows (in multiples of
# m) of either end, and two boundaries closer than that are one.
DEFAULT_EDGE = 5


class Boundary(int):
    """A regime boundary: its position, as an int, and for a pandas Series
    with a DatetimeIndex the timestamp there (`time`, else None)."""

    time: datetime | None

    def __new__(cls, index: int, time: datetime | None = None) -> "Boundary":
        boundary = super().__new__(cls, index)
        boundary.time = time
        return boundary

    @property
    def index(self) -> int:
        return int(self)

    def __repr__(self) -> str:
        return f"Boundary({int(self)})" if self.time is None else f"Boundary({int(self)}, time={self.time!r})"

    def __str__(self) -> str:  # printed, it is the position, as an int would be
        return str(int(self))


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


def ideal_arc_counts(L, right_only):
    """The arc counts expected when every window's neighbour is a random other
    window (right_only: a random later window)."""
    k = np.arange(L, dtype=np.float64)
    if not right_only:
        return 2.0 * k * (L - k) / L
    # Window i < k reaches past k with probability (L - 1 - k) / (L - 1 - i).
    inverse_reach = np.zeros(L)
    inverse_reach[: L - 1] = 1.0 / (L - 1 - k[: L - 1])
    return (L - 1 - k) * np.cumsum(inverse_reach)


def _index_of(I: Any) -> IndexArray:
    try:
        I = np.asarray(I)
    except (TypeError, ValueError):
        raise TypeError("I must be an array of window indices") from None
    if I.ndim != 1 or (I.size and not np.issubdtype(I.dtype, np.integer)):
        if I.ndim == 1 and np.issubdtype(I.dtype, np.floating) and np.array_equal(I, np.round(I)):
            I = I.astype(np.int64)
        else:
            raise TypeError("I must be a one-dimensional array of window indices (the I of matrix_profile)")
    if I.size and (I.min() < -1 or I.max() >= len(I)):
        raise ValueError(f"I must hold window indices between -1 and {len(I) - 1}")
    return I.astype(np.int64)


def arc_curve(I: SeriesLike, m: int, edge: float = DEFAULT_EDGE, right_only: bool = False) -> FloatArray:
    """The corrected arc curve of a nearest-neighbour index I (the I of
    matrix_profile(T, m, index=True)): per window position, the number of
    arcs i -> I[i] spanning it (min <= position < max) divided by the number
    expected if the neighbours were random, capped at 1. Low values mark
    regime changes. The first and last edge * m positions are set to 1, where
    too few arcs can cross for the count to mean anything.

    right_only=True takes I to be a right index (right_I of a left/right
    profile, every arc pointing forward): the expected count is then that of
    arcs to a random later window. This is the form that suits the newest
    data, whose windows have no later neighbours yet.

    >>> import numpy as np, velorin
    >>> I = np.array([2, 3, 0, 1, 6, 7, 4, 5])  # two groups of windows
    >>> velorin.arc_curve(I, 1, edge=1).round(2).tolist()
    [1.0, 1.0, 0.67, 0.0, 0.5, 1.0, 0.67, 1.0]
    """
    I = _index_of(I)
    m = checks.window(m)
    if isinstance(edge, bool) or not isinstance(edge, (int, np.integer, float)) or not edge >= 0:
        raise ValueError(f"edge must be a non-negative number, got {edge!r}")
    L = len(I)
    ideal = ideal_arc_counts(L, bool(right_only))
    counts = arc_counts(I).astype(np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        curve = np.where(ideal > 0, np.minimum(counts / ideal, 1.0), 1.0)
    margin = int(np.ceil(edge * m))
    curve[:margin] = 1.0
    curve[max(L - margin, 0) :] = 1.0
    return curve


def regimes(T: SeriesLike, m: int, n_regimes: int = 2,
            profile: Profile | tuple[FloatArray, IndexArray] | None = None, normalize: bool = True,
            edge: float = DEFAULT_EDGE) -> list[Boundary]:
    """Where the regimes of T change: up to n_regimes - 1 boundary positions,
    in time order. Each is the minimum of the corrected arc curve outside
    edge * m windows of the boundaries found before it; a position whose
    curve reads 1 (no sign of a change) is never a boundary, so fewer may
    come back. `profile` may be the (P, I) pair or the Profile of
    matrix_profile(T, m) (else the join is run, with `normalize`). Each
    boundary is a `Boundary`: an int with a `time` attribute, the timestamp
    when T is a pandas Series with a DatetimeIndex.

    >>> import numpy as np, velorin
    >>> t = np.arange(3000)
    >>> T = np.where(t < 1500, np.sin(t / 8), (t % 50) / 25.0)
    >>> [boundary] = velorin.regimes(T, 50)
    >>> abs(boundary - 1500) < 50  # within a window of the change
    True
    """
    times = checks.time_axis(T)
    T = checks.series(T)
    m = checks.window(m, ("T", T))
    n_regimes = checks.count(n_regimes, "n_regimes")
    if profile is None:
        _, I = matrix_profile(T, m, normalize=normalize, index=True)
    elif isinstance(profile, Profile) or (isinstance(profile, tuple) and len(profile) == 2):
        I = profile[1]
    else:
        raise TypeError("profile must be the (P, I) pair or the Profile of matrix_profile")
    I = _index_of(I)
    if len(I) != len(T) - m + 1:
        raise ValueError(f"the profile has {len(I)} windows, but T has {len(T) - m + 1} of length m = {m}")
    curve = arc_curve(I, m, edge)
    zone = max(int(np.ceil(edge * m)), checks.exclusion_half_width(m))
    boundaries = []
    for _ in range(n_regimes - 1):
        at = int(np.argmin(curve))
        if curve[at] >= 1.0:
            break
        boundaries.append(at)
        curve[max(0, at - zone) : at + zone + 1] = np.inf
    return [Boundary(at, checks.time_at(times, at)) for at in sorted(boundaries)]
