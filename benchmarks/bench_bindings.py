"""Cost of the Python call path (argument conversion, result buffers, the copy
into a new NumPy array) against the kernel alone, reached through ctypes.

ctypes' own call overhead (several microseconds with pointer arguments) makes
the kernel column meaningless for tiny inputs; for n = 1000 the figure that
matters is the whole module call, kernel included.
Usage: python benchmarks/bench_bindings.py
"""

import numpy as np

import _velorin
from kernels import mean_std, self_join
from timing import best_times


def main():
    _velorin.initialize()
    rng = np.random.default_rng(0)
    print(f"{'call':>22} {'n':>7} {'module us':>10} {'kernel us':>10} {'overhead us':>12} {'overhead %':>11}")
    for n in (1000, 1 << 14, 1 << 20):
        T = np.cumsum(rng.standard_normal(n))
        m = 64
        means, stds = np.empty(n - m + 1), np.empty(n - m + 1)
        module, kernel = best_times(
            [lambda: _velorin.compute_mean_std(T, m), lambda: mean_std(T, m, means, stds)], min_total=0.05, repeats=7
        )
        report("compute_mean_std", n, module, kernel)
    for n in (1 << 14, 1 << 15):
        T = np.cumsum(rng.standard_normal(n))
        m = 128
        P = np.empty(n - m + 1)
        module, kernel = best_times(
            [lambda: _velorin.selfjoin(T, m), lambda: self_join("selfjoin", T, m, P)], min_total=0.2, repeats=5
        )
        report("selfjoin", n, module, kernel)
    _velorin.finalize()


def report(name, n, module, kernel):
    overhead = module - kernel
    print(f"{name:>22} {n:>7} {module * 1e6:>10.1f} {kernel * 1e6:>10.1f} {overhead * 1e6:>12.2f} {100 * overhead / module:>10.2f}%")


if __name__ == "__main__":
    main()
