"""The `velorin` command: the matrix profile of a series from a file.

Every failure is one line on standard error, `velorin: error: ...`, with exit
status 2 (Ctrl-C: `velorin: interrupted`, 130), from the first moment on:
NumPy, pandas and the package are imported inside main(), where those are
handled, and argparse's own complaints are turned into the same one line.
"""

import argparse
import math
import os
import stat
import sys
import time
from pathlib import Path

from ._atomic_files import AtomicOutputs, finish
from ._cli_output import (InputError, StandardOutputError, at, distance_name, duration, exponent_of, failure_names,
                          rate, save_picture, say, tell)

EXAMPLE_NAME = "the built-in example series"
MAX_THREADS = 256


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise InputError(f"{message} (see velorin --help)")


def build_parser():
    from . import __version__
    from ._example import EXAMPLE_WINDOW

    p = _Parser(
        prog="velorin",
        description="Compute the matrix profile of a time series and report its motifs and discords.",
    )
    p.add_argument("input", nargs="?", help=".npy, .csv, .tsv or .txt file, or - for standard input "
                   "(default: the built-in example series)")
    p.add_argument("--version", action="version", version=f"velorin {__version__}")
    p.add_argument("-m", "--window", type=int,
                   help=f"window length (required for your own data; the built-in example uses {EXAMPLE_WINDOW})")
    p.add_argument("-c", "--column", help="column of a .csv/.tsv/.txt file, by name or index (default: the first "
                   "numeric column that is not a row number, year, id or date)")
    p.add_argument("--date-format", metavar="FORMAT",
                   help="the format of the time column, e.g. '%%d.%%m.%%Y %%H:%%M' (default: inferred)")
    p.add_argument("--decimal", choices=[".", ","], default=".",
                   help="the decimal mark of the numbers in a text file (default: .)")
    p.add_argument("--columns", metavar="A,B,...",
                   help="several columns of a .csv/.tsv/.txt file at once: the multidimensional profile and its motifs, "
                        "each in the columns it lives in")
    p.add_argument("--multi", action="store_true",
                   help="as --columns, with every numeric column of the file")
    p.add_argument("--pan", action="store_true",
                   help="the pan matrix profile: the profile at 20 window lengths from 8 to a quarter of the series, "
                        "and the length of the pattern that repeats best (-m not needed; --budget SECONDS stops "
                        "early)")
    p.add_argument("--lengths", metavar="A:B[:STEP]",
                   help="the top -k discords at every window length from A to B (inclusive, STEP apart, default 1), "
                        "found without the full join where the series repeats (-m not needed)")
    p.add_argument("--ab", metavar="FILE", help="AB-join: the distance from every window to its nearest window of FILE")
    p.add_argument("--ab-column", help="column of the --ab file")
    p.add_argument("--raw", action="store_true", help="raw Euclidean distance instead of z-normalized")
    p.add_argument("--p", type=float, metavar="P", dest="p",
                   help="with --raw: the exponent of the distance, (sum |x - y|^P)^(1/P): 1 Manhattan, 2 Euclidean "
                        "(default), any P >= 1")
    p.add_argument("-k", "--top", type=int, default=3,
                   help="how many motifs, discords and matches to report (default: 3)")
    p.add_argument("--regimes", type=int, metavar="N",
                   help="find where the series changes, splitting it into at most N regimes")
    p.add_argument("--match", metavar="QUERY",
                   help="find the windows most like the query in this .npy, .csv, .tsv or .txt file "
                   "(its length is the window)")
    p.add_argument("--match-column", help="column of the --match file")
    p.add_argument("--budget", type=float, metavar="SECONDS",
                   help="approximate: stop after this many seconds with an upper bound of the profile "
                   "(self-joins)")
    p.add_argument("--fraction", type=float, metavar="F",
                   help="approximate: stop after this fraction (0 < F <= 1) of the exact join's work "
                   "(self-joins)")
    p.add_argument("--checkpoint", metavar="FILE",
                   help="save the join's progress to FILE every minute and when it stops, and go on from it when "
                   "run again with the same series and options")
    p.add_argument("-o", "--output", help="write the profile to this .npy or .csv file")
    p.add_argument("--plot", metavar="FILE.png", help="draw the series and its profile into a PNG file")
    p.add_argument("--threads", type=int,
                   help=f"threads for the join, 1 to {MAX_THREADS} (default: one per hardware thread)")
    p.add_argument("--index", action="store_true",
                   help="also write each window's nearest-neighbour index (a column of the output)")
    p.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                   help="show a progress bar (default: when standard error is a terminal)")
    return p


