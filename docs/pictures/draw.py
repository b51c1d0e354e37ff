"""Draws the pictures in this folder: the example, the CO2 record, a crowded
300,000- and 1,000,000-point series, four pictures in a 2 x 2 grid, the
pan matrix profile of the example from 6,000 to 30,000 (both windows of its
motif), and the snippets of a series that runs through three shapes.
Run from anywhere: python docs/pictures/draw.py (needs matplotlib and statsmodels)."""

from pathlib import Path

import numpy as np

import velorin

HERE = Path(__file__).resolve().parent


def crowded(n, m=100, seed=3):
    """Motifs and discords close together, regime changes at the very ends;
    a stand-in profile, so that no join of a million points runs."""
    rng = np.random.default_rng(seed)
    T = np.cumsum(rng.standard_normal(n))
    P = np.abs(rng.standard_normal(n - m + 1)) + 1
    at = [int(n * f) for f in (0.40, 0.4004, 0.4008, 0.60, 0.6003)]
    motifs = [velorin.Motif(at[0], at[3], 0.5), velorin.Motif(at[1], at[4], 0.6), velorin.Motif(at[2], 10, 0.7)]
    discords = [velorin.Discord(int(n * 0.8), 5.0), velorin.Discord(int(n * 0.8) + m, 4.9),
                velorin.Discord(int(n * 0.8) + 2 * m, 4.8)]
    return T, P, motifs, discords, [348, n - m - 1]


def three_shapes(n=9000, period=50, seed=5):
    """A sine, then a square wave, then a sawtooth, each a third, with noise:
    what three snippets should summarise."""
    t = np.arange(n)
    phase = 2 * np.pi * t / period
    shapes = [np.sin(phase), np.sign(np.sin(phase)), 2 * ((t / period) % 1.0) - 1]
    T = np.concatenate([shape[i * n // 3 : (i + 1) * n // 3] for i, shape in enumerate(shapes)])
    return T + 0.05 * np.random.default_rng(seed).standard_normal(n)


def main():
    import statsmodels.api as sm
    from matplotlib.figure import Figure

    velorin.plot(velorin.example_series(), 100, regimes=2).savefig(HERE / "example.png")
    co2 = sm.datasets.co2.load_pandas().data["co2"]
    velorin.plot(co2, 52, title="Mauna Loa CO2, weekly").savefig(HERE / "co2.png")
    for n, name in ((300_000, "crowded-300k.png"), (1_000_000, "crowded-1M.png")):
        T, P, motifs, discords, regimes = crowded(n)
        velorin.plot(T, 100, P, motifs, discords, regimes).savefig(HERE / name)
    fig = Figure(figsize=(16, 12), layout="constrained")
    T, P, motifs, discords, regimes = crowded(50_000, seed=4)
    for ax in fig.subplots(2, 2).ravel():
        velorin.plot(T, 100, P, motifs, discords, regimes, ax=ax)
    fig.savefig(HERE / "grid.png")
    velorin.plot_pan(velorin.pan_profile(velorin.example_series()[6_000:30_000])).savefig(HERE / "pan.png")
    T = three_shapes()
    velorin.plot_snippets(T, velorin.snippets(T, 200, k=3, percentage=0.5)).savefig(HERE / "snippets.png")


if __name__ == "__main__":
    main()
