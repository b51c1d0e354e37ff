"""velorin.plot: a series above its matrix profile, with its motifs, discords,
regime changes and query matches, and a row of panels that show each motif's
windows on top of each other and each discord in its context.

Drawn with matplotlib's object interface. When pyplot is in use (imported)
the figure is pyplot's, so plt.show() shows it; otherwise it is a bare Figure,
and no backend is chosen, so a server or a script that only saves files never
touches a display. A notebook shows the Figure a cell returns, once: with its
inline backend pyplot lets the figure go, so as not to show it again.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np

from . import _checks as checks
from ._arrays import FloatArray, IndexArray, SeriesLike
from ._motifs import Discord, Motif, ab_motifs, discords as find_discords, motifs as find_motifs
from ._profile import Profile, matrix_profile
from ._results import Results
from ._search import Match
from ._segmentation import regimes as find_regimes

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

# Distinct colours for motifs, numbered in order; red belongs to discords,
# orange to query matches, black to regime changes.
MOTIF_COLOURS = ["#1f77b4", "#2ca02c", "#9467bd", "#17becf", "#8c564b", "#e377c2", "#bcbd22", "#7f7f7f"]
DISCORD_COLOUR = "#d62728"
# Discords are told apart by shade, so that each has a legend entry of its own.
DISCORD_SHADES = ["#d62728", "#ff7b7b", "#8b0000", "#ff3c3c", "#b22222"]
MATCH_COLOUR = "#ff7f0e"
# A highlighted window is drawn at least this many pixels wide, however long
# the series, so that a short window on a long series stays visible.
MIN_SPAN_PIXELS = 5
MAX_PANELS = 8


def _count_or_items(value: Any, kind: type, name: str, what: str, counts: bool = True) -> Any:
    """A count (a whole number, at least 0) or a sequence of `kind` items."""
    if not counts:
        if isinstance(value, (str, bytes)) or not hasattr(value, "__iter__") or not all(
                isinstance(item, kind) for item in value):
            raise TypeError(f"{name} must be a list of {what}, got {value!r}")
        return list(value)
    if isinstance(value, (int, np.integer)) and not isinstance(value, bool):
        if value < 0:
            raise ValueError(f"{name} must be a count (at least 0) or a list of {what}, got {value}")
        return int(value)
    if isinstance(value, (str, bytes)) or not hasattr(value, "__iter__"):
        raise TypeError(f"{name} must be a count (at least 0) or a list of {what}, got {value!r}")
    items = list(value)
    if not all(isinstance(item, kind) for item in items):
        raise TypeError(f"{name} must be a count (at least 0) or a list of {what}, got {value!r}")
    return items


def _regimes_of(regimes: Any, windows: int) -> Any:
    """A number of regimes (at least 0), boundary positions (0 to windows - 1), or None."""
    wanted = f"a number of regimes (at least 0) or boundary positions (0 to {windows - 1})"
    if regimes is None:
        return None
    if isinstance(regimes, (int, np.integer)) and not isinstance(regimes, bool):
        if regimes < 0:
            raise ValueError(f"regimes must be {wanted}, got {regimes}")
        return int(regimes)
    if isinstance(regimes, (str, bytes, bool)) or not hasattr(regimes, "__iter__"):
        raise TypeError(f"regimes must be {wanted}, got {regimes!r}")
    positions = list(regimes)
    if not all(isinstance(b, (int, np.integer)) and not isinstance(b, bool) for b in positions):
        raise TypeError(f"regimes must be {wanted}, got {regimes!r}")
    if any(not 0 <= b < windows for b in positions):
        raise ValueError(f"regimes must be {wanted}, got {regimes!r}")
    return positions


def _as_pair(profile: Any, windows: int, m: int) -> tuple[FloatArray, IndexArray | None]:
    I: IndexArray | None = None
    if isinstance(profile, Profile):
        P, I = np.asarray(profile.P, dtype=np.float64), np.asarray(profile.I, dtype=np.int64)
    elif isinstance(profile, tuple) and len(profile) == 2:
        P, I = np.asarray(profile[0], dtype=np.float64), np.asarray(profile[1], dtype=np.int64)
    else:
        P = np.asarray(profile, dtype=np.float64)
    if P.ndim != 1 or len(P) != windows or (I is not None and I.shape != P.shape):
        raise ValueError(f"the profile has {P.size} values, but the series has {windows} windows of length m = {m}: "
                         "pass the profile computed with this window")
    return P, I


def _runs(mask: np.ndarray) -> list[tuple[int, int]]:
    """(start, end) of every run of True."""
    edges = np.diff(np.r_[0, mask.astype(np.int8), 0])
    return list(zip(np.flatnonzero(edges == 1).tolist(), np.flatnonzero(edges == -1).tolist()))


def _unit(window: FloatArray) -> FloatArray:
    """A window z-normalized for display (a constant one centred at 0)."""
    spread = window.std()
    centred: FloatArray = window - window.mean()
    return centred / spread if spread > 0 else centred


class _Axis:
    """Where window i sits on the x axis: its position, or its first time as a
    matplotlib date when the series has a time axis (so that a stretch of
    missing time shows as a hole); and spans widened to stay visible."""

    def __init__(self, length: int, times: Any, pixels: float) -> None:
        self.length = length
        self.dates = times is not None
        self.tz = None
        if self.dates:
            import pandas as pd
            from matplotlib.dates import date2num

            stamps = pd.DatetimeIndex(times)
            # Times with a zone: the axis runs in elapsed time (UTC, so a
            # change to or from summer time neither overlaps nor leaves a
            # hole), and its labels and titles read in the zone's own clock.
            self.tz = stamps.tz
            instants = stamps.tz_convert(None) if self.tz is not None else stamps
            self.local = stamps.tz_localize(None) if self.tz is not None else stamps
            self.x = np.asarray(date2num(instants.to_numpy()), dtype=np.float64)
        else:
            self.x = np.arange(length, dtype=np.float64)
        steps = np.diff(self.x)
        self.step = float(np.median(steps)) if steps.size else 1.0
        extent = float(self.x[-1] - self.x[0]) + self.step if length else 1.0
        self.min_width = extent * MIN_SPAN_PIXELS / max(pixels, 1.0)

    def at(self, i: float) -> float:
        """The x of index i (one step past the last point for i = length)."""
        i = int(i)
        if i < self.length:
            return float(self.x[max(i, 0)])
        return float(self.x[-1] + self.step * (i - self.length + 1))

    def limits(self, ax: Axes) -> None:
        ax.set_xlim(self.at(0), self.at(max(self.length - 1, 1)))

    def span(self, ax: Axes, start: int, width: int, colour: str, label: str | None = None,
             alpha: float = 0.25) -> None:
        x0, x1 = self.at(start), self.at(start + width)
        shown = max(x1 - x0, self.min_width)
        centre = (x0 + x1) / 2
        ax.axvspan(centre - shown / 2, centre + shown / 2, color=colour, alpha=alpha, linewidth=0, label=label)
        # the start, marked above the data, where overlapping spans cannot hide it
        ax.plot([x0], [1.0], marker="v", markersize=6, color=colour, transform=ax.get_xaxis_transform(),
                clip_on=False, linestyle="none")

    def line(self, ax: Axes, position: int, label: str | None = None) -> None:
        """A vertical line at a position, at least a few pixels wide and kept
        inside the axes, so that one at the very start or end still shows."""
        x = self.at(position)
        lo, hi = self.at(0), self.at(max(self.length - 1, 1))
        half = self.min_width / 2
        x = min(max(x, lo + half), hi - half)
        ax.axvspan(x - half, x + half, color="black", alpha=0.85, linewidth=0, label=label)

    def stamp(self, i: int) -> str:
        """Window i's position, or its time as the axis shows times."""
        if not self.dates:
            return f"{i:,}"
        midnight = bool((self.local.normalize() == self.local).all())
        return str(self.local[i].strftime("%Y-%m-%d" if midnight else "%Y-%m-%d %H:%M"))

    def label(self, ax: Axes, what: str) -> None:
        if not self.dates:
            from matplotlib.ticker import MaxNLocator, StrMethodFormatter

            # whole positions with thousands separators, never an offset ("+1.5e5")
            ax.xaxis.set_major_locator(MaxNLocator(nbins="auto", integer=True, min_n_ticks=3))
            ax.xaxis.set_major_formatter(StrMethodFormatter("{x:,.0f}"))
            ax.set_xlabel(f"{what} (position)")
            return
        from matplotlib.dates import AutoDateLocator, ConciseDateFormatter

        locator = AutoDateLocator(minticks=3, maxticks=9, tz=self.tz)
        ax.xaxis.set_major_locator(locator)
        ax.xaxis.set_major_formatter(ConciseDateFormatter(locator, tz=self.tz))
        ax.set_xlabel(f"{what} (time)")


