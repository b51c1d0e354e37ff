"""The pan matrix profile: the profile at many window lengths at once.

Madrid, Imani, Mercer, Zimmerman, Senobari and Keogh (ICDM 2019, SKIMP):
every length's profile, each divided by the largest distance its windows can
have so that lengths compare, computed in a bisection order of the lengths
(the middle one, then the middles of the halves, ...) so that a run stopped
early already spans the whole range.
"""

from __future__ import annotations

import math
import time
from dataclasses import dataclass
from typing import Any, Callable, Sequence

import numpy as np

from . import _checks as checks
from ._arrays import FloatArray, SeriesLike
from ._profile import matrix_profile

DEFAULT_LENGTHS = 20
MIN_LENGTH = 8


@dataclass(frozen=True)
class PanProfile:
    """Profiles at many window lengths.

    Attributes
    ----------
    windows : ndarray of int
        The window lengths computed, ascending (all of `requested`, unless a
        budget stopped the run).
    P : ndarray of shape (len(windows), n - windows[0] + 1)
        Row r: the profile at windows[r] divided by its largest possible
        distance (2 sqrt(m) z-normalized, m^(1/p) x the series' range raw),
        NaN beyond its last window.
    I : ndarray of int64, same shape
        The partners (-1 where P is NaN or inf).
    computed : ndarray of bool
        Which of the `requested` lengths were computed.
    order : tuple of int
        The lengths in the order they were computed.
    requested : ndarray of int
        The lengths asked for, ascending. Only those computed get rows, so a
        budget also bounds the memory taken.
    """

    windows: np.ndarray
    P: np.ndarray
    I: np.ndarray
    computed: np.ndarray
    order: tuple[int, ...]
    requested: np.ndarray

    @property
    def best_window(self) -> int:
        """The length of the pattern that repeats best: the length after which
        the closest pair's normalized distance grows by the largest factor
        from one computed length to the next. A shape that repeats over m
        points has a close pair at every length up to m and loses it beyond,
        while chance pairs of unrelated data only drift up slowly with the
        length."""
        done = [r for r in range(len(self.windows)) if np.isfinite(self.P[r]).any()]
        if not done:
            raise ValueError("no length of the pan profile has a distance")
        lows = [float(np.nanmin(np.where(np.isfinite(self.P[r]), self.P[r], np.nan))) for r in done]
        if not any(lows):
            raise ValueError("every length has a pair of windows at distance 0 (a constant or exactly repeating "
                             "series): no length stands out")
        best, best_jump = done[-1], 1.0
        for (r, low), following in zip(zip(done, lows), lows[1:]):
            jump = following / low if low > 0 else (np.inf if following > 0 else 1.0)
            if jump > best_jump:
                best, best_jump = r, jump
        return int(self.windows[best])


