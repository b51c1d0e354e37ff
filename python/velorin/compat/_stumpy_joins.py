"""STUMPY's joins on velorin's: stump, stumped, aamp, aamped and the multidimensional ones.

Every distance and partner is velorin's exact one (the true nearest window
under the direct distance, ties to the smaller index), at any offset of the
series.
"""

from __future__ import annotations

from typing import Any

import numpy as np

from .. import _checks as checks
from .._multi import multi_profile
from .._profile import matrix_profile
from ._mparray import mparray
from ._stumpy_common import excl_zone, is_self_join

CONSTANT_RULE = ("velorin's rule for constant windows (all values equal) applies here; stump, scrump, stimp, mstump, "
                 "mmotifs, subspace, mdl, mpdist, ostinato, mass, match and motifs take a rule of one's own, as "
                 "velorin's matrix_profile(constant=) does")


def zone_options(m: int) -> dict[str, Any]:
    """The exclusion zone as an argument, when the settings change it."""
    zone = excl_zone(m)
    return {} if zone == checks.exclusion_half_width(m) else {"exclusion_zone": zone}


def join(T_A: Any, m: int, T_B: Any, ignore_trivial: bool, normalize: bool, p: float, k: int,
         client: Any = None, constant: tuple[Any, Any] = (None, None)) -> mparray:
    """The (n, 2k + 2) result of a self- or AB-join; `constant`: the
    caller's constant windows of T_A and T_B (arrays or functions)."""
    k = int(k)
    if is_self_join(T_A, T_B, ignore_trivial):
        options: dict[str, Any] = dict(normalize=normalize, p=p, client=client, **zone_options(m))
        ruled = {} if constant[0] is None else {"constant": constant[0]}
        sides = matrix_profile(T_A, m, left_right=True, **options, **ruled)
        P, I = (sides.P, sides.I) if k == 1 else matrix_profile(T_A, m, index=True, k=k, **options, **ruled)
        return mparray(P, I, sides.left_I, sides.right_I, m, excl_zone(m))
    P, I = matrix_profile(T_A, m, T_B, normalize=normalize, p=p, index=True, k=k, client=client,
                          constant=constant[0], constant_B=constant[1])
    none = np.full(len(P), -1, dtype=np.int64)
    return mparray(P, I, none, none, m, excl_zone(m))


def stump(T_A: Any, m: int, T_B: Any = None, ignore_trivial: bool = True, normalize: bool = True,
          p: float = 2.0, k: int = 1, T_A_subseq_isconstant: Any = None,
          T_B_subseq_isconstant: Any = None) -> mparray:
    """The matrix profile of T_A (a self-join), or of T_A against T_B.

    Returns the (n - m + 1, 2k + 2) object array of STUMPY: k columns of
    distances (nearest first), k of indices, then the left and right
    nearest indices (-1 in an AB-join). Constant windows follow velorin's
    rule: two are at distance 0, a constant and any other at sqrt(m);
    `T_A_subseq_isconstant` and `T_B_subseq_isconstant` (boolean arrays, or
    functions of (T, m) returning them) mark more windows constant.

    See Also
    --------
    velorin.matrix_profile : The same join, with velorin's arguments.
    """
    return join(T_A, m, T_B, ignore_trivial, normalize, p, k, constant=(T_A_subseq_isconstant,
                                                                       T_B_subseq_isconstant))


def stumped(client: Any, T_A: Any, m: int, T_B: Any = None, ignore_trivial: bool = True, normalize: bool = True,
            p: float = 2.0, k: int = 1, T_A_subseq_isconstant: Any = None,
            T_B_subseq_isconstant: Any = None) -> mparray:
    """`stump` on a dask cluster (``client``: a dask.distributed.Client)."""
    return join(T_A, m, T_B, ignore_trivial, normalize, p, k, client, (T_A_subseq_isconstant, T_B_subseq_isconstant))


def aamp(T_A: Any, m: int, T_B: Any = None, ignore_trivial: bool = True, p: float = 2.0, k: int = 1) -> mparray:
    """`stump` with raw (not z-normalized) distances of exponent p."""
    return join(T_A, m, T_B, ignore_trivial, False, p, k)


def aamped(client: Any, T_A: Any, m: int, T_B: Any = None, ignore_trivial: bool = True, p: float = 2.0,
           k: int = 1) -> mparray:
    """`aamp` on a dask cluster."""
    return join(T_A, m, T_B, ignore_trivial, False, p, k, client)


def mstump(T: Any, m: int, include: Any = None, discords: bool = False, normalize: bool = True, p: float = 2.0,
           T_subseq_isconstant: Any = None) -> tuple[np.ndarray, np.ndarray]:
    """The multidimensional profile (P, I), each of shape (d, n - m + 1):
    row k is the (k + 1)-dimensional profile, the mean of the k + 1 smallest
    per-dimension distances. `T_subseq_isconstant`: a (d, windows) boolean
    array, one rule per dimension, or a function applied to each."""
    result = multi_profile(T, m, include=include, discords=discords, normalize=normalize, p=p, **zone_options(m),
                           constant=T_subseq_isconstant)
    return result.P, result.I


def mstumped(client: Any, T: Any, m: int, include: Any = None, discords: bool = False, normalize: bool = True,
             p: float = 2.0, T_subseq_isconstant: Any = None) -> tuple[np.ndarray, np.ndarray]:
    """`mstump` on a dask cluster."""
    result = multi_profile(T, m, include=include, discords=discords, normalize=normalize, p=p, client=client,
                           **zone_options(m), constant=T_subseq_isconstant)
    return result.P, result.I


def maamp(T: Any, m: int, include: Any = None, discords: bool = False, p: float = 2.0) -> tuple[np.ndarray, np.ndarray]:
    """`mstump` with raw distances."""
    return mstump(T, m, include, discords, False, p)


def maamped(client: Any, T: Any, m: int, include: Any = None, discords: bool = False,
            p: float = 2.0) -> tuple[np.ndarray, np.ndarray]:
    """`mstumped` with raw distances."""
    return mstumped(client, T, m, include, discords, False, p)
