"""Raw distances of other exponents against the raw Euclidean join, in one run.

One thread, a random walk of n = 2^log_n points, m = 128, `matrix_profile(
normalize=False, p=P, index=True)` for P = 2, 1 and 3, each timed in a fresh
process (best of --rounds, the exponents alternating round by round) and
printed with the CPU it ran on and the ratio of each to p = 2.
Usage: python benchmarks/bench_minkowski.py [--log-n 17] [--rounds 3]
"""

import argparse
import json
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_peers import M, cpu_model, run_worker  # noqa: E402

EXPONENTS = (2.0, 1.0, 3.0)


def worker(p, log_n):
    import time

    import numpy as np

    import velorin

    n = 1 << log_n
    T = np.cumsum(np.random.default_rng(0).standard_normal(n))
    velorin.matrix_profile(T[: 4 * M], M, normalize=False, p=p)  # starts the backend
    start = time.perf_counter()
    velorin.matrix_profile(T, M, normalize=False, p=p, index=True, threads=1)
    seconds = time.perf_counter() - start
    L, e = n - M + 1, -(-M // 4)
    print(json.dumps({"seconds": seconds, "pairs": (L - e - 1) * (L - e) / 2}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--log-n", type=int, default=17)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--worker", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.worker:
        worker(float(args.worker[0]), int(args.worker[1]))
        return
    import velorin

    print(f"CPU: {cpu_model()}; instruction set: {velorin.isa()}")
    print(f"n = 2^{args.log_n}, m = {M}, one thread; 10^9 pairs/s, best of {args.rounds}")
    rates = {p: [] for p in EXPONENTS}
    for _ in range(args.rounds):
        for p in EXPONENTS:
            r = run_worker(__file__, str(p), args.log_n)
            rates[p].append(None if r is None else r["pairs"] / r["seconds"] / 1e9)
    best = {p: max((r for r in found if r is not None), default=float("nan")) for p, found in rates.items()}
    print(f"\n{'p':>4} {'rate':>8} {'time / p=2':>11}   (of the bests; median of the rounds' ratios)")
    for p in EXPONENTS:
        within = [b / a for a, b in zip(rates[p], rates[2.0]) if a and b]
        print(f"{p:>4g} {best[p]:>8.3f} {best[2.0] / best[p]:>11.2f}   "
              f"{statistics.median(within) if within else float('nan'):.2f}")


if __name__ == "__main__":
    main()
