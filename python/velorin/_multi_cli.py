"""The command line's multidimensional join: several columns of one table."""

import sys
import time

from ._atomic_files import AtomicOutputs, finish
from ._cli_output import (InputError, at, distance_name, duration, exponent_of, failure_names, rate, save_picture,
                          say, tell)


def _column_names(args):
    from ._reading import InputError as ReadingError, read_series

    if args.columns is not None:
        names = [name.strip() for name in args.columns.split(",")]
        if len(names) < 2 or not all(names):
            raise InputError(f"--columns takes two or more column names separated by commas, got {args.columns!r}")
        if len(set(names)) != len(names):
            raise InputError(f"--columns names a column twice: {args.columns!r}")
        return names, None
    try:
        first = read_series(args.input, None, date_format=args.date_format, decimal=args.decimal, option="--columns")
    except ReadingError as e:
        raise InputError(str(e)) from None
    if len(first.numeric_columns) < 2:
        found = ", ".join(first.numeric_columns) or "none"
        raise InputError(f"{args.input}: --multi needs two or more numeric columns (found: {found})")
    return first.numeric_columns, first


def write_profiles(outputs, destination, P, I, names, times):
    import numpy as np

    with outputs.open(destination) as f:
        if destination.lower().endswith(".npy"):
            np.save(f, np.vstack((P, I)) if I is not None else P)
        else:
            import pandas as pd

            table = {"position": np.arange(P.shape[1])}
            if times is not None:
                table["time"] = times[: P.shape[1]]
            for k in range(len(P)):
                table[f"profile_{k + 1}"] = P[k]
                if I is not None:
                    table[f"index_{k + 1}"] = I[k]
            pd.DataFrame(table).to_csv(f, index=False, float_format="%.17g", lineterminator="\n")
        finish(f)


def run_multi(args):
    import numpy as np

    from . import _checks as checks
    from ._backend import isa
    from ._multi import multi_motifs, multi_profile
    from ._reading import InputError as ReadingError, read_columns

    names, first = _column_names(args)
    try:
        series = read_columns(args.input, names, date_format=args.date_format, decimal=args.decimal)
    except ReadingError as e:
        raise InputError(str(e)) from None
    if first is not None:
        series[0] = first
    lengths = {len(s.values) for s in series}
    if len(lengths) != 1:
        raise InputError(f"{args.input}: the columns have different lengths ({sorted(lengths)})")
    reference = series[0]
    for note in reference.notes[:1]:
        tell(note.replace(f"column: {reference.name}", "columns: " + ", ".join(s.name for s in series)))
    # What the file itself showed (remarks skipped, a jump in its times); the
    # notes on choosing one column do not apply to several.
    for note in reference.notes[1:]:
        if note.startswith("warning: ") or "of remarks" in note:
            tell(note)
    T = np.vstack([s.values for s in series])
    normalize = not args.raw
    try:
        m = checks.window(args.window, *((s.name, s.values) for s in series), normalize=normalize)
    except (ValueError, TypeError) as e:
        raise InputError(str(e).replace("normalize=False", "--raw")) from None
    kind = distance_name(args)
    p = exponent_of(args)
    say(f"series: {len(series)} columns of {T.shape[1]} values ({', '.join(s.name for s in series)}), window {m}, "
        f"{kind}, multidimensional")

    progress = sys.stderr.isatty() if args.progress is None else args.progress
    start = time.perf_counter()
    profile = multi_profile(T, m, normalize=normalize, threads=args.threads, progress=progress, p=p)
    seconds = time.perf_counter() - start
    found = multi_motifs(T, m, k=args.top, P=profile, normalize=normalize, p=p)
    windows = T.shape[1] - m + 1
    zone = checks.exclusion_half_width(m)
    pairs = windows * max(windows - 2 * zone - 1, 0) * len(series)

    outputs = AtomicOutputs()
    try:
        if args.output:
            with failure_names(args.output):
                write_profiles(outputs, args.output, profile.P, profile.I if args.index else None,
                               [s.name for s in series], reference.times)
        if args.plot:
            try:
                from ._multi_plotting import plot_multi

                import matplotlib  # noqa: F401
            except ImportError:
                raise InputError("--plot draws with matplotlib, which is not installed: "
                                 "pip install 'velorin[plot]'") from None
            save_picture(outputs, args.plot, plot_multi(T, m, found, names=[s.name for s in series],
                                                        times=reference.times))
        with failure_names(args.output or args.plot):
            outputs.commit()
    except BaseException:
        outputs.discard()
        raise

    say(f"time: {duration(seconds)}, {rate(pairs / max(seconds, 1e-12))} window comparisons per second, "
        f"each over {len(series)} columns ({isa()} kernels)")
    for number, motif in enumerate(found, 1):
        columns = ", ".join(series[q].name for q in motif.dimensions)
        say(f"motif {number}: {at(reference, motif.index)} and {at(reference, motif.neighbor)}, "
            f"distance {motif.distance:.4f} over {len(motif.dimensions)} of {len(series)} columns: {columns}")
    if args.output:
        say(f"profiles written to {args.output}")
    if args.plot:
        say(f"plot written to {args.plot}")
