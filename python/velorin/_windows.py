"""The per-window statistics every join and analysis starts from."""

from dataclasses import dataclass

import numpy as np

from . import _backend as backend

ORDINARY, CONSTANT, GAP = 0, 1, 2


@dataclass(frozen=True)
class PreparedSeries:
    """A series as the tiles see it.

    `filled` is the series with every NaN or infinite value replaced by the
    last finite value before it (so the joins' recurrences stay finite);
    `stats` holds, per window, the mean, the centred sum of squares and the
    two increments of the centred recurrence; `kind` tells ordinary, constant
    and gap windows apart.
    """

    filled: np.ndarray
    stats: np.ndarray
    kind: np.ndarray

    @property
    def gaps(self):
        return self.kind == GAP

    def with_constant(self, mask):
        """The same series with the windows of `mask` (a caller's own rule)
        constant too; gap windows stay gaps."""
        if mask is None:
            return self
        kind = np.where((self.kind == ORDINARY) & mask, np.uint8(CONSTANT), self.kind).astype(self.kind.dtype)
        return PreparedSeries(self.filled, self.stats, kind)


def prepare(T, m, threads=1):
    """The window statistics of T, on up to `threads` threads (the same bits
    on any number)."""
    filled, stats, kind = backend.ready().window_statistics(T, m, int(threads))
    return PreparedSeries(filled, stats, kind)
