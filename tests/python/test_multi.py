"""The multidimensional profile against a brute force over all pairs."""

import numpy as np
import pytest

import velorin
from helpers import (exact_distances, exact_multi_profile, random_walk, real_series, shapeless_windows,
                     with_constant_rule)


def awkward_dimensions(n=260):
    """Four channels: a walk, one with a gap, one with a flat stretch, one at a large offset."""
    S = [random_walk(n, s) for s in range(4)]
    S[1][100:130] = np.nan
    S[2][40:80] = 3.0
    S[3] = S[3] + 1e6
    return S


def check_against_brute_force(S, m, min_agreement=0.99, **options):
    P, I = velorin.multi_profile(np.array(S), m, **options)
    P_ref, I_ref, means = exact_multi_profile(S, m, options.get("include", ()), options.get("discords", False),
                                              options.get("normalize", True), options.get("p", 2.0),
                                              options.get("exclusion_zone"), options.get("constant"))
    finite = np.isfinite(P_ref)
    np.testing.assert_array_equal(np.isfinite(P), finite)
    np.testing.assert_allclose(P[finite], P_ref[finite], rtol=1e-12, atol=1e-12)
    # The partner is the exact least; where two partners tie to the last bit
    # of the reference, the smaller index.
    k, i = np.indices(I.shape)
    chosen = np.where(I >= 0, means[k, i, np.maximum(I, 0)], np.inf)
    np.testing.assert_allclose(chosen[finite], P_ref[finite], rtol=1e-12, atol=1e-12)
    np.testing.assert_array_equal(I[~finite], -1)
    agree = (I == I_ref).mean()
    assert agree > min_agreement, f"partners agree on {agree:.1%} of cells"
    return P, I


@pytest.mark.parametrize("include", [(), (2,), (3, 0)])
@pytest.mark.parametrize("discords", [False, True])
@pytest.mark.parametrize("normalize", [True, False])
def test_every_row_matches_the_brute_force(include, discords, normalize):
    check_against_brute_force(awkward_dimensions(), 12, include=include, discords=discords, normalize=normalize)


@pytest.mark.parametrize("p", [1.0, 3.0])
@pytest.mark.parametrize("discords", [False, True])
def test_minkowski_distances_match_the_brute_force(discords, p):
    P, _ = check_against_brute_force(awkward_dimensions(), 12, include=(2,), discords=discords, normalize=False,
                                     p=p)
    profile = velorin.multi_profile(np.array(awkward_dimensions()), 12, normalize=False, p=p, discords=discords,
                                    include=(2,), tile_size=16, threads=2)
    np.testing.assert_array_equal(profile.P, P)  # the same bits in any blocks
    assert profile.p == p
    nine = [random_walk(150, 30 + s) for s in range(9)]  # more dimensions than the registers hold
    check_against_brute_force(nine, 10, normalize=False, p=p)


@pytest.mark.parametrize("d", range(1, 10))
@pytest.mark.parametrize("normalize", [True, False])
def test_every_number_of_dimensions(d, normalize):
    # Each number of dimensions sorts its distances its own way (up to
    # eight in registers, more through memory).
    S = [random_walk(150, 30 + s) for s in range(d)]
    S[-1][60:64] = np.nan
    check_against_brute_force(S, 10, normalize=normalize)


def test_real_series_with_gaps_and_repeats():
    co2 = real_series("co2")[:300]
    sun = real_series("sunspots")[:300]  # small integers: exact repeats and ties
    check_against_brute_force([co2, sun, co2[::-1].copy()], 20)


@pytest.mark.parametrize("discords", [False, True])
def test_a_survey_of_few_values_repeated_for_years(discords):
    # Pairs within the band of each other by the hundred per window: the
    # shortlists are scored as the walk goes, not all kept to the end.
    pytest.importorskip("statsmodels")
    # Step-shaped windows at other levels are one shape once z-normalized:
    # their distance is 0 in exact arithmetic and a few 1e-16 in double, so
    # many near-ties go by rounding (the chosen partner's exact mean is
    # still the least, as checked above), not by the smaller index.
    check_against_brute_force(real_series("randhie"), 8, min_agreement=0.9, discords=discords)


