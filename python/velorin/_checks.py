"""Input checks with messages that say what is wrong and where."""

from __future__ import annotations

import math
from typing import Any

import numpy as np

from ._arrays import FloatArray


def series(values: Any, name: str = "T") -> FloatArray:
    """A one-dimensional float64 copy (or view) of `values`. NaN and infinite
    values are kept: they mark gaps, which the joins step around. Complex
    numbers and dates are refused (TypeError): dropping the imaginary part,
    or counting nanoseconds, would analyse other data than the caller's. A
    pandas Series on a DatetimeIndex must be in time order (see
    dates.check_time_index)."""
    index = time_axis(values)
    if index is not None:
        from ._dates import check_time_index

        check_time_index(index, name)
    if values is None:
        raise TypeError(f"{name} must be a one-dimensional array of numbers, got None")
    try:
        array = np.asarray(values)
    except (TypeError, ValueError) as e:
        raise ValueError(f"{name} must be a one-dimensional array of numbers ({e})") from None
    if array.ndim == 0:
        # One number is no series: taken as one, it would give a profile of
        # one window and no partner without a word.
        raise TypeError(f"{name} must be a one-dimensional array of numbers, got a single value {values!r}")
    if array.dtype.kind in "SUV" or (array.dtype == object and any(isinstance(x, (str, bytes)) for x in array.flat)):
        raise ValueError(f"{name} must be an array of numbers, but holds text ({array.dtype}): convert it first "
                         "(for example with pandas.to_numeric, which also turns unreadable cells into gaps)")
    if array.dtype.kind == "c" or (array.dtype == object and any(isinstance(x, complex) for x in array.flat)):
        raise TypeError(f"{name} holds complex numbers; velorin analyses real series (take .real or abs() "
                        "first if that is what you mean)")
    if array.dtype.kind == "M":
        # As numbers, dates are nanoseconds since 1970: a rising line that
        # would be analysed without a word, when the values were meant.
        raise TypeError(f"{name} holds dates (datetime64); velorin analyses the values recorded at them: pass "
                        "that column (a Series indexed by the dates keeps them as its time axis)")
    try:
        T = np.ascontiguousarray(array, dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise ValueError(f"{name} must be a one-dimensional array of numbers ({e})") from None
    if T.ndim != 1:
        hint = ("; pass one column, or give several series recorded together to multi_profile"
                if T.ndim == 2 else "")
        raise ValueError(f"{name} must be one-dimensional, got an array of shape {T.shape}{hint}")
    return T


def time_axis(values: Any) -> Any:
    """The timestamps of a pandas Series (a DataFrame column is one) indexed by
    a DatetimeIndex, else None. Read before `series` turns it into an array."""
    index = getattr(values, "index", None)
    if index is None or type(values).__module__.split(".")[0] != "pandas":
        return None
    import pandas as pd

    return index if isinstance(values, pd.Series) and isinstance(index, pd.DatetimeIndex) else None


def picture_times(times: Any, values: int, exact: bool = True) -> Any:
    """Times given to a picture, checked: datetime64 values, one per value of
    the series (`exact`), or at least one per value shown (not `exact`)."""
    if times is None:
        return None
    stamps = np.asarray(times)
    if stamps.dtype.kind != "M":
        raise TypeError(f"times must be datetime64 values (a DatetimeIndex or an array of datetime64), got "
                        f"dtype {stamps.dtype}")
    if stamps.ndim != 1 or (len(stamps) != values if exact else len(stamps) < values):
        wanted = (f"one time per value of T ({values})" if exact
                  else f"a time to each value of the series (at least {values})")
        raise ValueError(f"times must give {wanted}, got {len(stamps)}")
    return stamps


def time_at(times: Any, position: int) -> Any:
    """The timestamp of a position, or None without a time axis."""
    return None if times is None or position < 0 else times[position]


# Once z-normalized, a window of one point has no values and a window of
# two is a rising or a falling step: no shape to compare.
MIN_ZNORM_WINDOW = 3


def window(m: Any, *named_series: tuple[str, FloatArray], normalize: Any = False) -> int:
    """The window length m, checked: a whole number, at least 1 (at least 3
    for z-normalized distances), at most the length of every named series."""
    if isinstance(m, bool) or not isinstance(m, (int, np.integer)):
        raise TypeError(f"the window m must be an integer, got {type(m).__name__}")
    if m < 1:
        raise ValueError(f"the window m must be at least 1, got {m}")
    if normalize and m < MIN_ZNORM_WINDOW:
        raise ValueError(f"z-normalized distances need a window m of at least {MIN_ZNORM_WINDOW}, got {m}: once "
                         "normalized, windows of 1 or 2 points have no shape to compare "
                         "(normalize=False compares raw values, for any m >= 1)")
    for name, T in named_series:
        if len(T) < m:
            raise ValueError(f"{name} has {len(T)} values, fewer than the window m = {m}")
    return int(m)


def exponent(p: Any, normalize: Any) -> float:
    """The exponent p of raw Minkowski distances, checked: a real number, at
    least 1 and finite; with z-normalized distances (Euclidean by their
    definition) nothing but 2."""
    if isinstance(p, bool) or not isinstance(p, (int, float, np.integer, np.floating)):
        raise TypeError(f"p must be a real number (1: Manhattan, 2: Euclidean), got {type(p).__name__}")
    value = float(p)
    if not (math.isfinite(value) and value >= 1.0):
        raise ValueError(f"p must be a finite number of at least 1 (1: Manhattan, 2: Euclidean), got {p}")
    if normalize and value != 2.0:
        raise ValueError(f"p={p} applies to raw distances: pass normalize=False (z-normalized distances are "
                         "Euclidean)")
    return value


def indices(I: Any, windows: int | None, name: str = "I") -> Any:
    """Window indices (whole numbers, -1 for none) as int64, each between -1
    and windows - 1 (windows None: the array's own length)."""
    try:
        array = np.asarray(I)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be an array of window indices") from None
    if array.ndim != 1 or not (array.dtype.kind in "iu" or (array.dtype.kind == "f" and
                                                              np.array_equal(array, np.round(array)))):
        raise TypeError(f"{name} must be a one-dimensional array of whole window indices (-1: none)")
    limit = len(array) if windows is None else windows
    if array.size and (array.min() < -1 or array.max() >= limit):
        raise ValueError(f"{name} must hold window indices between -1 and {limit - 1}")
    return array.astype(np.int64)


def exclusion_zone(zone: Any, m: int) -> int:
    """How far apart reported windows start: `zone` points (None: m, so that
    no two reported windows overlap)."""
    if zone is None:
        return m
    if isinstance(zone, bool) or not isinstance(zone, (int, np.integer)):
        raise TypeError(f"exclusion_zone must be a whole number of points or None, got {zone!r}")
    if zone < 0:
        raise ValueError(f"exclusion_zone must be at least 0, got {zone}")
    return int(zone)


def join_exclusion(zone: Any, m: int) -> int:
    """A self-join's exclusion zone: windows i and j are compared only when
    |i - j| > zone (None: the default, ceil(m / 4))."""
    return exclusion_half_width(m) if zone is None else exclusion_zone(zone, m)


def exclusion_half_width(m: int) -> int:
    """Windows i and j of a self-join are compared only when |i - j| > this
    (the kernels' rule, read from the extension)."""
    from . import _backend as backend

    width: int = backend.ready().exclusion_half_width(int(m))
    return width


def count(k: Any, name: str, least: int = 1) -> int:
    """A whole number of things to report: at least 1 (or `least`)."""
    what = "a positive integer" if least == 1 else f"an integer of at least {least}"
    if isinstance(k, bool) or not isinstance(k, (int, np.integer)):
        raise TypeError(f"{name} must be {what}, got {k!r}")
    if k < least:
        raise ValueError(f"{name} must be {what}, got {k}")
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


def seed(value: Any) -> int | None:
    """A seed for the approximate join's order: None or a whole number >= 0."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"seed must be a whole number (at least 0) or None, got {value!r}")
    if value < 0:
        raise ValueError(f"seed must be at least 0, got {value}")
    return int(value)


def seconds(value: Any, name: str) -> float:
    """A finite number of seconds, at least 0."""
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} must be a number of seconds, got {value!r}")
    if not (math.isfinite(float(value)) and value >= 0):
        raise ValueError(f"{name} must be a finite number of seconds, at least 0, got {value}")
    return float(value)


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


def constant_rule(rule: Any, T: FloatArray, m: int, normalize: bool, name: str = "constant") -> Any:
    """A caller's own constant windows: a boolean array of one value per
    window, or a function of (T, m) that returns one; None when not given.
    Only z-normalized distances know constant windows."""
    if rule is None:
        return None
    if not normalize:
        raise ValueError(f"{name} applies to z-normalized distances: raw distances need no rule for flat windows")
    windows = len(T) - m + 1
    if callable(rule):
        rule = rule(T.copy(), m)
    mask = np.asarray(rule)
    if mask.dtype != np.bool_:
        raise TypeError(f"{name} must be an array of booleans (one per window) or a function of (T, m) returning "
                        f"one, got an array of {mask.dtype}")
    if mask.shape != (windows,):
        raise ValueError(f"{name} must hold one value per window ({windows} for m = {m}), got shape {mask.shape}")
    return mask.copy()


def constant_rules(constant: Any, series: list[FloatArray], m: int, normalize: bool, what: str) -> list[Any]:
    """One caller's rule per series (`what`: "dimension" or "series"), None
    where none: a sequence of rules, or one function applied to each."""
    if constant is None:
        return [None] * len(series)
    if callable(constant):
        return [constant_rule(constant, s, m, normalize, f"constant ({what} {q})") for q, s in enumerate(series)]
    rules = list(constant)
    if len(rules) != len(series):
        raise ValueError(f"constant must hold one rule per {what} ({len(series)}), got {len(rules)}")
    return [constant_rule(rule, s, m, normalize, f"constant[{q}]") for q, (rule, s) in enumerate(zip(rules, series))]
