"""Top discords by pruning against the full join, in one run.

One thread, m = 100, top-3 discords of a noisy periodic series with planted
anomalies and of a random walk, at n = 2^log_n points: `discords(method=
"prune")`, `method="auto"` and `method="join"` (the full matrix profile),
each timed in a fresh process, with the CPU and the thread count printed.
The join's time at large n is long; --skip-join-above LOG_N estimates it
from the join's measured rate at the largest n it ran (pairs grow as n^2).
With --by-length LOG_N: the top discord at every length from 64 to 256 (193
lengths) of the periodic series, `discords_by_length` against 193 separate
`discords(method="prune")` calls and 193 joins (estimated from the joins at
64 and 256).
With --detector LOG_N: `DiscordDetector(train of 5,000 points, m = 100)` fed
the rest of a periodic series of 2^LOG_N points in blocks of 1,000, k = 1
and 3, with and without a history of 10^5 points: points per second, and
whether its discords at the end are `left_discords`' on all the points.
With --merlin LOG_N: the same lengths of the periodic series of 2^LOG_N
points by `discords_by_length` and by aeon's MERLIN (a benchmark peer, run
by --peer-python, an interpreter with aeon installed: its NumPy pin may
differ from ours), and whether MERLIN's flagged points are the starts of
velorin's top discords.
Usage: python benchmarks/bench_discords.py [--log-n 16 18 20] [--skip-join-above 18] [--by-length 16]
       [--detector 20] [--merlin 14 [--peer-python PATH]]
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


def by_length_worker(how, log_n):
    import time

    import velorin

    T = series("periodic", 1 << int(log_n))
    velorin.discords(T[:2000], 64, k=1, threads=1)
    start = time.perf_counter()
    if how == "by_length":
        found = velorin.discords_by_length(T, range(64, 257), k=1, threads=1)
        result = [(m, f[0].index, f[0].distance) for m, f in found.items()]
    elif how == "separate":
        result = [(m, *(lambda d: (d.index, d.distance))(velorin.discords(T, m, k=1, method="prune", threads=1)[0]))
                  for m in range(64, 257)]
    else:  # two joins, for the estimate of all 193
        result = [(m, *(lambda d: (d.index, d.distance))(velorin.discords(T, m, k=1, method="join", threads=1)[0]))
                  for m in (64, 256)]
    print(json.dumps({"seconds": time.perf_counter() - start, "found": result}))


def detector_worker(how, log_n):
    import time

    import velorin

    k, history = (int(v) if v != "all" else None for v in how.split(","))
    T = series("periodic", 1 << int(log_n))
    train, block = 5000, 1000
    velorin.DiscordDetector(T[:2000], M).update(T[2000:3000])  # starts the backend
    start = time.perf_counter()
    detector = velorin.DiscordDetector(T[:train], M, k=k, history=history)
    for at in range(train, len(T), block):
        detector.update(T[at : at + block])
    seconds = time.perf_counter() - start
    found = [(d.index, d.distance) for d in detector.discords]
    same = None
    if history is None:
        want = velorin.left_discords(T, M, k=k, train=train, method="prune")
        same = found == [(d.index, d.distance) for d in want]
    print(json.dumps({"seconds": seconds, "rate": (len(T) - train) / seconds, "same": same}))


def merlin_worker(log_n):
    """aeon's MERLIN at lengths 64 to 256 (imports no velorin)."""
    import time

    import numpy as np
    from aeon.anomaly_detection.series.distance_based import MERLIN

    T = series("periodic", 1 << int(log_n))
    MERLIN(min_length=8, max_length=10).fit_predict(T[:400])  # compiles
    start = time.perf_counter()
    flagged = MERLIN(min_length=64, max_length=256).fit_predict(T)
    print(json.dumps({"seconds": time.perf_counter() - start, "flagged": np.flatnonzero(flagged).tolist()}))


def worker(kind, method, log_n):
    if kind == "merlin":
        return merlin_worker(log_n)
    import time

    import velorin

    if kind == "by-length":
        return by_length_worker(method, log_n)
    if kind == "detector":
        return detector_worker(method, log_n)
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
    parser.add_argument("--by-length", type=int, metavar="LOG_N")
    parser.add_argument("--detector", type=int, metavar="LOG_N")
    parser.add_argument("--merlin", type=int, metavar="LOG_N")
    parser.add_argument("--peer-python", default=sys.executable)
    parser.add_argument("--worker", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(*args.worker)
        return
    if args.merlin:
        import subprocess

        print(f"CPU: {cpu_model()}; nproc {os.cpu_count()}; one thread; top discord at lengths 64 to 256 of a "
              f"periodic series of 2^{args.merlin} points")
        ours = run_worker(__file__, "by-length", "by_length", args.merlin)
        env = dict(os.environ, NUMBA_NUM_THREADS="1", OMP_NUM_THREADS="1")
        out = subprocess.run([args.peer_python, __file__, "--worker", "merlin", "-", str(args.merlin)], env=env,
                             capture_output=True, text=True, cwd="/")
        if out.returncode != 0:
            print(f"aeon's MERLIN failed: {(out.stderr.strip().splitlines() or ['?'])[-1]}")
            return
        theirs = json.loads(out.stdout.strip().splitlines()[-1])
        starts = sorted({index for _, index, _ in ours["found"]})
        print(f"discords_by_length {ours['seconds']:.2f} s; aeon MERLIN {theirs['seconds']:.2f} s "
              f"({theirs['seconds'] / ours['seconds']:.0f}x); its flagged points {theirs['flagged'][0]}..."
              f"{theirs['flagged'][-1]}, velorin's discords start at {starts[0]}...{starts[-1]}; "
              f"the same points: {set(theirs['flagged']) == set(starts)}")
        return
    if args.detector:
        print(f"CPU: {cpu_model()}; nproc {os.cpu_count()}; one thread; DiscordDetector, m = {M}, a periodic "
              f"series of 2^{args.detector} points after 5,000 of training, blocks of 1,000")
        for how in ("1,all", "3,all", "1,100000", "3,100000"):
            k, history = how.split(",")
            r = run_worker(__file__, "detector", how, args.detector)
            check = "" if r["same"] is None else f"; the same discords as left_discords: {r['same']}"
            print(f"k = {k}, history {history:>6}: {r['rate']:12,.0f} points/s ({r['seconds']:.2f} s){check}")
        return
    if args.by_length:
        print(f"CPU: {cpu_model()}; nproc {os.cpu_count()}; one thread; top discord at lengths 64 to 256 of a "
              f"periodic series of 2^{args.by_length} points")
        r = {how: run_worker(__file__, "by-length", how, args.by_length) for how in ("by_length", "separate", "joins")}
        joins = r["joins"]["seconds"] / 2 * 193
        same = r["by_length"]["found"] == r["separate"]["found"]
        print(f"discords_by_length {r['by_length']['seconds']:.2f} s; 193 pruned calls {r['separate']['seconds']:.2f} s "
              f"({r['separate']['seconds'] / r['by_length']['seconds']:.1f}x); 193 joins about {joins:.0f} s "
              f"({joins / r['by_length']['seconds']:.0f}x); the same discords: {same}")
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
