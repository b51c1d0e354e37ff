"""Partners carried from one window length to the next.

Searching the discords of many lengths, each length starts from the
partners the one before it found, and from the distance profiles of its
discords (the discord of the next length is nearly always among them).
Their distances at the new length would cost m operations per pair; the
kernel `carry_pair_bounds` carries them one point at a time instead, as
bounds that account for every rounding: an upper bound is all the search
needs to set a window aside, and a profile's lower and upper bounds leave
only the few windows whose interval reaches the least upper bound to be
measured, so the nearest neighbour is still the exact one. The discords'
own distances still come from the precise kernels.
"""

from __future__ import annotations

from typing import Any, Callable

import numpy as np

from . import _backend as backend
from ._windows import ORDINARY

EPS = float(np.finfo(float).eps)
# Lengths further apart than this take pair distances (one update per point
# gained: the carried values would cost as much).
MAX_STEP = 8
# The discords' distance profiles are carried too, as lower and upper bounds
# for every window: at the next length only the windows whose interval
# reaches the least upper bound need a pair distance. At most this many
# bytes of them.
ROW_BYTES = 1 << 29
# Windows whose statistics are computed at once.
STATISTICS_WINDOWS = 1 << 22


class LengthSeeds:
    """The partners (`J`) and their distances or bounds (`U`) found at length
    `m`, a few windows' profiles as bounds (`rows`), and (z-normalized) every
    window's mean and centred sum of squares at that length with the error
    bounds they share."""

    def __init__(self, search: Any, previous: LengthSeeds | None = None, rows: tuple[int, ...] | list[int] = ()):
        """From a pruned search (`PrunedSearch`) that has ended; `previous`:
        the seeds it started from, `rows`: the windows whose profiles to keep."""
        self.T, self.normalize, self.p, self.m = search.T, search.normalize, search.p, search.m
        # The search has ended: its arrays are taken over, not copied (10^8 windows are 1.6 GB).
        self.J, self.U = search.J, search.U
        self.autocorrelation = search.autocorrelation
        # Windows' distance profiles at this length, as (lower, upper) bounds.
        most = ROW_BYTES // (16 * max(search.L, 1))
        self.rows = {w: search.rows[w] for w in list(dict.fromkeys(rows))[:most] if w in search.rows}
        self.carried_rows: dict[int, Callable[[], tuple[np.ndarray, np.ndarray]]] = {}
        self.mean = self.M = np.empty(0)
        self.errors = np.zeros(4)
        self.stats_length = 0
        if not self.normalize:
            return
        if previous is not None and previous.stats_length == self.m and previous.mean.size >= len(self.J):
            L = len(self.J)
            self.mean, self.M, self.errors = previous.mean[:L], previous.M[:L], previous.errors
        else:
            self._fresh_moments()
        self.stats_length = self.m

    def _fresh_moments(self) -> None:
        """Every window's mean and centred sum of squares from the precise
        statistics, a stretch of windows at a time (all five statistics of a
        series of 10^8 points at once would take 4 GB)."""
        v, T, m = backend.ready(), self.T, self.m
        L = len(T) - m + 1
        self.mean, self.M = np.empty(L), np.empty(L)
        low = 0.0
        for start in range(0, L, STATISTICS_WINDOWS):
            stop = min(L, start + STATISTICS_WINDOWS)
            _, stats, kind = v.window_statistics(T[start : stop + m - 1], m)
            self.mean[start:stop] = stats[0]
            # A window that is not ordinary here (a gap, constant) stays NaN: left to the kernel.
            self.M[start:stop] = np.where(kind == ORDINARY, stats[1], np.nan)
            low = max(low, float(np.max(np.abs(stats[4]), initial=0.0)))
        largest = float(np.max(np.abs(T), where=np.isfinite(T), initial=0.0))
        # The error bounds shared by all windows: the largest magnitude, the
        # mean's (its double-double low part), and the centred sum of
        # squares' as a relative and an absolute part.
        self.errors = np.array([largest, 2 * low, 8 * EPS, 0.0])

    def bounds(self, m: int, L: int) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
        """(windows, partners, bounds, loose) at length m (L windows): the
        carried bounds, and the windows whose partner needs a pair distance.
        The profiles carried along go to `carried_rows`."""
        step = m - self.m
        windows = np.arange(L)
        partners = self.J[:L]
        has = (partners >= 0) & (partners < L)
        known = has & np.isfinite(self.U[:L])
        self.carried_rows = {}
        if not 0 < step <= MAX_STEP:
            return windows[:0], windows[:0], np.empty(0), windows[has]
        loose = windows[has & ~known]
        windows, partners = windows[known], partners[known]
        rows = [w for w in self.rows if w < L]
        v = backend.ready()
        high, _, errors = v.carry_pair_bounds(self.T, self.mean, self.M, self.errors, self.m, m, windows, partners,
                                              self.U[windows], None, self.normalize, self.p)
        # A profile: the pairs (w, every window), bounded from both sides, for
        # window w grown at its end and for window w - step grown at its
        # front (a discord tends to start earlier as the windows grow);
        # carried when the search asks for it (it asks for one at most).
        for w, prepend in [(w, False) for w in rows] + [(w, True) for w in rows if w >= step]:
            start = w - step if prepend else w
            if start not in self.carried_rows:
                self.carried_rows[start] = self._row_carrier(w, prepend, m, L)
        if self.normalize:
            self._advance_moments(m, L, errors)
        ok = np.isfinite(high)
        return windows[ok], partners[ok], high[ok], np.concatenate([loose, windows[~ok]])

    def _row_carrier(self, w: int, prepend: bool, m: int, L: int) -> Callable[[], tuple[np.ndarray, np.ndarray]]:
        """The (lower, upper) bounds of row w carried to length m, computed on
        the first call (from the statistics at this length, kept by it)."""
        low, high = self.rows[w]
        T, mean, M, errors, m0, normalize, p = self.T, self.mean, self.M, self.errors, self.m, self.normalize, self.p
        step = m - m0
        partners = np.arange(step, L + step) if prepend else np.arange(L)

        def carry() -> tuple[np.ndarray, np.ndarray]:
            row_high, row_low, _ = backend.ready().carry_pair_bounds(
                T, mean, M, errors, m0, m, np.full(L, w), partners, high[partners], low[partners], normalize, p,
                prepend)
            return np.where(np.isnan(row_low), 0.0, row_low), np.where(np.isnan(row_high), np.inf, row_high)

        return carry

    def _advance_moments(self, m: int, L: int, errors: np.ndarray) -> None:
        """Every window's mean and centred sum of squares at length m, by the
        recurrence the kernel bounds (`errors`: its bounds at m)."""
        mean, M = self.mean[:L].copy(), self.M[:L].copy()
        with np.errstate(all="ignore"):
            for t in range(self.m, m):
                grown = t + 1
                a = self.T[t : t + L] - mean
                mean += a / grown
                M += a * a * (t / grown)
        self.mean, self.M, self.errors, self.stats_length = mean, M, errors, m

    def with_partners(self, J: np.ndarray) -> LengthSeeds:
        """These partners instead (the join's nearest neighbours), their
        distances at the next length to be measured."""
        self.J = np.asarray(J, dtype=np.int64).copy()
        self.U = np.full(len(self.J), np.inf)
        self.rows = {}
        return self
