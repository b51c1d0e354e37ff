import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

NOT_INITIALIZED = "velorin not initialized. Call initialize() first."


def run_isolated(code):
    """Runs code in a fresh interpreter, for behaviour tied to the import itself."""
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120
    )
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_lifecycle_state_table(uninitialized):
    v = uninitialized
    with pytest.raises(RuntimeError, match="^velorin not initialized\\.$"):
        v.finalize()
    assert v.initialize() is None
    with pytest.raises(RuntimeError, match="^velorin already initialized. Call finalize\\(\\) first\\.$"):
        v.initialize()
    assert v.get_device_count() == 1  # still initialised after the refused call
    assert v.finalize() is None
    with pytest.raises(RuntimeError, match="^velorin not initialized\\.$"):
        v.finalize()
    for _ in range(3):
        v.initialize()
        v.finalize()


@pytest.mark.parametrize(
    "call",
    [
        lambda v: v.get_device_count(),
        lambda v: v.use_device(0),
        lambda v: v.get_current_device(),
        lambda v: v.sleep_us(0),
        lambda v: v.get_stream_count(),
        lambda v: v.sliding_dot_product(np.arange(8.0), np.ones(3)),
        lambda v: v.compute_mean_std(np.arange(8.0), 3),
        lambda v: v.selfjoin(np.arange(8.0), 3),
        lambda v: v.abjoin(np.arange(8.0), np.arange(8.0), 3, normalize=False),
    ],
)
def test_guard_refuses_every_other_function_before_initialize(uninitialized, call):
    with pytest.raises(RuntimeError) as info:
        call(uninitialized)
    assert str(info.value) == NOT_INITIALIZED


@pytest.mark.parametrize(
    "call",
    [
        lambda v: v.use_device("x"),
        lambda v: v.use_device(2**31),
        lambda v: v.use_device(-(2**31) - 1),
        lambda v: v.use_device(0.0),
        lambda v: v.use_device(None),
        lambda v: v.sleep_us(-1),
        lambda v: v.sleep_us(1.5),
        lambda v: v.sleep_us(2**64),
        lambda v: v.sleep_us(0, stream=2**31),
        lambda v: v.sleep_us(0, "0"),
        lambda v: v.selfjoin(np.arange(8.0), -3),
        lambda v: v.selfjoin(np.arange(8.0), 3.0),
        lambda v: v.selfjoin(np.ones((4, 4)), 2),
        lambda v: v.selfjoin(None, 2),
        lambda v: v.compute_mean_std([[1.0, 2.0]], 1),
        lambda v: v.abjoin(np.arange(8.0), "abc", 3),
    ],
)
@pytest.mark.parametrize("initialized", [False, True])
def test_bad_arguments_raise_type_error_before_the_guard(uninitialized, call, initialized):
    if initialized:
        uninitialized.initialize()
    with pytest.raises(TypeError):
        call(uninitialized)


def test_devices_and_streams_once_initialized(velorin):
    assert velorin.get_device_count() == 1
    assert velorin.get_current_device() == 0
    assert velorin.use_device(0) is None
    assert velorin.use_device(device=np.int32(0)) is None
    assert velorin.get_current_device() == 0
    for device in (True, 1, -1, 3):  # True converts to device 1
        with pytest.raises(RuntimeError) as info:
            velorin.use_device(device=device)
        assert str(info.value) == "CPU backend only supports device 0."
    assert velorin.get_stream_count() >= 1


def test_sleep_us_sleeps_and_releases_the_interpreter_lock(velorin):
    ticks = 0
    stop = threading.Event()

    def count():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1

    worker = threading.Thread(target=count)
    worker.start()
    try:
        time.sleep(0.01)
        before = ticks
        start = time.perf_counter()
        assert velorin.sleep_us(microseconds=50_000, stream=7) is None
        elapsed = time.perf_counter() - start
        during = ticks - before
    finally:
        stop.set()
        worker.join()
    # Only lower bounds on the clock, and a fraction of the sleep at that: a
    # busy machine can make a sleep longer, never shorter, and the fraction
    # leaves room for two clocks' rounding while a sleep in the wrong unit
    # (a thousand times shorter) still fails.
    assert elapsed >= 0.5 * 0.05
    # With the lock held the counter could not move at all while we slept;
    # how far it moves depends on how busy the machine is, so any move counts.
    assert during > 0
    assert velorin.sleep_us(0) is None
    start = time.perf_counter()
    velorin.sleep_us(1000)
    assert time.perf_counter() - start >= 0.5 * 0.001


