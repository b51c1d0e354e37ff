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
    """One block of rows; also the task shipped to dask workers."""
    r0, r1, k = block
    other = A if B is None else B
    return (r0, r1), backend.ready().nearest_neighbours_rows(A.filled, A.stats, A.kind, other.filled, other.stats,
                                                             other.kind, m, k, r0, r1, normalize, B is None, stop)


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
    blocks = [(r0, min(r0 + block, rows), k) for r0 in range(0, rows, block)]

    from tqdm import tqdm

    with tqdm(total=len(blocks), unit="block", file=sys.stderr, disable=not progress,
              desc=f"{k} nearest windows") as bar:

        def absorb(done: tuple[int, int], result: tuple[np.ndarray, np.ndarray]) -> None:
            r0, r1 = done
            P[r0:r1], I[r0:r1] = result
            bar.update()

        if client is not None:
            run_on_dask(blocks, A, B, m, normalize, client, absorb, work=_run_block)
        else:
            run_on_threads(blocks, A, B, m, normalize, threads, absorb, work=_run_block)
    return P, I
