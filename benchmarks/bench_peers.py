"""The self-join users call against the designed one, an earlier revision and the peers, in one run.

One thread each, a random walk of n = 2^log_n points, m = 128. Every figure
comes from a fresh process (best of --rounds, the builds alternating round by
round so that a slow spell of a shared machine hits all alike) and is printed
with the CPU it ran on:
  - velorin's designed z-normalized `_velorin.selfjoin` and the package's
    `matrix_profile(index=True, threads=1)`, on every instruction set the CPU
    has (VELORIN_ISA);
  - the same two of the revision given by --before (built once into
    build/bench/<revision>, as bench_speedup.py does);
  - STUMPY's `stump` (NUMBA_NUM_THREADS=1, compiled before timing) and
    pyscamp's `selfjoin` (threads=1), when installed in this interpreter
    (requirements/bench.txt; never needed by the tests).
Ratios are printed twice: of the bests, and as the median over rounds of the
ratio within each round (see round_ratios).
Usage: python benchmarks/bench_peers.py [--before 01fe196] [--log-n 17] [--rounds 3] [--peer-rounds 1]
"""

import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_speedup import build_before  # noqa: E402

M = 128


def cpu_model():
    """The CPU's name with its family and model, which tell the generation
    (AMD family 23 is Zen and Zen 2, 25 is Zen 3 and 4) where the name does not."""
    fields = {}
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            key, _, value = line.partition(":")
            fields.setdefault(key.strip(), value.strip())
    except OSError:
        pass
    name = fields.get("model name") or fields.get("Model") or platform.processor() or platform.machine()
    if "cpu family" in fields:
        name += f" (family {fields['cpu family']}, model {fields.get('model', '?')})"
    return name