def test_exact_repeats_pair_with_the_first_copy():
    # A shape repeated three times in every channel, scaled by powers of two
    # (z-normalized, exactly the same windows): each window of a later copy
    # has distance 0 to both earlier ones, and the tie goes to the first
    # copy, however the rounding of the walk orders the two.
    S = np.array([random_walk(700, s + 15) + 1e3 * s for s in range(3)])
    for start, scale in ((250, 2.0), (480, 4.0)):
        S[:, start : start + 80] = scale * S[:, 40:120]
    m = 24
    P, I = velorin.multi_profile(S, m, tile_size=2000)  # one block: the walk alone orders the copies
    for start, offset in ((250, 210), (480, 440)):
        inside = np.arange(start, start + 80 - m + 1)
        assert np.all(P[:, inside] == 0)
        np.testing.assert_array_equal(I[:, inside], np.broadcast_to(inside - offset, (3, inside.size)))


@pytest.mark.parametrize("zone", [0, 1, 40])
def test_a_zone_of_the_callers_own_matches_the_brute_force(zone):
    P, I = check_against_brute_force(awkward_dimensions(), 12, exclusion_zone=zone, include=(2,))
    k, i = np.nonzero(I >= 0)
    assert (np.abs(I[k, i] - i) > zone).all()
    blocks = velorin.multi_profile(np.array(awkward_dimensions()), 12, exclusion_zone=zone, include=(2,), threads=3,
                                   tile_size=16)
    assert blocks.P.tobytes() == P.tobytes() and np.array_equal(blocks.I, I)


def test_a_callers_constant_windows_in_some_dimensions_match_the_brute_force():
    S = awkward_dimensions()
    m = 12
    spread = [np.array([np.std(np.nan_to_num(s[i : i + m])) for i in range(len(s) - m + 1)]) for s in S]
    rules = [spread[0] <= np.quantile(spread[0], 0.2), None, None, spread[3] <= np.quantile(spread[3], 0.3)]
    P, I = check_against_brute_force(S, m, constant=rules, include=(3,))
    same = velorin.multi_profile(np.array(S), m, include=(3,), threads=3, tile_size=16,
                                 constant=lambda s, w: np.zeros(len(s) - w + 1, bool))
    plain = velorin.multi_profile(np.array(S), m, include=(3,))
    assert same.P.tobytes() == plain.P.tobytes()  # a rule that marks nothing changes nothing
    with pytest.raises(ValueError, match="one rule per dimension"):
        velorin.multi_profile(np.array(S), m, constant=rules[:2])
    # The subspace and the motifs measure each dimension under its rule too.
    i, j = int(np.flatnonzero(rules[0])[0]), int(np.flatnonzero(rules[0])[-1])
    flat = [shapeless_windows(s, m) | (False if rule is None else rule) for s, rule in zip(S, rules)]
    per_dimension = [with_constant_rule(exact_distances(s, s, m), m, f, f)[i, j] for s, f in zip(S, flat)]
    assert per_dimension[0] == 0
    order = sorted(range(4), key=lambda q: (np.inf if np.isinf(per_dimension[q]) else per_dimension[q], q))
    assert velorin.subspace(np.array(S), m, i, j, 3, constant=rules).tolist() == order
    found = velorin.multi_motifs(np.array(S), m, k=1, dimensions=1, constant=rules, max_matches=3)[0]
    assert found.distance == 0 and flat[found.dimensions[0]][[found.index, found.neighbor]].all()
    assert all(flat[0][w] for w in found.matches)


def test_the_same_bits_on_any_threads_and_blocks():
    S = np.array(awkward_dimensions(500))
    first = velorin.multi_profile(S, 16, threads=1)
    for threads, tile_size in ((2, 16), (1, 37), (2, 1000)):
        other = velorin.multi_profile(S, 16, threads=threads, tile_size=tile_size)
        assert other.P.tobytes() == first.P.tobytes() and np.array_equal(other.I, first.I)


def test_one_dimension_is_the_matrix_profile():
    T = random_walk(600, 3)
    T[200:240] = T[20:60]
    P, I = velorin.multi_profile(T[None, :], 30)
    P1, I1 = velorin.matrix_profile(T, 30, index=True)
    np.testing.assert_array_equal(P[0], P1)
    np.testing.assert_array_equal(I[0], I1)


def test_a_dataframe_keeps_its_column_names():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"x": random_walk(200, 1), "y": random_walk(200, 2)})
    result = velorin.multi_profile(frame, 20)
    assert result.names == ("x", "y") and result.P.shape == (2, 181)


