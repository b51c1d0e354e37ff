"""Tiled joins: one thread, two threads and a two-worker dask LocalCluster
against the designed single-threaded selfjoin, and stumpy's stump using every
core when it is installed.
Usage: python benchmarks/bench_tiled.py [log2_n] [m]
"""

import sys
import time

import numpy as np

import _velorin
import velorin


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def main():
    log_n = int(sys.argv[1]) if len(sys.argv) > 1 else 17
    m = int(sys.argv[2]) if len(sys.argv) > 2 else 128
    n = 1 << log_n
    T = np.cumsum(np.random.default_rng(0).standard_normal(n))
    L, e = n - m + 1, -(-m // 4)
    pairs = (L - e - 1) * (L - e) / 2
    velorin.matrix_profile(T[: 4 * m], m)  # starts the backend

    rows = []
    designed, _ = timed(lambda: _velorin.selfjoin(T, m))
    rows.append(("designed selfjoin, 1 thread", designed))
    one, _ = timed(lambda: velorin.matrix_profile(T, m, index=True, threads=1))
    rows.append(("tiled, 1 thread", one))
    two, _ = timed(lambda: velorin.matrix_profile(T, m, index=True, threads=2))
    rows.append(("tiled, 2 threads", two))
    try:
        import distributed

        with distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None
        ) as cluster, distributed.Client(cluster) as client:
            velorin.matrix_profile(T[: 4 * m], m, client=client)  # warm the workers
            dask_time, _ = timed(lambda: velorin.matrix_profile(T, m, index=True, client=client))
        rows.append(("tiled, dask LocalCluster, 2 workers", dask_time))
    except ImportError:
        pass

    print(f"n = {n}, m = {m}, z-normalized self-join, {pairs:.3g} pairs")
    print(f"{'run':>36} {'seconds':>9} {'1e9 pairs/s':>12} {'vs 1 thread':>12}")
    for name, seconds in rows:
        print(f"{name:>36} {seconds:>9.3f} {pairs / seconds / 1e9:>12.3f} {one / seconds:>12.2f}")

    try:
        import stumpy
    except ImportError:
        return
    stumpy.stump(T[: 4 * m], m)  # numba compiles on the first call
    stump_time, _ = timed(lambda: stumpy.stump(T, m))
    print(f"{'stumpy.stump, all cores':>36} {stump_time:>9.3f} {pairs / stump_time / 1e9:>12.3f}"
          f"   stumpy / velorin (2 threads) = {stump_time / two:.1f}")


if __name__ == "__main__":
    main()
