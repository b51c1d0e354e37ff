"""Matrix profiles, distance profiles, motifs and discords."""

from dataclasses import dataclass

import numpy as np

from . import backend, checks, tiling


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


def exclusion_half_width(m):
    return -(-m // 4)


def matrix_profile(T, m, T_B=None, normalize=True, index=False, threads=None, progress=False,
                   client=None, tile_size=None):
    """For every window of length m of T, the distance to its nearest window:
    of T itself outside the exclusion zone |i - j| <= ceil(m / 4), or of T_B
    when it is given.

    The pairwise matrix is split into tiles that run on `threads` threads
    (default: one per hardware thread) or, with `client` (a
    dask.distributed.Client), on that cluster's workers; either way the result
    is the same. z-normalized distances lie between 0 and 2 sqrt(m). Every
    cell is the true nearest-neighbour distance: unlike the extension's
    `selfjoin`, the first ceil(m / 4) + 1 cells of a self-join are not capped
    at sqrt(2m), and a perfect match reads 0, never NaN. A window without any
    admissible partner gets +inf (and index -1).

    Returns the profile, or (profile, index) with index=True, where index[i]
    is the partner that gives profile[i] (ties: the smaller index).
    `progress=True` shows a progress bar on standard error; `tile_size` sets
    the tile's side in windows.
    """
    T = checks.series(T)
    if T_B is None:
        m = checks.window(m, ("T", T))
    else:
        T_B = checks.series(T_B, "T_B")
        m = checks.window(m, ("T", T), ("T_B", T_B))
    if threads is None:
        threads = backend.ready().get_stream_count()
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) or threads < 1:
        raise ValueError(f"threads must be a positive integer, got {threads!r}")
    if client is not None and not tiling.is_dask_client(client):
        raise TypeError(f"client must be a dask.distributed.Client, got {type(client).__name__}")
    if tile_size is not None and (not isinstance(tile_size, (int, np.integer)) or tile_size < 1):
        raise ValueError(f"tile_size must be a positive integer, got {tile_size!r}")
    P, I = tiling.tiled_join(
        T, T_B, m, bool(normalize), int(threads), progress, client, tile_size, exclusion_half_width(m)
    )
    return (P, I) if index else P


def distance_profile(Q, T, normalize=True):
    """Distances from the query Q to every window of T of the same length."""
    Q, T = checks.series(Q, "Q"), checks.series(T)
    m = checks.window(len(Q), ("T", T))
    v = backend.ready()
    dots = v.sliding_dot_product(T, Q)
    if normalize:
        means, stds = v.compute_mean_std(T, m)
        mu_q, sigma_q = Q.mean(), Q.std()
        with np.errstate(divide="ignore", invalid="ignore"):
            corr = (dots - m * mu_q * means) / (m * sigma_q * stds)
        squared = 2 * m * (1 - corr)
    else:
        sums = np.concatenate(([0.0], np.cumsum(T * T)))
        squared = (sums[m:] - sums[:-m]) + Q @ Q - 2 * dots
    return np.sqrt(np.maximum(squared, 0))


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
    location of its nearest partner (from its distance profile)."""
    T = checks.series(T)
    m = checks.window(m, ("T", T))
    P = matrix_profile(T, m) if P is None else np.asarray(P, dtype=np.float64)
    e = exclusion_half_width(m)
    taken, found = [], []
    for i in np.argsort(np.where(np.isfinite(P), P, np.inf), kind="stable"):
        i = int(i)
        if len(found) == k or not np.isfinite(P[i]):
            break
        if any(abs(i - j) <= e for j in taken):
            continue
        profile = distance_profile(T[i : i + m], T)
        profile[max(0, i - e) : i + e + 1] = np.inf
        neighbor = int(np.argmin(profile))
        found.append(Motif(i, neighbor, float(P[i])))
        taken += [i, neighbor]
    return found


def discords(T, m, k=3, P=None):
    """The k windows farthest from their nearest neighbour, none within the
    exclusion zone of another."""
    T = checks.series(T)
    m = checks.window(m, ("T", T))
    P = matrix_profile(T, m) if P is None else np.asarray(P, dtype=np.float64)
    finite = np.flatnonzero(np.isfinite(P))
    order = finite[np.argsort(-P[finite], kind="stable")]
    return [Discord(i, float(P[i])) for i in _spread_out(order, k, exclusion_half_width(m))]