def worker(what, log_n):
    """Runs one measurement in this process and prints its seconds as JSON."""
    import time

    import numpy as np

    n = 1 << log_n
    T = np.cumsum(np.random.default_rng(0).standard_normal(n))
    if what in ("selfjoin", "matrix_profile"):
        import _velorin
        import velorin

        velorin.matrix_profile(T[: 4 * M], M)  # starts the backend
        run = (lambda: _velorin.selfjoin(T, M)) if what == "selfjoin" else \
            (lambda: velorin.matrix_profile(T, M, index=True, threads=1))
    elif what == "stump":
        import stumpy

        stumpy.stump(T[: 4 * M], M)  # compiles
        run = lambda: stumpy.stump(T, M)  # noqa: E731
    elif what == "pyscamp":
        import pyscamp

        pyscamp.selfjoin(T[: 4 * M], M, threads=1)
        run = lambda: pyscamp.selfjoin(T, M, threads=1)  # noqa: E731
    else:
        raise SystemExit(f"unknown measurement {what}")
    start = time.perf_counter()
    run()
    seconds = time.perf_counter() - start
    L, e = n - M + 1, -(-M // 4)
    print(json.dumps({"seconds": seconds, "pairs": (L - e - 1) * (L - e) / 2}))


def run_worker(script, what, *args, env=None):
    """What `script --worker what args...` printed last (a JSON object), run in
    a fresh process on one thread from /; None, with its last error line
    printed, when it failed. Shared by the benchmarks."""
    env = dict(os.environ if env is None else env, NUMBA_NUM_THREADS="1", OMP_NUM_THREADS="1")
    out = subprocess.run([sys.executable, str(script), "--worker", what, *map(str, args)], env=env,
                         capture_output=True, text=True, cwd="/")
    if out.returncode != 0:
        last = (out.stderr.strip().splitlines() or ["(no message)"])[-1]
        print(f"  {what} failed: {last}", file=sys.stderr)
        return None
    return json.loads(out.stdout.strip().splitlines()[-1])


def measure(what, log_n, site=None, isa=None):
    env = dict(os.environ)
    env.pop("VELORIN_ISA", None)
    if site is not None:
        env["PYTHONPATH"] = str(site)
    if isa:
        env["VELORIN_ISA"] = isa
    r = run_worker(__file__, what, log_n, env=env)
    return None if r is None else r["pairs"] / r["seconds"] / 1e9


def installed(module):
    return subprocess.run([sys.executable, "-c", f"import {module}"], capture_output=True).returncode == 0


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--before", default="01fe196", help="the earlier revision to compare with")
    p.add_argument("--log-n", type=int, default=17)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--peer-rounds", type=int, default=1, help="rounds for the (slow) peers")
    p.add_argument("--worker", nargs=2, help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.worker:
        worker(args.worker[0], int(args.worker[1]))
        return
    rev, site = build_before(args.before)
    best_isa = subprocess.run([sys.executable, "-c", "import velorin; print(velorin.isa())"],
                              capture_output=True, text=True, check=True).stdout.strip()
    paths = ["avx512", "avx2"] if best_isa == "avx512" else [best_isa]
    print(f"CPU: {cpu_model()}; best instruction set: {best_isa}")
    print(f"n = 2^{args.log_n}, m = {M}, one thread; 10^9 pairs/s, best of {args.rounds} "
          f"(peers: {args.peer_rounds}); 'before' is {rev}")

    rates = {}
    for _ in range(args.rounds):
        for path in paths:
            for what in ("selfjoin", "matrix_profile"):
                rates.setdefault((path, what), []).append(measure(what, args.log_n, isa=path))
        for what in ("selfjoin", "matrix_profile"):
            rates.setdefault(("before", what), []).append(measure(what, args.log_n, site=site))
    peers = [name for name, module in (("stump", "stumpy"), ("pyscamp", "pyscamp")) if installed(module)]
    for _ in range(args.peer_rounds):
        for name in peers:
            rates.setdefault(("peer", name), []).append(measure(name, args.log_n))
    best = {key: max((r for r in values if r is not None), default=float("nan"))
            for key, values in rates.items()}

    def round_ratios(key, base):
        """The median over rounds of key's rate over base's in the same round:
        a shared machine's slow spells come and go within minutes, and a
        ratio taken within one round sees the same spell on both sides, so a
        steady difference of a few percent shows even when the bests of the
        two sides fell in different spells."""
        pairs = [a / b for a, b in zip(rates[key], rates[base]) if a is not None and b is not None]
        return statistics.median(pairs) if pairs else float("nan")

    old_sj, old_mp = best[("before", "selfjoin")], best[("before", "matrix_profile")]
    print(f"\n{'path':>8} {'selfjoin':>9} {'matrix_profile':>15} {'mp/selfjoin':>12} "
          f"{'sj/' + rev:>12} {'mp/' + rev:>12}   (ratios of the bests; median of the rounds' ratios)")
    print(f"{rev:>8} {old_sj:>9.3f} {old_mp:>15.3f} {old_mp / old_sj:>12.2f}")
    for path in paths:
        sj, mp = best[(path, "selfjoin")], best[(path, "matrix_profile")]
        print(f"{path:>8} {sj:>9.3f} {mp:>15.3f} {mp / sj:>12.2f} {sj / old_sj:>12.2f} {mp / old_mp:>12.2f}")
        print(f"{'':>8} {'':>9} {'':>15} {round_ratios((path, 'matrix_profile'), (path, 'selfjoin')):>12.2f} "
              f"{round_ratios((path, 'selfjoin'), ('before', 'selfjoin')):>12.2f} "
              f"{round_ratios((path, 'matrix_profile'), ('before', 'matrix_profile')):>12.2f}")
    mp = best[(paths[0], "matrix_profile")]
    for name in ("stump", "pyscamp"):
        if name in peers:
            rate = best[("peer", name)]
            print(f"{name:>8} {rate:>9.3f}   matrix_profile ({paths[0]}) / {name}: {mp / rate:.1f}x")
        else:
            print(f"{name:>8} not installed (pip install -r requirements/bench.txt)")


if __name__ == "__main__":
    main()
