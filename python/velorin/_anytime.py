"""An anytime self-join: a profile that is an upper bound of the exact one,
cell by cell, and closes in on it as more of the work is done.

Three passes. The first finds good partners for every window cheaply. A join
of the series averaged over blocks of q points (about 1/q^2 of the work)
names for each block a partner block. Neighbouring windows have neighbouring
nearest neighbours (a match of windows i and j usually means i + k and j + k
match too), so each block's match is then followed along its diagonal and
the ones beside it (the alignment within a block is lost in the averaging),
a quarter of a window's length either way, with a carried dot product that
costs a few operations a pair; each window's best partner on the way is
measured directly. The second runs the exact join's square tiles in random
order, so that after a fraction f of them every window has met about a
fraction f of the others, spread over the whole series. The third gives the
windows with the largest values their exact nearest neighbours, until the
top discords are exact.

On a series that repeats itself the first pass starts with the diagonals
near its repetition lags: there lie most windows' nearest neighbours
(measured on a noisy periodic series of 2^17 points: walking the best half
percent of the diagonals, ranked by the autocorrelation, gave 80 % of the
windows a partner within 1 % of their nearest, for 3 % of the join's time).
A plain recurrence along them proposes a partner per window, and each
proposed pair is then measured directly.

Before all, every window that has a partner at all gets one: its nearest
admissible window in position (the first past its exclusion zone, on the
right, else on the left). That costs one direct distance per window, and it
is done whatever the budget or fraction, so no window is left without a
distance however early the join stops; a budget too small for it (and for
the final distances) is refused up front, measured on this machine.

Work is counted in cells of the exact join, each pass at its measured cost
per cell, so that a fraction of the work is about that share of the exact
join's time. Every distance it reports is the direct distance between a
window and a real partner, so each cell can only be at or above the exact
one; once every tile is done the result is the exact join's, to the bit
(the winners are exact under the direct distance whatever found them).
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
from ._tiling import (Merger, beats, default_tile_size, nearer, plan_tiles, rounding_bands, run_on_threads,
                      run_tile, tiled_join)
from ._anytime_walks import Proposals, block_pieces, pair_pieces, piece_cells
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
# window (measured on AMD Zen 3 at m = 100, z-normalized: 70-90 ns a pair,
# most of them along diagonals, several vectors of pairs at a time, against
# 0.33 ns a cell of the join's recurrence, and a third more for taking the
# result in); used to count the first pass's work against the exact join's.
CELLS_PER_PAIR_AND_POINT = 3
# Offers of fewer pairs than the windows over this touch only their windows.
SPARSE_OFFERS = 4
# Pairs per thread below which the pair distances stay on one thread, and
# windows per thread below which a refined row does.
PAIRS_PER_THREAD = 4096
ROW_WINDOWS_PER_THREAD = 8192
# The last fifth of the allowed work (or time) goes to the windows whose
# profile value is largest: each gets its exact nearest neighbours, until the
# top REFINED_TOP discords (the largest values, each a distinct event) are
# exact ones that no bound left could come before. Upper bounds overstate
# windows whose neighbour was not met yet, and the discords are the largest
# values, so this makes them right long before the rest of the profile is.
REFINE_SHARE = 0.2
REFINED_TOP = 3
# A refined row costs about this many tile cells per window and point
# (measured on AMD Zen 3 at m = 100, z-normalized: 0.55 for its distance
# profile, a vector of windows at a time, from the windows' shapes computed
# once, which cost CELLS_PER_SHAPE_POINT, as much again; 0.65 for choosing
# the window, taking the row into both sides of the profile, where only the
# windows it may lower are merged, and passing its partners along). The
# shapes take 32 bytes a window: a series of more windows than
# SHAPED_ROWS_MAX_WINDOWS computes them in every row instead (1.5 more).
CELLS_PER_PROFILE_POINT = 1.2
CELLS_PER_SHAPE_POINT = 0.55
CELLS_PER_UNSHAPED_PROFILE_POINT = 2.2
SHAPED_ROWS_MAX_WINDOWS = 1 << 25
# A block of consecutive windows gets its exact nearest neighbours from two
# thin tiles of the join (the block's rows against every later window, and
# every earlier window against the block's columns), which cost about
# THIN_TILE_START cells per window and point (a recurrence starts on every
# diagonal) plus THIN_TILE_CELL per window and block row (measured on AMD
# Zen 3 at m = 100: 25 rows for 2 refined rows' time, 201 for 5, alone; half
# as much again within a refinement, whose merges take the tiles in). The
# windows near a discord have bounds near its value, and each would cost a
# row of its own; a block settles them at once where that is cheaper.
EXACT_REACH = 2
THIN_TILE_START = 3.75
THIN_TILE_CELL = 3.75
# Columns (or rows) per piece of a thin tile: a fixed split, so that the
# tiles' values, and so the next window chosen, do not depend on the threads.
THIN_TILE_PIECE = 16384
# The windows still in the running for a top discord try their neighbours'
# partners before the next row only while they are at most this share of the
# series (or this many).
RIVALS_PASSED_PER_WINDOW = 64
MIN_RIVALS_PASSED = 256
# Refining is worth its share only when the share buys at least this many
# windows (each costs a whole row, about 2.4 m / L of the join): on short
# series the tiles do more for the same work.
MIN_REFINEMENTS = 4


# The first pass may spend this share of the work a fraction allows (the
# rest goes to the tiles and the refinement): where it runs it is the better
# buy by far (measured at 2^17 points, m = 100: after it, 83 % of a random
# walk's cells lie within 1 % of exact; tiles for as much work leave under
# 5 % there). It takes the whole fraction where that lets it average over
# fewer points (each step finer leaves about a tenth more of the cells
# within 1 %: more than the tiles or the refinement buy with that share).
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
# recurrence a vector of diagonals at a time, 1.7-2.5 ns a cell on AMD Zen 3
# with the proposals taken in, against 0.36 ns).
LAG_BLOCK = 8
PERIODIC_PEAK = 0.5
LAG_SHARE = 0.4
LAG_DIAGONALS = 0.005
LAG_CELL_COST = 7
# Raw distances of an exponent other than 2, which the walks do not score:
# rounds of partners passed along the diagonals after the coarse join's
# (measured at 2^17 points, m = 100, on a random walk: 58 % of cells within
# 1 % of exact after none, 65 % after one, 73 % after four, each round a few
# per cent of the pass's time).
DIAGONAL_ROUNDS = 4
# The walks of the first pass (z-normalized or raw Euclidean): each pair
# followed along its diagonal this share of a window's length either way
# (measured at 2^17 points, m = 100, on a random walk: 83 % of cells within
# 1 % of exact at a quarter, 84 % at a half or a whole), then this many
# rounds from the pairs that lowered a value; a walked pair costs about
# WALK_CELL_COST cells of the join (measured on AMD Zen 3 at m = 100: 5.1-5.3
# ns, a vector of diagonals at a time, each piece's diagonals started afresh
# over 55 rows, against 0.33).
WALK_REACH = 0.25
WALK_ROUNDS = 1
WALK_CELL_COST = 15
# Points per averaged point, finest first, and the least averaged points a
# window keeps with each (measured at 2^17 points, m = 100, with the walks:
# 4 points averaged into 25 found partners within 1 % for 83 % of a random
# walk's windows, 5 for 74 %, 6 for 60 %, 8 for 44 %).
COARSE_FACTORS = ((4, 10), (5, 10), (6, 9), (8, 8), (16, 8))
# A cell of the coarse join costs more than one of the exact join: its
# windows are short, and on a short series its fixed costs weigh (measured
# against the exact join of the same series: 1.19x at 25 averaged points a
# window and 1.27x at 20 on a million points, 1.66x at 12; 1.55x at 25 and
# 2.0x at 12 on 40,000).
COARSE_CELL_COSTS = ((20, 1.2), (12, 1.5), (0, 1.8))
COARSE_FIXED_WINDOWS = 4000

# The walks' pieces that survive merging, as a share of those walked
# (measured 0.38 at q = 4, 0.52 at q = 8 on a random walk), and a round's
# walks as a share of the first's (measured 0.2).
WALK_MERGED = 0.55
WALK_ROUND_SHARE = 0.25


def coarse_cell_cost(m, windows):
    """Cells of the exact join a cell of a coarse join of `windows` windows
    of m points costs."""
    per_cell = next(cost for least, cost in COARSE_CELL_COSTS if m >= least)
    return per_cell + COARSE_FIXED_WINDOWS / max(windows, 1)


def coarse_factor(m, share=1.0, cost=None):
    """Points per averaged point in the first pass: the finest q of
    COARSE_FACTORS that keeps enough averaged points per window and whose
    cost (`cost(q)` as a share of the exact join; by default the coarse join
    alone, about 1/q^2) fits in `share`; 1 (no coarse join) when none does."""
    for q, least in COARSE_FACTORS:
        if m // q >= least and (cost(q) if cost else 1.0 / (q * q)) <= share:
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


def tile_side(windows, m):
    """The side of the second pass's square tiles: each starts its diagonals
    from direct values (about 3m cells each, 6m / S a cell on a side of S),
    so sides of 4096 and more keep that near a tenth or below (measured on
    one thread at m = 100: every tile of 8192 took 1.05-1.16x the exact
    join's one tile, 16384 1.0-1.08x, where bands of 2048-4096 diagonals took
    2.1-2.3x), yet a series of a million still has a few thousand tiles."""
    return max(4096, default_tile_size(windows))


# On several threads a pass's tiles are cut so that each thread gets about
# PIECES_PER_THREAD pieces, none of a side below MIN_PIECE_SIDE (each piece
# starts its diagonals afresh: 6m / S a cell on a side of S).
PIECES_PER_THREAD = 3
MIN_PIECE_SIDE = 4096


def tile_cost(side, m):
    """Cells of the exact join that a cell of a tile of that side costs."""
    return 1.0 + 6.0 * m / side


def exact_cells(windows, exclusion):
    """Pairs (i, j), j > i + exclusion, of a self-join."""
    k = max(0, windows - exclusion - 1)
    return k * (k + 1) // 2


def cut_tile(tile, parts, exclusion):
    """The tile (r0, r1, c0, c1[, first diagonal]) as parts x parts pieces,
    those with a scored pair."""
    if parts <= 1:
        return [tile]
    r0, r1, c0, c1 = tile[:4]
    extra = tuple(tile[4:])
    rows = np.linspace(r0, r1, parts + 1).astype(np.int64)
    cols = np.linspace(c0, c1, parts + 1).astype(np.int64)
    pieces = [(int(a), int(b), int(c), int(d), *extra) for a, b in zip(rows, rows[1:]) for c, d in zip(cols, cols[1:])
              if b > a and d > c]
    return [piece for piece in pieces if tile_cells(piece, exclusion) > 0]


def tile_cells(tile, exclusion):
    """Pairs (i, j), j > i + exclusion, in the tile (r0, r1, c0, c1)."""
    r0, r1, c0, c1 = tile[:4]
    k = np.arange(r0, r1)
    return int(np.clip(c1 - np.maximum(c0, k + exclusion + 1), 0, None).sum())


def best_per_window(windows, partners, distance, count):
    """Per window its nearest offered partner (ties: the smaller index), as
    full-length (distance, index) arrays with inf and -1 where none."""
    D = np.full(count, np.inf)
    keep = np.isfinite(distance)
    if not keep.all():  # (filtering copies all three: on a long series, most of the time here)
        windows, partners, distance = windows[keep], partners[keep], distance[keep]
    np.minimum.at(D, windows, distance)
    nearest = distance == D[windows]
    J = np.full(count, np.iinfo(np.int64).max)
    np.minimum.at(J, windows[nearest], partners[nearest])
    J[np.isinf(D)] = -1
    return D, J


def take_nearest(P, I, stale, windows, partners, distance):
    """Each window's nearest offered partner (direct distances; ties: the
    smaller index) where it beats the profile's, compared as they stand."""
    keep = np.isfinite(distance)
    windows, partners, distance = windows[keep], partners[keep], distance[keep]
    order = np.lexsort((partners, distance, windows))
    windows, partners, distance = windows[order], partners[order], distance[order]
    first = np.ones(len(windows), dtype=bool)
    first[1:] = windows[1:] != windows[:-1]
    w, j, d = windows[first], partners[first], distance[first]
    current, current_index = P[w], I[w]
    better = (current_index < 0) | beats(d, j, current, current_index)
    stale[w[better & (d != current)]] = False
    P[w[better]], I[w[better]] = d[better], j[better]


