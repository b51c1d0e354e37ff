"""Bounds carried from one window length to the next.

Searching the discords of many lengths, each length starts from the
partners the one before it found. Their distances at the new length would
cost a pair distance per window, m operations each; but a pair's distance
at length m + 1 follows from its distance at m and the one point each of
its windows gains, in a few operations per window:

  z-normalized: the pair's centred co-moment N = sqrt(M_i M_j) (1 - d^2 / 2m),
  M a window's centred sum of squares, gains a_i a_j m / (m + 1), where a is
  the new point less the window's old mean (the updates of a running
  covariance); M gains a^2 m / (m + 1) and the mean a / (m + 1);
  raw: d^p gains |x_i - x_j|^p.

The values carried are bounds, not the kernel's bits. Every rounding of the
update is counted in an error bound of its own, per window, so each value
is at least the distance the kernel would report for the pair: all the
search needs to set a window aside. Where the error bound would swamp the
value (a nearly flat window far from zero), the pair gets its pair
distance as before. The discords' own distances still come from the
precise kernels.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np

from . import _backend as backend
from ._windows import ORDINARY

if TYPE_CHECKING:
    from ._pruned_discords import PrunedSearch

# Twice the unit roundoff per operation, so that every second-order term of
# the error bounds is covered too.
EPS = float(np.finfo(float).eps)
# The kernel's own rounding of a pair distance, relative and per point of the
# window (about EPS m at most, here a thousand times more): a bound must
# cover the distance the kernel reports, not only the true one.
KERNEL_SLACK = 1e-13
# A spread this small (in the scaled series, whose largest value is near 1)
# is left to the kernel: its constant-window rule may apply.
LEAST_SPREAD = 1e-200
# Lengths further apart than this take pair distances (one update per point
# gained: the carried values would cost as much).
MAX_STEP = 8


class LengthSeeds:
    """The partners (`J`) and their distances or bounds (`U`) found at length
    `m`, and (z-normalized) every window's mean and centred sum of squares at
    that length with their error bounds."""

    def __init__(self, search: PrunedSearch, previous: LengthSeeds | None = None):
        self.T, self.normalize, self.p, self.m = search.T, search.normalize, search.p, search.m
        self.J, self.U = search.J.copy(), search.U.copy()
        self.autocorrelation = search.autocorrelation
        if not self.normalize:
            return
        if previous is not None and previous.stats_length == self.m and previous.mean.size >= len(self.J):
            L = len(self.J)
            self.mean, self.M = previous.mean[:L], previous.M[:L]
            self.largest, self.mean_error = previous.largest, previous.mean_error
            self.M_relative, self.M_absolute = previous.M_relative, previous.M_absolute
        else:
            _, stats, kind = backend.ready().window_statistics(self.T, self.m)
            # A window that is not ordinary here (a gap, constant) stays NaN: left to the kernel.
            self.mean = stats[0].copy()
            self.M = np.where(kind == ORDINARY, stats[1], np.nan)
            finite = np.abs(self.T[np.isfinite(self.T)])
            self.largest = float(finite.max()) if finite.size else 0.0
            # Error bounds shared by all windows: the mean's (its double-double
            # low part), and the centred sum of squares' as a relative and an
            # absolute part.
            self.mean_error = 2 * float(np.max(np.abs(stats[4]), initial=0.0))
            self.M_relative, self.M_absolute = 8 * EPS, 0.0
        self.stats_length = self.m

    def bounds(self, m: int, L: int) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
        """(windows, partners, bounds, loose) at length m (L windows): the
        carried bounds, and the windows whose partner needs a pair distance."""
        step = m - self.m
        windows = np.arange(L)
        partners = self.J[:L]
        has = (partners >= 0) & (partners < L)
        known = has & np.isfinite(self.U[:L])
        if not 0 < step <= MAX_STEP:
            return windows[:0], windows[:0], np.empty(0), windows[has]
        loose = windows[has & ~known]
        windows, partners = windows[known], partners[known]
        with np.errstate(all="ignore"):
            d = self._znorm(windows, partners, m, L) if self.normalize else self._raw(windows, partners, m)
        carried = np.isfinite(d)
        return windows[carried], partners[carried], d[carried], np.concatenate([loose, windows[~carried]])

    def with_partners(self, J: np.ndarray) -> LengthSeeds:
        """These partners instead (the join's nearest neighbours), their
        distances at the next length to be measured."""
        self.J = np.asarray(J, dtype=np.int64).copy()
        self.U = np.full(len(self.J), np.inf)
        return self

    def _raw(self, windows: np.ndarray, partners: np.ndarray, m: int) -> np.ndarray:
        p, T = self.p, self.T
        U = self.U[windows]
        total = (U * (1 + KERNEL_SLACK * self.m)) ** p * (1 + 8 * EPS)
        for t in range(self.m, m):
            total = (total + np.abs(T[windows + t] - T[partners + t]) ** p * (1 + 8 * EPS)) * (1 + 2 * EPS)
        return total ** (1 / p) * (1 + 8 * EPS) * (1 + KERNEL_SLACK * m)

    def _znorm(self, windows: np.ndarray, partners: np.ndarray, m: int, L: int) -> np.ndarray:
        m0, A = self.m, self.largest
        mean, M = self.mean[:L], self.M[:L]
        # The co-moment at length m0, from below: the kernel's distance (or a
        # bound) is at most the true one plus its rounding, and the true
        # spreads lie within the error bounds.
        Mi, Mj = M[windows], M[partners]
        spread = self._spread_error(Mi, Mj)
        usable = spread < 0.05  # the error bounds below hold there (NaN: not usable)
        S = np.sqrt(Mi * Mj)
        U = self.U[windows]
        U = U + KERNEL_SLACK * m0 * (U + 1)
        half = U * U / (2 * m0)
        c = (1 - half) - 4 * EPS * (1 + half)
        # sqrt((1 + e_i)(1 + e_j)) <= 1 + (e_i + e_j) / 2, sqrt((1 - e_i)(1 - e_j)) >= 1 - (e_i + e_j).
        N = np.where(c >= 0, S * (1 - 2 * spread) * c, S * (1 + spread) * c)
        N -= 4 * EPS * np.abs(N)
        N_error = 0.0
        mean_error, M_relative, M_absolute = self.mean_error, self.M_relative, self.M_absolute
        for t in range(m0, m):
            grown = t + 1
            keep = t / grown
            # |a| <= 2 A: each rounding below is bounded through A.
            a = self.T[t : t + L] - mean
            a_error = mean_error + 4 * EPS * A
            mean = mean + a / grown
            mean_error += a_error / grown + 2 * EPS * (2 * A / grown + A)
            M = M + a * a * keep
            M_relative += 6 * EPS
            M_absolute += a_error * (4 * A + a_error)
            N += a[windows] * a[partners] * keep
            N_error += a_error * (4 * A + a_error) + 4 * EPS * (grown + 1) * 4 * A * A
        self.mean, self.M, self.mean_error = mean, M, mean_error
        self.M_relative, self.M_absolute, self.stats_length = M_relative, M_absolute, m
        N -= N_error
        Mi, Mj = M[windows], M[partners]
        spread = self._spread_error(Mi, Mj)
        usable &= spread < 0.05
        S = np.sqrt(Mi * Mj)
        rho = np.where(N >= 0, N / (S * (1 + spread) * (1 + 4 * EPS)),
                       N / (S * (1 - 2 * spread) * (1 - 4 * EPS)))
        rho = np.maximum(rho - 4 * EPS * np.abs(rho), -1.0)
        d = np.sqrt(2 * m * np.maximum(1 - rho, 0.0) * (1 + 4 * EPS)) * (1 + 4 * EPS)
        d = d + KERNEL_SLACK * m * (d + 1)
        return np.where(usable, d, np.nan)

    def _spread_error(self, Mi: np.ndarray, Mj: np.ndarray) -> np.ndarray:
        """(e_i + e_j) / 2, e the relative error bound of each window's centred
        sum of squares (NaN or large where a spread is too small to carry)."""
        small = np.minimum(Mi, Mj)
        return np.where(small > LEAST_SPREAD,
                        self.M_relative + 0.5 * self.M_absolute * (1 / Mi + 1 / Mj) + 4 * EPS, np.nan)
