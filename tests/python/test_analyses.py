"""The analyses built on the join: left/right profiles, query search, motif
sets, regime changes and chains, each against a brute force and on a planted
case whose answer a user would recognise."""

import numpy as np
import pytest

import velorin
from helpers import exact_distances, exact_left_right, random_walk, real_series


def series_named(name):
    if name == "walk":
        return random_walk(400, 11)
    if name == "gaps":
        T = random_walk(400, 12)
        T[[0, 150, 151, 399]] = np.nan
        return T
    if name == "repeats":  # exact ties on both sides
        return np.tile(np.random.default_rng(13).standard_normal(41), 10)
    return real_series("sunspots")[:300]


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
@pytest.mark.parametrize("name", ["walk", "gaps", "repeats", "sunspots"])
def test_left_and_right_profiles_match_the_exact_neighbours(name, normalize):
    T, m = series_named(name), 12
    got = velorin.matrix_profile(T, m, normalize=normalize, left_right=True, tile_size=64)
    sides, D = exact_left_right(T, m, normalize)
    for (P, I), (want_P, want_I) in [((got.left_P, got.left_I), sides[0]), ((got.right_P, got.right_I), sides[1])]:
        has = np.isfinite(want_P)
        np.testing.assert_array_equal(np.isinf(P), ~has)
        np.testing.assert_array_equal(I[~has], -1)
        np.testing.assert_allclose(P[has], want_P[has], rtol=1e-9, atol=1e-7 * np.sqrt(m))
        rows = np.flatnonzero(has)
        np.testing.assert_allclose(D[rows, I[rows]], want_P[rows], rtol=1e-9, atol=1e-7 * np.sqrt(m))
        if name == "repeats":
            np.testing.assert_array_equal(I, want_I)  # ties: the smallest index
    left, right = got.left_I >= 0, got.right_I >= 0
    assert np.all(got.left_I[left] < np.flatnonzero(left)) and np.all(got.right_I[right] > np.flatnonzero(right))
    # The overall profile is the nearer side, and what index=True returns.
    P, I = velorin.matrix_profile(T, m, normalize=normalize, index=True, tile_size=64)
    np.testing.assert_array_equal(got.P, P)
    np.testing.assert_array_equal(got.I, I)


def test_left_and_right_profiles_do_not_depend_on_the_tiling():
    T = random_walk(1500, 14)
    T[700:760] = T[700]  # constant windows on both sides of others
    want = velorin.matrix_profile(T, 24, left_right=True, threads=1, tile_size=10_000)
    for tile_size, threads in [(8, 1), (37, 2), (256, 2), (None, 2)]:
        got = velorin.matrix_profile(T, 24, left_right=True, threads=threads, tile_size=tile_size)
        assert isinstance(got, velorin.Profile)
        for name in want._fields:
            np.testing.assert_array_equal(getattr(got, name), getattr(want, name), err_msg=name)


def brute_matches(D, limit, max_matches, e):
    """Greedy by (distance, index): take a window unless it lies within e of
    one taken before."""
    taken = []
    for i in sorted(np.flatnonzero(np.isfinite(D) & (D <= limit)), key=lambda i: (D[i], i)):
        if all(abs(i - j) > e for j in taken):
            taken.append(int(i))
    return taken[:max_matches]


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
def test_match_finds_what_a_brute_force_finds(normalize):
    rng = np.random.default_rng(15)
    T = random_walk(2000, 16)
    Q = random_walk(30, 17)
    for start in (100, 900, 1500):
        T[start : start + 30] = Q * rng.uniform(0.5, 2) + rng.uniform(-5, 5) + 0.05 * rng.standard_normal(30)
    T[1200] = np.nan
    D = exact_distances(Q, T, 30, normalize)[0]
    finite = D[np.isfinite(D)]
    default = max(finite.mean() - 2 * finite.std(), finite.min())
    for max_distance, limit in [(None, default), (5.0, 5.0), (lambda d: np.quantile(d[np.isfinite(d)], 0.1),
                                                               np.quantile(finite, 0.1)), (np.inf, np.inf)]:
        for max_matches, zone in ((None, None), (3, None), (None, 8), (None, 0)):
            got = velorin.match(Q, T, max_distance, max_matches, normalize, exclusion_zone=zone)
            assert [g.index for g in got] == brute_matches(D, limit, max_matches, 30 if zone is None else zone)
            np.testing.assert_allclose([g.distance for g in got], D[[g.index for g in got]], rtol=1e-9, atol=1e-9)
    assert not any(1171 <= g.index <= 1200 for g in velorin.match(Q, T, np.inf))  # windows over the gap
    if normalize:  # the planted copies (scaled and shifted) come first
        assert sorted(g.index for g in velorin.match(Q, T)[:3]) == [100, 900, 1500]