def test_results_carry_the_timestamps_of_their_windows():
    pd = pytest.importorskip("pandas")
    T = planted(d=3, m=40, dims=(0, 2))
    hours = pd.date_range("2021-03-01", periods=1200, freq="h")
    frame = pd.DataFrame(T.T, index=hours, columns=["a", "b", "c"])
    columns = [frame[c] for c in frame.columns]
    for given in (frame, columns):
        motif = velorin.multi_motifs(given, 40, k=1)[0]
        assert (motif.time, motif.neighbor_time) == (hours[motif.index], hours[motif.neighbor])
        discord = velorin.multi_discords(given, 40, k=1)[0]
        assert (discord.time, discord.neighbor_time) == (hours[discord.index], hours[discord.neighbor])
    assert velorin.multi_motifs(T, 40, k=1)[0].time is None
    # Channels stamped differently would be paired position by position.
    shifted = [columns[0], columns[1].shift(1, freq="h"), columns[2]]
    with pytest.warns(UserWarning, match="different timestamps"):
        motif = velorin.multi_motifs(shifted, 40, k=1)[0]
    assert motif.time is None


@pytest.mark.parametrize(
    "T,options,error,message",
    [
        ([np.zeros(50), np.zeros(40)], {}, ValueError, "equal lengths"),
        (np.zeros((2, 50)), {"include": 2}, ValueError, "include names dimension 2, but T has 2"),
        (np.zeros((2, 50)), {"include": [0, 0]}, ValueError, "twice"),
        (np.zeros((2, 50)), {"include": ["a"]}, TypeError, "dimension numbers"),
        (np.zeros((2, 10)), {"m": 11}, ValueError, "fewer than the window"),
        ("abc", {}, TypeError, "2-D array"),
        (np.zeros((2, 50)), {"tile_size": 3}, ValueError, "at least 16"),
    ],
)
def test_refusals_say_what_is_wrong(T, options, error, message):
    m = options.pop("m", 8)
    with pytest.raises(error, match=message):
        velorin.multi_profile(T, m, **options)


def planted(d=5, n=1200, m=60, dims=(1, 3), seed=4):
    rng = np.random.default_rng(seed)
    T = np.cumsum(rng.standard_normal((d, n)), axis=1)
    for q in dims:
        T[q, 800 : 800 + m] = T[q, 200 : 200 + m] + 0.02 * rng.standard_normal(m)
    return T


@pytest.mark.parametrize("dims", [(1, 3), (0, 2, 4), (2,)])
def test_a_planted_motif_is_found_with_exactly_its_dimensions(dims):
    T = planted(dims=dims)
    top = velorin.multi_motifs(T, 60, k=1)[0]
    assert sorted([top.index, top.neighbor]) == [200, 800] and top.dimensions == dims
    assert top.names == tuple(str(q) for q in dims)
    assert sorted(velorin.subspace(T, 60, 200, 800, len(dims) - 1).tolist()) == list(dims)
    # A fixed number of dimensions: the closest pair of that level, in its best dimensions.
    profile = velorin.multi_profile(T, 60)
    for count in (1, 4):
        fixed = velorin.multi_motifs(T, 60, k=1, P=profile, dimensions=count)[0]
        level = profile.P[count - 1]
        assert len(fixed.dimensions) == count and fixed.distance == float(np.min(level))
        assert fixed.index == int(np.argmin(level)) and fixed.neighbor == int(profile.I[count - 1][fixed.index])
    with pytest.raises(ValueError, match="between 2 .the included ones. and 5"):
        velorin.multi_motifs(T, 60, include=[0, 1], dimensions=1)


def test_included_dimensions_come_first_and_motifs_stay_apart():
    T = planted()
    assert velorin.subspace(T, 60, 200, 800, 1, include=0).tolist()[0] == 0
    found = velorin.multi_motifs(T, 60, k=3, max_matches=3)
    assert found[0].matches[0] == found[0].index
    starts = [p for f in found for p in (f.index, f.neighbor)]
    assert all(abs(a - b) >= 60 for x, a in enumerate(starts) for b in starts[x + 1 :])
    with pytest.raises(ValueError, match="k must be an integer between 0 and 4"):
        velorin.subspace(T, 60, 200, 800, 5)


@pytest.fixture
def table_with_a_shared_shape(tmp_path):
    """A pandas-written CSV: an index column, a date column and four channels,
    a shape repeated in b and d only."""
    pd = pytest.importorskip("pandas")
    T = planted(d=4, n=1500, m=60, dims=(1, 3))
    frame = pd.DataFrame(T.T, columns=list("abcd"))
    frame.insert(0, "date", pd.date_range("2020-01-01", periods=1500, freq="h"))
    path = tmp_path / "channels.csv"
    frame.to_csv(path)
    return path


def velorin_command(*args):
    import subprocess
    import sys

    return subprocess.run([sys.executable, "-m", "velorin", *map(str, args)], capture_output=True, text=True,
                          timeout=120)


