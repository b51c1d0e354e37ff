"""Reading a series from .npy, .csv/.tsv/.txt or standard input.

Text is read in blocks of whole lines, each parsed by pandas' C reader, so a
file or a pipe of any length costs the memory of its numbers and one block:
standard input is never read whole before it is looked at. The encoding
comes from a byte-order mark (UTF-8, UTF-16, UTF-32; the mark itself is
dropped) or else is UTF-8, falling back to Latin-1 for text that is not valid
UTF-8; NUL bytes without a mark mean the input is not text. An empty cell
(or NaN, NA, null) is a gap.

Which column is the series, and which holds its times, is decided from the
first rows (and, for dates, rows from over the whole file): see columns.py
and dates.py. A time column must increase; its dates are parsed with one
format, vectorised over each block when its cells have a fixed width.
"""

from __future__ import annotations

import codecs
import io
import os
import re
import stat
import sys
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from functools import cached_property
from pathlib import Path

import numpy as np

from . import _columns as columns, _dates as dates

HEAD_BYTES = 1 << 16
BLOCK_BYTES = 1 << 23
# A line longer than this is not a line of a table.
MAX_LINE_BYTES = 1 << 26
# Lines the head must hold whole (a header, data rows) to tell the layout.
HEAD_LINES = 4
SAMPLE_ROWS = 200


class InputError(Exception):
    """Bad input: reported as one line, without a traceback."""


@dataclass
class Series:
    values: np.ndarray
    times: np.ndarray | None  # datetime64 per value, or None
    name: str
    notes: list[str] = field(default_factory=list)  # for standard error: the columns chosen, warnings
    numeric_columns: list[str] = field(default_factory=list)  # of a table: every column that holds a series

    @cached_property
    def time_unit(self):
        """The coarsest unit that shows every time exactly ("D", "m", "s", ...)."""
        return None if self.times is None else dates.display_unit(self.times)

    def for_plot(self):
        """The values, as a pandas Series on a time axis when there is one."""
        import pandas as pd

        index = None if self.times is None else pd.DatetimeIndex(self.times)
        return pd.Series(self.values, index=index, name=self.name) if index is not None else self.values


_BOMS = [
    (b"\x00\x00\xfe\xff", "utf-32-be"),
    (b"\xff\xfe\x00\x00", "utf-32-le"),
    (b"\xef\xbb\xbf", "utf-8-sig"),
    (b"\xfe\xff", "utf-16-be"),
    (b"\xff\xfe", "utf-16-le"),
]


def read_series(source, column=None, *, date_format=None, decimal=".", option="-c"):
    """The series in `source` (a path, or "-" for standard input). `option`
    names the flag that chooses `column`, for messages."""
    if source == "-":
        return _read_text(sys.stdin.buffer, "standard input", column, date_format, decimal, option, None)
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
    if suffix not in (".npy", ".csv", ".tsv", ".txt"):
        raise InputError(f"{source}: unknown file type '{suffix}' (expected .npy, .csv, .tsv or .txt)")
    if suffix == ".npy":
        return _read_npy(path, column, source, option)
    try:
        with open(path, "rb") as f:
            return _read_text(f, source, column, date_format, decimal, option, path)
    except OSError as e:
        raise InputError(f"{source}: {e.strerror}") from None


def read_columns(source, names, *, date_format=None, decimal="."):
    """Several columns of one table, each as read_series reads it. Standard
    input is read once, block by block, into a temporary file that every
    column is read from: memory stays that of the blocks, and input that is
    no text (NUL bytes) is refused at its first block."""
    if source != "-":
        return [read_series(source, name, date_format=date_format, decimal=decimal, option="--columns")
                for name in names]
    import tempfile

    raw = sys.stdin.buffer
    with tempfile.TemporaryFile(prefix="velorin-stdin-") as spool:
        block = _read_exactly(raw, HEAD_BYTES)
        encoding, _ = _encoding(block, "standard input")
        # UTF-16 and UTF-32 hold NUL bytes; _Text transcodes them per block.
        plain = not encoding.startswith(("utf-16", "utf-32"))
        while block:
            if plain and b"\x00" in block:
                raise InputError("standard input: not a text file (NUL bytes, no byte-order mark)")
            spool.write(block)
            block = raw.read(BLOCK_BYTES)
        series = []
        for name in names:
            spool.seek(0)
            series.append(_read_text(spool, "standard input", name, date_format, decimal, "--columns", None))
        return series