def _draw_series(ax: Axes, T: FloatArray, axis: _Axis, name: str) -> None:
    ax.plot(axis.x, T, color="0.35", linewidth=0.6, label=name)
    for number, (start, end) in enumerate(_runs(~np.isfinite(T))):
        x0, x1 = axis.at(start), axis.at(end)
        ax.axvspan(x0, max(x1, x0 + axis.min_width), color="0.6", alpha=0.35, hatch="xx",
                   linewidth=0, label="gap (no value)" if number == 0 else None)
    axis.limits(ax)
    from matplotlib.ticker import ScalarFormatter

    formatter = ax.yaxis.get_major_formatter()
    if isinstance(formatter, ScalarFormatter):  # values as they are, never "+3.1e2" above the axis
        formatter.set_useOffset(False)


# Labels of marked windows sit in rows at the top of the profile's axes, each
# joined to its point by a thin line; a label goes to the first row where it
# keeps this many of its own widths from the labels already there.
LABEL_ROWS = 6
LABEL_GAP = 1.35


def _place_labels(ax: Axes, labels: list[tuple[float, float, str, str]], axes_pixels: float) -> None:
    """labels: (x, y, text, colour) in data coordinates. Placed left to right
    in rows from the top, so that no two overprint and none leaves the axes."""
    if not labels:
        return
    x_lo, x_hi = ax.get_xlim()
    width = x_hi - x_lo if x_hi > x_lo else 1.0
    rows: list[list[float]] = [[] for _ in range(LABEL_ROWS)]
    for x, y, text, colour in sorted(labels, key=lambda item: item[0]):
        # about 7 pixels a character of the small font, and a margin
        half = (7.0 * len(text) + 6.0) / max(axes_pixels, 1.0) / 2
        fx = min(max((x - x_lo) / width, half), 1.0 - half)
        row = next((r for r in range(LABEL_ROWS) if all(abs(fx - other) >= 2 * half * LABEL_GAP for other in rows[r])),
                   None)
        if row is None:  # more labels here than rows: the least crowded row, a step lower than its last
            row = min(range(LABEL_ROWS), key=lambda r: len(rows[r]))
        rows[row].append(fx)
        ax.annotate(text, xy=(x, y), xycoords="data", xytext=(fx, 0.93 - 0.11 * row), textcoords="axes fraction",
                    ha="center", va="center", color=colour, fontsize="small", annotation_clip=False,
                    arrowprops={"arrowstyle": "-", "color": colour, "linewidth": 0.5, "alpha": 0.6,
                                "shrinkA": 0, "shrinkB": 2})


