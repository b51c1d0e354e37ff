"""docs/tutorial.md runs: its code blocks, in order, in a fresh folder (Python
blocks in one namespace, shell blocks with the installed command)."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

TUTORIAL = Path(__file__).resolve().parents[2] / "docs" / "tutorial.md"
BLOCK = re.compile(r"^```(python|bash)\n(.*?)^```", re.MULTILINE | re.DOTALL)


def blocks():
    return BLOCK.findall(TUTORIAL.read_text())


def run_tutorial(folder):
    """Runs every block in `folder`; returns what the shell blocks printed."""
    namespace = {"__name__": "__main__"}
    env = dict(os.environ, PATH=os.path.dirname(sys.executable) + os.pathsep + os.environ.get("PATH", ""))
    printed = []
    here = os.getcwd()
    os.chdir(folder)
    try:
        for number, (language, code) in enumerate(blocks(), 1):
            if language == "python":
                exec(compile(code, f"{TUTORIAL.name}, block {number}", "exec"), namespace)
            else:
                done = subprocess.run(["bash", "-euo", "pipefail", "-c", code], env=env, capture_output=True,
                                      text=True, timeout=300)
                assert done.returncode == 0, f"block {number}:\n{code}\n{done.stderr}"
                printed.append(done.stdout)
    finally:
        os.chdir(here)
    return printed


def test_the_python_blocks_run_as_one_script(tmp_path):
    pytest.importorskip("statsmodels")
    pytest.importorskip("distributed")
    script = tmp_path / "tour.py"
    script.write_text("\n\n".join(code for language, code in blocks() if language == "python"))
    done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    # the output the tutorial shows for its first block, but for the version and instruction set
    shown = re.search(r"^```text\n(.*?)^```", TUTORIAL.read_text(), re.MULTILINE | re.DOTALL).group(1)
    assert done.stdout.splitlines()[0] == shown.splitlines()[0]


def test_the_tutorial_runs_and_draws_its_pictures(tmp_path):
    pytest.importorskip("statsmodels")
    pytest.importorskip("distributed")
    printed = run_tutorial(tmp_path)
    for picture in re.findall(r"\]\(tutorial/([^)]+\.png)\)", TUTORIAL.read_text()):
        assert (tmp_path / picture).stat().st_size > 10_000, picture
    assert "motif 1:" in printed[0] and "plot written to co2-cli.png" in printed[0]
    assert "position,time,profile,index" in printed[0].splitlines()  # the head of the written profile


if __name__ == "__main__":
    # Redraws the tutorial's pictures into docs/tutorial/.
    folder = TUTORIAL.parent / "tutorial"
    folder.mkdir(exist_ok=True)
    run_tutorial(folder)
    for leftover in ("co2.csv", "co2-cli.png", "co2-profile.csv"):
        (folder / leftover).unlink(missing_ok=True)
