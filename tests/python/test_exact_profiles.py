"""The package's joins against an exact reference, on the data users have:
offsets, flat and quiet stretches, exact repeats, gaps and real series."""

import math

import numpy as np
import pytest

import _velorin
import velorin
from helpers import (exact_distances, exact_left_right, exact_profile, quiet_windows, random_walk, real_series,
                     with_constant_rule)


def walk_with(kind, n=700, seed=1):
    T = random_walk(n, seed)
    if kind.startswith("offset"):
        return T + float(kind.split()[1])
    if kind == "flat stretch":  # a sensor holding its last value
        T[250:400] = T[250]
    elif kind == "quiet stretch":  # an idle sensor's tiny noise after activity
        T[250:400] = T[250] + 1e-6 * np.random.default_rng(seed).standard_normal(150)
    elif kind == "exact repeats":
        T = np.tile(np.random.default_rng(seed).standard_normal(67), n // 67 + 1)[:n] + 1e4
    elif kind == "gaps":
        T[[0, 1, 300, 301, 302, 450, n - 1]] = [np.nan, np.inf, np.nan, -np.inf, np.nan, np.nan, np.nan]
    return T


DATA = [
    "offset 0",
    "offset 1e3",
    "offset 1e6",
    "offset 1e8",
    "flat stretch",
    "quiet stretch",
    "exact repeats",
    "gaps",
    "co2",
    "sunspots",
]


def series_for(name):
    return real_series(name) if name in ("co2", "sunspots") else walk_with(name)


def assert_matches_reference(T, m, normalize, T_B=None, p=2.0, **kwargs):
    P, I = velorin.matrix_profile(T, m, T_B, normalize=normalize, index=True, p=p, **kwargs)
    want, want_I, D = exact_profile(T, m, T_B, normalize, p, zone=kwargs.get("exclusion_zone"))
    # No zero and no infinity that the exact answer does not have.
    np.testing.assert_array_equal(P == 0, want == 0)
    np.testing.assert_array_equal(np.isinf(P), np.isinf(want))
    np.testing.assert_array_equal(I == -1, want_I == -1)
    has = np.isfinite(want)
    if normalize:
        np.testing.assert_allclose(P[has], want[has], rtol=0, atol=1e-7 * np.sqrt(m))
    else:
        np.testing.assert_allclose(P[has], want[has], rtol=1e-9, atol=0)
    # Every partner is admissible and really that close (ties may go either
    # way only within the tolerance).
    rows = np.flatnonzero(has)
    np.testing.assert_allclose(D[rows, I[rows]], want[rows], rtol=1e-9, atol=1e-7 * np.sqrt(m))
    return P, I


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
@pytest.mark.parametrize("m", [8, 50])
@pytest.mark.parametrize("name", DATA)
def test_self_join_matches_the_exact_reference(name, m, normalize):
    assert_matches_reference(series_for(name), m, normalize, tile_size=256)


# Windows of three points are scored afresh at every pair. The real series
# are left out: their decimals make many three-point windows repeat a shape
# to within 1e-16, where which rounding reads 0 is arithmetic, not a fault.
@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
@pytest.mark.parametrize("name", [name for name in DATA if name not in ("co2", "sunspots")])
def test_three_point_windows_match_the_exact_reference(name, normalize):
    for tile_size in (8, 256, None):
        assert_matches_reference(series_for(name), 3, normalize, tile_size=tile_size)


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
def test_ab_join_matches_the_exact_reference(normalize):
    A = walk_with("gaps") + 1e6
    B = np.concatenate([walk_with("flat stretch", 300, 2), A[100:160]]) + 5.0
    assert_matches_reference(A, 24, normalize, B, tile_size=100)
    assert_matches_reference(B, 24, normalize, A, tile_size=100)


@pytest.mark.parametrize("value", [0.0, 3.0, 7.3])
@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
def test_a_constant_series_is_one_shape_whatever_its_value(value, normalize):
    m, e = 50, 13
    P, I = velorin.matrix_profile(np.full(1000, value), m, normalize=normalize, index=True)
    np.testing.assert_array_equal(P, 0.0)
    # Every window repeats the others exactly: the smallest admissible partner.
    windows = np.arange(len(P))
    np.testing.assert_array_equal(I, np.where(windows > e, 0, windows + e + 1))


def test_constant_windows_are_sqrt_m_from_every_shape():
    T = np.concatenate([np.zeros(30), np.sin(np.arange(40.0))])
    m = 10
    P, I = velorin.matrix_profile(T, m, index=True)
    dp = velorin.distance_profile(T[40:50], T)
    assert P[0] == 0.0 and I[0] == 4  # the first flat window beyond the zone (e = 3)
    np.testing.assert_array_equal(dp[:21], np.sqrt(m))  # a shape against the flat windows
    assert dp[40] == 0.0


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
def test_ties_give_the_same_profile_and_partners_for_every_tiling(normalize):
    pattern = np.random.default_rng(3).standard_normal(53)
    T = np.tile(pattern, 12)
    m = 20
    want_P, want_I, _ = exact_profile(T, m, normalize=normalize)
    for tile_size, threads in [(None, 1), (None, 2), (8, 1), (37, 2), (100, 1), (1000, 2)]:
        P, I = velorin.matrix_profile(T, m, normalize=normalize, index=True, tile_size=tile_size,
                                      threads=threads)
        np.testing.assert_array_equal(P, want_P)
        np.testing.assert_array_equal(I, want_I)  # each window's first exact repeat


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
@pytest.mark.parametrize("name", ["offset 1e6", "quiet stretch", "gaps", "sunspots"])
def test_the_tiling_changes_no_bit(name, normalize):
    """Each winner is the exact one under the pair's direct distance, so tile
    sizes, threads and the order tiles finish in change nothing, and every
    distance is the one distance_profile gives for that pair."""
    T, m = series_for(name), 16
    want_P, want_I = velorin.matrix_profile(T, m, normalize=normalize, index=True, threads=1, tile_size=10_000)
    for tile_size, threads in [(8, 2), (33, 1), (128, 2), (None, 2)]:
        P, I = velorin.matrix_profile(T, m, normalize=normalize, index=True, tile_size=tile_size, threads=threads)
        np.testing.assert_array_equal(P, want_P)
        np.testing.assert_array_equal(I, want_I)
    for i in np.flatnonzero(want_I >= 0)[::37]:
        assert want_P[i] == velorin.distance_profile(T[i : i + m], T, normalize)[want_I[i]]


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
def test_a_tie_between_mirror_images_goes_to_the_smaller_index_on_every_tiling(normalize):
    # A symmetric window is exactly as far from a shape as from its mirror
    # image; carried rounding must not pick one of the two by the tiling.
    rng = np.random.default_rng(3)
    T, m = random_walk(1000, 9), 16
    half = rng.standard_normal(8)
    A = np.concatenate([half, half[::-1]]) * 3
    B = A + 0.3 * rng.standard_normal(16)
    T[100:116], T[400:416], T[700:716] = A, B, B[::-1]
    d = velorin.distance_profile(A, T, normalize)
    d[96:105] = np.inf  # the exclusion zone
    assert abs(d[400] - d[700]) <= 1e-12 * d[400]  # equal but for the rounding of each
    want = int(np.argmin(d))  # the first of the smallest
    assert want in (400, 700)
    for tile_size in (8, 33, 128, 1000):
        P, I = velorin.matrix_profile(T, m, normalize=normalize, index=True, tile_size=tile_size)
        assert (I[100], P[100]) == (want, d[want])


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_shapes_equal_but_for_their_level_tie_on_the_reported_distance(seed):
    # Plateaus at random levels, each ending in the same drop: their windows
    # share a shape up to the rounding of the level, so squared distances
    # differ in the last bits where their roots (what users see) are equal.
    # The first window with the smallest reported distance must win.
    rng = np.random.default_rng(seed)
    T = np.concatenate([np.r_[np.full(4, level), level - 1.1, rng.standard_normal(3) + level]
                        for level in rng.uniform(0, 10, 60)])
    m, e = 5, 2
    want = []
    for i in range(len(T) - m + 1):
        d = velorin.distance_profile(T[i : i + m], T)
        d[max(0, i - e) : i + e + 1] = np.inf
        want.append(int(np.argmin(d)))
    for tile_size in (8, 33, 1000):
        _, I = velorin.matrix_profile(T, m, index=True, tile_size=tile_size)
        np.testing.assert_array_equal(I, want)


def test_pair_distances_are_the_distance_profiles_cells(velorin_module):
    T = walk_with("flat stretch")
    T[[10, 600]] = np.nan
    m = 12
    L = len(T) - m + 1
    rng = np.random.default_rng(8)
    rows, partners = rng.integers(0, L, 300), rng.integers(-1, L, 300)
    partners[:3] = [-1, L, 2**40]  # no partner, or none that exists: inf
    # Runs along diagonals, computed a vector at a time: across the flat
    # stretch, the gaps and the series' ends, and of every length.
    runs = [(i, j, length) for i, j in [(0, 300), (590, 5), (L - 40, 100), (100, L - 30), (-3, 50)]
            for length in (1, 3, 7, 8, 9, 33)]
    rows = np.concatenate([rows] + [np.arange(i, i + n) for i, _, n in runs])
    partners = np.concatenate([partners] + [np.arange(j, j + n) for _, j, n in runs])
    for normalize in (True, False):
        got = velorin_module.pair_distances(T, T, rows, partners, m, normalize)
        for i, j, d in zip(rows, partners, got):
            want = velorin.distance_profile(T[i : i + m], T, normalize)[j] if 0 <= i < L and 0 <= j < L else np.inf
            assert d == want or (np.isinf(d) and np.isinf(want))
        if normalize:  # from the windows' shapes: the same bits
            shapes = velorin_module.window_shapes(T, m)
            np.testing.assert_array_equal(velorin_module.pair_distances(T, T, rows, partners, m, True, 2.0, shapes,
                                                                        shapes), got)
    shapes = velorin_module.window_shapes(T, m)
    for arguments, message in (((shapes, None), "go together"), ((shapes[:, 1:], shapes), "one column per window")):
        with pytest.raises(ValueError, match=message):
            velorin_module.pair_distances(T, T, rows, partners, m, True, 2.0, *arguments)


def test_a_profile_from_the_windows_shapes_is_the_same_profile(velorin_module):
    # Queries on and off the flat stretch and the gaps, a constant one and
    # one holding a gap; windows of every length a vector path takes.
    T = walk_with("flat stretch")
    T[[10, 600]] = np.nan
    for m in (1, 3, 12, 33):
        shapes = velorin_module.window_shapes(T, m)
        assert shapes.shape == (4, len(T) - m + 1)
        for q in (0, 5, 300, 590, len(T) - m):
            want = velorin_module.distance_profile(T[q : q + m], T, True)
            np.testing.assert_array_equal(velorin_module.distance_profile(T[q : q + m], T, True, 2.0, shapes), want)
    with pytest.raises(ValueError, match="one column per window"):
        velorin_module.distance_profile(T[:12], T, True, 2.0, velorin_module.window_shapes(T[:-1], 12))
    with pytest.raises(ValueError, match="z-normalized"):
        velorin_module.distance_profile(T[:12], T, False, 2.0, velorin_module.window_shapes(T, 12))


def test_gap_windows_have_no_distance_and_are_nobodys_partner():
    T = walk_with("gaps")
    m = 16
    P, I = velorin.matrix_profile(T, m, index=True, tile_size=200)
    windows = np.lib.stride_tricks.sliding_window_view(T, m)
    gap = ~np.isfinite(windows).all(axis=1)
    assert gap.sum() > 0
    assert np.isinf(P[gap]).all() and (I[gap] == -1).all()
    assert not gap[I[~gap]].any()
    # The rest is the profile of the series with those windows taken out.
    D = exact_distances(T, T, m)
    i, j = np.indices(D.shape)
    D[np.abs(i - j) <= 4] = np.inf
    np.testing.assert_allclose(P[~gap], D[~gap].min(axis=1), atol=1e-7 * np.sqrt(m), rtol=0)


def test_an_all_gap_series_gives_no_partners():
    P, I = velorin.matrix_profile(np.full(50, np.nan), 5, index=True)
    assert np.isinf(P).all() and (I == -1).all()


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
def test_distance_profile_follows_the_join_rules(normalize):
    T = walk_with("gaps") + 1e6
    T[500:560] = 3.0
    for start in (40, 200, 505):
        Q = T[start : start + 30]
        got = velorin.distance_profile(Q, T, normalize)
        want = exact_distances(Q, T, 30, normalize)[0]
        assert got[start] == 0.0  # the query's own window, exactly
        np.testing.assert_array_equal(np.isinf(got), np.isinf(want))
        fin = np.isfinite(want)
        np.testing.assert_allclose(got[fin], want[fin], rtol=1e-12, atol=1e-9)
    assert np.isinf(velorin.distance_profile(np.array([1.0, np.nan, 2.0]), T)).all()


def test_window_statistics_are_correctly_rounded_at_any_offset(velorin_module):
    from fractions import Fraction

    T = np.concatenate([random_walk(300, 4) + 1e8, np.full(40, 2.5), random_walk(200, 5) * 1e-3])
    T[100] = np.nan
    m = 17
    filled, stats, kind = velorin_module.window_statistics(T, m)
    assert np.isfinite(filled).all() and filled[100] == filled[99]
    mean, m2 = stats[0], stats[1]
    for j in range(len(mean)):
        window = [Fraction(x) for x in filled[j : j + m]]
        exact_mean = sum(window) / m
        exact_m2 = sum((x - exact_mean) ** 2 for x in window)
        assert abs(Fraction(mean[j]) - exact_mean) <= abs(exact_mean) * 2**-52
        assert abs(Fraction(m2[j]) - exact_m2) <= exact_m2 * 2**-50
    windows = np.lib.stride_tricks.sliding_window_view(T, m)
    want_kind = np.where(~np.isfinite(windows).all(axis=1), 2, np.where(np.ptp(windows, axis=1) == 0, 1, 0))
    np.testing.assert_array_equal(kind, want_kind)


@pytest.fixture
def velorin_module(velorin):
    return velorin


def test_the_designed_join_keeps_its_own_arithmetic():
    # The package's precision is its own: the extension's selfjoin still
    # builds on prefix sums, and an offset still costs it its digits.
    T = random_walk(500, 6) + 1e6
    velorin.matrix_profile(T[:20], 4)  # starts the backend
    designed = _velorin.selfjoin(T, 20)
    precise = velorin.matrix_profile(T, 20)
    assert np.abs(designed[6:] - precise[6:]).max() > 1e-6


def mixed_scales(seed):
    """Values at 1e8, then a few around 1: one-point windows whose carried
    squared distance would keep the rounding of the large ones."""
    rng = np.random.default_rng(seed)
    return np.r_[rng.standard_normal(54) * 1e8, rng.standard_normal(6), rng.integers(0, 3, 10).astype(float)]


@pytest.mark.parametrize("seed", range(6))
def test_one_point_windows_find_the_true_nearest(seed):
    T = mixed_scales(seed)
    want_P, want_I, _ = exact_profile(T, 1, normalize=False)
    (left, right), _ = exact_left_right(T, 1, normalize=False)
    for tile_size, threads in ((None, 2), (8, 1), (13, 2)):
        got = velorin.matrix_profile(T, 1, normalize=False, left_right=True, tile_size=tile_size, threads=threads)
        np.testing.assert_array_equal(got.P, want_P)
        np.testing.assert_array_equal(got.I, want_I)  # ties (repeated small integers): the smaller index
        np.testing.assert_array_equal(got.left_I, left[1])
        np.testing.assert_array_equal(got.right_I, right[1])
    stream = velorin.StreamingProfile(T[:30], 1, normalize=False)
    for value in T[30:]:
        stream.update(value)
    for name in got._fields:
        np.testing.assert_array_equal(getattr(stream, name), getattr(got, name), err_msg=name)


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
def test_the_profile_does_not_depend_on_the_scale(normalize):
    T = random_walk(300, 11)
    T[100:120] = T[100]  # constant windows
    T[250] = np.nan
    P, I = velorin.matrix_profile(T, 12, normalize=normalize, index=True)
    D = velorin.distance_profile(T[5:17], T, normalize)
    for scale in (1e-300, 1e-200, 1e-161, 1e-157, 2.0**-900, 1e-50, 1e50, 1e154, 2.0**900, 1e300):
        unit = 1.0 if normalize else scale
        Ps, Is = velorin.matrix_profile(scale * T, 12, normalize=normalize, index=True)
        np.testing.assert_array_equal(Is, I, err_msg=f"{scale:g}")
        np.testing.assert_allclose(Ps / unit, P, rtol=1e-12, atol=1e-12, err_msg=f"{scale:g}")
        if math.frexp(scale)[0] == 0.5:  # a power of two: every step scales exactly
            np.testing.assert_array_equal(Ps / unit, P)
        np.testing.assert_allclose(velorin.distance_profile(scale * T[5:17], scale * T, normalize) / unit, D,
                                   rtol=1e-12, atol=1e-12)
        stream = velorin.StreamingProfile(scale * T[:200], 12, normalize=normalize)
        stream.update(scale * T[200:])
        np.testing.assert_array_equal(stream.I, Is)
        np.testing.assert_array_equal(stream.P, Ps)
        window = velorin.StreamingProfile(scale * T[:200], 12, normalize=normalize, egress=True)
        for start in range(200, 300, 25):
            window.update(scale * T[start : start + 25])
        np.testing.assert_array_equal(window.T, scale * T[100:])
        Pw, Iw = velorin.matrix_profile(scale * T[100:], 12, normalize=normalize, index=True)
        np.testing.assert_array_equal(window.I, Iw, err_msg=f"{scale:g}")
        np.testing.assert_array_equal(window.P, Pw, err_msg=f"{scale:g}")


def test_a_spread_too_small_to_hold_is_constant_everywhere():
    # Windows whose spread underflows beside the series' largest values take
    # the constant rule in the join, in distance_profile and in the stream.
    T = random_walk(200, 12)
    T[50:80] = 3.0 + np.arange(30) * 1e-150
    P, I = velorin.matrix_profile(T, 10, index=True)
    flat = np.arange(50, 71)
    np.testing.assert_array_equal(P[flat], 0.0)  # another window as flat
    D = velorin.distance_profile(T[50:60], T)
    np.testing.assert_array_equal(D[flat], 0.0)
    stream = velorin.StreamingProfile(T[:120], 10)
    stream.update(T[120:])
    np.testing.assert_array_equal(stream.P, P)


# ---------------------------------------------------------------------------
# Raw Minkowski distances, (sum |x_t - y_t|^p)^(1/p): the same guarantees as
# the Euclidean ones, through the same tiles, lists and merges.
# ---------------------------------------------------------------------------

MINKOWSKI_DATA = ["offset 1e6", "flat stretch", "exact repeats", "gaps", "sunspots"]


@pytest.mark.parametrize("p", [1.0, 1.5, 3.0])
@pytest.mark.parametrize("name", MINKOWSKI_DATA)
def test_minkowski_self_join_matches_the_exact_reference(name, p):
    assert_matches_reference(series_for(name), 16, False, p=p, tile_size=128)


@pytest.mark.parametrize("p", [1.0, 3.0])
def test_minkowski_ab_join_and_k_nearest_match_the_exact_reference(p):
    A = walk_with("gaps") + 1e6
    B = np.concatenate([walk_with("flat stretch", 300, 2), A[100:160]]) + 5.0
    assert_matches_reference(A, 24, False, B, p=p, tile_size=100)
    k = 3
    for T_B in (None, B):
        P, I = velorin.matrix_profile(A, 24, T_B, normalize=False, p=p, index=True, k=k)
        _, _, D = exact_profile(A, 24, T_B, False, p)
        order = np.argsort(D, axis=1, kind="stable")[:, :k]
        want = np.take_along_axis(D, order, axis=1)
        np.testing.assert_array_equal(np.isinf(P), np.isinf(want))
        has = np.isfinite(want)
        np.testing.assert_allclose(P[has], want[has], rtol=1e-9)
        rows = np.nonzero(has)[0]
        np.testing.assert_allclose(D[rows, I[has]], want[has], rtol=1e-9)


@pytest.mark.parametrize("p", [1.0, 3.0])
def test_minkowski_results_do_not_depend_on_the_tiling_or_the_threads(p):
    T, m = series_for("sunspots"), 16  # small integers: ties everywhere
    want_P, want_I = velorin.matrix_profile(T, m, normalize=False, p=p, index=True, threads=1, tile_size=10_000)
    for tile_size, threads in [(8, 2), (33, 1), (None, 2)]:
        P, I = velorin.matrix_profile(T, m, normalize=False, p=p, index=True, tile_size=tile_size, threads=threads)
        np.testing.assert_array_equal(P, want_P)
        np.testing.assert_array_equal(I, want_I)
    sides = velorin.matrix_profile(T, m, normalize=False, p=p, left_right=True)
    np.testing.assert_array_equal(sides.P, want_P)
    for i in np.flatnonzero(want_I >= 0)[::41]:
        assert want_P[i] == velorin.distance_profile(T[i : i + m], T, False, p)[want_I[i]]
    pattern = np.tile(np.random.default_rng(3).standard_normal(53), 12)
    P, I = velorin.matrix_profile(pattern, 20, normalize=False, p=p, index=True, tile_size=37)
    np.testing.assert_array_equal(P, 0.0)
    np.testing.assert_array_equal(I, exact_profile(pattern, 20, None, False, p)[1])  # each first exact repeat


def test_manhattan_distance_profile_is_the_sum_of_absolute_differences():
    T = np.array([0.0, 1, 2, 1, 0, 1, 2, 1, 0]) + 1e6
    np.testing.assert_array_equal(velorin.distance_profile(T[:3], T, normalize=False, p=1), [0, 3, 4, 3, 0, 3, 4])
    D = exact_distances(T, T, 3, False, 1.5)
    np.testing.assert_allclose(velorin.distance_profile(T[:3], T, normalize=False, p=1.5), D[0], rtol=1e-15)


@pytest.mark.parametrize(
    "p, normalize, error, message",
    [
        (1, True, ValueError, "p=1 applies to raw distances: pass normalize=False"),
        (0.5, False, ValueError, "p must be a finite number of at least 1"),
        (float("nan"), False, ValueError, "p must be a finite number of at least 1"),
        (float("inf"), False, ValueError, "p must be a finite number of at least 1"),
        (True, False, TypeError, "p must be a real number"),
        ("1", False, TypeError, "p must be a real number"),
    ],
)
def test_a_bad_exponent_is_refused_with_its_reason(p, normalize, error, message):
    T = random_walk(100, 1)
    for call in (lambda: velorin.matrix_profile(T, 8, normalize=normalize, p=p),
                 lambda: velorin.distance_profile(T[:8], T, normalize=normalize, p=p)):
        with pytest.raises(error, match=message):
            call()
    assert velorin.matrix_profile(T, 8, p=2).shape == (93,)  # p = 2 is the z-normalized distance's own
    with pytest.raises(ValueError, match="p must be a finite number of at least 1, got 0.5"):
        _velorin.distance_profile(T[:8], T, False, 0.5)


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
@pytest.mark.parametrize("zone", [0, 1, 60])
@pytest.mark.parametrize("name", ["flat stretch", "exact repeats", "gaps", "offset 1e6", "sunspots"])
def test_a_zone_of_the_callers_own_matches_the_exact_reference(name, zone, normalize):
    T, m = series_for(name), 16
    P, I = assert_matches_reference(T, m, normalize, exclusion_zone=zone)
    assert (np.abs(I[I >= 0] - np.flatnonzero(I >= 0)) > zone).all()
    sides = velorin.matrix_profile(T, m, normalize=normalize, left_right=True, exclusion_zone=zone, tile_size=64,
                                   threads=3)
    np.testing.assert_array_equal(sides.P, P)
    np.testing.assert_array_equal(sides.I, I)
    (left, right), _ = exact_left_right(T, m, normalize, zone=zone)
    windows = np.arange(len(P))
    for got_P, got_I, (want_P, _), later in ((sides.left_P, sides.left_I, left, False),
                                             (sides.right_P, sides.right_I, right, True)):
        np.testing.assert_array_equal(np.isinf(got_P), np.isinf(want_P))
        has = np.isfinite(want_P)
        np.testing.assert_allclose(got_P[has], want_P[has], rtol=1e-9, atol=1e-7 * np.sqrt(m))
        beyond = got_I[has] > windows[has] + zone if later else got_I[has] < windows[has] - zone
        assert beyond.all()


def test_a_zone_wider_than_the_series_leaves_every_window_alone():
    for k in (1, 3):
        P, I = velorin.matrix_profile(random_walk(200, 1), 10, index=True, exclusion_zone=500, k=k)
        assert np.isinf(P).all() and (I == -1).all()


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
@pytest.mark.parametrize("zone", [0, 2, 40])
def test_the_k_nearest_windows_keep_a_zone_of_the_callers_own(zone, normalize):
    T, m = walk_with("flat stretch", 500), 12
    _, _, D = exact_profile(T, m, normalize=normalize, zone=zone)
    want = np.sort(D, axis=1)[:, :4]
    for threads, tile_size in ((1, None), (4, 16)):
        P, I = velorin.matrix_profile(T, m, index=True, k=4, normalize=normalize, exclusion_zone=zone,
                                      threads=threads, tile_size=tile_size)
        np.testing.assert_array_equal(np.isinf(P), np.isinf(want))
        has = np.isfinite(want)
        np.testing.assert_allclose(P[has], want[has], rtol=1e-9, atol=1e-7 * np.sqrt(m))
        rows = np.nonzero(I >= 0)
        assert (np.abs(I[rows] - rows[0]) > zone).all()
        np.testing.assert_allclose(D[rows[0], I[rows]], P[rows], rtol=1e-9, atol=1e-7 * np.sqrt(m))


def test_the_anytime_join_with_a_zone_ends_at_the_exact_joins_bits():
    T, m = random_walk(3000, 2), 20
    exact = velorin.matrix_profile(T, m, left_right=True, exclusion_zone=2)
    early = velorin.matrix_profile(T, m, approximate=True, fraction=0.3, exclusion_zone=2, seed=0,
                                   left_right=True)
    assert (early.P >= exact.P).all() and (np.abs(early.I[early.I >= 0] - np.flatnonzero(early.I >= 0)) > 2).all()
    ended = velorin.matrix_profile(T, m, approximate=True, budget=1e6, exclusion_zone=2, seed=0, left_right=True)
    for a, b in zip(ended, exact):
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("arguments,error,message", [
    ({"exclusion_zone": -1}, ValueError, "at least 0"),
    ({"exclusion_zone": 2.5}, TypeError, "whole number"),
    ({"exclusion_zone": 3, "T_B": np.arange(40.0)}, ValueError, "applies to self-joins"),
])
def test_a_bad_zone_is_refused(arguments, error, message):
    with pytest.raises(error, match=message):
        velorin.matrix_profile(random_walk(100, 1), 10, **arguments)


@pytest.mark.parametrize("name", ["quiet stretch", "flat stretch", "gaps", "offset 1e6"])
def test_a_callers_constant_windows_follow_the_rule_exactly(name):
    T, U, m = series_for(name), random_walk(300, 9), 16
    mask, mask_U = quiet_windows(T, m), quiet_windows(U, m)
    for T_B, masks in ((None, (mask, mask)), (U, (mask, mask_U))):
        D = exact_distances(T, T if T_B is None else T_B, m)
        if T_B is None:
            i, j = np.indices(D.shape)
            D[np.abs(i - j) <= -(-m // 4)] = np.inf
        D = with_constant_rule(D, m, masks[0], masks[1])
        want_I = np.argmin(D, axis=1)
        want = D[np.arange(len(D)), want_I]
        want_I[~np.isfinite(want)] = -1
        extra = {} if T_B is None else {"constant_B": masks[1]}
        for options in ({}, {"tile_size": 40, "threads": 3}):
            P, I = velorin.matrix_profile(T, m, T_B, index=True, constant=mask, **extra, **options)
            np.testing.assert_array_equal(np.isinf(P), np.isinf(want))
            has = np.isfinite(want)
            np.testing.assert_allclose(P[has], want[has], rtol=0, atol=1e-7 * np.sqrt(m))
            rows = np.flatnonzero(has)
            np.testing.assert_allclose(D[rows, I[rows]], want[rows], rtol=0, atol=1e-7 * np.sqrt(m))
        # The k nearest windows under the rule.
        P, I = velorin.matrix_profile(T, m, T_B, index=True, constant=mask, k=3, **extra)
        ranked = np.sort(D, axis=1)[:, :3]
        np.testing.assert_array_equal(np.isinf(P), np.isinf(ranked))
        has = np.isfinite(ranked)
        np.testing.assert_allclose(P[has], ranked[has], rtol=0, atol=1e-7 * np.sqrt(m))
        rows, cols = np.nonzero(has)
        np.testing.assert_allclose(D[rows, I[rows, cols]], P[rows, cols], rtol=0, atol=1e-7 * np.sqrt(m))
    # The same rule as a function of (T, m), and the two sides of the same join.
    sides = velorin.matrix_profile(T, m, left_right=True, constant=lambda values, w: quiet_windows(values, w))
    np.testing.assert_array_equal(sides.P, velorin.matrix_profile(T, m, constant=mask))


def test_distance_profiles_and_searches_take_the_callers_rule():
    T, m = walk_with("quiet stretch"), 16
    mask = quiet_windows(T, m)
    Q = T[500:516]
    want = with_constant_rule(exact_distances(Q, T, m), m, [False], mask)[0]
    np.testing.assert_allclose(velorin.distance_profile(Q, T, constant=mask), want, atol=1e-7 * np.sqrt(m))
    flat = with_constant_rule(exact_distances(Q, T, m), m, [True], mask)[0]
    np.testing.assert_allclose(velorin.distance_profile(Q, T, constant=mask, query_constant=True), flat, atol=1e-9)
    # A query the caller calls constant is at 0 from the windows without a shape too.
    F = walk_with("flat stretch")
    chosen = np.zeros(len(F) - m + 1, bool)
    chosen[500:520] = True
    shapeless = np.zeros_like(chosen)
    shapeless[250 : 400 - m + 1] = True
    D = velorin.distance_profile(F[100:116], F, constant=chosen, query_constant=True)
    np.testing.assert_array_equal(D, np.where(chosen | shapeless, 0.0, np.sqrt(m)))
    found = velorin.match(Q, T, max_distance=np.sqrt(m) + 1e-9, constant=mask)
    assert not any(mask[g.index] for g in found if g.distance < np.sqrt(m))
    P = velorin.matrix_profile(T, m, constant=mask)
    assert [d.distance for d in velorin.discords(T, m, k=3, constant=mask)] == \
        [d.distance for d in velorin.discords(T, m, k=3, P=P)]
    with pytest.raises(ValueError, match="method='prune'"):
        velorin.discords(T, m, constant=mask, method="prune")
    best = velorin.motifs(T, m, k=2, constant=mask)
    assert best[0].distance == pytest.approx(float(np.min(P)))
    assert best == velorin.motifs(T, m, k=2, P=velorin.matrix_profile(T, m, index=True, constant=mask),
                                  constant=mask)


@pytest.mark.parametrize("arguments,error,message", [
    ({"constant": np.zeros(85, bool), "normalize": False}, ValueError, "applies to z-normalized distances"),
    ({"constant": np.zeros(85, bool), "approximate": True, "fraction": 0.5}, ValueError, "exact join"),
    ({"constant": np.zeros(84, bool)}, ValueError, "one value per window .85 for m = 16."),
    ({"constant": np.zeros(85)}, TypeError, "array of booleans"),
    ({"constant_B": np.zeros(85, bool)}, ValueError, "AB-join's T_B"),
])
def test_a_bad_constant_rule_is_refused(arguments, error, message):
    with pytest.raises(error, match=message):
        velorin.matrix_profile(random_walk(100, 1), 16, **arguments)