def _new_figure(size: tuple[float, float]) -> Figure:
    """A figure of pyplot's when pyplot is in use (imported), so that
    plt.show() shows it: the current figure when it is still empty, else a
    new one. Otherwise a bare Figure: no pyplot state, no backend chosen.

    In a notebook with the inline backend a new figure is pyplot's but let go
    at once: the cell shows the Figure it returns, and pyplot would show it a
    second time when the cell ends."""
    import sys

    pyplot = sys.modules.get("matplotlib.pyplot")
    inline = _in_notebook()
    if inline:
        import matplotlib.pyplot as kernel_pyplot  # the kernel's own backend, and its way of showing figures

        pyplot, inline = kernel_pyplot, "inline" in kernel_pyplot.get_backend()
    if pyplot is None:
        from matplotlib.figure import Figure

        return Figure(figsize=size, dpi=100, layout="constrained")
    if pyplot.get_fignums():
        current = pyplot.gcf()
        if not current.get_axes():
            current.set_layout_engine("constrained")
            return current
    figure: Figure = pyplot.figure(figsize=size, dpi=100, layout="constrained")
    if inline:
        pyplot.close(figure)  # still drawn and shown as the cell's result, once
    return figure


def _in_notebook() -> bool:
    import sys

    ipython = sys.modules.get("IPython")
    if ipython is None:
        return False
    try:
        shell = ipython.get_ipython()
    except AttributeError:
        return False
    return shell is not None and hasattr(shell, "kernel")


