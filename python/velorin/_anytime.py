"""An anytime self-join: a profile that is an upper bound of the exact one,
cell by cell, and closes in on it as more of the work is done.

Two passes. The first finds good partners for every window cheaply: a join
of the series averaged over blocks of q points (1/q^2 of the work) names for
each block a partner block; every window then tries the windows its block's
match points to, aligned to the best shift within a block, and passes its
partner on to its neighbours along the diagonal (a match of windows i and j
usually means i + 1 and j + 1 match too). The second walks whole bands of
diagonals in random order with the exact join's tiles, so that after a
fraction f of them every window has met about a fraction f of the others,
spread over the whole series.

On a series that repeats itself the first pass starts with the diagonals
near its repetition lags: there lie most windows' nearest neighbours
(measured on a noisy periodic series of 2^17 points: walking the best half
percent of the diagonals, ranked by the autocorrelation, gave 80 % of the
windows a partner within 1 % of their nearest, for 3 % of the join's time). A plain recurrence along them proposes a partner
per window, and each proposed pair is then measured directly.

Before either, every window that has a partner at all gets one: its nearest
admissible window in position (the first past its exclusion zone, on the
right, else on the left). That costs one direct distance per window, and it
is done whatever the budget or fraction, so no window is left without a
distance however early the join stops; a budget too small for it (and for
the final distances) is refused up front, measured on this machine.

Every distance it reports is the direct distance between a window and a real
partner, so each cell can only be at or above the exact one; once every band
is done the result is the exact join's, to the bit (the winners are exact
under the direct distance whatever found them).
"""

from __future__ import annotations

import functools
import math
import sys
import time
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import _backend as backend
from ._interrupts import hold_interrupt
from ._tiling import Merger, nearer, run_on_threads, run_tile, tiled_join
from ._windows import GAP, prepare

class ApproximationWarning(UserWarning):
    """The result of matrix_profile(approximate=True): how much of the exact
    join's work was done (`done`, a share between 0 and 1). Its values are
    upper bounds of the exact profile, cell by cell."""

    def __init__(self, done: float) -> None:
        super().__init__(f"approximate matrix profile: {done:.1%} of the exact join's work done; its values are "
                         "upper bounds of the exact profile (silence with warnings.simplefilter('ignore', "
                         "velorin.ApproximationWarning))")
        self.done = done


# A fraction of a join of at most this many pairs (some 20 ms of one core)
# gives the exact join: the passes' fixed costs match its whole time.
SMALL_JOIN_CELLS = 5 * 10**7

# The least budget is this many times the measured time of what must be done
# (a partner and a final distance for every window), for a machine whose load
# changes while the join runs.
MINIMUM_BUDGET_MARGIN = 3.0

# A direct pair distance costs about this many tile cells per point of the
# window (measured on AMD Zen 3 at m = 100: 137 ns a pair, a vector of pairs
# at a time, against 0.36 ns a cell of the join's recurrence); used to count
# the first pass's work against the exact join's.
CELLS_PER_PAIR_AND_POINT = 4
# Pairs per thread below which the pair distances stay on one thread.
PAIRS_PER_THREAD = 4096
# The last fifth of the allowed work (or time) goes to the windows whose
# profile value is largest: each gets its exact nearest neighbours, until the
# top REFINED_TOP discords (the largest values, each a distinct event) are
# exact ones that no bound left could come before. Upper bounds overstate
# windows whose neighbour was not met yet, and the discords are the largest
# values, so this makes them right long before the rest of the profile is.
REFINE_SHARE = 0.2
REFINED_TOP = 3
# A distance profile costs about this many tile cells per window and point
# (measured: a vector of windows at a time).
CELLS_PER_PROFILE_POINT = 1.5
# Refining is worth its share only when the share buys at least this many
# windows (each costs a whole row, about 3m / L of the join): on short series
# the bands do more for the same work.
MIN_REFINEMENTS = 8


