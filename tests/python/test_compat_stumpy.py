import math
import warnings

import numpy as np
import pytest

import velorin
import velorin.compat.stumpy as stumpy
from helpers import exact_distances, exact_left_right, exact_profile, random_walk, real_series


def planted(n=1200, m=40, starts=(100, 500, 900), seed=3):
    rng = np.random.default_rng(seed)
    T = np.cumsum(rng.standard_normal(n)) * 0.1
    shape = np.sin(np.linspace(0, 4 * np.pi, m)) * 3
    for start in starts:
        T[start : start + m] = T[start] + shape + rng.standard_normal(m) * 0.01
    return T


@pytest.fixture
def denominator():
    yield stumpy.config
    stumpy.config.STUMPY_EXCL_ZONE_DENOM = 4


def test_stump_columns_are_the_exact_profile_and_its_sides():
    T, m = random_walk(400, 5, offset=1e6), 16
    (left, right), _ = exact_left_right(T, m)
    P, I, D = exact_profile(T, m)
    out = stumpy.stump(T, m)
    assert out.shape == (len(P), 4) and out.dtype == object
    np.testing.assert_allclose(out[:, 0].astype(float), P, atol=1e-9)
    for column, want in ((1, I), (2, left[1]), (3, right[1])):
        np.testing.assert_array_equal(out[:, column].astype(np.int64), want)
    np.testing.assert_array_equal(out.I_, I)
    assert out.P_.dtype == np.float64 and out.left_I_.dtype == np.int64
    top = stumpy.stump(T, m, k=3)
    assert top.shape == (len(P), 8) and top.P_.shape == (len(P), 3)
    np.testing.assert_allclose(top.P_, np.sort(D, axis=1)[:, :3], atol=1e-9)
    np.testing.assert_array_equal(top.right_I_, right[1])
    raw = stumpy.aamp(T, m, p=1.0)
    np.testing.assert_allclose(raw.P_, exact_profile(T, m, normalize=False, p=1.0)[0], rtol=1e-12)


def test_a_constant_window_rule_of_ones_own_is_velorins():
    T, U, m = random_walk(300, 3), random_walk(200, 4), 12
    def quiet(a, w):  # STUMPY's form of a rule: a function of the series and the window
        spread = np.array([np.std(a[i : i + w]) for i in range(len(a) - w + 1)])
        return spread <= np.quantile(spread, 0.2)

    mask = quiet(T, m)
    assert 0 < mask.sum() < len(mask)
    out = stumpy.stump(T, m, T_A_subseq_isconstant=quiet)
    sides = velorin.matrix_profile(T, m, left_right=True, constant=mask)
    np.testing.assert_array_equal(out.P_, sides.P)
    approx = stumpy.scrump(T, m, T_A_subseq_isconstant=quiet)
    approx.update()
    np.testing.assert_array_equal(approx.P_, sides.P)
    np.testing.assert_array_equal(stumpy.prescrump(T, m, T_A_subseq_isconstant=mask)[0], sides.P)
    A, B = T[:150], U
    want = np.sort(np.concatenate([velorin.matrix_profile(A, m, B, constant=quiet, constant_B=quiet),
                                   velorin.matrix_profile(B, m, A, constant=quiet, constant_B=quiet)]))
    rank = int(np.ceil(0.05 * (len(A) + len(B))))
    assert stumpy.mpdist(A, B, m, T_A_subseq_isconstant=quiet, T_B_subseq_isconstant=quiet) == want[rank]
    Tm = np.vstack([T, np.roll(T, 5)])
    np.testing.assert_array_equal(stumpy.mstump(Tm, m, T_subseq_isconstant=quiet)[0],
                                  velorin.multi_profile(Tm, m, constant=quiet).P)
    top = stumpy.stump(T, m, k=3, T_A_subseq_isconstant=mask)
    np.testing.assert_array_equal(top.P_, velorin.matrix_profile(T, m, k=3, constant=mask))
    np.testing.assert_array_equal(out.left_I_, sides.left_I)
    ab = stumpy.stump(T, m, U, ignore_trivial=False, T_A_subseq_isconstant=mask, T_B_subseq_isconstant=quiet)
    np.testing.assert_array_equal(ab.P_, velorin.matrix_profile(T, m, U, constant=mask, constant_B=quiet(U, m)))
    D = stumpy.mass(T[:m], U, T_subseq_isconstant=quiet, Q_subseq_isconstant=True)
    flat = quiet(U, m)
    assert (D[flat] == 0).all() and (D[~flat] == np.sqrt(m)).all()
    found = velorin.consensus_motif([T, U], m, constant=quiet)
    assert stumpy.ostinato([T, U], m, Ts_subseq_isconstant=[quiet, quiet]) == (found.radius, found.series,
                                                                                 found.index)
    i, j = np.flatnonzero(mask)[[0, -1]]
    assert stumpy.subspace(Tm, m, i, j, 1, T_subseq_isconstant=[mask, None]).tolist() == velorin.subspace(
        Tm, m, i, j, 1, constant=[mask, None]).tolist()
    motif_D, motif_I = stumpy.motifs(T, out.P_, max_distance=np.sqrt(m) / 2, T_subseq_isconstant=quiet)
    # Under the rule the flat windows are each other's exact repeats: the motif and its set.
    assert mask[motif_I[0, 0]] and (motif_D[0][mask[motif_I[0]]] == 0).all()


