"""Pieces every part of the STUMPY-compatible module shares."""

from __future__ import annotations

import math
import warnings
from typing import Any

import numpy as np

from . import _stumpy_config as config


def excl_zone(m: int) -> int:
    """The exclusion zone of the settings now: ceil(m / STUMPY_EXCL_ZONE_DENOM)."""
    return int(math.ceil(m / config.STUMPY_EXCL_ZONE_DENOM))


def apply_exclusion_zone(a: np.ndarray, idx: int, zone: int, value: float) -> None:
    """a[idx - zone : idx + zone + 1] = value, within a."""
    a[max(0, idx - zone) : min(a.shape[-1], idx + zone + 1)] = value


def unsupported(name: str, value: Any, instead: str) -> None:
    """A control velorin does not take yet: refused with what to use instead."""
    if value is not None:
        raise NotImplementedError(f"{name} is not supported by velorin.compat.stumpy; {instead}")


def is_self_join(T_A: Any, T_B: Any, ignore_trivial: bool) -> bool:
    """Whether a call with these arguments is a self-join (STUMPY's rules:
    no T_B is one; a T_B equal to T_A is one when ignore_trivial is set; a
    different T_B with ignore_trivial is an AB-join, with a warning)."""
    if T_B is None:
        return True
    if not ignore_trivial:
        return False
    A, B = np.asarray(T_A, dtype=np.float64), np.asarray(T_B, dtype=np.float64)
    if A.shape == B.shape and np.array_equal(A, B, equal_nan=True):
        return True
    warnings.warn("Arrays T_A, T_B are not equal, which implies an AB-join. ignore_trivial has been automatically "
                  "set to False.", stacklevel=3)
    return False


def nan_level(D: np.ndarray) -> float:
    """STUMPY's default threshold of a set of distances:
    nanmax([nanmean(D) - 2 nanstd(D), nanmin(D)])."""
    with warnings.catch_warnings(), np.errstate(invalid="ignore"):
        warnings.simplefilter("ignore", RuntimeWarning)
        return float(np.nanmax([np.nanmean(D) - 2.0 * np.nanstd(D), np.nanmin(D)]))
