"""StreamingProfile: after any sequence of updates, the batch join's result to the bit."""

import _thread

import numpy as np
import pytest

import velorin
from velorin import _streaming as streaming
from helpers import random_walk, real_series


def assert_equals_batch(stream, zone=None):
    want = velorin.matrix_profile(np.array(stream.T), stream.m, normalize=stream.normalize, left_right=True,
                                  p=stream.p, exclusion_zone=zone)
    got = stream.profile
    for field in want._fields:
        np.testing.assert_array_equal(getattr(got, field), getattr(want, field), err_msg=field)


def arrivals(rng, last, count):
    """Batches of new points as sensors send them: single points, bursts, a
    gap, a flat stretch (a stuck sensor), an exact repeat of earlier data."""
    history = []
    for _ in range(count):
        b = int(rng.choice([1, 1, 2, 7, 40]))
        values = last + np.cumsum(rng.standard_normal(b))
        kind = rng.random()
        if kind < 0.15:
            values[rng.integers(b)] = np.nan
        elif kind < 0.3:
            values[:] = values[0]
        elif kind < 0.4 and len(history) > 0:
            values = np.resize(history[0], b)
        history.append(values)
        last = values[np.isfinite(values)][-1] if np.isfinite(values).any() else last
        yield values


@pytest.mark.parametrize("egress", [False, True], ids=["growing", "egress"])
@pytest.mark.parametrize("normalize, p", [(True, 2), (False, 2), (False, 1), (False, 3)],
                         ids=["znorm", "raw", "manhattan", "p=3"])
@pytest.mark.parametrize("seed", [0, 1, 2])
def test_every_update_leaves_the_batch_result(seed, normalize, p, egress):
    rng = np.random.default_rng(seed)
    m = int(rng.integers(3, 20))
    T = random_walk(int(rng.integers(m + 10, 300)), seed, offset=[0.0, 1e6, -3e3][seed])
    T[20:30] = T[20]  # a flat stretch in the history too
    stream = velorin.StreamingProfile(T, m, normalize=normalize, egress=egress, p=p)
    assert_equals_batch(stream)
    for values in arrivals(rng, T[-1], 25):
        stream.update(values)
        assert_equals_batch(stream)
        if egress:
            assert len(stream) == len(T)


@pytest.mark.parametrize("egress", [False, True], ids=["growing", "egress"])
@pytest.mark.parametrize("zone", [0, 1, 25])
def test_a_zone_of_the_callers_own_gives_the_batch_result_with_it(zone, egress):
    rng = np.random.default_rng(zone)
    T = random_walk(200, 4)
    stream = velorin.StreamingProfile(T, 12, egress=egress, exclusion_zone=zone)
    assert_equals_batch(stream, zone)
    for values in arrivals(rng, T[-1], 15):
        stream.update(values)
        assert_equals_batch(stream, zone)


@pytest.mark.parametrize("egress", [False, True], ids=["growing", "egress"])
def test_the_regime_curve_follows_the_stream(egress):
    rng = np.random.default_rng(5)
    m = 20
    T = np.concatenate([np.sin(np.arange(1200) / 3), np.sign(np.sin(np.arange(800) / 7))]) + \
        0.05 * rng.standard_normal(2000)
    stream = velorin.StreamingProfile(T[:1500], m, egress=egress)
    for values in (T[1500:1501], T[1501:1700], T[1700:]):
        stream.update(values)
        points = np.array(stream.T)
        batch = velorin.matrix_profile(points, m, left_right=True)
        for right_only, index in ((False, batch.I), (True, batch.right_I)):
            np.testing.assert_array_equal(stream.arc_curve(edge=2, right_only=right_only),
                                          velorin.arc_curve(index, m, edge=2, right_only=right_only))
        assert stream.regimes(edge=2) == velorin.regimes(points, m, profile=(batch.P, batch.I), edge=2)
    start = 2000 - len(stream.T)
    assert abs(stream.regimes(edge=2)[0] + start - 1200) < m


def test_egress_keeps_the_most_recent_points():
    T = random_walk(100, 3)
    stream = velorin.StreamingProfile(T, 10, egress=True)
    new = random_walk(30, 4)
    stream.update(new[:5])
    stream.update(new[5])
    np.testing.assert_array_equal(stream.T, np.r_[T[6:], new[:6]])
    stream.update(new)
    np.testing.assert_array_equal(stream.T, np.r_[T[36:], new[:6], new])
    assert_equals_batch(stream)
    more = random_walk(120, 5)  # more points than windows: nothing old stays
    stream.update(more)
    np.testing.assert_array_equal(stream.T, more[-100:])
    assert_equals_batch(stream)


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
def test_egress_point_by_point_on_a_real_series(normalize):
    """Weekly CO2 (yearly cycles, missing weeks) through a window of 150
    points, a burst and then one at a time: yearly cycles make runs of
    neighbouring windows lose their nearest earlier window together, the
    buffers move down several times, and the profile stays the batch join's."""
    T = real_series("co2")
    stream = velorin.StreamingProfile(T[:150], 20, normalize=normalize, egress=True)
    stream.update(T[150:250])
    for t in range(250, len(T)):
        stream.update(T[t])
        if t % 50 == 0:
            assert_equals_batch(stream)
    np.testing.assert_array_equal(stream.T, T[-150:])
    assert_equals_batch(stream)


