"""Discords found without the full join: the same windows and distance bits
as the join's, on the series where pruning works and where it cannot."""

import numpy as np
import pytest

import velorin
from helpers import exact_profile, random_walk, real_series


def periodic(n, seed, anomalies=3):
    """Two tones and a little noise, a few stretches disturbed."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    T = np.sin(2 * np.pi * t / 97) + 0.3 * np.sin(2 * np.pi * t / 23) + 0.05 * rng.standard_normal(n)
    for at in rng.integers(0, n - 200, anomalies):
        T[at : at + 60] += 0.5 * rng.standard_normal(60)
    return T


def series_named(name):
    if name == "periodic":
        return periodic(3000, 1)
    if name == "walk":  # nothing repeats: pruning cannot pay
        return random_walk(1500, 2)
    if name == "exact period":  # every window repeats exactly: all distances 0
        return np.tile(np.sin(np.arange(50) / 3.0), 30)
    if name == "flat anomaly":  # the anomaly is a stuck sensor
        T = periodic(2500, 3, anomalies=0)
        T[1200:1400] = T[1200]
        return T
    if name == "gaps at the anomaly":
        T = periodic(2500, 4)
        T[[100, 1201, 1202, 2000]] = np.nan
        return T
    if name == "offset":
        return periodic(2000, 5) + 1e6
    return real_series("sunspots")  # small integers: exact repeats and ties


SERIES = ["periodic", "walk", "exact period", "flat anomaly", "gaps at the anomaly", "offset", "sunspots"]


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
@pytest.mark.parametrize("name", SERIES)
def test_every_method_gives_the_joins_discords_to_the_bit(name, normalize):
    T, m = series_named(name), 40
    for k in (1, 3, 6):
        want = [(d.index, d.distance) for d in velorin.discords(T, m, k=k, normalize=normalize, method="join")]
        for method in ("prune", "auto"):
            got = velorin.discords(T, m, k=k, normalize=normalize, method=method, threads=2)
            assert [(d.index, d.distance) for d in got] == want, (method, k)
    # and the join's against an extended-precision brute force
    P, _, _ = exact_profile(T, m, normalize=normalize)
    found = velorin.discords(T, m, k=3, normalize=normalize, method="prune")
    np.testing.assert_allclose([d.distance for d in found], P[[d.index for d in found]], rtol=1e-9,
                               atol=1e-7 * np.sqrt(m))


def test_zones_times_and_minkowski_distances_reach_the_pruned_search():
    pd = pytest.importorskip("pandas")
    T = periodic(2000, 6)
    series = pd.Series(T, index=pd.date_range("2026-01-01", periods=len(T), freq="min"))
    for zone in (0, 10, 200):
        want = velorin.discords(series, 50, k=4, exclusion_zone=zone, method="join", normalize=False, p=1)
        got = velorin.discords(series, 50, k=4, exclusion_zone=zone, method="prune", normalize=False, p=1)
        assert [(d.index, d.distance, d.time) for d in got] == [(d.index, d.distance, d.time) for d in want]
    with pytest.raises(ValueError, match="method must be 'auto', 'join' or 'prune'"):
        velorin.discords(T, 50, method="fast")


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
@pytest.mark.parametrize("name", ["periodic", "walk", "flat anomaly", "gaps at the anomaly", "sunspots"])
def test_left_discords_are_the_left_profiles_top_windows(name, normalize):
    T, m = series_named(name), 40
    left_P = velorin.matrix_profile(T, m, normalize=normalize, left_right=True).left_P
    for train in (0, len(T) // 3):
        want = [(d.index, d.distance) for d in velorin.left_discords(T, m, k=3, train=train, normalize=normalize,
                                                                       method="join")]
        assert all(i >= train and d == left_P[i] for i, d in want)
        for method in ("prune", "auto"):
            got = velorin.left_discords(T, m, k=3, train=train, normalize=normalize, method=method, threads=2)
            assert [(d.index, d.distance) for d in got] == want, (method, train)
    with pytest.raises(ValueError, match="train must be a point of T"):
        velorin.left_discords(T, m, train=len(T) + 1)


@pytest.mark.parametrize("name", ["periodic", "gaps at the anomaly", "sunspots"])
def test_discords_at_every_length_are_each_lengths_discords(name):
    T = series_named(name)
    lengths = range(30, 51, 5)
    found = velorin.discords_by_length(T, lengths, k=2, normalize=name != "sunspots")
    assert sorted(found) == list(lengths)
    for m in lengths:
        want = velorin.discords(T, m, k=2, normalize=name != "sunspots", method="join")
        assert [(d.index, d.distance) for d in found[m]] == [(d.index, d.distance) for d in want], m
    with pytest.raises(ValueError, match="lengths is empty"):
        velorin.discords_by_length(T, [])


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
@pytest.mark.parametrize("name", ["periodic", "gaps at the anomaly", "walk"])
def test_the_detector_decides_as_the_left_profile_ranks(name, normalize):
    """After every point, the detector's discords are left_discords' on the
    points so far, and it flags exactly the windows that are among them when
    they arrive; also when a later discord's zone pushes an old one out."""
    T, m, k = series_named(name)[:1500], 40, 2
    train = 400
    detector = velorin.DiscordDetector(T[:train], m, k=k, normalize=normalize)
    arrivals = [T[train:train + 1], T[train + 1 : train + 300], *np.array_split(T[train + 300 : 1000], 20),
                *(T[t : t + 1] for t in range(1000, 1100))]
    seen = train
    for values in arrivals:
        flags = detector.update(values)
        seen += len(values)
        want = velorin.left_discords(T[:seen], m, k=k, train=train, normalize=normalize, method="join")
        assert [(d.index, d.distance) for d in detector.discords] == [(d.index, d.distance) for d in want]
        completed = [w for w in range(seen - len(values) - m + 1, seen - m + 1) if w >= train]
        assert len(flags) == len(completed)
        if len(values) == 1 and completed:
            assert flags[0] == any(d.index == completed[0] for d in want)
    np.testing.assert_array_equal(detector.T, T[:seen])


