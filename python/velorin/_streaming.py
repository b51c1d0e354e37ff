"""The matrix profile of a series that keeps growing, updated as points arrive."""

from __future__ import annotations

import threading
from typing import Any

import numpy as np
import numpy.typing as npt

from . import _backend as backend, _checks as checks, _scaling as scaling, _tiling as tiling
from ._neighbours import nearest_join
from ._arrays import FloatArray, IndexArray, SeriesLike
from ._interrupts import hold_interrupt
from ._profile import Profile, matrix_profile
from ._windows import GAP, ORDINARY, prepare

# New windows compute every carried value directly when the count since the
# last time reaches this (as in the kernel); a new state starts there.
REFRESH_EVERY = 4096
CUT_DROP = 64.0
# An update is taken in pieces of about this many window pairs (a tenth of a
# second or so; an egress piece also re-finds lost neighbours), with Ctrl-C
# held back within a piece: an interrupted update keeps the points of the
# pieces done, and the profile is exactly theirs.
PIECE_PAIRS = 50_000_000
EGRESS_PIECE_PAIRS = 5_000_000
# With egress, rows of diagonals kept between updates for re-finding lost
# neighbours: up to this many, in at most about this many bytes.
HELD_ROWS = 16
HELD_ROW_BYTES = 1 << 24
# With egress, every window keeps this many of its nearest earlier windows:
# when its nearest leaves, the next one still kept takes over, and only a
# window whose whole list left looks again among all those before it.
EARLIER_LIST = 8


def _filled(values, before):
    """values with every non-finite one replaced by the last finite value
    before it (`before` for the first ones)."""
    finite = np.isfinite(values)
    if finite.all():
        return values.copy()
    last = np.where(finite, np.arange(len(values)), -1)
    np.maximum.accumulate(last, out=last)
    return np.where(last >= 0, values[np.maximum(last, 0)], before)


def cut_drop(p):
    """The spread's drop at which every diagonal restarts, as the kernel
    takes it for exponent p: for p > 2 tightened so that the carried terms
    drop by at most CUT_DROP."""
    return CUT_DROP if p <= 2.0 else CUT_DROP ** (2.0 / p)


