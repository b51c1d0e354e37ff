"""Small timing helpers shared by the benchmark scripts."""

import time


def _calls_for(fn, min_total):
    calls = 1
    while True:
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        if time.perf_counter() - start >= min_total or calls >= 1 << 20:
            return calls
        calls *= 2


def best_times(fns, min_total=0.05, repeats=5):
    """Seconds per call of each function: the best of `repeats` batches.

    The functions take turns batch by batch, so that a slow spell of a shared
    machine hits them alike and their ratios stay meaningful.
    """
    calls = [_calls_for(fn, min_total) for fn in fns]
    best = [float("inf")] * len(fns)
    for _ in range(repeats):
        for i, fn in enumerate(fns):
            start = time.perf_counter()
            for _ in range(calls[i]):
                fn()
            best[i] = min(best[i], (time.perf_counter() - start) / calls[i])
    return best


def best_time(fn, min_total=0.05, repeats=5):
    return best_times([fn], min_total, repeats)[0]