def left_profile_within(T, m, history, normalize):
    """Each window's distance to its nearest window starting at most
    `history` points before it (inf for a gap or none), window by window."""
    e = velorin._checks.exclusion_half_width(m)
    P = np.full(len(T) - m + 1, np.inf)
    for w in range(len(P)):
        lo, last = max(0, w - history), w - e - 1
        if last >= lo and np.isfinite(T[w : w + m]).all():
            P[w] = velorin.distance_profile(T[w : w + m], T[lo : last + m], normalize=normalize).min()
    return P


def spread_choice(P, first, end, k, zone):
    taken = []
    for i in first + np.argsort(-P[first:end], kind="stable"):
        if np.isfinite(P[i]) and all(abs(i - j) > zone for j, _ in taken):
            taken.append((int(i), float(P[i])))
            if len(taken) == k:
                break
    return taken


@pytest.mark.parametrize("k", [1, 3])
def test_a_detector_with_a_history_keeps_bounded_state_and_decides_exactly(k):
    """With `history`, each window is compared with the windows of the last
    `history` points only: the discords after every block are those of that
    left profile, while the points and distances it keeps stay bounded over
    a stream many times the history, blocks larger than it processes at once
    included, and a gap and many anomalies (old discords pushed out)."""
    m, history, train = 40, 600, 500
    T = periodic(24000, 6, anomalies=40)
    T[9000:9010] = np.nan
    P = left_profile_within(T, m, history, True)
    detector = velorin.DiscordDetector(T[:train], m, k=k, history=history)
    rng = np.random.default_rng(7)
    seen, most_kept = train, 0
    while seen < len(T):
        size = int(rng.choice([1, 37, 900, 6000]))
        flags = detector.update(T[seen : seen + size])
        seen = min(seen + size, len(T))
        want = spread_choice(P, train, seen - m + 1, k, m)
        assert [(d.index, d.distance) for d in detector.discords] == want
        assert flags[-1] == any(i == seen - m for i, _ in want)
        most_kept = max(most_kept, len(detector.T), len(detector._kept))
        assert detector.T_start + len(detector.T) == seen
    assert most_kept <= 2 * (history + m) + 4096
    assert len(detector._kept) <= k * (6 * m + 2)


