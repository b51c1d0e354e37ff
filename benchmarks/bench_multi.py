"""The multidimensional join against d one-dimensional joins and STUMPY's mstump, in one run.

One thread each, d random walks of n = 2^log_n points, m = 128, each figure
from a fresh process (best of --rounds; mstump once, after compiling): the
seconds of velorin.multi_profile, of d separate matrix_profile(index=True)
calls, and of stumpy.mstump when installed (requirements/bench.txt), with the
CPU they ran on, and the largest difference between velorin's and mstump's
profiles (both are z-normalized means of the k + 1 smallest distances).
Usage: python benchmarks/bench_multi.py [--d 4] [--log-n 15] [--rounds 3]
"""

import argparse
import json
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_peers import cpu_model, run_worker  # noqa: E402

M = 128


def worker(what, d, log_n):
    import time

    import numpy as np

    T = np.cumsum(np.random.default_rng(0).standard_normal((d, 1 << log_n)), axis=1)
    if what == "mstump":
        import stumpy

        stumpy.mstump(T[:, : 4 * M], M)  # compiles
        start = time.perf_counter()
        P, _ = stumpy.mstump(T, M)
        seconds = time.perf_counter() - start
        np.save("/tmp/velorin_bench_mstump.npy", P)
    else:
        import velorin

        velorin.multi_profile(T[:, : 4 * M], M)  # starts the backend
        start = time.perf_counter()
        if what == "multi":
            P = velorin.multi_profile(T, M, threads=1).P
            np.save("/tmp/velorin_bench_multi.npy", P)
        else:
            for row in T:
                velorin.matrix_profile(row, M, index=True, threads=1)
        seconds = time.perf_counter() - start
    print(json.dumps({"seconds": seconds}))


def measure(what, d, log_n):
    r = run_worker(__file__, what, d, log_n)
    return float("nan") if r is None else r["seconds"]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--d", type=int, default=4)
    p.add_argument("--log-n", type=int, default=15)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--worker", nargs=3, help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.worker:
        worker(args.worker[0], int(args.worker[1]), int(args.worker[2]))
        return
    import velorin

    print(f"CPU: {cpu_model()}; instruction set: {velorin.isa()}")
    print(f"d = {args.d}, n = 2^{args.log_n}, m = {M}, one thread; seconds, best of {args.rounds}")
    multi, separate = [], []
    for _ in range(args.rounds):
        multi.append(measure("multi", args.d, args.log_n))
        separate.append(measure("separate", args.d, args.log_n))
    multi_s, separate_s = min(multi), min(separate)
    print(f"multi_profile {multi_s:.2f}, {args.d} matrix_profile calls {separate_s:.2f}: "
          f"{multi_s / separate_s:.2f}x their time")
    installed = subprocess.run([sys.executable, "-c", "import stumpy"], capture_output=True).returncode == 0
    if not installed:
        print("mstump: stumpy not installed (pip install -r requirements/bench.txt)")
        return
    mstump_s = measure("mstump", args.d, args.log_n)
    print(f"mstump {mstump_s:.2f}: multi_profile is {mstump_s / multi_s:.1f}x faster")
    import numpy as np

    ours, theirs = np.load("/tmp/velorin_bench_multi.npy"), np.load("/tmp/velorin_bench_mstump.npy")
    print(f"largest difference from mstump's profile: {np.nanmax(np.abs(ours - theirs)):.3g}")


if __name__ == "__main__":
    main()
