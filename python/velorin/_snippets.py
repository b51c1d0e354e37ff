"""Time-series snippets: the few windows that best summarise a series.

Imani, Madrid, Ding, Singh, Senobari and Keogh (ICDM 2018): cut the series
into pieces of length m, measure every piece against every stretch of the
series by MPdist, and choose greedily the pieces that together are closest
to everything; each snippet then explains the stretches it is nearest to.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any

import numpy as np

from . import _checks as checks
from ._arrays import FloatArray, SeriesLike
from ._mpdist import DEFAULT_PERCENTAGE, mpdist_profile
from ._results import Results


@dataclass(frozen=True)
class Snippet:
    """One snippet of a series.

    Attributes
    ----------
    index : int
        Its first position (a multiple of m).
    fraction : float
        The share of the series' stretches it is the nearest snippet to
        (stretches without a complete window left out).
    regimes : tuple of (int, int)
        The runs of stretches it is nearest to, as (start, stop) positions.
    profile : ndarray
        Its MPdist to every stretch of the series of length m.
    """

    index: int
    fraction: float
    regimes: tuple[tuple[int, int], ...]
    profile: FloatArray


def _runs(mask: np.ndarray) -> tuple[tuple[int, int], ...]:
    edges = np.diff(np.r_[0, mask.astype(np.int8), 0])
    return tuple(zip(np.flatnonzero(edges == 1).tolist(), np.flatnonzero(edges == -1).tolist()))


def snippets(T: SeriesLike, m: int, k: int = 3, percentage: float = 1.0,
             normalize: bool = True, p: float = 2.0) -> Results[Snippet]:
    """The k snippets of T: the pieces of length m that best summarise it.

    Parameters
    ----------
    T : array_like
        The series (at least k pieces of length m; NaN values are gaps).
    m : int
        The snippet length.
    k : int, default 3
        How many snippets.
    percentage : float, default 1.0
        The MPdist compares windows of ``ceil(percentage x m)`` points (at
        least 3 z-normalized); its order statistic is that of `mpdist`'s
        default, 5 %.
    normalize : bool, default True
        z-normalized distances (False: raw ones, of exponent p).
    p : float, default 2
        The exponent of raw distances (2 Euclidean, 1 Manhattan; any finite
        p >= 1, see `matrix_profile`), with ``normalize=False`` only.

    Returns
    -------
    Results of Snippet
        In the order chosen: each adds the most to how well the snippets
        together match every stretch (the area under the least of their
        MPdist profiles is smallest), with the share of the stretches it is
        the nearest to (ties: the earlier snippet) and where they are.

    Raises
    ------
    ValueError
        For a series with fewer than k pieces, or a percentage outside (0, 1].

    Notes
    -----
    Memory stays O(n k) plus a block of at most 256 MiB: the pieces' profiles
    (n^2 / m values together) are not all kept, and a piece that cannot win
    a round is passed over without computing its profile again.

    See Also
    --------
    plot_snippets : The series coloured by its snippets.
    mpdist_profile : The distance they are chosen by.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> t = np.arange(1200)
    >>> T = np.where(t < 600, np.sin(t / 5), np.sign(np.sin(t / 5)))  # a sine, then a square wave
    >>> found = velorin.snippets(T, 100, k=2, percentage=0.5)  # windows of 50: shapes at any phase
    >>> sorted(s.index < 600 for s in found), [round(s.fraction, 1) for s in found]
    ([False, True], [0.5, 0.5])
    """
    T = checks.series(T)
    m = checks.window(m, ("T", T), normalize=normalize)
    p = checks.exponent(p, normalize)
    k = checks.count(k, "k")
    if isinstance(percentage, bool) or not isinstance(percentage, (int, float, np.integer, np.floating)) or \
            not 0 < percentage <= 1:
        raise ValueError(f"percentage must be between 0 (excluded) and 1, got {percentage!r}")
    pieces = len(T) // m
    if pieces < k:
        raise ValueError(f"T holds {pieces} pieces of length m = {m}, fewer than the k = {k} snippets asked for")
    s = max(math.ceil(percentage * m), 3 if normalize else 1)
    s = min(s, m)
    chosen, profiles, nearest, covered = _choose(T, m, k, s, normalize, p)
    found: Results[Snippet] = Results()
    for rank, piece in enumerate(chosen):
        mine = nearest == rank
        found.append(Snippet(piece * m, float(mine.sum() / covered.sum()), _runs(mine), profiles[rank]))
    return found


# The pieces' MPdist profiles kept between the greedy rounds: up to this many
# bytes (the others are computed again when needed). All of them would take
# n^2 / m values: 4.7 GiB at 10^5 points and m = 16.
KEPT_PROFILE_BYTES = 256 * 2**20


def _choose(T: FloatArray, m: int, k: int, s: int, normalize: bool,
            p: float = 2.0) -> tuple[list[int], list[FloatArray], np.ndarray, np.ndarray]:
    """(chosen pieces, their MPdist profiles, each stretch's nearest chosen
    rank (-1: none), the stretches covered), in memory of O(n k) plus a block
    of kept profiles.

    The greedy choice takes, k times, the piece whose profile lowers the area
    under the least of the chosen ones' most (the smallest area, ties to the
    earlier piece). A piece's area can fall by no more than the least
    profile's own sum fell since it was last measured, so a piece whose old
    area, less that fall, stays above the best area found is passed over
    without its profile being computed again: the choice is the one that
    measuring every piece would make."""
    pieces, windows = len(T) // m, len(T) - m + 1

    def profile(piece: int) -> FloatArray:
        if piece in kept:
            return kept[piece]
        Q = T[piece * m : (piece + 1) * m]
        if not np.isfinite(Q).all():
            return np.full(windows, np.inf)  # a piece with a gap summarises nothing
        return mpdist_profile(Q, T, s, DEFAULT_PERCENTAGE, normalize, p)

    # Stretches without a single complete window have no MPdist to anything:
    # they are left out. Elsewhere a piece without a distance to a stretch
    # counts as the largest distance any piece has, so areas stay comparable.
    kept: dict[int, FloatArray] = {}
    room = KEPT_PROFILE_BYTES // (8 * windows)
    covered = np.zeros(windows, dtype=bool)
    worst = -math.inf
    usable = np.zeros(pieces, dtype=bool)
    for piece in range(pieces):
        D = profile(piece)
        finite = np.isfinite(D)
        usable[piece] = finite.any()
        if usable[piece]:
            covered |= finite
            worst = max(worst, float(D[finite].max()))
        if len(kept) < room:
            kept[piece] = D
    if not covered.any():
        raise ValueError("no stretch of T has a complete window: nothing to summarise")

    def costs(D: FloatArray) -> FloatArray:
        return np.where(np.isfinite(D[covered]), D[covered], worst)

    chosen: list[int] = []
    profiles: list[FloatArray] = []
    least = np.full(int(covered.sum()), np.inf)
    area = np.full(pieces, np.inf)  # each piece's area when last measured,
    least_sum_then = np.full(pieces, np.inf)  # and the least profile's sum then
    for _ in range(k):
        least_sum = float(least.sum())
        with np.errstate(invalid="ignore"):  # inf - inf before the first choice: measure all
            fall = least_sum_then - least_sum
            # The bound is widened by far more than the sums' rounding.
            bound = np.where(np.isfinite(fall), area - fall - 1e-9 * (area + least_sum_then), -np.inf)
        best, best_area = -1, math.inf
        for piece in np.argsort(bound, kind="stable").tolist():
            if bound[piece] > best_area:
                break
            if piece in chosen or not usable[piece]:
                continue
            area[piece] = float(np.minimum(least, costs(profile(piece))).sum())
            least_sum_then[piece] = least_sum
            if area[piece] < best_area or (area[piece] == best_area and piece < best):
                best, best_area = piece, area[piece]
        if best < 0:
            break
        chosen.append(best)
        profiles.append(profile(best))
        least = np.minimum(least, costs(profiles[-1]))
    nearest = np.full(windows, -1)
    nearest[covered] = np.argmin(np.array([costs(D) for D in profiles]), axis=0)  # ties: the earlier chosen
    return chosen, profiles, nearest, covered


def plot_snippets(T: SeriesLike, found: Any, ax: Any = None) -> Any:
    """The series coloured by the snippet that explains each stretch, each
    snippet's own piece drawn bold, and (in a figure of its own) each
    snippet's shape in a small panel below.

    Parameters
    ----------
    T : array_like
        The series the snippets were found in.
    found : sequence of Snippet
        From `snippets` (its length m follows from their profiles).
    ax : matplotlib Axes, optional
        Draw the series into it (no shape panels), as matplotlib's own
        functions do; else a new figure (pyplot's when pyplot is in use).

    Returns
    -------
    matplotlib.figure.Figure

    Examples
    --------
    >>> import numpy as np, velorin
    >>> t = np.arange(3000)
    >>> T = np.where(t < 1500, np.sin(t / 8.0), np.sign(np.sin(t / 8.0)))
    >>> found = velorin.snippets(T, 100, k=2, percentage=0.5)
    >>> figure = velorin.plot_snippets(T, found)
    >>> len(figure.axes)
    3
    """
    from matplotlib.ticker import StrMethodFormatter

    from ._plotting import _new_figure

    T = checks.series(T)
    found = list(found)
    if not found or not all(isinstance(s, Snippet) for s in found):
        raise TypeError("found must be the snippets of velorin.snippets (a non-empty sequence of Snippet)")
    m = len(T) - len(found[0].profile) + 1
    if m < 1 or any(len(s.profile) != len(found[0].profile) for s in found):
        raise ValueError(f"these snippets do not belong to a series of {len(T)} points")
    own_figure = ax is None
    if own_figure:
        fig = _new_figure((14, 6))
        grid = fig.add_gridspec(2, len(found), height_ratios=(2, 1))
        ax = fig.add_subplot(grid[0, :])
        shapes = [fig.add_subplot(grid[1, i]) for i in range(len(found))]
    else:
        fig = ax.get_figure()
        shapes = []
    colours = [f"C{i % 10}" for i in range(len(found))]
    positions = np.arange(len(T))
    ax.plot(positions, T, color="0.8", linewidth=0.6)
    for rank, (snippet, colour) in enumerate(zip(found, colours)):
        # A stretch starting at p covers p .. p + m - 1: colour each run's points.
        for start, stop in snippet.regimes:
            part = slice(start, min(stop + m - 1, len(T)))
            ax.plot(positions[part], T[part], color=colour, linewidth=0.6)
        piece = slice(snippet.index, snippet.index + m)
        ax.plot(positions[piece], T[piece], color=colour, linewidth=2.5,
                label=f"snippet {rank + 1} at {snippet.index:,}: {snippet.fraction:.0%} of the series")
    ax.xaxis.set_major_formatter(StrMethodFormatter("{x:,.0f}"))
    ax.set_xlabel("position")
    ax.legend(loc="upper left", bbox_to_anchor=(1.005, 1.0), fontsize="small")  # beside the data, not over it
    ax.set_title(f"{len(found)} snippets of length {m}: each stretch coloured by the snippet nearest to it",
                 loc="left", fontsize="medium")
    for rank, (snippet, colour, shape) in enumerate(zip(found, colours, shapes)):
        shape.plot(np.arange(m), T[snippet.index : snippet.index + m], color=colour, linewidth=1.5)
        shape.set_title(f"snippet {rank + 1} ({snippet.fraction:.0%})", fontsize="small")
        shape.tick_params(labelsize="small")
    return fig