def test_stump_tells_self_joins_from_ab_joins_as_stumpy_does():
    T, U, m = random_walk(300, 1), random_walk(200, 2), 12
    ab = stumpy.stump(T, m, U, ignore_trivial=False)
    np.testing.assert_allclose(ab.P_, exact_profile(T, m, U)[0], atol=1e-9)
    assert (ab.left_I_ == -1).all() and (ab.right_I_ == -1).all()
    same = stumpy.stump(T, m, T.copy())  # T_B equal to T_A with ignore_trivial: a self-join
    np.testing.assert_array_equal(same.I_, stumpy.stump(T, m).I_)
    with pytest.warns(UserWarning, match="implies an AB-join"):
        warned = stumpy.stump(T, m, U)
    np.testing.assert_array_equal(warned.I_, ab.I_)
    itself = stumpy.stump(T, m, T, ignore_trivial=False)  # every window its own match
    assert (itself.P_ == 0).all()


def test_match_takes_stumpys_threshold_zones_and_limits():
    T, m = planted(), 40
    Q = T[500:540]
    D = exact_distances(Q, T, m)[0]
    found = stumpy.match(Q, T, max_distance=1.0)
    assert found.dtype == object and found[:, 1].astype(int).tolist() == [500, 100, 900]
    np.testing.assert_allclose(found[:, 0].astype(float), D[[500, 100, 900]], atol=1e-9)
    assert stumpy.match(Q, T, max_distance=1.0, max_matches=2)[:, 1].tolist() == [500, 100]
    # The default threshold: max(mean - 2 std, min) of the distance profile.
    level = max(np.mean(D) - 2 * np.std(D), np.min(D))
    default = stumpy.match(Q, T)[:, 0].astype(float)
    assert (default <= level + 1e-8).all() and len(default) >= 1
    seen = []
    stumpy.match(Q, T, max_distance=lambda d: seen.append(d.copy()) or 0.5)
    np.testing.assert_allclose(seen[0], D, atol=1e-9)
    # atol widens the limit: a limit just below a match's distance still takes it.
    just_below = float(D[100]) - 1e-10
    assert 100 in stumpy.match(Q, T, max_distance=just_below, atol=1e-9)[:, 1]
    assert 100 not in stumpy.match(Q, T, max_distance=just_below, atol=0.0)[:, 1]
    assert stumpy.match(Q, T, max_distance=-1.0).shape == (0, 2)
    np.testing.assert_allclose(stumpy.mass(Q, T), D, atol=1e-9)
    assert stumpy.mass(T[100:140] + 1e-3, T, query_idx=100)[100] == 0.0


