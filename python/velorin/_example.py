"""The built-in example series of the demo and the command line."""

from __future__ import annotations

import numpy as np

from ._arrays import FloatArray

EXAMPLE_WINDOW = 100
MOTIF_STARTS = (8_000, 27_000)
ANOMALY_START = 18_000


def example_series(n: int = 40_000, m: int = EXAMPLE_WINDOW, seed: int = 7) -> FloatArray:
    """The built-in example series.

    Parameters
    ----------
    n : int, default 40000
        Its length.
    m : int, default 100
        The length of the planted shape and half that of the burst.
    seed : int, default 7
        The random generator's seed; the series is the same for the same seed.

    Returns
    -------
    ndarray of float64
        A noisy random walk with one shape planted twice (at 8,000 and 27,000)
        and a burst of noise (at 18,000).

    Examples
    --------
    >>> import velorin
    >>> len(velorin.example_series())
    40000
    """
    rng = np.random.default_rng(seed)
    T = np.cumsum(rng.standard_normal(n)) * 0.1 + rng.standard_normal(n) * 0.05
    t = np.linspace(0, 1, m)
    shape = 3 * np.sin(6 * np.pi * t) * np.exp(-3 * t)
    for start in MOTIF_STARTS:
        T[start : start + m] = T[start] + shape + rng.standard_normal(m) * 0.05
    T[ANOMALY_START : ANOMALY_START + m // 2] += rng.standard_normal(m // 2) * 4
    return T
