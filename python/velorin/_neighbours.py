"""The k nearest windows of every window, split into blocks of rows."""

from __future__ import annotations

import functools
import math
import threading
from collections.abc import Iterator
from typing import Any

import numpy as np

from . import _backend as backend
from ._tiling import PROGRESS_STEPS, ProgressBar, run_on_dask, run_on_threads, upper_blocks, workers_of
from ._windows import prepare

# Rows per block: each block starts its diagonals from direct values (m per
# column), so blocks much longer than the window keep that start cheap; the
# result never depends on the blocking.
MIN_BLOCK_ROWS = 16
MAX_BLOCK_ROWS = 4096


def _run_block(A: Any, B: Any, m: int, normalize: bool, block: tuple[Any, ...], stop: Any = None,
               p: float = 2.0, zone: int = -1) -> Any:
    """One block of rows; also the task shipped to dask workers. A self-join
    visits each pair once and returns the rows' and the columns' lists; it is
    given each window's k-th distance known so far (an array, or a function
    that reads it when the block starts), which spares it every pair beyond.
    `zone`: a self-join's exclusion zone (-1: the default)."""
    r0, r1, k = block[:3]
    if B is None:
        levels = block[3]() if callable(block[3]) else block[3]
        row_P, row_I, first, col_P, col_I = backend.ready().nearest_neighbours_upper(A.filled, A.stats, A.kind, m, k,
                                                                                     r0, r1, levels, normalize, stop,
                                                                                     p, zone)
        return [(r0, row_P, row_I), (first, col_P, col_I)]
    return [(r0, *backend.ready().nearest_neighbours_rows(A.filled, A.stats, A.kind, B.filled, B.stats, B.kind, m,
                                                          k, r0, r1, normalize, False, stop, p))]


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


def check_k(k: Any, windows: int) -> int:
    """k, refused past the number of windows a row can be joined with: the
    lists are windows x k, and no row has more partners than that."""
    if isinstance(k, bool) or not isinstance(k, (int, np.integer)):
        raise TypeError(f"k must be a positive integer (how many nearest windows), got {k!r}")
    if k < 1:
        raise ValueError(f"k must be at least 1, got {k}")
    if k > windows:
        raise ValueError(f"k must be at most the number of windows ({windows}), got {k}")
    return int(k)


def nearest_join(TA: np.ndarray, TB: np.ndarray | None, m: int, normalize: bool, k: int, threads: int,
                 progress: bool, client: Any, tile_size: int | None, sides: bool = False, p: float = 2.0,
                 zone: int = -1, constant: tuple[Any, Any] = (None, None)) -> Any:
    """(P, I) of shape (windows of TA, k): each window's k nearest windows.
    With `sides` (a self-join): ((P, I) of the k nearest earlier windows,
    (P, I) of the k nearest later ones)."""
    rows = len(TA) - m + 1
    if tile_size is None:
        block = max(MIN_BLOCK_ROWS, min(MAX_BLOCK_ROWS, math.ceil(rows / (4 * threads))))
    else:
        if isinstance(tile_size, bool) or not isinstance(tile_size, (int, np.integer)):
            raise TypeError(f"tile_size must be an integer, got {tile_size!r}")
        if tile_size < MIN_BLOCK_ROWS:
            raise ValueError(f"tile_size must be at least {MIN_BLOCK_ROWS} with k > 1, got {tile_size}")
        block = int(tile_size)
    local = threads if client is None else 1
    A = prepare(TA, m, local).with_constant(constant[0])
    B = None if TB is None else prepare(TB, m, local).with_constant(constant[1])
    P = np.full((rows, k), np.inf)
    I = np.full((rows, k), -1, dtype=np.int64)
    if sides:  # P, I: the earlier side; these, the later
        later_P, later_I = P.copy(), I.copy()
    if B is None and tile_size is None:
        # A block starts every window's list afresh, and most of a list's
        # offers come early, while its k-th best is still poor: one block per
        # thread costs least (measured: k = 4 at n = 2^15 took 1.4x k = 1 in one
        # block, 1.6-1.9x in five); a progress bar is given a few per thread
        # to count.
        edges = upper_blocks(rows, m, threads * (PROGRESS_STEPS if progress else 1))
    else:
        edges = [(r0, min(r0 + block, rows)) for r0 in range(0, rows, block)]
    merging = threading.Lock()

    def levels_now() -> np.ndarray:
        # A block spares every pair beyond both windows' level: with two
        # sides, the larger of their k-th distances serves both.
        with merging:
            return np.maximum(P[:, -1], later_P[:, -1]) if sides else P[:, -1].copy()

    def blocks() -> Iterator[tuple[Any, ...]]:
        # Drawn as workers free up: a thread reads the levels when its block
        # starts, a dask task is sent those of the moment it is submitted.
        for r0, r1 in edges:
            yield (r0, r1, k, levels_now if client is None else levels_now())

    with ProgressBar(len(edges), "block", f"{k} nearest windows", progress, workers_of(threads, client)) as bar:

        def absorb(*lists: tuple[int, np.ndarray, np.ndarray]) -> None:
            with merging:
                if sides:
                    # A self-join block's lists: its rows' (partners after
                    # them) and its columns' (partners before them).
                    (r0, row_P, row_I), (first, col_P, col_I) = lists
                    _merge(later_P, later_I, r0, row_P, row_I)
                    _merge(P, I, first, col_P, col_I)
                else:
                    for first, block_P, block_I in lists:
                        _merge(P, I, first, block_P, block_I)
            bar.update()

        work = _run_block if p == 2.0 and zone < 0 else functools.partial(_run_block, p=p, zone=zone)
        if client is not None:
            run_on_dask(blocks(), A, B, m, normalize, client, absorb, work=work, in_flight=1)
        else:
            run_on_threads(blocks(), A, B, m, normalize, threads, absorb, work=work, in_flight=1)
    return ((P, I), (later_P, later_I)) if sides else (P, I)
