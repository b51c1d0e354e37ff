"""Window statistics and sliding dot products: nanoseconds per element.

Prints, for n = 2^10 .. 2^22 (one thread):
  - the window statistics kernel beside NumPy computing the same means and
    deviations from cumulative sums, and their ratio;
  - the direct and the FFT sliding dot product for m in {8, 64, 512}, with the
    FFT kernel beside NumPy's own real FFT of the same length 2n, and the ratio.
Usage: python benchmarks/bench_primitives.py [max_log2_n]
"""

import sys

import numpy as np

from kernels import dot_fft, dot_naive, mean_std
from timing import best_times


def numpy_mean_std(T, m):
    c = np.concatenate(([0.0], np.cumsum(T)))
    c2 = np.concatenate(([0.0], np.cumsum(T * T)))
    mean = (c[m:] - c[:-m]) / m
    return mean, np.sqrt((c2[m:] - c2[:-m]) / m - mean * mean)


def numpy_fft_dot(T, Q):
    n, m = len(T), len(Q)
    N = 2 * n
    spectrum = np.fft.rfft(T, N) * np.fft.rfft(Q[::-1], N)
    return np.fft.irfft(spectrum, N)[m - 1 : n]


def main():
    max_log = int(sys.argv[1]) if len(sys.argv) > 1 else 22
    rng = np.random.default_rng(0)
    print("window statistics (m = 64), ns per element")
    print(f"{'n':>9} {'velorin':>9} {'numpy':>9} {'numpy/velorin':>14}")
    for log_n in range(10, max_log + 1):
        n = 1 << log_n
        T = np.cumsum(rng.standard_normal(n))
        m = 64
        mean_out, std_out = np.empty(n - m + 1), np.empty(n - m + 1)
        ours, theirs = best_times([lambda: mean_std(T, m, mean_out, std_out), lambda: numpy_mean_std(T, m)])
        print(f"{n:>9} {ours / n * 1e9:>9.2f} {theirs / n * 1e9:>9.2f} {theirs / ours:>14.2f}")

    print()
    print("sliding dot product, ns per element of T")
    print(f"{'n':>9} {'m':>4} {'direct':>9} {'fft':>9} {'numpy fft':>10} {'numpy/fft':>10}")
    for log_n in range(10, max_log + 1):
        n = 1 << log_n
        T = np.cumsum(rng.standard_normal(n))
        for m in (8, 64, 512):
            Q = rng.standard_normal(m)
            out = np.empty(n - m + 1)
            direct, fft, ref = best_times(
                [lambda: dot_naive(T, Q, out), lambda: dot_fft(T, Q, out), lambda: numpy_fft_dot(T, Q)],
                min_total=0.02,
                repeats=5,
            )
            print(
                f"{n:>9} {m:>4} {direct / n * 1e9:>9.2f} {fft / n * 1e9:>9.2f} "
                f"{ref / n * 1e9:>10.2f} {ref / fft:>10.2f}"
            )


if __name__ == "__main__":
    main()