class StreamingProfile:
    """The matrix profile of a series that grows point by point.

    Parameters
    ----------
    T : array_like
        The series so far: the profile starts from a batch join of it.
    m : int
        The window length.
    normalize : bool, default True
        z-normalized distances (False: raw ones, of exponent p).
    egress : bool, default False
        Keep the length of `T`: the oldest points leave as new ones arrive.
    p : float, default 2
        The exponent of raw distances (2 Euclidean, 1 Manhattan; any finite
        p >= 1, see `matrix_profile`), with ``normalize=False`` only.
    exclusion_zone : int, optional
        Windows i and j are compared only when abs(i - j) > exclusion_zone
        (default ceil(m / 4)), as in `matrix_profile`.

    Attributes
    ----------
    P, I : ndarray
        Every window's distance to its nearest window, and that window.
    left_P, left_I, right_P, right_I : ndarray
        The nearest earlier and the nearest later window.
    T : ndarray
        The series so far (with egress: the most recent points).

    Notes
    -----
    ``update(values)`` appends one or many points in O(n) per point: every new
    window meets the ones before it along the diagonals carried from the
    previous window. The results after any sequence of updates are those of
    ``matrix_profile(self.T, m, left_right=True)`` on the same points, to the
    bit: the same rules for constant windows and gaps (a NaN may arrive in the
    stream), ties to the smaller index, and distances computed directly from
    each window and its partner, so nothing drifts however long it runs.

    `P`, `I` and the other sides are read-only views of the state: the next
    ``update()`` may change them in place or replace them (with egress, each
    update replaces them, and the indices are copies). Keep a result with
    ``copy()`` (or ``profile``), which nothing changes.

    One thread at a time may update the object: an ``update()`` called while
    another thread's is running raises RuntimeError and takes nothing.

    With egress a point leaving costs about as little as one arriving: each
    window keeps its eight nearest earlier windows, the next of which takes
    over when its nearest leaves, and only a window whose whole list left
    looks again among all those before it. That keeps about 0.5 KB per window.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> rng = np.random.default_rng(0)
    >>> stream = velorin.StreamingProfile(rng.standard_normal(300), 20)
    >>> stream.update(rng.standard_normal(50))
    >>> batch = velorin.matrix_profile(stream.T, 20, index=True)
    >>> bool((stream.P == batch[0]).all() and (stream.I == batch[1]).all())
    True
    """

    def __init__(self, T: SeriesLike, m: int, normalize: bool = True, egress: bool = False,
                 p: float = 2.0, exclusion_zone: int | None = None) -> None:
        T = checks.series(T)
        self.m = checks.window(m, ("T", T), normalize=normalize)
        # -1: the kernels' default zone
        self._zone = -1 if exclusion_zone is None else checks.join_exclusion(exclusion_zone, self.m)
        self.p = checks.exponent(p, normalize)
        self.normalize = bool(normalize)
        self.egress = bool(egress)
        self._length = len(T)
        self._exponent, self._largest = 0, 0.0
        # One update at a time: two threads interleaving their points would
        # leave a state that is the profile of no series.
        self._updating = threading.Lock()
        self._restart(T)

    # ----- the state -------------------------------------------------------
    #
    # Windows keep their number in the buffers for life: with egress the
    # oldest ones leave by moving `_origin` up (the kernels never read below
    # it), and partners are stored by buffer number, so a leaving point costs
    # nothing but the re-finding of the windows that had it as nearest. When
    # the buffers' end is reached, what stays moves down to the start: a copy
    # of the state once per about as many updates as there are windows.

    def _allocate(self, windows):
        m = self.m
        # Zeros, not garbage, beyond the data.
        self._T = np.zeros(windows + m - 1)
        self._filled = np.zeros(windows + m - 1)
        self._stats = np.zeros((5, windows))
        self._kind = np.zeros(windows, dtype=np.uint8)
        self._weight = np.empty(windows)
        self._carried = np.zeros(windows + 1)
        self._sides = {name: np.empty(windows) for name in ("P", "left_P", "right_P")}
        self._sides.update({name: np.empty(windows, dtype=np.int64) for name in ("I", "left_I", "right_I")})
        self._cuts = np.empty(windows, dtype=np.int64)
        listed = EARLIER_LIST if self.egress else 0
        self._list_P = np.full((windows, listed), np.inf)
        self._list_I = np.full((windows, listed), -1, dtype=np.int64)

    def _room(self, b):
        """Room for b more windows after the last one, keeping what is there."""
        o, n, L = self._origin, self._n, self._L
        if o + L + b <= len(self._kind):
            return
        old = (self._T, self._filled, self._stats, self._kind, self._weight, self._carried, self._sides,
               self._cuts, self._list_P, self._list_I)
        self._allocate(max(2 * (L + b), 256))
        self._T[:n], self._filled[:n] = old[0][o : o + n], old[1][o : o + n]
        self._stats[:, :L] = old[2][:, o : o + L]
        self._kind[:L], self._weight[:L] = old[3][o : o + L], old[4][o : o + L]
        # carried[d] is by diagonal d = newest - partner (at most L - 1), not
        # by window: it does not move.
        self._carried[: L + 1] = old[5][: L + 1]
        for name, array in old[6].items():
            self._sides[name][:L] = array[o : o + L]
            if name.endswith("I"):
                partner = self._sides[name][:L]
                partner[partner >= 0] -= o
        self._cuts[: self._cut_count] = old[7][: self._cut_count] - o
        if self.egress:  # rows of diagonals are by diagonal too: only their windows move
            self._held[:] = np.where(self._held >= o, self._held - o, -1)
            self._list_P[:L] = old[8][o : o + L]
            self._list_I[:L] = np.where(old[9][o : o + L] >= o, old[9][o : o + L] - o, -1)
        self._origin = 0

    def _weights(self, kind, m2):
        if self.normalize:
            with np.errstate(divide="ignore", invalid="ignore"):
                return np.where(kind == ORDINARY, 1.0 / np.sqrt(m2), np.nan)
        return np.where(kind == GAP, np.nan, 1.0)

    def _restart(self, T):
        """A state for T (at its own scale) from a batch join. The join runs
        first, so Ctrl-C during it leaves the state as it was."""
        m, n = self.m, len(T)
        L = n - m + 1
        exponent = scaling.exponent_of(T)
        T = scaling.scaled(T, exponent)
        prepared = prepare(T, m)
        if self.egress:
            # Every window's lists of nearest earlier and later windows in one
            # join: the first of each is its side of the profile.
            earlier, later = nearest_join(T, None, m, self.normalize, EARLIER_LIST, tiling.check_threads(None),
                                          False, None, None, sides=True, p=self.p, zone=self._zone)
            listed = earlier
            P, I = tiling.nearer(earlier[0][:, 0], earlier[1][:, 0], later[0][:, 0], later[1][:, 0])
            sides = dict(P=P, I=I, left_P=earlier[0][:, 0], left_I=earlier[1][:, 0], right_P=later[0][:, 0],
                         right_I=later[1][:, 0])
        else:
            zone = None if self._zone < 0 else self._zone
            sides = matrix_profile(T, m, normalize=self.normalize, left_right=True, p=self.p,
                                   exclusion_zone=zone)._asdict()
        largest = scaling.largest(T)
        with hold_interrupt():
            self._exponent = exponent
            self._largest = largest
            self._allocate(max(2 * L, 256))
            self._origin, self._n, self._L = 0, n, L
            self._T[:n], self._filled[:n] = T, prepared.filled
            self._stats[:, :L] = prepared.stats
            self._kind[:L] = prepared.kind
            self._weight[:L] = self._weights(prepared.kind, prepared.stats[1])
            for name, array in sides.items():
                self._sides[name][:L] = array
            if self.egress:
                self._list_P[:L], self._list_I[:L] = listed
            # The cuts the kernel would have found (see its restarts).
            self._cut_count, self._peak = 0, 0.0
            drop = cut_drop(self.p)
            for w in np.flatnonzero(~np.isnan(self._weight[:L])):
                spread = self._stats[1, w]
                if spread * drop < self._peak:
                    self._cuts[self._cut_count] = w
                    self._cut_count += 1
                    self._peak = spread
                else:
                    self._peak = max(self._peak, spread)
            self._since_refresh = REFRESH_EVERY  # the carried values are not there yet
            if self.egress:
                length = L + 8
                rows = max(1, min(HELD_ROWS, HELD_ROW_BYTES // (8 * length)))
                self._held_rows = np.zeros((rows, length))
                self._held = np.full(rows, -1, dtype=np.int64)
                self._held_steps = np.zeros(rows, dtype=np.int64)

    def _append(self, values):
        self._room(len(values))
        m, o, b = self.m, self._origin, len(values)
        n, L = o + self._n, o + self._L  # the ends, as buffer positions
        self._T[n : n + b] = values
        self._filled[n : n + b] = _filled(values, self._filled[n - 1])
        # Statistics of the new windows, with the window before them for the
        # recurrence's increments; kinds from the raw values.
        _, stats, _ = backend.ready().window_statistics(self._filled[L - 1 : n + b], m)
        _, _, kind = backend.ready().window_statistics(self._T[L - 1 : n + b], m)
        self._stats[:, L : L + b] = stats[:, 1:]
        self._kind[L : L + b] = kind[1:]
        self._weight[L : L + b] = self._weights(kind[1:], stats[1, 1:])
        self._n, self._L = self._n + b, self._L + b
        s = self._sides
        self._cut_count, self._since_refresh, self._peak = backend.ready().streaming_append(
            self._T, self._filled, self._stats, self._kind, self._weight, self._carried, s["P"], s["I"],
            s["left_P"], s["left_I"], s["right_P"], s["right_I"], self._cuts, self._cut_count,
            self._since_refresh, self._peak, m, self.normalize, L, L + b, o, self._list_P, self._list_I, self.p,
            self._zone,
        )

    def _drop(self, b):
        """The oldest b points leave (b < the number of windows)."""
        o = self._origin + b
        self._origin, self._n, self._L = o, self._n - b, self._L - b
        # Restarts at windows that left are no longer met.
        kept = int(np.searchsorted(self._cuts[: self._cut_count], o))
        if kept:
            self._cuts[: self._cut_count - kept] = self._cuts[kept : self._cut_count]
            self._cut_count -= kept
        # Windows whose nearest earlier window left look again among those
        # that stay (later windows never leave first).
        s = self._sides
        backend.ready().streaming_drop(
            self._T, self._filled, self._stats, self._kind, self._weight, s["P"], s["I"], s["left_P"],
            s["left_I"], s["right_P"], s["right_I"], self._cuts, self._cut_count, self.m, self.normalize, o,
            o + self._L, self._held_rows, self._held, self._held_steps, self._list_P, self._list_I, self.p,
            self._zone,
        )

    # ----- the public face -------------------------------------------------

    def update(self, values: SeriesLike) -> None:
        """Appends one value or a sequence of values and updates the profile.

        Parameters
        ----------
        values : float or array_like
            The new points (NaN or inf: a gap). With egress, as many of the oldest
            points leave.

        Raises
        ------
        KeyboardInterrupt
            Ctrl-C stops a long update within about a second: the object then holds
            the points taken so far (with egress, as many old points having left),
            and its profile is exactly theirs; the rest of `values` is not taken.
        RuntimeError
            When another thread is updating the same object: its points are not
            taken, and the state stays that of the other update.

        Notes
        -----
        Not thread-safe: one thread at a time may update the object, and one
        that reads `P`, `I` or the others while another updates should hold a
        lock of its own around both.
        """
        values = checks.series(np.atleast_1d(values), "values")
        if len(values) == 0:
            return
        if not self._updating.acquire(blocking=False):
            raise RuntimeError("another thread is updating this StreamingProfile: updates must come one at a "
                               "time (hold a lock of your own around update())")
        try:
            self._update(values)
        finally:
            self._updating.release()

    def _update(self, values: FloatArray) -> None:
        b = len(values)
        values = scaling.scaled(values, self._exponent)
        newest = scaling.largest(values)
        o, n = self._origin, self._n
        if self.egress:  # old points leave: the largest of what stays
            gone = min(b, n)
            if scaling.largest(self._T[o : o + gone]) < self._largest:
                stays = self._largest  # the largest stays: no need to look at every point
            else:
                stays = scaling.largest(self._T[o + gone : o + n])
            largest = max(stays, newest)
        else:
            largest = max(self._largest, newest)
        if not scaling.in_range(largest):
            # The series' magnitude left the range of its scale: a new scale.
            series = np.concatenate([self.T, scaling.unscaled(values, self._exponent)])
            self._restart(series[-self._length :] if self.egress else series)
            return
        if self.egress and b >= self._L:  # nothing of the old windows stays
            self._restart(scaling.unscaled(np.concatenate([self._T[o : o + n], values])[-self._length :],
                                           self._exponent))
            return
        piece = max(1, int((EGRESS_PIECE_PAIRS if self.egress else PIECE_PAIRS) // max(self._L, 1)))
        for start in range(0, b, piece):
            with hold_interrupt():
                part = values[start : start + piece]
                if self.egress:
                    self._drop(len(part))
                self._append(part)
                self._largest = largest
    def _view(self, name: str) -> npt.NDArray[Any]:
        o = self._origin
        view: npt.NDArray[Any] = self._sides[name][o : o + self._L]
        if o and name.endswith("I"):
            # Partners are kept by buffer position: numbered from the oldest
            # window kept (a copy).
            view = np.where(view >= 0, view - o, view)
        if self._exponent and not self.normalize and name.endswith("P"):
            # Raw distances of a series far from 1 in magnitude: at its scale
            # (a copy; such a stream's views are not live).
            view = scaling.unscaled(view, self._exponent)
        view.flags.writeable = False
        return view

    @property
    def T(self) -> FloatArray:
        """The series so far (with egress: the most recent points)."""
        view: FloatArray = scaling.unscaled(self._T[self._origin : self._origin + self._n], self._exponent)
        view.flags.writeable = False
        return view

    @property
    def P(self) -> FloatArray:
        """Distance of every window to its nearest."""
        return self._view("P")

    @property
    def I(self) -> IndexArray:  # noqa: E743
        """The nearest window of every window (-1: none)."""
        return self._view("I")

    @property
    def left_P(self) -> FloatArray:
        """Distance to the nearest earlier window."""
        return self._view("left_P")

    @property
    def left_I(self) -> IndexArray:
        """The nearest earlier window (-1: none)."""
        return self._view("left_I")

    @property
    def right_P(self) -> FloatArray:
        """Distance to the nearest later window."""
        return self._view("right_P")

    @property
    def right_I(self) -> IndexArray:
        """The nearest later window (-1: none)."""
        return self._view("right_I")

    @property
    def profile(self) -> Profile:
        """A copy of everything as a Profile(P, I, left_P, left_I, right_P, right_I)."""
        return Profile(*(self._view(name).copy() for name in Profile._fields))

    def arc_curve(self, edge: float = 5, right_only: bool = False) -> FloatArray:
        """The corrected arc curve of the points now: `arc_curve` of the
        profile's index (right_only: of the right index, every arc pointing
        forward, the form FLOSS takes for the newest data), the same at every
        step as the batch call on the same points.

        See Also
        --------
        velorin.arc_curve : The curve of a batch profile.
        """
        from ._segmentation import arc_curve

        return arc_curve(self._view("right_I" if right_only else "I"), self.m, edge=edge, right_only=right_only)

    def regimes(self, n_regimes: int = 2, edge: float = 5, threshold: float | None = None) -> list[Any]:
        """Where the regimes of the points now change: `regimes` of the
        stream's series and profile (positions in ``T``), the same at every
        step as the batch call on the same points.

        See Also
        --------
        velorin.regimes : The boundaries of a batch series.
        """
        from ._segmentation import regimes

        return regimes(np.array(self.T), self.m, n_regimes, profile=(self._view("P"), self._view("I")),
                       normalize=self.normalize, edge=edge, threshold=threshold)

    def copy(self) -> Profile:
        """The profile as it stands, in arrays of its own that later updates
        leave alone (the same as `profile`)."""
        return self.profile

    def __len__(self) -> int:
        return self._n

    def __repr__(self) -> str:
        kind = "z-normalized" if self.normalize else "raw Euclidean" if self.p == 2.0 else f"raw, p = {self.p:g}"
        return f"StreamingProfile({self._n} points, m = {self.m}, {kind}{', egress' if self.egress else ''})"
