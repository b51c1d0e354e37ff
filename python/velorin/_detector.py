"""Left discords of a stream, decided as each point arrives."""

from __future__ import annotations

from typing import Any

import numpy as np

from . import _backend as backend, _checks as checks
from ._arrays import SeriesLike
from ._motifs import Discord
from ._results import Results

# The first backward look of a new window covers this many window lengths;
# each further look doubles it.
FIRST_LOOK = 4


class DiscordDetector:
    """Tells, as points arrive, whether the newest window is among the top-k
    left discords so far: the windows farthest from every earlier window, as
    ``left_discords(T, m, k, train=len(train))`` ranks them on all the points
    seen.

    Parameters
    ----------
    train : array_like
        The points the stream starts with: history only (windows starting in
        it are compared with, never reported).
    m : int
        The window length.
    k : int, default 1
        How many discords.
    normalize : bool, default True
        z-normalized distances (False: raw ones, of exponent p).
    exclusion_zone : int, optional
        No discord starts within this many points of another (default m).
    p : float, default 2
        The exponent of raw distances (see `matrix_profile`), with
        ``normalize=False`` only.

    Notes
    -----
    A new window is dismissed as soon as a look back finds an earlier window
    closer than the k-th discord so far (looks of 4 m windows, doubling);
    otherwise its exact distance to its nearest earlier window is computed
    from all of them. Every window's distance to its earlier windows never
    changes, so a dismissed window keeps the bound it was dismissed with;
    when the k-th discord's distance drops (a new discord's zone can push an
    old one out) the dismissed windows whose bounds reach it are computed
    exactly. The detector keeps every point and a bound per window: memory
    grows with the stream (16 bytes a point); the exact looks cover the
    whole history.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> T = np.sin(np.arange(3000) / 8)
    >>> T[2000:2040] += 1.0
    >>> detector = velorin.DiscordDetector(T[:1000], 50)
    >>> flags = detector.update(T[1000:])
    >>> 1950 < detector.discords[0].index < 2040
    True
    """

    def __init__(self, train: SeriesLike, m: int, k: int = 1, normalize: bool = True,
                 exclusion_zone: int | None = None, p: float = 2.0) -> None:
        T = checks.series(train, "train")
        self.m = checks.window(m, ("train", T), normalize=normalize)
        self.normalize = bool(normalize)
        self.p = checks.exponent(p, normalize)
        self.k = checks.count(k, "k")
        self.zone = checks.exclusion_zone(exclusion_zone, self.m)
        self.e = checks.exclusion_half_width(self.m)
        self.first = len(T)  # the first window reported starts here
        self._T = np.empty(max(2 * len(T), 1024))
        self._T[: len(T)] = T
        self._n = len(T)
        self._bound = np.full(len(self._T), np.inf)  # per window: exact distance, or the bound it was dismissed with
        self._exact = np.zeros(len(self._T), dtype=bool)
        self._partner = -1  # the earlier window the last look found for the window before
        self._chosen: list[tuple[int, float]] = []

    @property
    def T(self) -> np.ndarray:
        """The points so far."""
        view = self._T[: self._n]
        view.flags.writeable = False
        return view

    @property
    def discords(self) -> Results[Discord]:
        """The top-k left discords so far, farthest first."""
        return Results(Discord(i, d) for i, d in self._chosen)

    def update(self, values: Any) -> list[bool]:
        """Appends one value or a sequence; for every window the new points
        complete that starts after `train` (the first completes with point
        len(train) + m), whether it is among the top-k left discords right
        after it arrived."""
        values = np.atleast_1d(np.asarray(values, dtype=np.float64))
        if values.ndim != 1:
            raise ValueError("values must be one value or a one-dimensional sequence")
        flags = []
        for value in values:
            self._append(float(value))
            w = self._n - self.m
            if w >= self.first:
                self._judge(w)
                flags.append(any(i == w for i, _ in self._chosen))
        return flags

    # ----- the state -----------------------------------------------------------

    def _append(self, value: float) -> None:
        if self._n == len(self._T):
            grown = 2 * len(self._T)
            self._T = np.resize(self._T, grown)
            self._bound = np.concatenate([self._bound, np.full(grown - len(self._bound), np.inf)])
            self._exact = np.concatenate([self._exact, np.zeros(grown - len(self._exact), dtype=bool)])
        self._T[self._n] = value
        self._n += 1

    def _distances(self, w: int, lo: int, hi: int) -> np.ndarray:
        """Distances of window w to the windows lo .. hi-1."""
        m = self.m
        return backend.ready().distance_profile(self._T[w : w + m], self._T[lo : hi + m - 1], self.normalize,
                                                self.p)

    def _level(self) -> float:
        """The k-th discord's distance (-inf while fewer are known)."""
        return self._chosen[-1][1] if len(self._chosen) == self.k else -np.inf

    def _settle(self, w: int) -> None:
        last = w - self.e - 1
        if last < 0 or not np.isfinite(self._T[w : w + self.m]).all():
            self._bound[w] = np.inf
            self._exact[w] = True
            return
        D = self._distances(w, 0, last + 1)
        at = int(np.argmin(D))
        self._bound[w] = float(D[at])
        self._exact[w] = True
        if w == self._n - self.m:
            self._partner = at if np.isfinite(D[at]) else -1

    def _judge(self, w: int) -> None:
        """Window w dismissed by a look back, or its exact distance; then the
        discords chosen again."""
        if not np.isfinite(self._T[w : w + self.m]).all():
            self._exact[w] = True  # a gap: no distance, never a discord
            self._bound[w] = np.inf
            return
        level, last = self._level(), w - self.e - 1
        # The window before's partner, one step on along its diagonal, first:
        # a match rarely ends where a window starts.
        guess = self._partner + 1
        self._partner = -1
        if level > -np.inf and 0 <= guess <= last:
            d = float(backend.ready().pair_distances(self._T[: self._n], self._T[: self._n], np.array([w]),
                                                     np.array([guess]), self.m, self.normalize, self.p)[0])
            if d < level:
                self._bound[w], self._partner = d, guess
                return
        span = FIRST_LOOK * self.m
        hi = last + 1
        while level > -np.inf and hi > 0:
            lo = max(0, last + 1 - span)
            D = self._distances(w, lo, hi)
            if D.size and D.min() < level:
                # Nearer than the k-th discord to some earlier window: it comes
                # after every chosen one, so the choice stands.
                at = int(np.argmin(D))
                self._bound[w], self._partner = float(D[at]), lo + at
                return
            hi, span = lo, 2 * span
        self._settle(w)
        self._choose(level)

    def _choose(self, before: float) -> None:
        """The greedy choice over the exact distances, settling first every
        dismissed window whose bound reaches the k-th value when that fell
        below `before` (dismissed windows lie below the level they met)."""
        start = self.first
        end = self._n - self.m + 1
        while True:
            exact = start + np.flatnonzero(self._exact[start:end])
            values = self._bound[exact]
            finite = np.isfinite(values)
            exact, values = exact[finite], values[finite]
            order = np.lexsort((exact, -values))
            taken: list[tuple[int, float]] = []
            for at in order:
                i = int(exact[at])
                if any(abs(i - j) <= self.zone for j, _ in taken):
                    continue
                taken.append((i, float(values[at])))
                if len(taken) == self.k:
                    break
            level = taken[-1][1] if len(taken) == self.k else -np.inf
            if level >= before:
                self._chosen = taken
                return
            # Dismissed windows whose bound reaches the level might come before it.
            waiting = start + np.flatnonzero(~self._exact[start:end] & (self._bound[start:end] >= level))
            if waiting.size == 0:
                self._chosen = taken
                return
            for i in waiting.tolist():
                self._settle(i)