def check_arguments(args):
    """Refuses combinations that make no sense, before any work."""
    from ._example import EXAMPLE_WINDOW

    if args.p is not None:
        if not args.raw:
            raise InputError("--p is the exponent of raw distances: add --raw (z-normalized distances are Euclidean)")
        if not (math.isfinite(args.p) and args.p >= 1):
            raise InputError(f"--p must be a finite number of at least 1 (1: Manhattan, 2: Euclidean), got {args.p:g}")

    if args.lengths is not None:
        parse_lengths(args.lengths)
        for other, given in (("-m", args.window), ("--ab", args.ab), ("--match", args.match), ("--pan", args.pan),
                             ("--budget", args.budget), ("--fraction", args.fraction), ("--regimes", args.regimes),
                             ("--columns", args.columns), ("-o", args.output), ("--plot", args.plot),
                             ("--checkpoint", args.checkpoint)):
            if given is not None and given is not False:
                raise InputError(f"--lengths chooses its own window lengths: it cannot be combined with {other}")
        if args.multi:
            raise InputError("--lengths chooses its own window lengths: it cannot be combined with --multi")
        if args.top < 1:
            raise InputError(f"-k/--top must be at least 1, got {args.top}")
        return
    if args.pan:
        for other, given in (("-m", args.window), ("--ab", args.ab), ("--match", args.match),
                             ("--fraction", args.fraction), ("--regimes", args.regimes), ("--columns", args.columns),
                             ("-o", args.output), ("--checkpoint", args.checkpoint)):
            if given is not None and given is not False:
                raise InputError(f"--pan chooses its own window lengths: it cannot be combined with {other}")
        if args.multi:
            raise InputError("--pan chooses its own window lengths: it cannot be combined with --multi")
        return
    if args.input is not None and args.window is None:
        raise InputError(f"give the window length with -m (the built-in example uses -m {EXAMPLE_WINDOW})")
    if args.ab_column is not None and args.ab is None:
        raise InputError("--ab-column needs --ab FILE")
    if args.match_column is not None and args.match is None:
        raise InputError("--match-column needs --match QUERY")
    if args.column is not None and args.input is None:
        raise InputError("-c/--column needs an input file")
    if args.top < 1:
        raise InputError(f"-k/--top must be at least 1, got {args.top}")
    if args.date_format is not None:
        check_date_format(args.date_format)
    if args.ab == "-" and args.input == "-":
        raise InputError("--ab -: standard input is already the input; give --ab a file")
    if args.threads is not None and not 1 <= args.threads <= MAX_THREADS:
        raise InputError(f"--threads must be between 1 and {MAX_THREADS}, got {args.threads}")
    if args.index and args.output is None:
        raise InputError("--index adds a column to the output: give -o FILE too")
    if args.regimes is not None and args.regimes < 2:
        raise InputError(f"--regimes must be at least 2, got {args.regimes}")
    if args.regimes is not None and args.ab is not None:
        raise InputError("--regimes needs a self-join: it cannot be combined with --ab")
    if (args.budget is not None or args.fraction is not None) and args.ab is not None:
        raise InputError("--budget and --fraction approximate self-joins: they cannot be combined with --ab")
    if args.budget is not None and not 0 < args.budget < float("inf"):
        raise InputError(f"--budget must be a positive number of seconds, got {args.budget}")
    if args.fraction is not None and not 0 < args.fraction <= 1:
        raise InputError(f"--fraction must be between 0 (excluded) and 1, got {args.fraction}")
    if args.checkpoint is not None and (args.budget is not None or args.fraction is not None):
        raise InputError("--checkpoint keeps an exact join going: it cannot be combined with --budget or --fraction")
    if args.columns is not None or args.multi:
        flag = "--columns" if args.columns is not None else "--multi"
        if args.input is None:
            raise InputError(f"{flag} needs an input file with several columns")
        if args.columns is not None and args.multi:
            raise InputError("--columns and --multi both choose the columns: give one of them")
        for other, given in (("-c", args.column), ("--ab", args.ab), ("--match", args.match),
                             ("--budget", args.budget), ("--fraction", args.fraction),
                             ("--regimes", args.regimes), ("--checkpoint", args.checkpoint)):
            if given is not None:
                raise InputError(f"{flag} runs the multidimensional join: it cannot be combined with {other}")