# The first pass may spend this share of the work a fraction allows (the
# rest goes to the bands and the refinement): where it runs it is the better
# buy by far (measured at 2^17 points, m = 100: after it, 70 % of a random
# walk's cells lie within 1 % of exact, against 10 % after as many bands).
FIRST_SHARE = 0.8
# The lag bands: blocks of LAG_BLOCK consecutive diagonals (a multiple of
# every vector width, so that every instruction set walks the same ones),
# ranked by the highest autocorrelation (a mean over the overlap) among their
# lags, on a series whose best lag past the exclusion zone is a peak of its
# own reaching PERIODIC_PEAK of the value at lag 0 (a random walk's falls
# from the zone's edge on; its nearest neighbours lie anywhere). They may take
# LAG_SHARE of the work a fraction allows, at most LAG_DIAGONALS of all
# diagonals (measured: 80 % within 1 % already at 0.5 %, the same at 2 %).
# A cell along them costs about LAG_CELL_COST cells of the join (a plain
# recurrence a vector of diagonals at a time, 1.0 ns a cell on AMD Zen 3,
# against 0.36 ns), and they are split into LAG_PARTS fixed parts, run on
# the threads and merged in a fixed order, so the proposals do not depend on
# the thread count.
LAG_BLOCK = 8
PERIODIC_PEAK = 0.5
LAG_SHARE = 0.4
LAG_DIAGONALS = 0.005
LAG_CELL_COST = 3
LAG_PARTS = 16
# Rounds of partners passed along the diagonals after the coarse join's
# (measured at 2^17 points, m = 100, on a random walk: 58 % of cells within
# 1 % of exact after none, 65 % after one, 73 % after four, each round a few
# per cent of the pass's time).
DIAGONAL_ROUNDS = 4
# Points per averaged point, finest first, and the least averaged points a
# window keeps with each (measured: 4 points averaged into 25 found partners
# within 1 % for 70 % of a random walk's windows, 8 into 12 for 27 %).
COARSE_FACTORS = ((4, 10), (8, 8), (16, 8))


def coarse_factor(m, share=1.0):
    """Points per averaged point in the first pass: the finest of 4, 8, 16
    whose coarse join (about 1/q^2 of the exact one) fits in `share` of the
    exact join's work and keeps enough averaged points per window; 1 (no
    coarse join) when none does."""
    for q, least in COARSE_FACTORS:
        if m // q >= least and 1.0 / (q * q) <= share:
            return q
    return 1


