"""Arguments a careless caller passes, motifs that must not lie, memory that
must not grow with the number of tiles, arrays NumPy lays out oddly."""

import threading

import re

import numpy as np
import pytest

import _velorin
import velorin
from helpers import exact_profile, random_walk, real_series


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
def test_motif_partners_are_true_nearest_neighbours(normalize):
    T, m = real_series("co2")[:600], 52  # the raw case once reported a z-normalized partner
    want_P, _, D = exact_profile(T, m, normalize=normalize)
    e = -(-m // 4)
    for P in (None, velorin.matrix_profile(T, m, normalize=normalize, index=True),
              velorin.matrix_profile(T, m, normalize=normalize)):
        for zone in (e, None):  # the join's own zone, and the default: a window
            found = velorin.motifs(T, m, k=4, P=P, normalize=normalize, exclusion_zone=zone)
            assert len(found) == 4 or zone is None
            windows = []
            for motif in found:
                assert D[motif.index, motif.neighbor] == pytest.approx(want_P[motif.index], abs=1e-9, rel=1e-9)
                assert motif.distance == pytest.approx(want_P[motif.index], abs=1e-9, rel=1e-9)
                # Neither the motif nor its partner lies in the zone of an earlier one.
                for w in (motif.index, motif.neighbor):
                    assert all(abs(w - v) > (zone or m) for v in windows)
                windows += [motif.index, motif.neighbor]


def test_discords_skip_gaps_and_stay_apart():
    T = random_walk(800, 3)
    T[400:410] = np.nan
    T[600:620] += 15 * np.random.default_rng(1).standard_normal(20)
    found = velorin.discords(T, 20, k=5)
    assert len(found) == 5 and all(np.isfinite(d.distance) for d in found)
    assert 580 < found[0].index < 620
    positions = [d.index for d in found]
    assert all(abs(a - b) > 5 for i, a in enumerate(positions) for b in positions[i + 1:])


T_ = random_walk(300, 2)
M_ = np.stack([T_, random_walk(300, 3)])


@pytest.mark.parametrize(
    "call,error,message",
    [
        (lambda: velorin.motifs(T_, 20, k=0), ValueError, "k must be a positive integer, got 0"),
        (lambda: velorin.discords(T_, 20, k=-1), ValueError, "k must be a positive integer, got -1"),
        (lambda: velorin.discords(T_, 20, k=True), TypeError, "k must be a positive integer"),
        (lambda: velorin.motifs(T_, 20, k=2.5), TypeError, "k must be a positive integer"),
        (lambda: velorin.discords(T_, 20, P=np.ones(500)), ValueError, "P has 500 values, but T (300 values) has 281"),
        (lambda: velorin.motifs(T_, 20, P=np.ones(281)[:, None]), ValueError, "P has 281 values"),
        (lambda: velorin.motifs(T_, 20, P=(np.ones(281), np.full(281, 1.5))), ValueError, "one whole number"),
        (lambda: velorin.motifs(T_, 20, P=(np.ones(281), np.full(281, 400))), ValueError, "between -1 and 280"),
        (lambda: velorin.motifs(T_, 20, P="profile"), TypeError, "P must be a matrix profile"),
        (lambda: velorin.matrix_profile(T_, 20, tile_size=0), ValueError, "tile_size must be at least 8"),
        (lambda: velorin.matrix_profile(T_, 20, tile_size=True), TypeError, "tile_size must be an integer"),
        (lambda: velorin.matrix_profile(T_, 20, tile_size=8.0), TypeError, "tile_size must be an integer"),
        (lambda: velorin.matrix_profile(np.zeros(5000), 4, tile_size=2), ValueError, "tile_size must be at least 8"),
        (lambda: velorin.matrix_profile(np.zeros(3_000_000), 4, tile_size=64), ValueError,
         "tile_size must be at least 2124 for 2999997 x 2999997 windows (at most 1,000,000 tiles"),
        (lambda: velorin.matrix_profile(T_, 20, threads=0), ValueError, "threads must be between 1 and 256, got 0"),
        (lambda: velorin.matrix_profile(T_, 20, approximate=True, fraction=0.5, seed=-1), ValueError,
         "seed must be at least 0, got -1"),
        (lambda: velorin.matrix_profile(T_, 20, approximate=True, fraction=0.5, seed="abc"), TypeError,
         "seed must be a whole number (at least 0) or None"),
        (lambda: velorin.chains(T_, 20, profile=(np.full(281, -1), np.full(281, 999))), ValueError,
         "right_I must hold window indices between -1 and 280"),
        (lambda: velorin.chains(T_, 20, profile=np.ones(281)), TypeError, "profile must be the Profile of"),
        (lambda: velorin.regimes(T_, 20, edge=np.inf), ValueError, "edge must be a finite number of windows"),
        (lambda: velorin.arc_curve(np.zeros(10, int), 2, edge="5"), TypeError, "edge must be a number of windows"),
        (lambda: velorin.plot(T_, 20, ax=1), TypeError, "ax must be a matplotlib Axes"),
        (lambda: velorin.plot(T_, 20, matches=[1, 2]), TypeError, "matches must be a list of Match objects"),
        (lambda: velorin.plot(T_, 20, motifs="a"), TypeError, "motifs must be a count (at least 0) or a list"),
        (lambda: velorin.plot(T_, 20, motifs=-1), ValueError, "motifs must be a count (at least 0)"),
        (lambda: velorin.plot(T_, 20, regimes=[-5]), ValueError, "boundary positions (0 to 280), got [-5]"),
        (lambda: velorin.matrix_profile(T_ * 1j, 20), TypeError, "T holds complex numbers"),
        (lambda: velorin.distance_profile(T_[:20], (T_ + 0j).tolist()), TypeError, "T holds complex numbers"),
        (lambda: velorin.motifs(T_.astype(np.complex64), 20), TypeError, "T holds complex numbers"),
        (lambda: velorin.StreamingProfile(T_ + 1j, 20), TypeError, "T holds complex numbers"),
        (lambda: velorin.matrix_profile(np.stack([T_, T_], axis=1), 20), ValueError,
         "got an array of shape (300, 2); pass one column, or give several series recorded together to multi_profile"),
        (lambda: velorin.matrix_profile(np.datetime64("2024-01-01") + np.arange(300), 20), TypeError,
         "T holds dates (datetime64)"),
        (lambda: velorin.multi_profile([T_, np.datetime64("2024-01-01") + np.arange(300)], 20), TypeError,
         "T[1] holds dates"),
        (lambda: velorin.matrix_profile(T_, 20, threads=10**6), ValueError, "threads must be between 1 and 256"),
        (lambda: velorin.matrix_profile(T_, 20, threads=True), TypeError, "threads must be an integer"),
        (lambda: velorin.matrix_profile(T_, 20, threads=1.5), TypeError, "threads must be an integer"),
        (lambda: velorin.matrix_profile(T_, 20, client="tcp://127.0.0.1:8786"), TypeError,
         "client must be a dask.distributed.Client"),
        (lambda: velorin.matrix_profile(T_, 20, k=10**9), ValueError,
         "k must be at most the number of windows (281), got 1000000000"),
        (lambda: velorin.matrix_profile(None, 3), TypeError, "T must be a one-dimensional array of numbers, got None"),
        (lambda: velorin.matrix_profile(5.0, 1, normalize=False), TypeError, "got a single value 5.0"),
        (lambda: velorin.matrix_profile(np.array(5.0), 1, normalize=False), TypeError, "got a single value"),
        (lambda: velorin.matrix_profile(np.array(["1", "2", "3", "4", "5"]), 3), ValueError,
         "T must be an array of numbers, but holds text (<U1)"),
        (lambda: velorin.discords(np.array([1.0, "2", 3.0, 4.0, 5.0], dtype=object), 3), ValueError, "holds text"),
        (lambda: velorin.mpdist_profile(T_, T_[:100], 20), ValueError, "T has 100 values, fewer than the query Q (300)"),
        (lambda: velorin.multi_motifs(M_, 20, radius=-1), ValueError, "radius must be at least 0, got -1"),
        (lambda: velorin.multi_motifs(M_, 20, radius=np.nan), ValueError, "radius must be at least 0, got nan"),
        (lambda: velorin.multi_motifs(M_, 20, P=(np.ones((2, 281)), np.full((2, 281), 10**6))), ValueError,
         "the partners of P must be window indices between -1 and 280"),
        (lambda: velorin.multi_motifs(M_, 20, P=(np.ones((2, 281)), np.ones((2, 281)))), TypeError,
         "the partners of P must be window indices (integers)"),
        (lambda: velorin.subspace(M_, 20, 10, 10, 1), ValueError, "i and j must lie outside each other's exclusion "
         "zone (|i - j| > 5 for m = 20), got 10 and 10"),
        (lambda: velorin.subspace(M_, 20, 10, 14, 1), ValueError, "got 10 and 14"),
        (lambda: velorin.plot_multi(M_, 20, [], names=["a"]), ValueError, "names must give one label per dimension (2)"),
        (lambda: velorin.plot_multi(M_, 20, [], times=[1, 2, 3]), TypeError, "times must be datetime64 values"),
        (lambda: velorin.plot_multi(M_, 20, [], times=np.datetime64("2024-01-01") + np.arange(3)), ValueError,
         "times must give one time per value of T (300), got 3"),
        (lambda: velorin.plot_multi(M_, 20, [velorin.MultiMotif(5, 100, 1.0, (0, 2), (), ("a", "c"), None, None)]),
         ValueError, "a motif lives in dimensions [0, 2], but T has 2 (0 to 1)"),
        (lambda: velorin.plot_multi(M_, 20, [velorin.MultiMotif(5, 290, 1.0, (0,), (), ("a",), None, None)]),
         ValueError, "a motif at windows 5 and 290 lies beyond the 281 windows of length 20"),
    ],
)
def test_bad_arguments_are_refused_with_a_clear_message(call, error, message):
    with pytest.raises(error, match=re.escape(message)):
        call()


def test_a_left_right_profile_is_accepted_as_p():
    profile = velorin.matrix_profile(T_, 20, left_right=True)
    assert velorin.motifs(T_, 20, k=2, P=profile) == velorin.motifs(T_, 20, k=2, P=(profile.P, profile.I))


def test_index_arithmetic_holds_for_any_int64(velorin_module):
    # Indices at the ends of int64 name no window: no distance, and no
    # overflow on the way (the sanitized build would stop at one).
    T = random_walk(64, 10)
    extreme = np.array([2**63 - 1] * 8 + [-(2**63)] * 8 + list(range(8)), dtype=np.int64)
    partners = np.array(list(range(8)) * 2 + [2**63 - 1] * 8, dtype=np.int64)
    out = velorin_module.pair_distances(T, T, extreme, partners, 4)
    assert np.isinf(out).all()
    stats = velorin_module.window_statistics(T, 4)[1]
    for prepend in (False, True):
        with pytest.raises(ValueError, match="every window must lie within"):
            velorin_module.carry_pair_bounds(T, stats[0], stats[1], np.zeros(4), 4, 6, extreme, partners,
                                             np.ones(24), None, prepend=prepend)
    with pytest.raises(ValueError, match="every window must lie within"):  # no room before window 0
        velorin_module.carry_pair_bounds(T, stats[0], stats[1], np.zeros(4), 4, 6, np.array([0, 5]),
                                         np.array([1, 7]), np.ones(2), None, prepend=True)
    stats = velorin_module.window_statistics(T, 4)
    distances = velorin_module.selfjoin_tile(T, stats[1], stats[2], 4, 0, 61, 0, 61, True, None, 2**64 - 1)[0]
    assert np.isinf(distances).all()  # beyond the last diagonal: nothing
    no_lists = (np.zeros((61, 0)), np.zeros((61, 0), np.int64))
    with pytest.raises(ValueError):
        velorin_module.streaming_append(T, T, stats[1], stats[2], np.ones(61), np.zeros(61), np.zeros(61),
                                        np.zeros(61, np.int64), np.zeros(61), np.zeros(61, np.int64), np.zeros(61),
                                        np.zeros(61, np.int64), np.zeros(61, np.int64), 0, 0, 0.0, 2**64 - 1,
                                        True, 1, 2, 0, *no_lists)


def test_lists_too_large_to_hold_are_refused_before_they_are_allocated(velorin_module):
    # rows x k would wrap round to a short buffer, which the kernel would
    # then write past.
    T = random_walk(64, 12)
    _, stats, kind = velorin_module.window_statistics(T, 4)
    for k in (2**62 + 1, 2**61, 2**64 - 1):
        with pytest.raises(ValueError, match="k is too large"):
            velorin_module.nearest_neighbours_rows(T, stats, kind, T, stats, kind, 4, k, 0, 61, True, True, None)
        with pytest.raises(ValueError, match="k is too large"):
            velorin_module.nearest_neighbours_upper(T, stats, kind, 4, k, 0, 61, np.full(61, np.inf), True, None)


@pytest.mark.parametrize(
    "change, message",
    [
        (dict(held_rows=np.zeros((2, 40))), "held_rows must hold"),
        (dict(held=np.array([70, -1])), "held must name kept windows"),
        (dict(held_steps=np.array([0, -3])), "held_steps must not be negative"),
        (dict(origin=50, end=40), "origin <= end"),
        (dict(list_P=np.zeros((10, 4)), list_I=np.zeros((10, 4), np.int64)), "a row per window"),
        (dict(cuts=np.array([30, 20] + [0] * 59), cut_count=2), "in order"),
    ],
    ids=["rows too short", "held beyond the windows", "negative steps", "origin past the end", "lists too short",
         "cuts out of order"],
)
def test_points_leaving_a_stream_refuse_a_bad_state(velorin_module, change, message):
    # The state a StreamingProfile keeps, handed over wrong: refused before
    # anything is read or written.
    T = random_walk(64, 11)
    stats = velorin_module.window_statistics(T, 4)
    args = dict(T=T, filled=T, stats=stats[1], kind=stats[2], weight=np.ones(61), P=np.zeros(61),
                I=np.zeros(61, np.int64), left_P=np.zeros(61), left_I=np.zeros(61, np.int64), right_P=np.zeros(61),
                right_I=np.zeros(61, np.int64), cuts=np.zeros(61, np.int64), cut_count=0, m=4, normalize=True,
                origin=5, end=61, held_rows=np.zeros((2, 70)), held=np.array([10, -1]),
                held_steps=np.zeros(2, np.int64), list_P=np.zeros((61, 4)), list_I=np.zeros((61, 4), np.int64))
    args.update(change)
    with pytest.raises(ValueError, match=message):
        velorin_module.streaming_drop(**args)


def test_the_pair_from_index_true_is_accepted_as_p():
    T, m = random_walk(500, 5), 25
    pair = velorin.matrix_profile(T, m, index=True)
    assert velorin.motifs(T, m, P=pair) == velorin.motifs(T, m)
    assert velorin.discords(T, m, P=pair) == velorin.discords(T, m, P=pair[0])


def test_tiles_in_flight_stay_bounded(monkeypatch):
    # Many small tiles on two threads: at no moment are more than a few
    # computed but not yet merged, whatever the number of tiles.
    import velorin._tiling as tiling

    lock, state = threading.Lock(), {"unmerged": 0, "most": 0}
    original_run, original_merge = tiling.run_tile, tiling.Merger.merge

    def counting_run(*args, **kwargs):
        result = original_run(*args, **kwargs)
        with lock:
            state["unmerged"] += 1
            state["most"] = max(state["most"], state["unmerged"])
        return result

    merges = {"count": 0}

    def counting_merge(self, P, I, start, distance, index):
        merges["count"] += 1
        if merges["count"] % 2 == 1:  # a self-join merges each tile twice
            with lock:
                state["unmerged"] -= 1
        return original_merge(self, P, I, start, distance, index)

    monkeypatch.setattr(tiling, "run_tile", counting_run)
    monkeypatch.setattr(tiling.Merger, "merge", counting_merge)
    T = random_walk(3000, 7)
    P, I = velorin.matrix_profile(T, 16, index=True, threads=2, tile_size=64)
    assert merges["count"] // 2 > 500  # many tiles
    assert state["most"] <= 2 * tiling.TILES_IN_FLIGHT_PER_WORKER
    monkeypatch.undo()
    np.testing.assert_array_equal(P, velorin.matrix_profile(T, 16, threads=1, tile_size=64))


@pytest.mark.parametrize("rows, cols", [(5000, 5000), (131_000, 131_000), (10**6, 10**6), (131_000, 4000)])
def test_default_tiles_give_every_thread_enough(rows, cols):
    # Larger tiles are faster, but each of several threads must still get
    # several (a progress bar its steps), the tiles in flight must not
    # take much memory, and no tile is ever smaller than those for a cluster
    # or a deadline.
    import velorin._tiling as tiling

    self_join = rows == cols
    for threads in (1, 2, 3, 8, 64):
        for progress in (False, True):
            size = tiling.check_tile_size(None, rows, cols, self_join, threads, progress)
            floor = tiling.default_tile_size(max(rows, cols))
            wanted = tiling.TILES_PER_THREAD * threads if threads > 1 else tiling.TILES_FOR_ONE_THREAD
            if progress:
                wanted = max(wanted, tiling.PROGRESS_STEPS)
            largest = max(16384, min(tiling.LARGEST_DEFAULT_TILE, tiling.TILE_WINDOWS_ACROSS_THREADS // threads))
            assert floor <= size <= max(floor, largest)
            assert size in (floor, largest) or tiling.tile_count(rows, cols, size, self_join) >= wanted
    assert tiling.check_tile_size(None, rows, cols, self_join) == tiling.default_tile_size(max(rows, cols))


def test_the_extension_copies_misaligned_arrays(velorin_module):
    T = random_walk(400, 8)
    buffer = np.zeros(T.nbytes + 1, dtype=np.uint8)
    buffer[1:] = T.view(np.uint8)
    odd = np.frombuffer(buffer, dtype=np.float64, offset=1)
    assert odd.ctypes.data % 8 != 0
    np.testing.assert_array_equal(velorin_module.selfjoin(odd, 20), velorin_module.selfjoin(T, 20))
    np.testing.assert_array_equal(velorin_module.compute_mean_std(odd, 20)[1], velorin_module.compute_mean_std(T, 20)[1])
    np.testing.assert_array_equal(velorin_module.abjoin(odd, odd[:100], 20), velorin_module.abjoin(T, T[:100], 20))
    np.testing.assert_array_equal(velorin_module.window_statistics(odd, 20)[1], velorin_module.window_statistics(T, 20)[1])
    np.testing.assert_array_equal(velorin.matrix_profile(odd, 20), velorin.matrix_profile(T, 20))


def test_the_package_takes_what_numpy_can_read():
    T = random_walk(200, 9)
    want = velorin.matrix_profile(T, 10)
    for given in (T.tolist(), T.astype(">f8"), T[::-1].copy()[::-1]):
        np.testing.assert_array_equal(velorin.matrix_profile(given, 10), want)


@pytest.fixture
def velorin_module(velorin):
    return velorin
