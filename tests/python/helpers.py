"""Shared references for the Python tests: series, exact window statistics and
brute-force matrix profiles."""

from fractions import Fraction

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view


def random_walk(n, seed, offset=0.0):
    rng = np.random.default_rng(seed)
    return offset + np.cumsum(rng.standard_normal(n))


def fma(a, b, c):
    """a * b + c rounded once (Python's float operators round each step)."""
    return float(Fraction(a) * Fraction(b) + Fraction(c))


def exact_mean_std(T, m):
    """The window statistics, operation by operation, each correctly rounded."""
    T = [float(x) for x in T]
    inv_m = 1.0 / float(m)
    total = total_sq = dropped = dropped_sq = 0.0
    means, stds = [], []
    for i, x in enumerate(T):
        total = total + x
        total_sq = total_sq + x * x
        if i + 1 < m:
            continue
        j = i + 1 - m
        mean = (total - dropped) * inv_m
        variance = fma(total_sq - dropped_sq, inv_m, -(mean * mean))
        means.append(mean)
        stds.append(float(np.sqrt(variance)) if variance >= 0 else float("nan"))
        dropped_sq = fma(T[j], T[j], dropped_sq)
        dropped = dropped + T[j]
    return np.array(means), np.array(stds)


def pairwise_distances(A, B, m, normalize):
    """Distances between every window of A (rows) and of B (columns)."""
    wa, wb = sliding_window_view(A, m), sliding_window_view(B, m)
    if normalize:
        za = (wa - wa.mean(axis=1, keepdims=True)) / wa.std(axis=1, keepdims=True)
        zb = (wb - wb.mean(axis=1, keepdims=True)) / wb.std(axis=1, keepdims=True)
        corr = za @ zb.T / m
        return np.sqrt(np.maximum(2 * m * (1 - corr), 0))
    sq = (wa**2).sum(axis=1)[:, None] + (wb**2).sum(axis=1)[None, :] - 2 * wa @ wb.T
    return np.sqrt(np.maximum(sq, 0))


