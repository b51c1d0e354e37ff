import numpy as np
import pytest

import _velorin
import velorin
from helpers import brute_abjoin, brute_selfjoin, pairwise_distances, random_walk


def check_profile_and_index(T, T_B, m, normalize, P, I):
    if T_B is None:
        want = brute_selfjoin(T, m, normalize, capped=False)
    else:
        want = brute_abjoin(T, T_B, m, normalize)
    np.testing.assert_allclose(P, want, rtol=1e-7, atol=1e-6)
    D = pairwise_distances(T, T if T_B is None else T_B, m, normalize)
    has_partner = np.isfinite(want)
    np.testing.assert_array_equal(I[~has_partner], -1)
    rows = np.flatnonzero(has_partner)
    # Each index points at a partner exactly that far away, outside the zone.
    np.testing.assert_allclose(D[rows, I[rows]], P[rows], rtol=1e-7, atol=1e-6)
    if T_B is None:
        assert np.all(np.abs(rows - I[rows]) > -(-m // 4))


@pytest.mark.parametrize("tile_size", [8, 9, 13, 50, 10_000])
@pytest.mark.parametrize("normalize", [True, False])
def test_tiles_agree_with_brute_force(tile_size, normalize):
    T, T_B, m = random_walk(157, 1), random_walk(90, 2, 3.0), 9
    for other in (None, T_B):
        P, I = velorin.matrix_profile(T, m, other, normalize, index=True, threads=1, tile_size=tile_size)
        check_profile_and_index(T, other, m, normalize, P, I)


def test_designed_selfjoin_differs_only_in_its_capped_cells():
    T, m = random_walk(600, 3), 20
    e = -(-m // 4)
    tiled = velorin.matrix_profile(T, m)
    designed = _velorin.selfjoin(T, m)
    np.testing.assert_allclose(tiled[e + 1 :], designed[e + 1 :], rtol=1e-9, atol=1e-7)
    assert np.all(designed[: e + 1] <= np.sqrt(2 * m) + 1e-12)
    assert np.all(tiled[: e + 1] >= designed[: e + 1] - 1e-7)


def test_no_partner_gives_inf_and_minus_one():
    P, I = velorin.matrix_profile(random_walk(12, 4), 8, normalize=False, index=True)  # L = 5, e = 2
    assert P[2] == np.inf and I[2] == -1
    assert np.isfinite(P[[0, 1, 3, 4]]).all()


def test_threads_give_the_serial_result():
    T, T_B = random_walk(3000, 5), random_walk(1200, 6)
    for other in (None, T_B):
        serial = velorin.matrix_profile(T, 40, other, index=True, threads=1, tile_size=256)
        threaded = velorin.matrix_profile(T, 40, other, index=True, threads=4, tile_size=256)
        np.testing.assert_array_equal(serial[0], threaded[0])
        np.testing.assert_array_equal(serial[1], threaded[1])
    # Long enough that the final distances are split over the threads too.
    T = random_walk(40000, 7)
    T[9000:9400] = T[9000]
    serial = velorin.matrix_profile(T, 32, left_right=True, threads=1)
    threaded = velorin.matrix_profile(T, 32, left_right=True, threads=4)
    for a, b in zip(serial, threaded):
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("m", [3, 100, 300])
def test_window_statistics_on_threads_are_those_of_one_pass(velorin_module, m):
    # Parts start at block edges, some inside a gap, a flat stretch or an
    # infinity, at an offset where the sums' reference matters.
    T = random_walk(120_000, 11, offset=1e6)
    T[16380:16390] = np.nan
    T[32760:33000] = 7.0
    T[49151] = np.inf
    T[70000:71000] = T[1000:2000]
    one = velorin_module.window_statistics(T, m)
    for threads in (2, 3, 7):
        parts = velorin_module.window_statistics(T, m, threads=threads)
        assert all(a.tobytes() == b.tobytes() for a, b in zip(one, parts))


def test_dask_cluster_gives_the_same_result():
    distributed = pytest.importorskip("distributed")
    T = random_walk(2500, 7)
    want = velorin.matrix_profile(T, 32, threads=1, tile_size=512, left_right=True)
    want_near = velorin.matrix_profile(T, 32, index=True, threads=1, k=3)
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None
    ) as cluster, distributed.Client(cluster) as client:
        got = velorin.matrix_profile(T, 32, index=True, client=client, tile_size=512)
        sides = velorin.matrix_profile(T, 32, client=client, tile_size=300, left_right=True)
        near = velorin.matrix_profile(T, 32, index=True, client=client, k=3, tile_size=400)
    np.testing.assert_array_equal(got[0], want.P)
    np.testing.assert_array_equal(got[1], want.I)
    for name, array in zip(want._fields, want):
        np.testing.assert_array_equal(getattr(sides, name), array)
    assert near[0].tobytes() == want_near[0].tobytes() and np.array_equal(near[1], want_near[1])


def test_progress_bar_on_standard_error(capsys):
    velorin.matrix_profile(random_walk(400, 9), 10, progress=True, tile_size=100)
    assert "tile" in capsys.readouterr().err


@pytest.mark.parametrize(
    "call",
    [
        lambda v, T, s: v.selfjoin_tile(T, *s, 8, 0, 200, 0, 10),  # rows beyond the windows
        lambda v, T, s: v.selfjoin_tile(T, *s, 8, 5, 4, 0, 10),  # start after stop
        lambda v, T, s: v.selfjoin_tile(T, s[0][:, :-1].copy(), s[1], 8, 0, 5, 0, 5),  # statistics too short
        lambda v, T, s: v.selfjoin_tile(T, s[0], s[1][:-1], 8, 0, 5, 0, 5),  # kinds too short
        lambda v, T, s: v.selfjoin_tile(T, *s, 0, 0, 5, 0, 5),  # no window
        lambda v, T, s: v.abjoin_tile(T, *s, T[:5], *s, 8, 0, 5, 0, 5),  # TB shorter than the window
        lambda v, T, s: v.window_statistics(T, 101),  # window longer than the series
        lambda v, T, s: v.window_statistics(T, 8, threads=0),  # no thread
        lambda v, T, s: v.distance_profile(T[:8], T[:7]),  # query longer than the series
    ],
)
def test_bindings_refuse_out_of_range_arguments(velorin_module, call):
    T = random_walk(100, 10)
    _, stats, kind = velorin_module.window_statistics(T, 8)
    with pytest.raises(ValueError):
        call(velorin_module, T, (stats, kind))


@pytest.fixture
def velorin_module(velorin):
    return velorin


def test_the_progress_bar_names_a_remaining_time_once_every_worker_has_delivered(capsys):
    # The first tile of four threads comes in when all four are nearly done:
    # a remaining time taken from it alone would be four times too long.
    from velorin._tiling import ProgressBar

    with ProgressBar(20, "tile", "matrix profile", True, 4) as bar:
        shown = []
        for _ in range(5):
            bar.update()
            shown.append(str(bar.bar))
    assert all("<?]" in line for line in shown[:3]) and "<?" not in shown[3] and "tile/s" in shown[4]
    assert "tiles" in shown[0] and "tile/s" in capsys.readouterr().err.splitlines()[-1]
    with ProgressBar(20, "tile", "matrix profile", False, 4) as quiet:  # disabled: updates do nothing
        for _ in range(5):
            quiet.update()


@pytest.mark.parametrize("m", [1, 3, 4, 5, 8, 100, 2**40 + 1])
def test_the_exclusion_zone_is_the_kernels_one_everywhere(velorin_module, m):
    # One rule: the extension's half-width, the package's, and the first
    # column a block's lists start at (which the bindings size) agree.
    from velorin import _checks as checks

    e = velorin_module.exclusion_half_width(m)
    assert e == -(-m // 4) == checks.exclusion_half_width(m)
    if m <= 8:
        T = random_walk(40, 3)
        _, stats, kind = velorin_module.window_statistics(T, m)
        windows = 41 - m
        for r0 in (0, 5, windows - e - 1, windows - 1):
            first = velorin_module.nearest_neighbours_upper(T, stats, kind, m, 2, r0, min(r0 + 3, windows),
                                                            np.full(windows, np.inf), m > 2, None)[2]
            assert first == min(r0 + e + 1, windows)


@pytest.mark.parametrize("a, b, normalize, want", [
    ([2.0] * 8, [5.0] * 8, True, 0.0),  # two constant windows: alike
    ([2.0] * 8, [1.0, 3, 2, 5, 4, 4, 0, 1], True, np.sqrt(8)),  # a constant and a shape: the farthest
    ([1.0, 3, 2, 5, 4, 4, 0, 1], [2.0] * 8, True, np.sqrt(8)),
    ([1.0, 3, 2, np.nan, 4, 4, 0, 1], [1.0, 3, 2, 5, 4, 4, 0, 1], True, np.inf),  # a gap: no distance
    ([1.0, 3, 2, 5, 4, 4, 0, 1], [1.0, 3, 2, 5, 4, 4, 0, np.inf], False, np.inf),
    ([2.0] * 8, [5.0] * 8, False, 3 * np.sqrt(8)),  # raw: the level counts
    ([1e6 + x for x in (1.0, 3, 2, 5, 4, 4, 0, 1)], [1.0, 3, 2, 5, 4, 4, 0, 1], True, 0.0),  # an offset: the same shape
], ids=["constant pair", "constant and shape", "shape and constant", "gap", "raw gap", "raw constants", "offset"])
def test_the_pair_rules_hold_for_one_pair_and_in_a_join(velorin_module, a, b, normalize, want):
    # One table of the rules every family obeys: a direct pair distance, and
    # the same pair as the only candidate of a join's window.
    A, B = np.array(a), np.array(b)
    got = velorin_module.pair_distances(A, B, np.array([0]), np.array([0]), 8, normalize)[0]
    assert got == want or np.isclose(got, want, rtol=1e-15, atol=0)
    P, I = velorin.matrix_profile(A, 8, T_B=B, normalize=normalize, index=True)
    assert (P[0] == got or np.isclose(P[0], got, rtol=1e-15, atol=0)) and I[0] == (-1 if np.isinf(want) else 0)


def test_equal_distances_go_to_the_smaller_partner_on_every_tiling():
    shape = np.sin(np.arange(20) / 3.0)
    T = np.concatenate([shape, random_walk(30, 4), shape, random_walk(30, 5), shape, random_walk(30, 6), shape])
    first, copies = 0, [50, 100, 150]
    for tile_size in (None, 16, 40):
        P, I = velorin.matrix_profile(T, 20, index=True, tile_size=tile_size)
        assert P[first] == 0.0 and I[first] == copies[0]  # three exact copies: the earliest
        assert I[copies[-1]] == first
