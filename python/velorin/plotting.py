"""velorin.plot: a series above its matrix profile, with its motifs, discords,
regime changes and query matches, and a row of panels that show each motif's
windows on top of each other and each discord in its context.

Drawn with matplotlib's object interface (no pyplot, no backend switched), so
it works the same in a script, a notebook or a server.
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np

from . import checks
from .arrays import FloatArray, IndexArray, SeriesLike
from .motifs import Discord, Motif, ab_motifs, discords as find_discords, motifs as find_motifs
from .profile import Profile, matrix_profile
from .search import Match
from .segmentation import regimes as find_regimes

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
    """x positions in windows, labelled with timestamps when the series has a
    time axis; and spans widened to stay visible."""

    def __init__(self, length: int, times: Any, pixels: float) -> None:
        self.length, self.times = length, times
        self.min_width = length * MIN_SPAN_PIXELS / max(pixels, 1.0)

    def span(self, ax: Axes, start: int, width: int, colour: str, label: str | None = None,
             alpha: float = 0.25) -> None:
        shown = max(width, self.min_width)
        centre = start + width / 2
        ax.axvspan(centre - shown / 2, centre + shown / 2, color=colour, alpha=alpha, linewidth=0, label=label)
        # the start, marked above the data, where overlapping spans cannot hide it
        ax.plot([start], [1.0], marker="v", markersize=6, color=colour, transform=ax.get_xaxis_transform(),
                clip_on=False, linestyle="none")

    def label(self, ax: Axes, what: str) -> None:
        if self.times is None:
            ax.set_xlabel(f"{what} (position)")
            return
        from matplotlib.ticker import FuncFormatter

        times = self.times
        # dates alone when every timestamp falls on midnight, minutes otherwise
        midnight = bool((times.normalize() == times).all()) if hasattr(times, "normalize") else False
        digits = 10 if midnight else 16

        def stamp(x: float, _: Any) -> str:
            i = int(round(x))
            return str(times[i])[:digits] if 0 <= i < len(times) else ""

        ax.xaxis.set_major_formatter(FuncFormatter(stamp))
        ax.set_xlabel(f"{what} (time)")


def _draw_series(ax: Axes, T: FloatArray, axis: _Axis, name: str) -> None:
    ax.plot(np.arange(len(T)), T, color="0.35", linewidth=0.6, label=name)
    for number, (start, end) in enumerate(_runs(~np.isfinite(T))):
        ax.axvspan(start - 0.5, max(end - 0.5, start + axis.min_width), color="0.6", alpha=0.35, hatch="xx",
                   linewidth=0, label="gap (no value)" if number == 0 else None)
    ax.set_xlim(0, max(len(T) - 1, 1))


def plot(T: SeriesLike, m: int, profile: Any = None, motifs: int | Sequence[Motif] = 3,
         discords: int | Sequence[Discord] = 3, regimes: int | Sequence[int] | None = None,
         ax: Axes | None = None, *, T_B: SeriesLike | None = None, normalize: bool = True,
         matches: Sequence[Match] = (), query: SeriesLike | None = None, title: str | None = None) -> Figure:
    """A picture of T above its matrix profile, returned as a matplotlib Figure.

    `profile` is the result of matrix_profile (the profile, the (P, I) pair or
    a Profile); without it the join is run (against T_B when given, with
    `normalize`). `motifs` and `discords` are how many to find and mark, or
    the Motif and Discord lists themselves; `regimes` a number of regimes to
    split T into, or boundary positions. `matches` (from velorin.match) and
    the `query` they answer are drawn in orange. With `ax` the picture fills
    that Axes' place in its figure; otherwise a new figure is made. `title`
    goes before the description in the heading (e.g. the data's name).

    Each motif's windows are shaded in a colour of its own and numbered;
    discords are red, regime changes black lines. Every highlighted window is
    at least a few pixels wide, with a marker at its start, whatever the
    series' length. Gaps in T, and windows of the profile without a
    distance, are hatched grey. A pandas Series with a DatetimeIndex gets a
    time axis. Below, one small panel per motif overlays its windows
    (z-normalized when the profile is) and one per discord shows it in its
    context. An AB-join (T_B) shows both series; its motifs pair a window of
    T with its nearest window of T_B.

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
        fig = Figure(figsize=(14, 8.5 if ab else 7.5), dpi=100, layout="constrained")
        grid_owner: Any = fig
        region = None
    else:
        fig = ax.get_figure()  # type: ignore[assignment]
        region = ax.get_subplotspec()
        ax.remove()
        grid_owner = None
    panels = min(len(motifs) + len(discords) + (1 if matches and query is not None else 0), MAX_PANELS)
    heights = [3.0] + ([2.0] if ab else []) + [2.4] + ([1.8] if panels else [])
    if region is None:
        grid = grid_owner.add_gridspec(len(heights), 1, height_ratios=heights)
    else:
        grid = region.subgridspec(len(heights), 1, height_ratios=heights)
    top = fig.add_subplot(grid[0])
    row = 1
    other = None
    if ab:
        other = fig.add_subplot(grid[row])
        row += 1
    bottom = fig.add_subplot(grid[row], sharex=top)
    pixels = fig.get_figwidth() * fig.dpi * 0.78  # about the data area's width
    axis = _Axis(len(T), times, pixels)
    axis_b = _Axis(len(B), None, pixels) if B is not None else None

    kind = "z-normalized" if normalize else "raw Euclidean"
    join = f"AB-join against T_B ({len(B)} values)" if B is not None else "self-join"
    heading = f"{kind} matrix profile, {join}, window m = {m}"
    top.set_title(f"{title}: {heading}" if title else heading, loc="left")
    _draw_series(top, T, axis, "T")
    top.set_ylabel("T")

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
            panel.axvline(int(boundary), color="black", linewidth=1.3,
                          label="regime change" if number == 1 and panel is top else None)

    if other is not None and B is not None and axis_b is not None:
        _draw_series(other, B, axis_b, "T_B")
        other.set_ylabel("T_B")
        other.set_xlabel("T_B position")

    _draw_profile(bottom, P, m, motifs, discords, axis, kind, ab)
    top.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small", frameon=False)
    bottom.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small", frameon=False)
    top.tick_params(labelbottom=False)
    axis.label(bottom, "window start")

    if panels:
        cells = grid[len(heights) - 1].subgridspec(1, panels)
        _draw_panels(fig, cells, T, B, m, motifs, discords, matches, query, normalize, panels)
    return fig


def _draw_profile(ax: Axes, P: FloatArray, m: int, motifs: list[Motif], discords: list[Discord], axis: _Axis,
                  kind: str, ab: bool) -> None:
    x = np.arange(len(P))
    ax.plot(x, P, color="#1f77b4", linewidth=0.6, label="profile")
    missing = ~np.isfinite(P)
    for number, (start, end) in enumerate(_runs(missing)):
        ax.axvspan(start - 0.5, max(end - 0.5, start + axis.min_width), color="0.6", alpha=0.35, hatch="//",
                   linewidth=0, label="no distance (a gap, or no partner)" if number == 0 else None)
    for number, motif in enumerate(motifs, 1):
        colour = MOTIF_COLOURS[(number - 1) % len(MOTIF_COLOURS)]
        points = [motif.index] if ab else [motif.index, motif.neighbor]
        ax.scatter(points, [motif.distance] * len(points), color=colour, zorder=3, s=22)
        # staggered, so that labels of motifs close together do not overprint
        ax.annotate(f"M{number}", (motif.index, motif.distance), textcoords="offset points",
                    xytext=(3, -11 - 9 * ((number - 1) % 3)), color=colour, fontsize="small")
    for number, discord in enumerate(discords, 1):
        ax.scatter([discord.index], [discord.distance], color=DISCORD_SHADES[(number - 1) % len(DISCORD_SHADES)],
                   zorder=3, s=22)
        ax.annotate(f"D{number}", (discord.index, discord.distance), textcoords="offset points",
                    xytext=(3, 3 + 9 * ((number - 1) % 3)), color=DISCORD_SHADES[(number - 1) % len(DISCORD_SHADES)],
                    fontsize="small")
    target = "window of T_B" if ab else "other window"
    ax.set_ylabel(f"{kind} distance\nto the nearest {target}")


def _draw_panels(fig: Any, cells: Any, T: FloatArray, B: FloatArray | None, m: int, motifs: list[Motif],
                 discords: list[Discord], matches: Sequence[Match], query: SeriesLike | None, normalize: bool,
                 panels: int) -> None:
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
        where = f"{motif.index} & {'T_B ' if B is not None else ''}{motif.neighbor}"
        ax.set_title(f"motif {number}: {where}", fontsize="small", color=colour)
        ax.tick_params(labelsize="x-small")
        ax.xaxis.set_major_locator(MaxNLocator(4, integer=True))
    for number, discord in enumerate(discords, 1):
        if slot == panels:
            return
        ax = fig.add_subplot(cells[slot])
        slot += 1
        lo, hi = max(0, discord.index - m), min(len(T), discord.index + 2 * m)
        ax.plot(np.arange(lo, hi), T[lo:hi], color="0.35", linewidth=0.8)
        shade = DISCORD_SHADES[(number - 1) % len(DISCORD_SHADES)]
        ax.plot(np.arange(discord.index, discord.index + m), T[discord.index : discord.index + m],
                color=shade, linewidth=1.2)
        ax.set_title(f"discord {number}: {discord.index}", fontsize="small", color=shade)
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
