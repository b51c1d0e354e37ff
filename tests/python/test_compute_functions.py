import gc
import threading
import time

import numpy as np
import psutil
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from helpers import brute_abjoin, brute_selfjoin, exact_mean_std, random_walk

TOO_LONG = "cannot create std::vector larger than max_size()"


def call(v, name, T, m, **kw):
    """Every compute function behind one shape: (series, window) -> result."""
    if name == "sliding_dot_product":
        return v.sliding_dot_product(T, np.ones(m), **kw)
    if name == "abjoin":
        return v.abjoin(T, kw.pop("T2", T), m, **kw)
    return getattr(v, name)(T, m, **kw)


COMPUTE = ["sliding_dot_product", "compute_mean_std", "selfjoin", "abjoin"]


@pytest.mark.parametrize("name", COMPUTE)
@pytest.mark.parametrize("n,m", [(1, 1), (8, 3), (8, 8), (33, 4), (100, 17)])
def test_result_length_and_fresh_writable_arrays(velorin, name, n, m):
    T = random_walk(n, n)
    before = T.copy()
    result = call(velorin, name, T, m)
    arrays = result if name == "compute_mean_std" else (result,)
    assert isinstance(result, tuple) == (name == "compute_mean_std")
    for a in arrays:
        assert a.shape == (n - m + 1,) and a.dtype == np.float64
        assert a.flags.writeable and a.flags.c_contiguous and a.flags.owndata
        assert not np.shares_memory(a, T)
    np.testing.assert_array_equal(T, before)


def test_compute_mean_std_worked_example(velorin):
    means, stds = velorin.compute_mean_std(np.array([1.0, 2.0, 3.0, 4.0]), 2)
    np.testing.assert_array_equal(means, [1.5, 2.5, 3.5])
    np.testing.assert_array_equal(stds, [0.5, 0.5, 0.5])


@pytest.mark.parametrize(
    "T,m",
    [
        (random_walk(50, 1, 1e6), 7),
        (random_walk(31, 2), 1),
        (random_walk(64, 3), 64),
        (np.array([0.1] * 12), 3),
        (np.array([1e16, 1.0, 3.0]), 1),
    ],
)
def test_compute_mean_std_is_bit_exact(velorin, T, m):
    means, stds = velorin.compute_mean_std(T, m)
    want_means, want_stds = exact_mean_std(T, m)
    assert means.tobytes() == want_means.tobytes()
    np.testing.assert_array_equal(np.isnan(stds), np.isnan(want_stds))
    assert stds[~np.isnan(stds)].tobytes() == want_stds[~np.isnan(want_stds)].tobytes()


def test_window_one_longer_than_the_series_gives_empty_results(velorin):
    T = np.arange(5.0)
    assert velorin.sliding_dot_product(T, np.ones(6)).shape == (0,)
    means, stds = velorin.compute_mean_std(T, 6)
    assert means.shape == stds.shape == (0,)
    assert velorin.selfjoin(T, 6).shape == (0,)
    assert velorin.abjoin(T, np.arange(9.0), 6).shape == (0,)


@pytest.mark.parametrize("name", ["compute_mean_std", "selfjoin", "abjoin"])
@pytest.mark.parametrize(
    "extra", [2, 3, 1000, 2**63, 2**64 - 2**60 + 1, 2**64 - 2**60 + 2, 2**64 - 2**60 + 7, 2**64 - 8 - 1]
)
def test_window_two_or_more_longer_is_refused(velorin, name, extra):
    # The last three make n - m + 1 wrap round to a small count: they are
    # refused the same way instead of reaching the kernels.
    n = 8
    m = n + extra if n + extra < 2**64 else 2**64 - 1
    with pytest.raises(ValueError) as info:
        call(velorin, name, np.arange(float(n)), m)
    assert str(info.value) == TOO_LONG


def test_empty_query_gives_zeros(velorin):
    np.testing.assert_array_equal(velorin.sliding_dot_product(np.arange(4.0), np.array([])), np.zeros(5))


def test_abjoin_second_series_too_short(velorin):
    T1 = random_walk(20, 4)
    for normalize in (True, False):
        with pytest.raises(MemoryError):
            velorin.abjoin(T1, np.arange(3.0), 5, normalize=normalize)  # len(T2) <= m - 2
        # len(T2) = m - 1: no window to compare with.
        assert np.all(velorin.abjoin(T1, np.arange(4.0), 5, normalize=normalize) == np.inf)


def test_window_of_zero_gives_nan_cells(velorin):
    T = np.arange(6.0)
    for result in (*velorin.compute_mean_std(T, 0), velorin.selfjoin(T, 0), velorin.abjoin(T, T, 0, normalize=False)):
        assert result.shape == (7,) and np.all(np.isnan(result))


