import os
import resource
import signal
import struct
import subprocess
import sys
import time

import numpy as np
import pytest

import velorin as velorin_package


def velorin(*args, stdin=None, cwd=None):
    return subprocess.run(
        [sys.executable, "-m", "velorin", *map(str, args)],
        capture_output=True, text=True, input=stdin, cwd=cwd, timeout=300,
    )


@pytest.fixture
def series_files(tmp_path):
    rng = np.random.default_rng(0)
    T = np.cumsum(rng.standard_normal(600))
    np.save(tmp_path / "walk.npy", T)
    (tmp_path / "walk.csv").write_text("time,level\n" + "\n".join(f"{i},{x}" for i, x in enumerate(T)))
    (tmp_path / "plain.txt").write_text("\n".join(str(x) for x in T))
    (tmp_path / "words.csv").write_text("level\n1.0\nabc\n3.0\n")
    (tmp_path / "empty.csv").write_text("level\n")
    (tmp_path / "data.json").write_text("[1, 2, 3]")
    return tmp_path, T


def test_reads_every_format_and_writes_the_profile(series_files):
    path, T = series_files
    outputs = []
    for source, extra in (("walk.npy", []), ("walk.csv", ["-c", "level"]), ("walk.csv", ["-c", "1"]), ("plain.txt", [])):
        out = path / f"out{len(outputs)}.npy"
        result = velorin(path / source, "-m", 20, "-o", out, *extra)
        assert result.returncode == 0, result.stderr
        assert "series: 600 values, window 20" in result.stdout
        assert "pair evaluations per second" in result.stdout and "motif 1:" in result.stdout
        outputs.append(np.load(out))
    for profile in outputs[1:]:
        np.testing.assert_allclose(profile, outputs[0], rtol=1e-12)
    stdin = velorin("-", "-m", 20, "--raw", "-o", path / "p.csv", stdin="\n".join(map(str, T)))
    assert stdin.returncode == 0, stdin.stderr
    assert "raw Euclidean" in stdin.stdout
    lengths = velorin(path / "walk.npy", "--lengths", "20:30:5", "-k", 1)
    assert lengths.returncode == 0, lengths.stderr
    for m in (20, 25, 30):
        best = velorin_package.discords(T, m, k=1, method="join")[0]
        assert f"length {m}: discord 1: {best.index}, distance {best.distance:.4f}" in lengths.stdout
    manhattan = velorin(path / "walk.npy", "-m", 20, "--raw", "--p", 1, "-o", path / "p1.npy")
    assert manhattan.returncode == 0 and "raw Manhattan (p = 1)" in manhattan.stdout, manhattan.stderr
    np.testing.assert_array_equal(np.load(path / "p1.npy"),
                                  velorin_package.matrix_profile(T, 20, normalize=False, p=1))
    written = np.loadtxt(path / "p.csv", skiprows=1, delimiter=",")
    assert written.shape == (581, 2) and (written[:, 0] == np.arange(581)).all()  # position, profile
    ab = velorin(path / "walk.npy", "-m", 20, "--ab", path / "plain.txt")
    assert ab.returncode == 0 and "AB-join against 600 values" in ab.stdout
    indexed = velorin(path / "walk.npy", "-m", 20, "--index", "--threads", 2, "--progress", "-o", path / "i.csv")
    assert indexed.returncode == 0, indexed.stderr
    assert "nearest window" in indexed.stdout and "tile" in indexed.stderr
    assert (path / "i.csv").read_text().startswith("position,profile,index\n")
    table = np.loadtxt(path / "i.csv", delimiter=",", skiprows=1)
    np.testing.assert_allclose(table[:, 1], outputs[0], rtol=1e-12)
    assert table[:, 2].min() >= 0 and table[:, 2].max() < 581


