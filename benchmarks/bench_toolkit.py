"""The toolkit's functions beside STUMPY's equivalents, one thread each, in one run.

Each figure comes from a fresh process (best of --rounds; STUMPY once, after
compiling on a small input) on a random walk, and is printed with the CPU:
  - matrix_profile(k=4) against k=1 (self- and AB-join), and stumpy.stump(k=4);
  - pan_profile over 8 lengths and stumpy.stump at each of them (what stimp computes, exactly);
  - mpdist of two series and stumpy.mpdist;
  - snippets (k=2) and stumpy.snippets;
  - consensus_motif of 3 series and stumpy.ostinato.
STUMPY comes from requirements/bench.txt (never a test dependency).
Usage: python benchmarks/bench_toolkit.py [--log-n 14] [--rounds 2]
"""

import argparse
import json
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_peers import cpu_model, run_worker  # noqa: E402

M = 100
LENGTHS = [16, 24, 32, 48, 64, 96, 128, 192]


def worker(what, log_n):
    import time

    import numpy as np

    n = 1 << log_n
    rng = np.random.default_rng(0)
    T = np.cumsum(rng.standard_normal(n))
    T2 = np.cumsum(rng.standard_normal(n // 2))
    T3 = np.cumsum(rng.standard_normal(n // 2))
    if what.startswith("stumpy"):
        import stumpy

        runs = {
            "stumpy stump k=4": lambda X: stumpy.stump(X, M, k=4),
            "stumpy stump x8": lambda X: [stumpy.stump(X, w) for w in LENGTHS],  # the exact pan, as stimp computes it
            "stumpy mpdist": lambda X: stumpy.mpdist(X, T2, M),
            "stumpy snippets": lambda X: stumpy.snippets(X[: n // 4], M, 2),
            "stumpy ostinato": lambda X: stumpy.ostinato([X[: n // 2], T2, T3], M),
        }
        run = runs[what]
        run(T[: 8 * M])  # compiles
    else:
        import velorin

        velorin.matrix_profile(T[: 4 * M], M)  # starts the backend
        runs = {
            "k=1": lambda X: velorin.matrix_profile(X, M, index=True, threads=1),
            "k=4": lambda X: velorin.matrix_profile(X, M, index=True, threads=1, k=4),
            "AB k=1": lambda X: velorin.matrix_profile(X, M, T2, index=True, threads=1),
            "AB k=4": lambda X: velorin.matrix_profile(X, M, T2, index=True, threads=1, k=4),
            "pan_profile": lambda X: velorin.pan_profile(X, LENGTHS, threads=1),
            "mpdist": lambda X: velorin.mpdist(X, T2, M, threads=1),
            "snippets": lambda X: velorin.snippets(X[: n // 4], M, 2),
            "consensus_motif": lambda X: velorin.consensus_motif([X[: n // 2], T2, T3], M, threads=1),
        }
        run = runs[what]
    start = time.perf_counter()
    run(T)
    print(json.dumps({"seconds": time.perf_counter() - start}))


def measure(what, log_n):
    r = run_worker(__file__, what, log_n)
    return float("nan") if r is None else r["seconds"]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--log-n", type=int, default=14)
    p.add_argument("--rounds", type=int, default=2)
    p.add_argument("--worker", nargs=2, help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.worker:
        worker(args.worker[0], int(args.worker[1]))
        return
    import velorin

    print(f"CPU: {cpu_model()}; instruction set: {velorin.isa()}")
    print(f"random walk of 2^{args.log_n} points, m = {M}, one thread; seconds (best of {args.rounds})")
    ours = {what: min(measure(what, args.log_n) for _ in range(args.rounds))
            for what in ("k=1", "k=4", "AB k=1", "AB k=4", "pan_profile", "mpdist", "snippets", "consensus_motif")}
    for join, prefix in (("self-join", ""), ("AB-join with half as many windows", "AB ")):
        k1, k4 = ours[prefix + "k=1"], ours[prefix + "k=4"]
        print(f"matrix_profile k=4, {join}: {k4:.2f} s, {k4 / k1:.2f}x the time of k=1 ({k1:.2f} s)")
    has_stumpy = subprocess.run([sys.executable, "-c", "import stumpy"], capture_output=True).returncode == 0
    pairs = (("k=4", "stumpy stump k=4"), ("pan_profile", "stumpy stump x8"), ("mpdist", "stumpy mpdist"),
             ("snippets", "stumpy snippets"), ("consensus_motif", "stumpy ostinato"))
    for mine, theirs in pairs:
        line = f"{mine:>16} {ours[mine]:8.2f} s"
        if has_stumpy:
            other = measure(theirs, args.log_n)
            line += f"   {theirs:<18} {other:8.2f} s   {other / ours[mine]:6.1f}x"
        print(line)
    if not has_stumpy:
        print("stumpy not installed (pip install -r requirements/bench.txt)")


if __name__ == "__main__":
    main()
