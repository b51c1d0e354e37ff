"""Partners proposed along pieces of the pairwise matrix, for the anytime
join's first pass.

Neighbouring windows have neighbouring nearest neighbours: when windows i
and j match, i + k and j + k usually match too, for k up to a good part of a
window's length either way. So a pair found for one window is followed along
its diagonal with a carried dot product (a few operations a pair, where a
direct distance costs a window's length), and each window's best-scoring
partner on the way is proposed. A proposal is only a proposal: the caller
measures each with a direct distance, so every value kept is an upper bound.

A piece is a run of consecutive diagonals over a run of rows, as the kernel
takes them: rows of (first row, first diagonal, diagonals, rows).
"""

from __future__ import annotations

import itertools
from collections import deque
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import _backend as backend
from ._windows import GAP

# The pieces are split into up to PARTS fixed parts, run on the threads and
# merged in a fixed order (ties to the smaller partner, as in the kernel), so
# that the proposals do not depend on the thread count; a part holds at least
# PART_CELLS_PER_WINDOW pairs per window of the series, since each part also
# copies and merges whole-series arrays.
PARTS = 16
PART_CELLS_PER_WINDOW = 8
# Bytes of part copies in flight at once (two arrays of 8 bytes a window
# each): on a series of 10^8 points one part at a time.
PART_MEMORY = 2**30