def test_the_searches_show_their_progress_to_the_end(capsys):
    T = periodic(3000, 8)
    velorin.discords(T, 40, k=2, method="prune", progress=True)
    velorin.left_discords(T, 40, k=1, train=500, method="prune", progress=True)
    velorin.discords_by_length(T, [40, 41], progress=True)
    err = capsys.readouterr().err
    assert err.count("100%") == 3 and "window" in err and "length" in err


@pytest.mark.parametrize("normalize, p", [(True, 2.0), (False, 1.0), (False, 2.0), (False, 3.5)],
                         ids=["znorm", "raw p=1", "raw p=2", "raw p=3.5"])
@pytest.mark.parametrize("name", ["periodic", "exact period", "flat anomaly", "gaps at the anomaly", "offset",
                                  "sunspots"])
def test_distances_carried_to_a_longer_window_bound_the_kernels(name, normalize, p, monkeypatch):
    """A pair's distance carried from one length to the next (a few
    operations, not a pair distance) is never below the kernel's distance
    of the pair at the new length, also carried twice over, and a carried
    profile's lower bounds never above it; both close to it wherever the
    windows have a spread (on a series far from zero the error bounds take a
    larger share: there only that they hold)."""
    from velorin import _length_seeds
    from velorin._length_seeds import LengthSeeds
    from velorin._pruned_discords import PrunedSearch

    monkeypatch.setattr(_length_seeds, "STATISTICS_WINDOWS", 700)  # the statistics in stretches
    T, m = series_named(name), 30
    v = velorin._backend.ready()
    search = PrunedSearch(T, m, normalize, p, m, m // 4, 1)
    rng = np.random.default_rng(3)
    windows = np.arange(search.L)
    search.J = np.where(rng.random(search.L) < 0.5, windows + rng.integers(-300, 300, search.L),
                        (windows + 97 * rng.integers(-3, 4, search.L)) % search.L)
    search.J = np.clip(search.J, 0, search.L - 1)
    search.U = v.pair_distances(search.T, search.T, windows, search.J, m, normalize, p)
    row = int(np.argmax(np.where(search.valid, np.arange(search.L) % 101, -1)))
    D = v.distance_profile(search.T[row : row + m], search.T, normalize, p)
    search.rows = {row: (D, D)}
    seeds = LengthSeeds(search, rows=[row])
    for length in (m + 1, m + 4):  # then carried from the carried values
        L = len(T) - length + 1
        w, j, bound, loose = seeds.bounds(length, L)
        assert w.size + loose.size == np.count_nonzero(search.J[:L] < L)
        kernel = v.pair_distances(search.T, search.T, w, j, length, normalize, p)
        assert np.all(bound >= kernel), (length, np.max(kernel - bound))
        low, high = seeds.carried_rows[row]()
        D = v.distance_profile(search.T[row : row + length], search.T, normalize, p)
        assert np.all((low <= D) & (D <= high))
        if name != "offset":
            spread = np.abs(kernel) > 1e-3
            np.testing.assert_allclose(bound[spread], kernel[spread], rtol=1e-7)
            shape = np.isfinite(high) & (D > 1e-3)
            assert np.count_nonzero(shape) > 0.9 * np.count_nonzero(np.isfinite(D))
            np.testing.assert_allclose(low[shape], D[shape], rtol=1e-7)
            np.testing.assert_allclose(high[shape], D[shape], rtol=1e-7)
        if name not in ("flat anomaly", "gaps at the anomaly"):
            assert loose.size < 0.05 * L
        search.m, search.L = length, L
        search.J, search.U = search.J[:L].copy(), np.full(L, np.inf)
        search.U[w] = bound
        search.rows = {row: (low, high)}
        seeds = LengthSeeds(search, seeds, rows=[row])
