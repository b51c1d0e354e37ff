"""STUMPY's pan matrix profile on velorin's joins: stimp, stimped and their raw forms.

The lengths come in STUMPY's order (breadth first through the balanced tree
of the sorted lengths), so a run stopped early already spans the range; each
length is velorin's join (exact with ``percentage=1``, else velorin's anytime
join after that share of the work: an upper bound of the exact profile).
"""

from __future__ import annotations

import math
from collections import deque
from typing import Any

import numpy as np

from .. import _checks as checks
from .._anytime_profile import AnytimeProfile
from .._profile import matrix_profile
from ._stumpy_common import excl_zone
from ._stumpy_incremental import PRESCRUMP_FRACTION
from ._stumpy_joins import zone_options



def level_order(count: int) -> list[int]:
    """Indices 0 .. count-1 breadth first through the balanced tree whose
    root is the middle (lo + size // 2) and whose subtrees are the halves on
    either side of it."""
    order: list[int] = []
    spans = deque([(0, count - 1)])
    while spans:
        lo, hi = spans.popleft()
        if lo > hi:
            continue
        middle = lo + (hi - lo + 1) // 2
        order.append(middle)
        spans.extend([(lo, middle - 1), (middle + 1, hi)])
    return order


def longest_length(n: int) -> int:
    """The longest window a self-join of n points can take: one whose first
    window still has a window beyond its exclusion zone."""
    m = n
    while m > 1 and n - m + 1 < excl_zone(m) + 2:
        m -= 1
    return m


def contrast_around(PAN: np.ndarray, threshold: float) -> np.ndarray:
    """An S-curve on [0, 1] that keeps 0, `threshold` and 1 in place and
    moves every other value away from the threshold (quadratically on each
    side), so that the shapes near the threshold stand out while a
    threshold applied after it cuts the same cells as before it."""
    out = PAN.copy()
    below = (PAN >= 0) & (PAN <= threshold)
    above = (PAN > threshold) & (PAN <= 1)
    out[below] = threshold * (PAN[below] / threshold) ** 2
    out[above] = 1 - (1 - threshold) * ((1 - PAN[above]) / (1 - threshold)) ** 2
    return out


