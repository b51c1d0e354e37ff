"""Pictures that show where users look at them and never overprint."""

import subprocess
import sys
import textwrap

import numpy as np
import pytest

import velorin
from helpers import random_walk, real_series

matplotlib = pytest.importorskip("matplotlib")
from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.text import Text  # noqa: E402


def drawn_texts(fig):
    """Every piece of text the figure shows, with its box in pixels."""
    canvas = fig.canvas if isinstance(fig.canvas, FigureCanvasAgg) else FigureCanvasAgg(fig)
    canvas.draw()
    renderer = canvas.get_renderer()
    texts = list(fig.texts)
    for ax in fig.axes:
        texts += [ax.title, ax._left_title, ax._right_title, ax.xaxis.label, ax.yaxis.label, *ax.texts]
        for axis in (ax.xaxis, ax.yaxis):
            lo, hi = sorted(axis.get_view_interval())
            texts += [tick.label1 for tick in axis.get_major_ticks() if lo <= tick.get_loc() <= hi]
            texts.append(axis.get_offset_text())
        if ax.get_legend():
            texts += ax.get_legend().get_texts()
    shown = [t for t in texts if t.get_visible() and t.get_text().strip()]
    # The text's own box: an annotation's would include its leader line.
    return [(t.get_text(), Text.get_window_extent(t, renderer)) for t in shown]


def assert_readable(fig):
    boxes = drawn_texts(fig)
    frame = fig.bbox
    for text, box in boxes:
        assert frame.x0 - 1 <= box.x0 and box.x1 <= frame.x1 + 1 and frame.y0 - 1 <= box.y0 and \
            box.y1 <= frame.y1 + 1, f"{text!r} leaves the figure"
    for a in range(len(boxes)):
        for b in range(a + 1, len(boxes)):
            (ta, ba), (tb, bb) = boxes[a], boxes[b]
            overlap = min(ba.x1, bb.x1) - max(ba.x0, bb.x0) > 1 and min(ba.y1, bb.y1) - max(ba.y0, bb.y0) > 1
            assert not overlap, f"{ta!r} overprints {tb!r}"


def crowded(n, m, seed):
    """A long series with motifs and discords close together and regime
    changes at its very ends: a profile is given, so no join runs."""
    T = random_walk(n, seed)
    P = np.abs(np.random.default_rng(seed).standard_normal(n - m + 1)) + 1
    at = [int(n * f) for f in (0.40, 0.4004, 0.4008, 0.60, 0.6003)]
    motifs = [velorin.Motif(at[0], at[3], 0.5), velorin.Motif(at[1], at[4], 0.6), velorin.Motif(at[2], 10, 0.7)]
    discords = [velorin.Discord(int(n * 0.8), 5.0), velorin.Discord(int(n * 0.8) + m, 4.9),
                velorin.Discord(int(n * 0.8) + 2 * m, 4.8)]
    return T, P, motifs, discords, [348, n - m - 1]


@pytest.mark.parametrize("case", ["example", "co2", "300k", "million"])
def test_no_text_overprints_or_leaves_the_figure(case):
    if case == "example":
        fig = velorin.plot(velorin.example_series(), 100, regimes=2)
    elif case == "co2":
        pd = pytest.importorskip("pandas")
        sm = pytest.importorskip("statsmodels.api")
        fig = velorin.plot(sm.datasets.co2.load_pandas().data["co2"], 52)
        assert fig.axes[0].get_ylabel() == "co2"
    else:
        n = 300_000 if case == "300k" else 1_000_000
        T, P, motifs, discords, regimes = crowded(n, 100, 3)
        fig = velorin.plot(T, 100, P, motifs, discords, regimes)
        # no offset notation: positions with thousands separators
        assert all("e" not in t for t, _ in drawn_texts(fig) if t[:1].isdigit())
    assert_readable(fig)


def test_no_text_overprints_in_a_grid_of_four():
    fig = Figure(figsize=(16, 12), layout="constrained")
    cells = fig.subplots(2, 2).ravel()
    T, P, motifs, discords, regimes = crowded(50_000, 100, 4)
    for ax in cells:
        velorin.plot(T, 100, P, motifs, discords, regimes, ax=ax)
    assert_readable(fig)


def test_a_time_axis_shows_holes_in_time():
    pd = pytest.importorskip("pandas")
    times = pd.date_range("2020-01-01", periods=2000, freq="h")
    times = times[:1000].append(times[1000:] + pd.Timedelta(days=60))  # two months missing
    with pytest.warns(velorin.TimeStepWarning, match="jumps by 1441 hours"):  # and says so
        fig = velorin.plot(pd.Series(random_walk(2000, 5), index=times, name="load"), 48)
    line = fig.axes[0].lines[0]
    x = line.get_xdata()
    assert x[1000] - x[999] > 59  # in days: the hole is on the axis
    assert fig.axes[0].get_ylabel() == "load"


def test_times_with_a_zone_run_in_elapsed_time_and_read_in_its_clock():
    pd = pytest.importorskip("pandas")
    import warnings

    hours = pd.date_range("2021-03-20", periods=600, freq="h", tz="Europe/Berlin")  # summer time on the 28th
    series = pd.Series(random_walk(600, 6), index=hours, name="load")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        fig = velorin.plot(series, 24, motifs=1, discords=0)
        drawn_texts(fig)
    x = fig.axes[0].lines[0].get_xdata()
    np.testing.assert_allclose(np.diff(x), 1 / 24)  # the hour the clocks skip is no hole
    motif = velorin.motifs(series, 24, k=1)[0]
    [title] = [ax.get_title() for ax in fig.axes if ax.get_title().startswith("motif 1")]
    assert f"{motif.time:%Y-%m-%d %H:%M}" in title and f"{motif.neighbor_time:%Y-%m-%d %H:%M}" in title


def run(code):
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def test_with_pyplot_the_picture_is_pyplots_and_without_it_nothing_is_touched():
    shown = run("""
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        import velorin, numpy as np
        fig = velorin.plot(np.cumsum(np.random.default_rng(0).standard_normal(500)), 30)
        print(plt.get_fignums(), plt.gcf() is fig)
        plt.figure(figsize=(9, 9))  # an empty current figure is drawn into
        again = velorin.plot(np.cumsum(np.random.default_rng(1).standard_normal(500)), 30)
        print(plt.get_fignums(), again.get_figwidth())
        channels = velorin.plot_multi(np.cumsum(np.random.default_rng(2).standard_normal((2, 500)), axis=1), 30, [])
        print(plt.get_fignums(), plt.gcf() is channels)
    """)
    assert shown.splitlines() == ["[1] True", "[1, 2] 9.0", "[1, 2, 3] True"]
    untouched = run("""
        import sys, velorin, numpy as np
        velorin.plot(np.cumsum(np.random.default_rng(0).standard_normal(500)), 30)
        print("matplotlib.pyplot" in sys.modules)
    """)
    assert untouched == "False"


def test_a_notebook_cell_shows_the_picture():
    nbformat = pytest.importorskip("nbformat")
    nbclient = pytest.importorskip("nbclient")
    pytest.importorskip("ipykernel")
    notebook = nbformat.v4.new_notebook()
    notebook.cells = [nbformat.v4.new_code_cell("import velorin\nvelorin.plot(velorin.example_series()[:3000], 100)")]
    nbclient.NotebookClient(notebook, timeout=120, kernel_name="python3").execute()
    outputs = notebook.cells[0].outputs
    # Once: the returned Figure, not pyplot's copy of it as well.
    assert sum("image/png" in output.get("data", {}) for output in outputs) == 1, outputs
