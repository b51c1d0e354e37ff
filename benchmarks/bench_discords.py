"""Top discords by pruning against the full join, in one run.

One thread, m = 100, top-3 discords of a noisy periodic series with planted
anomalies and of a random walk, at n = 2^log_n points: `discords(method=
"prune")`, `method="auto"` and `method="join"` (the full matrix profile),
each timed in a fresh process, with the CPU and the thread count printed.
The join's time at large n is long; --skip-join-above LOG_N estimates it
from the join's measured rate at the largest n it ran (pairs grow as n^2).
Usage: python benchmarks/bench_discords.py [--log-n 16 18 20] [--skip-join-above 18]
"""

import argparse
import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_peers import cpu_model, run_worker  # noqa: E402

M = 100


def series(kind, n):
    import numpy as np

    rng = np.random.default_rng(1)
    if kind == "walk":
        return np.cumsum(rng.standard_normal(n))
    t = np.arange(n)
    T = np.sin(2 * np.pi * t / 97) + 0.3 * np.sin(2 * np.pi * t / 23) + 0.05 * rng.standard_normal(n)
    for at in rng.integers(0, n - 200, 3):
        T[at : at + 60] += 0.5 * rng.standard_normal(60)
    return T


def worker(kind, method, log_n):
    import time

    import velorin

    T = series(kind, 1 << int(log_n))
    velorin.discords(T[:2000], M, k=3, method=method, threads=1)  # starts the backend
    start = time.perf_counter()
    found = velorin.discords(T, M, k=3, method=method, threads=1)
    seconds = time.perf_counter() - start
    print(json.dumps({"seconds": seconds, "found": [(d.index, d.distance) for d in found]}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--log-n", type=int, nargs="+", default=[16, 18])
    parser.add_argument("--skip-join-above", type=int, default=18)
    parser.add_argument("--worker", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(*args.worker)
        return
    print(f"CPU: {cpu_model()}; nproc {os.cpu_count()}; one thread; m = {M}, top-3 discords")
    for kind in ("periodic", "walk"):
        join_rate = None
        for log_n in args.log_n:
            n = 1 << log_n
            pairs = (n - M + 1) ** 2 / 2
            times, found = {}, {}
            for method in ("prune", "auto", "join"):
                if method == "join" and log_n > args.skip_join_above and join_rate:
                    times[method] = pairs / join_rate
                    continue
                r = run_worker(__file__, kind, method, log_n)
                if r is not None:
                    times[method], found[method] = r["seconds"], r["found"]
            if "join" in found:
                join_rate = pairs / times["join"]
            same = len({json.dumps(v) for v in found.values()}) == 1
            estimated = "join" not in found and "join" in times
            join = times.get("join", float("nan"))
            print(f"{kind:>9} n = 2^{log_n}: prune {times.get('prune', float('nan')):8.2f} s, auto "
                  f"{times.get('auto', float('nan')):8.2f} s, join {join:8.2f} s{' (estimated)' if estimated else ''}"
                  f"; join / prune {join / times.get('prune', float('nan')):6.1f}x, join / auto "
                  f"{join / times.get('auto', float('nan')):6.1f}x; same discords: {same}")


if __name__ == "__main__":
    main()
