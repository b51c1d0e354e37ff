"""Profiles saved with what they were computed from, and loaded back."""

from __future__ import annotations

import hashlib
import math
import zipfile
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import numpy as np

from . import _checks as checks
from ._frames import to_frame  # noqa: F401 (velorin.to_frame lives here)
from ._profile import Profile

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
    p : float
        The exponent of raw distances (2 for z-normalized ones, and for files
        written before exponents were saved).
    """

    profile: Any
    m: int
    normalize: bool
    exclusion_zone: int
    version: str
    checksum: str | None
    p: float = 2.0


def checksum(T: Any) -> str:
    """SHA-256 of a series' values as float64 (NaN bit patterns included)."""
    return hashlib.sha256(np.ascontiguousarray(checks.series(T), dtype=np.float64).tobytes()).hexdigest()


def _multi_checksum(T: Any) -> str:
    """SHA-256 of several series recorded together, dimension after dimension."""
    from ._multi import as_dimensions

    series, _, _ = as_dimensions(T)
    return hashlib.sha256(np.ascontiguousarray(np.stack(series), dtype=np.float64).tobytes()).hexdigest()


# What each form holds: its members and the number of dimensions of P.
_FORMS = {
    "P": ("P",),
    "pair": ("P", "I"),
    "Profile": Profile._fields,
    "MultiProfile": ("P", "I"),
}
_META = ("meta_form", "meta_m", "meta_normalize", "meta_zone", "meta_version", "meta_checksum", "meta_format")
# Written since the lengths were checked on load; older files lack them.
_OPTIONAL_META = ("meta_length", "meta_names", "meta_include", "meta_discords", "meta_p")
# A window length, a zone, a version or a checksum never needs more.
_MAX_META_BYTES = 1 << 16


def _arrays_of(profile: Any) -> tuple[str, dict[str, np.ndarray], dict[str, Any]]:
    """(form, arrays, extra metadata) of what `matrix_profile` or
    `multi_profile` returned, checked for shape and type."""
    from ._multi import MultiProfile

    extra: dict[str, Any] = {}
    if isinstance(profile, MultiProfile):
        arrays = {"P": np.asarray(profile.P), "I": np.asarray(profile.I)}
        form = "MultiProfile"
        extra = {"meta_names": np.array([str(name) for name in profile.names], dtype=str),
                 "meta_include": np.array(profile.include, dtype=np.int64).reshape(-1),
                 "meta_discords": np.array(bool(profile.discords))}
    elif isinstance(profile, Profile):
        arrays = {name: np.asarray(value) for name, value in zip(Profile._fields, profile)}
        form = "Profile"
    elif isinstance(profile, tuple) and len(profile) == 2:
        arrays = {"P": np.asarray(profile[0]), "I": np.asarray(profile[1])}
        form = "pair"
    elif isinstance(profile, (np.ndarray, list)):
        arrays = {"P": np.asarray(profile)}
        form = "P"
    else:
        raise TypeError("profile must be what matrix_profile or multi_profile returned (an array, a (P, I) pair, "
                        f"a Profile or a MultiProfile), got {type(profile).__name__}")
    shape = arrays["P"].shape
    one_column = form == "Profile"
    if (len(shape) != 1 and (one_column or len(shape) != 2)) or (form == "MultiProfile" and len(shape) != 2):
        raise ValueError("profile must be one-dimensional arrays of equal length (a profile, a (P, I) pair or a "
                         "Profile), arrays of shape (windows, k) (k nearest windows) or a MultiProfile")
    for name, array in arrays.items():
        if array.shape != shape:
            raise ValueError(f"profile's {name} has shape {array.shape}, its P {shape}: they must agree")
        if name.endswith("P"):
            if array.dtype.kind not in "fiu":
                raise TypeError(f"profile's {name} must hold distances (numbers), got dtype {array.dtype}")
            arrays[name] = array.astype(np.float64, copy=False)
        else:
            arrays[name] = _checked_indices(array, name, None, TypeError)
    return form, arrays, extra