def plot(T: SeriesLike, m: int, profile: Any = None, motifs: int | Sequence[Motif] = 3,
         discords: int | Sequence[Discord] = 3, regimes: int | Sequence[int] | None = None,
         ax: Axes | None = None, *, T_B: SeriesLike | None = None, normalize: bool = True,
         matches: Sequence[Match] = (), query: SeriesLike | None = None, title: str | None = None) -> Figure:
    """A picture of T above its matrix profile, with what the profile shows.

    Parameters
    ----------
    T : array_like or pandas Series
        The series. A Series' name labels it, and a DatetimeIndex gives a real
        time axis (round dates; a stretch of missing time shows as a hole; with
        a time zone, labels and titles read in its clock).
    m : int
        The window length.
    profile : ndarray, (P, I) tuple or Profile, optional
        The result of `matrix_profile` (else the join is run, against T_B when
        given, with `normalize`).
    motifs : int or list of Motif, default 3
        How many motifs to find and mark, or the motifs themselves.
    discords : int or list of Discord, default 3
        How many discords to find and mark, or the discords themselves.
    regimes : int or list of int, optional
        A number of regimes to split T into, or boundary positions.
    ax : matplotlib Axes, optional
        Draw in this Axes' place in its figure (legends inside, short labels).
    T_B : array_like, optional
        The other series of an AB-join, shown below T; its motifs pair a window
        of T with its nearest window of T_B.
    normalize : bool, default True
        z-normalized distances (False: raw Euclidean ones).
    matches : list of Match, default ()
        Windows found by `match`, drawn in orange with the `query`.
    query : array_like, optional
        The query the matches answer.
    title : str, optional
        Goes before the description in the heading (e.g. the data's name).

    Returns
    -------
    matplotlib.figure.Figure
        With `ax`: its figure. Otherwise pyplot's current figure when pyplot is
        in use and that figure is empty, a new pyplot figure when it is not (so
        ``plt.show()`` works), or, without pyplot, a new bare Figure (no
        backend chosen). In a notebook with the inline backend the new figure
        is shown once, as the cell's result (pyplot lets it go).

    Raises
    ------
    ImportError
        Without matplotlib (``pip install "velorin[plot]"``).
    TypeError, ValueError
        For arguments of the wrong kind or a profile of another window.

    Notes
    -----
    Each motif's windows are shaded in a colour of its own and numbered;
    discords are red, regime changes black lines. Every highlighted window is
    at least a few pixels wide, with a marker at its start, whatever the
    series' length. Gaps in T, and windows of the profile without a distance,
    are hatched grey. Positions show thousands separators, never an offset.
    Motif and discord labels sit in rows at the top of the profile, joined to
    their points, so that none overprints another. Below, one small panel per
    motif overlays its windows (z-normalized when the profile is) and one per
    discord shows it in its context, each titled with the windows' positions
    or times.

    Examples
    --------
    >>> import velorin
    >>> T = velorin.example_series()
    >>> figure = velorin.plot(T, 100)
    >>> figure.savefig("example.png")  # doctest: +SKIP
    """
    try:
        from matplotlib.figure import Figure
    except ImportError:
        raise ImportError("velorin.plot draws with matplotlib, which is not installed: "
                          "pip install 'velorin[plot]'") from None

    times = checks.time_axis(T)
    given_name = getattr(T, "name", None)
    name = str(given_name) if given_name is not None and str(given_name) else "T"
    T = checks.series(T)
    m = checks.window(m, ("T", T), normalize=normalize)
    ab = T_B is not None
    B = checks.series(T_B, "T_B") if T_B is not None else None
    windows = len(T) - m + 1
    I: IndexArray | None
    if profile is None:
        P, I = matrix_profile(T, m, B, normalize=normalize, index=True)
    else:
        P, I = _as_pair(profile, windows, m)
    motifs = _count_or_items(motifs, Motif, "motifs", "Motif objects (from velorin.motifs)")
    discords = _count_or_items(discords, Discord, "discords", "Discord objects (from velorin.discords)")
    matches = _count_or_items(matches, Match, "matches", "Match objects (from velorin.match)", counts=False)
    regimes = _regimes_of(regimes, windows)
    # Counts of 0 (or 1 regime) ask for none.
    if isinstance(motifs, int):
        motifs = [] if motifs < 1 else (ab_motifs(P, I, m, motifs) if I is not None else []) if ab else find_motifs(
            T, m, motifs, (P, I) if I is not None else P, normalize=normalize)
    if isinstance(discords, int):
        discords = [] if discords < 1 else find_discords(T, m, discords, P, normalize=normalize)
    if isinstance(regimes, int):
        regimes = [] if ab or I is None or regimes < 2 else list(find_regimes(T, m, regimes, (P, I)))
    motifs, discords, regimes = list(motifs)[:MAX_PANELS], list(discords), list(regimes or [])

    if ax is not None and not hasattr(ax, "get_subplotspec"):
        raise TypeError(f"ax must be a matplotlib Axes (for example from plt.subplots()), got {type(ax).__name__}")
    if ax is None:
        fig = _new_figure((14, 8.5 if ab else 7.5))
        region = None
        share = 1.0
    else:
        fig = ax.get_figure()  # type: ignore[assignment]
        region = ax.get_subplotspec()
        # the cell's share of the figure's width: the grid's columns
        columns = region.get_geometry()[1] if region is not None else 1
        share = 1.0 / max(columns, 1)
        ax.remove()
    inside = ax is not None  # a cell of the caller's grid: legends inside, short labels
    panels = min(len(motifs) + len(discords) + (1 if matches and query is not None else 0), MAX_PANELS)
    heights = [3.0] + ([2.0] if ab else []) + [2.4] + ([1.8] if panels else [])
    grid: Any
    if region is None:
        grid = fig.add_gridspec(len(heights), 1, height_ratios=heights)
    else:
        grid = region.subgridspec(len(heights), 1, height_ratios=heights)
    top = fig.add_subplot(grid[0])
    row = 1
    other = None
    if ab:
        other = fig.add_subplot(grid[row])
        row += 1
    bottom = fig.add_subplot(grid[row], sharex=top)
    pixels = fig.get_figwidth() * fig.dpi * 0.78 * share  # about the data area's width
    axis = _Axis(len(T), times, pixels)
    axis_b = _Axis(len(B), None, pixels) if B is not None else None

    kind = "z-normalized" if normalize else "raw Euclidean"
    join = f"AB-join against T_B ({len(B)} values)" if B is not None else "self-join"
    heading = f"{kind} matrix profile, {join}, window m = {m}" if not inside else f"{kind} profile, m = {m}"
    top.set_title(f"{title}: {heading}" if title else heading, loc="left", fontsize="medium" if not inside else "small")
    _draw_series(top, T, axis, name)
    top.set_ylabel(name)

    for number, motif in enumerate(motifs, 1):
        colour = MOTIF_COLOURS[(number - 1) % len(MOTIF_COLOURS)]
        axis.span(top, motif.index, m, colour, f"motif {number} (d = {motif.distance:.3g})")
        if other is not None and axis_b is not None:
            axis_b.span(other, motif.neighbor, m, colour)
        else:
            axis.span(top, motif.neighbor, m, colour)
        for member in motif.matches[1:]:
            axis.span(top, member.index, m, colour, alpha=0.12)
    for number, discord in enumerate(discords, 1):
        axis.span(top, discord.index, m, DISCORD_SHADES[(number - 1) % len(DISCORD_SHADES)],
                  f"discord {number} (d = {discord.distance:.3g})")
    for found in matches:
        axis.span(top, found.index, m if query is None else len(np.atleast_1d(query)), MATCH_COLOUR,
                  "query matches" if found is matches[0] else None)
    for number, boundary in enumerate(regimes, 1):
        for panel in (top, bottom):
            axis.line(panel, int(boundary), label="regime change" if number == 1 and panel is top else None)

    if other is not None and B is not None and axis_b is not None:
        _draw_series(other, B, axis_b, "T_B")
        other.set_ylabel("T_B")
        axis_b.label(other, "T_B window start")

    _draw_profile(bottom, P, m, motifs, discords, axis, kind, ab, pixels, inside)
    for panel in (top, bottom):
        if inside:
            panel.legend(loc="lower left", fontsize="x-small", frameon=True, framealpha=0.7)
        else:
            panel.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small", frameon=False)
    top.tick_params(labelbottom=False)
    axis.label(bottom, "window start")

    if panels:
        cells = grid[len(heights) - 1].subgridspec(1, panels)
        _draw_panels(fig, cells, T, B, m, motifs, discords, matches, query, normalize, panels, axis)
    return fig