def test_the_command_line_finds_the_motif_and_its_columns(table_with_a_shared_shape, tmp_path):
    done = velorin_command(table_with_a_shared_shape, "-m", 60, "--multi", "-k", 1, "-o", tmp_path / "p.csv",
                           "--index")
    assert done.returncode == 0, done.stderr
    assert "columns: a, b, c, d, time: date" in done.stderr
    assert "motif 1: 200 (2020-01-09 08:00) and 800 (2020-02-03 08:00)" in done.stdout
    assert "over 2 of 4 columns: b, d" in done.stdout
    header = (tmp_path / "p.csv").read_text().splitlines()[0]
    assert header == "position,time,profile_1,index_1,profile_2,index_2,profile_3,index_3,profile_4,index_4"
    chosen = velorin_command(table_with_a_shared_shape, "-m", 60, "--columns", "b,c,d", "-k", 1)
    assert "over 2 of 3 columns: b, d" in chosen.stdout
    import subprocess
    import sys

    with open(table_with_a_shared_shape, "rb") as table:  # the same from standard input
        piped = subprocess.run([sys.executable, "-m", "velorin", "-", "-m", "60", "--columns", "b,c,d", "-k", "1"],
                               stdin=table, capture_output=True, text=True, timeout=120)
    def results(out):  # all but the timing line
        return [line for line in out.splitlines() if not line.startswith("time:")]

    assert piped.returncode == 0 and results(piped.stdout) == results(chosen.stdout)


def test_the_command_line_tells_what_the_file_showed(tmp_path):
    pd = pytest.importorskip("pandas")
    T = planted(d=3, n=1200, m=60, dims=(0, 2))
    hours = pd.date_range("2020-01-01", periods=1200, freq="h")
    frame = pd.DataFrame(T.T, columns=list("abc"), index=hours.where(hours < hours[700], hours + pd.Timedelta(days=9)))
    path = tmp_path / "logger.csv"
    path.write_text("# rack B, three sensors\n" + frame.to_csv(index_label="when"))
    done = velorin_command(path, "-m", 60, "--multi", "-k", 1)
    assert done.returncode == 0, done.stderr
    assert "skipped 1 line of remarks ('#') above the table" in done.stderr
    assert "warning: the time jumps by 217 hours at line 703" in done.stderr


def test_the_picture_shades_each_motif_in_its_own_columns():
    pytest.importorskip("matplotlib")
    T = planted(d=4, n=1500, m=60, dims=(1, 3))
    found = velorin.multi_motifs(T, 60, k=1)
    figure = velorin.plot_multi(T, 60, found, names=list("abcd"))
    axes = figure.get_axes()
    assert len(axes) == 4
    shaded = [len(ax.patches) for ax in axes]
    assert shaded == [0, 2, 0, 2]
    assert [t.get_text() for t in axes[1].texts] == ["M1"]
    # Into a part of the caller's figure, as one picture among others.
    from matplotlib.figure import Figure

    outer = Figure(figsize=(12, 6))
    left, right = outer.subfigures(1, 2)
    assert velorin.plot_multi(T, 60, found, fig=right) is right
    assert len(right.get_axes()) == 4 and not left.get_axes()


@pytest.mark.parametrize(
    "args,message",
    [
        (["--columns", "a"], "two or more column names"),
        (["--columns", "a,a"], "names a column twice"),
        (["--columns", "a,zz"], "zz"),
        (["--multi", "-c", "a"], "cannot be combined with -c"),
        (["--multi", "--columns", "a,b"], "give one of them"),
    ],
)
def test_the_command_line_refuses_with_one_line(table_with_a_shared_shape, args, message):
    done = velorin_command(table_with_a_shared_shape, "-m", 60, *args)
    assert done.returncode == 2 and message in done.stderr and len(done.stderr.strip().splitlines()) == 1


def test_multi_discords_find_a_disturbance_and_name_its_dimensions():
    rng = np.random.default_rng(2)
    T = np.sin(np.arange(1500) / 12 + np.arange(4)[:, None]) + 0.05 * rng.standard_normal((4, 1500))
    T[[0, 2], 900:940] += 2 * rng.standard_normal((2, 40))  # in two channels only
    P = velorin.multi_profile(T, 50, discords=True)
    found = velorin.multi_discords(T, 50, k=2, dimensions=2, P=P)
    assert 850 < found[0].index < 940 and found[0].dimensions == (0, 2)
    assert found[0].distance == P.P[1, found[0].index]
    assert abs(found[1].index - found[0].index) >= 50
    with pytest.raises(ValueError, match="dimensions must be between 1 and 4"):
        velorin.multi_discords(T, 50, dimensions=5, P=P)
    with pytest.raises(ValueError, match="discords=True"):
        velorin.multi_discords(T, 50, P=velorin.multi_profile(T, 50))