def test_a_query_taken_from_the_series_finds_itself_first():
    T = random_walk(500, 18)
    found = velorin.match(T[200:240], T)
    assert found[0] == velorin.Match(200, 0.0)


def test_motif_sets_gather_every_occurrence():
    rng = np.random.default_rng(19)
    T = random_walk(6000, 20)
    shape = 4 * np.sin(np.linspace(0, 3 * np.pi, 80)) * np.hanning(80)
    planted = [500, 1700, 2900, 4100, 5300]
    for start in planted:
        T[start : start + 80] = T[start] + shape + 0.1 * rng.standard_normal(80)
    best = velorin.motifs(T, 80, k=2, max_matches=10)
    assert sorted(g.index for g in best[0].matches) == planted
    assert best[0].matches[0] == velorin.Match(best[0].index, 0.0)
    assert {best[0].index, best[0].neighbor} <= set(planted)
    members = [g.index for g in best[0].matches]
    # The next motif keeps clear of every member of the first set, by a window.
    assert all(abs(w - g) > 80 for w in (best[1].index, best[1].neighbor) for g in members)
    # A radius caps the set; without max_matches there is no set.
    assert [g.index for g in velorin.motifs(T, 80, k=1, max_matches=10, radius=0.0)[0].matches] == [best[0].index]
    assert velorin.motifs(T, 80, k=1)[0].matches == ()

    # The controls of motif sets: a radius from the distance profile, a
    # least number of members, a cutoff on the profile, a tolerance.
    P, I = velorin.matrix_profile(T, 80, index=True)
    seen = []
    velorin.motifs(T, 80, k=1, P=(P, I), max_matches=10, radius=lambda D: seen.append(D) or 1.0)
    np.testing.assert_array_equal(seen[0], velorin.distance_profile(T[best[0].index : best[0].index + 80], T))
    assert velorin.motifs(T, 80, k=1, P=(P, I), max_matches=10, min_neighbors=4)[0] == best[0]
    lonely = velorin.motifs(T, 80, k=1, P=(P, I), max_matches=10, min_neighbors=5)[0]
    assert lonely.index not in planted and len(lonely.matches) > 5  # the planted set is passed over
    # Only the closest pair's value lies within the cutoff: one motif of the three asked for.
    assert list(velorin.motifs(T, 80, k=3, P=(P, I), cutoff=float(np.min(P)) * 1.000001)) == [best[0].__class__(
        best[0].index, best[0].neighbor, best[0].distance, (), best[0].time, best[0].neighbor_time)]
    edge = max(g.distance for g in best[0].matches)
    assert len(velorin.motifs(T, 80, k=1, P=(P, I), max_matches=10, radius=edge - 1e-9)[0].matches) == 4
    assert len(velorin.motifs(T, 80, k=1, P=(P, I), max_matches=10, radius=edge - 1e-9, atol=1e-8)[0].matches) == 5


def brute_arc_counts(I):
    return np.array([sum(min(i, j) <= k < max(i, j) for i, j in enumerate(I) if j >= 0) for k in range(len(I))])


