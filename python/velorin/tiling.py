"""Joins split into tiles of the pairwise matrix, run on threads or on a dask
cluster, and merged into a profile with nearest-neighbour indices."""

import math
import sys
from concurrent.futures import ThreadPoolExecutor, as_completed

import numpy as np

from . import backend
from .windows import prepare


def default_tile_size(windows):
    # Large tiles amortise each tile's start (direct dot products, fresh
    # bests); enough of them keep every thread busy to the end.
    return int(min(16384, max(1024, math.ceil(windows / 8))))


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


def run_tile(A, B, m, normalize, tile):
    """One tile; also the task shipped to dask workers (it starts their backend).
    A and B are PreparedSeries (B is None in a self-join)."""
    v = backend.ready()
    r0, r1, c0, c1 = tile
    if B is None:
        return tile, v.selfjoin_tile(A.filled, A.stats, A.kind, m, r0, r1, c0, c1, normalize)
    return tile, v.abjoin_tile(A.filled, A.stats, A.kind, B.filled, B.stats, B.kind, m, r0, r1, c0, c1, normalize)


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


def tiled_join(TA, TB, m, normalize, threads, progress, client, tile_size, exclusion):
    self_join = TB is None
    rows = len(TA) - m + 1
    cols = rows if self_join else len(TB) - m + 1
    A = prepare(TA, m)
    B = None if self_join else prepare(TB, m)
    size = tile_size or default_tile_size(max(rows, cols))
    tiles = plan_tiles(rows, cols, size, self_join, exclusion)

    P = np.full(rows, np.inf)
    I = np.full(rows, -1, dtype=np.int64)

    def absorb(tile, result):
        row_distance, row_index, col_distance, col_index = result
        merge(P, I, tile[0], row_distance, row_index)
        if self_join:
            merge(P, I, tile[2], col_distance, col_index)

    from tqdm import tqdm

    with tqdm(total=len(tiles), unit="tile", file=sys.stderr, disable=not progress, desc="matrix profile") as bar:
        if client is not None:
            from distributed import as_completed as dask_completed

            shipped_A, shipped_B = client.scatter([A, B], broadcast=True)
            futures = [
                client.submit(run_tile, shipped_A, shipped_B, m, normalize, tile, pure=False)
                for tile in tiles
            ]
            for future in dask_completed(futures):
                absorb(*future.result())
                bar.update()
        elif threads == 1:
            for tile in tiles:
                absorb(*run_tile(A, B, m, normalize, tile))
                bar.update()
        else:
            with ThreadPoolExecutor(max_workers=threads) as pool:
                futures = [pool.submit(run_tile, A, B, m, normalize, t) for t in tiles]
                for future in as_completed(futures):
                    absorb(*future.result())
                    bar.update()
    return P, I