def _read_npy(path, column, source, option):
    try:
        data = np.load(path, allow_pickle=False, mmap_mode="r")
    except (ValueError, OSError) as e:
        raise InputError(f"{source}: not a readable .npy file ({e})") from None
    notes = []
    if data.ndim == 2:
        names = [str(i) for i in range(data.shape[1])]
        try:
            index = 0 if column is None else columns.position_of(column, names)
        except columns.ColumnError as e:
            raise InputError(f"{source}: {e}") from None
        data = data[:, index]
        notes.append(f"column: {index}" + (f" (of {len(names)}; choose another with {option} N)"
                                           if column is None and len(names) > 1 else ""))
    if data.ndim != 1 or not (np.issubdtype(data.dtype, np.number) or data.dtype == bool):
        raise InputError(f"{source}: expected a one-dimensional numeric array, got {data.dtype} of shape {data.shape}")
    if np.issubdtype(data.dtype, np.complexfloating):
        raise InputError(f"{source}: holds complex numbers; velorin takes real series")
    values = np.asarray(data, dtype=np.float64)
    if values.size == 0:
        raise InputError(f"{source}: the series is empty")
    return Series(values, None, path.stem, notes)


# ----- bytes and text ----------------------------------------------------------

def _read_exactly(raw, size):
    chunks, left = [], size
    while left > 0:
        chunk = raw.read(left)
        if not chunk:
            break
        chunks.append(chunk)
        left -= len(chunk)
    return b"".join(chunks)


def _encoding(head, source):
    for bom, encoding in _BOMS:
        if head.startswith(bom):
            return encoding, len(bom)
    if b"\x00" in head:
        raise InputError(f"{source}: not a text file (NUL bytes, no byte-order mark)")
    try:
        head.decode("utf-8")
    except UnicodeDecodeError as e:
        if e.start < len(head) - 4:  # not merely a character cut at the sample's end
            return "latin-1", 0
    return "utf-8", 0


class _Text:
    """The input as bytes of an ASCII-compatible encoding (UTF-8 or Latin-1),
    in blocks of whole lines: UTF-16 and UTF-32 are transcoded to UTF-8 on
    the way, so that pandas and the byte-level date parser see one form."""

    def __init__(self, raw, head, encoding, bom, source):
        self.raw, self.source = raw, source
        self.encoding = "latin-1" if encoding == "latin-1" else "utf-8"
        self.decoder = None
        if encoding.startswith(("utf-16", "utf-32")):
            self.decoder = codecs.getincrementaldecoder(encoding)(errors="strict")
        self.cr_lines = False
        self.pending = self._convert(head[bom:], final=False)
        # Classic Mac files end their lines with a lone carriage return: the
        # head has them and no line feed. Everything after reads them as line
        # ends (a mix of the two is left to the usual rules).
        if b"\r" in self.pending and b"\n" not in self.pending:
            self.cr_lines = True
            self.pending = self.pending.replace(b"\r", b"\n")
        self.done = False

    def _convert(self, data, final):
        if self.decoder is not None:
            try:
                text = self.decoder.decode(data, final=final).encode("utf-8")
                return text.replace(b"\r", b"\n") if self.cr_lines else text
            except UnicodeDecodeError:
                raise InputError(f"{self.source}: not readable as {self.decoder.__class__.__module__} text") from None
        if b"\x00" in data:
            raise InputError(f"{self.source}: not a text file (NUL bytes, no byte-order mark)")
        return data.replace(b"\r", b"\n") if self.cr_lines else data

    def peek(self, size):
        """At least `size` bytes from the start (fewer at the end of input),
        kept for the blocks."""
        while len(self.pending) < size and not self.done:
            self._more(size - len(self.pending))
        return self.pending[:size]

    def _more(self, size):
        data = self.raw.read(max(size, HEAD_BYTES))
        if not data:
            self.done = True
            self.pending += self._convert(b"", final=True)
        else:
            self.pending += self._convert(data, final=False)

    def blocks(self):
        """Blocks of whole lines (the last may lack its line break)."""
        while True:
            while len(self.pending) < BLOCK_BYTES and not self.done:
                self._more(BLOCK_BYTES)
            cut = self.pending.rfind(b"\n") + 1 if not self.done else len(self.pending)
            if cut == 0:
                if len(self.pending) > MAX_LINE_BYTES:
                    raise InputError(f"{self.source}: a line longer than {MAX_LINE_BYTES >> 20} MiB; "
                                     "velorin reads a series down a column, one value per line")
                self._more(BLOCK_BYTES)
                continue
            block, self.pending = self.pending[:cut], self.pending[cut:]
            if block:
                yield block
            if self.done and not self.pending:
                return