def doc(*lines):
    """A docstring as the module gives it: the lines, then a line feed and four spaces."""
    return "\n".join(lines) + "\n    "


SIGNATURES = {
    "initialize": (
        "def initialize() -> None",
        doc("        Initialize the velorin backend.", "", "        Initializes all available devices and selects device 0."),
        None,
    ),
    "finalize": ("def finalize() -> None", doc("        Finalize the velorin backend."), None),
    "get_device_count": (
        "def get_device_count() -> int",
        doc(
            "        Get the number of available devices.",
            "",
            "        Returns:",
            "          Number of available devices (VE: number of VE devices, CPU: always 1)",
        ),
        None,
    ),
    "use_device": (
        "def use_device(device: int) -> None",
        doc("        Switch to the specified device.", "", "        Args:", "          device: Device ID to use"),
        None,
    ),
    "get_current_device": (
        "def get_current_device() -> int",
        doc(
            "        Get the currently selected device ID.",
            "",
            "        Returns:",
            "          Currently selected device ID",
        ),
        None,
    ),
    "sliding_dot_product": (
        "def sliding_dot_product(T: numpy.ndarray[dtype=float64, shape=(*), order='C', device='cpu', writable=False], Q: numpy.ndarray[dtype=float64, shape=(*), order='C', device='cpu', writable=False], stream: int = \\0) -> numpy.ndarray[dtype=float64, shape=(*), order='C', device='cpu']",
        doc(
            "        Compute the sliding dot product between time series T and Q.",
            "",
            "        Args:",
            "          T: Time series",
            "          Q: Time series",
            "          stream: Stream number (default: 0). Only used for VE backend.",
            "",
            "        Returns:",
            "          Sliding dot product",
        ),
        (0,),
    ),
    "compute_mean_std": (
        "def compute_mean_std(T: numpy.ndarray[dtype=float64, shape=(*), order='C', device='cpu', writable=False], m: int, stream: int = \\0) -> tuple[numpy.ndarray[dtype=float64, shape=(*), order='C', device='cpu'], numpy.ndarray[dtype=float64, shape=(*), order='C', device='cpu']]",
        doc(
            "        Compute the mean and standard deviation of every subsequence in time series T.",
            "",
            "        Args:",
            "          T: Time series",
            "          m: Window size",
            "          stream: Stream number (default: 0). Only used for VE backend.",
            "",
            "        Returns:",
            "          Tuple of mean and standard deviation",
        ),
        (0,),
    ),
    "selfjoin": (
        "def selfjoin(T: numpy.ndarray[dtype=float64, shape=(*), order='C', device='cpu', writable=False], m: int, stream: int = \\0, normalize: bool = \\1) -> numpy.ndarray[dtype=float64, shape=(*), order='C', device='cpu']",
        doc(
            "        Compute the matrix profile for time series T.",
            "",
            "        Args:",
            "          T: Time series",
            "          m: Window size",
            "          stream: Stream number (default: 0). Only used for VE backend.",
            "          normalize: If True (default), use Z-normalized Euclidean distance. If False, use raw Euclidean distance.",
            "",
            "        Returns:",
            "          Matrix profile",
        ),
        (0, True),
    ),
    "abjoin": (
        "def abjoin(T1: numpy.ndarray[dtype=float64, shape=(*), order='C', device='cpu', writable=False], T2: numpy.ndarray[dtype=float64, shape=(*), order='C', device='cpu', writable=False], m: int, stream: int = \\0, normalize: bool = \\1) -> numpy.ndarray[dtype=float64, shape=(*), order='C', device='cpu']",
        doc(
            "        Compute the matrix profile between time series T1 and T2.",
            "",
            "        Args:",
            "          T1: Time series",
            "          T2: Time series",
            "          m: Window size",
            "          stream: Stream number (default: 0). Only used for VE backend.",
            "          normalize: If True (default), use Z-normalized Euclidean distance. If False, use raw Euclidean distance.",
            "",
            "        Returns:",
            "          Matrix profile",
        ),
        (0, True),
    ),
    "sleep_us": (
        "def sleep_us(microseconds: int, stream: int = \\0) -> None",
        doc(
            "        Sleep for specified microseconds on VE (for benchmarking).",
            "",
            "        Args:",
            "          microseconds: Sleep duration in microseconds",
            "          stream: Stream number (default: 0). Only used for VE backend.",
        ),
        (0,),
    ),
    "get_stream_count": (
        "def get_stream_count() -> int",
        doc(
            "        Get the number of available streams for parallel execution.",
            "",
            "        Returns:",
            "          int: Number of available streams (CPU cores for CPU backend,",
            "               VE streams for VE backend)",
        ),
        None,
    ),
}


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_signature_and_docstring(uninitialized, name):
    # nanobind drops the docstring's leading line feed when it stores it.
    assert getattr(uninitialized, name).__nb_signature__ == (SIGNATURES[name],)


