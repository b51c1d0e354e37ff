"""Time-series chains: patterns that drift, window by window, over time.

Window i links to window j when j is i's nearest neighbour to the right and i
is j's nearest neighbour to the left. Each window has at most one link out
and one link in, so the links form disjoint paths: the chains.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np

from . import _checks as checks
from ._arrays import IndexArray, SeriesLike
from ._distance import pair_distances
from ._profile import Profile, matrix_profile


@dataclass(frozen=True)
class Chains:
    """The time-series chains of a series.

    Attributes
    ----------
    all : tuple of ndarray
        Every chain of two or more windows (window starts, in time order),
        longest first; among chains of equal length the one whose links are
        closest (the smallest mean distance from a window to the next) first,
        then the one that starts earlier.
    longest : ndarray
        The longest chain (empty when no window links to another).
    """

    all: tuple[IndexArray, ...]
    longest: IndexArray


def links(left_I, right_I):
    """next[i]: the window i links to, or -1."""
    left_I, right_I = np.asarray(left_I), np.asarray(right_I)
    next_of = np.full(len(right_I), -1, dtype=np.int64)
    has = np.flatnonzero(right_I >= 0)
    mutual = left_I[right_I[has]] == has
    next_of[has[mutual]] = right_I[has[mutual]]
    return next_of


def follow(next_of, start):
    """The chain from window `start` along the links: start, then each next."""
    chain = [int(start)]
    while next_of[chain[-1]] >= 0:
        chain.append(int(next_of[chain[-1]]))
    return np.array(chain, dtype=np.int64)


def chain_starts(next_of, alone=False):
    """The first windows of the chains: no link comes into them (and with
    `alone`, also the windows that link to none, one-window chains)."""
    has_link_in = np.zeros(len(next_of), dtype=bool)
    has_link_in[next_of[next_of >= 0]] = True
    return np.flatnonzero(~has_link_in if alone else (next_of >= 0) & ~has_link_in)


def all_chains(left_I, right_I, right_P):
    next_of = links(left_I, right_I)
    found = [follow(next_of, start) for start in chain_starts(next_of)]
    found.sort(key=lambda c: (-len(c), float(np.mean(right_P[c[:-1]])), int(c[0])))
    return tuple(found)


def _left_right_of(profile, T, m, normalize, distances=True):
    """(left_I, right_I, right_P) from what the caller gave: nothing (the
    join is run), a Profile or anything with left_I and right_I (and
    perhaps right_P), or the pair (left_I, right_I). Without `distances`
    the links' distances are not needed and not computed (right_P None)."""
    if profile is None:
        result = matrix_profile(T, m, normalize=normalize, left_right=True)
        return result.left_I, result.right_I, result.right_P
    if isinstance(profile, tuple) and not isinstance(profile, Profile) and len(profile) == 2:
        left_I, right_I, right_P = profile[0], profile[1], None
    else:
        try:
            left_I, right_I = profile.left_I, profile.right_I
        except AttributeError:
            raise TypeError("profile must be the Profile of matrix_profile(T, m, left_right=True), or the pair "
                            "(left_I, right_I) of nearest earlier and later windows") from None
        right_P = getattr(profile, "right_P", None)
    L = len(T) - m + 1
    try:
        left_I, right_I = checks.indices(left_I, L, "left_I"), checks.indices(right_I, L, "right_I")
    except TypeError as e:
        raise TypeError(f"{e}: profile must be the Profile of matrix_profile(T, m, left_right=True), or the "
                        "pair (left_I, right_I) of nearest earlier and later windows") from None
    if len(left_I) != L or len(right_I) != L:
        raise ValueError(f"the profile has {len(left_I)} windows, but T has {L} of length m = {m}")
    if not distances:
        return left_I, right_I, None
    if right_P is None or len(np.asarray(right_P)) != L:
        # The links' distances, for ordering chains of equal length.
        right_P = np.full(L, np.inf)
        has = np.flatnonzero(right_I >= 0)
        right_P[has] = pair_distances(T, m, has, right_I[has], normalize)
    return left_I, right_I, np.asarray(right_P, dtype=np.float64)


