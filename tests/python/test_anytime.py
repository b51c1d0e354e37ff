"""matrix_profile(approximate=True): an upper bound of the exact profile, cell
by cell, that reaches it exactly once every diagonal is done."""

import threading
import time
import _thread

import numpy as np
import pytest

import velorin
from velorin import _anytime as anytime
from helpers import random_walk

# Tiles of 100 windows a side: small series get a few dozen.
SMALL = 100


def series(kind):
    T = random_walk(700, 21, offset=1e4)
    if kind == "awkward":
        T[100:160] = T[100]  # a flat stretch
        T[[300, 301, 555]] = np.nan  # gaps
        T[400:450] = T[600:650]  # an exact repeat
    return T


def approximate(T, m, normalize, fraction, seed, left_right=False, geometry=SMALL, budget=None):
    return anytime.anytime_join(T, m, normalize, 2, False, velorin._checks.exclusion_half_width(m), budget,
                                fraction, seed, left_right, geometry)


@pytest.mark.parametrize("kind", ["walk", "awkward"])
@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
def test_every_diagonal_done_is_the_exact_join(kind, normalize):
    T, m = series(kind), 40  # m = 40: the averaged first pass runs too
    exact = velorin.matrix_profile(T, m, normalize=normalize, left_right=True)
    got = approximate(T, m, normalize, 1.0, seed=5, left_right=True)
    for name, want, have in zip(exact._fields, exact, got):
        np.testing.assert_array_equal(have, want, err_msg=name)
    P, I = velorin.matrix_profile(T, m, normalize=normalize, index=True, approximate=True, fraction=1.0)
    np.testing.assert_array_equal(P, exact.P)
    np.testing.assert_array_equal(I, exact.I)


@pytest.mark.parametrize("m", [12, 40])
@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
def test_part_of_the_work_gives_an_upper_bound_that_improves(m, normalize):
    T = series("awkward")
    P, I = velorin.matrix_profile(T, m, normalize=normalize, index=True)
    e = velorin._checks.exclusion_half_width(m)
    close = []
    for fraction in (0.02, 0.1, 0.5, 0.95):
        Pa, Ia = approximate(T, m, normalize, fraction, seed=3)
        assert (Pa >= P).all()  # cell by cell
        # however little was done, every window that has a partner has one
        np.testing.assert_array_equal(Ia >= 0, I >= 0)
        found = Ia >= 0
        assert (np.abs(Ia[found] - np.flatnonzero(found)) > e).all()
        # every distance is the direct one to the partner it names
        direct = velorin._backend.ready().pair_distances(T, T, np.flatnonzero(found), Ia[found], m, normalize)
        np.testing.assert_array_equal(Pa[found], direct)
        np.testing.assert_array_equal(Pa[~found], np.inf)
        close.append(np.mean(Pa <= P * 1.01))
    # more work, more cells at their exact value (on a series this short a
    # window's direct distance costs a third of its share of the join)
    assert close == sorted(close) and close[-1] > 0.2


def test_the_seed_fixes_the_order_of_the_bands():
    T, m = series("walk"), 20
    first = approximate(T, m, True, 0.6, seed=11)
    again = approximate(T, m, True, 0.6, seed=11)
    other = approximate(T, m, True, 0.6, seed=12)
    np.testing.assert_array_equal(first[0], again[0])
    assert not np.array_equal(first[0], other[0])


class Clock:
    """A clock for the join: it stands still while the sample of pair
    distances is timed (which then "took" `pair_seconds` each) and runs out
    the budget at once afterwards, as on a machine too busy to do anything
    but what must be done."""

    def __init__(self, pair_seconds, jump):
        self.now, self.pair_seconds, self.jump, self.calls = 100.0, pair_seconds, jump, 0

    def __call__(self):
        self.calls += 1
        if self.calls == 3:  # the end of the timed sample (after the join's start and the sample's)
            self.now += self.pair_seconds * 2048
        elif self.calls > 4:  # after the check of the budget
            self.now += self.jump
        return self.now