def test_a_long_stream_does_not_drift():
    """A million points through a window of 3000 at a large offset and with a
    quiet stretch now and then: carried values restart and refresh as they
    should, and the end state is still the batch join's to the bit."""
    rng = np.random.default_rng(7)
    n, chunk, N = 1_000_000, 1000, 3000
    points = 5e6 + np.cumsum(rng.standard_normal(n))
    for start in range(0, n, 97_000):
        points[start : start + 300] = points[start] + 1e-6 * rng.standard_normal(300)
    stream = velorin.StreamingProfile(points[:N], 25, egress=True)
    for start in range(N, n, chunk):
        stream.update(points[start : start + chunk])
    np.testing.assert_array_equal(stream.T, points[-N:])
    assert_equals_batch(stream)


def test_views_are_read_only_and_the_profile_is_a_copy():
    stream = velorin.StreamingProfile(random_walk(200, 5), 12)
    with pytest.raises(ValueError):
        stream.P[0] = 0.0
    profile = stream.profile
    profile.P[:] = 0.0
    assert stream.P[0] != 0.0
    stream.update([])  # nothing arrives: nothing changes
    assert len(stream) == 200
    assert "200 points, m = 12, z-normalized" in repr(stream)


@pytest.mark.parametrize(
    "make, error",
    [
        (lambda: velorin.StreamingProfile(np.arange(5.0), 10), ValueError),
        (lambda: velorin.StreamingProfile(np.arange(50.0), 2.5), TypeError),
        (lambda: velorin.StreamingProfile(np.ones((4, 20)), 3), ValueError),
        (lambda: velorin.StreamingProfile(np.arange(50.0), 5).update(np.ones((2, 2))), ValueError),
        (lambda: velorin.StreamingProfile(np.arange(50.0), 5).update("x"), ValueError),
    ],
    ids=["window longer than the series", "window not an integer", "2-D series", "2-D update", "text"],
)
def test_bad_arguments_are_refused(make, error):
    with pytest.raises(error):
        make()


@pytest.mark.parametrize("egress", [False, True], ids=["growing", "egress"])
def test_ctrl_c_during_an_update_keeps_the_points_taken(monkeypatch, egress):
    T, m = random_walk(3000, 9), 20
    stream = velorin.StreamingProfile(T[:1000], m, egress=egress)
    # Pieces of 100 points; Ctrl-C arrives in the middle of the second one.
    monkeypatch.setattr(streaming, "PIECE_PAIRS" if not egress else "EGRESS_PIECE_PAIRS", 100 * 981)
    pieces = []
    take = stream._append

    def append(values):
        pieces.append(len(values))
        if len(pieces) == 2:
            _thread.interrupt_main()  # as SIGINT does
        take(values)

    monkeypatch.setattr(stream, "_append", append)
    with pytest.raises(KeyboardInterrupt):
        stream.update(T[1000:1900])  # fewer points than windows: egress too takes them in pieces
    assert pieces == [100, 100]  # the second piece was finished, no third begun
    taken = T[: 1200] if not egress else T[200:1200]
    np.testing.assert_array_equal(stream.T, taken)
    assert_equals_batch(stream)
    monkeypatch.undo()
    stream.update(T[1200:1300])  # and it goes on from there
    assert_equals_batch(stream)


@pytest.mark.parametrize("egress", [False, True], ids=["growing", "egress"])
def test_a_second_concurrent_update_is_refused_and_takes_nothing(monkeypatch, egress):
    import threading

    stream = velorin.StreamingProfile(random_walk(400, 21), 20, egress=egress)
    inside, go_on = threading.Event(), threading.Event()
    append = streaming.StreamingProfile._append

    def held(self, values):
        inside.set()
        go_on.wait(30)
        append(self, values)

    monkeypatch.setattr(streaming.StreamingProfile, "_append", held)
    first = threading.Thread(target=stream.update, args=(random_walk(5, 22),))
    first.start()
    assert inside.wait(30)
    with pytest.raises(RuntimeError, match="another thread is updating this StreamingProfile"):
        stream.update(random_walk(3, 23) + 40)
    go_on.set()
    first.join(30)
    monkeypatch.setattr(streaming.StreamingProfile, "_append", append)
    want = np.concatenate([random_walk(400, 21), random_walk(5, 22)])
    assert np.array_equal(stream.T, want[-400:] if egress else want)
    assert_equals_batch(stream)
    stream.update(random_walk(3, 23) + 40)  # the lock was let go
    assert_equals_batch(stream)
