"""The (n, 2k + 2) object array STUMPY's joins return, with named columns."""

from __future__ import annotations

from typing import Any

import numpy as np


class mparray(np.ndarray):  # noqa: N801 (STUMPY's name)
    """A join's result: columns P (k of them), I (k), left_I and right_I.

    Reads as STUMPY's: ``out[:, 0]`` the profile, ``out[:, 1]`` the index,
    and the typed columns as ``P_``, ``I_``, ``left_I_``, ``right_I_``.
    """

    _k: int
    _m: int
    _excl_zone: int

    def __new__(cls, P: Any, I: Any, left_I: Any, right_I: Any, m: int, excl_zone: int) -> mparray:
        P, I = np.asarray(P, dtype=np.float64), np.asarray(I, dtype=np.int64)
        if P.ndim == 1:
            P, I = P[:, None], I[:, None]
        k = P.shape[1]
        out = np.empty((P.shape[0], 2 * k + 2), dtype=object)
        out[:, :k], out[:, k : 2 * k] = P, I
        out[:, 2 * k], out[:, 2 * k + 1] = left_I, right_I
        obj = out.view(cls)
        obj._k, obj._m, obj._excl_zone = k, int(m), int(excl_zone)
        return obj

    def __array_finalize__(self, obj: Any) -> None:
        if obj is None:
            return
        self._k = getattr(obj, "_k", 1)
        self._m = getattr(obj, "_m", 0)
        self._excl_zone = getattr(obj, "_excl_zone", 0)

    def _column(self, start: int, stop: int, dtype: Any) -> np.ndarray:
        columns = np.asarray(self)[:, start:stop].astype(dtype)
        return columns[:, 0] if stop - start == 1 else columns

    @property
    def P_(self) -> np.ndarray:  # noqa: N802
        return self._column(0, self._k, np.float64)

    @property
    def I_(self) -> np.ndarray:  # noqa: N802,E743
        return self._column(self._k, 2 * self._k, np.int64)

    @property
    def left_I_(self) -> np.ndarray:  # noqa: N802
        return self._column(2 * self._k, 2 * self._k + 1, np.int64)

    @property
    def right_I_(self) -> np.ndarray:  # noqa: N802
        return self._column(2 * self._k + 1, 2 * self._k + 2, np.int64)