def test_motifs_follow_the_neighbour_cutoff_and_padding_rules():
    T, m = planted(), 40
    P = stumpy.stump(T, m).P_
    D, I = stumpy.motifs(T, P, max_distance=1.0, max_motifs=2)
    assert I.shape[0] == 1 and sorted(I[0][I[0] >= 0].tolist()) == [100, 500, 900]
    assert I[0, 0] == int(np.argmin(P))  # the first match is the motif itself
    assert D[0, 0] == 0.0
    # Three matches with itself: not more than min_neighbors=3.
    assert stumpy.motifs(T, P, min_neighbors=3, max_distance=1.0)[1].shape == (0, 0)
    assert stumpy.motifs(T, P, cutoff=float(P.min()) / 2, max_distance=1.0)[1].shape == (0, 0)
    D, I = stumpy.motifs(T, P, max_distance=1.0, max_matches=2)
    assert I.shape == (1, 2)
    loose_D, loose_I = stumpy.motifs(T, P, max_distance=30.0, max_matches=5, max_motifs=3)
    assert loose_I.shape[1] == 5 and (np.isnan(loose_D) == (loose_I == -1)).all()


def test_exclusion_zone_denominator_is_honoured(denominator):
    T, m = random_walk(300, 9), 20
    wide = stumpy.match(T[100:120], T, max_distance=30.0)[:, 1].astype(int)
    denominator.STUMPY_EXCL_ZONE_DENOM = 20  # a zone of ceil(20 / 20) = 1 point
    narrow = stumpy.match(T[100:120], T, max_distance=30.0)[:, 1].astype(int)
    assert len(narrow) > len(wide) and np.min(np.diff(np.sort(narrow))) == 2
    P, I, _ = exact_profile(T, m, zone=1)
    out = stumpy.stump(T, m)
    np.testing.assert_allclose(out.P_, P, atol=1e-9)
    np.testing.assert_array_equal(out.I_, I)
    assert (np.abs(out.right_I_ - np.arange(len(P)))[out.right_I_ >= 0] > 1).all()


def test_mpdist_takes_stumpys_rank():
    A, B, m = random_walk(150, 7), random_walk(130, 8), 10
    joined = np.sort(np.concatenate([exact_profile(A, m, B)[0], exact_profile(B, m, A)[0]]))
    rank = math.ceil(0.05 * (len(A) + len(B)))
    assert stumpy.mpdist(A, B, m) == pytest.approx(joined[rank], abs=1e-9)
    assert stumpy.mpdist(A, B, m, k=3) == pytest.approx(joined[3], abs=1e-9)
    assert stumpy.mpdist(A, B, m, percentage=1.0) == pytest.approx(joined[-1], abs=1e-9)
    assert velorin.mpdist(A, B, m) == pytest.approx(joined[rank - 1], abs=1e-9)  # velorin's own rank


def test_fluss_finds_the_change_and_chains_cover_every_window():
    rng = np.random.default_rng(2)
    m = 20
    T = np.concatenate([np.sin(np.arange(1500) / 3), np.sign(np.sin(np.arange(1500) / 7))]) + \
        0.05 * rng.standard_normal(3000)
    out = stumpy.stump(T, m)
    cac, regimes = stumpy.fluss(out[:, 1], L=m, n_regimes=3, excl_factor=1)
    assert len(regimes) == 2 and abs(int(regimes[0]) - 1500) < m
    assert abs(int(regimes[1]) - int(regimes[0])) >= m  # outside the first's zone
    flat = stumpy.fluss(out.I_, m, 2, custom_iac=np.full(len(cac), 1e9))[0]
    assert (flat[m * 5 : -m * 5] < 1e-3).all() and (flat[: m * 5] == 1).all()

    spots = real_series("sunspots")
    out = stumpy.stump(spots, 10)
    chains, longest = stumpy.allc(out[:, 2], out[:, 3])
    members = np.sort(np.concatenate(chains))
    np.testing.assert_array_equal(members, np.arange(len(out)))  # one-window chains included
    assert len(longest) == max(map(len, chains))
    np.testing.assert_array_equal(longest, velorin.chains(spots, 10).longest)
    anchored = stumpy.atsc(out.left_I_, out.right_I_, int(longest[0]))
    np.testing.assert_array_equal(anchored, longest)
    for a, b in zip(anchored[:-1], anchored[1:]):
        assert out.right_I_[a] == b and out.left_I_[b] == a