def _draw_profile(ax: Axes, P: FloatArray, m: int, motifs: list[Motif], discords: list[Discord], axis: _Axis,
                  kind: str, ab: bool, pixels: float, inside: bool) -> None:
    x = axis.x[: len(P)]
    ax.plot(x, P, color="#1f77b4", linewidth=0.6, label="profile")
    missing = ~np.isfinite(P)
    for number, (start, end) in enumerate(_runs(missing)):
        x0, x1 = axis.at(start), axis.at(end)
        ax.axvspan(x0, max(x1, x0 + axis.min_width), color="0.6", alpha=0.35, hatch="//",
                   linewidth=0, label="no distance (a gap, or no partner)" if number == 0 else None)
    labels: list[tuple[float, float, str, str]] = []
    for number, motif in enumerate(motifs, 1):
        colour = MOTIF_COLOURS[(number - 1) % len(MOTIF_COLOURS)]
        points = [motif.index] if ab else [motif.index, motif.neighbor]
        ax.scatter([axis.at(p) for p in points], [motif.distance] * len(points), color=colour, zorder=3, s=22)
        labels.append((axis.at(motif.index), motif.distance, f"M{number}", colour))
    for number, discord in enumerate(discords, 1):
        shade = DISCORD_SHADES[(number - 1) % len(DISCORD_SHADES)]
        ax.scatter([axis.at(discord.index)], [discord.distance], color=shade, zorder=3, s=22)
        labels.append((axis.at(discord.index), discord.distance, f"D{number}", shade))
    # Room above the highest point for the rows of labels.
    finite = P[np.isfinite(P)]
    if finite.size:
        lo, hi = float(finite.min()), float(finite.max())
        ax.set_ylim(lo - 0.05 * (hi - lo or 1.0), hi + (0.9 if labels else 0.1) * (hi - lo or 1.0))
    _place_labels(ax, labels, pixels)
    target = "window of T_B" if ab else "other window"
    ax.set_ylabel("distance" if inside else f"{kind} distance\nto the nearest {target}")