def test_regimes_and_matches_are_reported_and_drawn(tmp_path):
    t = np.arange(4000)
    T = np.where(t < 2000, np.sin(t / 8), (t % 50) / 25.0) + 0.05 * np.random.default_rng(1).standard_normal(4000)
    np.save(tmp_path / "two.npy", T)
    np.save(tmp_path / "query.npy", T[3000:3050])
    result = velorin(tmp_path / "two.npy", "-m", 50, "--regimes", 2, "--match", tmp_path / "query.npy",
                     "--plot", tmp_path / "p.png")
    assert result.returncode == 0, result.stderr
    [line] = [x for x in result.stdout.splitlines() if x.startswith("regime change 1: ")]
    assert abs(int(line.split(": ")[1].split(",")[0]) - 2000) < 50 and "arc curve 0.0" in line
    assert "match 1: 3000, distance 0.0000" in result.stdout
    assert len([x for x in result.stdout.splitlines() if x.startswith("match ")]) == 3
    assert (tmp_path / "p.png").read_bytes().startswith(b"\x89PNG")


def test_an_approximate_join_from_the_command_line(tmp_path):
    T = np.cumsum(np.random.default_rng(4).standard_normal(3000))
    np.save(tmp_path / "walk.npy", T)
    result = velorin(tmp_path / "walk.npy", "-m", 40, "--fraction", 1.0, "-o", tmp_path / "p.npy")
    assert result.returncode == 0, result.stderr
    assert "approximate (an upper bound of the profile)" in result.stdout
    np.testing.assert_array_equal(np.load(tmp_path / "p.npy"), velorin_package.matrix_profile(T, 40))
    result = velorin(tmp_path / "walk.npy", "-m", 40, "--budget", 5, "--fraction", 0.3)
    assert result.returncode == 0 and "motif 1:" in result.stdout, result.stderr


def test_a_join_kept_in_a_checkpoint_from_the_command_line(tmp_path):
    T = np.cumsum(np.random.default_rng(5).standard_normal(2000))
    np.save(tmp_path / "walk.npy", T)
    runs = [velorin(tmp_path / "walk.npy", "-m", 40, "--checkpoint", tmp_path / "join.ckpt", "-o", tmp_path / f"{k}.npy")
            for k in range(2)]
    assert all(r.returncode == 0 for r in runs), runs[0].stderr
    found = [[line for line in r.stdout.splitlines() if "motif" in line or "discord" in line] for r in runs]
    assert (tmp_path / "join.ckpt").exists() and found[0] and found[0] == found[1]
    np.testing.assert_array_equal(np.load(tmp_path / "1.npy"), velorin_package.matrix_profile(T, 40))


