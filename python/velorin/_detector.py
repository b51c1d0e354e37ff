"""Left discords of a stream, decided as each point arrives."""

from __future__ import annotations

from typing import Any

import numpy as np

from . import _backend as backend, _checks as checks
from ._arrays import SeriesLike
from ._motifs import Discord
from ._pruned_discords import _lags
from ._results import Results

# The first backward look of a new window covers this many window lengths;
# each further look doubles it.
FIRST_LOOK = 4
# Points taken in one go: each block's windows are first bounded all at once
# by their partners one repetition lag back, a vector of pair distances, and
# only the windows those do not dismiss are judged one by one.
BLOCK = 4096
# Repetition lags of the training points tried for every window.
LAGS = 3
# Multiples of each lag tried, for the windows the lags alone leave open.
MULTIPLES = 4


def _spread_choice(indexes: np.ndarray, values: np.ndarray, k: int, zone: int) -> list[tuple[int, float]]:
    """The greedy choice: the largest value first (ties: the smaller index),
    none within `zone` of one taken before."""
    taken: list[tuple[int, float]] = []
    for at in np.lexsort((indexes, -values)):
        i = int(indexes[at])
        if any(abs(i - j) <= zone for j, _ in taken):
            continue
        taken.append((i, float(values[at])))
        if len(taken) == k:
            break
    return taken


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
    history : int, optional
        Compare each window only with the windows that start at most this
        many points before it, and keep no more points than that (memory
        bounded for an endless stream). Default: all earlier windows, as
        `left_discords` compares them.

    Notes
    -----
    The points of a block that arrives together are bounded first all at
    once: each new window against the window one repetition lag of the
    training points back. A window is dismissed as soon as some earlier window
    is found closer to it than the k-th discord so far (that lag partner, the
    partner of the window before one step on along its diagonal, then looks
    back of 4 m windows, doubling); otherwise its exact distance to its nearest
    earlier window is computed from all of them. A window's distance to its
    earlier windows never changes, so a dismissed window keeps the bound it
    was dismissed with; when the k-th discord's distance drops (a new
    discord's zone can push an old one out) the dismissed windows whose bounds
    reach it are computed exactly.

    What it keeps: without `history`, every point and a bound per window
    (17 bytes a point). With `history`, the last ``history + m`` points or up
    to twice as many, their windows' bounds, and the exact distances of the
    older windows that can still be chosen: those no lower than the k-th of
    the best discords spread more than twice the zone apart, a floor that no
    later choice can fall below, so at most about ``k * (6 zone + 2)`` of
    them. A window whose history is about to be dropped gets its exact
    distance first when its bound reaches that floor.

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
                 exclusion_zone: int | None = None, p: float = 2.0, history: int | None = None) -> None:
        T = checks.series(train, "train")
        self.m = checks.window(m, ("train", T), normalize=normalize)
        self.normalize = bool(normalize)
        self.p = checks.exponent(p, normalize)
        self.k = checks.count(k, "k")
        self.zone = checks.exclusion_zone(exclusion_zone, self.m)
        self.e = checks.exclusion_half_width(self.m)
        if history is not None:
            history = checks.count(history, "history")
            if history <= self.e:
                raise ValueError(f"history must exceed {self.e} points (the windows nearer than that are "
                                 f"never compared), got {history}")
        self.history = history
        self.first = len(T)  # the first window reported starts here
        self._base = 0  # the stream's index of the first point kept
        self._T = np.empty(max(2 * len(T), 1024 if history is None else 2 * (history + self.m) + BLOCK))
        self._T[: len(T)] = T
        self._count = len(T)  # points kept
        # Per window kept (as the points): its exact distance, or the bound it was dismissed with.
        self._bound = np.full(len(self._T), np.inf)
        self._exact = np.zeros(len(self._T), dtype=bool)
        self._dense_from = self.first  # windows before this live in _kept, if anywhere
        self._kept: dict[int, float] = {}  # exact distances of older windows still in the running
        self._partner = -1  # the earlier window the last look found for the window before (stream index)
        self._chosen: list[tuple[int, float]] = []
        lags = _lags(np.where(np.isfinite(T), T, 0.0), self.e, LAGS, per_overlap=True)
        self._offsets = [j * lag for j in range(1, MULTIPLES + 1) for lag in lags
                         if history is None or j * lag <= history]
        self._v = backend.ready()

    @property
    def T(self) -> np.ndarray:
        """The points kept: all so far, or with `history` the most recent
        (the first of them is point `T_start` of the stream)."""
        view = self._T[: self._count]
        view.flags.writeable = False
        return view

    @property
    def T_start(self) -> int:
        """The stream's index of ``T[0]``."""
        return self._base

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
        flags: list[bool] = []
        for start in range(0, len(values), BLOCK):
            block = values[start : start + BLOCK]
            self._make_room(len(block))
            end = self._base + self._count
            self._T[self._count : self._count + len(block)] = block
            self._count += len(block)
            windows = np.arange(max(end - self.m + 1, self.first), self._base + self._count - self.m + 1)
            flags.extend(self._judge_block(windows))
        return flags

    # ----- the points kept -------------------------------------------------------

    def _make_room(self, count: int) -> None:
        if self._count + count <= len(self._T):
            return
        if self.history is None:
            grown = max(2 * len(self._T), self._count + count)
            self._T = np.resize(self._T, grown)
            self._bound = np.concatenate([self._bound, np.full(grown - len(self._bound), np.inf)])
            self._exact = np.concatenate([self._exact, np.zeros(grown - len(self._exact), dtype=bool)])
            return
        # Every window so far moves out of the points kept: the next window's
        # history starts `history` points before it.
        upto = self._base + self._count - self.m + 1  # the next window
        self._retire(upto)
        base = max(self._base, upto - self.history)
        keep = self._base + self._count - base
        self._T[:keep] = self._T[base - self._base : self._count].copy()
        self._base, self._count = base, keep
        self._bound[:] = np.inf
        self._exact[:] = False
        self._dense_from = max(self._dense_from, upto)

    def _retire(self, upto: int) -> None:
        """Moves the windows before `upto` to the older windows kept, each
        settled first if it could still be chosen; forgets the rest."""
        lo, hi = self._dense_from - self._base, upto - self._base
        if hi <= lo:
            return
        floor = self._floor(upto)
        waiting = lo + np.flatnonzero(~self._exact[lo:hi] & (self._bound[lo:hi] >= floor))
        partner = self._partner
        for i in waiting.tolist():
            self._settle(self._base + i)
        self._partner = partner
        exact = lo + np.flatnonzero(self._exact[lo:hi] & np.isfinite(self._bound[lo:hi]))
        for i in exact.tolist():
            self._kept[self._base + i] = float(self._bound[i])
        self._dense_from = upto
        floor = self._floor(upto)
        indexes = np.array(sorted(self._kept), dtype=np.int64)
        values = np.array([self._kept[i] for i in indexes.tolist()])
        # Below the floor: never chosen. At it: chosen only by the smallest
        # index among equals, so once k of them lie spread apart (no pick's
        # zone covers two), the later ones never are.
        spread, last = 0, None
        for i, d in zip(indexes.tolist(), values.tolist()):
            if d < floor or (d == floor and spread >= self.k):
                del self._kept[i]
            elif d == floor and (last is None or i - last > 2 * self.zone):
                spread, last = spread + 1, i

    def _exact_windows(self, end: int) -> tuple[np.ndarray, np.ndarray]:
        """Every exact distance known, of the windows before `end`."""
        lo, hi = self._dense_from - self._base, end - self._base
        dense = lo + np.flatnonzero(self._exact[lo:hi])
        values = self._bound[dense]
        finite = np.isfinite(values)
        old = np.fromiter(self._kept, dtype=np.int64, count=len(self._kept))
        indexes = np.concatenate([old, self._base + dense[finite]])
        return indexes, np.concatenate([np.array(list(self._kept.values())), values[finite]])

    def _floor(self, end: int) -> float:
        """A distance no later k-th discord falls below: the k-th of the best
        windows spread more than twice the zone apart (each pick's zone
        covers at most one of them, so k picks always find one left)."""
        indexes, values = self._exact_windows(end)
        spread = _spread_choice(indexes, values, self.k, 2 * self.zone)
        return spread[-1][1] if len(spread) == self.k else -np.inf

    # ----- distances -----------------------------------------------------------

    def _oldest_partner(self, w: int) -> int:
        return 0 if self.history is None else max(0, w - self.history)

    def _distances(self, w: int, lo: int, hi: int) -> np.ndarray:
        """Distances of window w to the windows lo .. hi-1 (stream indexes)."""
        m, b = self.m, self._base
        return self._v.distance_profile(self._T[w - b : w - b + m], self._T[lo - b : hi - b + m - 1],
                                        self.normalize, self.p)

    def _pairs(self, windows: np.ndarray, partners: np.ndarray) -> np.ndarray:
        """Each pair's direct distance (inf where the partner may not be compared)."""
        allowed = (partners >= 0) & (partners <= windows - self.e - 1)
        if self.history is not None:
            allowed &= partners >= windows - self.history
        d = np.full(len(windows), np.inf)
        if allowed.any():
            T = self._T[: self._count]
            d[allowed] = self._v.pair_distances(T, T, windows[allowed] - self._base, partners[allowed] - self._base,
                                                self.m, self.normalize, self.p)
        return d

    def _level(self) -> float:
        """The k-th discord's distance (-inf while fewer are known)."""
        return self._chosen[-1][1] if len(self._chosen) == self.k else -np.inf

    def _settle(self, w: int) -> None:
        last = w - self.e - 1
        b = w - self._base
        lo = self._oldest_partner(w)
        if last < lo or not np.isfinite(self._T[b : b + self.m]).all():
            self._bound[b] = np.inf
            self._exact[b] = True
            return
        D = self._distances(w, lo, last + 1)
        at = int(np.argmin(D))
        self._bound[b] = float(D[at])
        self._exact[b] = True
        self._partner = lo + at if np.isfinite(D[at]) else -1

    # ----- the decisions ---------------------------------------------------------

    def _judge_block(self, windows: np.ndarray) -> list[bool]:
        if windows.size == 0:
            return []
        # Each window against its partners whole repetition lags back, all at
        # once, as long as some windows are not yet nearer than the k-th
        # discord; then the partners of their neighbours along the diagonals.
        cheap = np.full(len(windows), np.inf)
        partner = np.full(len(windows), -1, dtype=np.int64)
        level = self._level()
        todo = np.arange(len(windows))

        def offer(rows: np.ndarray, partners: np.ndarray) -> None:
            d = self._pairs(windows[rows], partners)
            better = d < cheap[rows]
            cheap[rows[better]], partner[rows[better]] = d[better], partners[better]

        for lag in self._offsets:
            offer(todo, windows[todo] - lag)
            todo = todo[~(cheap[todo] < level)]
            if todo.size == 0 or level == -np.inf:
                break
        for step in (1, -1):
            if todo.size == 0 or level == -np.inf:
                break
            source = todo - step
            has = (source >= 0) & (source < len(windows))
            has[has] = partner[source[has]] >= 0
            offer(todo[has], partner[source[has]] + step)
            todo = todo[~(cheap[todo] < level)]
        flags = np.zeros(len(windows), dtype=bool)
        i = 0
        while i < len(windows):
            level = self._level()
            hard = np.flatnonzero(~(cheap[i:] < level))
            stop = i + int(hard[0]) if hard.size else len(windows)
            if stop > i:  # dismissed by their lag partners: nearer than the k-th discord
                self._bound[windows[i:stop] - self._base] = cheap[i:stop]
                self._partner = int(partner[stop - 1])
            if stop == len(windows):
                break
            w = int(windows[stop])
            self._judge(w)
            flags[stop] = any(j == w for j, _ in self._chosen)
            i = stop + 1
        return flags.tolist()

    def _judge(self, w: int) -> None:
        """Window w dismissed by a look back, or its exact distance; then the
        discords chosen again."""
        b = w - self._base
        if not np.isfinite(self._T[b : b + self.m]).all():
            self._exact[b] = True  # a gap: no distance, never a discord
            self._bound[b] = np.inf
            self._partner = -1
            return
        level, last = self._level(), w - self.e - 1
        oldest = self._oldest_partner(w)
        # The window before's partner, one step on along its diagonal, first:
        # a match rarely ends where a window starts.
        guess = self._partner + 1
        self._partner = -1
        if level > -np.inf and guess >= 0:
            d = float(self._pairs(np.array([w]), np.array([guess]))[0])
            if d < level:
                self._bound[b], self._partner = d, guess
                return
        span = FIRST_LOOK * self.m
        hi = last + 1
        nearest, at_nearest = np.inf, -1
        while level > -np.inf and hi > oldest:
            lo = max(oldest, last + 1 - span)
            D = self._distances(w, lo, hi)
            at = int(np.argmin(D)) if D.size else -1
            if at >= 0 and D[at] < level:
                # Nearer than the k-th discord to some earlier window: it comes
                # after every chosen one, so the choice stands.
                self._bound[b], self._partner = float(D[at]), lo + at
                return
            if at >= 0 and D[at] <= nearest:  # equals: the earlier look's window is the smaller
                nearest, at_nearest = float(D[at]), lo + at
            hi, span = lo, 2 * span
        if level > -np.inf and last >= oldest:
            # The looks met every earlier window: their least is its distance.
            self._bound[b], self._exact[b] = nearest, True
            self._partner = at_nearest if np.isfinite(nearest) else -1
        else:
            self._settle(w)
        self._choose(level, w + 1)

    def _choose(self, before: float, end: int) -> None:
        """The greedy choice over the exact distances of the windows before
        `end`, settling first every dismissed window whose bound reaches the
        k-th value when that fell below `before` (dismissed windows lie below
        the level they met)."""
        lo, hi = self._dense_from - self._base, end - self._base
        while True:
            taken = _spread_choice(*self._exact_windows(end), self.k, self.zone)
            level = taken[-1][1] if len(taken) == self.k else -np.inf
            if level >= before:
                self._chosen = taken
                return
            # Dismissed windows whose bound reaches the level might come before it.
            waiting = lo + np.flatnonzero(~self._exact[lo:hi] & (self._bound[lo:hi] >= level))
            if waiting.size == 0:
                self._chosen = taken
                return
            partner = self._partner
            for i in waiting.tolist():
                self._settle(self._base + i)
            self._partner = partner