def _draw_panels(fig: Any, cells: Any, T: FloatArray, B: FloatArray | None, m: int, motifs: list[Motif],
                 discords: list[Discord], matches: Sequence[Match], query: SeriesLike | None, normalize: bool,
                 panels: int, axis: _Axis) -> None:
    from matplotlib.ticker import MaxNLocator

    shape = _unit if normalize else (lambda w: w)
    slot = 0
    t = np.arange(m)
    for number, motif in enumerate(motifs, 1):
        if slot == panels:
            return
        ax = fig.add_subplot(cells[slot])
        slot += 1
        colour = MOTIF_COLOURS[(number - 1) % len(MOTIF_COLOURS)]
        ax.plot(t, shape(T[motif.index : motif.index + m]), color=colour, linewidth=1.2)
        other = B if B is not None else T
        ax.plot(t, shape(other[motif.neighbor : motif.neighbor + m]), color=colour, linewidth=1.2, linestyle="--")
        for member in motif.matches[1:]:
            ax.plot(t, shape(T[member.index : member.index + m]), color=colour, linewidth=0.6, alpha=0.5)
        partner = f"T_B {motif.neighbor:,}" if B is not None else axis.stamp(motif.neighbor)
        ax.set_title(f"motif {number}\n{axis.stamp(motif.index)}\n{partner}", fontsize="x-small", color=colour)
        ax.tick_params(labelsize="x-small")
        ax.xaxis.set_major_locator(MaxNLocator(4, integer=True))
    for number, discord in enumerate(discords, 1):
        if slot == panels:
            return
        ax = fig.add_subplot(cells[slot])
        slot += 1
        lo, hi = max(0, discord.index - m), min(len(T), discord.index + 2 * m)
        # positions from the discord's start: short tick labels whatever its place
        ax.plot(np.arange(lo, hi) - discord.index, T[lo:hi], color="0.35", linewidth=0.8)
        shade = DISCORD_SHADES[(number - 1) % len(DISCORD_SHADES)]
        ax.plot(np.arange(m), T[discord.index : discord.index + m], color=shade, linewidth=1.2)
        ax.set_title(f"discord {number}\n{axis.stamp(discord.index)}", fontsize="x-small", color=shade)
        ax.tick_params(labelsize="x-small")
        ax.xaxis.set_major_locator(MaxNLocator(4, integer=True))
    if matches and query is not None and slot < panels:
        ax = fig.add_subplot(cells[slot])
        Q = checks.series(query, "query")
        q = np.arange(len(Q))
        ax.plot(q, shape(Q), color="black", linewidth=1.2, label="query")
        for found in matches:
            ax.plot(q, shape(T[found.index : found.index + len(Q)]), color=MATCH_COLOUR, linewidth=0.7, alpha=0.7)
        ax.set_title(f"query and {len(matches)} matches", fontsize="small", color=MATCH_COLOUR)
        ax.tick_params(labelsize="x-small")
        ax.xaxis.set_major_locator(MaxNLocator(4, integer=True))


