"""Series of any finite magnitude, computed at the magnitude the arithmetic
holds best.

A join squares deviations and sums them over a window: at 1e-160 those
squares are subnormal and lose their digits, at 1e160 they overflow. A series
far outside [2**-100, 2**100] is therefore multiplied by a power of two that
brings its largest finite value to [0.5, 1). That multiplication is exact,
and every later step scales with it, so the z-normalized profile is the
unscaled one to the bit wherever the unscaled arithmetic could hold it, and
raw distances come back multiplied by the inverse power, exactly. Inside the
range nothing is scaled, so ordinary data costs nothing.
"""

from __future__ import annotations

import math

import numpy as np

SAFE_EXPONENT = 100


def largest(values: np.ndarray) -> float:
    """The largest finite magnitude (0.0 for none)."""
    if len(values) == 1:
        x = abs(float(values[0]))
        return x if math.isfinite(x) else 0.0
    magnitudes = np.abs(values)
    top = float(magnitudes.max()) if magnitudes.size else 0.0
    if math.isfinite(top):
        return top
    finite = magnitudes[np.isfinite(magnitudes)]
    return float(finite.max()) if finite.size else 0.0


def in_range(magnitude: float) -> bool:
    """Whether a largest magnitude needs no scaling (0: nothing to scale)."""
    return magnitude == 0.0 or abs(math.frexp(magnitude)[1]) <= SAFE_EXPONENT


def exponent_of(*series: np.ndarray) -> int:
    """The power of two e to divide these series by (one for all): 0 when
    their largest finite magnitude lies within 2**+-SAFE_EXPONENT (or there
    is none), else the exponent that brings it to [0.5, 1)."""
    top = max((largest(values) for values in series), default=0.0)
    return 0 if in_range(top) else math.frexp(top)[1]


def scaled(values: np.ndarray, exponent: int) -> np.ndarray:
    """values / 2**exponent, exactly (a new array unless exponent is 0)."""
    return values if exponent == 0 else np.ldexp(values, -exponent)


def unscaled(distances: np.ndarray, exponent: int) -> np.ndarray:
    """Raw distances of scaled series back at the series' own scale, exactly
    (inf only where the true distance exceeds the largest double)."""
    return distances if exponent == 0 else np.ldexp(distances, exponent)


def for_join(T: np.ndarray, T_B: np.ndarray | None, normalize: bool) -> tuple[np.ndarray, np.ndarray | None, int]:
    """(T, T_B, exponent): the series as the join should see them, and the
    power of two raw distances must be multiplied by afterwards (0 for
    z-normalized ones, which do not depend on a series' scale: each series
    gets its own factor there, while raw distances compare values, so both
    series share one)."""
    if normalize:
        return scaled(T, exponent_of(T)), None if T_B is None else scaled(T_B, exponent_of(T_B)), 0
    exponent = exponent_of(T) if T_B is None else exponent_of(T, T_B)
    return scaled(T, exponent), None if T_B is None else scaled(T_B, exponent), exponent