def _delimiter(lines):
    """';' or tab when every line has one (';' first: where it separates
    cells, a comma is the decimal mark), then ',', else spaces."""
    for delimiter in (";", "\t", ","):
        if all(delimiter in line for line in lines):
            return delimiter
    for delimiter in (";", "\t", ","):
        if delimiter in lines[0]:
            return delimiter
    return r"\s+"


def _split(line, sep):
    cells = line.split() if sep == r"\s+" else line.split(sep)
    return [c.strip().strip('"') for c in cells]


@dataclass
class _Layout:
    sep: str
    has_header: bool
    names: list[str]
    skip_lines: int  # before the first row of data
    options: dict
    comments: int = 0  # lines of remarks above the table ('#' first), skipped


def _layout(head_text, source, decimal):
    import pandas as pd

    all_lines = head_text.splitlines()
    # Loggers and some exports put remarks above the table, each line led by
    # '#' (units, the device, the export's date): not part of it.
    def remark_or_blank(line):
        return not line.strip() or line.lstrip().startswith("#")

    leading = 0
    while leading < len(all_lines) and remark_or_blank(all_lines[leading]):
        leading += 1
    comments = sum(1 for line in all_lines[:leading] if line.strip())
    # Excel may name the separator on a line of its own above the table.
    named = re.fullmatch(r"sep=(.)", all_lines[leading].strip()) if leading < len(all_lines) else None
    if named:
        leading += 1
        while leading < len(all_lines) and not all_lines[leading].strip():
            leading += 1
    lines = [line for line in all_lines[leading:] if line.strip()]
    if not lines:
        raise InputError(f"{source}: the series is empty")
    sep = named.group(1) if named else _delimiter(lines[: SAMPLE_ROWS + 1])
    if decimal == "," and sep == ",":
        raise InputError(f"{source}: --decimal , needs cells separated by something else than commas "
                         "(semicolons, tabs or spaces)")
    first_cells = _split(lines[0], sep)
    second_cells = _split(lines[1], sep) if len(lines) > 1 else []
    # A header names its columns; pandas leaves the index column's name empty.
    has_header = any(columns.number(c, decimal) is None for c in first_cells if c) or any(
        not c and t < len(second_cells) and second_cells[t] for t, c in enumerate(first_cells))
    options = dict(sep=sep, skipinitialspace=True, skip_blank_lines=False, engine="c", decimal=decimal)
    if has_header and len(first_cells) > WIDE_CELLS:
        names = _wide_header(lines[0], sep)
    elif has_header:
        header = pd.read_csv(io.StringIO(lines[0]), header=0, **options, nrows=0)
        names = [str(c) for c in header.columns]
    else:
        names = [str(i) for i in range(len(first_cells))]
    return _Layout(sep, has_header, names, leading + (1 if has_header else 0), options, comments)


