"""The `velorin` command: the matrix profile of a series from a file."""

import argparse
import os
import stat
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

from . import checks
from .backend import isa
from .example import EXAMPLE_WINDOW, example_series
from .motifs import discords, motifs
from .profile import matrix_profile
from .search import match
from .segmentation import regimes
from .reading import InputError, Series, read_series, same_file


def build_parser():
    p = argparse.ArgumentParser(
        prog="velorin",
        description="Compute the matrix profile of a time series and report its motifs and discords.",
    )
    p.add_argument("input", nargs="?", help=".npy, .csv or .txt file, or - for standard input "
                   "(default: the built-in example series)")
    p.add_argument("-m", "--window", type=int,
                   help=f"window length (required for your own data; the built-in example uses {EXAMPLE_WINDOW})")
    p.add_argument("-c", "--column", help="column of a .csv/.txt file, by name or index "
                   "(default: the first numeric column)")
    p.add_argument("--ab", metavar="FILE", help="AB-join: the distance from every window to its nearest window of FILE")
    p.add_argument("--ab-column", help="column of the --ab file")
    p.add_argument("--raw", action="store_true", help="raw Euclidean distance instead of z-normalized")
    p.add_argument("-k", "--top", type=int, default=3,
                   help="how many motifs, discords and matches to report (default: 3)")
    p.add_argument("--regimes", type=int, metavar="N",
                   help="find where the series changes, splitting it into N regimes")
    p.add_argument("--match", metavar="QUERY",
                   help="find the windows most like the query in this .npy, .csv or .txt file "
                   "(its length is the window)")
    p.add_argument("--budget", type=float, metavar="SECONDS",
                   help="approximate: stop after this many seconds with an upper bound of the profile "
                   "(self-joins)")
    p.add_argument("--fraction", type=float, metavar="F",
                   help="approximate: stop after this fraction (0 < F <= 1) of the exact join's work "
                   "(self-joins)")
    p.add_argument("-o", "--output", help="write the profile to this .npy or .csv file")
    p.add_argument("--plot", metavar="FILE.png", help="draw the series and its profile into a PNG file")
    p.add_argument("--threads", type=int, help="threads for the join (default: one per hardware thread)")
    p.add_argument("--index", action="store_true",
                   help="also write each window's nearest-neighbour index (a second output column)")
    p.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                   help="show a progress bar (default: when standard error is a terminal)")
    return p


def check_arguments(args):
    """Refuses combinations that make no sense, before any work."""
    if args.input is not None and args.window is None:
        raise InputError(f"give the window length with -m (the built-in example uses -m {EXAMPLE_WINDOW})")
    if args.ab_column is not None and args.ab is None:
        raise InputError("--ab-column needs --ab FILE")
    if args.column is not None and args.input is None:
        raise InputError("-c/--column needs an input file")
    if args.top < 1:
        raise InputError(f"-k/--top must be at least 1, got {args.top}")
    if args.threads is not None and args.threads < 1:
        raise InputError(f"--threads must be at least 1, got {args.threads}")
    if args.index and args.output is None:
        raise InputError("--index adds a column to the output: give -o FILE too")
    if args.regimes is not None and args.regimes < 2:
        raise InputError(f"--regimes must be at least 2, got {args.regimes}")
    if args.regimes is not None and args.ab is not None:
        raise InputError("--regimes needs a self-join: it cannot be combined with --ab")
    if (args.budget is not None or args.fraction is not None) and args.ab is not None:
        raise InputError("--budget and --fraction approximate self-joins: they cannot be combined with --ab")
    if args.budget is not None and not args.budget > 0:
        raise InputError(f"--budget must be a positive number of seconds, got {args.budget}")
    if args.fraction is not None and not 0 < args.fraction <= 1:
        raise InputError(f"--fraction must be between 0 (excluded) and 1, got {args.fraction}")


