"""What the two command lines (one series, several columns) share: their
error, the lines they print and the figures they print in them, and how a
picture is written among their outputs."""

import sys

from ._atomic_files import finish


class InputError(Exception):
    """Bad input or arguments: reported as one line, without a traceback."""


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


class StandardOutputError(Exception):
    """Standard output cannot take more (a closed pipe, a full disk)."""


def say(line=""):
    try:
        print(line)
    except OSError as e:
        raise StandardOutputError(e.strerror or str(e)) from None


def tell(line):
    """A line on standard error: which columns were read, warnings."""
    print(line, file=sys.stderr, flush=True)


def duration(seconds):
    """Seconds in the unit a person reads them in."""
    if seconds < 1:
        return f"{seconds * 1e3:.1f} ms"
    if seconds < 60:
        return f"{seconds:.2f} s"
    if seconds < 3600:
        minutes, rest = divmod(round(seconds), 60)
        return f"{minutes} min {rest} s"
    hours, rest = divmod(round(seconds), 3600)
    return f"{hours} h {rest // 60:02d} min"


def rate(per_second):
    """A rate with a power of ten that keeps three digits in view."""
    import math

    if not per_second > 0 or not math.isfinite(per_second):
        return "0"
    exponent = max(0, int(math.floor(math.log10(per_second) / 3)) * 3)
    if exponent == 0:
        return f"{per_second:.0f}"
    return f"{per_second / 10 ** exponent:.2f} x 10^{exponent}"


def save_picture(outputs, destination, picture):
    """A figure as a PNG among the outputs (written in full or not at all)."""
    with failure_names(destination), outputs.open(destination) as f:
        picture.savefig(f, format="png")
        finish(f)


def at(series, position):
    """A window's position, with its timestamp when the series has a time axis."""
    from . import _dates as dates

    if series.times is None:
        return str(position)
    return f"{position} ({dates.stamp(series.times[position], series.time_unit)})"


def exponent_of(args):
    """The exponent of the distance the command line asks for (2 unless --p)."""
    return 2.0 if args.p is None else float(args.p)


def distance_name(args):
    """The distance, as the report names it."""
    if not args.raw:
        return "z-normalized"
    p = exponent_of(args)
    return "raw Euclidean" if p == 2 else "raw Manhattan (p = 1)" if p == 1 else f"raw Minkowski, p = {p:g}"
