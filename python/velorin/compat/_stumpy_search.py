"""STUMPY's query search and motif discovery: mass, match, motifs.

The distances are velorin's exact ones; the rules that pick matches and
motifs from them are STUMPY's documented ones (its default thresholds, its
exclusion zone between matches, its tolerance).
"""

from __future__ import annotations

from typing import Any

import numpy as np

from .._distance import distance_profile
from .._search import closest_apart
from ._stumpy_common import apply_exclusion_zone, excl_zone, nan_level

STATISTICS_NOTE = "velorin computes the windows' statistics itself, precisely"


def mass(Q: Any, T: Any, M_T: Any = None, Σ_T: Any = None, normalize: bool = True, p: float = 2.0,  # noqa: PLC2401
         T_subseq_isfinite: Any = None, T_subseq_isconstant: Any = None, Q_subseq_isconstant: Any = None,
         query_idx: int | None = None) -> np.ndarray:
    """The distance profile of Q in T (inf where a window holds a gap).

    `M_T` and `Σ_T` (precomputed means and standard deviations) are taken
    and not needed: velorin computes the windows' statistics itself, in
    extended precision. With `query_idx` (Q's own position in T), that
    window's distance is 0. `T_subseq_isconstant` and `Q_subseq_isconstant`
    (booleans, or functions of (T, m) returning them) mark windows constant
    besides those whose values are all equal.
    """
    query_constant = None
    if Q_subseq_isconstant is not None:
        Q_array = np.asarray(Q, dtype=np.float64)
        flag = Q_subseq_isconstant(Q_array, len(Q_array)) if callable(Q_subseq_isconstant) else Q_subseq_isconstant
        query_constant = bool(np.asarray(flag).reshape(-1)[0]) or None
    D = np.array(distance_profile(Q, T, normalize=normalize, p=p, constant=T_subseq_isconstant,
                                  query_constant=query_constant), dtype=np.float64)
    if query_idx is not None:
        D[int(query_idx)] = 0.0
    return D


def _matches(D: np.ndarray, m: int, max_distance: Any, max_matches: Any, atol: float) -> np.ndarray:
    """STUMPY's matches in a distance profile: the nearest window, then the
    nearest outside the exclusion zones of those taken, while within
    max_distance + atol (velorin's rule for a motif's set, with STUMPY's
    limit and zone)."""
    if max_distance is None:
        limit = nan_level(D)
    elif callable(max_distance):
        limit = float(max_distance(D))
    else:
        limit = float(max_distance)
    found = closest_apart(D, limit + atol, None if max_matches is None else int(max_matches), excl_zone(m))
    out = np.empty((len(found), 2), dtype=object)
    for row, match in enumerate(found):
        out[row, 0], out[row, 1] = match.distance, match.index
    return out


def match(Q: Any, T: Any, M_T: Any = None, Σ_T: Any = None, max_distance: Any = None,  # noqa: PLC2401
          max_matches: int | None = None, atol: float = 1e-8, query_idx: int | None = None, normalize: bool = True,
          p: float = 2.0, T_subseq_isfinite: Any = None, T_subseq_isconstant: Any = None,
          Q_subseq_isconstant: Any = None) -> np.ndarray:
    """The windows of T within `max_distance` of Q, nearest first: an object
    array of rows [distance, index], an exclusion zone of ceil(m / 4) around
    each match before the next is taken.

    `max_distance` defaults to ``max(mean(D) - 2 std(D), min(D))`` of the
    distance profile D (NaN-aware); a function of D may be given instead.
    """
    D = mass(Q, T, M_T, Σ_T, normalize, p, T_subseq_isfinite, T_subseq_isconstant, Q_subseq_isconstant, query_idx)
    return _matches(D, len(np.asarray(Q)), max_distance, max_matches, atol)


def motifs(T: Any, P: Any, min_neighbors: int = 1, max_distance: Any = None, cutoff: float | None = None,
           max_matches: int | None = 10, max_motifs: int = 1, atol: float = 1e-8, normalize: bool = True,
           p: float = 2.0, T_subseq_isconstant: Any = None) -> tuple[np.ndarray, np.ndarray]:
    """Motifs as STUMPY finds them: (motif_distances, motif_indices), one
    row per motif (its matches, nearest first, the first the motif itself),
    padded with NaN and -1.

    The candidate is the window of least profile value while it is at most
    `cutoff` (default ``max(mean(P) - 2 std(P), min(P))``); its matches
    are those of `match` (at most `max_matches`); it is a motif when it has
    more than `min_neighbors` of them, self included. The matches' zones
    are then left out of the profile.
    """
    T = np.asarray(T, dtype=np.float64)
    P = np.array(P, dtype=np.float64).reshape(-1) if np.ndim(P) == 1 else np.array(P, dtype=np.float64)[:, 0]
    m = len(T) - len(P) + 1
    level = nan_level(P) if cutoff is None else float(cutoff)
    rule = T_subseq_isconstant
    if callable(rule):
        rule = rule(T.copy(), m)
    zone = excl_zone(m)
    P[~np.isfinite(P)] = np.inf
    distances: list[np.ndarray] = []
    indices: list[np.ndarray] = []
    while len(indices) < int(max_motifs):
        at = int(np.argmin(P))
        if not (np.isfinite(P[at]) and P[at] <= level):
            break
        D = mass(T[at : at + m], T, normalize=normalize, p=p, query_idx=at, T_subseq_isconstant=rule,
                 Q_subseq_isconstant=None if rule is None else bool(np.asarray(rule)[at]))
        found = _matches(D, m, max_distance, max_matches, atol)
        if len(found) > int(min_neighbors):
            distances.append(found[:, 0].astype(np.float64))
            indices.append(found[:, 1].astype(np.int64))
        for index in [at] + [int(i) for i in found[:, 1]]:
            apply_exclusion_zone(P, index, zone, np.inf)
    width = max((len(row) for row in indices), default=0)
    motif_distances = np.full((len(indices), width), np.nan)
    motif_indices = np.full((len(indices), width), -1, dtype=np.int64)
    for row, (d, i) in enumerate(zip(distances, indices)):
        motif_distances[row, : len(d)], motif_indices[row, : len(i)] = d, i
    return motif_distances, motif_indices


def aamp_match(Q: Any, T: Any, T_subseq_isfinite: Any = None, max_distance: Any = None,
               max_matches: int | None = None, atol: float = 1e-8, query_idx: int | None = None,
               p: float = 2.0) -> np.ndarray:
    """`match` with raw distances."""
    return match(Q, T, max_distance=max_distance, max_matches=max_matches, atol=atol, query_idx=query_idx,
                 normalize=False, p=p)


def aamp_motifs(T: Any, P: Any, min_neighbors: int = 1, max_distance: Any = None, cutoff: float | None = None,
                max_matches: int | None = 10, max_motifs: int = 1, atol: float = 1e-8,
                p: float = 2.0) -> tuple[np.ndarray, np.ndarray]:
    """`motifs` with raw distances."""
    return motifs(T, P, min_neighbors, max_distance, cutoff, max_matches, max_motifs, atol, False, p)
