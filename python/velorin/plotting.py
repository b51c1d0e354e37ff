"""A picture of a series above its matrix profile, motifs and discords marked."""

import matplotlib

matplotlib.use("Agg")  # files only, never a window

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

MOTIF_COLOURS = ["tab:blue", "tab:green", "tab:purple", "tab:orange", "tab:cyan"]


def plot_profile(path, T, P, m, motifs, discords, title_prefix="velorin", boundaries=(), matches=(),
                 query_length=None):
    """The series above its profile, into a PNG file: motif pairs shaded in
    colours, discords in red, regime boundaries as vertical lines across both
    panels, and the matches of a query shaded in orange."""
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(12, 6), dpi=100, sharex=True)
    top.plot(np.arange(len(T)), T, color="0.35", linewidth=0.6)
    for number, motif in enumerate(motifs):
        colour = MOTIF_COLOURS[number % len(MOTIF_COLOURS)]
        for k, start in enumerate((motif.index, motif.neighbor)):
            top.axvspan(start, start + m, color=colour, alpha=0.35,
                        label=f"motif {number + 1} (d = {motif.distance:.2f})" if k == 0 else None)
    for number, discord in enumerate(discords):
        top.axvspan(discord.index, discord.index + m, color="tab:red", alpha=0.3,
                    label="discord" if number == 0 else None)
        bottom.axvline(discord.index, color="tab:red", linewidth=0.8, linestyle="--")
    for number, found in enumerate(matches):
        top.axvspan(found.index, found.index + query_length, color="tab:orange", alpha=0.3,
                    label=f"match (query of {query_length})" if number == 0 else None)
    for number, boundary in enumerate(boundaries):
        for axis in (top, bottom):
            axis.axvline(boundary, color="black", linewidth=1.2,
                         label="regime change" if number == 0 and axis is top else None)
    top.set_ylabel("value")
    top.set_title(f"{title_prefix}: series and matrix profile, window m = {m}")
    if motifs or discords or matches or boundaries:
        top.legend(loc="upper right", fontsize="small")
    bottom.plot(np.arange(len(P)), P, color="tab:blue", linewidth=0.6)
    for number, motif in enumerate(motifs):
        colour = MOTIF_COLOURS[number % len(MOTIF_COLOURS)]
        bottom.scatter([motif.index, motif.neighbor], [motif.distance] * 2, color=colour, zorder=3, s=18)
    bottom.set_xlabel("window start (index)")
    bottom.set_ylabel("distance to nearest window")
    fig.tight_layout()
    fig.savefig(path, format="png")
    plt.close(fig)
