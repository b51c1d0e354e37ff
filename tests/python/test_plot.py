"""velorin.plot: what a reader needs is on the picture."""

import numpy as np
import pytest

import velorin
from helpers import random_walk

matplotlib = pytest.importorskip("matplotlib")
from matplotlib.figure import Figure  # noqa: E402


def legend_texts(fig):
    return [text.get_text() for ax in fig.axes if ax.get_legend() for text in ax.get_legend().get_texts()]


def test_the_example_names_what_it_shows_and_keeps_the_legend_off_the_data():
    T = velorin.example_series()
    fig = velorin.plot(T, 100)
    assert isinstance(fig, Figure)
    series_axes = fig.axes[0]
    assert "z-normalized" in series_axes.get_title(loc="left") and "self-join" in series_axes.get_title(loc="left")
    texts = legend_texts(fig)
    assert [t for t in texts if t.startswith("motif")] == [t for t in texts if t.startswith("motif")][:3]
    assert sum(t.startswith("discord") for t in texts) == 3  # an entry each
    assert len({t for t in texts if t.startswith("motif")}) == 3
    # one small panel per motif and per discord under the two main panels
    titles = [ax.get_title() for ax in fig.axes[2:]]
    assert titles[0] == "motif 1\n8,000\n27,000" and sum(t.startswith("discord") for t in titles) == 3
    fig.canvas.draw()
    legend = series_axes.get_legend().get_window_extent()
    assert legend.x0 >= series_axes.get_window_extent().x1  # beside the data, not on it


def test_a_short_window_on_a_long_series_stays_visible():
    T = random_walk(200_000, 3)
    m = 20
    fig = velorin.plot(T, m, velorin.matrix_profile(T, m, index=True, approximate=True, fraction=0.01, seed=0),
                       motifs=1, discords=1)
    fig.canvas.draw()
    ax = fig.axes[0]
    spans = [patch for patch in ax.patches if not patch.get_hatch()]  # hatched ones are gaps
    assert len(spans) == 3  # the motif's two windows and the discord
    for span in spans:
        pixels = span.get_window_extent().width
        assert pixels >= 4, pixels  # 20 windows of 200,000 would be a tenth of a pixel


def test_raw_ab_join_shows_both_series_and_says_so():
    A, B = random_walk(1500, 1), random_walk(900, 2)
    fig = velorin.plot(A, 30, T_B=B, normalize=False, motifs=2, discords=1)
    title = fig.axes[0].get_title(loc="left")
    assert "raw Euclidean" in title and "AB-join" in title
    assert fig.axes[1].get_ylabel() == "T_B"
    assert any(line.get_label() == "T_B" and len(line.get_xdata()) == len(B) for line in fig.axes[1].lines)
    assert "window of T_B" in fig.axes[2].get_ylabel()


def test_gaps_and_missing_distances_are_marked_and_a_datetime_index_gives_a_time_axis():
    pd = pytest.importorskip("pandas")
    T = random_walk(3000, 5)
    T[1000:1040] = np.nan
    series = pd.Series(T, index=pd.date_range("2021-03-01", periods=len(T), freq="D"))
    fig = velorin.plot(series, 50)
    texts = legend_texts(fig)
    assert "gap (no value)" in texts and "no distance (a gap, or no partner)" in texts
    fig.canvas.draw()
    labels = [label.get_text() for label in fig.axes[1].get_xticklabels() if label.get_text()]
    assert labels and all(label.startswith(("2021", "2022", "2023", "2024", "2025", "2026", "2027", "2028",
                                            "2029")) for label in labels)


def test_it_draws_into_a_given_axes_place_without_touching_pyplot():
    fig = Figure(figsize=(10, 12))
    upper, lower = fig.subplots(2, 1)
    upper.plot([1, 2, 3])
    T = random_walk(800, 9)
    got = velorin.plot(T, 40, ax=lower, regimes=[400], motifs=1, discords=1)
    assert got is fig
    assert upper in fig.axes and lower not in fig.axes
    assert any(patch.get_label() == "regime change" for patch in fig.axes[1].patches)
    import sys
    if "matplotlib.pyplot" in sys.modules:
        assert not sys.modules["matplotlib.pyplot"].get_fignums()


def test_nothing_asked_draws_nothing_extra_and_a_foreign_profile_is_refused():
    T = random_walk(500, 6)
    fig = velorin.plot(T, 20, motifs=0, discords=0)
    assert len(fig.axes) == 2  # series and profile, no panels
    for other in (velorin.matrix_profile(T, 30), velorin.matrix_profile(T, 30, index=True)):
        with pytest.raises(ValueError, match="computed with this window"):
            velorin.plot(T, 20, other)


def test_discords_by_length_draw_one_mark_per_discord(tmp_path):
    T = np.sin(np.arange(3000) / 6) + 0.01 * np.random.default_rng(0).standard_normal(3000)
    T[1800:1830] += 0.8
    found = velorin.discords_by_length(T, range(40, 61, 5), k=2)
    figure = velorin.plot_discords_by_length(found)
    assert isinstance(figure, Figure)
    offsets = figure.axes[0].collections[0].get_offsets()
    assert sorted(map(tuple, np.asarray(offsets).tolist())) == sorted(
        (float(d.index), float(m)) for m, discords in found.items() for d in discords)
    figure.savefig(tmp_path / "lengths.png")
    with pytest.raises(TypeError, match="found must be what velorin.discords_by_length returned"):
        velorin.plot_discords_by_length([1, 2])
