"""The installed package and extension module type-check in a user's script:
mypy --strict and pyright accept correct calls, follow `index` and
`left_right` to the right return type, and flag wrong calls."""

import json
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

GOOD = """
    import numpy as np
    import numpy.typing as npt
    import _velorin
    import velorin

    T = velorin.example_series()
    P = velorin.matrix_profile(T, 100)
    first: int = int(P.argmin())                                   # an array, not a union
    P2, I = velorin.matrix_profile(T, 100, index=True)
    profile = velorin.matrix_profile(T, 100, left_right=True)
    left: npt.NDArray[np.int64] = profile.left_I
    best = velorin.motifs(T, 100, k=2, P=(P2, I))[0]
    where: int = best.index
    worst: float = velorin.discords(T, 100, k=1, P=P)[0].distance
    boundaries = velorin.regimes(T, 100, profile=(P2, I))
    changes: list[int] = [b.index for b in boundaries]
    near = velorin.match(T[:100], T, max_distance=lambda D: float(D.mean()))
    stream = velorin.StreamingProfile(T[:1000], 50)
    stream.update(np.array([1.0, 2.0]))
    latest: npt.NDArray[np.float64] = stream.left_P
    rough = velorin.matrix_profile(T, 100, approximate=True, fraction=0.1, seed=0)
    designed: npt.NDArray[np.float64] = _velorin.selfjoin(T, 100)
    velorin.plot(T, 100, (P2, I), regimes=boundaries).savefig("picture.png")
    print(first, left, where, worst, changes, near, latest, rough, designed, velorin.__version__, _velorin.isa())
"""

# One wrong call per line, each of a kind a user makes.
BAD = """
    import velorin
    import _velorin

    T = velorin.example_series()
    velorin.matrix_profile(T, "100")
    velorin.discords(T, 100, k=2.5)
    _velorin.selfjoin(T, 100, normalize="yes")
    velorin.matrix_profile(T, 100, index=True).argmin()
"""
BAD_LINES = {5, 6, 7, 8}


def write(folder, name, code):
    path = folder / name
    path.write_text(textwrap.dedent(code).lstrip("\n"))
    return path


def mypy(path, tmp_path):
    return subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
                           "--cache-dir", str(tmp_path / "mypy-cache"), str(path)],
                          capture_output=True, text=True, cwd=tmp_path, timeout=300)


def pyright(path, tmp_path):
    program = shutil.which("basedpyright")
    if program is None:
        pytest.skip("basedpyright is not installed (pip install -r requirements/test.txt)")
    (tmp_path / "pyrightconfig.json").write_text(json.dumps(
        {"typeCheckingMode": "standard", "pythonPath": sys.executable}))
    return subprocess.run([program, "--outputjson", str(path)], capture_output=True, text=True, cwd=tmp_path,
                          timeout=300)


def flagged_lines_mypy(out):
    return {int(line.split(":")[1]) for line in out.splitlines() if ": error:" in line}


def flagged_lines_pyright(out):
    report = json.loads(out)
    return {d["range"]["start"]["line"] + 1 for d in report["generalDiagnostics"] if d["severity"] == "error"}


def test_mypy_strict_accepts_a_typed_script_and_flags_wrong_calls(tmp_path):
    good = mypy(write(tmp_path, "good.py", GOOD), tmp_path)
    assert good.returncode == 0, good.stdout + good.stderr
    bad = mypy(write(tmp_path, "bad.py", BAD), tmp_path)
    assert flagged_lines_mypy(bad.stdout) == BAD_LINES, bad.stdout


def test_pyright_accepts_a_typed_script_and_flags_wrong_calls(tmp_path):
    good = pyright(write(tmp_path, "good.py", GOOD), tmp_path)
    assert flagged_lines_pyright(good.stdout) == set(), good.stdout
    bad = pyright(write(tmp_path, "bad.py", BAD), tmp_path)
    assert flagged_lines_pyright(bad.stdout) == BAD_LINES, bad.stdout


def test_the_package_itself_type_checks(tmp_path):
    root = Path(__file__).resolve().parents[2]
    done = subprocess.run([sys.executable, "-m", "mypy", "--config-file", str(root / "pyproject.toml"),
                           "--cache-dir", str(tmp_path / "mypy-cache"), str(root / "python" / "velorin")],
                          capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