class stimp:  # noqa: N801 (STUMPY's name)
    """The pan matrix profile, one length per ``update()``.

    Each length's profile is velorin's join: exact with ``percentage=1``;
    otherwise velorin's anytime join after `percentage` of the exact join's
    work (plus a small first pass with ``pre_scrump``), every value an upper
    bound of the exact one. A constant-window rule of one's own
    (``T_subseq_isconstant_func``, a function of (T, m)) or a changed
    exclusion zone gives the exact join.

    Attributes
    ----------
    M_ : ndarray of int
        The lengths in the order they are computed (breadth first through
        the sorted lengths).
    P_ : list of ndarray
        Each length's profile, in the order of `M_` (inf until computed).
    PAN_ : ndarray of shape (len(M_), len(T))
        ``pan()`` with its defaults.
    """

    def __init__(self, T: Any, min_m: int = 3, max_m: int | None = None, step: int = 1, percentage: float = 0.01,
                 pre_scrump: bool = True, normalize: bool = True, p: float = 2.0,
                 T_subseq_isconstant_func: Any = None) -> None:
        self._T = checks.series(T)
        self._client: Any = None
        self._normalize = bool(normalize)
        self._p = checks.exponent(p, self._normalize)
        self._percentage = min(max(float(percentage), 0.0), 1.0)
        self._pre_scrump = bool(pre_scrump)
        self._rule = T_subseq_isconstant_func
        top = longest_length(len(self._T)) if max_m is None else int(max_m)
        lengths = np.arange(int(min_m), top + 1, int(step), dtype=np.int64)
        if len(lengths) == 0:
            raise ValueError(f"no window length from min_m={min_m} to max_m={top} (step {step}) for a series of "
                             f"{len(self._T)} values")
        for m in (lengths[0], lengths[-1]):
            checks.window(int(m), ("T", self._T), normalize=self._normalize)
        self._sorted = lengths
        self._order = [int(lengths[r]) for r in level_order(len(lengths))]
        self._profiles: dict[int, np.ndarray] = {}
        finite = self._T[np.isfinite(self._T)]
        self._spread = float(finite.max() - finite.min()) if finite.size else 0.0

    def _profile(self, m: int) -> np.ndarray:
        exact = (self._percentage >= 1.0 or self._client is not None or self._rule is not None
                 or bool(zone_options(m)))
        if exact:
            ruled = {} if self._rule is None else {"constant": self._rule}
            return matrix_profile(self._T, m, normalize=self._normalize, p=self._p, client=self._client,
                                  **zone_options(m), **ruled)
        anytime = AnytimeProfile(self._T, m, normalize=self._normalize, p=self._p)
        share = self._percentage + (PRESCRUMP_FRACTION if self._pre_scrump else 0.0)
        return np.asarray(anytime.refine(fraction=min(1.0, share)).P, dtype=np.float64)

    def update(self) -> None:
        """Compute the profile of the next length in `M_` (nothing once all
        are done)."""
        for m in self._order:
            if m not in self._profiles:
                self._profiles[m] = self._profile(m)
                return

    @property
    def M_(self) -> np.ndarray:  # noqa: N802
        return np.array(self._order, dtype=np.int64)

    @property
    def P_(self) -> list[np.ndarray]:  # noqa: N802
        return [self._profiles[m].copy() if m in self._profiles else np.full(len(self._T) - m + 1, np.inf)
                for m in self._order]

    @property
    def PAN_(self) -> np.ndarray:  # noqa: N802
        return self.pan()

    def _largest_distance(self, m: int) -> float:
        if self._normalize:
            return 2.0 * math.sqrt(m)
        return (math.sqrt(m) if self._p == 2.0 else m ** (1.0 / self._p)) * self._spread

    def pan(self, threshold: float = 0.2, normalize: bool = True, contrast: bool = True, binary: bool = True,
            clip: bool = True) -> np.ndarray:
        """The pan matrix profile as an image: one row per length (ascending),
        one column per point.

        Parameters
        ----------
        threshold : float, default 0.2
            The normalized distance the contrast centres on and the binary
            image cuts at.
        normalize : bool, default True
            Each length's distances over the largest its windows can have
            (2 sqrt(m) z-normalized; m^(1/p) times the series' range raw).
        contrast : bool, default True
            Move values in [0, 1] away from `threshold` (velorin's S-curve,
            which keeps 0, the threshold and 1 in place).
        binary : bool, default True
            0 where a value is at most `threshold`, 1 elsewhere.
        clip : bool, default True
            Values into [0, 1].

        Returns
        -------
        ndarray of shape (len(M_), len(T))
            A length not computed yet repeats the next longer length computed;
            inf (beyond a length's last window, or no longer length computed)
            becomes the largest finite value.
        """
        if contrast and not 0 < threshold < 1:
            raise ValueError(f"threshold must lie between 0 and 1 for the contrast, got {threshold!r}")
        PAN = np.full((len(self._sorted), len(self._T)), np.inf)
        computed = np.zeros(len(self._sorted), dtype=bool)
        for r, m in enumerate(self._sorted.tolist()):
            if m in self._profiles:
                row = self._profiles[m]
                scale = self._largest_distance(m) if normalize else 1.0
                PAN[r, : len(row)] = row / scale if scale > 0 else row
                computed[r] = True
        longer: np.ndarray | None = None
        for r in range(len(PAN) - 1, -1, -1):
            if computed[r]:
                longer = PAN[r]
            elif longer is not None:
                PAN[r] = longer
        finite = np.isfinite(PAN)
        if finite.any():
            PAN[~finite] = PAN[finite].max()
        if contrast:
            PAN = contrast_around(PAN, float(threshold))
        if binary:
            PAN = np.where(PAN <= threshold, 0.0, 1.0)
        if clip:
            PAN = np.clip(PAN, 0.0, 1.0)
        return PAN


class stimped(stimp):  # noqa: N801 (STUMPY's name)
    """`stimp` with every length's exact join on a dask cluster (``client``:
    a dask.distributed.Client)."""

    def __init__(self, client: Any, T: Any, min_m: int = 3, max_m: int | None = None, step: int = 1,
                 normalize: bool = True, p: float = 2.0, T_subseq_isconstant_func: Any = None) -> None:
        super().__init__(T, min_m, max_m, step, percentage=1.0, normalize=normalize, p=p,
                         T_subseq_isconstant_func=T_subseq_isconstant_func)
        self._client = client


def aamp_stimp(T: Any, min_m: int = 3, max_m: int | None = None, step: int = 1, percentage: float = 0.01,
               pre_scrump: bool = True, p: float = 2.0) -> stimp:
    """`stimp` with raw distances."""
    return stimp(T, min_m, max_m, step, percentage, pre_scrump, normalize=False, p=p)


def aamp_stimped(client: Any, T: Any, min_m: int = 3, max_m: int | None = None, step: int = 1,
                 p: float = 2.0) -> stimped:
    """`stimped` with raw distances."""
    return stimped(client, T, min_m, max_m, step, normalize=False, p=p)