def _checked_indices(array: np.ndarray, name: str, windows: int | None, kind_error: type[Exception]) -> np.ndarray:
    """Partner indices as int64: whole numbers from -1 (none) up, below
    `windows` when the windows they name are known."""
    if array.dtype.kind not in "iu":
        raise kind_error(f"{name} must hold window indices (integers), got dtype {array.dtype}")
    if array.size and (array.min() < -1 or (windows is not None and array.max() >= windows)):
        limit = "" if windows is None else f" and {windows - 1}"
        raise ValueError(f"{name} must hold window indices between -1{limit}")
    return array.astype(np.int64, copy=False)


def _windows_axis(form: str) -> int:
    return 1 if form == "MultiProfile" else 0


def save(path: str | Path, profile: Any, m: int, T: Any = None, normalize: bool = True,
         exclusion_zone: int | None = None, p: float = 2.0) -> None:
    """Saves a profile to one ``.npz`` file with what it was computed from.

    The file is written under a temporary name in the same folder and renamed
    over `path` only once complete: an error, a full disk or a crash on the
    way leaves an existing file at `path` as it was. A symbolic link at
    `path` is replaced, not the file it points to.

    Parameters
    ----------
    path : str or Path
        Where to write (``.npz`` is added when missing, as NumPy does).
    profile : ndarray, (P, I) tuple, Profile or MultiProfile
        What `matrix_profile` (also with ``k > 1``) or `multi_profile`
        returned.
    m : int
        Its window length.
    T : array_like, optional
        The series it was computed from (for a MultiProfile, its
        dimensions): its checksum is stored, so that `load` can tell it from
        another series.
    normalize : bool, default True
        Whether the distances are z-normalized (a MultiProfile's own setting
        is saved).
    exclusion_zone : int, optional
        The zone of the join (default ceil(m / 4), that of `matrix_profile`).
    p : float, default 2
        The exponent of raw distances it was computed with (a MultiProfile's
        own is saved).

    Raises
    ------
    ValueError
        When `profile` is not a profile of windows of length `m` of `T`, or
        `exclusion_zone` is negative.
    TypeError
        When an argument is of the wrong type.

    See Also
    --------
    load : Reads it back.
    to_frame : A profile as a pandas table.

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
    from ._atomic_files import AtomicOutputs, finish

    if isinstance(m, bool) or not isinstance(m, (int, np.integer)) or m < 1:
        raise ValueError(f"m must be a window length (an integer of at least 1), got {m!r}")
    if not isinstance(normalize, (bool, np.bool_)):
        raise TypeError(f"normalize must be True or False, got {normalize!r}")
    if exclusion_zone is not None:
        if isinstance(exclusion_zone, bool) or not isinstance(exclusion_zone, (int, np.integer)):
            raise TypeError(f"exclusion_zone must be a whole number of windows or None, got {exclusion_zone!r}")
        if exclusion_zone < 0:
            raise ValueError(f"exclusion_zone must be at least 0, got {exclusion_zone}")
    form, arrays, extra = _arrays_of(profile)
    if form == "MultiProfile":
        if int(profile.m) != m:
            raise ValueError(f"m = {m} differs from the MultiProfile's own window length {profile.m}")
        normalize = bool(profile.normalize)
        p = profile.p
    p = checks.exponent(p, normalize)
    windows = arrays["P"].shape[_windows_axis(form)]
    digest, length = None, 0
    if T is not None:
        if form == "MultiProfile":
            from ._multi import as_dimensions

            series = as_dimensions(T)[0]
            if len(series) != arrays["P"].shape[0]:
                raise ValueError(f"T has {len(series)} dimensions, the MultiProfile {arrays['P'].shape[0]}")
            length, digest = len(series[0]), _multi_checksum(T)
        else:
            series_1d = checks.series(T)
            length, digest = len(series_1d), checksum(series_1d)
        if length - m + 1 != windows:
            raise ValueError(f"a profile of {windows} windows of length {m} belongs to a series of "
                             f"{windows + m - 1} values, not {length}")
    zone = checks.exclusion_half_width(m) if exclusion_zone is None else int(exclusion_zone)
    target = Path(path)
    if target.suffix != ".npz":
        target = target.with_name(target.name + ".npz")
    members: dict[str, Any] = {**arrays, **extra, "meta_form": np.array(form), "meta_m": np.array(int(m)),
                               "meta_normalize": np.array(bool(normalize)), "meta_zone": np.array(zone),
                               "meta_version": np.array(str(__version__)), "meta_checksum": np.array(digest or ""),
                               "meta_format": np.array(FORMAT), "meta_length": np.array(length),
                               "meta_p": np.array(p)}
    with AtomicOutputs() as outputs, outputs.open(target) as f:
        np.savez(f, **members)
        finish(f)


class _Archive:
    """The members of a ``.npz`` file, each checked from its header (shape
    and dtype) before a byte of its values is inflated."""

    def __init__(self, path: Path, archive: zipfile.ZipFile) -> None:
        self.path, self.archive = path, archive
        names = archive.namelist()
        if len(set(names)) != len(names):
            twice = sorted({name for name in names if names.count(name) > 1})
            raise self.error(f"the member {twice[0]!r} appears twice")
        self.members = {name[:-4]: archive.getinfo(name) for name in names if name.endswith(".npy")}

    def error(self, what: str) -> ValueError:
        return ValueError(f"{self.path}: {what}")

    def header(self, name: str) -> tuple[tuple[int, ...], np.dtype[Any]]:
        info = self.members[name]
        try:
            with self.archive.open(info) as f:
                version = np.lib.format.read_magic(f)
                if version == (1, 0):
                    shape, _, dtype = np.lib.format.read_array_header_1_0(f)
                elif version == (2, 0):
                    shape, _, dtype = np.lib.format.read_array_header_2_0(f)
                else:
                    raise ValueError(f"format version {version}")
        except (ValueError, OSError, zipfile.BadZipFile, EOFError) as e:
            raise self.error(f"the member {name!r} is not a NumPy array ({e})") from None
        if dtype.hasobject:
            raise self.error(f"the member {name!r} holds Python objects, which a profile never does")
        if math.prod(shape) * dtype.itemsize > info.file_size:
            raise self.error(f"the member {name!r} is cut short")
        return tuple(shape), dtype

    def read(self, name: str) -> np.ndarray:
        try:
            with self.archive.open(self.members[name]) as f:
                return np.lib.format.read_array(f, allow_pickle=False)
        except (ValueError, OSError, zipfile.BadZipFile, EOFError) as e:
            raise self.error(f"the member {name!r} cannot be read ({e})") from None

    def meta(self, name: str, kinds: str, what: str, shape: tuple[int, ...] | None = ()) -> Any:
        """A small metadata member of the expected kind, as a Python value."""
        if name not in self.members:
            raise self.error(f"the member {name!r} is missing")
        found, dtype = self.header(name)
        if self.members[name].file_size > _MAX_META_BYTES or dtype.kind not in kinds or (
                shape is not None and found != shape):
            raise self.error(f"{name} must be {what}")
        value = self.read(name)
        return value if value.ndim else value[()]


def _path_of(path: str | Path) -> Path:
    """The file `save` wrote for `path`: it adds ``.npz`` when missing."""
    found = Path(path)
    if not found.exists() and found.suffix != ".npz" and found.with_name(found.name + ".npz").exists():
        return found.with_name(found.name + ".npz")
    return found


def load(path: str | Path, T: Any = None) -> SavedProfile:
    """Reads a profile written by `save`.

    Every member is checked against what `save` writes (shapes, types, index
    ranges, the window length against the profile's length) before its values
    are read, so a damaged or foreign file is refused without reading it
    whole.

    Parameters
    ----------
    path : str or Path
        The ``.npz`` file (``.npz`` is added when missing, as `save` does).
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

    See Also
    --------
    save : Writes a profile with its settings.
    """
    path = _path_of(path)
    with open(path, "rb") as handle:
        if not zipfile.is_zipfile(handle):
            raise ValueError(f"{path}: not a profile saved by velorin.save (not an .npz archive)")
        try:
            archive = zipfile.ZipFile(handle)
        except zipfile.BadZipFile as e:
            raise ValueError(f"{path}: not a profile saved by velorin.save ({e})") from None
        with archive:
            return _load(_Archive(path, archive), T)


def _load(archive: _Archive, T: Any) -> SavedProfile:
    from ._multi import MultiProfile, as_dimensions

    if "meta_format" not in archive.members:
        raise archive.error("not a profile saved by velorin.save")
    version = archive.meta("meta_format", "iu", "a format number")
    if version != FORMAT:
        raise archive.error(f"format {version} is not one this velorin reads ({FORMAT}); it was written by "
                            "another version")
    form = str(archive.meta("meta_form", "U", "the name of a form"))
    if form not in _FORMS:
        raise archive.error(f"unknown form {form!r} (expected one of {', '.join(_FORMS)})")
    m = int(archive.meta("meta_m", "iu", "a window length"))
    normalize = archive.meta("meta_normalize", "b", "True or False")
    zone = int(archive.meta("meta_zone", "iu", "a whole number of windows"))
    saved_version = str(archive.meta("meta_version", "U", "a version"))
    digest = str(archive.meta("meta_checksum", "U", "a checksum"))
    length = int(archive.meta("meta_length", "iu", "a series length")) if "meta_length" in archive.members else 0
    if m < 1 or zone < 0 or length < 0:
        raise archive.error(f"m = {m}, exclusion zone = {zone}, series length = {length}: not those of a profile")
    p = float(archive.meta("meta_p", "f", "an exponent")) if "meta_p" in archive.members else 2.0
    try:
        checks.exponent(p, normalize)
    except ValueError as e:
        raise archive.error(str(e)) from None
    if T is not None:
        if not digest:
            raise archive.error("saved without its series, so it cannot be checked against one")
        if (_multi_checksum(T) if form == "MultiProfile" else checksum(T)) != digest:
            raise archive.error("the profile was computed from another series (checksums differ)")
    names = _FORMS[form]
    missing = [name for name in names if name not in archive.members]
    if missing:
        raise archive.error(f"a {form} needs the member {missing[0]!r}, which is missing")
    axis = _windows_axis(form)
    shape, _ = archive.header("P")
    dimensions_allowed = {"Profile": (1,), "MultiProfile": (2,)}.get(form, (1, 2))
    if len(shape) not in dimensions_allowed:
        raise archive.error(f"P of shape {shape} is not that of a {form}")
    windows = shape[axis]
    if T is not None and not length:
        length = len(as_dimensions(T)[0][0]) if form == "MultiProfile" else len(checks.series(T))
    if length and length - m + 1 != windows:
        raise archive.error(f"P holds {windows} windows, but a series of {length} values has {length - m + 1} of "
                            f"length {m}")
    # A self-join's partners are its own windows; an AB-join's lie in the
    # other series, which the file does not describe.
    self_join = form in ("Profile", "MultiProfile")
    arrays = {}
    for name in names:
        found, dtype = archive.header(name)
        if found != shape:
            raise archive.error(f"{name} has shape {found}, P {shape}: they must agree")
        if dtype.kind not in ("f" if name.endswith("P") else "iu"):
            raise archive.error(f"{name} must hold {'distances' if name.endswith('P') else 'window indices'}, "
                                f"not {dtype}")
    for name in names:
        array = archive.read(name)
        if not name.endswith("P"):
            try:
                array = _checked_indices(array, name, windows if self_join else None, ValueError)
            except ValueError as e:
                raise archive.error(str(e)) from None
        arrays[name] = array
    profile: Any
    if form == "MultiProfile":
        dimensions = shape[0]
        saved_names = archive.meta("meta_names", "U", "the dimensions' names", (dimensions,))
        include = archive.meta("meta_include", "iu", "dimension numbers", None)
        discords = archive.meta("meta_discords", "b", "True or False")
        include = np.asarray(include).reshape(-1)
        if include.size and (include.min() < 0 or include.max() >= dimensions):
            raise archive.error(f"meta_include must name dimensions between 0 and {dimensions - 1}")
        profile = MultiProfile(arrays["P"], arrays["I"], m, tuple(str(name) for name in saved_names),
                               tuple(int(d) for d in include), bool(discords), bool(normalize), p)
    elif form == "Profile":
        profile = Profile(*(arrays[name] for name in Profile._fields))
    elif form == "pair":
        profile = (arrays["P"], arrays["I"])
    else:
        profile = arrays["P"]
    return SavedProfile(profile, m, bool(normalize), zone, saved_version, digest or None, p)
