"""Which column the command line analyses and which times it reports, on
files written the ordinary way (pandas' defaults, spreadsheets, statsmodels'
own CSVs)."""

import os
import re
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

from velorin import _backend as backend, _columns as columns, _reading as reading

WALK = np.cumsum(np.random.default_rng(7).standard_normal(300))
DAYS = pd.date_range("2024-01-01", periods=300, freq="D")
HOURS = pd.date_range("2024-01-13 08:00", periods=300, freq="h")


def velorin(*args, cwd, stdin=None):
    return subprocess.run([sys.executable, "-m", "velorin", *map(str, args)], capture_output=True, text=True,
                          cwd=cwd, timeout=300, input=stdin)


def csv(**columns):
    return pd.DataFrame(columns).to_csv(index=False)


def hourly(day_first):
    stamps = pd.date_range("2024-01-01", periods=240, freq="h")
    return "when,level\n" + "".join(f"{t.strftime('%d/%m/%Y %H:%M' if day_first else '%m/%d/%Y %H:%M')},{x}\n"
                                    for t, x in zip(stamps, WALK))


FILES = {
    "pandas_default.csv": pd.Series(WALK).to_csv(),  # the row number as an unnamed first column
    "year.csv": csv(year=np.arange(1700, 2000), level=WALK),
    "ids.csv": csv(id=np.arange(1000, 2500, 5), level=WALK),
    "quarters.csv": csv(year=np.repeat(np.arange(1950, 2025), 4), quarter=np.tile([1, 2, 3, 4], 75), level=WALK),
    "two.csv": csv(level=WALK, pressure=WALK[::-1]),
    "german.csv": "datum;stand\n" + "".join(f"{d:%d.%m.%Y};" + f"{x:.6f}".replace(".", ",") + "\n"
                                            for d, x in zip(DAYS, WALK)),
    "dotted.csv": "datum;level\n" + "".join(f"{d:%d.%m.%Y};{x}\n" for d, x in zip(DAYS, WALK)),
    "ambiguous.csv": hourly(day_first=True),
    "unsorted.csv": "when,level\n" + "".join(f"{d:%Y-%m-%d},{x}\n" for d, x in
                                            zip(DAYS[[0, 1, 2, 4, 3, *range(5, 300)]], WALK)),
    "repeated.csv": "when,level\n" + "".join(f"{d:%Y-%m-%d},{x}\n" for d, x in zip(DAYS[[0, 0, *range(1, 299)]], WALK)),
    "hole.csv": "when,level\n" + "".join(f"{d:%Y-%m-%d %H:%M},{x}\n" for d, x in zip(
        pd.date_range("2024-01-01", periods=300, freq="10min") + pd.to_timedelta((np.arange(300) >= 100) * 10, "h"),
        WALK)),
    "one_row.csv": ",".join(map(str, WALK)) + "\n",
    "remarks.csv": "# logger 7, firmware 2.1\n# units: kPa\n\nwhen,level\n" + "".join(
        f"{d:%Y-%m-%d},{x}\n" for d, x in zip(DAYS, WALK)),
    "remarks_bad.csv": "# logger 7\nwhen,level\n" + "".join(
        f"{d:%Y-%m-%d},{'abc' if i == 5 else x}\n" for i, (d, x) in enumerate(zip(DAYS, WALK))),
    # the date and the time of day in two columns, as spreadsheets export them
    "split.csv": "Date,Time,level\n" + "".join(f"{t:%d/%m/%Y},{t:%H:%M},{x}\n" for t, x in zip(HOURS, WALK)),
    "excel_sep.csv": "sep=;\nwhen;level\n" + "".join(f"{d:%Y-%m-%d};{x}\n" for d, x in zip(DAYS, WALK)),
    "tabs.tsv": "when\tlevel\n" + "".join(f"{d:%Y-%m-%d}\t{x}\n" for d, x in zip(DAYS, WALK)),
    "grouped.csv": "date,sales\n" + "".join(f'{d:%Y-%m-%d},"{x * 1000 + 50000:,.2f}"\n' for d, x in zip(DAYS, WALK)),
    # pandas writes a zoned DatetimeIndex with offsets; the clocks go back on 27 October (02:00 twice)
    "zoned.csv": pd.Series(WALK, index=pd.date_range("2024-10-20", periods=300, freq="h", tz="Europe/Berlin")
                           ).to_csv(index_label="when"),
    "compact.csv": "date,co2\n" + "".join(f"{d:%Y%m%d},{x}\n" for d, x in zip(DAYS[::7].repeat(1)[:43], WALK)),
}