# pandas' reader takes time that grows with the square of the number of
# columns (4 minutes for the header of 200,000); a table wider than this is
# split by the csv module, which gives the same cells and names.
WIDE_CELLS = 1000


def _wide_rows(text, sep):
    if sep == r"\s+":
        return [line.split() for line in text.splitlines()]
    import csv

    return list(csv.reader(io.StringIO(text), delimiter=sep, skipinitialspace=True))


def _wide_header(line, sep):
    """The names pandas gives a header: "Unnamed: i" for an empty one, and
    ".1", ".2" ... after a name seen before, skipping names the header holds
    (its rule, with a multiset where it searches the list)."""
    from collections import Counter

    header = [cell or f"Unnamed: {position}" for position, cell in enumerate(_wide_rows(line, sep)[0])]
    present = Counter(header)
    counts: dict[str, int] = {}
    for i, col in enumerate(header):
        old_col = col
        cur_count = counts.get(col, 0)
        while cur_count > 0:
            counts[old_col] = cur_count + 1
            col = f"{old_col}.{cur_count}"
            cur_count = cur_count + 1 if present[col] else counts.get(col, 0)
        present[header[i]] -= 1
        present[col] += 1
        header[i] = col
        counts[col] = cur_count + 1
    return header


class _RowError(Exception):
    """A row pandas could not split into the table's columns, with its text."""

    def __init__(self, message, row):
        super().__init__(message)
        self.row = row


def _misshapen_row(error, text):
    """pandas' complaint about a sampled row, told with the row's own line in
    the input: pandas counts the lines of the sample it was given, which are
    spread over the input, so its line number is not the file's."""
    found = re.search(r"Expected (\d+) fields in line \d+, saw (\d+)", str(error))
    what = f"a row of {found.group(2)} cells where the table has {found.group(1)}" if found else str(error)
    ahead = text.peek(BLOCK_BYTES)
    row = error.row.encode(text.encoding, errors="replace") + b"\n"
    at = 0 if ahead.startswith(row) else ahead.find(b"\n" + row) + 1
    if not error.row or (at == 0 and not ahead.startswith(row)):
        return f"{what}: {error.row!r}"
    line = ahead.count(b"\n", 0, at) + 1
    return f"line {line}: {what}: {error.row!r}"


def _cells(text, layout, rows=None):
    """Text lines of data as cells per column (stripped strings)."""
    import pandas as pd

    if len(layout.names) > WIDE_CELLS:
        lines = _wide_rows(text, layout.sep)[:rows]
        return {name: [row[position].strip() if position < len(row) else "" for row in lines]
                for position, name in enumerate(layout.names)}

    try:
        table = pd.read_csv(io.StringIO(text), header=None, names=range(len(layout.names)), dtype=str,
                            keep_default_na=False, nrows=rows, index_col=False, **layout.options)
    except pd.errors.ParserError as e:
        found = re.search(r"in line (\d+)", str(e))
        lines = text.splitlines()
        row = lines[int(found.group(1)) - 1] if found and int(found.group(1)) <= len(lines) else ""
        raise _RowError(str(e).splitlines()[0], row) from None
    return {name: [str(c).strip() for c in table[position]] for position, name in enumerate(layout.names)}


