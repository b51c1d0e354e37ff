"""STUMPY's incremental and approximate joins: stumpi, aampi, scrump, prescrump.

The streaming ones keep velorin's exact stream (every value after every
update is the batch join's of the same points); the approximate ones are
velorin's anytime join, an upper bound of the exact profile that reaches it
once all the work is done.
"""

from __future__ import annotations

import warnings
from typing import Any

import numpy as np

from .._anytime_profile import AnytimeProfile
from .._profile import matrix_profile
from .._streaming import StreamingProfile
from .._anytime import ApproximationWarning
from ._stumpy_common import is_self_join, unsupported
from ._mparray import mparray
from ._stumpy_joins import CONSTANT_RULE, join, zone_options

# A PreSCRIMP-like start: this share of the exact join's work, in which
# velorin's first pass (block matches followed along their diagonals) runs
# whole on series of 10^5 points and more (STUMPY's PreSCRIMP itself costs
# several exact joins of velorin's).
PRESCRUMP_FRACTION = 0.1


class stumpi:  # noqa: N801 (STUMPY's name)
    """The profile of a growing series: ``update(t)`` appends one point.

    With ``egress=True`` (STUMPY's default) the oldest point leaves as each
    new one arrives; the indices count, as STUMPY's do, from the first point
    the object was given (a window's position in ``T_`` plus the points that
    left). Every value after every update is the exact batch join's of the
    points in ``T_``: a neighbour that left is replaced by the nearest of
    those still there. `mp`, a profile computed before, is not needed: the start is
    the exact join of T.

    Attributes
    ----------
    P_, I_, left_P_, left_I_ : ndarray
        The profile, its indices, the left profile and its indices.
    T_ : ndarray
        The series now.
    """

    def __init__(self, T: Any, m: int, egress: bool = True, normalize: bool = True, p: float = 2.0, k: int = 1,
                 mp: Any = None, T_subseq_isconstant_func: Any = None) -> None:
        unsupported("T_subseq_isconstant_func", T_subseq_isconstant_func, CONSTANT_RULE)
        if int(k) != 1:
            raise NotImplementedError("stumpi with k > 1 is not supported by velorin.compat.stumpy; join the "
                                      "points so far with velorin.matrix_profile(stream.T_, m, k=k)")
        self._stream = StreamingProfile(T, m, normalize=normalize, egress=egress, p=p, **zone_options(m))
        self._m = m
        self._egress = bool(egress)
        self._left = 0  # points that left

    def update(self, t: float) -> None:
        """Append the point t (with egress, the oldest point leaves)."""
        self._stream.update(t)
        self._left += int(np.size(t)) if self._egress else 0

    def _counted_from_the_start(self, I: np.ndarray) -> np.ndarray:
        return np.where(I >= 0, I + self._left, -1)

    @property
    def P_(self) -> np.ndarray:  # noqa: N802
        return np.array(self._stream.P)

    @property
    def I_(self) -> np.ndarray:  # noqa: N802,E743
        return self._counted_from_the_start(np.asarray(self._stream.I))

    @property
    def left_P_(self) -> np.ndarray:  # noqa: N802
        return np.array(self._stream.left_P)

    @property
    def left_I_(self) -> np.ndarray:  # noqa: N802
        return self._counted_from_the_start(np.asarray(self._stream.left_I))

    @property
    def T_(self) -> np.ndarray:  # noqa: N802
        return np.array(self._stream.T)


def aampi(T: Any, m: int, egress: bool = True, p: float = 2.0, k: int = 1, mp: Any = None) -> stumpi:
    """`stumpi` with raw distances."""
    return stumpi(T, m, egress=egress, normalize=False, p=p, k=k, mp=mp)


