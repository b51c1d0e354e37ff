"""Shared references for the Python tests: series, exact window statistics and
brute-force matrix profiles."""

from fractions import Fraction

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view


def random_walk(n, seed, offset=0.0):
    rng = np.random.default_rng(seed)
    return offset + np.cumsum(rng.standard_normal(n))


def fma(a, b, c):
    """a * b + c rounded once (Python's float operators round each step)."""
    return float(Fraction(a) * Fraction(b) + Fraction(c))


def exact_mean_std(T, m):
    """The window statistics, operation by operation, each correctly rounded."""
    T = [float(x) for x in T]
    inv_m = 1.0 / float(m)
    total = total_sq = dropped = dropped_sq = 0.0
    means, stds = [], []
    for i, x in enumerate(T):
        total = total + x
        total_sq = total_sq + x * x
        if i + 1 < m:
            continue
        j = i + 1 - m
        mean = (total - dropped) * inv_m
        variance = fma(total_sq - dropped_sq, inv_m, -(mean * mean))
        means.append(mean)
        stds.append(float(np.sqrt(variance)) if variance >= 0 else float("nan"))
        dropped_sq = fma(T[j], T[j], dropped_sq)
        dropped = dropped + T[j]
    return np.array(means), np.array(stds)


def pairwise_distances(A, B, m, normalize):
    """Distances between every window of A (rows) and of B (columns)."""
    wa, wb = sliding_window_view(A, m), sliding_window_view(B, m)
    if normalize:
        za = (wa - wa.mean(axis=1, keepdims=True)) / wa.std(axis=1, keepdims=True)
        zb = (wb - wb.mean(axis=1, keepdims=True)) / wb.std(axis=1, keepdims=True)
        corr = za @ zb.T / m
        return np.sqrt(np.maximum(2 * m * (1 - corr), 0))
    sq = (wa**2).sum(axis=1)[:, None] + (wb**2).sum(axis=1)[None, :] - 2 * wa @ wb.T
    return np.sqrt(np.maximum(sq, 0))


def brute_selfjoin(T, m, normalize=True, capped=True):
    """Nearest-neighbour distance outside the zone |i - j| <= ceil(m / 4), +inf
    where a window has no partner. With `capped`, the z-normalized profile's
    first e + 1 cells are capped at sqrt(2m), as the extension's selfjoin does."""
    D = pairwise_distances(T, T, m, normalize)
    L, e = D.shape[0], -(-m // 4)
    i, j = np.indices(D.shape)
    D[np.abs(i - j) <= e] = np.inf
    P = D.min(axis=1)
    if normalize and capped:
        P[: e + 1] = np.minimum(P[: e + 1], np.sqrt(2 * m))
    return P


def brute_abjoin(T1, T2, m, normalize=True):
    return pairwise_distances(T1, T2, m, normalize).min(axis=1)
