"""Matrix-profile joins: pair evaluations per second, one thread.

For n = 2^12 .. 2^17 and m in {16, 128, 1024}, times each of the four joins on
a random walk (the AB-joins against a second walk of the same length) and
prints the rate in 10^9 window pairs scored per second, the scratch memory the
join needs and the process's peak resident memory so far. With stumpy
installed (requirements/bench.txt), its stump (z-normalized) and aamp (raw
Euclidean) run on the same series, single-threaded, after a warm-up call, for
m = 128, and the ratio of their time to ours is printed.
Usage: python benchmarks/bench_joins.py [max_log2_n]
"""

import os
import resource
import sys
import time

import numpy as np

from kernels import ab_join, aligned_empty, self_join


def peak_rss_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def load_stumpy():
    try:
        import numba
        import stumpy
    except ImportError:
        return None
    numba.set_num_threads(1)
    return stumpy


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    max_log = int(sys.argv[1]) if len(sys.argv) > 1 else 17
    stumpy = load_stumpy()
    rng = np.random.default_rng(0)
    print(f"{'n':>7} {'m':>5} {'join':>12} {'1e9 pairs/s':>12} {'scratch MiB':>12} {'peak RSS MiB':>13} {'stumpy/ours':>12}")
    for log_n in range(12, max_log + 1):
        n = 1 << log_n
        T = np.cumsum(rng.standard_normal(n))
        T2 = np.cumsum(rng.standard_normal(n))
        for m in (16, 128, 1024):
            L = n - m + 1
            e = (m + 3) // 4
            P = aligned_empty(L)
            runs = {
                "selfjoin": (lambda: self_join("selfjoin", T, m, P), (L - e - 1) * (L - e) / 2, 4 * L),
                "selfjoin_ed": (lambda: self_join("selfjoin_ed", T, m, P), (L - e - 1) * (L - e) / 2, 3 * L),
                "abjoin": (lambda: ab_join("abjoin", T, T2, m, P), L * L, 6 * L),
                "abjoin_ed": (lambda: ab_join("abjoin_ed", T, T2, m, P), L * L, 4 * L),
            }
            for name, (run, pairs, scratch_doubles) in runs.items():
                seconds = timed(run)
                ratio = ""
                if stumpy is not None and m == 128 and log_n <= 14:
                    ratio = f"{stumpy_time(stumpy, name, T, T2, m) / seconds:>12.1f}"
                print(
                    f"{n:>7} {m:>5} {name:>12} {pairs / seconds / 1e9:>12.3f} "
                    f"{scratch_doubles * 8 / 2**20:>12.2f} {peak_rss_mib():>13.1f} {ratio}",
                    flush=True,
                )


def stumpy_time(stumpy, name, T, T2, m):
    call = {
        "selfjoin": lambda t: stumpy.stump(t, m),
        "selfjoin_ed": lambda t: stumpy.aamp(t, m),
        "abjoin": lambda t: stumpy.stump(t, m, T_B=T2[: len(t)], ignore_trivial=False),
        "abjoin_ed": lambda t: stumpy.aamp(t, m, T_B=T2[: len(t)], ignore_trivial=False),
    }[name]
    call(T[: 4 * m])  # warm-up: numba compiles on the first call
    return timed(lambda: call(T))


if __name__ == "__main__":
    os.environ.setdefault("NUMBA_NUM_THREADS", "1")
    main()
