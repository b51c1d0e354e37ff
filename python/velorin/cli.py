"""The `velorin` command: the matrix profile of a series from a file."""

import argparse
import sys
import time
from pathlib import Path

import numpy as np

from . import checks
from .backend import isa
from .motifs import discords, motifs
from .profile import matrix_profile
from .example import EXAMPLE_WINDOW, example_series
from .reading import InputError, read_series


def build_parser():
    p = argparse.ArgumentParser(
        prog="velorin",
        description="Compute the matrix profile of a time series and report its motifs and discords.",
    )
    p.add_argument("input", nargs="?", help=".npy, .csv or .txt file, or - for standard input "
                   "(default: the built-in example series)")
    p.add_argument("-m", "--window", type=int, default=EXAMPLE_WINDOW, help="window length (default: %(default)s)")
    p.add_argument("-c", "--column", help="column of a .csv/.txt file, by name or index (default: the first)")
    p.add_argument("--ab", metavar="FILE", help="AB-join: the distance from every window to its nearest window of FILE")
    p.add_argument("--ab-column", help="column of the --ab file")
    p.add_argument("--raw", action="store_true", help="raw Euclidean distance instead of z-normalized")
    p.add_argument("-k", "--top", type=int, default=3, help="how many motifs and discords to report (default: 3)")
    p.add_argument("-o", "--output", help="write the profile to this .npy or .csv file")
    p.add_argument("--plot", metavar="FILE.png", help="draw the series and its profile into a PNG file")
    p.add_argument("--threads", type=int, help="threads for the join (default: one per hardware thread)")
    p.add_argument("--index", action="store_true",
                   help="also compute each window's nearest-neighbour index (a second output column)")
    p.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                   help="show a progress bar (default: when standard error is a terminal)")
    return p


def run(args):
    T = example_series() if args.input is None else read_series(args.input, args.column)
    T_B = None if args.ab is None else read_series(args.ab, args.ab_column)
    for suffix_of, flag in ((args.output, "--output"), (args.plot, "--plot")):
        allowed = (".png",) if flag == "--plot" else (".npy", ".csv")
        if suffix_of is not None and Path(suffix_of).suffix.lower() not in allowed:
            raise InputError(f"{flag} {suffix_of}: unknown file type (expected {' or '.join(allowed)})")
    try:
        T = checks.series(T)
        if T_B is not None:
            T_B = checks.series(T_B, "the --ab series")
        m = checks.window(args.window, ("the series", T), *(() if T_B is None else (("the --ab series", T_B),)))
    except (ValueError, TypeError) as e:
        raise InputError(str(e)) from None

    if args.threads is not None and args.threads < 1:
        raise InputError(f"--threads must be at least 1, got {args.threads}")
    progress = sys.stderr.isatty() if args.progress is None else args.progress
    start = time.perf_counter()
    P, I = matrix_profile(
        T, m, T_B, normalize=not args.raw, index=True, threads=args.threads, progress=progress
    )
    seconds = time.perf_counter() - start
    L = len(P)
    if T_B is None:
        e = checks.exclusion_half_width(m)
        pairs = max(L - e - 1, 0) * max(L - e, 0) / 2
    else:
        pairs = L * (len(T_B) - m + 1)

    found_motifs = motifs(T, m, args.top, P) if T_B is None and not args.raw else []
    found_discords = discords(T, m, args.top, P)

    kind = "raw Euclidean" if args.raw else "z-normalized"
    print(f"series: {len(T)} values, window {m}, {kind}" + ("" if T_B is None else f", AB-join against {len(T_B)} values"))
    print(f"time: {seconds * 1e3:.1f} ms, {pairs / max(seconds, 1e-12) / 1e9:.2f} x 10^9 pair evaluations per second"
          f" ({isa()} kernels)")
    for number, motif in enumerate(found_motifs, 1):
        print(f"motif {number}: {motif.index} and {motif.neighbor}, distance {motif.distance:.4f}")
    for number, discord in enumerate(found_discords, 1):
        nearest = f", nearest window {I[discord.index]}" if args.index else ""
        print(f"discord {number}: {discord.index}, distance {discord.distance:.4f}{nearest}")

    if args.output:
        table = np.column_stack((P, I)) if args.index else P
        if args.output.lower().endswith(".npy"):
            np.save(args.output, table)
        else:
            header = "profile,index" if args.index else "profile"
            fmt = ("%.17g", "%d") if args.index else "%.17g"
            np.savetxt(args.output, table, delimiter=",", header=header, comments="", fmt=fmt)
        print(f"profile written to {args.output}")
    if args.plot:
        from .plotting import plot_profile

        plot_profile(args.plot, T, P, m, found_motifs, found_discords)
        print(f"plot written to {args.plot}")


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        run(args)
    except InputError as e:
        print(f"velorin: error: {e}", file=sys.stderr)
        return 2
    except OSError as e:
        print(f"velorin: error: {e.filename or ''}: {e.strerror}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