def check_destination(path, flag, allowed, inputs):
    """Refuses a destination that cannot take the result, before the join: an
    unknown type, a missing or unwritable folder, something that is not a
    regular file, or an input file."""
    if path is None:
        return
    target = Path(path)
    if target.suffix.lower() not in allowed:
        raise InputError(f"{flag} {path}: unknown file type (expected {' or '.join(allowed)})")
    folder = target.parent if str(target.parent) else Path(".")
    if not folder.is_dir():
        raise InputError(f"{flag} {path}: the folder {str(folder)!r} does not exist")
    if not os.access(folder, os.W_OK | os.X_OK):
        raise InputError(f"{flag} {path}: cannot write in the folder {str(folder)!r}")
    if target.exists() or target.is_symlink():
        mode = target.stat().st_mode if target.exists() else 0
        if not stat.S_ISREG(mode):
            raise InputError(f"{flag} {path}: exists and is not a regular file")
        for source in inputs:
            if source not in (None, "-") and same_file(source, target):
                raise InputError(f"{flag} {path}: is an input of this run; choose another file")


class AtomicOutputs:
    """Files written next to their destination under temporary names, and
    renamed over it only when every one of them is complete: a failure at any
    point (a full disk included) leaves no new or half-written file."""

    def __init__(self):
        self.pending = []

    def open(self, destination):
        target = Path(destination)
        handle = tempfile.NamedTemporaryFile(dir=target.parent if str(target.parent) else ".",
                                             prefix=f".{target.name}.", suffix=".part", delete=False)
        self.pending.append((handle.name, target))
        return handle

    def commit(self):
        umask = os.umask(0)
        os.umask(umask)
        for temporary, target in self.pending:
            mode = target.stat().st_mode & 0o777 if target.exists() else 0o666 & ~umask
            os.chmod(temporary, mode)
            os.replace(temporary, target)
        self.pending = []

    def discard(self):
        for temporary, _ in self.pending:
            try:
                os.unlink(temporary)
            except OSError:
                pass
        self.pending = []


class failure_names:
    """Turns an OSError while writing into one line naming the destination."""

    def __init__(self, destination):
        self.destination = destination

    def __enter__(self):
        return self

    def __exit__(self, kind, error, traceback):
        if isinstance(error, OSError):
            raise InputError(f"{self.destination}: {error.strerror or error}") from None
        return False


def write_profile(outputs, destination, P, I):
    with outputs.open(destination) as f:
        if destination.lower().endswith(".npy"):
            np.save(f, np.column_stack((P, I)) if I is not None else P)
        else:
            header = "profile,index" if I is not None else "profile"
            table = np.column_stack((P, I)) if I is not None else P
            fmt = ("%.17g", "%d") if I is not None else "%.17g"
            np.savetxt(f, table, delimiter=",", header=header, comments="", fmt=fmt)
        f.flush()
        os.fsync(f.fileno())


def at(series, position):
    """A window's position, with its timestamp when the series has a time axis."""
    if series.times is None:
        return str(position)
    stamp = series.times[position]
    return f"{position} ({np.datetime_as_string(stamp, unit='s') if not np.isnat(stamp) else 'no time'})"


