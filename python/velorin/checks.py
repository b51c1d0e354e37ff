"""Input checks with messages that say what is wrong and where."""

import numpy as np


def series(values, name="T"):
    T = np.ascontiguousarray(values, dtype=np.float64)
    if T.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, got an array of shape {T.shape}")
    bad = np.flatnonzero(~np.isfinite(T))
    if bad.size:
        shown = ", ".join(str(i) for i in bad[:5]) + (", ..." if bad.size > 5 else "")
        raise ValueError(f"{name} has {bad.size} non-finite value(s) (NaN or inf) at position(s) {shown}")
    return T


def window(m, *named_series):
    if isinstance(m, bool) or not isinstance(m, (int, np.integer)):
        raise TypeError(f"the window m must be an integer, got {type(m).__name__}")
    if m < 1:
        raise ValueError(f"the window m must be at least 1, got {m}")
    for name, T in named_series:
        if len(T) < m:
            raise ValueError(f"{name} has {len(T)} values, fewer than the window m = {m}")
    return int(m)
