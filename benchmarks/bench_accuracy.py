"""Accuracy of the matrix profile against an exact reference.

For data sets users meet (random walks at offsets 0 .. 1e8, a flat stretch, a
quiet stretch after activity, exact repeats, gaps, real series from
statsmodels) and windows m in {8, 32, 100, 256}, prints the largest error of
velorin.matrix_profile against the extended-precision reference of the test
suite: absolute for the z-normalized profile (target 1e-7 sqrt(m)), relative
for the raw Euclidean one (target 1e-9), with the count of zeros and
infinities the reference does not have. Beside it: the extension's designed
selfjoin (prefix-sum statistics and raw dot products, beyond its capped first
cells), and stumpy's stump / aamp when stumpy is installed.
Usage: python benchmarks/bench_accuracy.py [n]
"""

import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))

import _velorin  # noqa: E402
import velorin  # noqa: E402
from helpers import exact_profile, random_walk, real_series  # noqa: E402


def data_sets(n):
    walk = random_walk(n, 1)
    rng = np.random.default_rng(2)
    flat, quiet, gaps = walk.copy(), walk.copy(), walk.copy()
    flat[n // 3 : n // 2] = flat[n // 3]
    quiet[n // 3 : n // 2] = quiet[n // 3] + 1e-6 * rng.standard_normal(n // 2 - n // 3)
    gaps[[0, n // 2, n // 2 + 1, n - 1]] = [np.nan, np.inf, np.nan, np.nan]
    sets = {f"walk + {off:g}": walk + off for off in (0, 1e3, 1e6, 1e8)}
    sets.update({
        "flat stretch": flat,
        "quiet stretch": quiet,
        "exact repeats": np.tile(rng.standard_normal(97), n // 97 + 1)[:n] + 1e3,
        "gaps": gaps,
    })
    try:
        sets["co2 (statsmodels)"] = real_series("co2")[:n]
        sets["sunspots (statsmodels)"] = real_series("sunspots")
    except ImportError:
        pass
    return sets


def error(P, want, normalize):
    """(largest error, zeros and infinities the reference does not have)."""
    P = np.asarray(P, dtype=np.float64)
    has = np.isfinite(want)
    if normalize:
        err = np.abs(P[has] - want[has])
    else:
        err = np.abs(P[has] - want[has]) / np.where(want[has] > 0, want[has], 1.0)
        err[(want[has] == 0) & (P[has] != 0)] = np.inf
    spurious = int(np.sum((P == 0) & (want != 0)) + np.sum(np.isinf(P) & has))
    err[np.isnan(err)] = np.inf  # a NaN where the reference has a distance
    return (float(err.max()) if err.size else 0.0), spurious


def stumpy_profile(stumpy, T, m, normalize):
    if stumpy is None:
        return None
    if normalize:
        return stumpy.stump(T, m)[:, 0].astype(np.float64)
    return stumpy.aamp(T, m)[:, 0].astype(np.float64)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    try:
        import stumpy
    except ImportError:
        stumpy = None
    sets = data_sets(n)
    print("largest error against the exact reference (z-normalized: absolute, raw: relative);")
    print("[k] = zeros or infinities the reference does not have; - = not applicable")
    header = f"{'data set':>24} {'m':>4} {'metric':>6} {'velorin':>14} {'designed':>14} {'stumpy':>14}"
    print(header)
    for name, T in sets.items():
        for m in (8, 32, 100, 256):
            if m * 3 > len(T):
                continue
            for normalize in (True, False):
                want, _, _ = exact_profile(T, m, normalize=normalize)
                cells = []
                try:
                    ours = error(velorin.matrix_profile(T, m, normalize=normalize), want, normalize)
                except ValueError:  # a velorin that refuses gaps
                    ours = None
                cells.append(ours)
                e = -(-m // 4)
                if np.isfinite(T).all():
                    designed = _velorin.selfjoin(T, m, normalize=normalize)
                    cells.append(error(designed[e + 1 :], want[e + 1 :], normalize))
                else:
                    cells.append(None)
                theirs = stumpy_profile(stumpy, T, m, normalize)
                cells.append(None if theirs is None else error(theirs, want, normalize))
                text = [("-" if c is None else f"{c[0]:.1e} [{c[1]}]") for c in cells]
                print(f"{name:>24} {m:>4} {'z' if normalize else 'raw':>6} {text[0]:>14} {text[1]:>14} {text[2]:>14}")


if __name__ == "__main__":
    main()