def default_windows(n: int, count: int = DEFAULT_LENGTHS) -> np.ndarray:
    """A geometric range of lengths from 8 to n / 4 (whole, distinct)."""
    top = max(MIN_LENGTH, n // 4)
    return np.unique(np.geomspace(MIN_LENGTH, top, count).round().astype(np.int64))


def bisection_order(count: int) -> list[int]:
    """Indices 0 .. count-1, the middle first, then the middles of the halves
    (breadth first), then what is left, in order; the ends come early too."""
    if count == 0:
        return []
    order, seen = [], set()
    for end in (count // 2, 0, count - 1):
        if end not in seen:
            order.append(end)
            seen.add(end)
    # Each span lies between two indices already taken; its middle comes next,
    # so every round halves the largest gaps (from the first middle, not
    # beside it).
    spans = [(0, count // 2), (count // 2, count - 1)]
    while spans:
        next_spans = []
        for lo, hi in spans:
            mid = (lo + hi) // 2
            if lo < mid < hi:
                order.append(mid)
                seen.add(mid)
                next_spans += [(lo, mid), (mid, hi)]
        spans = next_spans
    order += [i for i in range(count) if i not in seen]
    return order


def pan_profile(T: SeriesLike, windows: Sequence[int] | None = None, normalize: bool = True,
                budget: float | None = None, threads: int | None = None,
                clock: Callable[[], float] = time.monotonic, p: float = 2.0) -> PanProfile:
    """The matrix profile at many window lengths.

    Parameters
    ----------
    T : array_like
        The series.
    windows : sequence of int, optional
        The lengths (default: 20 lengths in a geometric range from 8 to
        len(T) / 4).
    normalize : bool, default True
        z-normalized distances (False: raw ones, of exponent p).
    budget : float, optional
        Seconds: no new length starts once they have passed (the one running
        finishes); the lengths done span the range because of their order.
    threads : int, optional
        Threads for each join.
    clock : callable, default time.monotonic
        Where the budget's seconds come from.
    p : float, default 2
        The exponent of raw distances (2 Euclidean, 1 Manhattan; any finite
        p >= 1, see `matrix_profile`), with ``normalize=False`` only.

    Returns
    -------
    PanProfile
        ``windows``, ``P``, ``I``, ``computed``, the ``order`` of the
        lengths and the ``requested`` ones; ``best_window`` is the length of the pattern that repeats
        best (after it, the closest pair's distance jumps most).

    Raises
    ------
    ValueError
        For lengths out of range or a negative budget.

    See Also
    --------
    plot_pan : The pan profile as an image.
    matrix_profile : The profile at one length.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> t = np.arange(2000)
    >>> T = np.sin(2 * np.pi * t / 50) + 0.1 * np.random.default_rng(0).standard_normal(2000)
    >>> pan = velorin.pan_profile(T, windows=[10, 25, 50, 100])
    >>> pan.P.shape, pan.order
    ((4, 1991), (50, 10, 100, 25))
    """
    T = checks.series(T)
    if windows is None and len(T) < MIN_LENGTH:
        raise ValueError(f"T has {len(T)} values, fewer than the shortest default length {MIN_LENGTH}: give "
                         "windows= of at most that")
    if budget is not None and (isinstance(budget, bool) or not isinstance(budget, (int, float, np.integer,
                                                                                   np.floating))):
        raise TypeError(f"budget must be a number of seconds or None, got {budget!r}")
    lengths = default_windows(len(T)) if windows is None else np.array(
        sorted({checks.window(int(w) if isinstance(w, (int, np.integer)) and not isinstance(w, bool) else w,
                              ("T", T), normalize=normalize) for w in windows}), dtype=np.int64)
    if len(lengths) == 0:
        raise ValueError("windows is empty")
    p = checks.exponent(p, normalize)
    if budget is not None and not (isinstance(budget, (int, float)) and budget >= 0):
        raise ValueError(f"budget must be a number of seconds, at least 0, got {budget!r}")
    computed = np.zeros(len(lengths), dtype=bool)
    finite = T[np.isfinite(T)]
    spread = float(finite.max() - finite.min()) if finite.size else 0.0
    start = clock()
    order: list[int] = []
    rows: dict[int, tuple[np.ndarray, np.ndarray]] = {}
    for r in bisection_order(len(lengths)):
        if budget is not None and order and clock() - start >= budget:
            break
        m = int(lengths[r])
        row, partners = matrix_profile(T, m, normalize=normalize, index=True, threads=threads, p=p)
        scale = 2 * math.sqrt(m) if normalize else (math.sqrt(m) if p == 2.0 else m ** (1 / p)) * spread
        rows[r] = (row / scale if scale > 0 else row, partners)
        computed[r] = True
        order.append(m)
    done = lengths[computed]
    width = len(T) - int(done[0]) + 1
    P = np.full((len(done), width), np.nan)
    I = np.full((len(done), width), -1, dtype=np.int64)
    for row_number, length_number in enumerate(np.flatnonzero(computed).tolist()):
        row, partners = rows.pop(length_number)
        P[row_number, : len(row)] = row
        I[row_number, : len(row)] = partners
    return PanProfile(done, P, I, computed, tuple(order), lengths)


def plot_pan(pan: PanProfile, ax: Any = None, times: Any = None) -> Any:
    """The pan matrix profile as an image: lengths against window start,
    darker where closer, the best length marked.

    Parameters
    ----------
    pan : PanProfile
        From `pan_profile`.
    ax : matplotlib Axes, optional
        Draw into it (else a figure as `plot` makes one).
    times : array_like of datetime64, optional
        The time of each value of the series (a DatetimeIndex, say): the
        windows are then placed at their first times, as `plot` places them.

    Returns
    -------
    matplotlib.figure.Figure
    """
    from ._plotting import _Axis, _new_figure

    if not isinstance(pan, PanProfile):
        raise TypeError(f"pan must be the PanProfile of velorin.pan_profile, got {type(pan).__name__}")
    width = pan.P.shape[1]
    times = checks.picture_times(times, width, exact=False)
    if ax is None:
        fig = _new_figure((14, 5))
        ax = fig.add_subplot()
    else:
        fig = ax.get_figure()
    axis = _Axis(width, None if times is None else times[:width], fig.get_window_extent().width * 0.85)
    # Each window's cell reaches halfway to its neighbours' starts.
    x = axis.x
    middles = (x[:-1] + x[1:]) / 2 if width > 1 else np.empty(0)
    edges = np.concatenate([[x[0] - axis.step / 2], middles, [x[-1] + axis.step / 2]])
    image = np.ma.masked_invalid(np.where(np.isfinite(pan.P), pan.P, np.nan))
    rows = np.arange(len(pan.windows) + 1) - 0.5
    mesh = ax.pcolormesh(edges, rows, image, cmap="gray", shading="flat", rasterized=True)
    ax.set_yticks(np.arange(len(pan.windows)), [str(w) for w in pan.windows], fontsize="small")
    best = pan.best_window
    row = int(np.flatnonzero(pan.windows == best)[0])
    ax.axhline(row, color="tab:red", linewidth=1.0, alpha=0.8)
    # Inside the axes, so that the colour bar can sit close beside them.
    ax.annotate(f"best length {best}", (0.995, row), xycoords=("axes fraction", "data"), xytext=(0, 3),
                textcoords="offset points", color="tab:red", fontsize="small", va="bottom", ha="right",
                bbox={"boxstyle": "round,pad=0.15", "facecolor": "white", "edgecolor": "none", "alpha": 0.8})
    ax.set_xlim(edges[0], edges[-1])
    axis.label(ax, "window start")
    ax.set_ylabel("window length")
    ax.set_title("pan matrix profile: each length's distances over their largest possible (darker: closer)",
                 loc="left", fontsize="medium")
    fig.colorbar(mesh, ax=ax, pad=0.01, label="normalized distance")
    return fig
