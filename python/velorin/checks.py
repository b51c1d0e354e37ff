"""Input checks with messages that say what is wrong and where."""

from typing import Any

import numpy as np

from .arrays import FloatArray


def series(values: Any, name: str = "T") -> FloatArray:
    """A one-dimensional float64 copy (or view) of `values`. NaN and infinite
    values are kept: they mark gaps, which the joins step around."""
    try:
        T = np.ascontiguousarray(values, dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise ValueError(f"{name} must be a one-dimensional array of numbers ({e})") from None
    if T.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, got an array of shape {T.shape}")
    return T


def time_axis(values: Any) -> Any:
    """The timestamps of a pandas Series (a DataFrame column is one) indexed by
    a DatetimeIndex, else None. Read before `series` turns it into an array."""
    index = getattr(values, "index", None)
    if index is None or type(values).__module__.split(".")[0] != "pandas":
        return None
    import pandas as pd

    return index if isinstance(values, pd.Series) and isinstance(index, pd.DatetimeIndex) else None


def time_at(times: Any, position: int) -> Any:
    """The timestamp of a position, or None without a time axis."""
    return None if times is None or position < 0 else times[position]


def window(m: Any, *named_series: tuple[str, FloatArray]) -> int:
    if isinstance(m, bool) or not isinstance(m, (int, np.integer)):
        raise TypeError(f"the window m must be an integer, got {type(m).__name__}")
    if m < 1:
        raise ValueError(f"the window m must be at least 1, got {m}")
    for name, T in named_series:
        if len(T) < m:
            raise ValueError(f"{name} has {len(T)} values, fewer than the window m = {m}")
    return int(m)


def exclusion_half_width(m: int) -> int:
    """Windows i and j of a self-join are compared only when |i - j| > this."""
    return -(-m // 4)


def count(k: Any, name: str) -> int:
    """A positive whole number of things to report."""
    if isinstance(k, bool) or not isinstance(k, (int, np.integer)):
        raise TypeError(f"{name} must be a positive integer, got {k!r}")
    if k < 1:
        raise ValueError(f"{name} must be a positive integer, got {k}")
    return int(k)


def distance_limit(value: Any, name: str) -> float:
    """A distance bound: a non-negative real number (inf allowed)."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a number, got {value!r}")
    try:
        limit = float(value)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a number, got {value!r}") from None
    if not limit >= 0:
        raise ValueError(f"{name} must be at least 0, got {value!r}")
    return limit


def anytime_limits(budget: Any, fraction: Any, T_B: Any, client: Any,
                   tile_size: Any) -> tuple[float | None, float | None]:
    """(budget, fraction) of an approximate join, checked."""
    if T_B is not None:
        raise ValueError("approximate=True computes self-joins only; leave T_B out")
    if client is not None:
        raise ValueError("approximate=True runs on threads, not on a dask cluster; leave client out")
    if tile_size is not None:
        raise ValueError("approximate=True chooses its own tiles; leave tile_size out")
    if budget is None and fraction is None:
        raise ValueError("approximate=True needs budget= (seconds) or fraction= (of the exact join's work)")
    for name, value in (("budget", budget), ("fraction", fraction)):
        if value is None:
            continue
        if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
            raise TypeError(f"{name} must be a number, got {value!r}")
        if not value > 0 or (name == "fraction" and value > 1):
            limits = "between 0 (excluded) and 1" if name == "fraction" else "a positive number of seconds"
            raise ValueError(f"{name} must be {limits}, got {value}")
    return (None if budget is None else float(budget)), (None if fraction is None else float(fraction))