class AnytimeJoin:
    def __init__(self, T, m, normalize, threads, progress, exclusion, seed, geometry=None, clock=time.monotonic,
                 p=2.0):
        self.T, self.m, self.normalize, self.threads, self.p = T, m, normalize, threads, p
        self.clock = clock  # time.monotonic, or a test's own
        self.exclusion = exclusion
        self.rows = len(T) - m + 1
        self.A = prepare(T, m, threads)
        self.rng = np.random.default_rng(seed)
        self.side = geometry or tile_side(self.rows, m)
        self.total = exact_cells(self.rows, exclusion)
        self.work = 0  # cells done, the first pass counted in cell equivalents
        empty = lambda: (np.full(self.rows, np.inf), np.full(self.rows, -1, dtype=np.int64))  # noqa: E731
        self.P, self.I = empty()
        self.left_P, self.left_I = empty()
        self.merger = Merger(T, T, self.A, self.A, m, normalize, p)
        self.progress = progress
        self.bar = None
        self.every_tile = False
        self.began = clock()
        # What a resumed join carries on from: the passes done, the tiles
        # still to run (in their random order, any a deadline or Ctrl-C
        # dropped back in front), and the windows already refined.
        self.seeded = False
        self.first_done = False
        self.lags_done = False
        self.queue = None
        self.refined = np.zeros(self.rows, dtype=bool)
        self.walker = None
        self.parts = None  # a refined row's parts, see row_parts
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
        # A value a tile left may hold its recurrence's rounding: before the
        # offers are compared as they stand, those they meet get their direct
        # distances (after the tiles, a pair within that rounding of the
        # tile's winner could otherwise replace it for good).
        self.settle(self.P, self.I, self.stale, early)
        self.settle(self.left_P, self.left_I, self.left_stale, late)
        if len(windows) * SPARSE_OFFERS < self.rows:
            # Few pairs (a refinement's rivals): only their windows are
            # touched, where whole-profile merges would cost a pass over the
            # series each.
            with hold_interrupt():
                take_nearest(self.P, self.I, self.stale, early, late, distance)
                take_nearest(self.left_P, self.left_I, self.left_stale, late, early, distance)
            return
        right, left = best_per_window(early, late, distance, self.rows), best_per_window(late, early, distance,
                                                                                         self.rows)
        with hold_interrupt():
            self.merge_direct(self.P, self.I, self.stale, right, exact=True)
            self.merge_direct(self.left_P, self.left_I, self.left_stale, left, exact=True)

    def settle(self, P, I, stale, windows=None):
        """The direct distance of each of these windows (None: of every
        window) whose value a tile left; returns how many there were."""
        if not stale.any():
            return 0
        if windows is None:
            held = np.flatnonzero(stale & (I >= 0))
        else:
            held = np.unique(windows[stale[windows] & (I[windows] >= 0)])
        if held.size:
            d = pair_distances_on_threads(self.T, held, I[held], self.m, self.normalize, self.p, self.threads)
            with hold_interrupt():
                P[held] = d
                stale[held] = False
        return int(held.size)

    def merge_direct(self, P, I, stale, candidates, exact=False):
        """Whole-profile candidates whose distances are direct ones: every
        value they change is a direct distance."""
        before = P.copy()
        self.merger.merge(P, I, 0, *candidates, exact=exact)
        stale[P != before] = False

    def partners(self):
        return nearer(self.left_P, self.left_I, self.P, self.I)[1]

    def partners_of(self, windows):
        return nearer(self.left_P[windows], self.left_I[windows], self.P[windows], self.I[windows])[1]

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
        has = np.flatnonzero((partner >= 0) & (self.partners() < 0))  # the windows without one yet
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
        bands = np.column_stack([np.zeros_like(starts), starts, ends - starts, np.full(len(starts), L)])
        self.walk_on(bands, cells * LAG_CELL_COST)

    def walks(self):
        """Whether the first pass follows its matches with the walk kernel,
        which scores z-normalized and raw Euclidean pairs."""
        return self.normalize or self.p == 2.0

    def proposals(self):
        if self.walker is None:
            self.walker = Proposals(self.A, self.m, self.threads, raw=not self.normalize)
        return self.walker

    def walk_on(self, pieces, cost=None):
        """Every window's best-scoring partner along the pieces, measured
        where it beats the window's own (`cost`: the walk's in cells of the
        join, by default WALK_CELL_COST a pair); returns the windows whose
        value fell."""
        proposals = self.proposals()
        current = np.minimum(self.P, self.left_P)
        best, partner = proposals.score_of(current), self.partners()
        found_best, found = proposals.along(pieces, best, partner)
        self.counted(piece_cells(pieces) * WALK_CELL_COST if cost is None else cost)
        new = np.flatnonzero((found_best > best) & (found != partner))
        self.offer(*self.distances(new, found[new]))
        return new[np.minimum(self.P, self.left_P)[new] < current[new]]

    def first_pass(self, fraction, deadline):
        """Stops early at the deadline, or once it has spent FIRST_SHARE of
        the work that `fraction` allows (the rest is for the tiles and the
        refinement), or all of it where that buys a finer averaging."""
        if self.first_done:
            return
        if not self.lags_done:
            self.lags_done = True
            self.lag_bands(fraction if fraction < 1.0 else 1.0)
        if deadline is not None and self.clock() >= deadline:
            return
        done = self.work / self.total if self.total else 0.0
        cost = (lambda q: self.first_pass_cells(q) / self.total) if self.walks() else None
        share = FIRST_SHARE * fraction
        q = coarse_factor(self.m, 1.0 if fraction >= 1.0 else share - done, cost)
        if fraction < 1.0 and coarse_factor(self.m, fraction - done, cost) < q:
            share = fraction
            q = coarse_factor(self.m, share - done, cost)
        if q == 1:
            return
        blocks = len(self.T) // q
        coarse = self.T[: blocks * q].reshape(blocks, q).mean(axis=1)
        mq = self.m // q
        coarse_windows = blocks - mq + 1
        coarse_exclusion = -(-mq // 4)
        if coarse_windows <= coarse_exclusion + 1:
            return
        coarse_cells = self.coarse_join_cells(q)
        if fraction < 1.0 and self.work + coarse_cells > share * self.total:
            return  # the coarse join alone would take more than its share
        # From here the pass runs (a share too small for it leaves it to a
        # later, larger one, as AnytimeProfile.refine asks for more).
        self.first_done = True
        _, Ic = tiled_join(coarse, None, mq, self.normalize, self.threads, False, None, None, coarse_exclusion,
                           deadline=deadline, clock=self.clock, p=self.p)
        self.counted(int(coarse_cells))
        if deadline is not None and self.clock() >= deadline:
            return
        starts = np.arange(0, self.rows, q)
        ci = np.minimum(starts // q, coarse_windows - 1)
        base = np.where(Ic[ci] >= 0, Ic[ci] * q + (starts - ci * q), -1)
        if self.walks():
            self.walk_blocks(starts, base, q, deadline, share * self.total if fraction < 1.0
                             else math.inf)
            return
        # Every window tries its block's match at each shift within +-q (the
        # blocks' alignment is lost in the averaging): pairs along diagonals,
        # which the distance kernel takes a vector at a time.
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
                fraction < 1.0 and self.work >= share * self.total)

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

    def coarse_join_cells(self, q):
        """The coarse join's cost at q points per averaged point, in cells
        of the exact join."""
        mq = self.m // q
        windows = max(0, len(self.T) // q - mq + 1)
        return exact_cells(windows, -(-mq // 4)) * coarse_cell_cost(mq, windows)

    def walk_reach(self, q):
        return max(q, int(WALK_REACH * self.m))

    def first_pass_cells(self, q, reach=None):
        """The first pass's estimated cost at q points per averaged point, in
        cells of the exact join: the coarse join, the walks `reach` rows
        either way (by default the least, q: a finer q walked a little finds
        more than a coarser one walked far), and a measured proposal per
        window (and per window lowered, for the rounds)."""
        coarse = self.coarse_join_cells(q)
        reach = q if reach is None else reach
        rounds = 1 + WALK_ROUND_SHARE * WALK_ROUNDS
        walked = (2 * q - 1) * (2 * reach + q) / q * WALK_MERGED * rounds * WALK_CELL_COST
        measured = rounds * self.m * CELLS_PER_PAIR_AND_POINT
        return coarse + self.rows * (walked + measured)

    def walk_blocks(self, starts, base, q, deadline, allowed):
        """Each block's match followed along its diagonal and the 2q - 2
        beside it (the blocks' alignment is lost in the averaging), WALK_REACH
        of a window's length either way, or less where that would pass the
        work `allowed`; then, WALK_ROUNDS times, the pairs that lowered a
        value followed as far again."""
        L, e = self.rows, self.exclusion
        reach = self.walk_reach(q)
        has = np.flatnonzero(base >= 0)
        pieces = block_pieces(starts[has], base[has], q, reach, e, L)
        left = allowed - self.work - L * self.m * CELLS_PER_PAIR_AND_POINT
        cost = piece_cells(pieces) * WALK_CELL_COST
        if cost > left:
            if left <= 0:
                return
            reach = int(reach * left / cost)
            pieces = block_pieces(starts[has], base[has], q, reach, e, L)
        lowered = self.walk_on(pieces)
        for _ in range(WALK_ROUNDS):
            if lowered.size == 0 or (deadline is not None and self.clock() >= deadline):
                return
            if self.work + lowered.size * self.m * CELLS_PER_PAIR_AND_POINT > allowed:
                return  # not even their measured pairs would fit
            pieces = pair_pieces(lowered, self.partners()[lowered], reach, e)
            if self.work + piece_cells(pieces) * WALK_CELL_COST + lowered.size * self.m * CELLS_PER_PAIR_AND_POINT \
                    > allowed:
                return
            lowered = self.walk_on(pieces)

    # ----- second pass ---------------------------------------------------------

    def all_tiles(self):
        """(tile, cost) of every square tile of the join, in random order;
        the cost in cells of the exact join."""
        from collections import deque

        L, e = self.rows, self.exclusion
        first_diagonal = 0 if e == backend.ready().exclusion_half_width(self.m) else e + 1
        tiles = plan_tiles(L, L, self.side, True, e, first_diagonal)
        order = self.rng.permutation(len(tiles))
        per_cell = tile_cost(self.side, self.m)
        return deque((tiles[k], int(tile_cells(tiles[k], e) * per_cell)) for k in order.tolist())

    def next_tiles(self, fraction):
        """The next tiles, as long as the work stays within `fraction` of
        the exact join's; each leaves the queue when it is absorbed."""
        if self.queue is None:
            self.queue = self.all_tiles()
        scheduled = self.work
        for tile, cells in list(self.queue):
            if fraction < 1.0 and scheduled + cells > fraction * self.total:
                return
            scheduled += cells
            yield tile, cells

    def pieces_per_side(self, fraction):
        """Into how many pieces a side each tile of this pass is cut: on
        several threads, enough pieces that every thread has a few (a
        fraction's tiles may be fewer than the threads), none below
        MIN_PIECE_SIDE a side. The cut changes no winner (each is the exact
        one under the direct distance), and the values it leaves get their
        direct distances before the refinement compares them."""
        if self.threads <= 1:
            return 1
        tiles = sum(1 for _ in self.next_tiles(fraction))
        if tiles == 0:
            return 1
        wanted = math.ceil(math.sqrt(PIECES_PER_THREAD * self.threads / tiles))
        return max(1, min(wanted, self.side // MIN_PIECE_SIDE))

    def second_pass(self, fraction, deadline):
        cells_of, whole_of, left_of = {}, {}, {}
        cut = self.pieces_per_side(fraction)

        def tiles():
            for tile, cells in self.next_tiles(fraction):
                pieces = cut_tile(tile, cut, self.exclusion)
                left_of[tile] = len(pieces)
                share = sum(tile_cells(piece, self.exclusion) for piece in pieces)
                for piece in pieces:
                    whole_of[piece] = tile
                    cells_of[piece] = int(cells * tile_cells(piece, self.exclusion) / max(share, 1))
                    yield piece

        def absorb(piece, result):
            with hold_interrupt():  # a piece is merged whole or not at all
                self.absorb(piece, result)
                self.counted(cells_of.pop(piece))
                tile = whole_of.pop(piece)
                left_of[tile] -= 1
                if left_of[tile] == 0:  # a tile leaves the queue once all its pieces are in
                    self.absorbed.add(tile)

        self.absorbed = set()
        work = run_tile if self.p == 2.0 else functools.partial(run_tile, p=self.p)
        try:
            run_on_threads(tiles(), self.A, None, self.m, self.normalize, self.threads, absorb, deadline,
                           self.clock, work)
        finally:
            if self.absorbed:
                self.queue = type(self.queue)(t for t in self.queue if t[0] not in self.absorbed)
        self.every_tile = not self.queue

    # ----- third pass ----------------------------------------------------------

    def refine_largest(self, fraction, deadline):
        L, m, e = self.rows, self.m, self.exclusion
        # The values tiles left hold their rounding, which depends on how
        # the tiles were cut: the refinement compares direct ones, so that
        # the windows it chooses are the same on any number of threads.
        for P, I, stale in ((self.P, self.I, self.stale), (self.left_P, self.left_I, self.left_stale)):
            self.counted(int(self.settle(P, I, stale) * m * CELLS_PER_PAIR_AND_POINT))
        scored = self.A.kind != GAP
        exact = self.refined
        cost = int(L * m * self.profile_point_cells())
        took = 0.0
        passed = False
        # One buffer for the profile's values all along (a fresh array of a
        # long series costs its page faults on every row), and the last
        # row's edge of the largest bounds, which usually still holds the
        # next row's.
        values = np.empty(L)
        hint = -np.inf
        while True:
            began = self.clock()
            affordable = self.threads if fraction >= 1.0 else int((fraction * self.total - self.work) // cost)
            if (deadline is not None and began + took >= deadline) or affordable < 1:
                return
            np.minimum(self.P, self.left_P, out=values)
            i, level, hint = self.next_to_refine(values, exact, scored, hint)
            if i < 0:
                return  # the top discords are all exact ones
            rivals = np.flatnonzero(values >= level)
            rivals = rivals[scored[rivals] & ~exact[rivals]]
            if 1 < rivals.size <= max(MIN_RIVALS_PASSED, L // RIVALS_PASSED_PER_WINDOW) and not passed:
                # The windows in the running first try their neighbours'
                # partners along the diagonals: two pair distances each, where
                # a row costs as much as thousands. (Until a level is known
                # every window is in the running, and the first pass has
                # passed its partners along already.)
                self.pass_along(rivals)
                passed = True
                continue
            passed = False
            # Under a deadline the largest rivals, a row per thread (the kernel
            # lets go of the interpreter), i first, the one that decides; under
            # a share of the work, i alone (the others may not be needed).
            count = min(self.threads if deadline is not None else 1, affordable, rivals.size)
            if count > 1:
                top = rivals[np.argpartition(-values[rivals], count - 1)[:count]]
                rows = [i, *(int(r) for r in top[np.argsort(-values[top], kind="stable")] if r != i)][:count]
            else:
                rows = [i]
                left = fraction * self.total - self.work if fraction < 1.0 else math.inf
                block = self.block_around(i, rivals, left)
                if block is not None:
                    self.refine_block(*block)
                    took = self.clock() - began
                    continue

            if len(rows) > 1:
                def whole_row(w):
                    return np.concatenate([self.row(w, *part) for part in self.row_parts()])

                with ThreadPoolExecutor(max_workers=len(rows), thread_name_prefix="velorin") as pool:
                    profiles = list(pool.map(whole_row, rows))
            else:
                profiles = [self.row_on_threads(rows[0])]
            for w, D in zip(rows, profiles):
                D[max(0, w - e) : w + e + 1] = np.inf
                with hold_interrupt():
                    self.refine_row(w, D)
                self.counted(cost)
                self.pass_exact_along(w)
            took = self.clock() - began

    def may_win(self, candidate, P, stale):
        """Where a direct distance could replace a profile's value: at or
        below it, or near it where the value is a tile's (its rounding is
        bounded; the merge then decides on direct distances). Leaving the
        others out spares the merge most of a row."""
        finite = np.isfinite(candidate)
        if not self.normalize:
            return finite & ((candidate <= P) | stale)
        bands = rounding_bands()
        # The merge's margin for two z-normalized values, at its largest.
        margin = 2 * self.m * bands["z_band"] / math.sqrt(2 * self.m * bands["z_refine_below"])
        return finite & ((candidate <= P) | (stale & (candidate <= P + margin)))

    def profile_point_cells(self):
        """A refined row's cost in cells of the join per window and point."""
        if self.normalize and self.rows > SHAPED_ROWS_MAX_WINDOWS:
            return CELLS_PER_UNSHAPED_PROFILE_POINT
        return CELLS_PER_PROFILE_POINT

    def row_parts(self):
        """(first, last, shapes) of the parts of a row the threads compute,
        z-normalized with the windows' shapes of each part (computed once:
        a row then takes one pass over each window instead of three)."""
        if self.parts is None:
            v, L, m = backend.ready(), self.rows, self.m
            count = max(1, min(self.threads, L // ROW_WINDOWS_PER_THREAD))
            cuts = np.linspace(0, L, count + 1).astype(np.int64)
            shaped = self.normalize and L <= SHAPED_ROWS_MAX_WINDOWS
            self.parts = [(int(a), int(b), v.window_shapes(self.T[a : b + m - 1], m) if shaped else None)
                          for a, b in zip(cuts, cuts[1:])]
            if shaped:
                self.counted(int(L * m * CELLS_PER_SHAPE_POINT))
        return self.parts

    def row(self, w, first=0, last=None, shapes=None):
        """The distances from window w to windows first..last-1."""
        last = self.rows if last is None else last
        T = self.T if first == 0 and last == self.rows else self.T[first : last + self.m - 1]
        if shapes is None:
            return backend.ready().distance_profile(self.T[w : w + self.m], T, self.normalize, self.p)
        return backend.ready().distance_profile(self.T[w : w + self.m], T, True, 2.0, shapes)

    def row_on_threads(self, w):
        """Window w's distance profile, its windows split over the threads
        (each distance is computed from its two windows alone, so the split
        changes no bit)."""
        parts = self.row_parts()
        if len(parts) == 1:
            return self.row(w, *parts[0])
        with ThreadPoolExecutor(max_workers=len(parts), thread_name_prefix="velorin") as pool:
            return np.concatenate(list(pool.map(lambda part: self.row(w, *part), parts)))

    def pass_along(self, windows):
        """Window i tries the partners of windows i - 1 and i + 1, moved on
        and back by one along their diagonals."""
        for step in (1, -1):
            source = windows - step
            inside = (source >= 0) & (source < self.rows)
            w, source = windows[inside], source[inside]
            J_source, J_w = self.partners_of(source), self.partners_of(w)
            moved = J_source + step
            fresh = (J_source >= 0) & (moved != J_w)
            self.offer(*self.distances(w[fresh], moved[fresh]))

    def next_to_refine(self, values, exact, scored, hint=-np.inf):
        """(window, level, hint): the window to refine next, the one with the
        largest value still a bound that could come before one of the
        REFINED_TOP discords as `discords` takes them (the largest values,
        none within m of an earlier one, ties to the smaller index), and the
        exact value it could come before; (-1, 0) once none could. The third
        value is a `hint` for the next call: only the bounds at or above it
        are looked at when they are enough, which they then are (no other
        comes before them)."""
        L, zone = self.rows, self.m
        known = np.flatnonzero(exact)  # few: the windows refined
        known = known[scored[known] & np.isfinite(values[known])]
        # The zones taken hold at most REFINED_TOP (2m + 1) windows, so the
        # largest bound outside them is among that many more of the largest,
        # taken in order (ties: the smaller index). Twice as many are looked
        # at, the least of them the hint: the next row takes away a few.
        count = min(L, REFINED_TOP * (2 * zone + 1) + 1)
        looked = np.flatnonzero(values >= hint) if hint > -np.inf else None
        if looked is not None:
            looked = looked[scored[looked] & ~exact[looked]]
        full = looked is None or looked.size < count
        if full:
            looked = np.flatnonzero(scored & ~exact)
        pool = looked
        if looked.size > 2 * count:
            pool = looked[np.argpartition(-values[looked], 2 * count - 1)[: 2 * count]]
        pool = pool[np.lexsort((pool, -values[pool]))]
        top = pool[:count]
        edge = values[top[-1]] if top.size else -np.inf
        hint = values[pool[-1]] if pool.size else -np.inf
        every = full and top.size == looked.size  # no bound left out
        taken = []

        def outside(w):
            return all(abs(w - t) > zone for t in taken)

        for _ in range(REFINED_TOP):
            open_known = [w for w in known.tolist() if outside(w)]
            at = max(open_known, key=lambda w: (values[w], -w)) if open_known else 0
            best = values[at] if open_known else -np.inf
            rival = next((int(w) for w in top if outside(w)), -1)
            if rival >= 0 and values[rival] == edge and not every:
                # Others tie with it beyond the candidates: the smallest index.
                rival = next(int(w) for w in looked[values[looked] == edge] if outside(w))
            if rival >= 0 and (values[rival] > best or (values[rival] == best and rival < at)):
                return rival, float(best), float(hint)
            if best == -np.inf:
                return -1, 0.0, float(hint)
            taken.append(at)
        return -1, 0.0, float(hint)

    def refine_row(self, i, D):
        """Row i's exact distances D into the profile, and i marked refined:
        i is the later candidate (right side) of every earlier window and
        the earlier one (left side) of every later window. Only the windows
        where D may win are merged (few, once the first pass has run)."""
        L, e = self.rows, self.exclusion
        for P, I, stale, part in ((self.P, self.I, self.stale, slice(0, i)),
                                  (self.left_P, self.left_I, self.left_stale, slice(i + 1, L))):
            start = part.start
            windows = start + np.flatnonzero(self.may_win(D[part], P[part], stale[part]))
            if windows.size:
                sub_P, sub_I = P[windows], I[windows]
                before = sub_P.copy()
                self.merger.merge(sub_P, sub_I, 0, D[windows], np.full(windows.size, i, dtype=np.int64),
                                  windows=windows)
                P[windows], I[windows] = sub_P, sub_I
                stale[windows[sub_P != before]] = False
        # and i's own nearest on each side, exactly (ties: the smaller index)
        for side, (lo, hi) in ((self.left_P, (0, max(0, i - e))), (self.P, (i + e + 1, L))):
            part = D[lo:hi]
            if part.size and np.isfinite(part).any():
                j = lo + int(np.argmin(part))
                side[i] = D[j]
                (self.left_I if side is self.left_P else self.I)[i] = j
                (self.left_stale if side is self.left_P else self.stale)[i] = False
        self.refined[i] = True

    def pass_exact_along(self, w):
        """Window w's exact partners (either side) tried by the windows
        around it along their diagonals, EXACT_REACH window lengths either
        way: a stretch unlike the rest of the series spans many windows,
        whose nearest neighbours mostly lie on the same diagonal."""
        reach = np.arange(-int(EXACT_REACH * self.m), int(EXACT_REACH * self.m) + 1)
        for j in {int(self.I[w]), int(self.left_I[w])}:
            if j >= 0:
                windows = w + reach
                inside = (windows >= 0) & (windows < self.rows) & (windows != w)
                self.offer(*self.distances(windows[inside], (j + reach)[inside]))

    def block_cost(self, lo, hi):
        return int(self.rows * (THIN_TILE_START * self.m + THIN_TILE_CELL * (hi - lo)))

    def block_around(self, i, rivals, allowed):
        """(lo, hi): the windows lo..hi-1, the span of the rivals within m of
        window i, where a window near i has had its row already, and two
        thin tiles over them cost less than a row for each rival and fit in
        the work `allowed`; else None."""
        near = rivals[np.abs(rivals - i) <= self.m]
        lo, hi = max(0, i - self.m), min(self.rows, i + self.m + 1)
        if near.size < 2 or not self.refined[lo:hi].any():
            return None  # a row first: its partner passed along often settles the windows around
        lo, hi = int(near.min()), int(near.max()) + 1
        cost = self.block_cost(lo, hi)
        if cost >= near.size * self.rows * self.m * self.profile_point_cells() or cost > allowed:
            return None
        return lo, hi

    def block_tiles(self, lo, hi):
        """The thin tiles that give windows lo..hi-1 their exact nearest
        neighbours on both sides, in pieces of THIN_TILE_PIECE: the block's
        rows against the later columns, the earlier rows against the
        block's columns."""
        L, e = self.rows, self.exclusion
        first_diagonal = 0 if e == backend.ready().exclusion_half_width(self.m) else e + 1
        extra = (first_diagonal,) if first_diagonal else ()
        tiles = []
        for c0 in range(lo, L, THIN_TILE_PIECE):
            tiles.append((lo, hi, c0, min(L, c0 + THIN_TILE_PIECE), *extra))
        for r0 in range(0, hi, THIN_TILE_PIECE):
            tiles.append((r0, min(hi, r0 + THIN_TILE_PIECE), lo, hi, *extra))
        return [t for t in tiles if t[3] - 1 > t[0] + e]

    def refine_block(self, lo, hi):
        """Windows lo..hi-1 refined: their exact nearest neighbours on both
        sides from thin tiles, each value its direct distance; every other
        window takes the block's windows as candidates, as from any tile."""
        def absorb(tile, result):
            with hold_interrupt():  # a tile is merged whole or not at all
                self.absorb(tile, result)

        work = run_tile if self.p == 2.0 else functools.partial(run_tile, p=self.p)
        run_on_threads(self.block_tiles(lo, hi), self.A, None, self.m, self.normalize, self.threads, absorb, None,
                       self.clock, work)
        block = np.arange(lo, hi)
        with hold_interrupt():
            self.settle(self.P, self.I, self.stale, block)
            self.settle(self.left_P, self.left_I, self.left_stale, block)
            self.refined[lo:hi] = True
        self.counted(self.block_cost(lo, hi))

    def absorb(self, tile, result):
        """A tile's bests merged into both sides of the profile."""
        row_distance, row_index, col_distance, col_index = result
        for P, I, stale, start, distance, index in (
                (self.P, self.I, self.stale, tile[0], row_distance, row_index),
                (self.left_P, self.left_I, self.left_stale, tile[2], col_distance, col_index)):
            part = slice(start, start + len(distance))
            before = P[part].copy()
            self.merger.merge(P, I, start, distance, index)
            # A tile's value may hold its recurrence's rounding: the
            # window's direct distance is taken when the profile is read.
            stale[part] |= P[part] != before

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
        complete = False
        try:
            self.advance(fraction, deadline)
            complete = True
        finally:
            self.close_bar(complete)
        warnings.warn(ApproximationWarning(self.done()), stacklevel=4)
        return self.result(left_right)

    def advance(self, fraction, deadline):
        """More of the work: up to `fraction` of the exact join's in all, or
        until the deadline. Whatever the limits, every window that can have a
        partner gets one: under a deadline first; under a fraction alone
        after the first pass, which gives most windows a better one (so only
        those it left without are seeded)."""
        if deadline is not None or self.total <= 0 or self.first_done:
            self.seed_pass()
        if self.total <= 0:
            return
        self.first_pass(fraction, deadline)
        self.seed_pass()
        row_cost = self.rows * self.m * self.profile_point_cells()
        if fraction >= 1.0 or REFINE_SHARE * fraction * self.total < MIN_REFINEMENTS * row_cost:
            self.second_pass(fraction, deadline)
        else:
            share = 1.0 - REFINE_SHARE
            tiles_deadline = None if deadline is None else (
                self.clock() + share * max(0.0, deadline - self.clock()))
            self.second_pass(share * fraction, tiles_deadline)
            self.refine_largest(fraction, deadline)
            # The top discords settled before the share was spent: the rest
            # of it goes to the tiles.
            self.second_pass(fraction, deadline)

    def close_bar(self, complete):
        """`complete`: the work asked for is done (no Ctrl-C, no error). The
        counts are estimates, and a tile that would pass the fraction is left
        for later, so a complete fraction ends the bar full either way."""
        if self.budget is None:
            self.bar.total = max(self.bar.total, self.bar.n)
            if complete:
                self.bar.n = self.bar.total
        else:
            self.bar.n = self.bar.total
        self.bar.refresh()
        self.bar.close()

    def done(self):
        """The share of the exact join's work done. The cell counts of the
        cheaper passes are estimates: only a join that went through every
        tile says it did all the work."""
        return 1.0 if self.every_tile or not self.total else min(0.999, self.work / self.total)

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
    whichever ends first (fraction 1: every tile). Warns with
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
