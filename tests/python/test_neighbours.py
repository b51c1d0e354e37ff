"""The k nearest windows of every window against an extended-precision brute force."""

import numpy as np
import pytest

import velorin
from helpers import exact_distances, random_walk, real_series


def brute_knn(T, m, k, T_B=None, normalize=True):
    D = exact_distances(T, T if T_B is None else T_B, m, normalize)
    if T_B is None:
        i, j = np.indices(D.shape)
        D[np.abs(i - j) <= -(-m // 4)] = np.inf
    order = np.argsort(D, axis=1, kind="stable")[:, :k]
    P = np.take_along_axis(D, order, axis=1)
    order[~np.isfinite(P)] = -1
    return P, order, D


def series_with_everything(n, seed):
    T = random_walk(n, seed)
    T[n // 4 : n // 4 + 6] = np.nan       # a gap
    T[n // 2 : n // 2 + 40] = -3.0        # a flat stretch
    T[3 * n // 4 : 3 * n // 4 + 30] = T[40:70]  # an exact repeat
    return T


@pytest.mark.parametrize("normalize", [True, False])
@pytest.mark.parametrize("ab", [False, True])
def test_the_k_nearest_match_the_brute_force(normalize, ab):
    T = series_with_everything(400, 1)
    T_B = series_with_everything(250, 2) + 1e4 if ab else None
    P, I = velorin.matrix_profile(T, 20, T_B, normalize=normalize, index=True, k=5)
    P_ref, I_ref, D = brute_knn(T, 20, 5, T_B, normalize)
    finite = np.isfinite(P_ref)
    np.testing.assert_array_equal(np.isfinite(P), finite)
    np.testing.assert_allclose(P[finite], P_ref[finite], rtol=1e-12, atol=1e-12)
    rows = np.nonzero(finite)[0]
    chosen = D[rows, I[finite]]  # each partner is as near as the reference says
    np.testing.assert_allclose(chosen, P_ref[finite], rtol=1e-12, atol=1e-12)
    assert (I == I_ref).mean() > 0.99
    np.testing.assert_array_equal(I[~finite], -1)


def test_real_data_with_ties_and_the_same_bits_on_any_blocking():
    T = real_series("sunspots")  # small integers: exact repeats and ties
    first = velorin.matrix_profile(T, 12, index=True, k=3, threads=1)
    P_ref, I_ref, _ = brute_knn(T, 12, 3)
    np.testing.assert_allclose(first[0], P_ref, rtol=1e-12, atol=1e-12)
    for threads, tile_size in ((2, 16), (1, 100)):
        other = velorin.matrix_profile(T, 12, index=True, k=3, threads=threads, tile_size=tile_size)
        assert other[0].tobytes() == first[0].tobytes() and np.array_equal(other[1], first[1])


@pytest.mark.parametrize("normalize", [True, False])
def test_a_survey_column_of_two_values_held_for_years(normalize):
    # Every window ties with hundreds of others: the lists' overflow is
    # settled from the windows as the walk goes, with the same results.
    pytest.importorskip("statsmodels")
    T = real_series("randhie")[7]  # hlthg: 0 or 1, the same for years
    P, I = velorin.matrix_profile(T, 8, normalize=normalize, index=True, k=3, threads=1)
    P_ref, I_ref, D = brute_knn(T, 8, 3, normalize=normalize)
    np.testing.assert_allclose(P, P_ref, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(D[np.arange(len(T) - 7)[:, None], I], P_ref, rtol=1e-12, atol=1e-12)
    assert (I == I_ref).mean() > 0.99
    other = velorin.matrix_profile(T, 8, normalize=normalize, index=True, k=3, threads=2, tile_size=64)
    assert other[0].tobytes() == P.tobytes() and np.array_equal(other[1], I)


def test_k_of_one_keeps_the_shapes_and_bad_k_is_refused():
    T = random_walk(300, 3)
    P1 = velorin.matrix_profile(T, 20, k=1)
    assert P1.shape == (281,)
    P3 = velorin.matrix_profile(T, 20, k=3)
    assert P3.shape == (281, 3) and np.array_equal(P3[:, 0], P1)
    for bad, error in ((0, ValueError), (1.5, TypeError)):
        with pytest.raises(error, match="k must"):
            velorin.matrix_profile(T, 20, k=bad)
    with pytest.raises(ValueError, match="cannot be combined with left_right or approximate"):
        velorin.matrix_profile(T, 20, k=2, left_right=True)