def pair_distances_on_threads(T, windows, partners, m, normalize, p, threads):
    """Direct distances of the pairs (windows[k], partners[k]), split over
    the threads (the kernel releases the interpreter)."""
    v = backend.ready()
    parts = min(threads, len(windows) // PAIRS_PER_THREAD)
    if parts <= 1:
        return v.pair_distances(T, T, windows, partners, m, normalize, p)
    cuts = np.linspace(0, len(windows), parts + 1).astype(np.int64)
    with ThreadPoolExecutor(max_workers=parts, thread_name_prefix="velorin") as pool:
        pieces = list(pool.map(lambda k: v.pair_distances(T, T, windows[cuts[k] : cuts[k + 1]],
                                                          partners[cuts[k] : cuts[k + 1]], m, normalize, p),
                               range(parts)))
    return np.concatenate(pieces)


def band_geometry(windows, m):
    """(diagonals per band, rows per tile). A tile of R rows over a band of w
    diagonals is a rectangle: it also walks a triangle of R^2 / 2 cells
    beyond the band, and starts R + w diagonals from direct values (each
    about 3m cells' work). Per cell of the band that costs R / 2w + 3m / w +
    3m / R, least at R = sqrt(6 m w). Bands of 8192 diagonals (about 120 on
    a series of a million, 24 on 200,000) bring it to 1.3 and make tiles
    long enough that merging them costs little; short series get bands of
    2048 so that there are still a dozen or more."""
    width = 2048
    while width < 8192 and width * 32 < windows:
        width *= 2
    rows = int(min(width, max(256, round(math.sqrt(6 * m * width) / 64) * 64)))
    return width, rows


def exact_cells(windows, exclusion):
    """Pairs (i, j), j > i + exclusion, of a self-join."""
    k = max(0, windows - exclusion - 1)
    return k * (k + 1) // 2


def band_cells(rows_from, rows_to, d0, d1, windows):
    """Cells of the diagonals d0 .. d1-1 in rows rows_from .. rows_to-1."""
    k = np.arange(rows_from, rows_to)
    return int(np.clip(np.minimum(windows, k + d1) - (k + d0), 0, None).sum())


def best_per_window(windows, partners, distance, count):
    """Per window its nearest offered partner (ties: the smaller index), as
    full-length (distance, index) arrays with inf and -1 where none."""
    D = np.full(count, np.inf)
    keep = np.isfinite(distance)
    windows, partners, distance = windows[keep], partners[keep], distance[keep]
    np.minimum.at(D, windows, distance)
    nearest = distance == D[windows]
    J = np.full(count, np.iinfo(np.int64).max)
    np.minimum.at(J, windows[nearest], partners[nearest])
    J[np.isinf(D)] = -1
    return D, J


class AnytimeJoin:
    def __init__(self, T, m, normalize, threads, progress, exclusion, seed, geometry=None, clock=time.monotonic,
                 p=2.0):
        self.T, self.m, self.normalize, self.threads, self.p = T, m, normalize, threads, p
        self.clock = clock  # time.monotonic, or a test's own
        self.exclusion = exclusion
        self.rows = len(T) - m + 1
        self.A = prepare(T, m, threads)
        self.rng = np.random.default_rng(seed)
        self.width, self.band_rows = geometry or band_geometry(self.rows, m)
        self.total = exact_cells(self.rows, exclusion)
        self.work = 0  # cells done, the first pass counted in cell equivalents
        empty = lambda: (np.full(self.rows, np.inf), np.full(self.rows, -1, dtype=np.int64))  # noqa: E731
        self.P, self.I = empty()
        self.left_P, self.left_I = empty()
        self.merger = Merger(T, T, self.A, self.A, m, normalize, p)
        self.progress = progress
        self.bar = None
        self.every_band = False
        self.began = clock()
        # What a resumed join carries on from: the passes done, the bands'
        # tiles still to walk (in their random order, any a deadline or Ctrl-C
        # dropped back in front), and the windows already refined.
        self.seeded = False
        self.first_done = False
        self.queue = None
        self.refined = np.zeros(self.rows, dtype=bool)
        self.stale = np.zeros(self.rows, dtype=bool)  # the right side's value a tile's, not yet direct
        self.left_stale = np.zeros(self.rows, dtype=bool)

    def open_bar(self, fraction, budget):
        """The progress bar over what the budget or fraction allows: seconds
        of the budget, else pairs of the fraction of the exact join."""
        from tqdm import tqdm

        if budget is not None:
            self.bar = tqdm(total=round(budget, 2), unit="s", file=sys.stderr, disable=not self.progress,
                            desc="matrix profile (anytime)", bar_format="{desc}: {percentage:3.0f}%|{bar}| "
                            "{n:.1f}/{total:.1f} s")
        else:
            allowed = max(fraction * self.total, self.seed_cells())
            self.bar = tqdm(total=allowed, initial=min(self.work, allowed), unit="pair", unit_scale=True,
                            file=sys.stderr, disable=not self.progress, desc="matrix profile (anytime)")
        self.budget = budget

    def counted(self, cells):
        self.work += cells
        if self.bar is None:
            return
        if self.budget is not None:
            self.bar.n = round(min(self.clock() - self.began, self.budget), 2)
            self.bar.refresh()
        else:
            self.bar.update(cells)

    def seed_cells(self):
        return self.rows * self.m * CELLS_PER_PAIR_AND_POINT

    # ----- candidates from pairs ---------------------------------------------

    def distances(self, windows, partners):
        admissible = (partners >= 0) & (partners < self.rows) & (np.abs(partners - windows) > self.exclusion)
        windows, partners = windows[admissible], partners[admissible]
        d = pair_distances_on_threads(self.T, windows, partners, self.m, self.normalize, self.p, self.threads)
        self.counted(int(len(windows) * self.m * CELLS_PER_PAIR_AND_POINT))
        return windows, partners, d

    def offer(self, windows, partners, distance):
        """Pairs found by the first pass, each for both its windows: the later
        one is the earlier one's right neighbour candidate, and vice versa."""
        early, late = np.minimum(windows, partners), np.maximum(windows, partners)
        right, left = best_per_window(early, late, distance, self.rows), best_per_window(late, early, distance,
                                                                                         self.rows)
        with hold_interrupt():
            self.merge_direct(self.P, self.I, self.stale, right, exact=True)
            self.merge_direct(self.left_P, self.left_I, self.left_stale, left, exact=True)

    def merge_direct(self, P, I, stale, candidates, exact=False):
        """Whole-profile candidates whose distances are direct ones: every
        value they change is a direct distance."""
        before = P.copy()
        self.merger.merge(P, I, 0, *candidates, exact=exact)
        stale[P != before] = False

    def partners(self):
        return nearer(self.left_P, self.left_I, self.P, self.I)[1]

    # ----- a partner for every window -----------------------------------------

    def seed_partners(self):
        """Per window the first admissible window to its right (else to its
        left) that is no gap: -1 where there is none."""
        L, e = self.rows, self.exclusion
        valid = self.A.kind != GAP
        positions = np.arange(L)
        # next_valid[k]: the first valid window at or after k (L: none)
        next_valid = np.where(valid, positions, L)
        next_valid = np.minimum.accumulate(next_valid[::-1])[::-1]
        prev_valid = np.maximum.accumulate(np.where(valid, positions, -1))
        right = positions + e + 1
        to_right = np.where(right < L, next_valid[np.minimum(right, L - 1)], L)
        left = positions - e - 1
        to_left = np.where(left >= 0, prev_valid[np.maximum(left, 0)], -1)
        partner = np.where(to_right < L, to_right, to_left)
        return np.where(valid, partner, -1)

    def seed_pass(self):
        if self.seeded:
            return
        partner = self.seed_partners()
        has = np.flatnonzero(partner >= 0)
        self.offer(*self.distances(has, partner[has]))
        self.seeded = True

    # ----- first pass ----------------------------------------------------------

    def lag_bands(self, fraction):
        """Partners proposed along the diagonals near the repetition lags (a
        periodic series only), each proposed pair measured directly."""
        from ._pruned_discords import _autocorrelation

        L, e, m = self.rows, self.exclusion, self.m
        if not self.normalize or L <= e + 2 + LAG_BLOCK or self.total == 0:
            return
        filled = self.A.filled
        acf = _autocorrelation(filled, per_overlap=True)
        if len(acf) <= e + 3 or not acf[0] > 0:
            return
        # Repeating: the best lag past the zone is a peak of its own, not the
        # edge of the zone (a random walk's autocorrelation falls from there).
        peak = e + 1 + int(np.argmax(acf[e + 1 :]))
        if not (peak > e + 1 and acf[peak] > acf[peak - 1] and acf[peak] >= PERIODIC_PEAK * acf[0]):
            return
        blocks = -(-L // LAG_BLOCK)
        score = np.full(blocks * LAG_BLOCK, -np.inf)
        score[e + 1 : len(acf)] = acf[e + 1 :]
        score = score.reshape(blocks, LAG_BLOCK).max(axis=1)
        share = min(LAG_DIAGONALS, LAG_SHARE * fraction / LAG_CELL_COST)
        count = int(share * (L - e - 1) / LAG_BLOCK)
        if count < 1:
            return
        chosen = np.sort(np.argsort(-score, kind="stable")[:count])
        chosen = chosen[np.isfinite(score[chosen])]
        starts = chosen * LAG_BLOCK
        ends = np.minimum(starts + LAG_BLOCK, L)
        cells = int(np.sum(np.clip(L - starts - LAG_BLOCK // 2, 0, None) * (ends - starts)))
        offset = float(np.mean(filled))
        stats, kind = self.A.stats, self.A.kind
        inv_norm = np.full(L, np.nan)
        ordinary = (kind == 0) & (stats[1] > 0)
        inv_norm[ordinary] = 1.0 / np.sqrt(stats[1][ordinary])
        centred, mean = filled - offset, stats[0] - offset
        v = backend.ready()
        parts = [np.column_stack([starts[k], ends[k]]).ravel().astype(np.int64)
                 for k in np.array_split(np.arange(len(starts)), min(LAG_PARTS, len(starts)))]

        def proposals(bands):
            return v.band_candidates(centred, mean, inv_norm, m, bands, np.full(L, -np.inf),
                                     np.full(L, -1, dtype=np.int64))

        if self.threads > 1:
            with ThreadPoolExecutor(max_workers=self.threads, thread_name_prefix="velorin") as pool:
                found = list(pool.map(proposals, parts))
        else:
            found = [proposals(bands) for bands in parts]
        best, partner = np.full(L, -np.inf), np.full(L, -1, dtype=np.int64)
        for b, j in found:  # in the parts' order: the larger score, ties to the earlier part
            better = b > best
            best[better], partner[better] = b[better], j[better]
        self.counted(cells * LAG_CELL_COST)
        windows = np.flatnonzero(partner >= 0)
        self.offer(*self.distances(windows, partner[windows]))

    def first_pass(self, fraction, deadline):
        """Stops early at the deadline, or once it has spent FIRST_SHARE of
        the work that `fraction` allows (the rest is for the bands)."""
        if self.first_done:
            return
        self.first_done = True
        self.lag_bands(fraction if fraction < 1.0 else 1.0)
        if deadline is not None and self.clock() >= deadline:
            return
        allowed = FIRST_SHARE * fraction - (self.work / self.total if self.total else 0.0)
        q = coarse_factor(self.m, 1.0 if fraction >= 1.0 else allowed)
        if q == 1:
            return
        blocks = len(self.T) // q
        coarse = self.T[: blocks * q].reshape(blocks, q).mean(axis=1)
        mq = self.m // q
        coarse_windows = blocks - mq + 1
        coarse_exclusion = -(-mq // 4)
        if coarse_windows <= coarse_exclusion + 1:
            return
        if fraction < 1.0 and self.work + exact_cells(coarse_windows, coarse_exclusion) > \
                FIRST_SHARE * fraction * self.total:
            return  # the coarse join alone would take more than its share
        _, Ic = tiled_join(coarse, None, mq, self.normalize, self.threads, False, None, None, coarse_exclusion,
                           deadline=deadline, clock=self.clock, p=self.p)
        self.counted(exact_cells(coarse_windows, coarse_exclusion))
        if deadline is not None and self.clock() >= deadline:
            return
        # Every window tries its block's match at each shift within +-q (the
        # blocks' alignment is lost in the averaging): pairs along diagonals,
        # which the distance kernel takes a vector at a time.
        starts = np.arange(0, self.rows, q)
        ci = np.minimum(starts // q, coarse_windows - 1)
        base = np.where(Ic[ci] >= 0, Ic[ci] * q + (starts - ci * q), -1)
        i = np.arange(self.rows)
        matched = base[i // q]
        aligned = np.where(matched >= 0, matched + (i % q), -1)
        # A step (one shift, one pass along the diagonals) is not cut short, so
        # none starts unless the last one's time is still left.
        step = {"began": self.clock(), "took": 0.0}

        def spent():
            now = self.clock()
            step["took"], step["began"] = max(step["took"], now - step["began"]), now
            return (deadline is not None and now + step["took"] >= deadline) or (
                fraction < 1.0 and self.work >= FIRST_SHARE * fraction * self.total)

        # The shifts are tried by one window of each block (its middle one),
        # whose best shift the others of the block then take: the block's
        # windows share the alignment, and a shift costs a pair per window.
        middle = np.arange(min(q // 2, self.rows - 1), self.rows, q)
        best = np.full(len(middle), np.inf)
        best_shift = np.zeros(len(middle), dtype=np.int64)
        for shift in sorted(range(-(q - 1), q), key=abs):
            if spent():
                return
            partner = np.where(aligned[middle] >= 0, aligned[middle] + shift, -1)
            windows, partners, d = self.distances(middle, partner)
            self.offer(windows, partners, d)
            at = np.searchsorted(middle, windows)
            better = d < best[at]
            best[at[better]], best_shift[at[better]] = d[better], shift
        if spent():
            return
        block = np.minimum(i // q, len(middle) - 1)
        rest = np.flatnonzero((aligned >= 0) & (i != middle[block]))
        self.offer(*self.distances(rest, aligned[rest] + best_shift[block[rest]]))
        # Along the diagonals: window i tries the partner of window i - 1
        # moved on by one, and that of i + 1 moved back by one, where that is
        # new to it; a few rounds, so that a match reaches into the next blocks.
        every = np.arange(self.rows)
        for _ in range(DIAGONAL_ROUNDS):
            if spent():
                return
            self.pass_along(every)

    # ----- second pass ---------------------------------------------------------

    def all_band_tiles(self):
        """Tiles ((r0, r1, c0, c1, first diagonal), cells) of every band, the
        bands in random order."""
        from collections import deque

        L, width, R = self.rows, self.width, self.band_rows
        starts = np.arange(self.exclusion + 1, L, width)
        self.rng.shuffle(starts)
        tiles = deque()
        for d0 in starts.tolist():
            d1 = min(d0 + width, L)
            for r0 in range(0, L - d0, R):
                r1 = min(r0 + R, L - d0)
                tiles.append(((r0, r1, r0 + d0, min(L, r1 - 1 + d1), d0), band_cells(r0, r1, d0, d1, L)))
        return tiles

    def band_tiles(self, fraction):
        """The next tiles of the bands, until the work reaches `fraction` of
        the exact join's; each leaves the queue when it is absorbed."""
        if self.queue is None:
            self.queue = self.all_band_tiles()
        scheduled = self.work
        for tile, cells in list(self.queue):
            if fraction < 1.0 and scheduled >= fraction * self.total:
                return
            scheduled += cells
            yield tile, cells

    def second_pass(self, fraction, deadline):
        cells_of = {}

        def tiles():
            for tile, cells in self.band_tiles(fraction):
                cells_of[tile] = cells
                yield tile

        def absorb(tile, result):
            row_distance, row_index, col_distance, col_index = result
            with hold_interrupt():  # a tile is merged whole or not at all
                for P, I, stale, start, distance, index in (
                        (self.P, self.I, self.stale, tile[0], row_distance, row_index),
                        (self.left_P, self.left_I, self.left_stale, tile[2], col_distance, col_index)):
                    part = slice(start, start + len(distance))
                    before = P[part].copy()
                    self.merger.merge(P, I, start, distance, index)
                    # A tile's value may hold its recurrence's rounding: the
                    # window's direct distance is taken when the profile is read.
                    stale[part] |= P[part] != before
                self.counted(cells_of.pop(tile))
                self.absorbed.add(tile)

        self.absorbed = set()
        work = run_tile if self.p == 2.0 else functools.partial(run_tile, p=self.p)
        try:
            run_on_threads(tiles(), self.A, None, self.m, self.normalize, self.threads, absorb, deadline,
                           self.clock, work)
        finally:
            if self.absorbed:
                self.queue = type(self.queue)(t for t in self.queue if t[0] not in self.absorbed)
        self.every_band = not self.queue

    # ----- third pass ----------------------------------------------------------

    def refine_largest(self, fraction, deadline):
        v, L, m, e = backend.ready(), self.rows, self.m, self.exclusion
        scored = self.A.kind != GAP
        exact = self.refined
        cost = int(L * m * CELLS_PER_PROFILE_POINT)
        took = 0.0
        passed = False
        while True:
            began = self.clock()
            affordable = self.threads if fraction >= 1.0 else int((fraction * self.total - self.work) // cost)
            if (deadline is not None and began + took >= deadline) or affordable < 1:
                return
            values = np.minimum(self.P, self.left_P)
            i, level = self.next_to_refine(values, exact, scored)
            if i < 0:
                return  # the top discords are all exact ones
            rivals = np.flatnonzero(scored & ~exact & (values >= level))
            if rivals.size > 1 and not passed:
                # The windows in the running first try their neighbours'
                # partners along the diagonals: two pair distances each, where
                # a row costs as much as thousands.
                self.pass_along(rivals)
                passed = True
                continue
            passed = False
            # Under a deadline the largest rivals, a row per thread (the kernel
            # lets go of the interpreter), i first, the one that decides; under
            # a share of the work, i alone (the others may not be needed).
            count = min(self.threads if deadline is not None else 1, affordable, rivals.size)
            rows = rivals[np.argsort(-values[rivals], kind="stable")[:count]]
            rows = [i, *(int(r) for r in rows if r != i)][:count]

            def row(w):
                return v.distance_profile(self.T[w : w + m], self.T, self.normalize, self.p)

            if len(rows) > 1:
                with ThreadPoolExecutor(max_workers=len(rows), thread_name_prefix="velorin") as pool:
                    profiles = list(pool.map(row, rows))
            else:
                profiles = [row(rows[0])]
            for w, D in zip(rows, profiles):
                D[max(0, w - e) : w + e + 1] = np.inf
                index = np.full(L, w, dtype=np.int64)
                # w for every earlier window (a later candidate) and every later one
                earlier, later = D.copy(), D.copy()
                earlier[w:], later[: w + 1] = np.inf, np.inf
                with hold_interrupt():
                    self.refine_row(w, D, earlier, later, index)
                self.counted(cost)
            took = self.clock() - began

    def pass_along(self, windows):
        """Window i tries the partners of windows i - 1 and i + 1, moved on
        and back by one along their diagonals."""
        J = self.partners()
        for step in (1, -1):
            source = windows - step
            inside = (source >= 0) & (source < self.rows)
            w, moved = windows[inside], J[source[inside]] + step
            fresh = (J[source[inside]] >= 0) & (moved != J[w])
            self.offer(*self.distances(w[fresh], moved[fresh]))

    def next_to_refine(self, values, exact, scored):
        """(window, level): the window to refine next, the one with the
        largest value still a bound that could come before one of the
        REFINED_TOP discords as `discords` takes them (the largest values,
        none within m of an earlier one, ties to the smaller index), and the
        exact value it could come before; (-1, 0) once none could."""
        L, zone = self.rows, self.m
        positions = np.arange(L)
        taken = np.zeros(L, dtype=bool)
        for _ in range(REFINED_TOP):
            open_ = scored & ~taken
            known = np.where(open_ & exact & np.isfinite(values), values, -np.inf)
            at = int(np.argmax(known))
            best = known[at]
            bounds = np.where(open_ & ~exact, values, -np.inf)
            rivals = (bounds > best) | ((bounds == best) & (bounds > -np.inf) & (positions < at))
            if rivals.any():
                return int(np.argmax(np.where(rivals, bounds, -np.inf))), float(best)
            if best == -np.inf:
                return -1, 0.0
            taken[max(0, at - zone) : at + zone + 1] = True
        return -1, 0.0

    def refine_row(self, i, D, earlier, later, index):
        """Row i's exact distances into the profile, and i marked refined."""
        L, e = self.rows, self.exclusion
        self.merge_direct(self.P, self.I, self.stale, (earlier, np.where(np.isfinite(earlier), index, -1)))
        self.merge_direct(self.left_P, self.left_I, self.left_stale, (later, np.where(np.isfinite(later), index, -1)))
        # and i's own nearest on each side, exactly (ties: the smaller index)
        for side, (lo, hi) in ((self.left_P, (0, max(0, i - e))), (self.P, (i + e + 1, L))):
            part = D[lo:hi]
            if part.size and np.isfinite(part).any():
                j = lo + int(np.argmin(part))
                side[i] = D[j]
                (self.left_I if side is self.left_P else self.I)[i] = j
                (self.left_stale if side is self.left_P else self.stale)[i] = False
        self.refined[i] = True

    def pair_seconds(self):
        """Seconds per direct pair distance on this machine now, timed on a
        sample of pairs along a diagonal (as the seed pass and most partners
        come: a match holds for its neighbours too)."""
        sample = np.arange(min(2048, max(0, self.rows - self.exclusion - 1)))
        if sample.size == 0:
            return 0.0
        began = self.clock()
        backend.ready().pair_distances(self.T, self.T, sample, sample + self.exclusion + 1, self.m, self.normalize,
                                       self.p)
        return (self.clock() - began) / sample.size

    def run(self, fraction, budget, left_right):
        per_pair = self.pair_seconds()
        # Kept back for the final distances of both sides of every window.
        finishing = MINIMUM_BUDGET_MARGIN * 2 * self.rows * per_pair
        if budget is not None:
            needed = (self.clock() - self.began) + finishing + MINIMUM_BUDGET_MARGIN * self.rows * per_pair
            if budget < needed:
                raise ValueError(
                    f"budget={budget:g} s is below the least this join needs: {needed:.2g} s on this machine now, "
                    f"to give each of the {self.rows:,} windows a partner and its final distance; give budget="
                    f"{needed:.2g} or more, or a fraction instead")
        deadline = None if budget is None else self.began + budget - finishing
        self.open_bar(fraction, budget)
        try:
            self.advance(fraction, deadline)
        finally:
            self.close_bar()
        warnings.warn(ApproximationWarning(self.done()), stacklevel=4)
        return self.result(left_right)

    def advance(self, fraction, deadline):
        """More of the work: up to `fraction` of the exact join's in all, or
        until the deadline. Whatever the limits, every window that can have a
        partner gets one first."""
        self.seed_pass()
        if self.total <= 0:
            return
        self.first_pass(fraction, deadline)
        row_cost = self.rows * self.m * CELLS_PER_PROFILE_POINT
        if fraction >= 1.0 or REFINE_SHARE * fraction * self.total < MIN_REFINEMENTS * row_cost:
            self.second_pass(fraction, deadline)
        else:
            share = 1.0 - REFINE_SHARE
            bands_deadline = None if deadline is None else (
                self.clock() + share * max(0.0, deadline - self.clock()))
            self.second_pass(share * fraction, bands_deadline)
            self.refine_largest(fraction, deadline)

    def close_bar(self):
        if self.budget is None:  # the last tile may run past the fraction: the bar ends full
            self.bar.total = max(self.bar.total, self.bar.n)
        else:
            self.bar.n = self.bar.total
        self.bar.refresh()
        self.bar.close()

    def done(self):
        """The share of the exact join's work done. The cell counts of the
        cheaper passes are estimates: only a join that went through every
        band says it did all the work."""
        return 1.0 if self.every_band or not self.total else min(0.999, self.work / self.total)

    def result(self, left_right):
        """(P, I), or the six arrays of a Profile, each distance the direct
        one to the partner named; the state itself is left as it is."""
        right_P, right_I, left_P, left_I = self.P.copy(), self.I.copy(), self.left_P.copy(), self.left_I.copy()
        for P, I, stale in ((right_P, right_I, self.stale), (left_P, left_I, self.left_stale)):
            # Only values a tile left need their direct distance: every other
            # one is a direct distance already.
            redo = np.flatnonzero(stale & (I >= 0))
            P[redo] = self.merger.direct(redo, I[redo])
        P, I = nearer(left_P, left_I, right_P, right_I)
        if left_right:
            return P, I, left_P, left_I, right_P, right_I
        return P, I


def anytime_join(T, m, normalize, threads, progress, exclusion, budget, fraction, seed, left_right,
                 geometry=None, clock=time.monotonic, p=2.0):
    """The anytime self-join's (P, I), or with left_right the six arrays of a
    Profile; `budget` in seconds and `fraction` of the exact join's work,
    whichever ends first (fraction 1: every diagonal). Warns with
    ApproximationWarning how much of the exact join's work was done."""
    if budget is None and (fraction is None or fraction >= 1.0) and geometry is None:
        # All of it and no hurry: the exact join gives the same bits, faster.
        return tiled_join(T, None, m, normalize, threads, progress, None, None, exclusion, left_right, p=p)
    if budget is None and geometry is None and exact_cells(len(T) - m + 1, exclusion) <= SMALL_JOIN_CELLS:
        # A join of a few milliseconds: no part of it would come sooner by
        # enough to matter, and all of it is right.
        result = tiled_join(T, None, m, normalize, threads, progress, None, None, exclusion, left_right, p=p)
        warnings.warn(ApproximationWarning(1.0), stacklevel=3)
        return result
    join = AnytimeJoin(T, m, normalize, threads, progress, exclusion, seed, geometry, clock, p)
    return join.run(1.0 if fraction is None else fraction, budget, left_right)
