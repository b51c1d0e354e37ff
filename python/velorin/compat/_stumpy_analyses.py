"""STUMPY's analyses on velorin's: distances between series, consensus,
snippets, segmentation, chains and subspaces.

Where STUMPY fixes a definition (MPdist's rank, the regimes' extraction,
chains of one window) the module follows STUMPY; where STUMPY relies on a
heuristic of its own (the fitted idealized arc curve inside fluss), velorin's
is used: its corrected arc curve counts the arcs expected from random
neighbours exactly, so the curve's values differ by up to about 0.1 while
the regime positions agree on ordinary data.
"""

from __future__ import annotations

import math
from typing import Any

import numpy as np

from .. import _checks as velorin_checks
from .._chains import chain_starts, follow, links
from .._consensus import consensus_motif
from .._distance import distance_profile
from .._multi import as_dimensions, description_length, multi_motifs, query_rule, subspace as velorin_subspace
from .._profile import matrix_profile
from .._segmentation import arc_counts, arc_curve
from .._snippets import snippets as velorin_snippets
from .._streaming import StreamingProfile
from ._stumpy_common import unsupported
from ._stumpy_joins import CONSTANT_RULE, zone_options


def mpdist(T_A: Any, T_B: Any, m: int, percentage: float = 0.05, k: int | None = None, normalize: bool = True,
           p: float = 2.0, T_A_subseq_isconstant: Any = None, T_B_subseq_isconstant: Any = None) -> float:
    """The MPdist of two series as STUMPY defines it: of the two joins'
    profiles together, the value at (zero-based) rank k of the ascending
    order, k = ceil(percentage (len(T_A) + len(T_B))) unless given, at most
    the last. (velorin.mpdist takes the k-th smallest, one rank lower.)"""
    A, B = np.asarray(T_A, dtype=np.float64), np.asarray(T_B, dtype=np.float64)
    rules_A, rules_B = T_A_subseq_isconstant, T_B_subseq_isconstant
    joined = np.concatenate([matrix_profile(A, m, B, normalize=normalize, p=p, constant=rules_A, constant_B=rules_B),
                             matrix_profile(B, m, A, normalize=normalize, p=p, constant=rules_B, constant_B=rules_A)])
    if k is None:
        share = min(max(float(percentage), 0.0), 1.0)
        rank = math.ceil(share * (len(A) + len(B)))
    else:
        rank = int(k)
    rank = min(rank, len(joined) - 1)
    return float(np.partition(joined, rank)[rank])


def aampdist(T_A: Any, T_B: Any, m: int, percentage: float = 0.05, k: int | None = None, p: float = 2.0) -> float:
    """`mpdist` with raw distances."""
    return mpdist(T_A, T_B, m, percentage, k, False, p)


def ostinato(Ts: Any, m: int, normalize: bool = True, p: float = 2.0,
             Ts_subseq_isconstant: Any = None) -> tuple[float, int, int]:
    """The consensus motif of the series Ts: (radius, series, window).
    `Ts_subseq_isconstant`: one constant-window rule per series (boolean
    arrays or functions of (T, m)), or one function for all."""
    found = consensus_motif(list(Ts), m, normalize=normalize, p=p, constant=Ts_subseq_isconstant)
    return found.radius, found.series, found.index


def aamp_ostinato(Ts: Any, m: int, p: float = 2.0) -> tuple[float, int, int]:
    """`ostinato` with raw distances."""
    return ostinato(Ts, m, False, p)


def snippets(T: Any, m: int, k: int, percentage: float = 1.0, s: int | None = None, mpdist_percentage: float = 0.05,
             mpdist_k: int | None = None, normalize: bool = True, p: float = 2.0,
             mpdist_T_subseq_isconstant: Any = None) -> tuple[np.ndarray, ...]:
    """The k snippets of T: (snippets, indices, profiles, fractions, areas,
    regimes), each regime a row [snippet, start, stop]. `s`, when given,
    is the MPdist's window length instead of ceil(percentage m)."""
    unsupported("mpdist_T_subseq_isconstant", mpdist_T_subseq_isconstant, CONSTANT_RULE)
    if mpdist_percentage != 0.05 or mpdist_k is not None:
        raise NotImplementedError("velorin's snippets use MPdist's default rank (mpdist_percentage=0.05)")
    T = np.asarray(T, dtype=np.float64)
    share = percentage if s is None else min(1.0, int(s) / m)
    found = velorin_snippets(T, m, k=k, percentage=share, normalize=normalize, p=p)
    indices = np.array([f.index for f in found], dtype=np.int64)
    profiles = np.array([f.profile for f in found])
    areas = np.array([float(np.nansum(np.min(profiles[: r + 1], axis=0))) for r in range(len(found))])
    regimes = np.array([[r, start, stop] for r, f in enumerate(found) for start, stop in f.regimes],
                       dtype=np.int64).reshape(-1, 3)
    pieces = np.array([T[i : i + m] for i in indices])
    return pieces, indices, profiles, np.array([f.fraction for f in found]), areas, regimes


