"""How close the anytime join gets, and how soon.

For the built-in example series and a random walk of --n points (default a
million) with a motif planted three times and one anomaly, m = 100, all
threads: the exact join's time, then for each fraction of the work the
anytime join's time, the share of cells within 1% of the exact profile,
and whether its top motif and top discord are right: the motif when the
pair with the smallest distance shares a window (within the exclusion zone)
with the exact join's top pair, i.e. it names the same motif; the discord
when the window with the largest finite distance is the exact one's (within
the zone).
Usage: python benchmarks/bench_anytime.py [--n 1000000] [--fractions 0.05 0.2] [--seed 0]
"""

import argparse
import time

import numpy as np

import velorin


def planted_walk(n, m, seed):
    rng = np.random.default_rng(seed)
    T = np.cumsum(rng.standard_normal(n))
    shape = np.sin(np.linspace(0, 6 * np.pi, m)) * np.hanning(m) * 8
    for at in (n // 7, n // 2, 5 * n // 6):
        T[at : at + m] = T[at] + shape + 0.05 * rng.standard_normal(m)
    anomaly = 2 * n // 5
    T[anomaly : anomaly + m // 2] += rng.standard_normal(m // 2) * 6
    return T


def top_motif(P, I):
    i = int(np.argmin(P))
    return {i, int(I[i])}


def top_discord(P):
    return int(np.argmax(np.where(np.isfinite(P), P, -np.inf)))


def shares_a_window(a, b, zone):
    return any(abs(x - y) <= zone for x in a for y in b)


def report(name, T, m, fractions, seed):
    zone = velorin._checks.exclusion_half_width(m)
    began = time.perf_counter()
    P, I = velorin.matrix_profile(T, m, index=True)
    exact_time = time.perf_counter() - began
    print(f"{name}: n = {len(T)}, m = {m}; exact join {exact_time:.2f} s")
    print(f"  {'fraction':>8} {'time s':>8} {'of exact':>9} {'within 1%':>10} {'top motif':>10} {'top discord':>12}")
    for fraction in fractions:
        began = time.perf_counter()
        Pa, Ia = velorin.matrix_profile(T, m, index=True, approximate=True, fraction=fraction, seed=seed)
        took = time.perf_counter() - began
        assert (Pa >= P).all(), "not an upper bound"
        finite = np.isfinite(P)
        within = np.mean(Pa[finite] <= P[finite] * 1.01)
        motif = shares_a_window(top_motif(Pa, Ia), top_motif(P, I), zone)
        discord = abs(top_discord(Pa) - top_discord(P)) <= zone
        print(f"  {fraction:8.2f} {took:8.2f} {took / exact_time:9.2f} {within:10.1%} {'right' if motif else 'wrong':>10} "
              f"{'right' if discord else 'wrong':>12}")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--n", type=int, default=1_000_000)
    p.add_argument("--fractions", type=float, nargs="+", default=[0.05, 0.2, 1.0])
    p.add_argument("--seed", type=int, default=0)
    args = p.parse_args()
    velorin.matrix_profile(np.arange(100.0), 8)  # starts the backend
    report("example series", velorin.example_series(), 100, args.fractions, args.seed)
    report("planted random walk", planted_walk(args.n, 100, args.seed), 100, args.fractions, args.seed)


if __name__ == "__main__":
    main()
