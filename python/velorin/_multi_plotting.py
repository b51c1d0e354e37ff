"""A picture of several dimensions and the motifs that live in some of them."""

from __future__ import annotations

from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np

from . import _checks as checks
from ._multi import MultiMotif, as_dimensions
from ._plotting import MOTIF_COLOURS, _Axis, _draw_series, _new_figure

if TYPE_CHECKING:
    from matplotlib.figure import Figure, SubFigure


def plot_multi(T: Any, m: int, motifs: Sequence[MultiMotif], names: Sequence[str] | None = None,
               times: Any = None, fig: Figure | SubFigure | None = None) -> Figure | SubFigure:
    """Each dimension of T in a panel of its own, each motif's two windows
    shaded in the panels of the dimensions it lives in.

    Parameters
    ----------
    T : array_like of shape (d, n), DataFrame or list of series
        The dimensions, as for `multi_profile`.
    m : int
        The window length.
    motifs : sequence of MultiMotif
        From `multi_motifs`.
    names : sequence of str, optional
        The panels' labels (default: the dimensions' names).
    times : array_like of datetime64, optional
        A time per value, for the x axis labels (default: the DatetimeIndex
        of a DataFrame, or of Series that share one).
    fig : matplotlib Figure or SubFigure, optional
        Draw the panels into it (for a picture of several parts, a subfigure
        of the caller's figure).

    Returns
    -------
    matplotlib.figure.Figure or SubFigure
        `fig` when given. Otherwise, as `plot` does: pyplot's current figure
        when pyplot is in use and that figure is empty, a new pyplot figure
        when it is not (so notebooks show it and ``plt.show()`` works), or,
        without pyplot, a new bare Figure.
    """
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        raise ImportError("velorin.plot_multi draws with matplotlib, which is not installed: "
                          "pip install 'velorin[plot]'") from None
    series, own_names, index = as_dimensions(T)
    names = [str(name) for name in names] if names is not None else list(own_names)
    d, n = len(series), len(series[0])
    m = checks.window(m, *((f"T[{q}]", s) for q, s in enumerate(series)))
    if len(names) != d:
        raise ValueError(f"names must give one label per dimension ({d}), got {len(names)}")
    times = checks.picture_times(times, n)
    motifs = list(motifs)
    for motif in motifs:
        if not isinstance(motif, MultiMotif):
            raise TypeError(f"motifs must be MultiMotif objects of velorin.multi_motifs, got {type(motif).__name__}")
        if not motif.dimensions or min(motif.dimensions) < 0 or max(motif.dimensions) >= d:
            raise ValueError(f"a motif lives in dimensions {list(motif.dimensions)}, but T has {d} (0 to {d - 1}): "
                             "it belongs to another series")
        if not (0 <= motif.index <= n - m and 0 <= motif.neighbor <= n - m):
            raise ValueError(f"a motif at windows {motif.index} and {motif.neighbor} lies beyond the {n - m + 1} "
                             f"windows of length {m} of T")
    if fig is None:
        fig = _new_figure((14, 1.6 * d + 1.2))
    axes = fig.subplots(d, 1, sharex=True, squeeze=False)[:, 0]
    stamps = times if times is not None else (index.to_numpy() if index is not None else None)
    # Dates on a real time axis, positions with thousands separators, as velorin.plot draws them.
    axis = _Axis(n, stamps, fig.get_window_extent().width * 0.85)
    for q, ax in enumerate(axes):
        _draw_series(ax, series[q], axis, names[q])
        ax.set_ylabel(names[q], rotation=0, ha="right", va="center")
    for number, motif in enumerate(motifs, 1):
        colour = MOTIF_COLOURS[(number - 1) % len(MOTIF_COLOURS)]
        for q in motif.dimensions:
            for start in (motif.index, motif.neighbor):
                axes[q].axvspan(axis.at(start), axis.at(start + m), color=colour, alpha=0.3, linewidth=0)
        # one label per motif, above its first window in its first dimension
        axes[motif.dimensions[0]].annotate(f"M{number}", (axis.at(motif.index), 1.0),
                                           xycoords=("data", "axes fraction"), xytext=(0, 2),
                                           textcoords="offset points", color=colour, fontsize=9, ha="left",
                                           va="bottom", annotation_clip=False)
    axis.label(axes[-1], "window start")
    described = "; ".join(f"M{k}: {', '.join(names[q] for q in mt.dimensions)}" for k, mt in enumerate(motifs, 1))
    fig.suptitle(f"{d} dimensions, window {m}" + (f" — motifs {described}" if described else ""), fontsize=10)
    return fig
