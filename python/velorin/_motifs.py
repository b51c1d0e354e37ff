"""Motifs (the closest pairs of windows) and discords (the loneliest windows)."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Callable
from datetime import datetime

import numpy as np

from . import _checks as checks, _scaling as scaling
from ._arrays import FloatArray, IndexArray, SeriesLike
from ._distance import apply_constant_rule, distance_profile
from ._profile import Profile, matrix_profile
from ._results import Results
from ._search import Match, closest_apart
from ._tiling import check_threads
from ._windows import CONSTANT, prepare

# A motif set gathers the windows within this many times the motif's own
# distance, unless a radius is given.
DEFAULT_RADIUS_FACTOR = 2.0


@dataclass(frozen=True)
class Motif:
    """A window and its nearest partner outside its exclusion zone.

    Attributes
    ----------
    index, neighbor : int
        The two windows' first positions.
    distance : float
        Their distance.
    matches : tuple of Match
        With ``max_matches > 1``: the motif set, nearest first, the motif's own
        window (at distance 0) leading.
    time, neighbor_time : datetime or None
        The windows' first timestamps, for a pandas Series with a DatetimeIndex.
    """

    index: int
    neighbor: int
    distance: float
    matches: tuple[Match, ...] = ()
    time: datetime | None = None
    neighbor_time: datetime | None = None


@dataclass(frozen=True)
class Discord:
    """A window whose nearest neighbour is far away.

    Attributes
    ----------
    index : int
        The window's first position.
    distance : float
        The distance to its nearest neighbour.
    time : datetime or None
        Its first timestamp, for a pandas Series with a DatetimeIndex.
    """

    index: int
    distance: float
    time: datetime | None = None


def profile_of(T: FloatArray, m: int, P: Any, normalize: bool,
               p: float = 2.0, constant: Any = None) -> tuple[FloatArray, IndexArray | None]:
    """(profile, index) for T and m: computed when P is None, else taken from P,
    which may be the (P, I) pair of matrix_profile(..., index=True) or a
    profile alone (index then None). A P that cannot belong to T and m is
    refused."""
    windows = len(T) - m + 1
    if P is None:
        return matrix_profile(T, m, normalize=normalize, index=True, p=p, constant=constant)
    index = None
    if isinstance(P, Profile):  # a left/right profile: its nearest of both sides
        P, index = P.P, P.I
    elif isinstance(P, tuple) and len(P) == 2:
        P, index = P
    else:
        try:
            as_array = np.asarray(P, dtype=np.float64)
        except (TypeError, ValueError) as e:
            raise TypeError(f"P must be a matrix profile or the (P, I) pair of matrix_profile ({e})") from None
        if as_array.ndim == 2 and as_array.shape[0] == 2:
            P, index = as_array[0], as_array[1]
    try:
        P = np.asarray(P, dtype=np.float64)
    except (TypeError, ValueError) as e:
        raise TypeError(f"P must be a matrix profile of numbers ({e})") from None
    if P.ndim != 1 or len(P) != windows:
        raise ValueError(
            f"P has {P.size} values, but T ({len(T)} values) has {windows} windows of length m = {m}: "
            "pass the profile computed from T with this window"
        )
    if index is not None:
        index = np.asarray(index)
        if index.shape != P.shape or not np.array_equal(index, np.round(index)):
            raise ValueError("the index of P must hold one whole number per window")
        index = index.astype(np.int64)
        if np.any((index < -1) | (index >= windows)):
            raise ValueError(f"the index of P must lie between -1 and {windows - 1}")
    return P, index


# A profile, or the (profile, index) pair of matrix_profile(..., index=True).
ProfileInput = SeriesLike | tuple[SeriesLike, SeriesLike]


def motifs(T: SeriesLike, m: int, k: int = 3, P: ProfileInput | None = None, normalize: bool = True,
           max_matches: int = 1, radius: float | Callable[[FloatArray], float] | None = None,
           exclusion_zone: int | None = None, p: float = 2.0, cutoff: float | None = None,
           min_neighbors: int = 0, atol: float = 0.0, constant: Any = None) -> Results[Motif]:
    """The k best motifs: the closest pairs of windows, best first.

    Parameters
    ----------
    T : array_like
        The series (NaN and infinite values are gaps).
    m : int
        The window length.
    k : int, default 3
        How many motifs.
    P : ndarray or (P, I) tuple, optional
        The profile of T: the (P, I) pair of ``matrix_profile(T, m,
        index=True)`` (else the join is run). Given a profile alone, each
        motif's partner is its nearest window under the same distance.
    normalize : bool, default True
        z-normalized distances (False: raw ones, of exponent p).
    max_matches : int, default 1
        Above 1, every motif also gathers in `Motif.matches` up to this many
        windows within `radius` of its window (the motif itself, at distance 0,
        first), none within the exclusion zone of a nearer one.
    radius : float or callable, optional
        Default: twice the motif's own distance. A function is given the
        motif window's distance profile (inf within gaps and the zones of
        earlier motifs) and returns the radius.
    exclusion_zone : int, optional
        No motif and no partner starts within this many points of an earlier
        motif's window or partner (default m, so their windows never overlap;
        the join's own zone, ceil(m / 4), only keeps a window from matching
        itself). Later motifs also keep clear of the earlier motif sets.
    p : float, default 2
        The exponent of raw distances (2 Euclidean, 1 Manhattan; any finite
        p >= 1, see `matrix_profile`), with ``normalize=False`` only.
    cutoff : float, optional
        Only windows whose profile value is at most this become motifs.
    min_neighbors : int, default 0
        With motif sets: a motif is kept only when its set holds at least
        this many windows besides its own (a rejected one's members are still
        set aside, as a kept one's are). Needs ``max_matches >
        min_neighbors``.
    atol : float, default 0
        Added to the radius: windows within ``radius + atol`` join a set,
        so that a radius read off a printed distance still takes it.
    constant : array_like of bool or callable, optional
        Windows to treat as constant, as in `matrix_profile` (for the join
        when P is not given, and for the sets and partners measured here).

    Returns
    -------
    Results of Motif
        ``Motif(index, neighbor, distance, matches, time, neighbor_time)``, best
        first: a list that also converts to a table (``.to_frame()``) and to
        plain dicts (``.to_dicts()``). Windows without a distance are skipped.

    Raises
    ------
    ValueError
        For a window out of range, a count below 0, or a P that cannot be the
        profile of T and m.

    See Also
    --------
    discords : The windows farthest from every other.
    match : Every occurrence of a given shape.
    plot : A picture with the motifs marked.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> T = velorin.example_series()
    >>> best = velorin.motifs(T, 100, k=1)[0]
    >>> sorted((best.index, best.neighbor))
    [8000, 27000]
    """
    times = checks.time_axis(T)
    T = checks.series(T)
    m = checks.window(m, ("T", T), normalize=normalize)
    p = checks.exponent(p, normalize)
    k = checks.count(k, "k")
    max_matches = checks.count(max_matches, "max_matches")
    zone = checks.exclusion_zone(exclusion_zone, m)
    if radius is not None and not callable(radius):
        radius = checks.distance_limit(radius, "radius")
    level = np.inf if cutoff is None else checks.distance_limit(cutoff, "cutoff")
    min_neighbors = checks.count(min_neighbors, "min_neighbors", least=0)
    atol = checks.distance_limit(atol, "atol")
    if min_neighbors > 0 and max_matches <= min_neighbors:
        raise ValueError(f"min_neighbors={min_neighbors} counts the members of motif sets: give max_matches above it "
                         f"(got {max_matches})")
    mask = checks.constant_rule(constant, T, m, bool(normalize))
    P, I = profile_of(T, m, P, normalize, p, mask)
    e = checks.exclusion_half_width(m)

    # T's windows without a shape, once, for motif windows only the caller calls constant.
    shapeless = None
    if mask is not None and mask.any():
        shapeless = prepare(scaling.for_join(T, None, True)[0], m).kind == CONSTANT

    def profile_from(i):
        D = distance_profile(T[i : i + m], T, normalize, p)
        if mask is None:
            return D
        return apply_constant_rule(D, T[i : i + m], T, m, mask, bool(mask[i]), shapeless)

    found: Results[Motif] = Results()
    taken = np.zeros(len(P), dtype=bool)  # windows within the zone of an earlier motif's member

    def take(i):
        taken[max(0, i - zone) : i + zone + 1] = True

    for i in np.argsort(np.where(np.isfinite(P), P, np.inf), kind="stable"):
        i = int(i)
        if len(found) == k or not np.isfinite(P[i]) or P[i] > level:
            break
        if taken[i]:
            continue
        if I is not None:
            neighbor = int(I[i])
        else:
            profile = profile_from(i)
            profile[max(0, i - e) : i + e + 1] = np.inf
            neighbor = int(np.argmin(profile)) if np.isfinite(profile).any() else -1
        if neighbor < 0 or taken[neighbor]:
            continue
        members: tuple[Match, ...] = ()
        if max_matches > 1:
            D = profile_from(i)
            D[taken] = np.inf
            if radius is None:
                limit = DEFAULT_RADIUS_FACTOR * float(P[i])
            else:
                limit = checks.distance_limit(radius(D.copy()), "radius") if callable(radius) else radius
            members = tuple(closest_apart(D, limit + atol, max_matches, zone, times))
            if len(members) - 1 < min_neighbors:
                for member in (i, *(match.index for match in members)):
                    take(member)
                continue
        found.append(Motif(i, neighbor, float(P[i]), members, checks.time_at(times, i),
                           checks.time_at(times, neighbor)))
        for member in (i, neighbor, *(match.index for match in members)):
            take(member)
    return found


def ab_motifs(P: FloatArray, I: IndexArray, m: int, k: int, exclusion_zone: int | None = None,
              times: Any = None, times_B: Any = None) -> Results[Motif]:
    """The motifs of an AB-join: the k windows of T nearest to T_B, best
    first, each with its nearest window of T_B (`neighbor` indexes T_B); no
    two start within `exclusion_zone` points of each other in T (default m),
    nor do their partners in T_B."""
    zone = checks.exclusion_zone(exclusion_zone, m)
    taken = np.zeros(len(P), dtype=bool)
    taken_B = np.zeros(int(I.max()) + 1 if len(I) and I.max() >= 0 else 0, dtype=bool)
    found: Results[Motif] = Results()
    for i in np.argsort(np.where(np.isfinite(P), P, np.inf), kind="stable").tolist():
        if len(found) == k or not np.isfinite(P[i]):
            break
        j = int(I[i])
        if taken[i] or j < 0 or taken_B[j]:
            continue
        found.append(Motif(i, j, float(P[i]), (), checks.time_at(times, i), checks.time_at(times_B, j)))
        taken[max(0, i - zone) : i + zone + 1] = True
        taken_B[max(0, j - zone) : j + zone + 1] = True
    return found


def discords(T: SeriesLike, m: int, k: int = 3, P: ProfileInput | None = None,
             normalize: bool = True, exclusion_zone: int | None = None, p: float = 2.0,
             method: str = "auto", threads: int | None = None, progress: bool = False,
             constant: Any = None) -> Results[Discord]:
    """The k windows farthest from their nearest neighbour, farthest first.

    Parameters
    ----------
    T : array_like
        The series (NaN and infinite values are gaps).
    m : int
        The window length.
    k : int, default 3
        How many discords.
    P : ndarray or (P, I) tuple, optional
        The profile of T, as for `motifs` (else the join is run).
    normalize : bool, default True
        z-normalized distances (False: raw ones, of exponent p).
    exclusion_zone : int, optional
        No discord starts within this many points of another (default m, so
        their windows never overlap).
    method : {"auto", "join", "prune"}, default "auto"
        How the discords are found when P is not given: "join" computes the
        full matrix profile; "prune" searches without it, dismissing every
        window a close partner is found for and computing the exact distance
        of the few that stay in the running (fast where most windows repeat,
        as in periodic or recurring signals); "auto" prunes and turns to the
        join when pruning would cost more. All three give the same discords
        and the same distances, to the bit.
    threads : int, optional
        Threads for the join or the search (default: one per hardware thread).
    progress : bool, default False
        Show a progress bar on standard error (the search's counts the
        windows decided). Ctrl-C stops either within about a second.
    p : float, default 2
        The exponent of raw distances (2 Euclidean, 1 Manhattan; any finite
        p >= 1, see `matrix_profile`), with ``normalize=False`` only.
    constant : array_like of bool or callable, optional
        Windows to treat as constant, as in `matrix_profile`; the discords
        then come from the join under that rule ("prune" is refused).

    Returns
    -------
    Results of Discord
        ``Discord(index, distance, time)``, farthest first; windows without a
        distance (gaps, or no admissible partner) are skipped.

    Raises
    ------
    ValueError
        For a window out of range, a count below 0, or a P that cannot be the
        profile of T and m.

    See Also
    --------
    motifs : The closest pairs of windows.
    matrix_profile : The profile they come from.

    Examples
    --------
    >>> import velorin
    >>> T = velorin.example_series()
    >>> 17_900 < velorin.discords(T, 100, k=1)[0].index < 18_100
    True
    """
    times = checks.time_axis(T)
    T = checks.series(T)
    m = checks.window(m, ("T", T), normalize=normalize)
    p = checks.exponent(p, normalize)
    k = checks.count(k, "k")
    zone = checks.exclusion_zone(exclusion_zone, m)
    threads = _search_options(method, threads)
    mask = checks.constant_rule(constant, T, m, bool(normalize))
    if mask is not None and method == "prune":
        raise ValueError("method='prune' measures pairs by velorin's own constant windows: with constant=, use "
                         "method='join' or 'auto'")
    if P is None and method != "join" and k > 0 and mask is None:
        from ._pruned_discords import pruned_discords

        pruned = pruned_discords(T, m, k, bool(normalize), p, zone, checks.exclusion_half_width(m), threads,
                                 give_up=method == "auto", progress=bool(progress))
        if pruned is not None:
            return Results(Discord(i, d, checks.time_at(times, i)) for i, d in pruned)
    if P is None:
        P = matrix_profile(T, m, normalize=normalize, index=True, p=p, threads=threads, progress=bool(progress),
                           constant=mask)
    P, _ = profile_of(T, m, P, normalize, p)
    return _farthest(P, k, zone, times)


def _search_options(method: Any, threads: Any) -> int | None:
    """The threads of a discord search, its method checked."""
    if method not in ("auto", "join", "prune"):
        raise ValueError(f"method must be 'auto', 'join' or 'prune', got {method!r}")
    return None if threads is None else check_threads(threads)


def _farthest(P: FloatArray, k: int, zone: int, times: Any, first: int = 0) -> Results[Discord]:
    """The k windows from `first` on with the largest finite values of P,
    largest first (ties: the smaller index), none within `zone` points of an
    earlier one."""
    finite = first + np.flatnonzero(np.isfinite(P[first:]))
    taken = np.zeros(len(P), dtype=bool)
    found: Results[Discord] = Results()
    for i in finite[np.argsort(-P[finite], kind="stable")]:
        i = int(i)
        if taken[i]:
            continue
        found.append(Discord(i, float(P[i]), checks.time_at(times, i)))
        if len(found) == k:
            break
        taken[max(0, i - zone) : i + zone + 1] = True
    return found


def discords_by_length(T: SeriesLike, lengths: Any, k: int = 1, normalize: bool = True,
                       exclusion_zone: int | None = None, p: float = 2.0, method: str = "auto",
                       threads: int | None = None, progress: bool = False) -> dict[int, Results[Discord]]:
    """The top discords at every window length of a range.

    Each length's search starts from the partners the one before it found
    (a window's nearest neighbour at one length is almost always a good
    partner at the next), so the lengths together cost far less than as
    many separate `discords` calls; every length's discords are exactly
    those of ``discords(T, m, k)``.

    Parameters
    ----------
    T : array_like
        The series (NaN and infinite values are gaps).
    lengths : iterable of int
        The window lengths, e.g. ``range(64, 257)``.
    k : int, default 1
        Discords per length.
    normalize, p, method, threads
        As for `discords`.
    progress : bool, default False
        Show a progress bar of the lengths done on standard error.
    exclusion_zone : int, optional
        As for `discords` (default: each length's own m).

    Returns
    -------
    dict of int to Results of Discord
        For each length, ascending, its discords farthest first.

    See Also
    --------
    discords : The discords at one length.
    plot_discords_by_length : Their positions against the length.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> T = np.sin(np.arange(4000) / 6)
    >>> T[2500:2530] += 0.8
    >>> found = velorin.discords_by_length(T, range(40, 61, 10))
    >>> sorted(found), all(2400 < f[0].index < 2530 for f in found.values())
    ([40, 50, 60], True)
    """
    times = checks.time_axis(T)
    T = checks.series(T)
    try:
        wanted = sorted({int(m) for m in lengths})
    except (TypeError, ValueError):
        raise TypeError(f"lengths must be window lengths (integers), got {lengths!r}") from None
    if not wanted:
        raise ValueError("lengths is empty")
    for m in wanted:
        checks.window(m, ("T", T), normalize=normalize)
    p = checks.exponent(p, normalize)
    k = checks.count(k, "k")
    threads = _search_options(method, threads)
    from ._tiling import ProgressBar

    found: dict[int, Results[Discord]] = {}
    seeds = None
    with ProgressBar(len(wanted), "length", "discords by length", bool(progress), 1) as bar:
        for m in wanted:
            seeds = _discords_of_length(T, m, k, normalize, p, exclusion_zone, method, threads, times, seeds, found)
            bar.update()
    return found


def _discords_of_length(T: FloatArray, m: int, k: int, normalize: bool, p: float, exclusion_zone: int | None,
                        method: str, threads: int | None, times: Any, seeds: Any,
                        found: dict[int, Results[Discord]]) -> Any:
    """Length m's discords into `found`, seeded by `seeds`; the seeds of the next length."""
    from ._pruned_discords import pruned_discords

    zone = checks.exclusion_zone(exclusion_zone, m)
    pruned = None
    if method != "join" and k > 0:
        carried: list[Any] = []
        pruned = pruned_discords(T, m, k, bool(normalize), p, zone, checks.exclusion_half_width(m), threads,
                                 give_up=method == "auto", seeds=seeds, carried=carried)
        seeds = carried[0] if carried else None
    if pruned is None:
        P, I = matrix_profile(T, m, normalize=normalize, index=True, p=p, threads=threads)
        found[m] = _farthest(P, k, zone, times)
        return seeds.with_partners(I) if seeds is not None else None
    found[m] = Results(Discord(i, d, checks.time_at(times, i)) for i, d in pruned)
    return seeds


def left_discords(T: SeriesLike, m: int, k: int = 3, train: int = 0, normalize: bool = True,
                  exclusion_zone: int | None = None, p: float = 2.0, method: str = "auto",
                  threads: int | None = None, progress: bool = False) -> Results[Discord]:
    """The k windows farthest from every earlier window, farthest first.

    A window's distance here is that to its nearest earlier window (outside
    its exclusion zone): the left profile, ``matrix_profile(T, m,
    left_right=True).left_P``. A window unlike anything before it stands out
    even when the same shape comes back later, which is what a detector on
    a stream can know at the time.

    Parameters
    ----------
    T : array_like
        The series (NaN and infinite values are gaps).
    m : int
        The window length.
    k : int, default 3
        How many discords.
    train : int, default 0
        Windows starting before this point are history only: compared with,
        never reported.
    normalize : bool, default True
        z-normalized distances (False: raw ones, of exponent p).
    exclusion_zone : int, optional
        No discord starts within this many points of another (default m).
    p : float, default 2
        The exponent of raw distances (see `matrix_profile`), with
        ``normalize=False`` only.
    method : {"auto", "join", "prune"}, default "auto"
        As for `discords`: the left profile of the full join, a pruning
        search, or the search turning to the join where it would cost more.
        All give the same windows and distances, to the bit.
    threads : int, optional
        Threads for the join or the search.
    progress : bool, default False
        As for `discords`.

    Returns
    -------
    Results of Discord
        ``Discord(index, distance, time)``, farthest first; windows without an
        earlier window (the first ceil(m / 4) + 1) or with a gap are skipped.

    See Also
    --------
    discords : The windows farthest from every other window.
    StreamingProfile : The left profile kept up to date as points arrive.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> T = np.sin(np.arange(3000) / 8)
    >>> T[2000:2040] += 1.0
    >>> 1950 < velorin.left_discords(T, 50, k=1, train=500)[0].index < 2040
    True
    """
    times = checks.time_axis(T)
    T = checks.series(T)
    m = checks.window(m, ("T", T), normalize=normalize)
    p = checks.exponent(p, normalize)
    k = checks.count(k, "k")
    zone = checks.exclusion_zone(exclusion_zone, m)
    if isinstance(train, bool) or not isinstance(train, (int, np.integer)) or not 0 <= train <= len(T):
        raise ValueError(f"train must be a point of T (0 to {len(T)}), got {train!r}")
    threads = _search_options(method, threads)
    if method != "join" and k > 0:
        from ._pruned_discords import pruned_discords

        pruned = pruned_discords(T, m, k, bool(normalize), p, zone, checks.exclusion_half_width(m), threads,
                                 give_up=method == "auto", left=True, first=int(train), progress=bool(progress))
        if pruned is not None:
            return Results(Discord(i, d, checks.time_at(times, i)) for i, d in pruned)
    left_P = matrix_profile(T, m, normalize=normalize, left_right=True, p=p, threads=threads,
                            progress=bool(progress)).left_P
    return _farthest(left_P, k, zone, times, int(train))
