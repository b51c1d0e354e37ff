"""Exact discords without the full join, by pruning.

A window is the top discord when its nearest neighbour lies farther than
every other window's. Any partner found close to a window bounds its
nearest-neighbour distance from above, so a window with a good partner
known is out of the running long before its own distance is known. The
search keeps such a bound for every window, made cheap and tight first:

  1. partners at the series' strongest repetition lags (the peaks of its
     autocorrelation, beyond the exclusion zone), each pair's direct distance;
  2. partners passed along the diagonals: window i tries the partner of
     window i - 1 shifted by one, and that of i + 1 (a match rarely ends
     where a window starts), a few rounds over the windows still in the
     running.

Then it takes windows best-first, the largest bound first, and computes
their exact nearest-neighbour distance from a distance profile, which also
bounds every other window against it. The discords are chosen exactly as
`discords` chooses them from the full profile: the window with the largest
distance not within the zone of an earlier one, ties to the smaller index.
It can be chosen once its distance is known and no window still unknown
has a bound above it (or equal to it, at a smaller index): then no unknown
window can come before it. Every distance is the same direct distance, to
the bit, that the join reports, so the result is the join's.

Where bounds stay loose (a random walk: every window's nearest neighbour
is about as far as any other's), most windows would need their exact
distance; `auto` then gives up and runs the join.
"""

from __future__ import annotations

import os
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Callable

import numpy as np

from . import _backend as backend, _scaling as scaling
from ._length_seeds import LengthSeeds
from ._tiling import ProgressBar, window_shapes_on_threads

# Repetition lags tried for every window (the autocorrelation's highest peaks).
LAGS = 2
# Rounds of partners passed along the diagonals before the exact search, and
# after each batch of exact distance profiles over the windows still in the
# running, when they are few enough: a pass costs two pair distances per
# window, a distance profile about as much as a pass over an eighth of them.
FIRST_ROUNDS = 1
ROUNDS_PER_BATCH = 1
PASS_SHARE = 1 / 8
# Pairs per call of the kernel: a call is not interrupted, and Ctrl-C should
# stop a search of 10^8 windows within about a second.
PAIRS_PER_CALL = 1 << 21
# How far (in window lengths) an exact partner is passed along its diagonal.
DIAGONAL_REACH = 2
# A distance profile costs about this many of the join's pairs per window
# and point of the window (measured on AMD Zen 3 at 2^20 points, m = 100:
# z-normalized from the windows' shapes, computed once, a pass over each
# window; 2.4 where each profile takes them afresh, three passes): `auto`
# gives up once the profiles it would still need are estimated to cost more
# than this share of the join.
PROFILE_PAIRS_PER_WINDOW_POINT = {True: 0.9, False: 0.8}
UNSHAPED_PROFILE_PAIRS_PER_WINDOW_POINT = 2.4
# Z-normalized profiles take the windows' shapes (32 bytes a window) for
# series of at most this many windows.
SHAPED_PROFILES_MAX_WINDOWS = 1 << 25
GIVE_UP_SHARE = 0.5
MIN_PROFILES = 4


def _admissible(windows: np.ndarray, partners: np.ndarray, L: int, e: int) -> np.ndarray:
    return (windows >= 0) & (windows < L) & (partners >= 0) & (partners < L) & (np.abs(partners - windows) > e)


def _fft_size(n: int) -> int:
    """The least 2^a 3^b 5^c at or above n: such transforms are as fast as
    powers of two, and the next power of two can be almost twice as long."""
    best = 1 << max(0, n - 1).bit_length()
    fives = 1
    while fives < best:
        threes = fives
        while threes < best:
            size = threes
            while size < n:
                size *= 2
            best = min(best, size)
            threes *= 3
        fives *= 5
    return best