def brute_selfjoin(T, m, normalize=True, capped=True):
    """Nearest-neighbour distance outside the zone |i - j| <= ceil(m / 4), +inf
    where a window has no partner. With `capped`, the z-normalized profile's
    first e + 1 cells are capped at sqrt(2m), as the extension's selfjoin does."""
    D = pairwise_distances(T, T, m, normalize)
    L, e = D.shape[0], -(-m // 4)
    i, j = np.indices(D.shape)
    D[np.abs(i - j) <= e] = np.inf
    P = D.min(axis=1)
    if normalize and capped:
        P[: e + 1] = np.minimum(P[: e + 1], np.sqrt(2 * m))
    return P


def brute_abjoin(T1, T2, m, normalize=True):
    return pairwise_distances(T1, T2, m, normalize).min(axis=1)


# ---------------------------------------------------------------------------
# The reference for the package's joins: every pair from scratch in extended
# precision (x86 long double, 64-bit significand), as a sum of squared
# differences of the unit-norm centred windows, so that near-zero distances
# keep their digits and exact repeats read exactly 0. Constant windows follow
# the package's rule (0 between two of them, sqrt(m) against any other) and
# windows holding a non-finite value take no part.
# ---------------------------------------------------------------------------


def _unit_windows(T, m, normalize):
    w = sliding_window_view(np.asarray(T, dtype=np.float64), m).astype(np.longdouble)
    valid = np.isfinite(w).all(axis=1)
    w = np.where(valid[:, None], w, 0)
    constant = valid & (w == w[:, :1]).all(axis=1)
    if normalize:
        w = w - w.mean(axis=1, keepdims=True)
        norms = np.sqrt((w * w).sum(axis=1))
        w = w / np.where(constant | ~valid, 1, norms)[:, None]
    return w, valid, constant


def exact_distances(A, B, m, normalize=True, p=2.0):
    """Squared-distance-free distances between every window of A (rows) and of
    B (columns), as float64; +inf wherever either window holds a gap. Raw
    distances of exponent p: (sum |a_t - b_t|^p)^(1/p)."""
    wa, va, ca = _unit_windows(A, m, normalize)
    wb, vb, cb = _unit_windows(B, m, normalize)
    D = np.empty((len(wa), len(wb)))
    step = max(1, 2_000_000 // max(1, len(wb) * m))
    for r in range(0, len(wa), step):
        diff = wa[r : r + step, None, :] - wb[None, :, :]
        if p != 2.0:
            D[r : r + step] = ((np.abs(diff) ** p).sum(axis=2) ** (1 / np.longdouble(p))).astype(np.float64)
            continue
        sq = (diff * diff).sum(axis=2)
        D[r : r + step] = np.sqrt(sq * m if normalize else sq).astype(np.float64)
    if normalize:
        either = ca[:, None] | cb[None, :]
        both = ca[:, None] & cb[None, :]
        D[either] = np.sqrt(m)
        D[both] = 0.0
    D[~va, :] = np.inf
    D[:, ~vb] = np.inf
    return D


def quiet_windows(T, m, share=0.15):
    """A caller's rule for flat windows: the least spread `share` of them."""
    finite = np.where(np.isfinite(T), T, 0.0)
    spread = np.array([np.std(finite[i : i + m]) for i in range(len(T) - m + 1)])
    return spread <= np.quantile(spread, share)


def shapeless_windows(T, m):
    """The windows of T without a shape (all values equal): constant whatever the caller's rule."""
    return _unit_windows(T, m, True)[2]


def with_constant_rule(D, m, rows_constant, cols_constant):
    """z-normalized distances D under a caller's constant windows (boolean
    masks of rows and columns, or None): a pair with one reads sqrt(m), with
    two 0; gaps (inf) stay. The masks must include the shapeless windows
    (`shapeless_windows`), which are constant under any rule."""
    rows = np.zeros(D.shape[0], bool) if rows_constant is None else np.asarray(rows_constant)
    cols = np.zeros(D.shape[1], bool) if cols_constant is None else np.asarray(cols_constant)
    D = D.copy()
    finite = np.isfinite(D)
    D[finite & (rows[:, None] | cols[None, :])] = np.sqrt(m)
    D[finite & rows[:, None] & cols[None, :]] = 0.0
    return D


def exact_profile(T, m, T_B=None, normalize=True, p=2.0, zone=None):
    """(P, I, D): the exact nearest-neighbour distances and partners (ties: the
    smallest index), and the full distance matrix with the zone (default
    ceil(m / 4)) set to inf."""
    D = exact_distances(T, T if T_B is None else T_B, m, normalize, p)
    if T_B is None:
        i, j = np.indices(D.shape)
        D[np.abs(i - j) <= (-(-m // 4) if zone is None else zone)] = np.inf
    I = np.argmin(D, axis=1)
    P = D[np.arange(len(D)), I]
    I[~np.isfinite(P)] = -1
    return P, I, D


def exact_left_right(T, m, normalize=True, zone=None):
    """((left_P, left_I), (right_P, right_I)): the exact nearest windows among
    earlier and among later windows outside the zone, ties to the smallest
    index, and the distance matrix they were taken from."""
    _, _, D = exact_profile(T, m, normalize=normalize, zone=zone)
    i, j = np.indices(D.shape)
    sides = []
    for later in (False, True):
        side = np.where((j > i) == later, D, np.inf)
        I = np.argmin(side, axis=1)
        P = side[np.arange(len(side)), I]
        I[~np.isfinite(P)] = -1
        sides.append((P, I))
    return sides, D


def real_series(name):
    """Real series shipped inside statsmodels: weekly CO2 at Mauna Loa (the
    first 700 weeks, with the data set's own gaps, NaN), yearly sunspot
    activity (small integers, so exact repeats and ties), and the ten columns
    of the RAND health insurance survey (randhie; the first 700 rows: person
    by person and year by year, most columns a few values repeated for
    years, so windows that repeat exactly by the hundred)."""
    import statsmodels.api as sm

    if name == "co2":
        return sm.datasets.co2.load_pandas().data["co2"].to_numpy()[:700]
    if name == "sunspots":
        return sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()
    if name == "randhie":
        frame = sm.datasets.randhie.load_pandas().data
        return [frame[c].to_numpy(dtype=float)[:700] for c in frame.columns]
    raise ValueError(name)


def exact_multi_profile(series, m, include=(), discords=False, normalize=True, p=2.0, zone=None, constant=None):
    """(P, I, means): the multidimensional profile by brute force over all
    pairs from exact_distances, and means[k] the (k+1)-dimensional distance
    of every pair (zone set to inf). Per pair the included dimensions come
    first, each group sorted (largest first with discords); a gap sorts last
    and makes every mean that includes it inf."""
    d = len(series)
    order = list(include) + [k for k in range(d) if k not in include]
    rules = [None] * d if constant is None else constant
    D = np.stack([with_constant_rule(exact_distances(series[k], series[k], m, normalize, p), m, rules[k], rules[k])
                  if rules[k] is not None else exact_distances(series[k], series[k], m, normalize, p) for k in order])
    keys = np.where(np.isinf(D), np.inf, -D if discords else D)
    g = len(include)
    keys = np.concatenate([np.sort(keys[:g], axis=0), np.sort(keys[g:], axis=0)])
    sums = np.cumsum(keys, axis=0)
    with np.errstate(invalid="ignore"):
        means = np.where(np.isinf(sums), np.inf, (-sums if discords else sums) / np.arange(1, d + 1)[:, None, None])
    i, j = np.indices(D.shape[1:])
    means[:, np.abs(i - j) <= (-(-m // 4) if zone is None else zone)] = np.inf
    I = np.argmin(means, axis=2)
    P = np.take_along_axis(means, I[:, :, None], axis=2)[:, :, 0]
    I[~np.isfinite(P)] = -1
    return P, I, means
