"""Distance profiles: the one routine every analysis measures distances with."""

from __future__ import annotations

import math
from typing import Any

import numpy as np

from . import _backend as backend, _checks as checks, _scaling as scaling
from ._arrays import FloatArray, SeriesLike
from ._windows import CONSTANT


def distance_profile(Q: SeriesLike, T: SeriesLike, normalize: bool = True, p: float = 2.0,
                     constant: Any = None, query_constant: bool | None = None) -> FloatArray:
    """Distances from the query Q to every window of T of the same length.

    Parameters
    ----------
    Q : array_like
        The query; its length is the window length.
    T : array_like
        The series.
    normalize : bool, default True
        z-normalized distances (False: raw ones).
    p : float, default 2
        The exponent of raw distances (2 Euclidean, 1 Manhattan; any finite
        p >= 1), with ``normalize=False`` only.
    constant : array_like of bool or callable, optional
        Windows of T to treat as constant besides those whose values are all
        equal, as in `matrix_profile`.
    query_constant : bool, optional
        Treat Q as constant (default: when its values are all equal).

    Returns
    -------
    ndarray of float64
        ``len(T) - len(Q) + 1`` distances.

    Raises
    ------
    ValueError
        For a Q longer than T, or too short for z-normalized distances.

    Notes
    -----
    Each distance is computed straight from the two windows, so an exact repeat
    of Q reads exactly 0, and the rules of `matrix_profile` apply: constant
    windows are at distance 0 from each other and sqrt(m) from any other
    (z-normalized), and a window holding NaN or inf reads inf (every window does
    when Q holds one).

    See Also
    --------
    match : The windows nearest a query, apart from each other.
    matrix_profile : Every window against every other.

    Examples
    --------
    >>> import numpy as np, velorin
    >>> T = np.array([0.0, 1, 2, 1, 0, 1, 2, 1, 0])
    >>> velorin.distance_profile(T[:3], T).round(3).tolist()  # a rise, a peak, a fall
    [0.0, 2.449, 3.464, 2.449, 0.0, 2.449, 3.464]
    """
    Q, T = checks.series(Q, "Q"), checks.series(T)
    m = checks.window(len(Q), ("T", T), normalize=normalize)
    p = checks.exponent(p, normalize)
    mask = checks.constant_rule(constant, T, m, bool(normalize))
    if query_constant is not None and not normalize:
        raise ValueError("query_constant applies to z-normalized distances")
    query, series, exponent = scaling.for_join(Q, T, bool(normalize))
    D = scaling.unscaled(backend.ready().distance_profile(query, series, bool(normalize), p), exponent)
    if mask is None and not query_constant:
        return D
    return apply_constant_rule(D, query, series, m, mask, bool(query_constant))


def apply_constant_rule(D: FloatArray, Q: FloatArray, T: Any, m: int, mask: Any, query_constant: bool,
                        shapeless: Any = None) -> FloatArray:
    """A z-normalized distance profile under a caller's constant windows
    (`mask`, and Q with `query_constant`): a pair with a constant window
    reads 0 when both are constant, else sqrt(m); gaps stay inf.

    The kernel has applied the rule to windows without a shape already, so
    T's own such windows (`shapeless`, computed here when not given) are
    needed only for a query that the caller alone calls constant."""
    v = backend.ready()
    own_shapeless = bool(v.window_statistics(Q, m)[2][0] == CONSTANT)  # one window: cheap
    own = own_shapeless or query_constant
    theirs = np.zeros(len(D), dtype=bool) if mask is None else np.array(mask, dtype=bool)
    if own and not own_shapeless:
        theirs |= (v.window_statistics(T, m)[2] == CONSTANT) if shapeless is None else shapeless
    D = np.array(D)
    ruled = np.isfinite(D) & (theirs | own)
    D[ruled] = np.where(theirs[ruled] & own, 0.0, math.sqrt(m))
    return D


def pair_distances(T: FloatArray, m: int, windows: Any, partners: Any, normalize: bool,
                   p: float = 2.0) -> FloatArray:
    """Distances between windows[p] and partners[p] of T (checked, float64),
    by the rules of distance_profile, at T's scale."""
    (T_scaled, _, exponent) = scaling.for_join(T, None, bool(normalize))
    found = backend.ready().pair_distances(T_scaled, T_scaled, np.asarray(windows, dtype=np.int64),
                                           np.asarray(partners, dtype=np.int64), m, bool(normalize), p)
    return scaling.unscaled(found, exponent)
