"""Joins split into tiles of the pairwise matrix, run on threads or on a dask
cluster, and merged into a profile with nearest-neighbour indices.

Tiles are submitted as workers free up (a couple per worker in flight), and
each result is merged and dropped as soon as it arrives, so a join's memory
is its result plus a few tiles whatever the thread count or cluster. Ctrl-C
cancels the tiles not yet started, asks the running ones to stop (they check
between bands of rows) and returns at once, without waiting for them.
"""

import math
import sys
from concurrent.futures import FIRST_COMPLETED, ThreadPoolExecutor, wait

import numpy as np

from . import backend
from .windows import prepare

# Limits that keep a join's plan sane: beyond them a plan spends its time and
# memory on bookkeeping rather than on pairs.
MAX_THREADS = 256
MIN_TILE_SIZE = 8
MAX_TILES = 1_000_000
TILES_IN_FLIGHT_PER_WORKER = 2


def default_tile_size(windows):
    # Large tiles amortise each tile's start (direct dot products, fresh
    # bests); enough of them keep every thread busy to the end.
    return int(min(16384, max(1024, math.ceil(windows / 8))))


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


def check_tile_size(tile_size, rows, cols, self_join):
    if tile_size is None:
        return default_tile_size(max(rows, cols))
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


def plan_tiles(rows, cols, size, self_join, exclusion):
    """(r0, r1, c0, c1) of every tile holding at least one scored pair."""
    tiles = []
    for r0 in range(0, rows, size):
        r1 = min(r0 + size, rows)
        for c0 in range(r0 if self_join else 0, cols, size):
            c1 = min(c0 + size, cols)
            if self_join and c1 - 1 <= r0 + exclusion:
                continue  # every pair of the tile lies in the exclusion zone
            tiles.append((r0, r1, c0, c1))
    return tiles


def run_tile(A, B, m, normalize, tile, stop=None):
    """One tile; also the task shipped to dask workers (it starts their backend).
    A and B are PreparedSeries (B is None in a self-join)."""
    v = backend.ready()
    r0, r1, c0, c1 = tile
    if B is None:
        return tile, v.selfjoin_tile(A.filled, A.stats, A.kind, m, r0, r1, c0, c1, normalize, stop)
    return tile, v.abjoin_tile(A.filled, A.stats, A.kind, B.filled, B.stats, B.kind, m, r0, r1, c0, c1,
                               normalize, stop)


def merge(P, I, start, distance, index):
    """Smallest distance wins; on a tie the smaller partner index."""
    part = slice(start, start + len(distance))
    current, current_index = P[part], I[part]
    better = (distance < current) | (
        (distance == current) & (index >= 0) & ((current_index < 0) | (index < current_index))
    )
    current[better] = distance[better]
    current_index[better] = index[better]


def is_dask_client(client):
    try:
        from distributed import Client
    except ImportError:
        return False
    return isinstance(client, Client)


def run_on_threads(tiles, A, B, m, normalize, threads, absorb):
    """Every tile on a pool of `threads` threads, the main thread waiting in
    short steps so that Ctrl-C reaches it; one thread too, so that even a
    long tile can be interrupted."""
    stop = backend.ready().StopFlag()
    pool = ThreadPoolExecutor(max_workers=threads, thread_name_prefix="velorin")
    remaining = iter(tiles)
    pending = set()

    def submit_next():
        tile = next(remaining, None)
        if tile is not None:
            pending.add(pool.submit(run_tile, A, B, m, normalize, tile, stop))

    try:
        for _ in range(TILES_IN_FLIGHT_PER_WORKER * threads):
            submit_next()
        while pending:
            done, _ = wait(pending, timeout=0.2, return_when=FIRST_COMPLETED)
            for future in done:
                pending.discard(future)
                absorb(*future.result())
                submit_next()
    except BaseException:
        stop.set()
        for future in pending:
            future.cancel()
        raise
    finally:
        pool.shutdown(wait=False, cancel_futures=True)


def run_on_dask(tiles, A, B, m, normalize, client, absorb):
    """Every tile on the cluster, a couple per worker thread in flight."""
    from distributed import as_completed

    shipped_A, shipped_B = client.scatter([A, B], broadcast=True)
    capacity = TILES_IN_FLIGHT_PER_WORKER * max(1, sum(client.nthreads().values()))
    remaining = iter(tiles)
    running = as_completed()
    outstanding = set()

    def submit_next():
        tile = next(remaining, None)
        if tile is not None:
            future = client.submit(run_tile, shipped_A, shipped_B, m, normalize, tile, pure=False)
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


def tiled_join(TA, TB, m, normalize, threads, progress, client, tile_size, exclusion):
    self_join = TB is None
    rows = len(TA) - m + 1
    cols = rows if self_join else len(TB) - m + 1
    size = check_tile_size(tile_size, rows, cols, self_join)
    A = prepare(TA, m)
    B = None if self_join else prepare(TB, m)
    tiles = plan_tiles(rows, cols, size, self_join, exclusion)

    P = np.full(rows, np.inf)
    I = np.full(rows, -1, dtype=np.int64)

    from tqdm import tqdm

    with tqdm(total=len(tiles), unit="tile", file=sys.stderr, disable=not progress, desc="matrix profile") as bar:

        def absorb(tile, result):
            row_distance, row_index, col_distance, col_index = result
            merge(P, I, tile[0], row_distance, row_index)
            if self_join:
                merge(P, I, tile[2], col_distance, col_index)
            bar.update()

        if client is not None:
            run_on_dask(tiles, A, B, m, normalize, client, absorb)
        else:
            run_on_threads(tiles, A, B, m, normalize, threads, absorb)
    return P, I