def test_arc_curve_counts_the_arcs_over_each_position():
    rng = np.random.default_rng(21)
    I = rng.integers(-1, 60, size=60)
    L = len(I)
    # What windows with an arc would give with a random other window as neighbour.
    ideal = np.array([sum(((L - 1 - k) if i <= k else (k + 1)) / (L - 1) for i in range(L) if I[i] >= 0)
                      for k in range(L)])
    with np.errstate(invalid="ignore", divide="ignore"):  # the last position has no ideal arcs
        want = np.minimum(brute_arc_counts(I) / ideal, 1)
    want[:6] = want[-6:] = 1  # edge = 2 windows of m = 3
    np.testing.assert_allclose(velorin.arc_curve(I, 3, edge=2), want, rtol=1e-13)
    np.testing.assert_allclose(velorin.arc_curve(I.astype(float), 3, edge=2), want, rtol=1e-13)
    # Without arcs there is nothing to compare: the curve reads 1.
    np.testing.assert_array_equal(velorin.arc_curve(np.full(60, -1), 3, edge=2), 1.0)


@pytest.mark.parametrize("right_only", [False, True])
def test_random_neighbours_give_a_flat_corrected_curve(right_only):
    """The correction divides by the count random neighbours would give: with
    random neighbours, the corrected curve averages 1 away from the ends."""
    rng = np.random.default_rng(22)
    L, draws = 400, 400
    total = np.zeros(L)
    for _ in range(draws):
        i = np.arange(L)
        if right_only:
            I = np.where(i < L - 1, i + 1 + (rng.random(L) * (L - 1 - i)).astype(int), -1)
        else:
            I = (i + 1 + rng.integers(0, L - 1, size=L)) % L  # any other window
        total += velorin._segmentation.arc_counts(I)
    ideal = velorin._segmentation.ideal_arc_counts(L, right_only)
    middle = slice(40, L - 40)
    np.testing.assert_allclose(total[middle] / draws / ideal[middle], 1, atol=0.05)


def regime_series(lengths, seed):
    rng = np.random.default_rng(seed)
    parts = []
    makers = [lambda t: np.sin(2 * np.pi * t / 40), lambda t: (t % 55) / 27.5 - 1,
              lambda t: np.sign(np.sin(2 * np.pi * t / 70))]
    for n, make in zip(lengths, makers):
        parts.append(make(np.arange(n)) + 0.05 * rng.standard_normal(n))
    return np.concatenate(parts)


def test_regimes_find_where_the_series_changes():
    T = regime_series([2500, 2000], 23)  # a sine, then a sawtooth
    assert [abs(b - 2500) < 50 for b in velorin.regimes(T, 50)] == [True]
    T3 = regime_series([2000, 2000, 2000], 24)  # sine, sawtooth, square wave
    P, I = velorin.matrix_profile(T3, 50, index=True)
    found = velorin.regimes(T3, 50, n_regimes=3, profile=(P, I))
    assert len(found) == 2 and abs(found[0] - 2000) < 50 and abs(found[1] - 4000) < 50
    assert all(b.score < velorin._segmentation.DEFAULT_THRESHOLD for b in found)
    lower, higher = sorted(b.score for b in found)
    # a threshold counts minima below it
    assert [b.score for b in velorin.regimes(T3, 50, 3, (P, I), threshold=(lower + higher) / 2)] == [lower]


@pytest.mark.parametrize(
    "name, T",
    [
        ("random walk", random_walk(5000, 31)),
        ("noisy sine", np.sin(np.arange(5000) * 2 * np.pi / 40) + 0.3 * np.random.default_rng(32).standard_normal(5000)),
        ("all gaps", np.full(600, np.nan)),
        ("constant", np.ones(600)),
        ("strictly periodic", np.tile([0.0, 1.0], 300)),
        ("periodic, three values", np.tile([0.0, 1.0, 3.0], 200)),
        ("sunspots", real_series("sunspots")),
    ],
)
def test_no_boundary_where_nothing_changes(name, T):
    # Nothing to compare (no data, no shape, every window with many exact
    # twins) reads 1; real series without a change stay above the threshold.
    assert velorin.regimes(T, 10, n_regimes=3) == []