@pytest.mark.parametrize(
    "args,message",
    [
        (["missing.npy", "-m", "20"], "missing.npy: no such file"),
        (["data.json", "-m", "20"], "unknown file type"),
        (["words.csv", "-m", "2"], "line 3, column 'level': not a number: 'abc'"),
        (["walk.csv", "-m", "20", "-c", "pressure"], "no column named 'pressure' (columns: time, level)"),
        (["walk.csv", "-m", "20", "-c", "7"], "no column 7 (the input has 2: time, level)"),
        (["empty.csv", "-m", "20"], "the series is empty"),
        (["walk.npy", "-m", "601"], "fewer than the window"),
        (["walk.npy", "-m", "0"], "at least 1"),
        (["walk.npy"], "give the window length with -m"),
        (["walk.npy", "-m", "20", "--ab-column", "level"], "--ab-column needs --ab FILE"),
        (["walk.npy", "-m", "20", "-k", "0"], "-k/--top must be at least 1"),
        (["walk.npy", "-m", "20", "-o", "out.xlsx"], "unknown file type"),
        (["walk.npy", "-m", "20", "--threads", "0"], "--threads must be between 1 and 256, got 0"),
        (["walk.npy", "-m", "20", "--threads", "300"], "--threads must be between 1 and 256, got 300"),
        (["walk.npy", "-m", "20", "-o", "walk.npy"], "is an input of this run"),
        (["walk.npy", "-m", "20", "-o", "folder.npy"], "exists and is not a regular file"),
        (["walk.npy", "-m", "20", "-o", "nowhere/out.npy"], "the folder 'nowhere' does not exist"),
        (["folder.npy", "-m", "20"], "folder.npy: is a directory"),
        ([".", "-m", "20"], ".: is a directory"),
        (["binary.csv", "-m", "20"], "not a text file"),
        (["walk.npy", "-m", "20", "--regimes", "1"], "--regimes must be at least 2"),
        (["walk.npy", "-m", "20", "--regimes", "2", "--ab", "plain.txt"], "--regimes needs a self-join"),
        (["walk.npy", "-m", "20", "--match", "nothing.npy"], "nothing.npy: no such file"),
        (["walk.npy", "-m", "20", "--budget", "0"], "--budget must be a positive number of seconds"),
        (["walk.npy", "-m", "20", "--fraction", "1.5"], "--fraction must be between 0 (excluded) and 1"),
        (["walk.npy", "-m", "20", "--fraction", "0.5", "--ab", "plain.txt"], "cannot be combined with --ab"),
        (["walk.npy", "-m", "20", "--fraction", "0.5", "--checkpoint", "c"], "cannot be combined with --budget or"),
        (["short.txt", "-m", "20", "--match", "walk.npy"], "the series has 100 values, fewer than the window m = 600"),
        (["walk.csv", "-m", "20", "--date-format", "%d.%m.%Y %H:%M %d"],
         "--date-format '%d.%m.%Y %H:%M %d' is not a date format: %d comes twice"),
        (["walk.csv", "-m", "20", "--date-format", "%d.%q"], "'q' is a bad directive"),
        (["-", "-m", "20", "--ab", "-"], "--ab -: standard input is already the input"),
        (["walk.npy", "-m", "20", "--p", "1"], "--p is the exponent of raw distances: add --raw"),
        (["walk.npy", "--lengths", "9:5"], "--lengths must be A:B or A:B:STEP"),
        (["walk.npy", "--lengths", "20:30", "-m", "20"], "--lengths chooses its own window lengths"),
        (["walk.npy", "-m", "20", "--raw", "--p", "0.5"], "--p must be a finite number of at least 1"),
        (["gaps.npy", "--pan"], "no best window length: no length of the pan profile has a distance"),
        (["gap_column.csv", "-m", "20", "-c", "b"], "column 'b' holds no value in its 600 rows (all empty or gaps)"),
        (["junk.csv", "-m", "20"], "not a readable table (line 302: a row of 2 cells where the table has 1: "
                                   "'\"2\" junk')"),
    ],
)
def test_bad_input_gives_one_line_and_status_2(series_files, args, message):
    path, _ = series_files
    (path / "folder.npy").mkdir()
    (path / "binary.csv").write_bytes(bytes(range(256)) * 4)
    (path / "data.json").write_text("[1, 2, 3]")
    (path / "short.txt").write_text("\n".join(map(str, np.sin(np.arange(100)))))
    np.save(path / "gaps.npy", np.full(500, np.nan))
    T = np.load(path / "walk.npy").tolist()
    (path / "gap_column.csv").write_text("a,b\n" + "".join(f"{x!r},\n" for x in T))
    (path / "junk.csv").write_text("\n".join(["v"] + [repr(x) for x in T[:300]] + ['"2" junk'] + [repr(x) for x in T[300:]]))
    result = velorin(*args, cwd=path, stdin="" if "-" in args else None)
    assert result.returncode == 2
    assert result.stderr.count("\n") == 1 and result.stderr.startswith("velorin: error:")
    assert message in result.stderr
    assert not [p for p in path.iterdir() if p.name.endswith(".part")]


