"""Reading a series from .npy, .csv/.txt or standard input."""

import csv
import io
import sys
from pathlib import Path

import numpy as np


class InputError(Exception):
    """Bad input: reported as one line, without a traceback."""


def read_series(source, column=None):
    """The series in `source` (a path, or "-" for standard input)."""
    if source == "-":
        return parse_text(sys.stdin.read(), column, "standard input")
    path = Path(source)
    suffix = path.suffix.lower()
    if suffix not in (".npy", ".csv", ".txt"):
        raise InputError(f"{source}: unknown file type '{suffix}' (expected .npy, .csv or .txt)")
    if not path.is_file():
        raise InputError(f"{source}: no such file")
    if suffix == ".npy":
        try:
            data = np.load(path, allow_pickle=False)
        except (ValueError, OSError) as e:
            raise InputError(f"{source}: not a readable .npy file ({e})") from None
        if data.ndim == 2 and column is not None:
            data = data[:, _column_index(column, data.shape[1], None, source)]
        if data.ndim != 1 or not np.issubdtype(data.dtype, np.number):
            raise InputError(f"{source}: expected a one-dimensional numeric array, got shape {data.shape}")
        return _non_empty(data.astype(np.float64), source)
    return parse_text(path.read_text(), column, source)


def parse_text(text, column, source):
    """Numbers in delimited text, one row per line; a first row that is not
    numeric is taken as a header and makes columns addressable by name."""
    rows = list(csv.reader(io.StringIO(text), _dialect(text)))
    # Blank lines at either end are layout; a blank line inside the data is
    # an empty cell of a one-column file, a gap.
    while rows and not any(cell.strip() for cell in rows[-1]):
        rows.pop()
    while rows and not any(cell.strip() for cell in rows[0]):
        rows.pop(0)
    if not rows:
        raise InputError(f"{source}: the series is empty")
    header = None
    if not all(_is_number(cell) for cell in rows[0]):
        header, rows = [cell.strip() for cell in rows[0]], rows[1:]
    width = len(header) if header else max(len(r) for r in rows) if rows else 1
    index = _column_index(column, width, header, source)
    values = []
    for line, row in enumerate(rows, start=2 if header else 1):
        cell = row[index].strip() if index < len(row) else ""
        if cell == "":
            values.append(np.nan)  # an empty cell is a gap in the series
            continue
        if not _is_number(cell):
            raise InputError(f"{source}: line {line}, column {index}: not a number: {cell!r}")
        values.append(float(cell))
    return _non_empty(np.array(values, dtype=np.float64), source)


def _dialect(text):
    first = text.lstrip().splitlines()[0] if text.strip() else ""
    for delimiter in (",", ";", "\t"):
        if delimiter in first:
            return csv.excel if delimiter == "," else type("d", (csv.excel,), {"delimiter": delimiter})
    return type("ws", (csv.excel,), {"delimiter": " ", "skipinitialspace": True})


def _column_index(column, width, header, source):
    if column is None:
        return 0
    if header and column in header:
        return header.index(column)
    try:
        index = int(column)
    except ValueError:
        raise InputError(f"{source}: no column named {column!r}") from None
    if not 0 <= index < width:
        raise InputError(f"{source}: no column {index} (the input has {width})")
    return index


def _is_number(cell):
    try:
        float(cell)
    except ValueError:
        return False
    return True


def _non_empty(T, source):
    if T.size == 0:
        raise InputError(f"{source}: the series is empty")
    return T
