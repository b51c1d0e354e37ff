"""How close the anytime join gets, and how soon.

For the built-in example series, statsmodels' co2 (gaps filled) and
sunspots, a noisy periodic series and a random walk of 2^17 points, and a
random walk of --n points (default a million), m = 50-100, on one thread and
on all: the exact join's time, then for each fraction of the work the
anytime join's time as a share of the exact one's, the share of cells
within 1 % of the exact profile, and whether its top-3 motifs and top-3
discords (as `motifs` and `discords` take them from the profile) are the
exact join's; then `AnytimeProfile` refined to 10 % and on to the end,
against the exact join's time and bits. With STUMPY installed (a benchmark
peer only), `scrump(percentage=f, pre_scrump=True)` at the same nominal
fractions, its time also as a share of velorin's exact join (its PreSCRIMP
pass is not counted in its percentage).
Usage: python benchmarks/bench_anytime.py [--n 1000000] [--fractions 0.01 0.05 0.1 0.2] [--skip-large]
"""

import argparse
import os
import sys
import time
import warnings
from pathlib import Path

import numpy as np

import velorin

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_peers import cpu_model  # noqa: E402


def the_series(n_large, skip_large):
    import statsmodels.api as sm

    rng = np.random.default_rng(0)
    t = np.arange(1 << 17)
    out = [
        ("example series", np.asarray(velorin.example_series(), dtype=float), 100),
        ("co2", sm.datasets.co2.load_pandas().data["co2"].interpolate().to_numpy(), 52),
        ("sunspots", sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy(), 50),
        ("periodic 2^17", np.sin(2 * np.pi * t / 97) + 0.3 * np.sin(2 * np.pi * t / 23)
         + 0.05 * rng.standard_normal(len(t)), 100),
        ("random walk 2^17", np.cumsum(np.random.default_rng(1).standard_normal(1 << 17)), 100),
    ]
    if not skip_large:
        out.append((f"random walk {n_large:,}", np.cumsum(np.random.default_rng(2).standard_normal(n_large)), 100))
    return out


def same_events(found, want):
    return [x.index for x in found] == [x.index for x in want]


def quality(T, m, Pa, Ia, P, I):
    finite = np.isfinite(P)
    within = float(np.mean(Pa[finite] <= P[finite] * 1.01))
    motifs = same_events(velorin.motifs(T, m, k=3, P=(Pa, Ia)), velorin.motifs(T, m, k=3, P=(P, I)))
    discords = same_events(velorin.discords(T, m, k=3, P=(Pa, Ia)), velorin.discords(T, m, k=3, P=(P, I)))
    return within, motifs, discords


def report(name, T, m, fractions, threads, stumpy):
    velorin.matrix_profile(T[: 4 * m], m, threads=threads)
    began = time.perf_counter()
    P, I = velorin.matrix_profile(T, m, index=True, threads=threads)
    exact = time.perf_counter() - began
    print(f"{name}: n = {len(T):,}, m = {m}, threads {threads}; exact join {exact:.3f} s")
    print(f"  {'fraction':>8} {'of exact':>9} {'within 1%':>10} {'top-3 motifs':>13} {'top-3 discords':>15}")
    for fraction in fractions:
        began = time.perf_counter()
        Pa, Ia = velorin.matrix_profile(T, m, index=True, approximate=True, fraction=fraction, threads=threads,
                                        seed=0)
        took = time.perf_counter() - began
        assert (Pa >= P).all(), "not an upper bound"
        within, motifs, discords = quality(T, m, Pa, Ia, P, I)
        print(f"  {fraction:8.2f} {took / exact:9.2f} {within:10.1%} {'right' if motifs else 'wrong':>13} "
              f"{'right' if discords else 'wrong':>15}")
    began = time.perf_counter()
    profile = velorin.AnytimeProfile(T, m, threads=threads, seed=0).refine(fraction=0.1)
    early = time.perf_counter() - began
    profile.refine()
    total = time.perf_counter() - began
    same = bool(np.array_equal(profile.P, P) and np.array_equal(profile.I, I))
    print(f"  AnytimeProfile: to 10 % {early / exact:.2f} of the exact join's time, on to the end {total / exact:.2f} "
          f"in all; the exact bits: {same}")
    if stumpy is not None and threads == 1:
        for fraction in fractions:
            began = time.perf_counter()
            np.random.seed(0)  # scrump draws its diagonals from NumPy's global generator
            approx = stumpy.scrump(T, m, percentage=fraction, pre_scrump=True)
            approx.update()
            took = time.perf_counter() - began
            within, motifs, discords = quality(T, m, approx.P_, approx.I_.astype(np.int64), P, I)
            print(f"  scrump {fraction:5.2f} {took / exact:9.2f} {within:10.1%} {'right' if motifs else 'wrong':>13} "
                  f"{'right' if discords else 'wrong':>15}")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--n", type=int, default=1_000_000)
    p.add_argument("--fractions", type=float, nargs="+", default=[0.01, 0.05, 0.1, 0.2])
    p.add_argument("--skip-large", action="store_true")
    args = p.parse_args()
    warnings.simplefilter("ignore", velorin.ApproximationWarning)
    try:
        import stumpy

        stumpy.scrump(np.random.default_rng(0).standard_normal(300), 20, percentage=0.1, pre_scrump=True).update()
    except ImportError:
        stumpy = None
    print(f"CPU: {cpu_model()}; nproc {os.cpu_count()}; velorin {velorin.isa()}; STUMPY "
          f"{'not installed' if stumpy is None else stumpy.__version__} (NUMBA_NUM_THREADS=1 for one thread)")
    for threads in (1, os.cpu_count()):
        for name, T, m in the_series(args.n, args.skip_large):
            report(name, T, m, args.fractions, threads, stumpy)


if __name__ == "__main__":
    main()