def check_date_format(fmt):
    """A format that strptime can compile: one that names a field twice (or
    ends in a lone %) is refused here, not as a traceback from deep inside."""
    import re
    from datetime import datetime

    try:
        datetime.strptime("", fmt)
    except re.error as e:
        field = re.search(r"group name '(\w+)'", str(e))
        twice = f": %{field.group(1)} comes twice" if field else ""
        raise InputError(f"--date-format {fmt!r} is not a date format{twice}") from None
    except ValueError as e:
        if "bad directive" in str(e) or "stray %" in str(e):
            raise InputError(f"--date-format {fmt!r} is not a date format ({e})") from None


def check_destination(path, flag, allowed, inputs):
    """Refuses a destination that cannot take the result, before the join: an
    unknown type, a missing or unwritable folder, something that is not a
    regular file, or an input file."""
    from ._reading import same_file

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


def write_profile(outputs, destination, P, I, times):
    import numpy as np

    with outputs.open(destination) as f:
        if destination.lower().endswith(".npy"):
            np.save(f, np.column_stack((P, I)) if I is not None else P)
        else:
            import pandas as pd

            table = {"position": np.arange(len(P))}
            if times is not None:
                table["time"] = times[: len(P)]
            table["profile"] = P
            if I is not None:
                table["index"] = I
            pd.DataFrame(table).to_csv(f, index=False, float_format="%.17g", lineterminator="\n")
        finish(f)


def read(source, column, args, option, what):
    from ._reading import InputError as ReadingError, read_series

    try:
        series = read_series(source, column, date_format=args.date_format, decimal=args.decimal, option=option)
    except ReadingError as e:
        raise InputError(str(e)) from None
    for note in series.notes:
        tell(("velorin: " if note.startswith("warning:") else "") + (f"{what}{note}" if what else note))
    return series


