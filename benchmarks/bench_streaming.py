"""What one update of a StreamingProfile costs, one thread.

Prints, for a random walk of n points and window m (defaults 10^5 and 100),
the time of each update (mean, median, 99th percentile, largest) when points
arrive one at a time, for a growing series and with egress (fixed length),
and for bursts of 100 points; with stumpy installed, stumpy.stumpi's update
on the same data for comparison (its egress mode keeps no left profile).
Usage: python benchmarks/bench_streaming.py [--n 100000] [--m 100] [--updates 2000]
"""

import argparse
import sys
import time
from pathlib import Path

import numpy as np

import velorin

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_peers import cpu_model  # noqa: E402


def timed_updates(stream, values, burst):
    times = []
    for start in range(0, len(values), burst):
        chunk = values[start : start + burst]
        began = time.perf_counter()
        stream.update(chunk if burst > 1 else chunk[0])
        times.append(time.perf_counter() - began)
    return np.array(times) * 1e3


def line(label, ms):
    print(f"  {label:<34} mean {ms.mean():7.3f}  median {np.median(ms):7.3f}  "
          f"p99 {np.percentile(ms, 99):7.3f}  max {ms.max():7.3f}  ms")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--n", type=int, default=100_000)
    p.add_argument("--m", type=int, default=100)
    p.add_argument("--updates", type=int, default=2000)
    args = p.parse_args()
    rng = np.random.default_rng(0)
    walk = np.cumsum(rng.standard_normal(args.n + 100 * args.updates))
    T, arriving = walk[: args.n], walk[args.n :]
    m, u = args.m, args.updates
    print(f"CPU: {cpu_model()}; instruction set: {velorin.isa()}")
    print(f"n = {args.n}, m = {m}, {u} updates, one thread; milliseconds per update")

    began = time.perf_counter()
    stream = velorin.StreamingProfile(T, m)
    print(f"  start (a batch join of T)          {time.perf_counter() - began:7.3f} s")
    line("one point, growing", timed_updates(stream, arriving[:u], 1))
    began = time.perf_counter()
    stream = velorin.StreamingProfile(T, m, egress=True)
    print(f"  start with egress (and neighbour lists) {time.perf_counter() - began:5.3f} s")
    line("one point, egress", timed_updates(stream, arriving[:u], 1))
    line("100 points, growing", timed_updates(velorin.StreamingProfile(T, m), arriving[: 100 * (u // 10)], 100))

    try:
        import stumpy
    except ImportError:
        return
    peer = stumpy.stumpi(T, m, egress=False)
    peer.update(arriving[0])  # compiles its kernels
    line("stumpy.stumpi, one point, growing", timed_updates(peer, arriving[1 : u // 4], 1))
    peer = stumpy.stumpi(T, m, egress=True)  # keeps no left profile
    peer.update(arriving[0])
    line("stumpy.stumpi, one point, egress", timed_updates(peer, arriving[1 : u // 4], 1))


if __name__ == "__main__":
    main()
