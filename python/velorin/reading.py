"""Reading a series from .npy, .csv/.txt or standard input.

Text is read by pandas' CSV reader, which streams the file and keeps only the
columns asked for. The encoding is taken from a byte-order mark (UTF-8,
UTF-16, UTF-32; the mark itself is dropped) or else is UTF-8, falling back to
Latin-1 for text that is not valid UTF-8; a file with NUL bytes and no mark
is not text and is refused. An empty cell (or NaN, NA, null) is a gap.
Without a column named, the first numeric column is taken, and a column of
dates or times, if any, becomes the time axis.
"""

import io
import os
import stat
import sys
from dataclasses import dataclass
from pathlib import Path

import numpy as np


class InputError(Exception):
    """Bad input: reported as one line, without a traceback."""


@dataclass
class Series:
    values: np.ndarray
    times: np.ndarray | None  # datetime64 per value, or None
    name: str

    def for_plot(self):
        """The values, as a pandas Series on a time axis when there is one."""
        if self.times is None:
            return self.values
        import pandas as pd

        return pd.Series(self.values, index=pd.DatetimeIndex(self.times))


_BOMS = [
    (b"\x00\x00\xfe\xff", "utf-32-be"),
    (b"\xff\xfe\x00\x00", "utf-32-le"),
    (b"\xef\xbb\xbf", "utf-8-sig"),
    (b"\xfe\xff", "utf-16-be"),
    (b"\xff\xfe", "utf-16-le"),
]
_BOM_LENGTH = {"utf-32-be": 4, "utf-32-le": 4, "utf-8-sig": 3, "utf-16-be": 2, "utf-16-le": 2}


def read_series(source, column=None):
    """The series in `source` (a path, or "-" for standard input)."""
    if source == "-":
        return _read_text(io.BytesIO(sys.stdin.buffer.read()), column, "standard input")
    path = Path(source)
    try:
        mode = path.stat().st_mode
    except FileNotFoundError:
        raise InputError(f"{source}: no such file") from None
    except OSError as e:
        raise InputError(f"{source}: {e.strerror}") from None
    if stat.S_ISDIR(mode):
        raise InputError(f"{source}: is a directory")
    if not stat.S_ISREG(mode):
        raise InputError(f"{source}: not a regular file (for a pipe, use - and standard input)")
    suffix = path.suffix.lower()
    if suffix not in (".npy", ".csv", ".txt"):
        raise InputError(f"{source}: unknown file type '{suffix}' (expected .npy, .csv or .txt)")
    if suffix == ".npy":
        return _read_npy(path, column, source)
    try:
        with open(path, "rb") as f:
            return _read_text(f, column, source)
    except OSError as e:
        raise InputError(f"{source}: {e.strerror}") from None


def _read_npy(path, column, source):
    try:
        data = np.load(path, allow_pickle=False, mmap_mode="r")
    except (ValueError, OSError) as e:
        raise InputError(f"{source}: not a readable .npy file ({e})") from None
    if data.ndim == 2:
        names = [str(i) for i in range(data.shape[1])]
        index = 0 if column is None else _column_position(column, names, source)
        data = data[:, index]
    if data.ndim != 1 or not (np.issubdtype(data.dtype, np.number) or data.dtype == bool):
        raise InputError(f"{source}: expected a one-dimensional numeric array, got {data.dtype} of shape {data.shape}")
    values = np.asarray(data, dtype=np.float64)
    if values.size == 0:
        raise InputError(f"{source}: the series is empty")
    return Series(values, None, path.stem)


def _encoding(head, source):
    for bom, encoding in _BOMS:
        if head.startswith(bom):
            return encoding
    if b"\x00" in head:
        raise InputError(f"{source}: not a text file (NUL bytes, no byte-order mark)")
    try:
        head.decode("utf-8")
    except UnicodeDecodeError as e:
        if e.start < len(head) - 4:  # not merely a character cut at the sample's end
            return "latin-1"
    return "utf-8"


def _delimiter(first_line):
    for delimiter in (",", ";", "\t"):
        if delimiter in first_line:
            return delimiter
    return r"\s+"


def _is_number(cell):
    try:
        float(cell)
    except ValueError:
        return False
    return True