def test_reported_events_are_distinct():
    T, m = velorin.example_series(), 100
    P, I = velorin.matrix_profile(T, m, index=True)
    found = velorin.discords(T, m, k=3, P=(P, I))
    starts = [d.index for d in found]
    assert all(abs(a - b) > m for a in starts for b in starts if a != b)  # no two windows overlap
    assert 17_900 < starts[0] < 18_100
    close = velorin.discords(T, m, k=3, P=(P, I), exclusion_zone=25)  # the join's own zone allows overlaps
    assert min(abs(a.index - b.index) for a in close for b in close if a is not b) <= m
    best = velorin.motifs(T, m, k=3, P=(P, I))
    pairs = [(motif.index, motif.neighbor) for motif in best]
    for later, pair in enumerate(pairs):
        assert all(abs(x - y) > m for earlier in pairs[:later] for x in pair for y in earlier)


def test_chains_follow_mutual_left_right_neighbours():
    T, m = random_walk(300, 25), 10
    (left, right), _ = exact_left_right(T, m)
    left_I, right_I = left[1], right[1]
    want = set()
    for start in range(len(T) - m + 1):
        if right_I[start] < 0 or left_I[right_I[start]] != start:
            continue
        if start in {right_I[i] for i in range(len(right_I)) if right_I[i] >= 0 and left_I[right_I[i]] == i}:
            continue  # not the first window of its chain
        chain = [start]
        while right_I[chain[-1]] >= 0 and left_I[right_I[chain[-1]]] == chain[-1]:
            chain.append(int(right_I[chain[-1]]))
        want.add(tuple(chain))
    got = velorin.chains(T, m)
    assert {tuple(c.tolist()) for c in got.all} == want
    assert len(got.longest) == max(len(c) for c in want)
    assert [len(c) for c in got.all] == sorted((len(c) for c in got.all), reverse=True)
    # Anchored anywhere in a chain: the rest of it; anchored at a window with no link: that window alone.
    for chain in want:
        for at in range(len(chain)):
            assert velorin.anchored_chain(T, m, chain[at], profile=(left_I, right_I)).tolist() == list(chain[at:])
    alone = next(w for w in range(len(right_I)) if right_I[w] < 0 or left_I[right_I[w]] != w)
    assert velorin.anchored_chain(T, m, alone).tolist() == [alone]


def test_a_drifting_pattern_is_one_chain_in_time_order():
    rng = np.random.default_rng(26)
    T = 0.3 * rng.standard_normal(3000)
    t = np.arange(60)
    starts = list(range(200, 3000, 450))
    for step, start in enumerate(starts):  # a bump that leans further right each time
        T[start : start + 60] += 3 * np.exp(-(((t - 20 - 3 * step) / (6 + step)) ** 2))
    P = velorin.matrix_profile(T, 60, left_right=True)
    longest = velorin.chains(T, 60, profile=P).longest
    assert len(longest) == len(starts)
    assert all(abs(w - s) < 30 for w, s in zip(longest, starts))  # one window per occurrence, in order


