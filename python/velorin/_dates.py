"""Time axes: one date format per column, parsed fast, and the checks that a
time axis must pass before positions can stand for times.

A column of dates is read with one format for all its cells. Parsing cell by
cell lets each cell pick its own reading, so "01.02.2024" can become the 2nd
of January in one row and the 1st of February in the next; a format chosen
once, from cells spread over the column, cannot. Where both a day-first and a
month-first reading fit every cell the column is ambiguous, and the reader
says so instead of guessing.
"""

from __future__ import annotations

import re
import warnings
from typing import Any

import numpy as np

# A step more than this many times the median step is reported: the join
# compares windows of equally many points, so a stretch of missing time
# silently joins what came before it to what came after.
IRREGULAR_STEP_FACTOR = 3.0

_DATES = [
    "%Y-%m-%d", "%Y/%m/%d", "%Y.%m.%d",
    "%d.%m.%Y", "%d/%m/%Y", "%d-%m-%Y",
    "%m/%d/%Y", "%m-%d-%Y", "%m.%d.%Y",
    "%d.%m.%y", "%d/%m/%y", "%m/%d/%y",
    "%d %b %Y", "%d-%b-%Y", "%b %d %Y", "%b %d, %Y", "%d %B %Y", "%B %d, %Y",
]
_TIMES = ["", " %H:%M", " %H:%M:%S", " %H:%M:%S.%f", "T%H:%M", "T%H:%M:%S", "T%H:%M:%S.%f"]
_MONTHS = ["%Y-%m", "%Y/%m", "%b %Y", "%B %Y", "%m/%Y", "%m.%Y"]
CANDIDATE_FORMATS = [d + t for d in _DATES for t in _TIMES] + _MONTHS

# Formats that read the same cells in another order of day and month.
_DAY_FIRST = re.compile(r"%d(.)%m")
_MONTH_FIRST = re.compile(r"%m(.)%d")


class TimeStepWarning(UserWarning):
    """A time axis with a step far longer than its usual one: a missing
    stretch of time, which velorin cannot see as a gap."""


def is_day_first(fmt: str) -> bool:
    return bool(_DAY_FIRST.search(fmt))


def swapped(fmt: str) -> str | None:
    """The format with day and month swapped, or None when it names only one."""
    if _DAY_FIRST.search(fmt):
        return _DAY_FIRST.sub(r"%m\1%d", fmt, count=1)
    if _MONTH_FIRST.search(fmt):
        return _MONTH_FIRST.sub(r"%d\1%m", fmt, count=1)
    return None


class AmbiguousDates(ValueError):
    """Both a day-first and a month-first format read every sampled cell."""

    def __init__(self, day_first: str, month_first: str, example: str) -> None:
        super().__init__(
            f"dates such as {example!r} read both day first ({day_first}) and month first ({month_first}) "
            f"in every row sampled; give the format with --date-format, e.g. --date-format '{day_first}'")
        self.formats = (day_first, month_first)


def has_offset(fmt: str) -> bool:
    """Whether the format reads an offset from UTC (pandas writes one for a
    DatetimeIndex with a time zone: '2024-10-27 02:00:00+02:00')."""
    return "%z" in fmt