def run(args):
    check_arguments(args)
    inputs = [args.input, args.ab, args.match]
    check_destination(args.output, "-o", (".npy", ".csv"), inputs)
    check_destination(args.plot, "--plot", (".png",), inputs)
    if args.output and args.plot and Path(args.output).resolve() == Path(args.plot).resolve():
        raise InputError("-o and --plot name the same file")

    if args.input is None:
        series = Series(example_series(), None, "example")
        m = EXAMPLE_WINDOW if args.window is None else args.window
    else:
        series = read_series(args.input, args.column)
        m = args.window
    other = None if args.ab is None else read_series(args.ab, args.ab_column)
    query = None if args.match is None else read_series(args.match).values
    T, T_B = series.values, None if other is None else other.values
    try:
        T = checks.series(T)
        if T_B is not None:
            T_B = checks.series(T_B, "the --ab series")
        m = checks.window(m, ("the series", T), *(() if T_B is None else (("the --ab series", T_B),)))
        if query is not None:
            query = checks.series(query, "the query")
            checks.window(len(query), ("the series", T))
            if not np.isfinite(query).all():
                raise ValueError("the query holds a gap (NaN or an empty cell): it must be complete")
    except (ValueError, TypeError) as e:
        raise InputError(str(e)) from None

    progress = sys.stderr.isatty() if args.progress is None else args.progress
    normalize = not args.raw
    start = time.perf_counter()
    approximate = args.budget is not None or args.fraction is not None
    P, I = matrix_profile(T, m, T_B, normalize=normalize, index=True, threads=args.threads, progress=progress,
                          approximate=approximate, budget=args.budget, fraction=args.fraction)
    seconds = time.perf_counter() - start
    L = len(P)
    if T_B is None:
        zone = checks.exclusion_half_width(m)
        pairs = max(L - zone - 1, 0) * max(L - zone, 0) / 2
    else:
        pairs = L * (len(T_B) - m + 1)

    found_motifs = motifs(T, m, args.top, (P, I), normalize=normalize) if T_B is None else []
    found_discords = discords(T, m, args.top, (P, I), normalize=normalize)
    boundaries = regimes(T, m, args.regimes, (P, I)) if args.regimes else []
    found_matches = match(query, T, max_matches=args.top, normalize=normalize) if query is not None else []

    kind = "raw Euclidean" if args.raw else "z-normalized"
    print(f"series: {len(T)} values, window {m}, {kind}" + ("" if T_B is None else f", AB-join against {len(T_B)} values")
          + (", approximate (an upper bound of the profile)" if approximate else ""))
    if approximate:
        print(f"time: {seconds * 1e3:.1f} ms ({isa()} kernels)")
    else:
        print(f"time: {seconds * 1e3:.1f} ms, {pairs / max(seconds, 1e-12) / 1e9:.2f} x 10^9 pair evaluations per second"
              f" ({isa()} kernels)")
    for number, motif in enumerate(found_motifs, 1):
        print(f"motif {number}: {at(series, motif.index)} and {at(series, motif.neighbor)}, distance {motif.distance:.4f}")
    for number, discord in enumerate(found_discords, 1):
        nearest = f", nearest window {I[discord.index]}"
        print(f"discord {number}: {at(series, discord.index)}, distance {discord.distance:.4f}{nearest}")
    if args.regimes:
        if not boundaries:
            print("regime changes: none found (the series may be too short for the window)")
        for number, boundary in enumerate(boundaries, 1):
            print(f"regime change {number}: {at(series, boundary)}")
    if query is not None:
        print(f"query: {len(query)} values from {args.match}")
        for number, found in enumerate(found_matches, 1):
            print(f"match {number}: {at(series, found.index)}, distance {found.distance:.4f}")

    outputs = AtomicOutputs()
    try:
        if args.output:
            with failure_names(args.output):
                write_profile(outputs, args.output, P, I if args.index else None)
        if args.plot:
            from . import plotting

            picture = plotting.plot(series.for_plot(), m, (P, I), found_motifs, found_discords, boundaries,
                                    T_B=T_B, normalize=normalize, matches=found_matches, query=query,
                                    title=series.name)
            with failure_names(args.plot), outputs.open(args.plot) as f:
                picture.savefig(f, format="png")
                f.flush()
                os.fsync(f.fileno())
        with failure_names(args.output or args.plot):
            outputs.commit()
    except BaseException:
        outputs.discard()
        raise
    if args.output:
        print(f"profile written to {args.output}")
    if args.plot:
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
        print(f"velorin: error: {e.filename or ''}: {e.strerror or e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("velorin: interrupted", file=sys.stderr)
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
