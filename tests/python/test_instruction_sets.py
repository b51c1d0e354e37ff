"""The instruction set is chosen once, can be forced lower, and every path
gives the same bits."""

import json
import os
import shutil
import subprocess
import sys

import pytest

import velorin
from helpers import random_walk

SCRIPT = """
import json, sys
import numpy as np
import _velorin
import velorin
sys.path.insert(0, {helpers!r})
from helpers import random_walk
T = random_walk(700, 5) + 1e5
T[[40, 41, 300]] = [np.nan, np.inf, np.nan]
T[500:560] = 2.0
B = random_walk(300, 6)
out = {{"isa": velorin.isa()}}
for normalize in (True, False):
    P, I = velorin.matrix_profile(T, 24, index=True, normalize=normalize, tile_size=128)
    Q, J = velorin.matrix_profile(T, 24, B, index=True, normalize=normalize, tile_size=100)
    narrow = velorin.matrix_profile(T, 24, normalize=normalize, tile_size=128, left_right=True, exclusion_zone=1)
    out[str(normalize)] = [P.tobytes().hex(), I.tolist(), Q.tobytes().hex(), J.tolist(),
                           velorin.distance_profile(T[100:124], T, normalize).tobytes().hex(),
                           [a.tobytes().hex() for a in narrow]]
    clean = np.nan_to_num(T, nan=0.0, posinf=0.0)
    out["designed" + str(normalize)] = [_velorin.selfjoin(clean, 24, normalize=normalize).tobytes().hex(),
                                        _velorin.abjoin(clean, B, 24, normalize=normalize).tobytes().hex()]
    stream = velorin.StreamingProfile(T[:400], 24, normalize=normalize)
    for start in range(400, 700, 37):
        stream.update(T[start : start + 37])
    out["stream" + str(normalize)] = [stream.P.tobytes().hex(), stream.I.tolist()]
    window = velorin.StreamingProfile(T[:400], 24, normalize=normalize, egress=True)
    for value in T[400:700:3]:
        window.update(value)
    out["egress" + str(normalize)] = [window.P.tobytes().hex(), window.I.tolist()]
for p in (1.0, 1.5):
    P, I = velorin.matrix_profile(T, 24, index=True, normalize=False, p=p, tile_size=128)
    Q, J = velorin.matrix_profile(T, 24, B, index=True, normalize=False, p=p, tile_size=100, k=3)
    stream = velorin.StreamingProfile(T[:400], 24, normalize=False, p=p, egress=True)
    for value in T[400:700:3]:
        stream.update(value)
    out["p" + str(p)] = [P.tobytes().hex(), I.tolist(), Q.tobytes().hex(), J.tolist(),
                         velorin.distance_profile(T[100:124], T, False, p).tobytes().hex(),
                         stream.P.tobytes().hex(), stream.I.tolist()]
out["fft"] = _velorin.sliding_dot_product(T[:300], T[:30]).tobytes().hex()
for normalize in (True, False):
    multi = velorin.multi_profile(np.vstack([T, T[::-1], random_walk(700, 7)]), 24, normalize=normalize,
                                  tile_size=100)
    out["multi" + str(normalize)] = [multi.P.tobytes().hex(), multi.I.tolist()]
    P3, I3 = velorin.matrix_profile(T, 24, B, normalize=normalize, index=True, k=3, tile_size=100)
    out["knn" + str(normalize)] = [P3.tobytes().hex(), I3.tolist()]
print(json.dumps(out))
"""


def run_with(isa, walk_rows=None):
    env = dict(os.environ)
    env.pop("VELORIN_ISA", None)
    env.pop("VELORIN_WALK_ROWS", None)
    if isa is not None:
        env["VELORIN_ISA"] = isa
    if walk_rows is not None:
        env["VELORIN_WALK_ROWS"] = walk_rows
    helpers = os.path.dirname(os.path.abspath(__file__))
    return subprocess.run([sys.executable, "-c", SCRIPT.format(helpers=helpers)], env=env,
                          capture_output=True, text=True, timeout=300)


def supported_paths():
    best = velorin.isa()
    return {"avx512": ["avx512", "avx2", "baseline"], "avx2": ["avx2", "baseline"]}.get(best, ["baseline"])


def test_every_path_gives_the_same_bits():
    results = {}
    for isa in supported_paths():
        done = run_with(isa)
        assert done.returncode == 0, done.stderr
        results[isa] = json.loads(done.stdout)
        assert results[isa].pop("isa") == isa
    first, *others = results.values()
    for isa, result in results.items():
        assert result == first, f"{isa} differs from {supported_paths()[0]}"


def test_every_depth_of_the_walk_gives_the_same_bits():
    # The rows walked together are chosen at start-up by measuring; the
    # choice must never show in a result.
    results = {}
    for rows in "1234":
        done = run_with(None, rows)
        assert done.returncode == 0, done.stderr
        results[rows] = json.loads(done.stdout)
    for rows, result in results.items():
        assert result == results["4"], f"{rows} rows differ from 4"


@pytest.mark.parametrize(
    "value,message",
    [
        ("sse2", "VELORIN_ISA=sse2: unknown instruction set (expected one of avx512, avx2, baseline)"),
        ("AVX2", "VELORIN_ISA=AVX2: unknown instruction set"),
        ("rows=5", "VELORIN_WALK_ROWS=5: expected 1, 2, 3 or 4"),
    ],
)
def test_a_bad_request_fails_the_import_with_its_reason(value, message):
    done = run_with(value) if not value.startswith("rows=") else run_with(None, value[5:])
    assert done.returncode != 0
    assert "ImportError: " + message in done.stderr


def test_the_default_is_the_best_path_and_the_command_line_names_it(tmp_path):
    assert velorin.isa() == supported_paths()[0]
    series = "\n".join(str(x) for x in random_walk(300, 1))
    done = subprocess.run([sys.executable, "-m", "velorin", "-", "-m", "50"], input=series, capture_output=True,
                          text=True, timeout=120)
    assert f"({velorin.isa()} kernels)" in done.stdout


@pytest.mark.skipif(shutil.which("qemu-x86_64") is None, reason="needs qemu-user to emulate an older CPU")
def test_a_cpu_without_avx_imports_and_computes_on_the_portable_path():
    # An emulated Westmere has SSE4.2 but no AVX: importing and computing
    # must not execute a single instruction it lacks.
    code = (
        "import numpy as np, velorin\n"
        "T = np.cumsum(np.random.default_rng(0).standard_normal(300))\n"
        "P = velorin.matrix_profile(T, 16, threads=1)\n"
        "print(velorin.isa(), P.tobytes().hex())\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    env.pop("VELORIN_ISA", None)
    old_cpu = subprocess.run(["qemu-x86_64", "-cpu", "Westmere", os.path.realpath(sys.executable), "-c", code],
                             env=env, capture_output=True, text=True, timeout=600)
    assert old_cpu.returncode == 0, old_cpu.stderr
    isa, profile = old_cpu.stdout.split()
    assert isa == "baseline"
    here = subprocess.run([sys.executable, "-c", code], env=dict(env, VELORIN_ISA="baseline"),
                          capture_output=True, text=True, timeout=120)
    assert here.stdout.split()[1] == profile
    forced = subprocess.run(["qemu-x86_64", "-cpu", "Westmere", os.path.realpath(sys.executable), "-c",
                             "import velorin"], env=dict(env, VELORIN_ISA="avx2"), capture_output=True,
                            text=True, timeout=600)
    assert "this CPU does not support that instruction set (it supports baseline)" in forced.stderr