def test_streams_count_indices_from_the_start_and_stay_exact():
    T, m = random_walk(600, 4), 20
    stream = stumpy.stumpi(T[:400], m)  # egress by default
    for t in T[400:450]:
        stream.update(t)
    np.testing.assert_array_equal(stream.T_, T[50:450])
    P, I = velorin.matrix_profile(stream.T_, m, index=True)
    np.testing.assert_array_equal(stream.P_, P)
    np.testing.assert_array_equal(stream.I_, I + 50)
    growing = stumpy.aampi(T[:400], m, egress=False)
    growing.update(T[400])
    np.testing.assert_array_equal(growing.I_, velorin.matrix_profile(T[:401], m, normalize=False, index=True)[1])

    exact = stumpy.stump(T, m).P_
    approx = stumpy.scrump(T, m, percentage=0.02, pre_scrump=True, seed=1)
    approx.update()
    assert (approx.P_ >= exact).all()
    for _ in range(60):
        approx.update()
    np.testing.assert_array_equal(approx.P_, exact)
    assert (stumpy.prescrump(T, m)[0] >= exact).all()

    old = T[:400]
    floss = stumpy.floss(stumpy.stump(old, m), old, m, L=m, excl_factor=1)
    for t in T[400:420]:
        floss.update(t)
    right_I = velorin.matrix_profile(T[20:420], m, left_right=True).right_I
    np.testing.assert_array_equal(floss.cac_1d_, velorin.arc_curve(right_I, m, edge=1, right_only=True))


def test_multidimensional_and_consensus_calls_are_velorins():
    series = real_series("randhie")[:3]
    T = np.vstack(series)
    P, I = stumpy.mstump(T, 8, include=[1])
    want = velorin.multi_profile(T, 8, include=[1])
    np.testing.assert_array_equal(P, want.P)
    motif = int(np.argmin(np.where(np.isfinite(P[1]), P[1], np.inf)))
    np.testing.assert_array_equal(stumpy.subspace(T, 8, motif, int(I[1, motif]), 1, include=[1]),
                                  velorin.subspace(T, 8, motif, int(I[1, motif]), 1, include=[1]))
    bits, spaces = stumpy.mdl(T, 8, motif, int(I[1, motif]))
    assert len(bits) == 3 and [len(s) for s in spaces] == [1, 2, 3]
    Ts = [random_walk(300, s) for s in (1, 2, 3)]
    found = velorin.consensus_motif(Ts, 20)
    assert stumpy.ostinato(Ts, 20) == (found.radius, found.series, found.index)
    pieces, indices, profiles, fractions, areas, regimes = stumpy.snippets(real_series("sunspots"), 30, 2)
    assert pieces.shape == (2, 30) and fractions.sum() == pytest.approx(1.0)
    assert areas[1] <= areas[0] and regimes.shape[1] == 3


def test_mmotifs_sets_follow_stumpys_match_rules():
    rng = np.random.default_rng(4)
    T = np.cumsum(rng.standard_normal((4, 1500)), axis=1)
    for q in (1, 3):
        T[q, 1000:1040] = T[q, 300:340] + 0.01 * rng.standard_normal(40)
    P, I = stumpy.mstump(T, 40)
    D, I_, spaces, bits = stumpy.mmotifs(T, P, I, max_matches=4)
    assert D.shape == I_.shape == (1, 4) and sorted(spaces[0].tolist()) == [1, 3] and len(bits[0]) == 4
    # The set: the nearest windows of the mean profile over the motif's
    # dimensions, each outside the zones (ceil(m / 4)) of those before it,
    # while within max(mean - 2 std, min).
    mean = np.mean([exact_distances(T[q, 300:340], T[q], 40)[0] for q in (1, 3)], axis=0)
    mean[300] = 0.0
    limit, want, left = max(np.mean(mean) - 2 * np.std(mean), np.min(mean)), [], mean.copy()
    while len(want) < 4 and np.min(left) <= limit + 1e-8:
        want.append(int(np.argmin(left)))
        left[max(0, want[-1] - 10) : want[-1] + 11] = np.inf
    assert I_[0, : len(want)].tolist() == want and want[:2] == [300, 1000]
    np.testing.assert_allclose(D[0, : len(want)], mean[want], atol=1e-9)
    fixed = stumpy.mmotifs(T, P, I, k=2, max_matches=3, max_distance=1e9)
    assert len(fixed[2][0]) == 3 and fixed[1].shape == (1, 3)