def run(args):
    check_arguments(args)
    if args.pan:
        return run_pan(args)
    if args.lengths is not None:
        return run_lengths(args)
    if args.columns is not None or args.multi:
        from ._multi_cli import run_multi

        return run_multi(args)
    inputs = [args.input, args.ab, args.match]
    check_destination(args.output, "-o", (".npy", ".csv"), inputs)
    check_destination(args.plot, "--plot", (".png",), inputs)
    if args.output and args.plot and Path(args.output).resolve() == Path(args.plot).resolve():
        raise InputError("-o and --plot name the same file")

    import warnings

    import numpy as np

    from . import _checks as checks
    from ._anytime import ApproximationWarning
    from ._backend import isa
    from ._example import EXAMPLE_WINDOW, example_series
    from ._motifs import ab_motifs, discords, motifs
    from ._profile import matrix_profile
    from ._reading import Series
    from ._search import match
    from ._segmentation import regimes

    if args.input is None:
        series = Series(example_series(), None, "example")
        m = EXAMPLE_WINDOW if args.window is None else args.window
    else:
        series = read(args.input, args.column, args, "-c", "")
        m = args.window
    other = None if args.ab is None else read(args.ab, args.ab_column, args, "--ab-column", "--ab ")
    query_series = None if args.match is None else read(args.match, args.match_column, args, "--match-column",
                                                        "--match ")
    query = None if query_series is None else query_series.values
    T, T_B = series.values, None if other is None else other.values
    normalize = not args.raw
    p = exponent_of(args)
    try:
        T = checks.series(T, "the series")
        if T_B is not None:
            T_B = checks.series(T_B, "the --ab series")
        m = checks.window(m, ("the series", T), *(() if T_B is None else (("the --ab series", T_B),)),
                          normalize=normalize)
        if query is not None:
            query = checks.series(query, "the query")
            checks.window(len(query), ("the series", T), normalize=normalize)
            if not np.isfinite(query).all():
                raise ValueError("the query holds a gap (NaN or an empty cell): it must be complete")
    except (ValueError, TypeError) as e:
        message = str(e).replace("normalize=False", "--raw")
        raise InputError(message) from None

    progress = sys.stderr.isatty() if args.progress is None else args.progress
    approximate = args.budget is not None or args.fraction is not None
    kind = distance_name(args)
    say(f"series: {len(T)} values, window {m}, {kind}" + ("" if T_B is None else f", AB-join against {len(T_B)} values")
        + (", approximate (an upper bound of the profile)" if approximate else ""))

    start = time.perf_counter()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", ApproximationWarning)
        try:
            P, I = matrix_profile(T, m, T_B, normalize=normalize, index=True, threads=args.threads,
                                  progress=progress, approximate=approximate, budget=args.budget,
                                  fraction=args.fraction, p=p, checkpoint=args.checkpoint)
        except ValueError as e:
            raise InputError(str(e)) from None
    seconds = time.perf_counter() - start
    done = [w.message for w in caught if isinstance(w.message, ApproximationWarning)]
    L = len(P)
    if T_B is None:
        zone = checks.exclusion_half_width(m)
        pairs = max(L - zone - 1, 0) * max(L - zone, 0) / 2
    else:
        pairs = L * (len(T_B) - m + 1)

    if T_B is None:
        found_motifs = motifs(T, m, args.top, (P, I), normalize=normalize, p=p)
    else:
        found_motifs = ab_motifs(P, I, m, args.top)
    found_discords = discords(T, m, args.top, (P, I), normalize=normalize, p=p)
    boundaries = regimes(T, m, args.regimes, (P, I), normalize=normalize) if args.regimes else []
    found_matches = match(query, T, max_matches=args.top, normalize=normalize, p=p) if query is not None else []

    # The files first: a report cut short by a closed pipe loses no result.
    outputs = AtomicOutputs()
    try:
        if args.output:
            with failure_names(args.output):
                write_profile(outputs, args.output, P, I if args.index else None, series.times)
        if args.plot:
            try:
                from . import _plotting as plotting

                import matplotlib  # noqa: F401
            except ImportError:
                raise InputError("--plot draws with matplotlib, which is not installed: "
                                 "pip install 'velorin[plot]'") from None

            picture = plotting.plot(series.for_plot(), m, (P, I), found_motifs, found_discords, boundaries,
                                    T_B=T_B, normalize=normalize, matches=found_matches, query=query,
                                    title=series.name)
            save_picture(outputs, args.plot, picture)
        with failure_names(args.output or args.plot):
            outputs.commit()
    except BaseException:
        outputs.discard()
        raise

    if approximate:
        share = f", {done[0].done:.1%} of the exact join's work" if done else ""
        say(f"time: {duration(seconds)} ({isa()} kernels){share}")
    else:
        say(f"time: {duration(seconds)}, {rate(pairs / max(seconds, 1e-12))} pair evaluations per second"
            f" ({isa()} kernels)")
    for number, motif in enumerate(found_motifs, 1):
        if T_B is None:
            say(f"motif {number}: {at(series, motif.index)} and {at(series, motif.neighbor)}, "
                f"distance {motif.distance:.4f}")
        else:
            say(f"motif {number}: {at(series, motif.index)} and {at(other, motif.neighbor)} of the --ab series, "
                f"distance {motif.distance:.4f}")
    for number, discord in enumerate(found_discords, 1):
        nearest = f", nearest window {I[discord.index]}" + (" of the --ab series" if T_B is not None else "")
        say(f"discord {number}: {at(series, discord.index)}, distance {discord.distance:.4f}{nearest}")
    if args.regimes:
        if not boundaries:
            say("regime changes: none found (the arc curve stays above its threshold)")
        for number, boundary in enumerate(boundaries, 1):
            say(f"regime change {number}: {at(series, boundary)}, arc curve {boundary.score:.3f}")
    if query is not None:
        say(f"query: {len(query)} values from {args.match}")
        for number, found in enumerate(found_matches, 1):
            say(f"match {number}: {at(series, found.index)}, distance {found.distance:.4f}")
    if args.output:
        say(f"profile written to {args.output}")
    if args.plot:
        say(f"plot written to {args.plot}")


def parse_lengths(text):
    """range(A, B + 1, STEP) from 'A:B[:STEP]'."""
    parts = text.split(":")
    try:
        numbers = [int(part) for part in parts]
    except ValueError:
        numbers = []
    if len(numbers) not in (2, 3) or numbers[0] < 1 or numbers[1] < numbers[0] or (len(numbers) == 3 and numbers[2] < 1):
        raise InputError(f"--lengths must be A:B or A:B:STEP with 1 <= A <= B and STEP >= 1, got {text!r}")
    return range(numbers[0], numbers[1] + 1, numbers[2] if len(numbers) == 3 else 1)


