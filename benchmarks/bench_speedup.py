"""Speed of this build against an earlier revision, per instruction set, in one run.

Builds the revision given by --before into build/bench/<revision> (a git
worktree and its own extension, built once and reused), then alternates runs
of both builds in fresh processes, keeps the best of --rounds runs of each,
and prints pairs per second and ratios, one thread unless said otherwise:
  - the designed z-normalized selfjoin and matrix_profile(index=True) on a
    random walk of n = 2^log_n points, m = 128, per instruction set;
  - this build's other joins and windows m = 16 and 1024 against its
    z-normalized selfjoin (the AVX-512 path, or the best the CPU has);
  - matrix_profile on two threads against one.
The portable baseline runs at n = 2^13: it is there to be correct.
Usage: python benchmarks/bench_speedup.py [--before REV] [--log-n 17] [--rounds 3]
"""

import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def worker(what, log_n, m, threads):
    """Runs one measurement in this process and prints its seconds as JSON."""
    import time

    import numpy as np

    import _velorin
    import velorin

    n = 1 << log_n
    T = np.cumsum(np.random.default_rng(0).standard_normal(n))
    T2 = np.cumsum(np.random.default_rng(1).standard_normal(n))
    velorin.matrix_profile(T[: 4 * m], m)  # starts the backend
    runs = {
        "selfjoin": lambda: _velorin.selfjoin(T, m),
        "selfjoin_ed": lambda: _velorin.selfjoin(T, m, normalize=False),
        "abjoin": lambda: _velorin.abjoin(T, T2, m),
        "abjoin_ed": lambda: _velorin.abjoin(T, T2, m, normalize=False),
        "matrix_profile": lambda: velorin.matrix_profile(T, m, index=True, threads=threads),
    }
    start = time.perf_counter()
    runs[what]()
    seconds = time.perf_counter() - start
    L, e = n - m + 1, -(-m // 4)
    pairs = L * L if what.startswith("ab") else (L - e - 1) * (L - e) / 2
    isa = velorin.isa() if hasattr(velorin, "isa") else "avx2 (no dispatch)"
    print(json.dumps({"seconds": seconds, "pairs": pairs, "isa": isa}))


def build_before(revision):
    """The earlier revision's extension and package, built once into build/bench."""
    rev = subprocess.run(["git", "rev-parse", "--short", revision], cwd=ROOT, capture_output=True,
                         text=True, check=True).stdout.strip()
    tree = ROOT / "build" / "bench" / rev
    site = tree / "site"
    if not (site / "velorin").is_dir():
        if not tree.is_dir():
            subprocess.run(["git", "worktree", "add", "--detach", str(tree), rev], cwd=ROOT, check=True)
        print(f"building {rev} into {site} (once) ...", file=sys.stderr)
        subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-deps",
                        "--target", str(site), str(tree)], check=True)
    return rev, site


def measure(site, what, log_n, m, threads=1, isa=None):
    env = dict(os.environ)
    if site is not None:
        env["PYTHONPATH"] = str(site)
    env.pop("VELORIN_ISA", None)
    if isa:
        env["VELORIN_ISA"] = isa
    out = subprocess.run([sys.executable, __file__, "--worker", what, str(log_n), str(m), str(threads)],
                         env=env, capture_output=True, text=True, check=True, cwd="/")
    return json.loads(out.stdout.strip().splitlines()[-1])


def best_of(rounds, *args, **kwargs):
    results = [measure(*args, **kwargs) for _ in range(rounds)]
    best = min(results, key=lambda r: r["seconds"])
    return best["pairs"] / best["seconds"] / 1e9, best["isa"]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--before", default="bcde044", help="the revision to compare with")
    p.add_argument("--log-n", type=int, default=17)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--worker", nargs=4, help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.worker:
        what, log_n, m, threads = args.worker
        worker(what, int(log_n), int(m), int(threads))
        return
    rev, site = build_before(args.before)
    sets = json.loads(subprocess.run(
        [sys.executable, "-c", "import velorin, json; print(json.dumps(velorin.isa()))"],
        capture_output=True, text=True, check=True).stdout)
    paths = [p for p in ("avx512", "avx2", "baseline") if p == sets or
             (sets == "avx512" and p in ("avx2", "baseline")) or (sets == "avx2" and p == "baseline")]

    print(f"n = 2^{args.log_n}, m = 128, one thread, best of {args.rounds}; 10^9 pairs/s; "
          f"'before' is {rev} (AVX2 kernels, no dispatch)")
    print(f"{'path':>9} {'what':>22} {'this build':>11} {'before':>9} {'ratio':>7}")
    before = {}
    for what in ("selfjoin", "matrix_profile"):
        before[what] = None
    for path in paths:
        log_n = args.log_n if path != "baseline" else 13
        for what in ("selfjoin", "matrix_profile"):
            # Alternate the two builds round by round, so that a slow spell of
            # a shared machine hits both alike.
            ours, theirs = [], []
            for _ in range(args.rounds):
                ours.append(measure(None, what, log_n, 128, isa=path))
                if path != "baseline":
                    theirs.append(measure(site, what, log_n, 128))
            rate = max(r["pairs"] / r["seconds"] for r in ours) / 1e9
            old = max(r["pairs"] / r["seconds"] for r in theirs) / 1e9 if theirs else float("nan")
            label = what + (" (index)" if what == "matrix_profile" else "")
            print(f"{path:>9} {label:>22} {rate:>11.3f} {old:>9.3f} {rate / old:>7.2f}")

    best_path = paths[0]
    base, _ = best_of(args.rounds, None, "selfjoin", args.log_n, 128, isa=best_path)
    print(f"\nthis build, {best_path}, against its z-normalized selfjoin ({base:.3f}):")
    for what, m in (("selfjoin", 16), ("selfjoin", 1024), ("selfjoin_ed", 128), ("abjoin", 128),
                    ("abjoin_ed", 128)):
        rate, _ = best_of(args.rounds, None, what, args.log_n if what.startswith("self") else args.log_n - 1,
                          m, isa=best_path)
        print(f"{what:>12} m = {m:<5} {rate:>7.3f}  {rate / base:>5.2f}")
    one, _ = best_of(args.rounds, None, "matrix_profile", args.log_n, 128, 1, isa=best_path)
    two, _ = best_of(args.rounds, None, "matrix_profile", args.log_n, 128, 2, isa=best_path)
    print(f"\nmatrix_profile(index=True): one thread {one:.3f}, two threads {two:.3f}, ratio {two / one:.2f}")


if __name__ == "__main__":
    main()
