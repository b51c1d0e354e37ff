"""Profiles saved with what they were computed from, and loaded back."""

from __future__ import annotations

import hashlib
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np

from . import checks
from .profile import Profile

FORMAT = 1


@dataclass(frozen=True)
class SavedProfile:
    """A profile read back by `velorin.load`.

    Attributes
    ----------
    profile : ndarray, tuple or Profile
        In the form it was saved in: a profile, a pair of profile and
        indices, or a Profile.
    m : int
        The window length.
    normalize : bool
        Whether the distances are z-normalized.
    exclusion_zone : int
        Partners closer than this were excluded (ceil(m / 4) for the joins).
    version : str
        The velorin version that saved it.
    checksum : str or None
        SHA-256 of the series (float64), when the series was given to `save`.
    """

    profile: Any
    m: int
    normalize: bool
    exclusion_zone: int
    version: str
    checksum: str | None


def checksum(T: Any) -> str:
    """SHA-256 of a series' values as float64 (NaN bit patterns included)."""
    return hashlib.sha256(np.ascontiguousarray(checks.series(T), dtype=np.float64).tobytes()).hexdigest()


def save(path: str | Path, profile: Any, m: int, T: Any = None, normalize: bool = True,
         exclusion_zone: int | None = None) -> None:
    """Saves a profile to one ``.npz`` file with what it was computed from.

    Parameters
    ----------
    path : str or Path
        Where to write (``.npz`` is added when missing, as NumPy does).
    profile : ndarray, (P, I) tuple or Profile
        What `matrix_profile` returned.
    m : int
        Its window length.
    T : array_like, optional
        The series it was computed from: its checksum is stored, so that
        `load` can tell it from another series.
    normalize : bool, default True
        Whether the distances are z-normalized.
    exclusion_zone : int, optional
        The zone of the join (default ceil(m / 4), that of `matrix_profile`).

    Raises
    ------
    ValueError
        When `profile` is not a profile of windows of length `m` of `T`.

    Examples
    --------
    >>> import numpy as np, velorin, tempfile, os
    >>> T = np.cumsum(np.random.default_rng(0).standard_normal(500))
    >>> P, I = velorin.matrix_profile(T, 50, index=True)
    >>> path = os.path.join(tempfile.mkdtemp(), "walk.npz")
    >>> velorin.save(path, (P, I), 50, T)
    >>> saved = velorin.load(path, T)
    >>> saved.m, bool((saved.profile[0] == P).all())
    (50, True)
    """
    from . import __version__

    if isinstance(m, bool) or not isinstance(m, (int, np.integer)) or m < 1:
        raise ValueError(f"m must be a window length (an integer of at least 1), got {m!r}")
    arrays: dict[str, Any] = {}
    if isinstance(profile, Profile):
        arrays.update({name: np.asarray(value) for name, value in zip(Profile._fields, profile)})
        form = "Profile"
    elif isinstance(profile, tuple) and len(profile) == 2:
        arrays["P"], arrays["I"] = np.asarray(profile[0], dtype=np.float64), np.asarray(profile[1])
        form = "pair"
    else:
        arrays["P"] = np.asarray(profile, dtype=np.float64)
        form = "P"
    windows = len(arrays["P"])
    if any(a.ndim != 1 or len(a) != windows for a in arrays.values()):
        raise ValueError("profile must be one-dimensional arrays of equal length (a profile, a (P, I) pair or a "
                         "Profile)")
    digest = None
    if T is not None:
        series = checks.series(T)
        if len(series) - m + 1 != windows:
            raise ValueError(f"a profile of {windows} windows of length {m} belongs to a series of "
                             f"{windows + m - 1} values, not {len(series)}")
        digest = checksum(series)
    zone = checks.exclusion_half_width(m) if exclusion_zone is None else int(exclusion_zone)
    np.savez(path, **arrays, meta_form=np.array(form), meta_m=np.array(int(m)),
             meta_normalize=np.array(bool(normalize)), meta_zone=np.array(zone),
             meta_version=np.array(str(__version__)), meta_checksum=np.array(digest or ""),
             meta_format=np.array(FORMAT))


def load(path: str | Path, T: Any = None) -> SavedProfile:
    """Reads a profile written by `save`.

    Parameters
    ----------
    path : str or Path
        The ``.npz`` file.
    T : array_like, optional
        The series the profile should belong to: refused (ValueError) when
        its checksum differs from the one saved.

    Returns
    -------
    SavedProfile
        The profile in the form it was saved in, with its window length,
        normalization, exclusion zone, the velorin version and the checksum.

    Raises
    ------
    ValueError
        For a file that `save` did not write, or a series other than the
        profile's.
    """
    with np.load(path, allow_pickle=False) as data:
        if "meta_format" not in data.files:
            raise ValueError(f"{path}: not a profile saved by velorin.save")
        form = str(data["meta_form"])
        if form == "Profile":
            profile: Any = Profile(*(data[name] for name in Profile._fields))
        elif form == "pair":
            profile = (data["P"], data["I"])
        else:
            profile = data["P"]
        saved = SavedProfile(profile, int(data["meta_m"]), bool(data["meta_normalize"]), int(data["meta_zone"]),
                             str(data["meta_version"]), str(data["meta_checksum"]) or None)
    if T is not None:
        if saved.checksum is None:
            raise ValueError(f"{path}: saved without its series, so it cannot be checked against one")
        if checksum(T) != saved.checksum:
            raise ValueError(f"{path}: the profile was computed from another series (checksums differ)")
    return saved


def to_frame(profile: Any, T: Any = None) -> Any:
    """A profile as a pandas DataFrame, one row per window.

    Parameters
    ----------
    profile : ndarray, (P, I) tuple or Profile
        What `matrix_profile` returned.
    T : array_like or pandas Series, optional
        The series: a Series' index labels the rows (each window by its first
        point, so times when it has times); otherwise positions.

    Returns
    -------
    pandas.DataFrame
        Columns ``P`` (and ``I``, or all of a Profile's fields).

    Examples
    --------
    >>> import numpy as np, pandas as pd, velorin
    >>> T = pd.Series(np.sin(np.arange(200) / 5), index=pd.date_range("2024-01-01", periods=200, freq="h"))
    >>> frame = velorin.to_frame(velorin.matrix_profile(T, 20, index=True), T)
    >>> list(frame.columns), str(frame.index[0])
    (['P', 'I'], '2024-01-01 00:00:00')
    """
    import pandas as pd

    if isinstance(profile, Profile):
        columns = dict(zip(Profile._fields, profile))
    elif isinstance(profile, tuple) and len(profile) == 2:
        columns = {"P": profile[0], "I": profile[1]}
    else:
        columns = {"P": profile}
    windows = len(columns["P"])
    index = None
    if isinstance(T, pd.Series):
        if len(T) < windows:
            raise ValueError(f"T has {len(T)} values, fewer than the profile's {windows} windows")
        index = T.index[:windows]
    return pd.DataFrame({name: np.asarray(values) for name, values in columns.items()}, index=index)
