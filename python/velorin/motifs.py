"""Motifs (the closest pairs of windows) and discords (the loneliest windows)."""

from dataclasses import dataclass

import numpy as np

from . import checks
from .distance import distance_profile
from .profile import matrix_profile


@dataclass(frozen=True)
class Motif:
    """A window and its nearest partner outside its exclusion zone."""

    index: int
    neighbor: int
    distance: float


@dataclass(frozen=True)
class Discord:
    """A window whose nearest neighbour is far away."""

    index: int
    distance: float


def _spread_out(order, count, exclusion):
    """Up to `count` indices from `order`, no two within `exclusion` of each other."""
    chosen = []
    for i in order:
        i = int(i)
        if all(abs(i - j) > exclusion for j in chosen):
            chosen.append(i)
            if len(chosen) == count:
                break
    return chosen


def motifs(T, m, k=3, P=None):
    """The k best motifs: windows with the smallest profile values, none within
    the exclusion zone of another or of another's partner, each with the
    location of its nearest partner (from its distance profile). Windows
    without a distance (gaps) are skipped."""
    T = checks.series(T)
    m = checks.window(m, ("T", T))
    P = matrix_profile(T, m) if P is None else np.asarray(P, dtype=np.float64)
    e = checks.exclusion_half_width(m)
    taken, found = [], []
    for i in np.argsort(np.where(np.isfinite(P), P, np.inf), kind="stable"):
        i = int(i)
        if len(found) == k or not np.isfinite(P[i]):
            break
        if any(abs(i - j) <= e for j in taken):
            continue
        profile = distance_profile(T[i : i + m], T)
        profile[max(0, i - e) : i + e + 1] = np.inf
        if not np.isfinite(profile).any():
            continue
        neighbor = int(np.argmin(profile))
        found.append(Motif(i, neighbor, float(P[i])))
        taken += [i, neighbor]
    return found


def discords(T, m, k=3, P=None):
    """The k windows farthest from their nearest neighbour, none within the
    exclusion zone of another. Windows without a distance (gaps) are skipped."""
    T = checks.series(T)
    m = checks.window(m, ("T", T))
    P = matrix_profile(T, m) if P is None else np.asarray(P, dtype=np.float64)
    finite = np.flatnonzero(np.isfinite(P))
    order = finite[np.argsort(-P[finite], kind="stable")]
    return [Discord(i, float(P[i])) for i in _spread_out(order, k, checks.exclusion_half_width(m))]
