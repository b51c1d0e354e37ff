"""MPdist, snippets, consensus motifs and the pan matrix profile against brute
forces built from exact distances, on data with gaps and flat stretches."""

import math

import numpy as np
import pytest

import velorin
from helpers import exact_distances, exact_profile, quiet_windows, random_walk, shapeless_windows, with_constant_rule


def awkward(n, seed):
    T = random_walk(n, seed)
    T[n // 3 : n // 3 + 5] = np.nan
    T[n // 2 : n // 2 + 30] = 2.0
    return T


def brute_mpdist(A, B, m, percentage, normalize=True):
    D = exact_distances(A, B, m, normalize)
    joined = np.sort(np.concatenate([D.min(axis=1), D.min(axis=0)]))
    k = min(max(math.ceil(percentage * (len(A) + len(B))), 1), len(joined))
    return joined[k - 1]


@pytest.mark.parametrize("normalize", [True, False])
@pytest.mark.parametrize("percentage", [0.05, 0.3, 1.0])
def test_mpdist_matches_the_brute_force(normalize, percentage):
    A, B = awkward(240, 1), awkward(180, 2) + 100
    got = velorin.mpdist(A, B, 16, percentage, normalize=normalize)
    assert got == pytest.approx(brute_mpdist(A, B, 16, percentage, normalize), rel=1e-12, abs=1e-12)
    assert velorin.mpdist(A, A, 16) == 0.0  # every window meets itself


def test_the_mpdist_profile_is_mpdist_of_every_stretch():
    T, Q = awkward(300, 3), random_walk(60, 4)
    got = velorin.mpdist_profile(Q, T, 12, 0.1)
    want = [brute_mpdist(Q, T[i : i + 60], 12, 0.1) for i in range(len(T) - 59)]
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-12)
    with pytest.raises(ValueError, match="a query must be complete"):
        velorin.mpdist_profile(np.r_[Q[:10], np.nan, Q[11:]], T, 12)


def test_snippets_match_the_greedy_brute_force():
    T = awkward(600, 5)
    m, s = 60, 30
    pieces = len(T) // m
    D = np.array([[brute_mpdist(T[p * m : (p + 1) * m], T[i : i + m], s, 0.05) if np.isfinite(
        T[p * m : (p + 1) * m]).all() else np.inf for i in range(len(T) - m + 1)] for p in range(pieces)])
    covered = np.isfinite(D).any(axis=0)
    C = np.where(np.isfinite(D), D, D[np.isfinite(D)].max())[:, covered]
    chosen, least = [], np.full(C.shape[1], np.inf)
    for _ in range(3):
        areas = [np.minimum(least, C[p]).sum() if p not in chosen and np.isfinite(D[p]).any() else np.inf
                 for p in range(pieces)]
        chosen.append(int(np.argmin(areas)))
        least = np.minimum(least, C[chosen[-1]])
    found = velorin.snippets(T, m, k=3, percentage=0.5)
    assert [f.index for f in found] == [p * m for p in chosen]
    assert sum(f.fraction for f in found) == pytest.approx(1.0)
    np.testing.assert_allclose(found[0].profile, D[chosen[0]], rtol=1e-12, atol=1e-12)
    with pytest.raises(ValueError, match="fewer than the k = 20 snippets"):
        velorin.snippets(T, m, k=20)


def test_snippets_keep_memory_bounded_and_choose_as_if_every_piece_were_kept(monkeypatch):
    # 1,250 pieces of a 20,000-point series: all their profiles would take
    # 200 MB. Kept or computed again, passed over by the bound or measured,
    # the choice is the same to the bit.
    import importlib
    import tracemalloc

    snippets = importlib.import_module("velorin._snippets")
    T = awkward(20_000, 9)
    T[7000:9000] = np.sin(np.arange(2000) / 3)  # a regime that one snippet explains
    kept = velorin.snippets(T, 16, k=3)
    monkeypatch.setattr(snippets, "KEPT_PROFILE_BYTES", 0)
    tracemalloc.start()
    try:
        recomputed = velorin.snippets(T, 16, k=3)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 20 * 2**20
    assert [(f.index, f.fraction, f.regimes) for f in kept] == [(f.index, f.fraction, f.regimes) for f in recomputed]
    assert all(a.profile.tobytes() == b.profile.tobytes() for a, b in zip(kept, recomputed))
    # Every piece measured in every round, from all the profiles at once.
    D = np.array([velorin.mpdist_profile(T[p * 16 : (p + 1) * 16], T, 16) if np.isfinite(T[p * 16 : (p + 1) * 16]).all()
                  else np.full(len(T) - 15, np.inf) for p in range(len(T) // 16)])
    covered = np.isfinite(D).any(axis=0)
    C = np.where(np.isfinite(D), D, D[np.isfinite(D)].max())[:, covered]
    chosen, least = [], np.full(C.shape[1], np.inf)
    for _ in range(3):
        areas = [float(np.minimum(least, C[p]).sum()) if p not in chosen and np.isfinite(D[p]).any() else np.inf
                 for p in range(len(D))]
        chosen.append(int(np.argmin(areas)))
        least = np.minimum(least, C[chosen[-1]])
    assert [f.index for f in kept] == [16 * p for p in chosen]


@pytest.mark.parametrize("rule", [None, lambda T, m: quiet_windows(T, m, 0.3)], ids=["shapes", "a caller's rule"])
def test_the_consensus_motif_has_the_least_radius_of_all_windows(rule):
    collection = [awkward(200, 6), random_walk(150, 7), random_walk(180, 8) * 3]
    m = 20
    flat = [None if rule is None else rule(T, m) | shapeless_windows(T, m) for T in collection]
    best = (np.inf, None)
    for j, T in enumerate(collection):
        radius = np.zeros(len(T) - m + 1)
        for t, other in enumerate(collection):
            if t != j:
                D = with_constant_rule(exact_distances(T, other, m), m, flat[j], flat[t])
                radius = np.maximum(radius, D.min(axis=1))
        i = int(np.argmin(radius))
        if radius[i] < best[0]:
            best = (radius[i], (j, i))
    found = velorin.consensus_motif(collection, m, constant=rule)
    assert (found.series, found.index) == best[1]
    assert found.radius == pytest.approx(best[0], rel=1e-12, abs=1e-12)
    if rule is not None:
        assert best[0] == 0  # flat windows in every series are one another's exact repeats under the rule
        assert velorin.consensus_motif(collection, m, constant=flat) == found
    with pytest.raises(ValueError, match="two or more series"):
        velorin.consensus_motif([collection[0]], m)
    with pytest.raises(ValueError, match="one rule per series"):
        velorin.consensus_motif(collection, m, constant=[None])


def test_the_pan_profile_holds_every_lengths_profile_and_a_budget_keeps_the_range():
    T = awkward(500, 9)
    pan = velorin.pan_profile(T, windows=[8, 13, 21, 34, 55])
    for row, m in enumerate(pan.windows):
        P, _, _ = exact_profile(T, int(m))
        got = pan.P[row, : len(P)]
        np.testing.assert_allclose(got[np.isfinite(P)] * 2 * np.sqrt(m), P[np.isfinite(P)], rtol=1e-9, atol=1e-9)
        assert np.isnan(pan.P[row, len(P) :]).all()
    assert pan.order == (21, 8, 55, 13, 34) and pan.best_window in pan.windows
    # A clock that jumps past the budget after two lengths: the middle and an end come first.
    ticks = iter([0.0, 0.0, 100.0, 100.0, 100.0])
    early = velorin.pan_profile(T, windows=[8, 13, 21, 34, 55], budget=1.0, clock=lambda: next(ticks))
    assert early.order == (21, 8) and early.computed.tolist() == [True, False, True, False, False]
    # Rows only for the lengths computed: the budget bounds the memory too.
    assert early.windows.tolist() == [8, 21] and early.P.shape == (2, 493) and early.requested.tolist() == [
        8, 13, 21, 34, 55]
    assert early.P[1].tobytes() == pan.P[2].tobytes()


def test_a_pan_profile_of_thousands_of_lengths_allocates_for_those_it_computes():
    # 30,000 lengths of a 100,000-point series would be 2 x 22 GiB of rows;
    # a budget spent after the first length leaves one row.
    import tracemalloc

    T = random_walk(100_000, 13)
    ticks = iter([0.0] + [10.0] * 5)
    tracemalloc.start()
    try:
        pan = velorin.pan_profile(T[:3000], windows=range(8, 30_000 // 10), budget=1.0, clock=lambda: next(ticks))
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert pan.P.shape == (1, 3000 - pan.windows[0] + 1) and peak < 8 * 2**20


@pytest.mark.parametrize("count", [4, 10, 20, 21])
def test_the_lengths_come_in_an_order_that_halves_the_largest_gap_first(count):
    import importlib

    order = importlib.import_module("velorin._pan").bisection_order(count)
    assert sorted(order) == list(range(count))
    # After the middle and the two ends, each length splits the gap it falls
    # in at its middle, and no gap waits while one twice as wide is open.
    taken = sorted(order[:3])
    for index in order[3:]:
        position = np.searchsorted(taken, index)
        lo, hi = taken[position - 1], taken[position]
        assert min(index - lo, hi - index) == (hi - lo) // 2, (order, index)
        assert 2 * (hi - lo) > np.diff(taken).max(), (order, index)
        taken.insert(position, index)


@pytest.mark.parametrize("call, error, message", [
    (lambda: velorin.pan_profile(np.arange(5.0)), ValueError, "T has 5 values, fewer than the shortest default "
     "length 8"),
    (lambda: velorin.pan_profile(random_walk(200, 1), budget=True), TypeError, "budget must be a number of seconds"),
    (lambda: velorin.pan_profile(np.ones(300), windows=[8, 16]).best_window, ValueError,
     "every length has a pair of windows at distance 0"),
], ids=["too short", "budget True", "constant series"])
def test_pan_profile_refuses_what_has_no_answer(call, error, message):
    import re

    with pytest.raises(error, match=re.escape(message)):
        call()


def test_the_pan_picture_marks_the_best_length():
    pytest.importorskip("matplotlib")
    t = np.arange(1500)
    pan = velorin.pan_profile(np.sin(2 * np.pi * t / 60) + 0.05 * random_walk(1500, 1), windows=[15, 30, 60, 120])
    figure = velorin.plot_pan(pan)
    texts = [text.get_text() for ax in figure.axes for text in ax.texts]
    assert f"best length {pan.best_window}" in texts
    assert figure.axes[0].get_xlabel() == "window start (position)"
    # With the series' times the windows sit at their dates, and the colour
    # bar right beside the image.
    times = np.datetime64("2020-01-01") + np.arange(1500) * np.timedelta64(1, "h")
    dated = velorin.plot_pan(pan, times=times)
    image, bar = dated.axes
    dated.canvas.draw()
    assert image.get_xlabel() == "window start (time)"
    from matplotlib.dates import date2num

    assert image.get_xlim()[0] < date2num(times[0]) < date2num(times[1]) and image.get_xlim()[1] > date2num(times[-16])
    gap = bar.get_position().x0 - image.get_position().x1
    assert 0 < gap < 0.03
    with pytest.raises(ValueError, match="times must give a time to each value"):
        velorin.plot_pan(pan, times=times[:100])
    with pytest.raises(TypeError, match="times must be datetime64"):
        velorin.plot_pan(pan, times=np.arange(1500))


def test_the_snippets_picture_colours_each_stretch_and_draws_into_a_given_axes():
    pytest.importorskip("matplotlib")
    from matplotlib.figure import Figure

    t = np.arange(3000)
    T = np.where(t < 1500, np.sin(t / 8.0), np.sign(np.sin(t / 8.0)))
    found = velorin.snippets(T, 100, k=2, percentage=0.5)
    figure = velorin.plot_snippets(T, found)
    series = figure.axes[0]
    labels = [text.get_text() for text in series.get_legend().get_texts()]
    assert labels == [f"snippet {r + 1} at {s.index:,}: {s.fraction:.0%} of the series" for r, s in enumerate(found)]
    assert len(figure.axes) == 1 + len(found)  # the series, then each snippet's shape
    # Every point of a stretch a snippet explains is drawn in its colour.
    colours = {line.get_color() for line in series.get_lines()[1:]}
    assert colours == {"C0", "C1"}
    own = Figure()
    ax = own.add_subplot()
    assert velorin.plot_snippets(T, found, ax=ax) is own and len(own.axes) == 1
    with pytest.raises(TypeError, match="snippets of velorin.snippets"):
        velorin.plot_snippets(T, [])
    with pytest.raises(ValueError, match="do not belong"):
        velorin.plot_snippets(T[:500], found)


def test_the_best_length_is_that_of_a_planted_pattern_and_the_command_line_says_it(tmp_path):
    import subprocess
    import sys

    T = random_walk(1500, 11)
    T[1000:1060] = T[300:360] + 0.01 * random_walk(60, 12)
    pan = velorin.pan_profile(T)
    assert pan.best_window in (49, 61)  # the default lengths on either side of the pattern's 60
    np.save(tmp_path / "walk.npy", T)
    done = subprocess.run([sys.executable, "-m", "velorin", str(tmp_path / "walk.npy"), "--pan"],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert f"best window length: {pan.best_window}" in done.stdout
    pair = done.stdout.split("that pair: ")[1].split(",")[0].split(" and ")
    assert sorted(abs(int(p) - q) <= 12 for p, q in zip(sorted(map(int, pair)), (300, 1000))) == [True, True]