def _spread_sample(text, path, encoding, skip, rows=SAMPLE_ROWS):
    """Lines from over the input, beyond its first rows: evenly spaced ones
    from the look-ahead block, and for a file, lines from a quarter, half,
    three quarters and the end. A date format must fit the whole column, not
    just its first days."""
    ahead = text.peek(BLOCK_BYTES)
    lines = ahead[: ahead.rfind(b"\n") + 1].split(b"\n")[:-1][skip:]
    step = max(1, len(lines) // rows)
    picked = [line.decode(text.encoding, errors="replace") for line in lines[step::step]]
    if path is not None and encoding in ("utf-8", "latin-1", "utf-8-sig"):
        size = os.path.getsize(path)
        if size > BLOCK_BYTES:
            with open(path, "rb") as f:
                for share in (0.25, 0.5, 0.75, 1.0):
                    f.seek(max(0, int(size * share) - 8192))
                    piece = f.read(8192).decode(encoding.replace("-sig", ""), errors="replace").splitlines()
                    picked.extend(piece[1:] if share == 1.0 else piece[1:-1])  # whole lines only
    return "\n".join(line for line in picked if line.strip())


def _read_text(raw, source, column, date_format, decimal, option, path):
    import pandas as pd

    head = _read_exactly(raw, HEAD_BYTES)
    encoding, bom = _encoding(head, source)
    text = _Text(raw, head, encoding, bom, source)
    # The head must hold a few whole lines, however long: a first row of a
    # wide table can be megabytes. It grows up to the longest line read.
    size = HEAD_BYTES
    head_bytes = text.peek(size)
    while len(head_bytes) == size and head_bytes.count(b"\n") < HEAD_LINES and size < MAX_LINE_BYTES:
        size *= 4
        head_bytes = text.peek(size)
    whole = text.done and len(head_bytes) == len(text.pending)
    complete = head_bytes if whole else head_bytes[: head_bytes.rfind(b"\n") + 1]
    head_text = (complete or head_bytes).decode(text.encoding, errors="replace")
    try:
        layout = _layout(head_text, source, decimal)
        data_lines = [line for line in head_text.splitlines()[layout.skip_lines :]]
        if not any(line.strip() for line in data_lines):
            raise InputError(f"{source}: the series is empty")
        if not complete and len(layout.names) > 1:
            raise InputError(f"{source}: a first line of more than {MAX_LINE_BYTES >> 20} MiB with "
                             f"{len(layout.names)}+ cells; velorin reads a series down a column, one value per line")
        sample_text = "\n".join(data_lines[:SAMPLE_ROWS])
        head_cells = _cells(sample_text, layout)
        rows = [line for line in data_lines if line.strip()]
        numeric_cells = sum(columns.number(c, decimal) is not None for c in _split(rows[0], layout.sep) if c)
        if len(rows) == 1 and numeric_cells > 1 and text.done and not complete.count(b"\n") > layout.skip_lines + 1:
            raise InputError(f"{source}: all {numeric_cells} values are on one row; velorin reads a series down a "
                             "column, one value per line (transpose the table)")
        spread_text = _spread_sample(text, path, encoding, layout.skip_lines)
        spread = _cells(spread_text, layout) if spread_text else {}
        spread = {name: head_cells[name] + spread.get(name, []) for name in layout.names}
        choice = columns.choose(head_cells, spread, column, date_format, decimal, option)
    except columns.ColumnError as e:
        raise InputError(f"{source}: {e}") from None
    except UnicodeDecodeError:
        raise InputError(f"{source}: not readable as {encoding} text") from None
    except _RowError as e:
        raise InputError(f"{source}: not a readable table ({_misshapen_row(e, text)})") from None
    except (ValueError, pd.errors.ParserError, pd.errors.EmptyDataError) as e:
        raise InputError(f"{source}: not a readable table ({str(e).splitlines()[0]})") from None

    reader = _BlockReader(layout, choice, text.encoding, source, None if path is None else os.path.getsize(path))
    try:
        with ThreadPoolExecutor(max_workers=2, thread_name_prefix="velorin-read") as pool:
            try:
                for block in text.blocks():
                    reader.add(block, pool)
                values, times = reader.finish()
            except BaseException:
                pool.shutdown(wait=False, cancel_futures=True)
                raise
    except UnicodeDecodeError:
        raise InputError(f"{source}: not readable as {encoding} text") from None
    except (pd.errors.ParserError, pd.errors.EmptyDataError) as e:
        raise InputError(f"{source}: not a readable table ({str(e).splitlines()[0]})") from None
    if values.size == 0:
        raise InputError(f"{source}: the series is empty")
    if np.isnan(values).all():
        column_name = layout.names[choice.value_at] if layout.has_header else str(choice.value_at)
        raise InputError(f"{source}: column {column_name!r} holds no value in its {values.size} rows (all "
                         "empty or gaps)")
    name = layout.names[choice.value_at] if layout.has_header else f"column {choice.value_at}"
    # A single column leaves nothing to choose, and nothing to report.
    notes = list(choice.notes) if (len(layout.names) > 1 or times is not None) else []
    if layout.comments:
        notes.append(f"skipped {layout.comments} line{'s' if layout.comments > 1 else ''} of remarks ('#') "
                     "above the table")
    if times is not None:
        _check_times(times, reader, source, layout.names[choice.time_at], notes)
    return Series(values, times, name, notes, list(choice.numeric))


def _check_times(times, reader, source, name, notes):
    bad = dates.first_not_increasing(times)
    if bad is not None:
        unit = dates.display_unit(times)
        how = "repeats" if times[bad] == times[bad - 1] else "comes before"
        raise InputError(f"{source}: line {reader.line_of(bad)}, column {name!r}: the time "
                         f"{dates.stamp(times[bad], unit)} {how} the one on the line before "
                         f"({dates.stamp(times[bad - 1], unit)}); the rows must be in time order")
    message = dates.long_step_message(times, "line {}")
    if message:
        first_step = dates.first_long_step(times)
        notes.append("warning: " + message.replace(f"line {first_step[0]}", f"line {reader.line_of(first_step[0])}"))


class _Growing:
    """An array that grows by appending, in place: its capacity starts at an
    estimate of the whole input and doubles when that was too small, so
    reading never holds the numbers twice (as a list of pieces and their
    concatenation would)."""

    def __init__(self, dtype, capacity):
        self.data = np.empty(max(capacity, 1024), dtype=dtype)
        self.size = 0

    def append(self, part):
        end = self.size + len(part)
        if end > len(self.data):
            grown = np.empty(max(end, 2 * len(self.data)), dtype=self.data.dtype)
            grown[: self.size] = self.data[: self.size]
            self.data = grown
        self.data[self.size : end] = part
        self.size = end

    def result(self, length):
        kept = self.data[:length]
        return kept.copy() if len(self.data) > 1.25 * length + 1024 else kept


class _BlockReader:
    """Parses blocks of whole lines into values (and times)."""

    def __init__(self, layout, choice, encoding, source, size=None):
        self.layout, self.choice, self.encoding, self.source = layout, choice, encoding, source
        self.size = size  # of the input in bytes, when known
        self.pending = []  # (values, times) futures of blocks in flight
        self.values = self.times = None
        self.to_skip = layout.skip_lines
        self.rows = 0  # data rows so far
        self.trailing_blank = 0
        self.fixed = (choice.time_format is not None and choice.clock_at is None
                      and dates.is_fixed_width(choice.time_format))

    def line_of(self, row):
        """The file's line number (from 1) of a data row (from 0)."""
        return self.layout.skip_lines + row + 1

    def _table(self, block, position, **more):
        import pandas as pd

        return pd.read_csv(io.BytesIO(block), header=None, names=range(len(self.layout.names)),
                           usecols=[position], index_col=False, encoding=self.encoding,
                           **self.layout.options, **more)[position]

    def add(self, block, pool):
        """Parses a block: its values and its times on the two threads of
        `pool` (the extension's parsers let go of the interpreter lock). The
        results are kept as futures, in order."""
        while self.to_skip and block:
            cut = block.find(b"\n")
            block = b"" if cut < 0 else block[cut + 1 :]
            self.to_skip -= 1
        if not block:
            return
        ends_line = block.endswith(b"\n")
        lines = block.count(b"\n") + (not ends_line)
        if self.values is None:
            # Rows expected in the whole input, from the first block's line length.
            estimate = lines if self.size is None else int(lines * self.size / len(block) * 1.05) + 1
            self.values = _Growing(np.float64, estimate)
            if self.choice.time_at is not None:
                fine = "%f" in (self.choice.time_format or "")
                self.times = _Growing("datetime64[ns]" if fine else "datetime64[s]", estimate)
        times = None if self.times is None else pool.submit(self._times, block, lines, self.rows)
        self.pending.append((pool.submit(self._values, block, lines, self.rows), times))
        # Blank lines at the end of the input are layout, not gaps.
        tail = block[-4096:]
        content = tail.rstrip(b" \t\r\n")
        if content:
            self.trailing_blank = tail[len(content) :].count(b"\n") - ends_line
        elif tail == block:
            self.trailing_blank += lines
        else:  # a long run of blank lines
            blank = len(block) - len(block.rstrip(b" \t\r\n"))
            self.trailing_blank = block[len(block) - blank :].count(b"\n") - ends_line
        self.rows += lines
        # Two blocks in flight while the next is read (both threads busy):
        # memory stays at a few blocks.
        while len(self.pending) > 2:
            self._collect_one()

    def _collect_one(self):
        values, times = self.pending.pop(0)
        self.values.append(values.result())
        if times is not None:
            self.times.append(times.result())

    def _values(self, block, lines, row0):
        """The value column of a block, each number correctly rounded (the
        extension's parser: pandas' fast one is off by an ulp in about one
        value in five)."""
        from . import _backend as backend

        sep = self.layout.sep
        values, bad, begin, end = backend.ready().parse_number_column(
            block, "" if sep == r"\s+" else sep, self.choice.value_at, self.layout.options["decimal"])
        if bad >= 0:
            cell = block[begin:end].decode(self.encoding, errors="replace").strip()
            name = self.layout.names[self.choice.value_at]
            raise InputError(f"{self.source}: line {self.line_of(row0 + bad)}, column {name!r}: "
                             f"not a number: {cell!r}")
        if len(values) != lines:
            raise InputError(f"{self.source}: not a readable table near line {self.line_of(row0)}")
        return values

    def _times(self, block, lines, row0):
        """datetime64 per line; NaT for an empty cell (finish() refuses those
        that are not trailing blank lines). Formats of fixed width are parsed
        by the extension; others, and blocks whose cells do not all fit (an
        unpadded day, a bad date), by pandas, which also names the bad cell."""
        from . import _backend as backend

        fmt = self.choice.time_format
        sep = self.layout.sep
        if self.fixed:
            seconds, bad, _, _ = backend.ready().parse_time_column(block, "" if sep == r"\s+" else sep,
                                                                  self.choice.time_at, fmt)
            if bad < 0 and len(seconds) == lines:
                return seconds.view("datetime64[s]")
        cells = self._table(block, self.choice.time_at, dtype=str, keep_default_na=False).str.strip()
        if self.choice.clock_at is not None:  # the dates, completed by their times of day
            clock = self._table(block, self.choice.clock_at, dtype=str, keep_default_na=False).str.strip()
            cells = (cells + " " + clock).str.strip()
        parsed = dates.parse_cells(cells.to_numpy(), fmt)
        bad = np.flatnonzero(np.isnat(parsed) & (cells != "").to_numpy())
        if bad.size:
            row = int(bad[0])
            name = self.layout.names[self.choice.time_at]
            raise InputError(f"{self.source}: line {self.line_of(row0 + row)}, column {name!r}: "
                             f"not a date in the format {fmt}: {cells.iloc[row]!r}")
        return parsed

    def finish(self):
        while self.pending:
            self._collect_one()
        if self.values is None:
            return np.empty(0), None
        keep = self.values.size - min(self.trailing_blank, self.values.size)
        values = self.values.result(keep)
        times = None
        if self.times is not None:
            times = self.times.result(keep)
            if np.isnat(times).any():
                row = int(np.flatnonzero(np.isnat(times))[0])
                name = self.layout.names[self.choice.time_at]
                raise InputError(f"{self.source}: line {self.line_of(row)}, column {name!r}: no time")
        return values, times


def same_file(a, b):
    """Whether two paths name the same existing file."""
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False