def _corrected_arc_curve(I: np.ndarray, L: int, excl_factor: float, custom_iac: Any, right_only: bool) -> np.ndarray:
    if custom_iac is None:
        return np.asarray(arc_curve(I, L, edge=excl_factor, right_only=right_only), dtype=np.float64)
    ideal = np.asarray(custom_iac, dtype=np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        cac = np.minimum(arc_counts(I) / ideal, 1.0)
    cac[~np.isfinite(cac)] = 1.0
    edge = int(excl_factor * L)
    cac[:edge] = 1.0
    cac[max(0, len(cac) - edge) :] = 1.0
    return cac


def _rea(cac: np.ndarray, n_regimes: int, L: int, excl_factor: float) -> np.ndarray:
    """The regimes' boundaries: the curve's least value, then the least
    outside excl_factor L of those taken."""
    curve = cac.copy()
    found = np.empty(max(0, n_regimes - 1), dtype=np.int64)
    for r in range(len(found)):
        found[r] = int(np.argmin(curve))
        curve[max(found[r] - int(excl_factor * L), 0) : min(found[r] + int(excl_factor * L), len(curve))] = 1.0
    return found


def fluss(I: Any, L: int, n_regimes: int, excl_factor: float = 5,
          custom_iac: Any = None) -> tuple[np.ndarray, np.ndarray]:
    """The corrected arc curve of the index I (velorin's, see the module's
    note) and the n_regimes - 1 regime locations read off it."""
    I = np.asarray(I).astype(np.int64)
    cac = _corrected_arc_curve(I, int(L), excl_factor, custom_iac, False)
    return cac, _rea(cac, int(n_regimes), int(L), excl_factor)


class floss:  # noqa: N801 (STUMPY's name)
    """The one-directional arc curve of a sliding window of points:
    ``update(t)`` takes one new point and lets the oldest go.

    The curve (`cac_1d_`) is that of the exact right index of the points in
    ``T_``, with velorin's expected counts for arcs pointing forward; `mp`
    and the sampling options are not needed.

    Attributes
    ----------
    cac_1d_ : ndarray
        The curve now.
    P_, I_, T_ : ndarray
        The profile, its right index and the points now.
    """

    def __init__(self, mp: Any, T: Any, m: int, L: int, excl_factor: float = 5, n_iter: int = 1000,
                 n_samples: int = 1, custom_iac: Any = None, normalize: bool = True, p: float = 2.0,
                 T_subseq_isconstant_func: Any = None) -> None:
        unsupported("T_subseq_isconstant_func", T_subseq_isconstant_func, CONSTANT_RULE)
        self._stream = StreamingProfile(T, m, normalize=normalize, egress=True, p=p, **zone_options(m))
        self._L, self._excl_factor, self._custom_iac = int(L), excl_factor, custom_iac

    def update(self, t: float) -> None:
        """Take the point t; the oldest point leaves."""
        self._stream.update(t)

    @property
    def cac_1d_(self) -> np.ndarray:  # noqa: N802
        return _corrected_arc_curve(np.asarray(self._stream.right_I), self._L, self._excl_factor,
                                    self._custom_iac, True)

    @property
    def P_(self) -> np.ndarray:  # noqa: N802
        return np.array(self._stream.right_P)

    @property
    def I_(self) -> np.ndarray:  # noqa: N802,E743
        return np.array(self._stream.right_I)

    @property
    def T_(self) -> np.ndarray:  # noqa: N802
        return np.array(self._stream.T)


def atsc(I_L: Any, I_R: Any, j: int) -> np.ndarray:
    """The chain anchored at window j: j, then each window's right
    neighbour while that one's left neighbour is the window before it."""
    return follow(links(np.asarray(I_L).astype(np.int64), np.asarray(I_R).astype(np.int64)), j)


def allc(I_L: Any, I_R: Any) -> tuple[list[np.ndarray], np.ndarray]:
    """Every chain, one-window chains included, in the order of their first
    windows, and the longest (ties: the one that starts first)."""
    next_of = links(np.asarray(I_L).astype(np.int64), np.asarray(I_R).astype(np.int64))
    chains = [follow(next_of, start) for start in chain_starts(next_of, alone=True)]
    longest = max(chains, key=len) if chains else np.array([], dtype=np.int64)
    return chains, longest


def subspace(T: Any, m: int, subseq_idx: int, nn_idx: int, k: int, include: Any = None, discords: bool = False,
             normalize: bool = True, p: float = 2.0, T_subseq_isconstant: Any = None) -> np.ndarray:
    """The k + 1 dimensions in which windows subseq_idx and nn_idx are
    closest (farthest with discords), the included ones first."""
    return velorin_subspace(T, m, subseq_idx, nn_idx, k, include=include, normalize=normalize, discords=discords,
                            p=p, constant=T_subseq_isconstant)


def mdl(T: Any, m: int, subseq_idx: Any, nn_idx: Any, include: Any = None, discords: bool = False,
        discretize_func: Any = None, n_bit: int = 8, normalize: bool = True, p: float = 2.0,
        T_subseq_isconstant: Any = None) -> tuple[np.ndarray, list[np.ndarray]]:
    """Per level k, the bits to describe the motif pair in its k + 1 best
    dimensions (velorin's description length, `n_bit` bits a value), and
    those dimensions."""
    unsupported("discretize_func", discretize_func, "velorin quantizes each window to n_bit bits over its range")
    series, _, _ = as_dimensions(T)
    d = len(series)
    rules = velorin_checks.constant_rules(T_subseq_isconstant, series, m, bool(normalize), "dimension")
    starts, partners = np.broadcast_to(subseq_idx, d), np.broadcast_to(nn_idx, d)
    bits, spaces = np.empty(d), []
    for level in range(d):
        dims = velorin_subspace(T, m, int(starts[level]), int(partners[level]), level, include=include,
                                normalize=normalize, discords=discords, p=p, constant=rules)
        spaces.append(np.asarray(dims, dtype=np.int64))
        bits[level] = description_length(series, m, int(starts[level]), int(partners[level]), [int(x) for x in dims],
                                         normalize, n_bit)
    return bits, spaces


def maamp_subspace(T: Any, m: int, subseq_idx: int, nn_idx: int, k: int, include: Any = None,
                   discords: bool = False, p: float = 2.0) -> np.ndarray:
    """`subspace` with raw distances."""
    return subspace(T, m, subseq_idx, nn_idx, k, include, discords, False, p)


def mmotifs(T: Any, P: Any, I: Any, min_neighbors: int = 1, max_distance: Any = None, cutoffs: Any = None,
            max_matches: int | None = 10, max_motifs: int = 1, atol: float = 1e-8, k: int | None = None,
            include: Any = None, normalize: bool = True, p: float = 2.0,
            T_subseq_isconstant: Any = None) -> tuple[np.ndarray, np.ndarray, list[np.ndarray], list[np.ndarray]]:
    """Multidimensional motifs: (motif_distances, motif_indices,
    motif_subspaces, motif_mdls), one row or entry per motif.

    The motifs' pairs and dimensions are velorin's (`multi_motifs`: the
    level whose pair takes the fewest bits, or k + 1 dimensions when k is
    given); each motif's matches follow STUMPY's `match` rules over the mean
    distance profile of its dimensions (default limit max(mean - 2 std, min),
    a callable allowed, the zone between matches, `atol`), the motif first.
    `motif_mdls` holds the bits of every level at the motif's pair, as
    `mdl` counts them (velorin's description length).
    """
    from ._stumpy_search import _matches

    unsupported("cutoffs", cutoffs, "velorin takes the closest pairs of each level in turn")
    series, _, _ = as_dimensions(T)
    P, I = np.asarray(P, dtype=np.float64), np.asarray(I, dtype=np.int64)
    m = len(series[0]) - P.shape[1] + 1
    rules = velorin_checks.constant_rules(T_subseq_isconstant, series, m, bool(normalize), "dimension")
    found = multi_motifs(series, m, k=int(max_motifs), P=(P, I), include=include, normalize=normalize, p=p,
                         dimensions=None if k is None else int(k) + 1, constant=rules)
    distances, indices, subspaces, mdls = [], [], [], []
    for motif in found:
        dims = velorin_subspace(series, m, motif.index, motif.neighbor, len(motif.dimensions) - 1, include=include,
                                normalize=normalize, p=p, constant=rules)
        D = np.mean([distance_profile(series[q][motif.index : motif.index + m], series[q], normalize=normalize, p=p,
                                      **query_rule(rules[q], motif.index)) for q in dims], axis=0)
        D[motif.index] = 0.0
        members = _matches(D, m, max_distance, max_matches, atol)
        if len(members) <= int(min_neighbors):
            continue
        distances.append(members[:, 0].astype(np.float64))
        indices.append(members[:, 1].astype(np.int64))
        subspaces.append(np.asarray(dims, dtype=np.int64))
        mdls.append(mdl(series, m, motif.index, motif.neighbor, include=include, normalize=normalize, p=p,
                        T_subseq_isconstant=rules)[0])
    width = max((len(row) for row in indices), default=0)
    motif_distances = np.full((len(indices), width), np.nan)
    motif_indices = np.full((len(indices), width), -1, dtype=np.int64)
    for row, (d, w) in enumerate(zip(distances, indices)):
        motif_distances[row, : len(d)], motif_indices[row, : len(w)] = d, w
    return motif_distances, motif_indices, subspaces, mdls