class Proposals:
    """The scores the walks compare, from each window's values shifted by the
    series' mean (so that the carried sums stay small) and statistics:
    z-normalized, its correlation; `raw`, minus its squared Euclidean
    distance (windows without a gap are all partners then, flat ones too)."""

    def __init__(self, A, m, threads, raw=False):
        L = len(A.kind)
        self.m, self.threads, self.L, self.raw = m, threads, L, raw
        offset = float(np.mean(A.filled))
        stats, kind = A.stats, A.kind
        self.centred, self.mean = A.filled - offset, stats[0] - offset
        self.inv_norm = np.full(L, np.nan)
        self.squares = None
        if raw:
            # The sum of squares about the shift: the centred one plus m times
            # the mean's distance from it.
            self.squares = np.full(L, np.nan)
            valid = kind != GAP
            self.squares[valid] = stats[1][valid] + m * self.mean[valid] ** 2
            return
        ordinary = (kind == 0) & (stats[1] > 0)
        self.inv_norm[ordinary] = 1.0 / np.sqrt(stats[1][ordinary])

    def score_of(self, P):
        """Scores of the distances P, -inf where there is none."""
        score = np.full(self.L, -np.inf)
        finite = np.isfinite(P)
        score[finite] = -P[finite] ** 2 if self.raw else 1.0 - P[finite] ** 2 / (2.0 * self.m)
        return score

    def along(self, pieces, best, partner):
        """(best, partner) with every better-scoring pair of the pieces taken."""
        pieces = np.ascontiguousarray(pieces, dtype=np.int64).reshape(-1, 4)
        if len(pieces) == 0:
            return best, partner
        walk = backend.ready().diagonal_candidates
        count = int(min(PARTS, len(pieces), max(1, piece_cells(pieces) // (PART_CELLS_PER_WINDOW * self.L))))
        parts = [np.ascontiguousarray(pieces[k]).ravel() for k in np.array_split(np.arange(len(pieces)), count)]

        def propose(part):
            return walk(self.centred, self.mean, self.inv_norm, self.m, part, best, partner, self.squares)

        # Every part starts from the same arrays and its result is taken in
        # as soon as its turn comes, in the parts' order, so that the result
        # does not depend on how many run at once; each one in flight holds a
        # copy of both arrays, so no more run at once than PART_MEMORY allows.
        taken_best, taken_partner = best.copy(), partner.copy()

        def take(found):
            b, j = found
            better = (b > taken_best) | ((b == taken_best) & (j < taken_partner))
            taken_best[better], taken_partner[better] = b[better], j[better]

        workers = min(self.threads, len(parts), max(1, PART_MEMORY // (16 * self.L)))
        if workers <= 1:
            for part in parts:
                take(propose(part))
            return taken_best, taken_partner
        with ThreadPoolExecutor(max_workers=workers, thread_name_prefix="velorin") as pool:
            waiting = iter(parts)
            running = deque(pool.submit(propose, part) for part in itertools.islice(waiting, workers))
            while running:
                found = running.popleft().result()
                part = next(waiting, None)
                if part is not None:
                    running.append(pool.submit(propose, part))
                take(found)
                del found
        return taken_best, taken_partner


def piece_cells(pieces):
    """Pairs in the pieces, as walked (before clipping at the matrix' edges)."""
    return int(np.sum(pieces[:, 2] * pieces[:, 3]))


def merged(row, diagonal, diagonals, rows):
    """The pieces (row, diagonal, diagonals, rows), those with the same
    diagonals whose rows meet or overlap walked as one."""
    row, diagonal, diagonals, rows = (np.asarray(a, dtype=np.int64) for a in (row, diagonal, diagonals, rows))
    keep = (diagonals > 0) & (rows > 0)
    row, diagonal, diagonals, rows = row[keep], diagonal[keep], diagonals[keep], rows[keep]
    if row.size == 0:
        return np.zeros((0, 4), dtype=np.int64)
    # One sort of a key packing (diagonal, diagonals, row): far faster than
    # sorting on three keys, and within 63 bits for any series that fits in
    # memory (diagonals are fewer than 64, rows span under twice the series).
    row0 = int(row.min())
    span, width = int(row.max()) - row0 + 1, int(diagonals.max()) + 1
    order = np.argsort((diagonal * width + diagonals) * span + (row - row0))
    row, diagonal, diagonals, rows = row[order], diagonal[order], diagonals[order], rows[order]
    end = row + rows
    same = np.zeros(len(row), dtype=bool)
    same[1:] = (diagonal[1:] == diagonal[:-1]) & (diagonals[1:] == diagonals[:-1])
    group = np.cumsum(~same) - 1
    # The furthest end so far within each group (groups are runs of the sort;
    # lifting each group above the last makes one running maximum do).
    low = int(end.min())
    lift = group * (int(end.max()) - low + 1)
    reach = np.maximum.accumulate(end - low + lift) - lift + low
    starts = ~same
    starts[1:] |= row[1:] > reach[:-1]
    run = np.cumsum(starts) - 1
    last = np.zeros(run[-1] + 1, dtype=np.int64)
    np.maximum.at(last, run, end)
    first = row[starts]
    return np.column_stack([first, diagonal[starts], diagonals[starts], last - first])


def block_pieces(starts, partners, q, reach, exclusion, L):
    """The pieces that follow each block's match: the block of q windows from
    starts[b] matched at partners[b] (the partner of its first window), every
    alignment within a block either way, `reach` rows before and after."""
    offset = np.asarray(partners, dtype=np.int64) - np.asarray(starts, dtype=np.int64)
    lo, hi = offset - (q - 1), offset + (q - 1)  # the partners' offsets, as diagonals
    e = exclusion + 1
    # Partners after the window: diagonals lo .. hi, rows the block's windows.
    d0 = np.maximum(lo, e)
    right = (d0 <= hi, starts - reach, d0, hi - d0 + 1, np.full(len(starts), q + 2 * reach))
    # Partners before it: the pair (j, i) lies on diagonal i - j, at row j, so
    # each diagonal's rows shift with it; the piece covers them all.
    d1 = np.maximum(-hi, e)
    left = (d1 <= -lo, starts + lo - reach, d1, -lo - d1 + 1, q + 2 * reach + (-lo - d1))
    pieces = [tuple(np.asarray(a)[side[0]] for a in side[1:]) for side in (right, left)]
    return merged(*(np.concatenate([p[k] for p in pieces]) for k in range(4)))


def pair_pieces(windows, partners, reach, exclusion):
    """The pieces that follow each pair (windows[k], partners[k]) along its
    own diagonal, `reach` rows either way."""
    windows, partners = np.asarray(windows, dtype=np.int64), np.asarray(partners, dtype=np.int64)
    diagonal = np.abs(partners - windows)
    keep = (partners >= 0) & (diagonal > exclusion)
    first = np.minimum(windows, partners)[keep]
    count = int(keep.sum())
    return merged(first - reach, diagonal[keep], np.ones(count, dtype=np.int64),
                  np.full(count, 2 * reach + 1, dtype=np.int64))
