"""Joins split into tiles of the pairwise matrix, run on threads or on a dask
cluster, and merged into a profile with nearest-neighbour indices.

Tiles are submitted as workers free up (a couple per worker in flight), and
each result is merged and dropped as soon as it arrives, so a join's memory
is its result plus a few tiles whatever the thread count or cluster. Ctrl-C
cancels the tiles not yet started, asks the running ones to stop (they check
between bands of rows) and returns at once, without waiting for them.
"""

import functools
import math
import sys
import time
from concurrent.futures import FIRST_COMPLETED, ThreadPoolExecutor, wait

import numpy as np

from . import _backend as backend
from ._interrupts import hold_interrupt
from ._windows import CONSTANT, prepare

# Limits that keep a join's plan sane: beyond them a plan spends its time and
# memory on bookkeeping rather than on pairs.
MAX_THREADS = 256
MIN_TILE_SIZE = 8
MAX_TILES = 1_000_000
TILES_IN_FLIGHT_PER_WORKER = 2


def default_tile_size(windows):
    """Tiles for a cluster, or for a join that may be cut short: small enough
    that many are in flight and a deadline loses little."""
    # Large tiles amortise each tile's start (direct dot products, fresh
    # bests); enough of them keep every worker busy to the end.
    return int(min(16384, max(1024, math.ceil(windows / 8))))


# A plan on threads aims for this many tiles per thread: enough that the
# threads finish together (a self-join's tiles on the diagonal hold half the
# pairs of the others).
TILES_PER_THREAD = 5
# Final distances per thread below which they stay on one thread.
FINISH_PAIRS_PER_THREAD = 8192
# The final distances (z-normalized) take the windows' shapes, computed once
# for the series, from windows of SHAPED_FINISH_MIN_M points on (measured on
# AMD Zen 3, 2^16 windows: m = 2048 220 ms -> 78 + 36 for the shapes, m = 128
# 18 -> 8 + 7, m = 8 4 -> 1 + 6), for series of at most
# SHAPED_FINISH_MAX_WINDOWS windows (the shapes take 32 bytes a window).
SHAPED_FINISH_MIN_M = 64
SHAPED_FINISH_MAX_WINDOWS = 1 << 25
# One thread needs no balance: one tile (up to the largest default side)
# starts once and keeps its bests across the whole join, 5-15 % faster than
# three below 2^16 windows; a progress bar still gets PROGRESS_STEPS tiles.
TILES_FOR_ONE_THREAD = 1
# A tile's scratch and results take about 200 bytes per window of its side,
# and each thread keeps a couple of tiles in flight: the sides of the tiles
# of all threads together stay below this many windows (never below the
# default's 16384 per thread), and no tile's side above the largest.
TILE_WINDOWS_ACROSS_THREADS = 2**19
LARGEST_DEFAULT_TILE = 65536