def test_the_analyses_refuse_what_they_cannot_use():
    T = random_walk(300, 27)
    cases = [
        (lambda: velorin.matrix_profile(T, 10, T, left_right=True), ValueError, "needs a self-join"),
        (lambda: velorin.match(T[:10], T, max_matches=0), ValueError, "max_matches must be a positive"),
        (lambda: velorin.match(T[:10], T, max_distance="near"), TypeError, "max_distance must be a number"),
        (lambda: velorin.match(T[:10], T, max_distance=np.nan), ValueError, "must not be NaN"),
        (lambda: velorin.match(T, T[:10]), ValueError, "fewer than the window"),
        (lambda: velorin.motifs(T, 10, max_matches=2, radius=-1), ValueError, "radius must be at least 0"),
        (lambda: velorin.motifs(T, 10, max_matches=2, min_neighbors=2), ValueError, "give max_matches above it"),
        (lambda: velorin.anchored_chain(T, 10, 291), ValueError, "start must be a window of T, 0 to 290"),
        (lambda: velorin.motifs(T, 10, max_matches=True), TypeError, "max_matches must be a positive"),
        (lambda: velorin.regimes(T, 10, n_regimes=0), ValueError, "n_regimes must be a positive"),
        (lambda: velorin.regimes(T, 10, profile=T), TypeError, "profile must be the (P, I) pair"),
        (lambda: velorin.regimes(T, 12, profile=velorin.matrix_profile(T, 10, index=True)), ValueError,
         "the profile has 291 windows"),
        (lambda: velorin.arc_curve(np.array([0, 5]), 1), ValueError, "between -1 and 1"),
        (lambda: velorin.arc_curve(np.array([0.5, 1]), 1), TypeError, "window indices"),
        (lambda: velorin.chains(T, 10, profile=velorin.matrix_profile(T, 10, index=True)), TypeError,
         "left_right=True"),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
            call()


def test_a_pandas_series_with_a_datetime_index_works_everywhere_and_carries_its_timestamps():
    pd = pytest.importorskip("pandas")
    T = velorin.example_series()
    stamps = pd.date_range("2024-01-01", periods=len(T), freq="min")
    frame = pd.DataFrame({"load": T}, index=stamps)
    series = frame["load"]  # a DataFrame column is a Series
    P, I = velorin.matrix_profile(series, 100, index=True)
    np.testing.assert_array_equal(P, velorin.matrix_profile(T, 100))
    [motif] = velorin.motifs(series, 100, k=1, P=(P, I))
    assert (motif.time, motif.neighbor_time) == (stamps[motif.index], stamps[motif.neighbor])
    [discord] = velorin.discords(series, 100, k=1, P=P)
    assert discord.time == stamps[discord.index]
    matches = velorin.match(T[8000:8100], series, max_matches=2)
    assert [found.time for found in matches] == [stamps[found.index] for found in matches]
    t = np.arange(3000)
    changing = pd.Series(np.where(t < 1500, np.sin(t / 8), (t % 50) / 25.0),
                         index=pd.date_range("2020-01-01", periods=3000, freq="h"))
    [boundary] = velorin.regimes(changing, 50)
    assert abs(boundary - 1500) < 50 and boundary.time == changing.index[boundary]
    # a plain array, or a Series without timestamps: positions only
    assert velorin.discords(T, 100, k=1, P=P)[0].time is None
    assert velorin.regimes(changing.reset_index(drop=True), 50)[0].time is None


def test_a_time_index_must_be_in_order_and_says_where_time_is_missing():
    pd = pytest.importorskip("pandas")
    T = random_walk(500, 27)
    stamps = pd.date_range("2024-01-01", periods=500, freq="10min")
    shuffled = pd.Series(T, index=stamps).sample(frac=1.0, random_state=0)
    for call in (lambda s: velorin.matrix_profile(s, 20), lambda s: velorin.motifs(s, 20)):
        with pytest.raises(ValueError, match=r"the DatetimeIndex of T must increase: position \d+"):
            call(shuffled)
    with pytest.raises(ValueError, match="repeats"):
        velorin.matrix_profile(pd.Series(T, index=stamps.insert(1, stamps[0])[:500]), 20)
    holed = pd.Series(T, index=stamps + pd.to_timedelta((np.arange(500) >= 200) * 600, "min"))
    with pytest.warns(velorin.TimeStepWarning, match=r"jumps by 610 minutes at position 200 .* usual step of "
                                                     r"10 minutes"):
        velorin.discords(holed, 20, k=1)


def test_results_are_lists_that_become_tables():
    import json

    pd = pytest.importorskip("pandas")
    T = velorin.example_series()
    series = pd.Series(T, index=pd.date_range("2024-01-01", periods=len(T), freq="min"))
    P, I = velorin.matrix_profile(T, 100, index=True)
    motifs = velorin.motifs(series, 100, k=2, P=(P, I), max_matches=3)
    assert isinstance(motifs, list) and motifs == list(motifs)  # still the list it was
    table = motifs.to_frame()
    assert list(table.columns) == ["index", "neighbor", "distance", "matches", "time", "neighbor_time"]
    assert table["index"].tolist() == [m.index for m in motifs]
    assert table["matches"][0] == [match.index for match in motifs[0].matches]
    plain = json.loads(json.dumps(motifs.to_dicts()))
    assert plain[0]["time"] == motifs[0].time.isoformat() and plain[0]["matches"][0]["index"] == motifs[0].index
    for found in (velorin.discords(T, 100, k=2, P=P), velorin.match(T[8000:8100], T, max_matches=2)):
        assert len(found.to_frame()) == len(found) == len(json.loads(json.dumps(found.to_dicts())))
    assert velorin.discords(T, 100, k=1, P=np.full(len(P), np.inf)).to_frame().empty


def test_every_analysis_measures_with_the_exponent_it_is_given():
    """Raw Minkowski distances reach each analysis as they reach the join: the
    same values the profile and the distance profile give for that p."""
    T, m, p = series_named("gaps"), 16, 1.0
    T[300:316] = T[40:56]  # an exact repeat
    P, I = velorin.matrix_profile(T, m, normalize=False, p=p, index=True)
    best = velorin.motifs(T, m, k=1, normalize=False, p=p)[0]
    assert (best.index, best.neighbor, best.distance) == (40, 300, 0.0)
    far = velorin.discords(T, m, k=1, normalize=False, p=p)[0]
    assert far.distance == P[np.isfinite(P)].max()
    D = velorin.distance_profile(T[40:56], T, normalize=False, p=p)
    found = velorin.match(T[40:56], T, max_matches=3, normalize=False, p=p)
    assert [f.index for f in found[:2]] == [40, 300] and all(f.distance == D[f.index] for f in found)
    A, B = T[:200], T[200:]
    joined = np.concatenate([velorin.matrix_profile(A, m, B, normalize=False, p=p),
                             velorin.matrix_profile(B, m, A, normalize=False, p=p)])
    k = int(np.ceil(0.05 * len(T)))
    assert velorin.mpdist(A, B, m, normalize=False, p=p) == np.sort(joined[np.isfinite(joined)])[k - 1]
    pan = velorin.pan_profile(T, windows=[8, m], normalize=False, p=p)
    finite = T[np.isfinite(T)]
    np.testing.assert_array_equal(pan.P[1, : len(P)], P / (m * (finite.max() - finite.min())))
    consensus = velorin.consensus_motif([A, B], m, normalize=False, p=p)
    own = (A, B)[consensus.series]
    radius = velorin.matrix_profile(own, m, (B, A)[consensus.series], normalize=False, p=p)
    assert consensus.radius == radius[consensus.index]
    snippet = velorin.snippets(T, 50, k=2, normalize=False, p=p)[0]
    np.testing.assert_array_equal(snippet.profile, velorin.mpdist_profile(
        T[snippet.index : snippet.index + 50], T, 50, normalize=False, p=p))


@pytest.mark.parametrize("call", [
    lambda T: velorin.motifs(T, 16, p=1), lambda T: velorin.discords(T, 16, p=1),
    lambda T: velorin.match(T[:16], T, p=1), lambda T: velorin.mpdist(T[:200], T[200:], 16, p=1),
    lambda T: velorin.snippets(T, 50, p=1), lambda T: velorin.consensus_motif([T[:200], T[200:]], 16, p=1),
    lambda T: velorin.pan_profile(T, windows=[16], p=1), lambda T: velorin.StreamingProfile(T, 16, p=1),
    lambda T: velorin.multi_profile(np.stack([T, T[::-1]]), 16, p=1),
], ids=["motifs", "discords", "match", "mpdist", "snippets", "consensus", "pan", "stream", "multi"])
def test_an_exponent_with_z_normalized_distances_is_refused(call):
    with pytest.raises(ValueError, match="p=1 applies to raw distances: pass normalize=False"):
        call(series_named("walk"))