def _autocorrelation(filled: np.ndarray, per_overlap: bool = False) -> np.ndarray:
    """The series' autocorrelation at lags 0 to n / 2 (with `per_overlap`, a
    mean over the overlap: a long exact period then beats a short near one,
    which the plain sum favours)."""
    n = len(filled)
    x = filled - filled.mean()
    size = _fft_size(2 * n - 1)
    spectrum = np.fft.rfft(x, size)
    acf = np.fft.irfft(spectrum * np.conj(spectrum), size)[: n // 2]
    if per_overlap:
        acf /= n - np.arange(len(acf))
    return acf


def _lags(filled: np.ndarray, e: int, count: int, per_overlap: bool = False,
          acf: np.ndarray | None = None) -> list[int]:
    """The `count` lags beyond e at which the series repeats itself best
    (`acf`: its autocorrelation, when already known)."""
    n = len(filled)
    if n < 2 * (e + 2):
        return []
    if acf is None:
        acf = _autocorrelation(filled, per_overlap)
    lo = e + 1
    if lo + 2 >= len(acf):
        return []
    inner = acf[lo:]
    # Local maxima (a lag one step off a peak adds nothing the diagonals would not find).
    peaks = np.flatnonzero((inner[1:-1] >= inner[:-2]) & (inner[1:-1] >= inner[2:])) + 1
    if peaks.size == 0:
        return []
    best = peaks[np.argsort(-inner[peaks], kind="stable")[:count]]
    return [int(lo + b) for b in best]


class PrunedSearch:
    """The search's state. With `left`, a window's distance is that to its
    nearest earlier window (the left profile), a pair bounds only its later
    window, and only windows from `first` on are chosen."""

    def __init__(self, T: np.ndarray, m: int, normalize: bool, p: float, zone: int, e: int, threads: int,
                 left: bool = False, first: int = 0):
        self.m, self.normalize, self.p, self.zone, self.e = m, normalize, p, zone, e
        self.left = left
        self.threads = max(1, threads)
        self.T, _, self.exponent = scaling.for_join(T, None, normalize)
        self.L = len(T) - m + 1
        # A window with a NaN or an infinite value has no distance (the join's
        # gap windows), counted without the window statistics, which at 10^8
        # points would take 4 GB.
        bad = np.concatenate([[0], np.cumsum(~np.isfinite(self.T), dtype=np.int64)])
        self.valid = (bad[m:] - bad[:-m]) == 0
        del bad
        self.scored = self.valid & (np.arange(self.L) >= first)  # the windows that may be chosen
        self.filled = np.where(np.isfinite(self.T), self.T, 0.0)  # for the repetition lags only
        self.U = np.full(self.L, np.inf)  # upper bounds of each window's distance (scaled)
        self.J = np.full(self.L, -1, dtype=np.int64)  # the partner that gives it
        self.P = np.full(self.L, np.nan)  # exact distances (scaled), NaN while unknown
        self.exact = np.zeros(self.L, dtype=bool)
        self.profiles = 0
        self.shapes: np.ndarray | None = None  # the windows' shapes, for z-normalized profiles
        self.v = backend.ready()
        # The same for every window length: lengths searched in turn share it.
        self.autocorrelation: np.ndarray | None = None
        # Distance profiles as (lower, upper) bounds per window: those carried
        # from a shorter length, and those of the windows settled here.
        self.carried_rows: dict[int, Callable[[], tuple[np.ndarray, np.ndarray]]] = {}
        self.rows: dict[int, tuple[np.ndarray, np.ndarray]] = {}
        self.rows_kept = 0  # how many settled profiles to keep (those of the largest distances)

    # ----- bounds -----------------------------------------------------------

    def offer(self, windows: np.ndarray, partners: np.ndarray) -> None:
        """Each pair's direct distance bounds both its windows (left: its later one)."""
        keep = _admissible(windows, partners, self.L, self.e)
        windows, partners = windows[keep], partners[keep]
        keep = self.valid[windows]
        windows, partners = windows[keep], partners[keep]
        keep = self.valid[partners]
        windows, partners = windows[keep], partners[keep]
        if windows.size == 0:
            return
        d = np.concatenate([self.v.pair_distances(self.T, self.T, windows[at : at + PAIRS_PER_CALL],
                                                  partners[at : at + PAIRS_PER_CALL], self.m, self.normalize,
                                                  self.p)
                            for at in range(0, windows.size, PAIRS_PER_CALL)])
        self.bound(windows, partners, d)

    def bound(self, windows: np.ndarray, partners: np.ndarray, d: np.ndarray, own_only: bool = False) -> None:
        """d, at least each pair's distance, bounds both its windows (left:
        its later one; `own_only`: the windows, each given once, not their
        partners)."""
        if own_only and not self.left:
            better = d < self.U[windows]
            self.U[windows[better]] = d[better]
            self.J[windows[better]] = partners[better]
            return
        sides: tuple[tuple[np.ndarray, np.ndarray], ...] = ((windows, partners), (partners, windows))
        if self.left:
            sides = ((np.maximum(windows, partners), np.minimum(windows, partners)),)
        for own, other in sides:
            better = d < self.U[own]
            # A window may be offered twice: the least (np.minimum.at), then its partner.
            np.minimum.at(self.U, own[better], d[better])
            won = better & (d == self.U[own])
            self.J[own[won]] = other[won]

    def offer_lags(self, every: bool = True) -> None:
        """Partners at the repetition lags, for every window or (not `every`)
        for those without a bound yet."""
        windows = np.arange(self.L) if every else np.flatnonzero(np.isinf(self.U) & self.scored)
        if windows.size and self.autocorrelation is None and len(self.filled) >= 2 * (self.e + 2):
            self.autocorrelation = _autocorrelation(self.filled)
        for lag in _lags(self.filled, self.e, LAGS, acf=self.autocorrelation) if windows.size else []:
            self.offer(windows, windows - lag if self.left else windows + lag)
        # A window without any partner yet: the first admissible one to its right or left.
        none = np.flatnonzero(np.isinf(self.U) & self.scored)
        if none.size:
            right = none + self.e + 1
            self.offer(none, np.where((right < self.L) & (not self.left), right, none - self.e - 1))

    def pass_along(self, windows: np.ndarray) -> None:
        """Window i tries the partners of its neighbours, shifted along their diagonals."""
        if windows.size == 0:
            return
        for step in (1, -1):
            source = windows - step
            inside = (source >= 0) & (source < self.L)
            w, s = windows[inside], source[inside]
            has = self.J[s] >= 0
            self.offer(w[has], self.J[s[has]] + step)

    # ----- exact distances --------------------------------------------------

    def profile(self, window: int) -> np.ndarray:
        m = self.m
        if self.normalize and self.L <= SHAPED_PROFILES_MAX_WINDOWS:
            # The windows' shapes once for every profile: a pass over each
            # window instead of three, the same bits.
            if self.shapes is None:
                self.shapes = window_shapes_on_threads(self.T, m, self.threads)
            return self.v.distance_profile(self.T[window : window + m], self.T, True, 2.0, self.shapes)
        return self.v.distance_profile(self.T[window : window + m], self.T, self.normalize, self.p)

    def carried_profile(self, window: int) -> np.ndarray | None:
        """The window's distance profile from its bounds carried from a
        shorter length: the pair distance wherever a window's interval
        reaches the least upper bound (so the nearest neighbour and its
        distance are exact, ties included), the upper bound elsewhere; None
        when that would take too many pair distances."""
        low, high = self.carried_rows.pop(window)()
        allowed = np.ones(self.L, dtype=bool)
        allowed[max(0, window - self.e) : window + self.e + 1] = False
        if not allowed.any():
            return None
        least = np.min(high[allowed])
        near = np.flatnonzero(allowed & (low <= least))
        if near.size > PASS_SHARE * self.L:
            return None
        D = high.copy()
        D[near] = self.v.pair_distances(self.T, self.T, np.full(near.size, window), near, self.m, self.normalize,
                                        self.p)
        low = low.copy()
        low[near] = D[near]
        self._keep_row(window, low, D)
        return D

    def _keep_row(self, window: int, low: np.ndarray, high: np.ndarray) -> None:
        if self.rows_kept <= 0:
            return
        self.rows[window] = (low, high)
        if len(self.rows) > self.rows_kept:  # the least distance goes (a window just settled has none yet)
            del self.rows[min(self.rows, key=lambda w: (self.P[w] if self.exact[w] else np.inf, -w))]

    def settle(self, windows: list[int]) -> None:
        """Exact distances of these windows, each profile also bounding every other window."""
        carried: dict[int, np.ndarray] = {}
        for w in windows:
            D = self.carried_profile(w) if w in self.carried_rows else None
            if D is not None:
                carried[w] = D
        rest = [w for w in windows if w not in carried]
        if len(rest) > 1 and self.threads > 1:
            with ThreadPoolExecutor(max_workers=min(self.threads, len(rest))) as pool:
                computed = dict(zip(rest, pool.map(self.profile, rest)))
        else:
            computed = {w: self.profile(w) for w in rest}
        for w in rest:
            self._keep_row(w, computed[w], computed[w])
        profiles = [computed[w] if w in computed else carried[w] for w in windows]
        e = self.e
        for window, D in zip(windows, profiles):
            self.profiles += 1
            D = D.copy()
            D[max(0, window - e) : window + e + 1] = np.inf
            if not self.valid[window]:
                D[:] = np.inf
            own = D[:window] if self.left else D  # left: its earlier windows only
            j = int(np.argmin(own)) if own.size else 0
            self.P[window] = own[j] if own.size else np.inf
            self.exact[window] = True
            self.U[window] = self.P[window]
            self.J[window] = j if np.isfinite(self.P[window]) else -1
            # The pair (window, l) bounds window l too (left: the later windows).
            better = D < self.U
            better &= ~self.exact
            if self.left:
                better[: window + 1] = False
            self.U[better] = D[better]
            self.J[better] = window
        # The exact partners, passed along their diagonals to the windows
        # around: a stretch unlike the rest (an anomaly) spans many windows,
        # whose nearest neighbours mostly lie on the same diagonal.
        reach = np.arange(-DIAGONAL_REACH * self.m, DIAGONAL_REACH * self.m + 1)
        for window in windows:
            j = int(self.J[window])
            if j >= 0:
                self.offer(window + reach, j + reach)

    # ----- the choice ---------------------------------------------------------

    def next_choice(self, taken: np.ndarray) -> tuple[str, Any, float]:
        """('take', window, its distance) when the next discord is known;
        ('settle', windows, level) with the windows whose exact distance
        decides it, the largest bounds first, and the distance the next
        discord has at least; ('done', None, 0) when no window with a
        distance is left."""
        open_ = ~taken & self.scored
        known = open_ & self.exact & (self.P < np.inf)  # NaN (unknown) compares False
        best, at = -np.inf, -1
        if known.any():
            values = np.where(known, self.P, -np.inf)
            at = int(np.argmax(values))  # the first of equals: the smaller index
            best = float(values[at])
        unknown = open_ & ~self.exact
        bounds = np.where(unknown, self.U, -np.inf)
        rivals = np.flatnonzero((bounds > best) | ((bounds == best) & unknown & (np.arange(self.L) < at)))
        if rivals.size == 0:
            return ("done", None, 0.0) if at < 0 else ("take", at, best)
        count = min(self.threads, rivals.size)
        if rivals.size > count:
            rivals = rivals[np.argpartition(-bounds[rivals], count - 1)[:count]]
        top = rivals[np.lexsort((rivals, -bounds[rivals]))]
        return "settle", [int(w) for w in top], best

    def contenders(self, taken: np.ndarray, level: float) -> np.ndarray:
        """The windows still unknown whose bound reaches `level`."""
        return np.flatnonzero(~taken & self.scored & ~self.exact & (self.U >= level))


def pruned_discords(T: np.ndarray, m: int, k: int, normalize: bool, p: float, zone: int, e: int,
                    threads: int | None, give_up: bool, left: bool = False, first: int = 0,
                    seeds: LengthSeeds | None = None, carried: list[LengthSeeds] | None = None,
                    progress: bool = False) -> list[tuple[int, float]] | None:
    """The k discords (window, distance) as `discords` takes them from the full
    profile (with `left`: from the left profile, windows from `first` on), or
    None when `give_up` and the search would cost more than the join.
    `seeds`: the partners found at a shorter length, to try first; `carried`,
    when given, receives this length's when the search ends (also when it
    gives up);
    `progress` shows a bar of the windows decided (taken, or known to come
    after the discords still to take)."""
    search = PrunedSearch(T, m, normalize, p, zone, e, threads or os.cpu_count() or 1, left, first)
    L = search.L
    if L <= 0:
        return []
    if carried is not None:  # the next length carries the discords' profiles
        search.rows_kept = 2 * k + 4
    windows = int(search.scored.sum())
    with ProgressBar(windows, "window", "discords", progress, 1) as bar:
        shown = [0]

        def decided(count: int) -> None:
            bar.update(max(0, count - shown[0]))
            shown[0] = max(shown[0], count)

        found = _search(search, k, give_up, seeds, decided)
        decided(windows)
    if carried is not None:
        carried.append(LengthSeeds(search, seeds, rows=[w for w, _ in found or []]))
    if found is None:
        return None
    return [(window, float(scaling.unscaled(np.array([d]), search.exponent)[0])) for window, d in found]


def _search(search: PrunedSearch, k: int, give_up: bool, seeds: LengthSeeds | None,
            decided: Callable[[int], None]) -> list[tuple[int, float]] | None:
    L, m, zone, e = search.L, search.m, search.zone, search.e
    if seeds is not None:
        search.autocorrelation = seeds.autocorrelation
        windows, partners, bounds, loose = seeds.bounds(m, L)
        search.carried_rows = seeds.carried_rows
        keep = _admissible(windows, partners, L, e) & search.valid[windows] & search.valid[partners]
        search.bound(windows[keep], partners[keep], bounds[keep], own_only=True)
        search.offer(loose, seeds.J[loose])
    # Partners from a neighbouring length are nearly always as good as any the
    # lags and diagonals would find: the passes over every window are skipped.
    seeded = seeds is not None
    search.offer_lags(every=not seeded)
    for _ in range(0 if seeded else FIRST_ROUNDS):
        search.pass_along(np.flatnonzero(search.scored))
    join_pairs = max(L - e - 1, 0) * max(L - e, 0) / 2
    per_point = PROFILE_PAIRS_PER_WINDOW_POINT[search.normalize]
    if search.normalize and L > SHAPED_PROFILES_MAX_WINDOWS:
        per_point = UNSHAPED_PROFILE_PAIRS_PER_WINDOW_POINT
    profile_pairs = per_point * L * m
    taken = np.zeros(L, dtype=bool)
    found: list[tuple[int, float]] = []
    while len(found) < k:
        what, value, level = search.next_choice(taken)
        if what == "done":
            break
        if what == "take":
            found.append((value, level))
            taken[max(0, value - zone) : value + zone + 1] = True
            continue
        contenders = search.contenders(taken, level)

        def too_dear() -> bool:
            # Seeded, not before a few profiles: a level set by the first window
            # taken (its bound a poor partner's) can lie far below the answer.
            return give_up and level > -np.inf and (search.profiles >= MIN_PROFILES or seeds is None) and \
                (search.profiles + contenders.size) * profile_pairs > GIVE_UP_SHARE * join_pairs

        if too_dear() and seeded:
            # Partners from another length left too many windows loose: the
            # start an unseeded search makes (lags, diagonals), before the join.
            seeded = False
            search.offer_lags()
            search.pass_along(np.flatnonzero(search.scored))
            contenders = search.contenders(taken, level)
        if too_dear():
            return None
        search.settle(value)
        for _ in range(ROUNDS_PER_BATCH):
            live = search.contenders(taken, level)
            if live.size <= PASS_SHARE * L:
                search.pass_along(live)
        if level > -np.inf:  # the rest: windows that come after every discord still to take
            decided(int(search.scored.sum()) - int(search.contenders(taken, level).size))
    return found
