"""Which column of a table is the series, and which one holds its times.

Tables as users have them carry more than the series: the row numbers pandas
writes by default, a year or id column, a calendar field such as the quarter,
a date column. Any of those read as numbers, and analysing one gives
confident, meaningless motifs (the row numbers repeat their shape
everywhere). So the automatic choice takes the first numeric column that is
none of these, and says what it took and what it left.
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field

import numpy as np

from . import _dates as dates


class ColumnError(ValueError):
    """No column can be chosen; the message says why and what to do."""


@dataclass
class Choice:
    value_at: int
    time_at: int | None = None
    time_format: str | None = None
    clock_at: int | None = None  # a column of times of day that completes time_at's dates
    notes: list[str] = field(default_factory=list)
    numeric: list[str] = field(default_factory=list)  # every column that holds a series, in order


def number(cell: str, decimal: str = ".") -> float | None:
    if decimal != ".":
        if "." in cell:
            return None
        cell = cell.replace(decimal, ".")
    try:
        return float(cell)
    except ValueError:
        return None


def numbers(cells, decimal: str = ".") -> np.ndarray:
    """The cells as numbers, NaN where a cell is empty or not a number."""
    out = [number(c, decimal) if c else None for c in cells]
    return np.array([np.nan if x is None else x for x in out], dtype=np.float64)


def numeric_share(cells, decimal: str = ".") -> float:
    cells = [c for c in cells if c]
    return sum(number(c, decimal) is not None for c in cells) / len(cells) if cells else 0.0


def counts_like_an_index(x: np.ndarray) -> bool:
    """Equal steps (row numbers, years, ids, elapsed time); whole numbers that
    step up by one amount or stay (the year of quarterly data); or a calendar
    field that counts up by one and wraps back to its smallest value
    (quarters, months, hours)."""
    if len(x) < 3 or not np.isfinite(x).all():
        return False
    steps = np.diff(x)
    if steps[0] != 0 and np.allclose(steps, steps[0], rtol=1e-9, atol=0.0):
        return True
    if not (x == np.round(x)).all():
        return False
    rising = steps[steps != 0]
    if rising.size and (rising == rising[0]).all() and rising[0] > 0:
        return True
    up, wrap = steps == 1, x[1:] == x.min()
    return bool(up.any() and wrap.sum() >= 2 and (up | wrap).all())


# Numbers grouped by thousands as spreadsheets show them ("50,189.05"; with
# decimal commas "50.189,05"), by the decimal mark in use.
_GROUPED = {".": re.compile(r"[+-]?\d{1,3}(?:,\d{3})+(?:\.\d*)?"), ",": re.compile(r"[+-]?\d{1,3}(?:\.\d{3})+(?:,\d*)?")}


def grouped_example(cells, decimal: str = ".") -> str | None:
    """A cell of a column of numbers with thousands separators, or None. Only
    when most cells are such numbers and one of them cannot be a plain number
    with the other decimal mark ("1,234" may be 1.234 with a decimal comma;
    "1,234.5" and "1,234,567" may not)."""
    cells = [c for c in cells if c]
    pattern = _GROUPED[decimal]
    grouped = [c for c in cells if pattern.fullmatch(c)]
    other = "," if decimal == "." else "."
    if not cells or len(grouped) <= len(cells) / 2:
        return None
    return next((c for c in grouped if decimal in c or c.count(other) > 1), None)


def thousands_message(name: str, example: str) -> str:
    return (f"column {name!r} holds numbers with thousands separators (such as {example!r}), which velorin "
            "does not read; save the file without them (in a spreadsheet, a number format without the separator)")


def looks_like_decimal_commas(cells) -> bool:
    cells = [c for c in cells if c]
    return bool(cells) and numeric_share(cells, ",") > 0.5 and numeric_share(cells) <= 0.5


def _quoted(names):
    return ", ".join(repr(n) for n in names)


def position_of(column: str, names: list[str], what: str = "column") -> int:
    if column in names:
        return names.index(column)
    try:
        position = int(column)
    except ValueError:
        raise ColumnError(f"no {what} named {column!r} (columns: {', '.join(names)})") from None
    if not 0 <= position < len(names):
        raise ColumnError(f"no {what} {position} (the input has {len(names)}: {', '.join(names)})")
    return position


def choose(head: dict[str, list[str]], spread: dict[str, list[str]], column: str | None,
           date_format: str | None, decimal: str, option: str = "-c") -> Choice:
    """The value and time columns. `head` holds the first rows' cells per
    column (for steps between rows), `spread` cells from over the whole
    input (for the date format); `option` is the flag that picks a column."""
    names = list(head)
    kinds: dict[str, str] = {}
    formats: dict[str, str] = {}
    for name in names:
        cells = head[name]
        wide = spread.get(name, cells)
        if date_format is not None and any(wide) and (
                dates.parsed_share([c for c in wide if c], date_format) >= dates.DATE_COLUMN_SHARE):
            kinds[name], formats[name] = "date", date_format
            continue
        if dates.is_compact_date_column(wide, cells):
            kinds[name], formats[name] = "date", "%Y%m%d"
        elif numeric_share(cells, decimal) > 0.5:
            kinds[name] = "index" if counts_like_an_index(numbers(cells, decimal)) else "number"
        elif date_format is None:
            try:
                fmt = dates.infer_format(wide)
            except dates.AmbiguousDates as e:
                raise ColumnError(f"column {name!r}: {e}") from None
            kinds[name] = "date" if fmt else "text"
            if fmt:
                formats[name] = fmt
        else:
            kinds[name] = "text"

    if column is not None:
        value_at = position_of(column, names)
        example = grouped_example(head[names[value_at]], decimal) if kinds[names[value_at]] == "text" else None
        if example is not None:
            raise ColumnError(thousands_message(names[value_at], example))
    else:
        eligible = [n for n in names if kinds[n] == "number"]
        if not eligible:
            raise ColumnError(_no_value_column(names, kinds, head, decimal, option))
        value_at = names.index(eligible[0])
    value_name = names[value_at]
    time_candidates = [n for n in names if kinds[n] == "date" and n != value_name]
    if date_format is not None and not time_candidates:
        raise ColumnError(f"no column reads as dates in the format given by --date-format ({date_format!r})")
    time_name = time_candidates[0] if time_candidates else None
    # Spreadsheets and loggers often keep the date and the time of day in
    # two columns; the dates alone would repeat within every day.
    clock_name = None
    if time_name is not None and not dates.has_clock(formats[time_name]):
        at = names.index(time_name)
        clocks = [(n, f) for n in names[at + 1 :] + names[:at] if kinds[n] == "text" and n != value_name
                  for f in [dates.clock_format(spread.get(n, head[n]))] if f is not None]
        if clocks:
            clock_name, clock = clocks[0]
            formats[time_name] = f"{formats[time_name]} {clock}"

    chosen = f"column: {value_name}"
    if time_name is not None:
        offsets = ", times in UTC" if dates.has_offset(formats[time_name]) else ""
        both = f"{time_name} and {clock_name}" if clock_name is not None else time_name
        chosen += f", time: {both} (format {formats[time_name]}{offsets})"
    notes = [chosen]
    if column is None:
        others = [n for n in names if kinds[n] == "number" and n != value_name]
        if others:
            notes.append(f"other numeric columns: {_quoted(others)} (choose one with {option} NAME)")
        skipped = [n for n in names if kinds[n] == "index"]
        if skipped:
            notes.append(f"skipped {_quoted(skipped)}: counts up in equal steps, like row numbers, years or ids "
                         f"(choose it with {option} NAME if it is the series)")
    return Choice(value_at, None if time_name is None else names.index(time_name),
                  None if time_name is None else formats[time_name], None if clock_name is None else
                  names.index(clock_name), notes,
                  [n for n in names if kinds[n] == "number"])


def _no_value_column(names, kinds, head, decimal, option) -> str:
    counters = [n for n in names if kinds[n] == "index"]
    if counters:
        return (f"the only numeric columns ({_quoted(counters)}) count up in equal steps, like row numbers, "
                f"years or ids; if one of them is the series, choose it with {option} NAME")
    for name in names:
        example = grouped_example(head[name], decimal)
        if example is not None:
            return thousands_message(name, example)
    if decimal == ".":
        commas = [n for n in names if looks_like_decimal_commas(head[n])]
        if commas:
            example = next(c for c in head[commas[0]] if c)
            return (f"column {commas[0]!r} holds numbers with a decimal comma (such as {example!r}); "
                    "read them with --decimal ,")
    return f"no numeric column (columns: {', '.join(names)}); choose one with {option}"