def test_module_attributes_and_registration_order(uninitialized):
    v = uninitialized
    assert v.__name__ == "_velorin"
    assert v.__doc__ == "Quickly compute matrix profiles"
    registered = [name for name in vars(v) if callable(getattr(v, name)) and not name.startswith("_")]
    assert registered == [
        "initialize",
        "finalize",
        "get_device_count",
        "use_device",
        "get_current_device",
        "sliding_dot_product",
        "compute_mean_std",
        "selfjoin",
        "abjoin",
        "sleep_us",
        "get_stream_count",
        # beyond the designed eleven: the instruction set, the pieces of the package's joins
        "isa",
        "exclusion_half_width",
        "rounding_bands",
        "window_statistics",
        "window_shapes",
        "distance_profile",
        "pair_distances",
        "carry_pair_bounds",
        "diagonal_candidates",
        "selfjoin_tile",
        "abjoin_tile",
        "nearest_neighbours_rows",
        "nearest_neighbours_upper",
        "multi_selfjoin_rows",
        "multi_selfjoin_upper",
        "streaming_append",
        "streaming_drop",
        "parse_number_column",
        "parse_time_column",
        "StopFlag",
    ]
    assert type(v._cleanup).__name__ == "PyCapsule"


def test_fresh_import_is_uninitialized():
    out = run_isolated(
        """
        import _velorin
        for call in (_velorin.get_device_count, lambda: _velorin.use_device(0)):
            try:
                call()
            except RuntimeError as e:
                print(e)
        """
    )
    assert out.splitlines() == [NOT_INITIALIZED] * 2


def test_deleting_the_cleanup_capsule_finalizes():
    out = run_isolated(
        """
        import _velorin
        _velorin.initialize()
        del _velorin._cleanup
        try:
            _velorin.get_device_count()
        except RuntimeError as e:
            print(e)
        _velorin.initialize()
        print(_velorin.get_device_count())
        """
    )
    assert out.splitlines() == [NOT_INITIALIZED, "1"]


def test_second_module_object_shares_the_flag():
    out = run_isolated(
        """
        import importlib, sys
        import _velorin as first
        first.initialize()
        del sys.modules["_velorin"]
        second = importlib.import_module("_velorin")
        print(second is not first)
        print(second.get_device_count())
        try:
            second.initialize()
        except RuntimeError as e:
            print(e)
        second._cleanup = None  # finalizes for both
        for module in (first, second):
            try:
                module.get_device_count()
            except RuntimeError as e:
                print(e)
        """
    )
    assert out.splitlines() == [
        "True",
        "1",
        "velorin already initialized. Call finalize() first.",
        NOT_INITIALIZED,
        NOT_INITIALIZED,
    ]


def test_interpreter_shutdown_while_initialized_is_clean():
    out = run_isolated(
        """
        import _velorin
        _velorin.initialize()
        print("done")
        """
    )
    assert out == "done\n"