@pytest.mark.parametrize(
    "name, args, status, told, printed",
    [
        ("pandas_default.csv", [], 0, ["column: 0", "skipped 'Unnamed: 0'"], ["series: 300 values"]),
        ("year.csv", [], 0, ["column: level", "skipped 'year'"], []),
        ("ids.csv", [], 0, ["column: level", "skipped 'id'"], []),
        ("quarters.csv", [], 0, ["column: level", "skipped 'year', 'quarter'"], []),
        ("two.csv", [], 0, ["column: level", "other numeric columns: 'pressure' (choose one with -c NAME)"], []),
        ("two.csv", ["-c", "pressure"], 0, ["column: pressure"], []),
        ("year.csv", ["-c", "year"], 0, ["column: year"], []),  # asked for: analysed
        ("dotted.csv", [], 0, ["column: level, time: datum (format %d.%m.%Y)"], ["(2024-"]),
        ("dotted.csv", ["-c", "level"], 0, ["time: datum"], ["(2024-"]),  # -c keeps the time axis
        ("german.csv", [], 2, ["holds numbers with a decimal comma", "--decimal ,"], []),
        ("german.csv", ["--decimal", ","], 0, ["column: stand, time: datum"], ["(2024-"]),
        ("ambiguous.csv", [], 2, ["read both day first (%d/%m/%Y %H:%M) and month first", "--date-format"], []),
        ("ambiguous.csv", ["--date-format", "%d/%m/%Y %H:%M"], 0, ["time: when"], ["(2024-01-0"]),
        ("unsorted.csv", [], 2, ["line 6, column 'when': the time 2024-01-04 comes before the one on the line "
                                 "before (2024-01-05); the rows must be in time order"], []),
        ("repeated.csv", [], 2, ["line 3, column 'when': the time 2024-01-01 repeats"], []),
        ("hole.csv", [], 0, ["velorin: warning: the time jumps by", "at line 102", "usual step of 10 minutes"], []),
        ("one_row.csv", [], 2, ["all 300 values are on one row"], []),
        ("compact.csv", [], 0, ["column: co2, time: date (format %Y%m%d)"], []),
        ("remarks.csv", [], 0, ["column: level, time: when", "skipped 2 lines of remarks ('#') above the table"],
         ["(2024-"]),
        ("remarks_bad.csv", [], 2, ["line 8, column 'level': not a number: 'abc'"], []),
        ("split.csv", [], 0, ["column: level, time: Date and Time (format %d/%m/%Y %H:%M)"], ["(2024-01-"]),
        ("excel_sep.csv", [], 0, ["column: level, time: when"], ["(2024-"]),
        ("tabs.tsv", [], 0, ["column: level, time: when"], ["(2024-"]),
        ("grouped.csv", [], 2, ["column 'sales' holds numbers with thousands separators (such as '"], []),
        ("grouped.csv", ["-c", "sales"], 2, ["thousands separators", "save the file without them"], []),
        ("zoned.csv", [], 0, ["time: when (format %Y-%m-%d %H:%M:%S%z, times in UTC)"], ["(2024-10-2"]),
    ],
)
def test_the_column_and_the_times_a_file_gives(tmp_path, name, args, status, told, printed):
    (tmp_path / name).write_text(FILES[name])
    result = velorin(name, "-m", 10, *args, cwd=tmp_path)
    assert result.returncode == status, result.stderr
    for text in told:
        assert text in result.stderr
    for text in printed:
        assert text in result.stdout
    if status == 2:
        assert result.stderr.count("\n") == 1


@pytest.mark.parametrize(
    "cells, decimal, example",
    [
        (["50,189.05", "1,002.10", "999.5"], ".", "50,189.05"),
        (["1,234,567", "2,000,001"], ".", "1,234,567"),
        (["1,234", "5,678"], ".", None),  # may be decimal commas: that message stands
        (["50.189,05", "1.002,10"], ",", "50.189,05"),
        (["1.234", "5.678"], ",", None),
        (["12.5", "3"], ".", None),
    ],
)
def test_thousands_separators_are_told_apart_from_decimal_marks(cells, decimal, example):
    assert columns.grouped_example(cells, decimal) == example


@pytest.mark.parametrize("name, stamps, shown", [("dotted.csv", DAYS, "%Y-%m-%d"),
                                                 ("split.csv", HOURS, "%Y-%m-%d %H:%M")])