def anytime_budget(T, m, budget, clock, left_right=False):
    return anytime.anytime_join(T, m, True, 2, False, velorin._checks.exclusion_half_width(m), budget, None, 1,
                                left_right, clock=clock)


@pytest.mark.parametrize("m", [8, 40, 100])
def test_a_budget_that_runs_out_still_gives_every_window_a_partner(m):
    T = random_walk(20_000, 4)
    T[5000:5003] = np.nan
    P, I = velorin.matrix_profile(T, m, index=True)
    # a budget just above the least, and a clock that has used it all by the first look at it
    got_P, got_I = anytime_budget(T, m, 1.0, Clock(pair_seconds=1e-6, jump=10.0))
    np.testing.assert_array_equal(got_I >= 0, I >= 0)
    assert (got_P >= P).all()
    found = np.flatnonzero(got_I >= 0)
    direct = velorin._backend.ready().pair_distances(T, T, found, got_I[found], m, True)
    np.testing.assert_array_equal(got_P[found], direct)


def test_a_budget_below_the_least_is_refused_and_names_it():
    T = random_walk(20_000, 5)
    # 2,048 sampled pairs "took" 2 ms each: the least is several minutes
    with pytest.raises(ValueError, match=r"budget=60 s is below the least this join needs: .* s on this machine"):
        anytime_budget(T, 50, 60.0, Clock(pair_seconds=2e-3, jump=0.0))
    # the same clock with room for the least: no error
    P = anytime_budget(T, 50, 1e6, Clock(pair_seconds=2e-3, jump=0.0))[0]
    assert np.isfinite(P).all()


@pytest.mark.parametrize("m", [8, 32, 100, 512])
def test_any_fraction_gives_every_window_a_partner(m):
    T = velorin.example_series()[:12_000].copy()
    T[3000:3100] = T[3000]  # a flat stretch: constant windows are partners too
    T[7000] = np.nan
    exact_I = velorin.matrix_profile(T, m, index=True)[1]
    for fraction in (0.001, 0.01, 0.1, 1.0):
        with pytest.warns(velorin.ApproximationWarning) as caught:
            P, I = velorin.matrix_profile(T, m, index=True, approximate=True, fraction=fraction, seed=0,
                                          budget=1e6)
        np.testing.assert_array_equal(I >= 0, exact_I >= 0)
        np.testing.assert_array_equal(np.isfinite(P), exact_I >= 0)
        done = caught[-1].message.done
        assert 0 < done <= 1 and (fraction == 1.0 or done < 1.0)


def test_ctrl_c_raises_and_returns_nothing():
    T = random_walk(200_000, 8)
    timer = threading.Timer(0.3, _thread.interrupt_main)
    timer.start()
    # The exact join of 200,000 points takes far longer than 0.3 s: that it
    # raises at all shows it stopped early (no clock is asked how busy the machine is).
    with pytest.raises(KeyboardInterrupt):
        velorin.matrix_profile(T, 50, approximate=True, fraction=1.0, threads=2)
    timer.cancel()