def plot_discords_by_length(found: dict[int, Results[Discord]], ax: Any = None) -> Any:
    """Where the discords of every length lie: one mark per discord, window
    start against window length, coloured by its distance over the largest
    of its length (a discord found at every length makes a vertical line).

    Parameters
    ----------
    found : dict of int to Results of Discord
        From `discords_by_length`.
    ax : matplotlib Axes, optional
        Draw into it (else a figure as `plot` makes one).

    Returns
    -------
    matplotlib.figure.Figure
    """
    if not isinstance(found, dict) or not all(isinstance(r, list) for r in found.values()):
        raise TypeError("found must be what velorin.discords_by_length returned")
    if ax is None:
        fig = _new_figure((12, 4.5))
        ax = fig.add_subplot()
    else:
        fig = ax.get_figure()
    starts, lengths, shades = [], [], []
    for m, discords in sorted(found.items()):
        top = max((d.distance for d in discords), default=0.0)
        for d in discords:
            starts.append(d.index)
            lengths.append(m)
            shades.append(d.distance / top if top > 0 else 1.0)
    marks = ax.scatter(starts, lengths, c=shades, cmap="Reds", vmin=0.0, vmax=1.0, s=14, marker="s",
                       edgecolors="none")
    ax.set_xlabel("window start")
    ax.set_ylabel("window length")
    ax.set_title("discords at every window length", loc="left", fontsize="medium")
    fig.colorbar(marks, ax=ax, pad=0.01, label="distance over the length's largest")
    return fig
