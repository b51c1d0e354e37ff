"""Matrix profile of a built-in example series: where the best motif pair and
the top discord are, and how fast the join ran."""

import time

import numpy as np

import _velorin

N = 40_000
M = 100


def example_series(n=N, m=M, seed=7):
    """A noisy random walk with one shape planted twice and one anomaly."""
    rng = np.random.default_rng(seed)
    T = np.cumsum(rng.standard_normal(n)) * 0.1 + rng.standard_normal(n) * 0.05
    t = np.linspace(0, 1, m)
    motif = 3 * np.sin(6 * np.pi * t) * np.exp(-3 * t)
    for start in (8_000, 27_000):
        T[start : start + m] = T[start] + motif + rng.standard_normal(m) * 0.05
    T[18_000 : 18_000 + m // 2] += rng.standard_normal(m // 2) * 4  # the anomaly
    return T


def nearest_partner(T, i, m):
    """Where window i's nearest neighbour outside its exclusion zone lies."""
    dots = _velorin.sliding_dot_product(T, T[i : i + m])
    means, stds = _velorin.compute_mean_std(T, m)
    corr = (dots - m * means * means[i]) / (m * stds * stds[i])
    distances = np.sqrt(np.abs(2 * m * (1 - corr)))
    e = -(-m // 4)
    distances[max(0, i - e) : i + e + 1] = np.inf
    return int(np.argmin(distances))


def main():
    T = example_series()
    _velorin.initialize()
    try:
        start = time.perf_counter()
        P = _velorin.selfjoin(T, M)
        seconds = time.perf_counter() - start
        L, e = len(P), -(-M // 4)
        pairs = (L - e - 1) * (L - e) / 2
        finite = np.where(np.isfinite(P), P, -np.inf)
        motif = int(np.nanargmin(P))
        discord = int(np.argmax(finite))
        print(f"series: {len(T)} points, window {M}")
        print(f"best motif pair: {motif} and {nearest_partner(T, motif, M)} (distance {P[motif]:.3f})")
        print(f"top discord: {discord} (distance {P[discord]:.3f})")
        print(f"join: {seconds * 1e3:.1f} ms, {pairs / seconds / 1e9:.2f} x 10^9 pair evaluations per second")
    finally:
        _velorin.finalize()


if __name__ == "__main__":
    main()