@pytest.mark.parametrize("n,m", [(64, 4), (257, 16), (500, 50), (301, 9)])
def test_joins_agree_with_brute_force(velorin, n, m):
    T1, T2 = random_walk(n, n), random_walk(n // 2 + m, m, 5.0)
    for normalize in (True, False):
        np.testing.assert_allclose(velorin.selfjoin(T1, m, normalize=normalize), brute_selfjoin(T1, m, normalize), rtol=1e-7, atol=1e-6)
        np.testing.assert_allclose(velorin.abjoin(T1, T2, m, normalize=normalize), brute_abjoin(T1, T2, m, normalize), rtol=1e-7, atol=1e-6)
    Q = T2[:m]
    np.testing.assert_allclose(velorin.sliding_dot_product(T1, Q), np.correlate(T1, Q, "valid"), rtol=1e-9, atol=1e-9 * np.abs(T1).max() * np.abs(Q).sum())


def test_normalize_accepts_only_true_and_false(velorin):
    T = random_walk(40, 5)
    for bad in (1, 0, np.bool_(True), None, "yes"):
        with pytest.raises(TypeError):
            velorin.selfjoin(T, 4, normalize=bad)
    assert not np.array_equal(velorin.selfjoin(T, 4, normalize=False), velorin.selfjoin(T, 4))


def test_other_dtypes_and_layouts_are_converted(velorin):
    base = np.arange(60) % 7 + np.arange(60) // 9
    as_float = base.astype(np.float64)
    strided = np.repeat(as_float, 2)[::2]
    assert not strided.flags.c_contiguous
    read_only = as_float.copy()
    read_only.flags.writeable = False
    want = velorin.selfjoin(as_float, 5)
    for variant in (base.astype(np.int64), base.astype(np.float32), strided, read_only):
        np.testing.assert_array_equal(velorin.selfjoin(variant, 5), want)
        np.testing.assert_array_equal(velorin.compute_mean_std(variant, 5)[0], velorin.compute_mean_std(as_float, 5)[0])
    np.testing.assert_array_equal(read_only, as_float)


@pytest.mark.parametrize("name", COMPUTE)
def test_stream_is_ignored(velorin, name):
    T = random_walk(80, 6)
    want = call(velorin, name, T, 8)
    for stream in (5, -1, 2**31 - 1, -(2**31)):
        np.testing.assert_array_equal(call(velorin, name, T, 8, stream=stream), want)


values = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True, width=64),
    st.floats(min_value=-1e6, max_value=1e6),
)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    name=st.sampled_from(COMPUTE),
    T=st.lists(values, max_size=40),
    T2=st.lists(values, max_size=40),
    m=st.one_of(st.integers(0, 45), st.integers(0, 2**64 - 1)),
    normalize=st.booleans(),
)
def test_any_input_returns_the_specified_length_or_a_specified_error(velorin, name, T, T2, m, normalize):
    T, T2 = np.array(T, dtype=np.float64), np.array(T2, dtype=np.float64)
    try:
        if name == "sliding_dot_product":
            result = velorin.sliding_dot_product(T, T2)
            expected = len(T) - len(T2) + 1
        elif name == "abjoin":
            result = velorin.abjoin(T, T2, m, normalize=normalize)
            expected = len(T) - m + 1
        elif name == "selfjoin":
            result = velorin.selfjoin(T, m, normalize=normalize)
            expected = len(T) - m + 1
        else:
            result = velorin.compute_mean_std(T, m)
            expected = len(T) - m + 1
    except ValueError as e:
        assert str(e) == TOO_LONG
        assert (len(T2) if name == "sliding_dot_product" else m) > len(T) + 1
        return
    except MemoryError:
        assert name == "abjoin" and m >= len(T2) + 2
        return
    for a in result if isinstance(result, tuple) else (result,):
        assert a.shape == (expected,)


def test_repeated_calls_do_not_leak(velorin):
    T, T2 = random_walk(300, 7), random_walk(120, 8)

    def burst(count):
        for i in range(count):
            velorin.selfjoin(T, 10 + i % 5)
            velorin.abjoin(T, T2, 12, normalize=bool(i % 2))
            velorin.compute_mean_std(T, 9)
            velorin.sliding_dot_product(T, T2[:50])
            for bad in (lambda: velorin.selfjoin(T, 400), lambda: velorin.abjoin(T, T2[:5], 12), lambda: velorin.selfjoin(T, -1)):
                with pytest.raises((ValueError, MemoryError, TypeError)):
                    bad()

    process = psutil.Process()
    burst(300)
    gc.collect()
    before = process.memory_info().rss
    burst(1500)
    gc.collect()
    assert process.memory_info().rss - before < 4 * 2**20


def test_joins_release_the_interpreter_lock(velorin):
    T = random_walk(12000, 9)
    ticks = 0
    stop = threading.Event()
    results = [None, None]

    def count():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1

    def join(slot):
        results[slot] = velorin.selfjoin(T, 64)

    counter = threading.Thread(target=count)
    counter.start()
    time.sleep(0.01)
    workers = [threading.Thread(target=join, args=(i,)) for i in range(2)]
    start_ticks = ticks
    start = time.perf_counter()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    elapsed = time.perf_counter() - start
    progress = ticks - start_ticks
    stop.set()
    counter.join()
    np.testing.assert_array_equal(results[0], results[1])
    assert elapsed > 0  # (how long is the machine's business; the counter is what shows the lock was free)
    assert progress > 1000  # the counter kept running while both joins computed


def test_finalize_during_a_computation_does_not_disturb_it(velorin):
    T = random_walk(12000, 10)
    want = velorin.selfjoin(T, 32)
    result = []
    worker = threading.Thread(target=lambda: result.append(velorin.selfjoin(T, 32)))
    worker.start()
    time.sleep(0.005)
    velorin.finalize()
    worker.join()
    np.testing.assert_array_equal(result[0], want)
    with pytest.raises(RuntimeError):
        velorin.selfjoin(T, 32)
