"""What the analyses cost on top of the join, one thread.

Prints, for a random walk of n = 2^log_n points and m = 128:
  - matrix_profile with left/right profiles against index=True, best of
    --rounds interleaved runs each, and their ratio;
  - the time of each analysis given the join's result (match, arc_curve,
    regimes, chains, motif sets), and of match and arc_curve at 8x the
    length, which shows how they grow (n log n and n).
Usage: python benchmarks/bench_analyses.py [log_n] [--rounds 3]
"""

import argparse
import time

import numpy as np

import velorin


def best_of(rounds, run):
    best = np.inf
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("log_n", type=int, nargs="?", default=17)
    p.add_argument("--rounds", type=int, default=3)
    args = p.parse_args()
    n, m = 1 << args.log_n, 128
    T = np.cumsum(np.random.default_rng(0).standard_normal(n))
    velorin.matrix_profile(T[: 8 * m], m)  # starts the backend

    index_times, left_right_times = [], []
    for _ in range(args.rounds):  # interleaved, so that both see the same machine
        index_times.append(best_of(1, lambda: velorin.matrix_profile(T, m, index=True, threads=1)))
        left_right_times.append(best_of(1, lambda: velorin.matrix_profile(T, m, left_right=True, threads=1)))
    plain, sides = min(index_times), min(left_right_times)
    print(f"n = 2^{args.log_n}, m = {m}, one thread, best of {args.rounds}")
    print(f"  matrix_profile(index=True)       {plain:8.3f} s")
    print(f"  matrix_profile(left_right=True)  {sides:8.3f} s   ratio {sides / plain:.3f}")

    profile = velorin.matrix_profile(T, m, left_right=True, threads=1)
    pair = (profile.P, profile.I)
    query = T[n // 3 : n // 3 + m]
    long_T = np.tile(T, 8)
    long_I = np.tile(profile.I, 8)
    rows = [
        ("match (one distance profile)", lambda: velorin.match(query, T)),
        ("match at 8 n", lambda: velorin.match(query, long_T)),
        ("arc_curve", lambda: velorin.arc_curve(profile.I, m)),
        ("arc_curve at 8 n", lambda: velorin.arc_curve(long_I, m)),
        ("regimes(n_regimes=4), given (P, I)", lambda: velorin.regimes(T, m, 4, profile=pair)),
        ("chains, given the profile", lambda: velorin.chains(T, m, profile=profile)),
        ("motifs(k=3, max_matches=10), given (P, I)", lambda: velorin.motifs(T, m, 3, pair, max_matches=10)),
    ]
    print("analyses beyond the join:")
    for name, run in rows:
        print(f"  {name:42s} {best_of(args.rounds, run) * 1e3:9.1f} ms")


if __name__ == "__main__":
    main()