def _to_datetime(cells, fmt: str) -> Any:
    """pandas' reading of the cells, NaT where a cell is not a date. Times
    with offsets are taken to UTC: the offset changes with summer time, and
    in local clock time the hour the clocks go back would repeat."""
    import pandas as pd

    cells = pd.Series(cells, dtype=object)
    if fmt == "%Y":
        # pandas writes a column of years that held a gap as floats: 1700.0.
        cells = cells.str.replace(r"^(\d{4})\.0*$", r"\1", regex=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        parsed = pd.to_datetime(cells, format=fmt, errors="coerce", utc=has_offset(fmt))
    return parsed.dt.tz_convert(None) if has_offset(fmt) else parsed


def parsed_share(cells, fmt: str) -> float:
    """The share of the cells that are dates in this format."""
    try:
        parsed = _to_datetime(cells, fmt)
    except (ValueError, OverflowError):
        return 0.0
    return float(parsed.notna().mean()) if len(cells) else 0.0


def parses(cells, fmt: str) -> bool:
    """Whether every cell is a date in this format."""
    return parsed_share(cells, fmt) == 1.0


# A column is read as dates when one format reads this share of its sampled
# cells; the cells it does not read are then reported, line by line, rather
# than the column dropping silently out of the time axis.
DATE_COLUMN_SHARE = 0.9


def infer_format(cells) -> str | None:
    """The format that reads the most cells (non-empty strings), at least
    DATE_COLUMN_SHARE of them, or None when none does. Raises AmbiguousDates
    when a day-first and a month-first format read as many."""
    cells = [c for c in cells if c]
    if not cells or all(_number(c) for c in cells):
        return None
    firsts = cells[:5]
    shares = {fmt: parsed_share(cells, fmt) for fmt in _candidates(firsts[0])
              if any(_reads(c, fmt) for c in firsts)}
    fitting = [fmt for fmt, share in shares.items() if share >= DATE_COLUMN_SHARE]
    if not fitting:
        return None
    fmt = max(fitting, key=lambda f: shares[f])  # the first of the best, in candidate order
    other = swapped(fmt)
    # A year first (ISO 8601) is never read day first.
    if other is not None and not fmt.startswith(("%Y", "%y")) and shares.get(other, 0.0) == shares[fmt]:
        day_first, month_first = (fmt, other) if is_day_first(fmt) else (other, fmt)
        raise AmbiguousDates(day_first, month_first, cells[0])
    return fmt


# Times of day, for a column that completes a column of dates.
CLOCK_FORMATS = ["%H:%M", "%H:%M:%S", "%H:%M:%S.%f", "%I:%M %p", "%I:%M:%S %p"]


def has_clock(fmt: str) -> bool:
    """Whether the format reads a time of day."""
    return "%H" in fmt or "%I" in fmt


def clock_format(cells) -> str | None:
    """The format of a column of times of day ('08:30', '8:30 PM'), or None."""
    cells = [c for c in cells if c]
    if not cells:
        return None
    for fmt in CLOCK_FORMATS:
        if sum(_reads(c, fmt) for c in cells) >= DATE_COLUMN_SHARE * len(cells):
            return fmt
    return None


def _candidates(first_cell: str) -> list[str]:
    """The fixed formats, and the ones pandas guesses from the first cell."""
    from pandas.tseries.api import guess_datetime_format

    found = list(CANDIDATE_FORMATS)
    for day_first in (False, True):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            guessed = guess_datetime_format(first_cell, dayfirst=day_first)
        if guessed and guessed not in found:
            found.append(guessed)
    return found


def _reads(cell: str, fmt: str) -> bool:
    """Whether one cell is a date in this format (a cheap first sieve)."""
    from datetime import datetime

    try:
        datetime.strptime(cell, fmt)
    except ValueError:
        return False
    return True


def _number(cell: str) -> bool:
    try:
        float(cell)
    except ValueError:
        return False
    return True


def is_compact_date_column(cells, first_rows) -> bool:
    """Eight-digit integers that are dates (yyyymmdd) and increase over the
    first rows, as some data sets store their dates (statsmodels' co2:
    19580329). `cells` come from over the whole column, `first_rows` are
    consecutive."""
    cells, first_rows = [c for c in cells if c], [c for c in first_rows if c]
    if len(first_rows) < 2 or not all(len(c) == 8 and c.isdigit() for c in cells):
        return False
    if not parses(cells, "%Y%m%d"):
        return False
    numbers = np.array([int(c) for c in first_rows])
    return bool((np.diff(numbers) > 0).all())


# ----- parsing a whole column ------------------------------------------------

_FIXED_WIDTH = re.compile(r"(?:%[YymdHMS]|[\x20-\x24\x26-\x7e])*")


def is_fixed_width(fmt: str) -> bool:
    """Whether every cell of this format has one width (zero-padded numbers
    and ASCII characters): the extension then parses the column itself."""
    return bool(_FIXED_WIDTH.fullmatch(fmt))


def parse_cells(cells, fmt: str) -> np.ndarray:
    """Dates from text cells in this format (in UTC when they carry offsets),
    NaT where a cell is not one."""
    parsed: np.ndarray = _to_datetime(cells, fmt).to_numpy()
    return parsed


# ----- checks of a time axis -------------------------------------------------

def first_not_increasing(times: np.ndarray) -> int | None:
    """The first position whose time does not come after the one before it."""
    if len(times) < 2:
        return None
    bad = np.flatnonzero(~(times[1:] > times[:-1]))
    return int(bad[0]) + 1 if bad.size else None


def first_long_step(times: np.ndarray) -> tuple[int, np.timedelta64, np.timedelta64] | None:
    """(position, step, median step) of the first step more than
    IRREGULAR_STEP_FACTOR times the median, or None. The median is taken of
    at most 100,000 steps spread over the series (exact enough for a rule of
    three times, and cheap on ten million)."""
    if len(times) < 3:
        return None
    unit: Any = np.datetime_data(times.dtype)[0]
    steps: Any = np.diff(times.view(np.int64))
    median = float(np.median(steps[:: max(1, len(steps) // 100_000)]))
    if median <= 0:
        return None
    long = np.flatnonzero(steps > IRREGULAR_STEP_FACTOR * median)
    if not long.size:
        return None
    at = int(long[0])
    return at + 1, np.timedelta64(int(steps[at]), unit), np.timedelta64(int(median), unit)


def describe_step(step: np.timedelta64) -> str:
    """A time step in words: '10 minutes', '3 days', '1 day 02:00:00'."""
    import pandas as pd

    delta = pd.Timedelta(step)
    for unit, seconds in (("day", 86400), ("hour", 3600), ("minute", 60), ("second", 1)):
        total = delta.total_seconds()
        if total >= seconds and total % seconds == 0:
            count = int(total // seconds)
            return f"{count} {unit}{'s' if count != 1 else ''}"
    return str(delta)


def stamp(time: Any, unit: Any = "s") -> str:
    return "no time" if np.isnat(time) else str(np.datetime_as_string(time, unit=unit)).replace("T", " ")


def display_unit(times: np.ndarray) -> str:
    """The coarsest unit that shows every time exactly: days, minutes or seconds."""
    finite = times[~np.isnat(times)]
    for unit in ("D", "m", "s"):
        if (finite.astype(f"datetime64[{unit}]") == finite).all():
            return unit
    return "ms"


def long_step_message(times: np.ndarray, where: str) -> str | None:
    """The warning for the first long step of a time axis, or None. `where`
    names a position in words (e.g. 'position {i}' or 'line {i}')."""
    found = first_long_step(times)
    if found is None:
        return None
    at, step, median = found
    unit = display_unit(times)
    return (f"the time jumps by {describe_step(step)} at {where.format(at)} ({stamp(times[at], unit)}), "
            f"over {IRREGULAR_STEP_FACTOR:g} times the usual step of {describe_step(median)}: velorin compares "
            "windows of equally many points, so a missing stretch of time is not a gap it can see "
            "(insert empty rows, NaN, for the missing times)")


def check_time_index(index, name: str = "T") -> None:
    """A pandas DatetimeIndex as the time axis of a series: it must increase
    (ValueError naming the first position where it does not); a step far
    longer than the usual one gives a TimeStepWarning."""
    times = np.asarray(index.tz_localize(None) if index.tz is not None else index)
    if np.isnat(times).any():
        at = int(np.flatnonzero(np.isnat(times))[0])
        raise ValueError(f"the DatetimeIndex of {name} has no time (NaT) at position {at}")
    bad = first_not_increasing(times)
    if bad is not None:
        unit = display_unit(times)
        how = "repeats" if times[bad] == times[bad - 1] else "comes before"
        raise ValueError(
            f"the DatetimeIndex of {name} must increase: position {bad} ({stamp(times[bad], unit)}) {how} "
            f"position {bad - 1} ({stamp(times[bad - 1], unit)}); sort it first ({name}.sort_index())")
    message = long_step_message(times, "position {}")
    if message:
        warnings.warn(message, TimeStepWarning, stacklevel=4)