@pytest.mark.parametrize("call,message", [
    (lambda T: stumpy.stumpi(T, 10, T_subseq_isconstant_func=np.std), "T_subseq_isconstant_func"),
    (lambda T: stumpy.gpu_stump(T, 10), "call stump"),
    (lambda T: stumpy.stumpi(T, 10, k=2), "k > 1"),
    (lambda T: stumpy.mdl(np.vstack([T, T]), 10, 0, 50, discretize_func=np.round), "discretize_func"),
])
def test_what_velorin_cannot_back_is_refused_by_name(call, message):
    with pytest.raises(NotImplementedError, match=message):
        call(random_walk(100, 1))


def test_a_notebooks_calls_run_without_warnings():
    T, m = planted(), 40
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out = stumpy.stump(T, m)
        stumpy.motifs(T, out[:, 0], max_distance=1.0)
        stumpy.prescrump(T, m)
        stumpy.fluss(out[:, 1], m, 2)


def test_stimp_orders_lengths_breadth_first_and_builds_stumpys_image():
    T = random_walk(120, 4, offset=1e6)
    assert stumpy.stimp(T[:7]).M_.tolist() == [4, 3]  # the longest length leaves window 0 a partner
    assert stumpy.stimp(T[:20]).M_.max() == 15
    pan = stumpy.stimp(T, min_m=5, max_m=12, percentage=1.0)
    assert pan.M_.tolist() == [9, 7, 11, 6, 8, 10, 12, 5]
    pan.update()
    pan.update()  # lengths 9 and 7
    for m, row in zip(pan.M_, pan.P_):
        expected = exact_profile(T, m)[0] if m in (9, 7) else np.full(len(T) - m + 1, np.inf)
        np.testing.assert_allclose(row, expected, rtol=1e-10, atol=1e-10)
    raw = pan.pan(normalize=False, contrast=False, binary=False, clip=False)
    image = pan.pan(contrast=False, binary=False, clip=False)
    lengths = np.arange(5, 13)
    seven, nine = exact_profile(T, 7)[0], exact_profile(T, 9)[0]
    # A length not computed repeats the next longer computed one; 10-12 have none, and like the points past a
    # length's last window they take the largest finite value.
    for m, source, own in [(5, seven, 7), (7, seven, 7), (8, nine, 9), (9, nine, 9)]:
        r = m - 5
        np.testing.assert_allclose(raw[r, : len(source)], source, rtol=1e-10)
        np.testing.assert_allclose(image[r, : len(source)], source / (2 * math.sqrt(own)), rtol=1e-10)
    assert np.all(raw[lengths >= 10] == raw[np.isfinite(raw)].max())
    assert np.all(image[3, len(T) - 7 :] == image.max())
    # The contrast keeps the threshold's cut: the binary image is the same with and without it.
    for threshold in (0.1, 0.2, 0.35):
        cut = np.where(image <= threshold, 0.0, 1.0)
        assert np.array_equal(pan.pan(threshold), cut)
        assert np.array_equal(pan.pan(threshold, contrast=False), cut)
        stretched = pan.pan(threshold, binary=False, clip=False)
        order = np.argsort(image, axis=None, kind="stable")
        assert np.all(np.diff(stretched.ravel()[order]) >= 0)
        assert np.all(np.abs(stretched - threshold) >= np.abs(image - threshold) - 1e-15)
    assert np.array_equal(pan.PAN_, pan.pan())
    approximate = stumpy.stimp(T, min_m=30, max_m=30, percentage=0.05)
    approximate.update()
    assert np.all(approximate.P_[0] >= exact_profile(T, 30)[0] - 1e-9)
    raw_pan = stumpy.aamp_stimp(T, min_m=10, max_m=10, percentage=1.0)
    raw_pan.update()
    scaled = raw_pan.pan(contrast=False, binary=False, clip=False)[0, : len(T) - 9]
    np.testing.assert_allclose(scaled, exact_profile(T, 10, normalize=False)[0] / (math.sqrt(10) * np.ptp(T)))