def test_the_progress_bar_shows_the_share_of_what_is_allowed(capsys, monkeypatch):
    monkeypatch.setattr(anytime, "SMALL_JOIN_CELLS", 0)  # the anytime passes, not the exact join
    velorin.matrix_profile(series("walk"), 20, approximate=True, fraction=0.5, progress=True)
    err = capsys.readouterr().err
    assert "matrix profile (anytime)" in err and "100%" in err  # of the pairs the fraction allows
    velorin.matrix_profile(series("walk"), 20, approximate=True, budget=60, fraction=0.5, progress=True)
    assert "/60.0 s" in capsys.readouterr().err  # with a budget: its seconds


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        (dict(approximate=True), ValueError, "needs budget= (seconds) or fraction="),
        (dict(approximate=True, fraction=0.0), ValueError, "fraction must be between 0 (excluded) and 1"),
        (dict(approximate=True, fraction=1.5), ValueError, "fraction must be between 0 (excluded) and 1"),
        (dict(approximate=True, budget=-1), ValueError, "budget must be a positive number of seconds"),
        (dict(approximate=True, budget="1s"), TypeError, "budget must be a number"),
        (dict(approximate=True, fraction=0.5, T_B=np.arange(50.0)), ValueError, "self-joins only"),
        (dict(approximate=True, fraction=0.5, tile_size=64), ValueError, "chooses its own tiles"),
        (dict(budget=5), ValueError, "apply to approximate=True only"),
        (dict(seed=1), ValueError, "apply to approximate=True only"),
    ],
)
def test_bad_arguments_are_refused(arguments, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        velorin.matrix_profile(random_walk(100, 1), 10, **arguments)


def test_refining_the_largest_values_makes_the_top_discords_exact():
    # After half the bands most values still overstate; refining the largest
    # ones until no bound left could come before the top discords gives them
    # exactly, each a distinct event (the next ones after the first lie
    # outside its zone, where refining the top values alone never reaches).
    T = random_walk(2000, 3)
    T[1200:1210] += np.random.default_rng(3).standard_normal(10) * 3  # an anomaly
    m = 10
    exact = velorin.matrix_profile(T, m)
    join = anytime.AnytimeJoin(T, m, True, 2, False, velorin._checks.exclusion_half_width(m), 0, SMALL)
    join.second_pass(0.5, None)
    join.refine_largest(1.0, None)  # no limit but the certificate
    for P, I in ((join.P, join.I), (join.left_P, join.left_I)):
        join.merger.finish(P, I)
    P, I = anytime.nearer(join.left_P, join.left_I, join.P, join.I)
    assert (P >= exact).all()
    # the top discords as `discords` takes them, distinct events, each exact
    want = velorin.discords(T, m, k=anytime.REFINED_TOP, P=exact)
    assert [(d.index, d.distance) for d in velorin.discords(T, m, k=anytime.REFINED_TOP, P=(P, I))] == \
        [(d.index, d.distance) for d in want]


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
@pytest.mark.parametrize("lo, hi", [(90, 175), (290, 310), (0, 30), (640, 685)])
def test_a_refined_block_holds_each_windows_exact_neighbours_on_both_sides(normalize, lo, hi):
    # Blocks across the flat stretch, the gaps and both ends of the series.
    T, m = series("awkward"), 16
    _, _, left_P, left_I, right_P, right_I = approximate(T, m, normalize, 1.0, 0, left_right=True)
    join = anytime.AnytimeJoin(T, m, normalize, 2, False, velorin._checks.exclusion_half_width(m), 0, SMALL)
    join.seed_pass()
    join.refine_block(lo, hi)
    assert join.refined[lo:hi].all() and not join.refined[hi:].any()
    _, _, got_left_P, got_left_I, got_right_P, got_right_I = join.result(True)
    block = slice(lo, hi)
    for got, want in ((got_left_P, left_P), (got_left_I, left_I), (got_right_P, right_P), (got_right_I, right_I)):
        np.testing.assert_array_equal(got[block], want[block])
    assert (got_left_P >= left_P).all() and (got_right_P >= right_P).all()
    # the block's own values, read in the middle of a refinement, are direct ones
    np.testing.assert_array_equal(join.P[block], right_P[block])


def test_the_next_window_to_refine_is_the_same_whatever_the_hint():
    # Ties at the edge of the largest bounds, refined windows and windows
    # without a partner: a hint from an earlier call, or any value, only
    # narrows where the search looks first.
    rng = np.random.default_rng(4)
    for _ in range(300):
        L, m = int(rng.integers(5, 2000)), int(rng.integers(1, 12))
        values = rng.integers(0, rng.integers(2, 40), L).astype(float) if rng.random() < 0.5 else rng.random(L)
        values[rng.random(L) < 0.05] = np.inf
        scored, exact = rng.random(L) > 0.1, rng.random(L) < rng.choice([0.0, 0.01, 0.3, 0.9])
        join = anytime.AnytimeJoin.__new__(anytime.AnytimeJoin)
        join.rows, join.m = L, m
        window, level, hint = join.next_to_refine(values, exact, scored)
        for other in (hint, float(rng.choice(values)), float(values.max())):
            assert join.next_to_refine(values, exact, scored, other)[:2] == (window, level)


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
def test_an_anytime_profile_refined_in_steps_bounds_improves_and_ends_exact(normalize, monkeypatch):
    """Each refine goes on from the last: every cell stays at or above the
    exact one and never rises, and the bands walked to the end give the
    exact join's bits; run all at once it is the exact join too."""
    monkeypatch.setattr(anytime, "SMALL_JOIN_CELLS", 0)
    T, m = series("awkward"), 20
    exact = velorin.matrix_profile(T, m, normalize=normalize, left_right=True)
    profile = velorin.AnytimeProfile(T, m, normalize=normalize, seed=4, threads=2)
    before, done = np.full(len(exact.P), np.inf), 0.0
    for fraction in (0.05, 0.3, 0.3, 0.9):
        P = profile.refine(fraction=fraction).P
        assert (P >= exact.P).all() and (P <= before).all() and profile.done >= done
        np.testing.assert_array_equal(profile.I >= 0, exact.I >= 0)
        before, done = P, profile.done
    assert done < 1
    profile.refine()
    assert profile.done == 1.0
    for name, want, have in zip(exact._fields, exact, profile.profile):
        np.testing.assert_array_equal(have, want, err_msg=name)
    at_once = velorin.AnytimeProfile(T, m, normalize=normalize).refine()
    np.testing.assert_array_equal(at_once.P, exact.P)
    np.testing.assert_array_equal(at_once.I, exact.I)


def test_ctrl_c_during_refine_keeps_a_valid_profile_to_go_on_from():
    """Ctrl-C arriving while a tile is merged is held until the tile is in:
    the profile stays an upper bound, and refining on reaches the exact one."""
    T, m = random_walk(20_000, 5), 20
    exact, exact_I = velorin.matrix_profile(T, m, index=True)
    profile = velorin.AnytimeProfile(T, m, seed=1, threads=2)
    profile.refine(fraction=0.05)
    merge, calls = profile._join.merger.merge, []

    def merge_with_an_interrupt(*args, **kwargs):
        calls.append(1)
        if len(calls) == 5:
            _thread.interrupt_main()  # as Ctrl-C would, half way through a tile
        return merge(*args, **kwargs)

    profile._join.merger.merge = merge_with_an_interrupt
    with pytest.raises(KeyboardInterrupt):
        profile.refine(fraction=0.95)
    profile._join.merger.merge = merge
    assert (profile.P >= exact).all() and 0 < profile.done < 0.95
    np.testing.assert_array_equal(profile.refine().P, exact)
    np.testing.assert_array_equal(profile.I, exact_I)


@pytest.mark.parametrize("arguments, error, message", [
    (dict(fraction=0.0), ValueError, "fraction must be between 0 (excluded) and 1"),
    (dict(fraction=1.5), ValueError, "fraction must be between 0 (excluded) and 1"),
    (dict(seconds=-1), ValueError, "seconds must be a positive number"),
    (dict(seconds=float("inf")), ValueError, "seconds must be a positive number"),
    (dict(seconds="1s"), TypeError, "seconds must be a number"),
])
def test_refine_refuses_bad_limits(arguments, error, message):
    profile = velorin.AnytimeProfile(random_walk(100, 1), 10)
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        profile.refine(**arguments)


def test_a_fraction_of_a_join_of_milliseconds_is_the_whole_join():
    """On a short series the passes' fixed costs match the whole join's
    time: the answer is the exact one, and says so."""
    T, m = series("awkward"), 20
    exact = velorin.matrix_profile(T, m, index=True)
    with pytest.warns(velorin.ApproximationWarning) as caught:
        got = velorin.matrix_profile(T, m, index=True, approximate=True, fraction=0.05)
    assert caught[-1].message.done == 1.0
    np.testing.assert_array_equal(got[0], exact[0])
    np.testing.assert_array_equal(got[1], exact[1])
    profile = velorin.AnytimeProfile(T, m).refine(fraction=0.05)
    assert profile.done == 1.0 and np.array_equal(profile.P, exact[0])


def test_a_repeating_series_gets_most_partners_from_its_repetition_lags():
    """On a noisy periodic series a twentieth of the work already puts most
    cells within 1 % of exact (walking the diagonals near the repetition
    lags); every cell stays an upper bound."""
    n = 1 << 15
    t = np.arange(n)
    noise = np.random.default_rng(0).standard_normal(n)
    T = np.sin(2 * np.pi * t / 97) + 0.3 * np.sin(2 * np.pi * t / 23) + 0.05 * noise
    exact = velorin.matrix_profile(T, 100)
    with pytest.warns(velorin.ApproximationWarning):
        P = velorin.matrix_profile(T, 100, approximate=True, fraction=0.05)
    assert np.all(P >= exact)
    assert np.mean(P <= 1.01 * exact) > 0.7


def test_a_walk_gets_most_partners_from_its_block_matches_followed_along_the_diagonals():
    """A random walk with a flat stretch, gaps, an exact repeat and a large
    offset: at a quarter of the work most cells are within 1 % of exact (the
    coarse join's matches followed along their diagonals), every value is
    the direct distance to the partner named, and none is below exact."""
    T = random_walk(1 << 15, 3, offset=1e6)
    T[5000:5400] = T[5000]
    T[[9000, 9001, 20000]] = np.nan
    T[12000:12300] = T[25000:25300]
    m = 64
    P, I = velorin.matrix_profile(T, m, index=True)
    with pytest.warns(velorin.ApproximationWarning):
        Pa, Ia = velorin.matrix_profile(T, m, index=True, approximate=True, fraction=0.25, seed=0)
    assert np.all(Pa >= P)
    np.testing.assert_array_equal(Ia >= 0, I >= 0)
    found = np.flatnonzero(Ia >= 0)
    np.testing.assert_array_equal(Pa[found], velorin._backend.ready().pair_distances(T, T, found, Ia[found], m))
    assert np.mean(Pa[found] <= 1.01 * P[found]) > 0.6
    assert Ia[12100] == 25100 and Pa[12100] == 0.0  # the repeat
    # A first look too small for the pass leaves it to the next, larger one.
    stepped = velorin.AnytimeProfile(T, m, seed=0).refine(fraction=0.02).refine(fraction=0.25)
    assert np.all(stepped.P >= P)
    assert np.mean(stepped.P[found] <= 1.01 * P[found]) > 0.6


@pytest.mark.parametrize("kind", ["walk", "periodic"])
def test_a_fraction_gives_the_same_profile_on_any_number_of_threads(kind, monkeypatch):
    """The walks' parts run side by side and are taken in in a fixed order,
    the tiles' order comes from the seed, and on several threads the tiles
    are cut into pieces: one thread and several give the same bits (a
    random walk's block walks; a periodic series' lag bands)."""
    monkeypatch.setattr(anytime, "MIN_PIECE_SIDE", 1024)
    cuts = []
    cut_tile = anytime.cut_tile
    monkeypatch.setattr(anytime, "cut_tile", lambda tile, parts, e: cuts.append(parts) or cut_tile(tile, parts, e))
    n = 1 << 15
    t = np.arange(n)
    noise = np.random.default_rng(8).standard_normal(n)
    T = random_walk(n, 8) if kind == "walk" else np.sin(2 * np.pi * t / 97) + 0.05 * noise
    runs = [velorin.matrix_profile(T, 64, index=True, approximate=True, fraction=0.3, seed=2, threads=threads)
            for threads in (1, 3)]
    assert kind == "periodic" or max(cuts) > 1  # (the periodic series' fraction holds no tile)
    np.testing.assert_array_equal(runs[0][0], runs[1][0])
    np.testing.assert_array_equal(runs[0][1], runs[1][1])


def proposals_over(T, m, pieces, best=None, partner=None, raw=False):
    A = velorin._windows.prepare(T, m)
    walk = velorin._anytime_walks.Proposals(A, m, 1, raw=raw)
    L = len(T) - m + 1
    best = np.full(L, -np.inf) if best is None else best
    partner = np.full(L, -1, dtype=np.int64) if partner is None else partner
    return velorin._backend.ready().diagonal_candidates(walk.centred, walk.mean, walk.inv_norm, m,
                                                       np.ascontiguousarray(pieces, dtype=np.int64).ravel(),
                                                       best, partner, walk.squares)


@pytest.mark.parametrize("normalize", [True, False], ids=["znorm", "raw"])
def test_proposals_over_every_diagonal_name_the_nearest_neighbours(normalize):
    """Pieces covering every diagonal past the zone, in vectors and alone,
    some reaching past the matrix: the proposed partners' direct distances
    are the exact profile (a near-tie may name another partner); raw, on a
    series far from zero."""
    v = velorin._backend.ready()
    T, m = random_walk(3000, 4, offset=0.0 if normalize else 1e3), 40
    e = velorin._checks.exclusion_half_width(m)
    L = len(T) - m + 1
    # widths 1, 3 and 17 (vectors, a partial vector, one alone), rows split
    # in two at uneven places, the last piece reaching past the last diagonal
    pieces, d = [], e + 1
    for width in [1, 3, 17] * 200:
        if d >= L:
            break
        cut = (d * 7919) % (L - d) if L - d > 1 else 0
        pieces += [(-5, d, width, cut + 5), (cut, d, width, L)]
        d += width
    best, partner = proposals_over(T, m, pieces, raw=not normalize)
    assert np.all(np.abs(partner - np.arange(L)) > e)
    got = v.pair_distances(T, T, np.arange(L), partner, m, normalize, 2.0)
    np.testing.assert_allclose(got, velorin.matrix_profile(T, m, normalize=normalize), rtol=1e-6)
    with pytest.raises(ValueError, match="quadruples"):
        v.diagonal_candidates(T, T[:L], T[:L], m, np.array([0, e + 1, 1]), best, partner)
    with pytest.raises(ValueError, match="one value per window"):
        v.diagonal_candidates(T, T[: L - 1], T[:L], m, np.array([0, e + 1, 1, L]), best, partner)


def test_proposals_take_ties_to_the_smaller_partner_in_any_order():
    """On a series of exact repeats many pairs score alike: the proposals are
    the same whatever the order (or split) of the pieces, and every window's
    partner is the smallest of those scoring its best."""
    T, m = np.tile(random_walk(50, 9), 12), 20
    L = len(T) - m + 1
    pieces = np.array([(0, d, 1, L) for d in range(6, L)] + [(3, 30, 40, 100), (200, 7, 9, 50)])
    one = proposals_over(T, m, pieces)
    other = proposals_over(T, m, pieces[::-1])
    np.testing.assert_array_equal(one[0], other[0])
    np.testing.assert_array_equal(one[1], other[1])
    assert np.all(one[1] >= 0)
    assert np.all(one[1][:-50] <= np.arange(L)[:-50] + 50)  # the first repeat, not a later one


@pytest.mark.parametrize("q, reach", [(4, 0), (4, 10), (5, 3), (8, 25)])
def test_block_pieces_cover_exactly_the_pairs_they_follow(q, reach):
    """The pieces that follow block matches, merged, hold every pair of the
    blocks' alignments and reaches past the zone, and none inside it
    (matches before and after the block, near the zone, at the edges)."""
    from velorin._anytime_walks import block_pieces

    L, e = 400, 5
    rng = np.random.default_rng(q + reach)
    starts = np.arange(0, L, q)
    partners = np.where(rng.random(len(starts)) < 0.5, starts + 40, rng.integers(0, L, len(starts)))
    partners[3:6] = partners[2] + q * np.arange(1, 4)  # a run of matches along one diagonal
    want = set()
    for s, p in zip(starts, partners):
        for i in range(s - reach, s + q + reach):
            for shift in range(-(q - 1), q):
                j = p + (i - s) + shift
                if 0 <= i < L and 0 <= j < L and abs(j - i) > e:
                    want.add((min(i, j), max(i, j)))
    got = []
    for row, d, width, rows in block_pieces(starts, partners, q, reach, e, L):
        got += [(k, k + dd) for dd in range(d, d + width) for k in range(row, row + rows) if 0 <= k and k + dd < L]
    assert want <= set(got)
    assert all(j - i > e for i, j in got)
