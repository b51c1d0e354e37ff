"""The k nearest windows of every window, split into blocks of rows."""

from __future__ import annotations

import math
import sys
from typing import Any

import numpy as np

from . import backend
from .tiling import run_on_dask, run_on_threads
from .windows import prepare

# Rows per block: each block starts its diagonals from direct values (m per
# column), so blocks much longer than the window keep that start cheap; the
# result never depends on the blocking.
MIN_BLOCK_ROWS = 16
MAX_BLOCK_ROWS = 4096


def _run_block(A: Any, B: Any, m: int, normalize: bool, block: tuple[int, int, int], stop: Any = None) -> Any:
    """One block of rows; also the task shipped to dask workers. A self-join
    visits each pair once and returns the rows' and the columns' lists."""
    r0, r1, k = block
    if B is None:
        row_P, row_I, first, col_P, col_I = backend.ready().nearest_neighbours_upper(A.filled, A.stats, A.kind, m, k,
                                                                                     r0, r1, normalize, stop)
        return [(r0, row_P, row_I), (first, col_P, col_I)]
    return [(r0, *backend.ready().nearest_neighbours_rows(A.filled, A.stats, A.kind, B.filled, B.stats, B.kind, m,
                                                          k, r0, r1, normalize, False, stop))]


def _self_blocks(rows: int, m: int, size: int, k: int) -> list[tuple[int, int, int]]:
    """Blocks of at most `size` rows with about equal numbers of pairs: a row's
    pairs lie right of its zone, so the early rows have the most."""
    zone = math.ceil(m / 4)
    pairs_after = [max(0, rows - r - zone - 1) for r in range(rows)]
    share = max(1, sum(pairs_after) // max(1, math.ceil(rows / size)))
    blocks, r0, pairs = [], 0, 0
    for r in range(rows):
        pairs += pairs_after[r]
        if r + 1 - r0 >= size or (pairs >= share and r + 1 - r0 >= MIN_BLOCK_ROWS):
            blocks.append((r0, r + 1, k))
            r0, pairs = r + 1, 0
    if r0 < rows:
        blocks.append((r0, rows, k))
    return blocks


def _merge(P: np.ndarray, I: np.ndarray, first: int, block_P: np.ndarray, block_I: np.ndarray) -> None:
    """Each window's nearest of its current list and a block's, by distance,
    ties to the smaller window (a pair reaches a window from one block only)."""
    last = first + len(block_P)
    both_P = np.concatenate([P[first:last], block_P], axis=1)
    both_I = np.concatenate([I[first:last], block_I], axis=1)
    # A missing partner (-1) sorts last: its distance is inf and no real partner's is.
    order = np.lexsort((np.where(both_I < 0, np.iinfo(np.int64).max, both_I), both_P), axis=1)[:, :P.shape[1]]
    P[first:last] = np.take_along_axis(both_P, order, axis=1)
    I[first:last] = np.take_along_axis(both_I, order, axis=1)


def check_k(k: Any) -> int:
    if isinstance(k, bool) or not isinstance(k, (int, np.integer)):
        raise TypeError(f"k must be a positive integer (how many nearest windows), got {k!r}")
    if k < 1:
        raise ValueError(f"k must be at least 1, got {k}")
    return int(k)


def nearest_join(TA: np.ndarray, TB: np.ndarray | None, m: int, normalize: bool, k: int, threads: int,
                 progress: bool, client: Any, tile_size: int | None) -> tuple[np.ndarray, np.ndarray]:
    """(P, I) of shape (windows of TA, k): each window's k nearest windows."""
    rows = len(TA) - m + 1
    if tile_size is None:
        block = max(MIN_BLOCK_ROWS, min(MAX_BLOCK_ROWS, math.ceil(rows / (4 * threads))))
    else:
        if isinstance(tile_size, bool) or not isinstance(tile_size, (int, np.integer)):
            raise TypeError(f"tile_size must be an integer, got {tile_size!r}")
        if tile_size < MIN_BLOCK_ROWS:
            raise ValueError(f"tile_size must be at least {MIN_BLOCK_ROWS} with k > 1, got {tile_size}")
        block = int(tile_size)
    A = prepare(TA, m)
    B = None if TB is None else prepare(TB, m)
    P = np.full((rows, k), np.inf)
    I = np.full((rows, k), -1, dtype=np.int64)
    if B is None and tile_size is None:
        blocks = _self_blocks(rows, m, block, k)
    else:
        blocks = [(r0, min(r0 + block, rows), k) for r0 in range(0, rows, block)]

    from tqdm import tqdm

    with tqdm(total=len(blocks), unit="block", file=sys.stderr, disable=not progress,
              desc=f"{k} nearest windows") as bar:

        def absorb(*lists: tuple[int, np.ndarray, np.ndarray]) -> None:
            for first, block_P, block_I in lists:
                _merge(P, I, first, block_P, block_I)
            bar.update()

        if client is not None:
            run_on_dask(blocks, A, B, m, normalize, client, absorb, work=_run_block)
        else:
            run_on_threads(blocks, A, B, m, normalize, threads, absorb, work=_run_block)
    return P, I
