"""The join users call against the designed one, in one run.

For every window length and series length asked, z-normalized and raw:
`matrix_profile(T, m, index=True)` on one thread against the designed
`_velorin.selfjoin` (one thread by its design), best of --rounds in one
process, as a ratio of speeds (1.0: as fast; the target is 0.9 or more).
Then `k=4` against `k=1`, all threads against one, and the time a join with
a checkpoint loses when it is stopped half way and started again.

With --join LOG_N: instead, one join of a random walk of 2^LOG_N points on all
threads (m = 128), its pairs per second per core and its peak memory: the
figures a plan for a cluster starts from.

Usage: python benchmarks/bench_user_join.py [--log-n 14 16 18] [--m 3 8 32 128 512 2048] [--rounds 3]
       python benchmarks/bench_user_join.py --join 22
"""

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_peers import cpu_model  # noqa: E402


def best(fn, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def resume_cost(T, m, threads):
    """(uninterrupted seconds, seconds of a join stopped at half its tiles and
    started again from its checkpoint, in all), both with tiles of 4096."""
    import _thread

    import velorin
    from velorin import _tiling as tiling

    # The same tiles both times: the time lost is the stop's own.
    size = 4096
    whole = best(lambda: velorin.matrix_profile(T, m, threads=threads, tile_size=size), 1)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "join.ckpt")
        real, scored = tiling.run_tile, [0]
        rows = len(T) - m + 1
        half = len(tiling.plan_tiles(rows, rows, size, True, velorin._checks.exclusion_half_width(m))) // 2

        def run_tile(*args, **kwargs):
            result = real(*args, **kwargs)
            scored[0] += 1
            if scored[0] == half:
                _thread.interrupt_main()
            return result

        start = time.perf_counter()
        tiling.run_tile = run_tile
        try:
            velorin.matrix_profile(T, m, threads=threads, tile_size=size, checkpoint=path, checkpoint_every=3600)
        except KeyboardInterrupt:
            pass
        finally:
            tiling.run_tile = real
        velorin.matrix_profile(T, m, threads=threads, checkpoint=path)
        return whole, time.perf_counter() - start


def big_join(log_n):
    import resource

    import velorin

    threads = os.cpu_count() or 1
    T = np.cumsum(np.random.default_rng(0).standard_normal(1 << log_n))
    velorin.matrix_profile(T[:4096], 128)
    start = time.perf_counter()
    P, _ = velorin.matrix_profile(T, 128, index=True, threads=threads)
    took = time.perf_counter() - start
    e = velorin._checks.exclusion_half_width(128)
    pairs = (len(P) - e - 1) * (len(P) - e) / 2
    print(f"CPU: {cpu_model()}; nproc {threads}; velorin {velorin.isa()}")
    print(f"n = 2^{log_n}, m = 128, {threads} threads: {took:.1f} s, {pairs / took:.3g} pairs/s, "
          f"{pairs / took / threads:.3g} per core, peak memory "
          f"{resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1e6:.2f} GB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--join", type=int, metavar="LOG_N")
    parser.add_argument("--log-n", type=int, nargs="+", default=[14, 16, 18])
    parser.add_argument("--m", type=int, nargs="+", default=[3, 8, 32, 128, 512, 2048])
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    if args.join:
        big_join(args.join)
        return

    import _velorin
    import velorin

    threads = os.cpu_count() or 1
    print(f"CPU: {cpu_model()}; nproc {threads}; velorin {velorin.isa()}")
    print("matrix_profile(index=True) on one thread against the designed selfjoin (speed ratio; 0.9 or more wanted)")
    print(f"{'n':>8} {'m':>5}  {'z-normalized':>13} {'raw':>8}")
    velorin.matrix_profile(np.arange(64.0), 8)
    for log_n in args.log_n:
        T = np.cumsum(np.random.default_rng(log_n).standard_normal(1 << log_n))
        for m in args.m:
            if m * 4 > len(T):
                continue
            cells = []
            for normalize in (True, False):
                designed = best(lambda: _velorin.selfjoin(T, m, normalize=normalize), args.rounds)
                ours = best(lambda: velorin.matrix_profile(T, m, normalize=normalize, index=True, threads=1),
                            args.rounds)
                cells.append(f"{designed / ours:.2f}x")
            print(f"{'2^' + str(log_n):>8} {m:>5}  {cells[0]:>13} {cells[1]:>8}", flush=True)
    for log_n in args.log_n:
        T = np.cumsum(np.random.default_rng(log_n).standard_normal(1 << log_n))
        one = best(lambda: velorin.matrix_profile(T, 128, index=True, threads=1), args.rounds)
        four = best(lambda: velorin.matrix_profile(T, 128, index=True, threads=1, k=4), args.rounds)
        every = best(lambda: velorin.matrix_profile(T, 128, index=True, threads=threads), args.rounds)
        print(f"n = 2^{log_n}, m = 128: k=4 takes {four / one:.2f}x the time of k=1 (1.3 or less wanted); "
              f"{threads} threads {one / every:.1f}x one thread ({one / every / threads:.2f} efficiency)", flush=True)
    T = np.cumsum(np.random.default_rng(0).standard_normal(1 << max(args.log_n)))
    whole, stopped = resume_cost(T, 128, threads)
    print(f"n = 2^{max(args.log_n)}, m = 128, {threads} threads: a join stopped at half its tiles and started again "
          f"from its checkpoint took {stopped:.2f} s in all against {whole:.2f} s uninterrupted "
          f"({stopped - whole:+.2f} s lost)")


if __name__ == "__main__":
    main()
