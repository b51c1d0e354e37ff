"""The consensus motif: the shape every series of a collection shares.

Kamgar, Gharghabi and Keogh (ICDM 2019): for a window of one series, its
radius is the largest, over the other series, of its distance to its nearest
window there; the consensus motif is the window of least radius.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Sequence

import numpy as np

from . import _checks as checks
from ._profile import matrix_profile


@dataclass(frozen=True)
class ConsensusMotif:
    """The best window shared by every series of a collection.

    Attributes
    ----------
    series : int
        Which series holds it.
    index : int
        Its first position there.
    radius : float
        The largest, over the other series, of its distance to its nearest
        window there.
    neighbors : tuple of int
        Its nearest window in each series (its own index for its own series).
    """

    series: int
    index: int
    radius: float
    neighbors: tuple[int, ...]


def consensus_motif(series: Sequence[Any], m: int, normalize: bool = True,
                    threads: int | None = None, p: float = 2.0, constant: Any = None) -> ConsensusMotif:
    """The consensus motif of a collection of series.

    Parameters
    ----------
    series : sequence of array_like
        Two or more series, of any lengths (each at least m).
    m : int
        The window length.
    normalize : bool, default True
        z-normalized distances (False: raw ones, of exponent p).
    threads : int, optional
        Threads for each join.
    p : float, default 2
        The exponent of raw distances (2 Euclidean, 1 Manhattan; any finite
        p >= 1, see `matrix_profile`), with ``normalize=False`` only.
    constant : sequence or callable, optional
        Windows to treat as constant in each series, as in `matrix_profile`:
        one rule per series (a boolean per window, a function of (T, m), or
        None), or one function applied to every series.

    Returns
    -------
    ConsensusMotif
        The window whose radius is least (ties: the earlier series, then the
        earlier window), with that radius and its nearest window in every
        series.

    Raises
    ------
    ValueError
        For fewer than two series, or a series shorter than m.

    Notes
    -----
    The radius of every window of every series comes from the AB-joins of
    each ordered pair of series (exact, as `matrix_profile` computes them):
    windows with a gap have no radius.

    See Also
    --------
    mpdist : A distance between whole series.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> rng = np.random.default_rng(0)
    >>> shape = np.sin(np.linspace(0, 3 * np.pi, 40)) * 3
    >>> collection = [np.cumsum(rng.standard_normal(300)) for _ in range(3)]
    >>> for T, at in zip(collection, (50, 120, 200)):
    ...     T[at : at + 40] = T[at] + shape + 0.05 * rng.standard_normal(40)
    >>> found = velorin.consensus_motif(collection, 40)
    >>> found.neighbors, found.index == found.neighbors[found.series]
    ((50, 120, 200), True)
    """
    if isinstance(series, np.ndarray) and series.ndim == 1:
        raise ValueError("series must be a collection of two or more series, not one series")
    collection = [checks.series(T, f"series[{j}]") for j, T in enumerate(series)]
    if len(collection) < 2:
        raise ValueError(f"a consensus needs two or more series, got {len(collection)}")
    m = checks.window(m, *((f"series[{j}]", T) for j, T in enumerate(collection)), normalize=normalize)
    p = checks.exponent(p, normalize)
    rules = checks.constant_rules(constant, collection, m, bool(normalize), "series")
    best = None
    for j, T in enumerate(collection):
        radius = np.zeros(len(T) - m + 1)
        partners: list[Any] = []
        for t, other in enumerate(collection):
            if t == j:
                partners.append(None)
                continue
            P, I = matrix_profile(T, m, other, normalize=normalize, index=True, threads=threads, p=p,
                                  constant=rules[j], constant_B=rules[t])
            radius = np.maximum(radius, P)
            partners.append(I)
        if not np.isfinite(radius).any():
            continue
        i = int(np.argmin(np.where(np.isfinite(radius), radius, np.inf)))
        if best is None or radius[i] < best[2]:
            neighbors = tuple(i if t == j else int(I[i]) for t, I in enumerate(partners))
            best = (j, i, float(radius[i]), neighbors)
    if best is None:
        raise ValueError("no window has a distance to every other series (every window holds a gap somewhere)")
    return ConsensusMotif(*best)
