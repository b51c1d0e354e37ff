"""A matrix profile that is refined on request."""

from __future__ import annotations

import math
from collections import deque
from typing import Any

import numpy as np

from . import _anytime as anytime, _checks as checks, _scaling as scaling, _tiling as tiling
from ._arrays import FloatArray, IndexArray, SeriesLike
from ._profile import Profile


class AnytimeProfile:
    """A self-join's matrix profile computed a piece at a time: after any
    amount of work an upper bound of the exact profile, cell by cell, and
    once every tile is done the exact join's, to the bit.

    Ask for more with `refine` as often as wanted; each call carries on where
    the last one stopped. ``matrix_profile(T, m, approximate=True, ...)`` is
    the same work in one call.

    Parameters
    ----------
    T : array_like
        The series (NaN and infinite values are gaps).
    m : int
        The window length.
    normalize : bool, default True
        z-normalized distances (False: raw ones, of exponent p).
    p : float, default 2
        The exponent of raw distances, with ``normalize=False`` only.
    threads : int, optional
        Threads (default: one per hardware thread).
    seed : int, optional
        The order in which the exact join's tiles are visited.
    progress : bool, default False
        Show a progress bar on standard error during each `refine`.

    Attributes
    ----------
    P, I : ndarray
        The profile so far and each window's partner (inf and -1 where a
        window has none, as in the exact join).
    profile : Profile
        With the left and right halves.
    done : float
        The share of the exact join's work done (1 once every tile is).

    Notes
    -----
    Every distance is the direct distance between a window and a real
    partner, so no cell is ever below the exact one, and a cell only falls as
    work is added. Ctrl-C during `refine` keeps everything done before it:
    the profile stays valid and the next `refine` goes on from there.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> T = velorin.example_series()
    >>> early = velorin.AnytimeProfile(T, 100, seed=0).refine(fraction=0.1)
    >>> exact = velorin.matrix_profile(T, 100)
    >>> bool((early.P >= exact).all()), early.done < 1
    (True, True)
    >>> bool((early.refine().P == exact).all()), early.done
    (True, 1.0)
    """

    def __init__(self, T: SeriesLike, m: int, normalize: bool = True, p: float = 2.0, threads: int | None = None,
                 seed: int | None = None, progress: bool = False) -> None:
        T = checks.series(T)
        self.m = checks.window(m, ("T", T), normalize=normalize)
        self.normalize = bool(normalize)
        self.p = checks.exponent(p, normalize)
        self._threads = tiling.check_threads(threads)
        seed = checks.seed(seed)
        scaled, _, self._exponent = scaling.for_join(T, None, self.normalize)
        self._join = anytime.AnytimeJoin(scaled, self.m, self.normalize, self._threads, bool(progress),
                                         checks.exclusion_half_width(self.m), seed, p=self.p)
        self._result: tuple[Any, ...] | None = None

    def refine(self, seconds: float | None = None, fraction: float | None = None) -> AnytimeProfile:
        """More work, then the profile so far.

        Parameters
        ----------
        seconds : float, optional
            Stop after about this many seconds (the first call, whatever it
            is given, first gives every window a partner).
        fraction : float, optional
            Stop once this share of the exact join's work is done in all
            (0 < fraction <= 1), counting what earlier calls did.

        Neither: go on to the end, the exact join. Both: whichever comes
        first.

        Returns
        -------
        AnytimeProfile
            This object, so that ``AnytimeProfile(T, m).refine(fraction=0.1).P``
            reads on.
        """
        for name, value in (("seconds", seconds), ("fraction", fraction)):
            if value is None:
                continue
            if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
                raise TypeError(f"{name} must be a number, got {value!r}")
            if not value > 0 or (name == "fraction" and value > 1) or not math.isfinite(value):
                limits = "between 0 (excluded) and 1" if name == "fraction" else "a positive number"
                raise ValueError(f"{name} must be {limits}, got {value}")
        join = self._join
        share = 1.0 if fraction is None else float(fraction)
        small = seconds is None and join.total <= anytime.SMALL_JOIN_CELLS
        if (small or (share >= 1.0 and seconds is None)) and self._tiles_cost_more_than_the_join():
            self._adopt_exact_join()
            return self
        join.began = join.clock()
        # The final distances of the profile (one direct distance per window
        # and side) are kept out of the seconds.
        deadline = None if seconds is None else join.began + float(seconds) - 2 * join.rows * join.pair_seconds()
        join.open_bar(share, None if seconds is None else float(seconds))
        complete = False
        try:
            join.advance(share, deadline)
            complete = True
        finally:
            join.close_bar(complete)
            self._result = None
        return self

    def _tiles_cost_more_than_the_join(self) -> bool:
        """Whether the tiles still to run would take longer than the whole
        exact join (each tile starts its diagonals afresh, where the join on
        one thread starts them once)."""
        join = self._join
        if join.every_tile:
            return False
        per_cell = anytime.tile_cost(join.side, self.m)
        left = join.total * per_cell if join.queue is None else sum(cells for _, cells in join.queue)
        return bool(left > join.total)

    def _adopt_exact_join(self) -> None:
        """All of the work at once: the exact join, faster than its tiles."""
        join = self._join
        P, I, left_P, left_I, right_P, right_I = tiling.tiled_join(
            join.T, None, self.m, self.normalize, self._threads, join.progress, None, None, join.exclusion, True,
            p=self.p)
        join.P, join.I, join.left_P, join.left_I = right_P, right_I, left_P, left_I
        join.stale[:] = join.left_stale[:] = False  # the join's values are direct ones
        join.seeded = join.first_done = join.lags_done = True
        join.queue = deque()
        join.every_tile = True
        join.work = join.total
        self._result = None

    def _arrays(self) -> tuple[Any, ...]:
        if self._result is None:
            result = self._join.result(True)
            if self._exponent:
                result = tuple(scaling.unscaled(a, self._exponent) if a.dtype.kind == "f" else a for a in result)
            self._result = result
        return self._result

    @property
    def P(self) -> FloatArray:
        """The profile so far (an upper bound of the exact one, cell by cell)."""
        P: FloatArray = self._arrays()[0]
        return P

    @property
    def I(self) -> IndexArray:  # noqa: E743 (the profile's own name)
        """Each window's partner so far."""
        I: IndexArray = self._arrays()[1]
        return I

    @property
    def profile(self) -> Profile:
        """The profile so far with its left and right halves."""
        return Profile(*self._arrays())

    @property
    def done(self) -> float:
        """The share of the exact join's work done."""
        value: float = self._join.done()
        return value

    def __repr__(self) -> str:
        return f"AnytimeProfile(m={self.m}, windows={self._join.rows}, done={self.done:.1%})"