def test_every_failure_is_one_line(series_files, monkeypatch, capsys):
    path, T = series_files
    np.save(path / "complex.npy", T + 1j)
    for args, status, message in (
        (["--no-such-option"], 2, "velorin: error: unrecognized arguments: --no-such-option (see velorin --help)"),
        (["walk.npy", "-m", "x"], 2, "velorin: error: argument -m/--window: invalid int value: 'x'"),
        (["complex.npy", "-m", "20"], 2, "velorin: error: complex.npy: holds complex numbers"),
        (["walk.npy", "-m", "2"], 2, "velorin: error: z-normalized distances need a window m of at least 3"),
        (["walk.npy", "-m", "20", "--budget", "1e-9"], 2,
         "velorin: error: budget=1e-09 s is below the least this join needs"),
    ):
        result = velorin(*args, cwd=path)
        assert (result.returncode, result.stderr.count("\n")) == (status, 1), result.stderr
        assert result.stderr.startswith(message), result.stderr
    # a reader that closed the pipe, and a full disk behind standard output
    closed = subprocess.Popen([sys.executable, "-m", "velorin", "walk.npy", "-m", "20"], cwd=path,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    closed.stdout.close()
    assert closed.wait(timeout=120) == 2
    assert closed.stderr.read() == "velorin: error: standard output: Broken pipe\n"
    with open("/dev/full", "w") as full:
        result = subprocess.run([sys.executable, "-m", "velorin", "walk.npy", "-m", "20"], cwd=path, stdout=full,
                                stderr=subprocess.PIPE, text=True, timeout=120)
    assert (result.returncode, result.stderr) == (2, "velorin: error: standard output: No space left on device\n")
    # Ctrl-C before the command has even read its arguments (while it imports)
    from velorin import _cli as cli

    def interrupted():
        raise KeyboardInterrupt

    monkeypatch.setattr(cli, "build_parser", interrupted)
    assert cli.main(["walk.npy", "-m", "20"]) == 130
    assert capsys.readouterr().err == "velorin: interrupted\n"


def test_a_missing_output_folder_is_refused_before_the_join(series_files):
    path, _ = series_files
    result = velorin("--plot", path / "no" / "such" / "folder" / "p.png")  # the 40,000-point example
    assert result.returncode == 2 and "does not exist" in result.stderr
    assert "series:" not in result.stdout  # refused before anything was computed


def test_a_full_disk_leaves_nothing_behind(series_files):
    path, _ = series_files
    big = np.cumsum(np.random.default_rng(2).standard_normal(20_000))
    np.save(path / "big.npy", big)

    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (50_000, 50_000))

    for output in ("out.npy", "out.csv"):
        result = subprocess.run([sys.executable, "-m", "velorin", "big.npy", "-m", "50", "--index", "-o", output],
                                capture_output=True, text=True, cwd=path, timeout=300, preexec_fn=small_files,
                                env={**os.environ, "PYTHONDONTWRITEBYTECODE": "1"})
        assert result.returncode == 2, result.stderr
        assert result.stderr.startswith(f"velorin: error: {output}: File too large")
        assert not (path / output).exists()
        assert not [p for p in path.iterdir() if p.name.startswith(f".{output}")]


def test_a_failed_plot_leaves_no_profile_behind(series_files, monkeypatch):
    path, _ = series_files
    import velorin._cli
    import velorin._plotting

    def broken(*args, **kwargs):
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(velorin._plotting, "plot", broken)
    code = velorin._cli.main([str(path / "walk.npy"), "-m", "20", "-o", str(path / "p.npy"), "--plot", str(path / "p.png")])
    assert code == 2
    assert not (path / "p.npy").exists() and not (path / "p.png").exists()
    assert not [p for p in path.iterdir() if p.name.endswith(".part")]