def _read_text(stream, column, source):
    import pandas as pd

    head = stream.read(1 << 16)
    encoding = _encoding(head, source)
    bom = _BOM_LENGTH.get(encoding, 0)
    text_head = head[bom:].decode(encoding, errors="replace")
    all_lines = text_head.splitlines()
    lines = [line for line in all_lines if line.strip()]
    if not lines:
        raise InputError(f"{source}: the series is empty")
    leading_blank = next(i for i, line in enumerate(all_lines) if line.strip())
    sep = _delimiter(lines[0])
    first_cells = [c.strip() for c in (lines[0].split() if sep == r"\s+" else lines[0].split(sep))]
    has_header = not all(_is_number(c) for c in first_cells if c)
    options = dict(sep=sep, header=0 if has_header else None, skipinitialspace=True, skip_blank_lines=False,
                   skiprows=leading_blank, engine="c")

    def table(**more):
        stream.seek(bom)
        text = io.TextIOWrapper(stream, encoding=encoding.replace("-sig", ""), newline="")
        try:
            return pd.read_csv(text, **options, **more)
        finally:
            text.detach()

    try:
        sample = pd.read_csv(io.StringIO("\n".join(all_lines[leading_blank : leading_blank + 200])),
                             **{**options, "skiprows": 0}, dtype=str, keep_default_na=False)
        names = [str(c) for c in sample.columns]
        if sample.empty:
            raise InputError(f"{source}: the series is empty")
        value_at = _value_column(sample, names, column, source)
        time_at = _time_column(sample, names, value_at) if column is None else None
        key = sample.columns[value_at]
        try:
            # The fast way: straight to float64, empty cells NaN (gaps).
            values = table(usecols=[value_at], dtype={key: np.float64})[key].to_numpy(dtype=np.float64)
        except ValueError:
            cells = table(usecols=[value_at], dtype=str, keep_default_na=False)[key]
            values = _numbers(cells, names[value_at], has_header, source)
        times = None
        if time_at is not None:
            import warnings

            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                stamps = table(usecols=[time_at], dtype=str, keep_default_na=False)[sample.columns[time_at]]
                times = pd.to_datetime(stamps, errors="coerce", format="mixed").to_numpy()
    except InputError:
        raise
    except UnicodeDecodeError:
        raise InputError(f"{source}: not readable as {encoding} text") from None
    except (ValueError, pd.errors.ParserError, pd.errors.EmptyDataError) as e:
        raise InputError(f"{source}: not a readable table ({str(e).splitlines()[0]})") from None
    # Blank lines at the end of a file are layout, not gaps.
    last = len(values) - min(_trailing_blank_lines(stream, encoding), len(values))
    if last == 0 or np.isnan(values[:last]).all():
        raise InputError(f"{source}: the series is empty")
    values = values[:last]
    if times is not None:
        times = times[:last]
    return Series(values, times, names[value_at] if has_header else f"column {value_at}")


def _trailing_blank_lines(stream, encoding):
    """Blank lines at the end of the text, which the reader turned into rows."""
    stream.seek(0, io.SEEK_END)
    size = stream.tell()
    stream.seek(max(0, size - 4096))
    tail = stream.read().decode(encoding.replace("-sig", ""), errors="replace")
    lines = tail.split("\n")
    if lines and lines[-1].strip() == "":
        lines.pop()  # the line break that ends the last line
    blank = 0
    while len(lines) > 1 and not lines[-1].strip():
        lines.pop()
        blank += 1
    return blank


def _column_position(column, names, source):
    if column in names:
        return names.index(column)
    try:
        position = int(column)
    except ValueError:
        raise InputError(f"{source}: no column named {column!r} (columns: {', '.join(names)})") from None
    if not 0 <= position < len(names):
        raise InputError(f"{source}: no column {position} (the input has {len(names)}: {', '.join(names)})")
    return position


def _numeric_share(cells):
    cells = [c for c in cells if str(c).strip()]
    return sum(_is_number(c) for c in cells) / len(cells) if cells else 0.0


def _value_column(sample, names, column, source):
    if column is not None:
        return _column_position(column, names, source)
    # Mostly numbers: a stray word in a column of numbers is then reported
    # where it stands, rather than making the column disappear.
    for position, name in enumerate(names):
        if _numeric_share(sample[sample.columns[position]]) > 0.5:
            return position
    raise InputError(f"{source}: no numeric column (columns: {', '.join(names)}); choose one with -c")


def _time_column(sample, names, value_at):
    import warnings

    import pandas as pd

    for position, name in enumerate(names):
        if position == value_at:
            continue
        cells = sample[sample.columns[position]]
        cells = cells[cells.str.strip() != ""]
        if cells.empty or _numeric_share(cells) > 0.5:
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            parsed = pd.to_datetime(cells, errors="coerce", format="mixed")
        if parsed.notna().mean() >= 0.9:
            return position
    return None


def _numbers(cells, name, has_header, source):
    import pandas as pd

    stripped = cells.str.strip()
    values = pd.to_numeric(stripped.where(stripped != "", None), errors="coerce").to_numpy(dtype=np.float64)
    bad = np.flatnonzero(np.isnan(values) & (stripped != "").to_numpy()
                         & ~stripped.str.lower().isin(["nan", "na", "n/a", "null", "none"]).to_numpy())
    if bad.size:
        line = int(bad[0]) + (2 if has_header else 1)
        raise InputError(f"{source}: line {line}, column {name!r}: not a number: {cells.iloc[bad[0]]!r}")
    return values


def same_file(a, b):
    """Whether two paths name the same existing file."""
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False