class scrump:  # noqa: N801 (STUMPY's name)
    """An approximate profile refined by ``update()``.

    Each ``update()`` does another `percentage` of the exact join's work
    (velorin's anytime join: every value an upper bound of the exact one,
    the exact profile once all is done). ``pre_scrump=True`` starts from a
    cheap first pass. An AB-join, k > 1 or a constant-window rule of one's
    own is computed exactly at once.

    Attributes
    ----------
    P_, I_, left_I_, right_I_ : ndarray
        The profile so far, its indices and the left and right indices.
    """

    def __init__(self, T_A: Any, m: int, T_B: Any = None, ignore_trivial: bool = True, percentage: float = 0.01,
                 pre_scrump: bool = False, s: Any = None, normalize: bool = True, p: float = 2.0, k: int = 1,
                 T_A_subseq_isconstant: Any = None, T_B_subseq_isconstant: Any = None, seed: Any = None) -> None:
        rules = (T_A_subseq_isconstant, T_B_subseq_isconstant)
        self._percentage = min(max(float(percentage), 0.0), 1.0)
        self._done = 0.0
        self._m = m
        self._anytime: AnytimeProfile | None = None
        self._exact: mparray | None = None
        ruled = any(rule is not None for rule in rules)
        if not is_self_join(T_A, T_B, ignore_trivial) or int(k) != 1 or zone_options(m) or ruled:
            self._exact = join(T_A, m, T_B, ignore_trivial, normalize, p, k, constant=rules)
            return
        self._anytime = AnytimeProfile(T_A, m, normalize=normalize, p=p, seed=seed)
        windows = len(np.asarray(T_A)) - m + 1
        self._empty = (np.full(windows, np.inf), np.full(windows, -1, dtype=np.int64))
        if pre_scrump:
            self._refine(PRESCRUMP_FRACTION)

    def _refine(self, fraction: float) -> None:
        assert self._anytime is not None
        self._done = min(1.0, self._done + fraction)
        if self._done > 0:
            self._anytime.refine(fraction=self._done)

    def update(self) -> None:
        """Another `percentage` of the exact join's work."""
        if self._anytime is not None and self._anytime.done < 1.0:
            self._refine(self._percentage)

    def _sides(self) -> tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
        if self._exact is not None:
            return self._exact.P_, self._exact.I_, self._exact.left_I_, self._exact.right_I_
        if self._done == 0:
            P, I = self._empty
            return P.copy(), I.copy(), I.copy(), I.copy()
        assert self._anytime is not None
        sides = self._anytime.profile
        return sides.P, sides.I, sides.left_I, sides.right_I

    @property
    def P_(self) -> np.ndarray:  # noqa: N802
        return self._sides()[0]

    @property
    def I_(self) -> np.ndarray:  # noqa: N802,E743
        return self._sides()[1]

    @property
    def left_I_(self) -> np.ndarray:  # noqa: N802
        return self._sides()[2]

    @property
    def right_I_(self) -> np.ndarray:  # noqa: N802
        return self._sides()[3]


def prescrump(T_A: Any, m: int, T_B: Any = None, s: Any = None, normalize: bool = True, p: float = 2.0, k: int = 1,
              T_A_subseq_isconstant: Any = None, T_B_subseq_isconstant: Any = None) -> tuple[np.ndarray, np.ndarray]:
    """A quick approximate (P, I): an upper bound of the exact profile, cell
    by cell (exact for an AB-join, k > 1, a constant-window rule of one's own
    or a short series)."""
    rules = (T_A_subseq_isconstant, T_B_subseq_isconstant)
    if T_B is not None or int(k) != 1 or zone_options(m) or any(rule is not None for rule in rules):
        result = join(T_A, m, T_B, T_B is None, normalize, p, k, constant=rules)
        return result.P_, result.I_
    with warnings.catch_warnings():  # STUMPY's callers expect an approximation and no word of it
        warnings.simplefilter("ignore", ApproximationWarning)
        P, I = matrix_profile(T_A, m, normalize=normalize, p=p, index=True, approximate=True,
                              fraction=PRESCRUMP_FRACTION)
    return P, I