def test_ctrl_c_stops_a_join_on_two_threads(tmp_path):
    # Long enough to run for tens of seconds; interrupted a moment after it starts.
    np.save(tmp_path / "long.npy", np.cumsum(np.random.default_rng(3).standard_normal(1 << 18)))
    process = subprocess.Popen([sys.executable, "-m", "velorin", "long.npy", "-m", "100", "--threads", "2"],
                               cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # Into a pipe too, each line comes when it is printed: the series line before the join.
    assert process.stdout.readline().startswith("series: 262144 values")
    time.sleep(1)
    assert process.poll() is None
    process.send_signal(signal.SIGINT)
    # The join would run for tens of seconds more: an exit with 130 is the
    # interruption (the timeout only guards against a hang).
    out, err = process.communicate(timeout=300)
    assert process.returncode == 130
    assert err.strip() == "velorin: interrupted"


def test_text_files_as_users_have_them(tmp_path):
    rows = [f"2024-01-{1 + i // 24:02d} {i % 24:02d}:00,{float(x)!r},sensor" for i, x in
            enumerate(np.sin(np.arange(240) / 5.0) + np.random.default_rng(4).standard_normal(240) * 0.01)]
    text = "when,reading,source\n" + "\n".join(rows) + "\n"
    (tmp_path / "bom.csv").write_bytes(b"\xef\xbb\xbf" + text.encode())
    (tmp_path / "utf16.csv").write_bytes(text.encode("utf-16"))
    (tmp_path / "latin1.csv").write_bytes(text.replace("source", "t\xe9moin").encode("latin-1"))
    outputs = []
    for name in ("bom.csv", "utf16.csv", "latin1.csv"):
        result = velorin(name, "-m", "30", "-o", f"{name}.npy", cwd=tmp_path)
        assert result.returncode == 0, result.stderr
        assert "series: 240 values" in result.stdout
        assert "(2024-01-" in result.stdout  # motifs and discords carry their timestamps
        outputs.append(np.load(tmp_path / f"{name}.npy"))
    for profile in outputs[1:]:
        np.testing.assert_array_equal(profile, outputs[0])
    # A byte-order mark does not swallow the first value.
    (tmp_path / "plain.csv").write_bytes(b"\xef\xbb\xbf5.0\n" + "\n".join(map(str, range(50))).encode())
    result = velorin("plain.csv", "-m", "5", "-o", "plain.npy", cwd=tmp_path)
    assert result.returncode == 0 and "series: 51 values" in result.stdout


@pytest.mark.parametrize("rate, text", [(2.5e9, "2.50 x 10^9"), (3.21e6, "3.21 x 10^6"), (45_000, "45.00 x 10^3"),
                                        (12, "12")])
def test_figures_read_as_numbers(rate, text):
    import velorin._cli

    assert velorin._cli.rate(rate) == text
    assert [velorin._cli.duration(s) for s in (0.0123, 5.0, 674.2, 7300)] == ["12.3 ms", "5.00 s", "11 min 14 s",
                                                                          "2 h 01 min"]


def test_version_and_the_motifs_of_an_ab_join(series_files):
    path, T = series_files
    result = velorin("--version")
    assert result.returncode == 0 and result.stdout.strip() == f"velorin {velorin_package.__version__}"
    result = velorin(path / "walk.npy", "-m", 20, "--ab", path / "walk.npy", "-k", 2)
    assert result.returncode == 0, result.stderr
    assert "motif 1: 0 and 0 of the --ab series, distance 0.0000" in result.stdout  # the same series: itself
    assert "motif 2:" in result.stdout


def test_builtin_example_with_plot(tmp_path):
    png = tmp_path / "profile.png"
    result = velorin("--plot", png)
    assert result.returncode == 0, result.stderr
    assert "motif 1: 8000 and 27000" in result.stdout
    data = png.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", data[16:24])
    assert (width, height) == (1400, 750)


def test_an_empty_cell_is_a_gap(tmp_path):
    T = np.cumsum(np.random.default_rng(1).standard_normal(300))
    cells = [f"{x}" for x in T]
    cells[150] = ""
    (tmp_path / "gappy.csv").write_text("level\n" + "\n".join(cells))
    result = velorin(tmp_path / "gappy.csv", "-m", 10, "--index", "-o", tmp_path / "p.npy")
    assert result.returncode == 0, result.stderr
    P, I = np.load(tmp_path / "p.npy").T
    assert np.isinf(P[141:151]).all() and (I[141:151] == -1).all()
    assert np.isfinite(P[:141]).all() and np.isfinite(P[151:]).all()
