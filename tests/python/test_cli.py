import struct
import subprocess
import sys

import numpy as np
import pytest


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
    assert np.loadtxt(path / "p.csv", skiprows=1).shape == (581,)
    ab = velorin(path / "walk.npy", "-m", 20, "--ab", path / "plain.txt")
    assert ab.returncode == 0 and "AB-join against 600 values" in ab.stdout
    indexed = velorin(path / "walk.npy", "-m", 20, "--index", "--threads", 2, "--progress", "-o", path / "i.csv")
    assert indexed.returncode == 0, indexed.stderr
    assert "nearest window" in indexed.stdout and "tile" in indexed.stderr
    table = np.loadtxt(path / "i.csv", delimiter=",", skiprows=1)
    np.testing.assert_allclose(table[:, 0], outputs[0], rtol=1e-12)
    assert table[:, 1].min() >= 0 and table[:, 1].max() < 581


@pytest.mark.parametrize(
    "args,message",
    [
        (["missing.npy"], "no such file"),
        (["data.json"], "unknown file type"),
        (["words.csv"], "not a number: 'abc'"),
        (["walk.csv", "-c", "pressure"], "no column named 'pressure'"),
        (["walk.csv", "-c", "7"], "no column 7"),
        (["empty.csv"], "the series is empty"),
        (["walk.npy", "-m", "601"], "fewer than the window"),
        (["walk.npy", "-m", "0"], "at least 1"),
        (["walk.npy", "-o", "out.xlsx"], "unknown file type"),
        (["walk.npy", "--threads", "0"], "--threads must be at least 1"),
    ],
)
def test_bad_input_gives_one_line_and_status_2(series_files, args, message):
    path, _ = series_files
    result = velorin(*args, cwd=path)
    assert result.returncode == 2
    assert result.stderr.count("\n") == 1 and result.stderr.startswith("velorin: error:")
    assert message in result.stderr


def test_builtin_example_with_plot(tmp_path):
    png = tmp_path / "profile.png"
    result = velorin("--plot", png)
    assert result.returncode == 0, result.stderr
    assert "motif 1: 8000 and 27000" in result.stdout
    data = png.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", data[16:24])
    assert (width, height) == (1200, 600)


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