def tile_size_for_threads(rows, cols, self_join, threads, progress):
    """The largest tiles that still give every thread enough of them (within
    the memory limits above), never smaller than default_tile_size's. Each
    tile starts afresh (direct first values, no bests yet): at 16384 windows
    a side that costs about a tenth of the tile's time, so fewer, larger tiles
    are faster."""
    wanted = TILES_PER_THREAD * threads if threads > 1 else TILES_FOR_ONE_THREAD
    if progress:
        wanted = max(wanted, PROGRESS_STEPS)
    windows = max(rows, cols)
    floor = default_tile_size(windows)
    blocks = 1
    while tile_count(rows, cols, math.ceil(windows / blocks), self_join) < wanted and blocks < windows:
        blocks += 1
    largest = max(16384, min(LARGEST_DEFAULT_TILE, TILE_WINDOWS_ACROSS_THREADS // threads))
    return max(floor, min(largest, math.ceil(windows / blocks)))


def tile_pairs(tile):
    """The pairs a tile holds, as near as the order of the work needs: a tile
    that meets the diagonal holds about half its rectangle."""
    r0, r1, c0, c1 = tile[:4]
    return (r1 - r0) * (c1 - c0) // (2 if c0 < r1 else 1)


def tile_count(rows, cols, size, self_join):
    """Tiles in a plan (at most; a self-join also drops tiles inside the zone)."""
    row_blocks, col_blocks = -(-rows // size), -(-cols // size)
    if self_join:
        return row_blocks * (row_blocks + 1) // 2
    return row_blocks * col_blocks


def smallest_tile_size(rows, cols, self_join):
    """The smallest tile side whose plan stays within MAX_TILES tiles."""
    lo, hi = MIN_TILE_SIZE, max(MIN_TILE_SIZE, rows, cols)
    while lo < hi:
        mid = (lo + hi) // 2
        if tile_count(rows, cols, mid, self_join) <= MAX_TILES:
            hi = mid
        else:
            lo = mid + 1
    return lo


def check_tile_size(tile_size, rows, cols, self_join, threads=None, progress=False):
    """The tile side to use: `tile_size` checked, or without it the default
    for running on `threads` threads (None: a cluster, or a deadline)."""
    if tile_size is None:
        if threads is None:
            return default_tile_size(max(rows, cols))
        return tile_size_for_threads(rows, cols, self_join, threads, progress)
    if isinstance(tile_size, bool) or not isinstance(tile_size, (int, np.integer)):
        raise TypeError(f"tile_size must be an integer, got {tile_size!r}")
    smallest = smallest_tile_size(rows, cols, self_join)
    if tile_size < smallest:
        raise ValueError(
            f"tile_size must be at least {smallest} for {rows} x {cols} windows (at most "
            f"{MAX_TILES:,} tiles, and never below {MIN_TILE_SIZE}), got {tile_size}"
        )
    return int(tile_size)


def check_threads(threads):
    if threads is None:
        return min(backend.ready().get_stream_count(), MAX_THREADS)
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)):
        raise TypeError(f"threads must be an integer, got {threads!r}")
    if not 1 <= threads <= MAX_THREADS:
        raise ValueError(f"threads must be between 1 and {MAX_THREADS}, got {threads}")
    return int(threads)


def plan_tiles(rows, cols, size, self_join, exclusion, first_diagonal=0):
    """(r0, r1, c0, c1) of every tile holding at least one scored pair, and
    the first diagonal as a fifth bound when the zone is the caller's own."""
    tiles = []
    extra = (first_diagonal,) if first_diagonal else ()
    for r0 in range(0, rows, size):
        r1 = min(r0 + size, rows)
        for c0 in range(r0 if self_join else 0, cols, size):
            c1 = min(c0 + size, cols)
            if self_join and c1 - 1 <= r0 + exclusion:
                continue  # every pair of the tile lies in the exclusion zone
            tiles.append((r0, r1, c0, c1, *extra))
    return tiles


def run_tile(A, B, m, normalize, tile, stop=None, p=2.0):
    """One tile; also the task shipped to dask workers (it starts their backend).
    A and B are PreparedSeries (B is None in a self-join). A self-join's tile
    may name a fifth bound: its first diagonal (pairs with c - r below it are
    left out). `p`: the exponent of raw distances."""
    v = backend.ready()
    r0, r1, c0, c1 = tile[:4]
    if B is None:
        first_diagonal = tile[4] if len(tile) > 4 else 0
        return tile, v.selfjoin_tile(A.filled, A.stats, A.kind, m, r0, r1, c0, c1, normalize, stop, first_diagonal, p)
    return tile, v.abjoin_tile(A.filled, A.stats, A.kind, B.filled, B.stats, B.kind, m, r0, r1, c0, c1,
                               normalize, stop, p)


def power_scale(euclidean_scale, p, m):
    """A raw pair's scale under exponent p from its Euclidean one, as the
    tiles' judge bounds it: (2 s)^(p/2), times m^(1 - p/2) below p = 2."""
    if p == 2.0:
        return euclidean_scale
    if p == 1.0:
        return np.sqrt(2.0 * euclidean_scale * m)
    scale = (2.0 * euclidean_scale) ** (0.5 * p)
    return scale * m ** (1.0 - 0.5 * p) if p < 2.0 else scale


def rounding_bands():
    """The bands of the tiles' judges, as the kernels define them: a carried
    correlation is within z_band / 2 of the direct one, a carried squared
    distance within raw_band / 2 of its pair's scale. Near a perfect match
    tiles recompute every candidate (z_refine_below, raw_refine_below), so a
    carried value never lies below these distances."""
    bands: dict[str, float] = backend.ready().rounding_bands()
    return bands


class Merger:
    """Merges the bests of tiles into a profile. The winner of every window is
    the exact one under the pair's direct distance (the same as
    distance_profile gives), ties to the smaller partner: the tiles' values
    decide only where they differ by more than their rounding could explain,
    and the rest are recomputed. So the result does not depend on how the
    work was split, and the final distances are the direct ones."""

    def __init__(self, own, other, own_prepared, other_prepared, m, normalize, p=2.0, ruled=False):
        self.own, self.other = own, other  # the original series (gaps as NaN)
        self.own_stats, self.other_stats = own_prepared.stats, other_prepared.stats
        self.m, self.normalize, self.p = m, normalize, p
        # With a caller's constant windows (marked in the prepared kinds), the
        # direct distance of a pair with one of them follows the rule too.
        self.constant = (own_prepared.kind == CONSTANT, other_prepared.kind == CONSTANT) if ruled else None

    def direct(self, windows, partners, shapes=(None, None)):
        """The pairs' direct distances (`shapes`: the windows' shapes of
        both series, as window_shapes gives them, or None)."""
        d = backend.ready().pair_distances(self.own, self.other, windows, partners, self.m, self.normalize, self.p,
                                           *shapes)
        if self.constant is not None and len(d):
            own, other = self.constant[0][windows], self.constant[1][partners]
            ruled = (own | other) & np.isfinite(d)
            d[ruled] = np.where(own[ruled] & other[ruled], 0.0, math.sqrt(self.m))
        return d

    def uncertainty(self, windows, partners, distance):
        """How far a tile's distance for these pairs can lie from the direct one."""
        m, bands = self.m, rounding_bands()
        if self.normalize:
            return m * bands["z_band"] / np.maximum(distance, np.sqrt(2 * m * bands["z_refine_below"]))
        gap = self.own_stats[0, windows] - self.other_stats[0, partners]
        scale = power_scale(self.own_stats[1, windows] + self.other_stats[1, partners] + m * gap * gap, self.p, m)
        # A tile's sum of terms lies within raw_band / 2 of the pair's scale;
        # at the distance d = sum^(1/p) that moves d by at most that over
        # d^(p - 1), and below raw_refine_below of the scale tiles give the
        # direct value.
        floor = np.maximum(distance, (bands["raw_refine_below"] * scale) ** (1.0 / self.p))
        if self.p == 1.0:
            return 0.5 * bands["raw_band"] * scale
        lever = floor if self.p == 2.0 else floor ** (self.p - 1.0)
        # Two equal constant windows have scale 0 and distance exactly 0.
        return np.divide(0.5 * bands["raw_band"] * scale, lever, out=np.zeros_like(scale), where=lever > 0)

    def merge(self, P, I, start, distance, index, exact=False, windows=None):
        """`exact`: the new distances and those in P are all direct values,
        so they are compared as they stand. `windows`: the windows P and I
        hold, where they are not those from `start` on (a profile's values
        taken out at those windows)."""
        part = slice(start, start + len(distance))
        current, current_index = P[part], I[part]
        new, old = index >= 0, current_index >= 0
        both = np.flatnonzero(new & old)
        if exact:
            better = new & ~old
            better[both[beats(distance[both], index[both], current[both], current_index[both])]] = True
            current[better], current_index[better] = distance[better], index[better]
            return
        windows = start + both if windows is None else windows[both]
        margin = (self.uncertainty(windows, index[both], distance[both])
                  + self.uncertainty(windows, current_index[both], current[both]))
        gap = distance[both] - current[both]
        better = new & ~old
        better[both[gap < -margin]] = True
        near_at = np.abs(gap) <= margin
        near = both[near_at]
        if near.size:
            mine = self.direct(windows[near_at], index[near])
            theirs = self.direct(windows[near_at], current_index[near])
            current[near] = theirs
            better[near[(mine < theirs) | ((mine == theirs) & (index[near] < current_index[near]))]] = True
            distance = distance.copy()
            distance[near] = mine
        current[better] = distance[better]
        current_index[better] = index[better]

    def finish(self, P, I, threads=1):
        """The direct distance of every window to its partner, split over
        the threads (the kernel lets go of the interpreter; each pair's value
        is the same in any split)."""
        has = np.flatnonzero(I >= 0)
        shapes = self.shapes(threads) if len(has) else (None, None)
        parts = min(threads, len(has) // FINISH_PAIRS_PER_THREAD)
        if parts <= 1:
            P[has] = self.direct(has, I[has], shapes)
            return
        pieces = np.array_split(has, parts)
        with ThreadPoolExecutor(max_workers=parts, thread_name_prefix="velorin") as pool:
            for piece, values in zip(pieces, pool.map(lambda w: self.direct(w, I[w], shapes), pieces)):
                P[piece] = values

    def shapes(self, threads):
        """The windows' shapes of both series for their final distances, where
        windows are long enough for that to pay (a pair then takes one pass
        over its windows instead of three; the same bits); else (None, None)."""
        m = self.m
        windows = max(len(self.own), len(self.other)) - m + 1
        if not self.normalize or m < SHAPED_FINISH_MIN_M or windows > SHAPED_FINISH_MAX_WINDOWS:
            return None, None
        own = window_shapes_on_threads(self.own, m, threads)
        return own, own if self.other is self.own else window_shapes_on_threads(self.other, m, threads)


def window_shapes_on_threads(T, m, threads):
    """window_shapes of T, its windows split over the threads (a window's
    shape comes from its values alone, so the split changes no bit)."""
    v, L = backend.ready(), len(T) - m + 1
    parts = max(1, min(threads, L // FINISH_PAIRS_PER_THREAD))
    if parts == 1:
        return v.window_shapes(T, m)
    cuts = np.linspace(0, L, parts + 1).astype(np.int64)
    with ThreadPoolExecutor(max_workers=parts, thread_name_prefix="velorin") as pool:
        return np.concatenate(list(pool.map(lambda k: v.window_shapes(T[cuts[k] : cuts[k + 1] + m - 1], m),
                                            range(parts))), axis=1)


def beats(distance, index, current, current_index):
    """Where a partner at a direct distance beats the one a profile holds,
    compared as they stand: nearer, or as near and smaller."""
    return (distance < current) | ((distance == current) & (index < current_index))


def is_dask_client(client):
    try:
        from distributed import Client
    except ImportError:
        return False
    return isinstance(client, Client)


# Blocks of rows that visit only the pairs right of their zone have at least
# this many rows (the last may have fewer).
UPPER_MIN_BLOCK_ROWS = 16
# Such joins run one block per thread, or this many with a progress bar.
PROGRESS_STEPS = 8


def upper_blocks(rows, m, count):
    """About `count` blocks of rows with about equal numbers of pairs: a row's
    pairs lie right of its zone, so the early rows have the most."""
    zone = backend.ready().exclusion_half_width(m)
    pairs_before = np.cumsum(np.maximum(0, rows - np.arange(rows) - zone - 1))
    if rows == 0 or pairs_before[-1] == 0:
        return [(0, rows)] if rows else []
    cuts = np.searchsorted(pairs_before, pairs_before[-1] * np.arange(1, count) / count) + 1
    edges = sorted({0, rows, *(int(c) for c in cuts if UPPER_MIN_BLOCK_ROWS <= c <= rows - UPPER_MIN_BLOCK_ROWS)})
    return list(zip(edges, edges[1:]))


def run_on_threads(tiles, A, B, m, normalize, threads, absorb, deadline=None, clock=time.monotonic, work=None,
                   in_flight=TILES_IN_FLIGHT_PER_WORKER):
    """Every tile on a pool of `threads` threads, the main thread waiting in
    short steps so that Ctrl-C reaches it; one thread too, so that even a
    long tile can be interrupted. `tiles` may be any iterable, drawn as
    workers free up. With a deadline (a `clock()` value) the tiles
    still running then are asked to stop and dropped: returns whether every
    tile was absorbed. `work(A, B, m, normalize, tile, stop)` scores a tile
    (run_tile unless given); `in_flight` tiles per thread are submitted ahead."""
    work = work or run_tile
    stop = backend.ready().StopFlag()
    pool = ThreadPoolExecutor(max_workers=threads, thread_name_prefix="velorin")
    remaining = iter(tiles)
    pending = set()
    exhausted = False

    def submit_next():
        nonlocal exhausted
        if deadline is not None and clock() >= deadline:
            return
        tile = next(remaining, None)
        if tile is None:
            exhausted = True
        else:
            pending.add(pool.submit(work, A, B, m, normalize, tile, stop))

    try:
        for _ in range(in_flight * threads):
            submit_next()
        while pending:
            timeout = 0.2 if deadline is None else min(0.2, max(0.0, deadline - clock()))
            done, _ = wait(pending, timeout=timeout, return_when=FIRST_COMPLETED)
            for future in done:
                pending.discard(future)
                absorb(*future.result())
                submit_next()
            if deadline is not None and pending and clock() >= deadline:
                stop.set()
                for future in pending:
                    future.cancel()
                return False
        return exhausted
    except BaseException:
        stop.set()
        for future in pending:
            future.cancel()
        raise
    finally:
        pool.shutdown(wait=False, cancel_futures=True)


def run_on_dask(tiles, A, B, m, normalize, client, absorb, work=None, in_flight=TILES_IN_FLIGHT_PER_WORKER):
    """Every tile on the cluster, `in_flight` per worker thread."""
    work = work or run_tile
    from distributed import as_completed

    # Keys of our own (hash=False): a later join of the same data must not
    # share, and so lose, data that this one releases when it ends.
    shipped_A, shipped_B = client.scatter([A, B], broadcast=True, hash=False)
    capacity = in_flight * max(1, sum(client.nthreads().values()))
    remaining = iter(tiles)
    running = as_completed()
    outstanding = set()

    def submit_next():
        tile = next(remaining, None)
        if tile is not None:
            future = client.submit(work, shipped_A, shipped_B, m, normalize, tile, pure=False)
            outstanding.add(future)
            running.add(future)

    try:
        for _ in range(capacity):
            submit_next()
        for future in running:
            outstanding.discard(future)
            result = future.result()
            future.release()
            absorb(*result)
            submit_next()
    except BaseException:
        client.cancel(list(outstanding))
        raise


def nearer(left_P, left_I, right_P, right_I):
    """Per window the nearer of its left and right neighbours; on a tie the
    left one, whose index is the smaller."""
    right = (right_P < left_P) | ((left_I < 0) & (right_I >= 0))
    return np.where(right, right_P, left_P), np.where(right, right_I, left_I)


# The bar's line until the first tiles of every worker are in: the first
# tile comes in when every worker's is nearly done, so a rate taken from it
# alone put the remaining time workers-fold too long.
_WARMING_UP = "{desc}: {percentage:3.0f}%|{bar}| {n_fmt}/{total_fmt} {unit}s [{elapsed}<?]"


class ProgressBar:
    """A tqdm bar on standard error that names no remaining time until every
    worker has delivered, then takes the mean rate since the start (not a
    moving one, which the first tiles of all workers at once would swing)."""

    def __init__(self, total, unit, desc, enabled, workers, initial=0):
        from tqdm import tqdm

        workers = max(1, int(workers))
        self.workers = workers + initial  # the remaining time shows once each has delivered
        self.bar = tqdm(total=total, unit=unit, file=sys.stderr, disable=not enabled, desc=desc, smoothing=0,
                        initial=initial, bar_format=_WARMING_UP if workers > 1 else None)

    def update(self, n=1):
        self.bar.update(n)
        if not self.bar.disable and self.bar.bar_format is not None and self.bar.n >= self.workers:
            self.bar.bar_format = None
            self.bar.refresh()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        if not self.bar.disable:
            self.bar.bar_format = None  # the last line with its mean rate
        self.bar.close()
        return False


def workers_of(threads, client):
    """How many tiles run at once: the threads, or a dask cluster's."""
    if client is None:
        return threads
    try:
        return sum(client.nthreads().values())
    except Exception:  # a progress bar is no reason to fail the join
        return 1


def tiled_join(TA, TB, m, normalize, threads, progress, client, tile_size, exclusion, left_right=False,
               deadline=None, clock=time.monotonic, p=2.0, checkpoint=None, checkpoint_every=None, constant=(None, None)):
    """(P, I) of the join, or with left_right (a self-join only)
    (P, I, left_P, left_I, right_P, right_I). With a deadline (threads only)
    the tiles still running then are dropped, and the result holds what the
    others found. With `checkpoint` (a path) the merged state of the tiles
    done is saved there every `checkpoint_every` seconds, when the join stops
    on an error or Ctrl-C, and at its end; a join started again with the
    same series, window and options goes on from it (its tiling included).

    A self-join's tiles hold the pairs (i, j) with j > i + exclusion: a row's
    best is its nearest window to the right, a column's its nearest to the
    left, so the two sides come from the same walk and cost only their merge.
    `constant`: the caller's constant windows of TA and of TB (boolean masks
    or None), constant as well as those without a shape.
    """
    self_join = TB is None
    rows = len(TA) - m + 1
    cols = rows if self_join else len(TB) - m + 1
    on_threads = client is None and deadline is None
    size = check_tile_size(tile_size, rows, cols, self_join, threads if on_threads else None, progress)
    saved = None
    if checkpoint is not None:
        from ._checkpoints import EVERY, Checkpoint, series_digest

        key = {"series": series_digest(TA, TB), "m": int(m), "normalize": bool(normalize), "p": float(p),
               "exclusion": int(exclusion), "left_right": bool(left_right)}
        if any(mask is not None for mask in constant):
            key["constant"] = series_digest(*(None if mask is None else mask.astype(np.float64) for mask in constant))
        checkpoint = Checkpoint(checkpoint, key, EVERY if checkpoint_every is None else checkpoint_every, clock)
        saved = checkpoint.load()
        if saved is not None:
            size = int(saved["tile_size"])
    local = threads if on_threads else 1
    A = prepare(TA, m, local).with_constant(constant[0])
    B = None if self_join else prepare(TB, m, local).with_constant(constant[1])
    ruled = any(mask is not None for mask in constant)
    # A zone other than the kernels' own is given to every tile as its first diagonal.
    first_diagonal = 0 if not self_join or exclusion == backend.ready().exclusion_half_width(m) else int(exclusion) + 1
    tiles = plan_tiles(rows, cols, size, self_join, exclusion, first_diagonal)

    def empty():
        return np.full(rows, np.inf), np.full(rows, -1, dtype=np.int64)

    P, I = empty()
    left_P, left_I = empty() if left_right else (P, I)
    done = np.zeros(len(tiles), dtype=bool)
    if saved is not None:
        if saved["done"].shape != done.shape or saved["P"].shape != P.shape:
            raise ValueError(f"checkpoint {checkpoint.path} does not fit this join: remove it or give another path")
        done[:] = saved["done"]
        P[:], I[:] = saved["P"], saved["I"]
        if left_right:
            left_P[:], left_I[:] = saved["left_P"], saved["left_I"]
    rows_merger = Merger(TA, TA if self_join else TB, A, A if self_join else B, m, normalize, p, ruled)
    columns_merger = Merger(TA, TA, A, A, m, normalize, p, ruled)
    work = run_tile if p == 2.0 else functools.partial(run_tile, p=p)
    number = {tile: k for k, tile in enumerate(tiles)}

    def save():
        state = {"done": done, "tile_size": np.array(size), "P": P, "I": I}
        if left_right:
            state.update(left_P=left_P, left_I=left_I)
        checkpoint.save(state)

    resumed = int(done.sum())
    label = f"matrix profile (resumed: {resumed:,} of {len(tiles):,} tiles)" if saved is not None else "matrix profile"
    with ProgressBar(len(tiles), "tile", label, progress, workers_of(threads, client), initial=resumed) as bar:

        def absorb(tile, result):
            row_distance, row_index, col_distance, col_index = result
            # Whole or not at all: a saved state must hold each tile it names.
            with hold_interrupt():
                rows_merger.merge(P, I, tile[0], row_distance, row_index)
                if self_join:
                    columns_merger.merge(left_P, left_I, tile[2], col_distance, col_index)
                done[number[tile]] = True
            bar.update()
            if checkpoint is not None and checkpoint.due():
                save()

        # The largest tiles first (a self-join's tiles on the diagonal hold
        # half the pairs), so that the threads run out of work together; the
        # order changes no result.
        todo = sorted((tile for tile, finished in zip(tiles, done) if not finished), key=tile_pairs, reverse=True)
        try:
            if client is not None:
                run_on_dask(todo, A, B, m, normalize, client, absorb, work)
            else:
                run_on_threads(todo, A, B, m, normalize, threads, absorb, deadline, clock, work)
        except BaseException:
            if checkpoint is not None:
                save()
            raise
        if checkpoint is not None:
            save()
    finishing = threads if on_threads and threads else 1
    rows_merger.finish(P, I, finishing)
    if not left_right:
        return P, I
    columns_merger.finish(left_P, left_I, finishing)
    return (*nearer(left_P, left_I, P, I), left_P, left_I, P, I)