def test_reported_times_are_those_of_the_rows(tmp_path, name, stamps, shown):
    # A motif's timestamp is the one on its row (cell by cell parsing once
    # swapped day and month where both were 12 or less).
    (tmp_path / name).write_text(FILES[name])
    result = velorin(name, "-m", 10, "-o", "out.csv", "--index", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    for line in result.stdout.splitlines():
        if line.startswith(("motif", "discord")):
            position = int(line.split(": ")[1].split(" ")[0])
            assert f"{position} ({stamps[position]:{shown}})" in line
    written = pd.read_csv(tmp_path / "out.csv")
    assert list(written.columns) == ["position", "time", "profile", "index"]
    assert (pd.to_datetime(written["time"]) == stamps[:291]).all()


def test_statsmodels_files_give_their_series_not_their_years(tmp_path):
    sm = pytest.importorskip("statsmodels.datasets")
    base = os.path.dirname(sm.__file__)
    for data, m, column in (("sunspots", 11, "SUNACTIVITY"), ("nile", 10, "volume"), ("co2", 52, "co2"),
                            ("macrodata", 8, "realgdp"), ("elnino", 5, "JAN")):
        result = velorin(os.path.join(base, data, f"{data}.csv"), "-m", m, cwd=tmp_path)
        assert result.returncode == 0, result.stderr
        assert f"column: {column}" in result.stderr
        assert "distance 0.0000" not in result.stdout  # the years' perfect matches
    # The same years as pandas writes them (1700.0, beside its row numbers)
    # become the time axis when asked for.
    sm.sunspots.load_pandas().data.to_csv(tmp_path / "sunspots.csv")
    result = velorin("sunspots.csv", "-m", 11, "--date-format", "%Y", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert "column: SUNACTIVITY, time: YEAR (format %Y)" in result.stderr and "(17" in result.stdout


def test_a_query_file_takes_its_own_column(tmp_path):
    (tmp_path / "two.csv").write_text(FILES["two.csv"])
    pd.DataFrame({"id": range(20), "q": WALK[100:120]}).to_csv(tmp_path / "query.csv", index=False)
    result = velorin("two.csv", "-m", 20, "--match", "query.csv", "--match-column", "q", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert "--match column: q" in result.stderr and "match 1: 100, distance 0.0000" in result.stdout


def test_standard_input_is_read_as_it_comes(tmp_path):
    # NUL bytes are refused from the first block on, without reading on
    with open("/dev/zero", "rb") as zeros:
        done = subprocess.run([sys.executable, "-m", "velorin", "-", "-m", "5"], stdin=zeros, capture_output=True,
                              text=True, timeout=60)
    assert done.returncode == 2 and "standard input: not a text file" in done.stderr
    with open("/dev/zero", "rb") as zeros:  # several columns: read in blocks too, not whole
        done = subprocess.run([sys.executable, "-m", "velorin", "-", "-m", "5", "--columns", "a,b"], stdin=zeros,
                              capture_output=True, text=True, timeout=60)
    assert done.returncode == 2 and "standard input: not a text file" in done.stderr
    result = velorin("-", "-m", 10, cwd=tmp_path, stdin=FILES["dotted.csv"])
    assert result.returncode == 0 and "time: datum" in result.stderr and "(2024-" in result.stdout


def test_blocks_and_the_fast_date_parser_agree_with_pandas(tmp_path, monkeypatch):
    # Small blocks: values, gaps, times and line numbers across block edges.
    monkeypatch.setattr(reading, "BLOCK_BYTES", 256)
    stamps = pd.date_range("1999-12-31 23:00", periods=500, freq="17min")
    values = WALK[np.arange(500) % 300].copy()
    values[[0, 77, 499]] = np.nan
    text = "when;value\n" + "".join(f"{t:%d.%m.%Y %H:%M:%S};{'' if np.isnan(x) else x}\n"
                                    for t, x in zip(stamps, values)) + "\n\n"
    (tmp_path / "blocks.csv").write_text(text)
    series = reading.read_series(tmp_path / "blocks.csv")
    np.testing.assert_array_equal(series.values, values)
    np.testing.assert_array_equal(series.times, stamps.to_numpy().astype("datetime64[s]"))
    (tmp_path / "bad.csv").write_text(text.replace("01.01.2000 03:", "31.02.2000 03:", 1))
    with pytest.raises(reading.InputError, match=r"line 17, column 'when': not a date in the format %d.%m.%Y %H:%M:%S: '31.02.2000 03:15:00'"):
        reading.read_series(tmp_path / "bad.csv")


def test_fixed_width_dates_parse_as_pandas_does():
    v = backend.ready()
    times = np.sort(np.random.default_rng(3).integers(-5e9, 5e9, 5000)).astype("datetime64[s]")
    for fmt in ("%Y-%m-%d %H:%M:%S", "%d.%m.%Y %H:%M", "%m/%d/%y", "%Y%m%d"):
        text = pd.DatetimeIndex(times).strftime(fmt)
        seconds, bad, _, _ = v.parse_time_column(("\n".join(text) + "\n").encode(), ",", 0, fmt)
        want = pd.to_datetime(pd.Series(text), format=fmt).to_numpy().astype("datetime64[s]")
        assert bad == -1
        np.testing.assert_array_equal(seconds.view("datetime64[s]"), want)
    # an impossible day, a month 13, a cell of another width: the first bad line
    for cells, line in (("2024-02-29\n2100-02-29\n", 1), ("2024-13-01\n", 0), ("2024-01-01\n2024-1-02\n", 1)):
        assert v.parse_time_column(cells.encode(), ",", 0, "%Y-%m-%d")[1] == line


@pytest.mark.parametrize(
    "text, separator, decimal, values, bad",
    [
        (b'1.5\n\n"2.25"\n NA \n+4\n-inf\n1e-320\n', ",", ".", [1.5, np.nan, 2.25, np.nan, 4.0, -np.inf, 1e-320], -1),
        (b"a;1,5\nb;-2,75\r\nc;\n", ";", ",", [1.5, -2.75, np.nan], -1),
        (b"x;1.5\n", ";", ",", [], 0),  # a point where the decimal mark is a comma: not this file's number
        (b"  7   8\n\t9\t10\n", "", ".", [8.0, 10.0], -1),
        (b"1\n2\nabc\n4\n", ",", ".", [1.0, 2.0], 2),
        (b"0.1000000000000000055511151231257827\n", ",", ".", [0.1], -1),  # correctly rounded
        (b'"1"999\n"2" \n', ",", ".", [1999.0, 2.0], -1),  # after its closing quote the cell goes on (pandas: 1999)
        (b"1\n+-3\n", ",", ".", [1.0], 1),
        (b"1\n++3\n", ",", ".", [1.0], 1),
    ],
)
def test_numbers_are_read_to_the_bit(text, separator, decimal, values, bad):
    column = 0 if separator != ";" else 1
    got, bad_line, _, _ = backend.ready().parse_number_column(text, separator, column if separator else 1, decimal)
    np.testing.assert_array_equal(got, values)
    assert bad_line == bad


@pytest.mark.parametrize("call, message", [
    (lambda v: v.parse_number_column(b"1,5\n", ",", 0, ","), "separator and decimal must differ"),
    (lambda v: v.parse_number_column(b"1\n", "\0", 0, "."), "separator must be one character (not NUL)"),
    (lambda v: v.parse_time_column(b"01.02.2020\n", ",", 0, "%d.%m.%Y\0%H"), "format must not contain a NUL"),
    (lambda v: v.parse_time_column(b"01.02.2020 03:04 01\n", ",", 0, "%d.%m.%Y %H:%M %d"),
     "a time format names each field once, but %d comes again"),
], ids=["separator is the decimal mark", "NUL separator", "NUL in a format", "a field twice"])
def test_the_parsers_refuse_what_they_would_misread(call, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        call(backend.ready())


@pytest.mark.parametrize("layout", ["\r only", "\r\n", "long first row", "20,000 columns"])
def test_line_endings_and_long_first_rows_read_the_whole_series(tmp_path, layout):
    # Classic Mac line ends; a first data row past 64 KiB; a header of
    # 20,000 names (140 KB) above rows as wide.
    path = tmp_path / "table.csv"
    if layout in ("\r only", "\r\n"):
        end = layout.replace(" only", "")
        path.write_bytes(("level" + end + end.join(map(repr, WALK.tolist())) + end).encode())
        column, want = "level", WALK
    elif layout == "long first row":
        path.write_text("note,level\n" + "x" * 70_000 + f",{WALK.tolist()[0]!r}\n" + "".join(f"n,{x!r}\n" for x in WALK.tolist()[1:]))
        column, want = "level", WALK
    else:
        width = 20_000
        rows = [",".join([repr(x), repr(2 * x)] + ["0"] * (width - 2)) for x in WALK.tolist()[:40]]
        path.write_text(",".join(["a", "", "a"] + [f"c{i}" for i in range(3, width)]) + "\n" + "\n".join(rows) + "\n")
        column, want = "Unnamed: 1", 2 * WALK[:40]
    series = reading.read_series(path, column)
    np.testing.assert_array_equal(series.values, want)


def test_a_wide_header_is_named_as_pandas_names_it():
    # Past WIDE_CELLS the csv module splits the table; names and cells must
    # be pandas' own (empty names, repeats, names a repeat would take).
    rng = np.random.default_rng(5)
    for _ in range(200):
        names = rng.choice(["a", "b", "a.1", "a.2", "b.1", "", "a.1.1", '"q, r"'], rng.integers(1, 10)).tolist()
        body = "\n".join(",".join(str(rng.integers(0, 9)) for _ in names) for _ in range(3)) + "\n"
        text = ",".join(names) + "\n" + body
        narrow = reading._layout(text, "t", ".")
        with pytest.MonkeyPatch.context() as patch:
            patch.setattr(reading, "WIDE_CELLS", 0)
            wide = reading._layout(text, "t", ".")
            wide_cells = reading._cells(body, wide)
        assert wide.names == narrow.names
        assert wide_cells == reading._cells(body, narrow)
