"""Profiles as pandas tables, one row per window."""

from __future__ import annotations

from typing import Any

import numpy as np


def to_frame(profile: Any, T: Any = None) -> Any:
    """A profile as a pandas DataFrame, one row per window.

    Parameters
    ----------
    profile : ndarray, (P, I) tuple, Profile or MultiProfile
        What `matrix_profile` or `multi_profile` returned.
    T : array_like or pandas Series, optional
        The series: a Series' index labels the rows (each window by its first
        point, so times when it has times); otherwise positions.

    Returns
    -------
    pandas.DataFrame
        Columns ``P`` (and ``I``, or all of a Profile's fields); for k
        nearest windows ``P_1, I_1, ..., P_k, I_k``, nearest first, and for
        a MultiProfile the same with ``P_j`` the j-dimensional profile.

    Examples
    --------
    >>> import numpy as np, pandas as pd, velorin
    >>> T = pd.Series(np.sin(np.arange(200) / 5), index=pd.date_range("2024-01-01", periods=200, freq="h"))
    >>> frame = velorin.to_frame(velorin.matrix_profile(T, 20, index=True), T)
    >>> list(frame.columns), str(frame.index[0])
    (['P', 'I'], '2024-01-01 00:00:00')
    """
    import pandas as pd

    # Told apart by their shape, so that Profile.to_frame can call this
    # without the modules importing each other.
    if hasattr(profile, "_asdict"):  # a Profile
        columns = dict(profile._asdict())
    elif not isinstance(profile, tuple) and hasattr(profile, "P") and hasattr(profile, "I"):
        # A MultiProfile: row j is the (j + 1)-dimensional profile.
        columns = _numbered(profile.P, profile.I)
    elif isinstance(profile, tuple) and len(profile) == 2:
        P, I = np.asarray(profile[0]), np.asarray(profile[1])
        columns = _numbered(P.T, I.T) if P.ndim == 2 else {"P": P, "I": I}
    else:
        P = np.asarray(profile)
        columns = _numbered(P.T) if P.ndim == 2 else {"P": P}
    lengths = {np.shape(values) for values in columns.values()}
    if len(lengths) != 1 or len(next(iter(lengths))) != 1:
        raise ValueError("profile must be what matrix_profile or multi_profile returned: arrays of one value per "
                         "window (or of shape (windows, k))")
    windows = len(next(iter(columns.values())))
    index = None
    if isinstance(T, pd.Series):
        if len(T) < windows:
            raise ValueError(f"T has {len(T)} values, fewer than the profile's {windows} windows")
        index = T.index[:windows]
    return pd.DataFrame({name: np.asarray(values) for name, values in columns.items()}, index=index)


def _numbered(P: Any, I: Any = None) -> dict[str, Any]:
    """Columns P_1, I_1, P_2, I_2, ... of rows of profiles (the k-th nearest
    windows, or the k-dimensional profile)."""
    columns: dict[str, Any] = {}
    for j in range(len(P)):
        columns[f"P_{j + 1}"] = P[j]
        if I is not None:
            columns[f"I_{j + 1}"] = I[j]
    return columns