def run_lengths(args):
    from . import _checks as checks
    from ._backend import isa
    from ._example import example_series
    from ._motifs import discords_by_length
    from ._reading import Series

    lengths = parse_lengths(args.lengths)
    series = Series(example_series(), None, "example") if args.input is None else read(args.input, args.column, args,
                                                                                        "-c", "")
    T = checks.series(series.values, "the series")
    kind = distance_name(args)
    say(f"series: {len(T)} values, discords at {len(lengths)} window lengths from {lengths[0]} to {lengths[-1]}, "
        f"{kind}")
    start = time.perf_counter()
    try:
        found = discords_by_length(T, lengths, k=args.top, normalize=not args.raw, p=exponent_of(args),
                                   threads=args.threads)
    except ValueError as e:
        raise InputError(str(e).replace("normalize=False", "--raw")) from None
    say(f"time: {duration(time.perf_counter() - start)} ({isa()} kernels)")
    for m, discords in found.items():
        if not discords:
            say(f"length {m}: no window with a distance")
        for number, discord in enumerate(discords, 1):
            say(f"length {m}: discord {number}: {at(series, discord.index)}, distance {discord.distance:.4f}")


def run_pan(args):
    import numpy as np

    from . import _checks as checks
    from ._example import example_series
    from ._pan import default_windows, pan_profile
    from ._reading import Series

    if args.budget is not None and not 0 < args.budget < float("inf"):
        raise InputError(f"--budget must be a positive number of seconds, got {args.budget}")
    series = Series(example_series(), None, "example") if args.input is None else read(args.input, args.column, args,
                                                                                        "-c", "")
    T = checks.series(series.values, "the series")
    windows = default_windows(len(T))
    windows = windows[windows <= len(T)]
    if len(windows) == 0 or (not args.raw and windows[-1] < 3):
        raise InputError(f"the series has {len(T)} values: too few for a pan matrix profile")
    kind = distance_name(args)
    say(f"series: {len(T)} values, pan matrix profile over {len(windows)} window lengths from {windows[0]} to "
        f"{windows[-1]}, {kind}")
    start = time.perf_counter()
    pan = pan_profile(T, windows, normalize=not args.raw, budget=args.budget, threads=args.threads,
                      p=exponent_of(args))
    seconds = time.perf_counter() - start
    done = int(pan.computed.sum())
    say(f"time: {duration(seconds)}, {done} of {len(windows)} lengths" + ("" if done == len(windows) else
                                                                          " (the budget ran out)"))
    try:
        best = pan.best_window
    except ValueError as e:  # all gaps, or a constant series: no length stands out
        raise InputError(f"no best window length: {e}") from None
    row = int(np.flatnonzero(pan.windows == best)[0])
    values = pan.P[row]
    at_best = int(np.nanargmin(np.where(np.isfinite(values), values, np.nan)))
    say(f"best window length: {best} (the closest pair's distance jumps most beyond it; that pair: "
        f"{at(series, at_best)} and {at(series, int(pan.I[row, at_best]))}, {values[at_best]:.4f} of the largest "
        "possible distance)")
    if args.plot:
        try:
            from ._pan import plot_pan

            import matplotlib  # noqa: F401
        except ImportError:
            raise InputError("--plot draws with matplotlib, which is not installed: "
                             "pip install 'velorin[plot]'") from None
        outputs = AtomicOutputs()
        try:
            save_picture(outputs, args.plot, plot_pan(pan, times=series.times))
            with failure_names(args.plot):
                outputs.commit()
        except BaseException:
            outputs.discard()
            raise
        say(f"plot written to {args.plot}")


def _silence_standard_output():
    """After a failed write, so that the interpreter's last flush at exit
    does not fail again."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
    except (OSError, ValueError):
        pass


def main(argv=None):
    try:
        try:
            sys.stdout.reconfigure(line_buffering=True)  # each line as it comes, also into a pipe
        except (AttributeError, ValueError):
            pass
        args = build_parser().parse_args(argv)
        run(args)
    except InputError as e:
        print(f"velorin: error: {e}", file=sys.stderr)
        return 2
    except StandardOutputError as e:
        _silence_standard_output()
        print(f"velorin: error: standard output: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("velorin: interrupted", file=sys.stderr)
        return 130
    except MemoryError:
        print("velorin: error: not enough memory for this series and window", file=sys.stderr)
        return 2
    except OSError as e:
        where = e.filename or "velorin"
        print(f"velorin: error: {where}: {e.strerror or e}", file=sys.stderr)
        return 2
    try:
        sys.stdout.flush()
    except OSError as e:
        _silence_standard_output()
        print(f"velorin: error: standard output: {e.strerror or e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