def chains(T: SeriesLike, m: int, profile: Any = None, normalize: bool = True) -> Chains:
    """All time-series chains of T and the longest one.

    A chain is a sequence of windows, each the nearest right neighbour of the
    one before it, whose nearest left neighbour is in turn that one: a pattern
    that drifts over time.

    Parameters
    ----------
    T : array_like
        The series.
    m : int
        The window length.
    profile : Profile or (left_I, right_I) tuple, optional
        The Profile of ``matrix_profile(T, m, left_right=True)``, anything with
        ``left_I`` and ``right_I``, or the pair (left_I, right_I) of nearest
        earlier and later windows (else the join is run, with `normalize`).
    normalize : bool, default True
        z-normalized distances (False: raw Euclidean ones).

    Returns
    -------
    Chains
        ``Chains(all, longest)``.

    Raises
    ------
    TypeError
        For a profile of another kind.
    ValueError
        For a profile of another series or window.

    See Also
    --------
    matrix_profile : With left_right=True, the left and right neighbours chains follow.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> T = np.random.default_rng(0).standard_normal(1000) * 0.3
    >>> t = np.arange(40)
    >>> for step, start in enumerate(range(100, 1000, 200)):  # a chirp that speeds up
    ...     T[start : start + 40] += 3 * np.sin(2 * np.pi * t / 40 * (1 + 0.12 * step))
    >>> np.round(velorin.chains(T, 40).longest, -2).tolist()
    [100, 300, 500, 700, 900]
    """
    T = checks.series(T)
    m = checks.window(m, ("T", T), normalize=normalize)
    found = all_chains(*_left_right_of(profile, T, m, normalize))
    return Chains(found, found[0] if found else np.empty(0, dtype=np.int64))


def anchored_chain(T: SeriesLike, m: int, start: int, profile: Any = None, normalize: bool = True) -> IndexArray:
    """The time-series chain anchored at a window: that window, then each
    link on from it.

    Parameters
    ----------
    T : array_like
        The series.
    m : int
        The window length.
    start : int
        The anchor: the chain's first window (a window inside a longer chain
        gives that chain from there on).
    profile : Profile or (left_I, right_I) tuple, optional
        As for `chains` (else the join is run, with `normalize`).
    normalize : bool, default True
        z-normalized distances (False: raw Euclidean ones).

    Returns
    -------
    ndarray of int64
        The windows' first positions, in time order, `start` first; just
        ``[start]`` when it links to no later window.

    Raises
    ------
    ValueError
        For a start outside the windows, or a profile of another series or
        window.

    See Also
    --------
    chains : Every chain and the longest.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> T = np.random.default_rng(0).standard_normal(8)
    >>> left_I, right_I = [-1, 0, 1, -1, -1, -1], [1, 2, -1, 5, -1, -1]  # links 0 -> 1 -> 2 only
    >>> velorin.anchored_chain(T, 3, 0, profile=(left_I, right_I)).tolist()
    [0, 1, 2]
    >>> velorin.anchored_chain(T, 3, 3, profile=(left_I, right_I)).tolist()
    [3]
    """
    T = checks.series(T)
    m = checks.window(m, ("T", T), normalize=normalize)
    L = len(T) - m + 1
    if isinstance(start, bool) or not isinstance(start, (int, np.integer)):
        raise TypeError(f"start must be a window position (an integer), got {start!r}")
    if not 0 <= start < L:
        raise ValueError(f"start must be a window of T, 0 to {L - 1}, got {start}")
    left_I, right_I, _ = _left_right_of(profile, T, m, normalize, distances=False)
    return follow(links(left_I, right_I), start)
