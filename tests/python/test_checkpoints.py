"""Joins that survive: stopped by Ctrl-C, a killed process or a lost dask
cluster, a join with a checkpoint goes on from it to the bits of an
uninterrupted run."""

import _thread
import os
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import numpy as np
import pytest

import velorin
from velorin import _tiling as tiling
from helpers import random_walk

HERE = Path(__file__).resolve().parent


def stop_after(monkeypatch, tiles):
    """Ctrl-C (as the terminal sends it) once `tiles` tiles have been scored."""
    scored = [0]
    real = tiling.run_tile

    def run_tile(*args, **kwargs):
        result = real(*args, **kwargs)
        scored[0] += 1
        if scored[0] == tiles:
            _thread.interrupt_main()
        return result

    monkeypatch.setattr(tiling, "run_tile", run_tile)


@pytest.mark.parametrize("left_right, T_B", [(False, None), (True, None), (False, "B")],
                         ids=["self-join", "left and right", "AB-join"])
def test_a_join_stopped_by_ctrl_c_goes_on_to_the_same_bits(tmp_path, monkeypatch, capsys, left_right, T_B):
    T = random_walk(3000, 11) + 1e6
    T[[700, 701, 2000]] = np.nan
    B = None if T_B is None else random_walk(1500, 12)
    options = dict(normalize=True, tile_size=300, left_right=left_right) if left_right else \
        dict(normalize=True, tile_size=300, index=True)
    want = velorin.matrix_profile(T, 40, B, threads=2, **options)
    path = tmp_path / "join.ckpt"
    stop_after(monkeypatch, 7)
    with pytest.raises(KeyboardInterrupt):
        velorin.matrix_profile(T, 40, B, threads=2, checkpoint=path, **options)
    assert path.exists()
    monkeypatch.undo()
    # Another thread count and tile size: the saved tiling is taken up.
    got = velorin.matrix_profile(T, 40, B, threads=3, checkpoint=path, tile_size=128, progress=True,
                                 **{k: v for k, v in options.items() if k != "tile_size"})
    assert "resumed:" in capsys.readouterr().err
    for w, g in zip(want, got):
        assert w.tobytes() == g.tobytes()
    # Done: a third call reads the whole result from the file.
    again = velorin.matrix_profile(T, 40, B, threads=1, checkpoint=path, **options)
    assert all(w.tobytes() == a.tobytes() for w, a in zip(want, again))


def test_a_checkpoint_of_another_join_is_refused_and_kept(tmp_path):
    T = random_walk(800, 3)
    path = tmp_path / "join.ckpt"
    velorin.matrix_profile(T, 20, checkpoint=path, tile_size=200)
    before = path.read_bytes()
    for call in (lambda: velorin.matrix_profile(T[:-1], 20, checkpoint=path),
                 lambda: velorin.matrix_profile(T, 21, checkpoint=path),
                 lambda: velorin.matrix_profile(T, 20, normalize=False, checkpoint=path)):
        with pytest.raises(ValueError, match="belongs to another join"):
            call()
    assert path.read_bytes() == before
    junk = tmp_path / "junk.ckpt"
    junk.write_bytes(b"not an archive")
    with pytest.raises(ValueError, match="is not a join's saved state"):
        velorin.matrix_profile(T, 20, checkpoint=junk)
    with pytest.raises(ValueError, match="checkpoint applies to the exact join"):
        velorin.matrix_profile(T, 20, k=2, checkpoint=path)
    with pytest.raises(ValueError, match="checkpoint_every must be a finite number"):
        velorin.matrix_profile(T, 20, checkpoint=path, checkpoint_every=-1)


CHILD = """
import sys, time
import numpy as np
sys.path.insert(0, {helpers!r})
import velorin
from velorin import _tiling as tiling
from helpers import random_walk
real = tiling.run_tile
def slow(*args, **kwargs):
    time.sleep(0.02)  # long enough for the parent to kill it half way
    return real(*args, **kwargs)
tiling.run_tile = slow
T = random_walk(6000, 21)
velorin.matrix_profile(T, 50, threads=1, tile_size=256, index=True, checkpoint={path!r}, checkpoint_every=0)
"""


def test_a_killed_process_loses_only_the_tiles_then_running(tmp_path):
    path = tmp_path / "join.ckpt"
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(CHILD.format(helpers=str(HERE), path=str(path)))])
    try:
        deadline = time.monotonic() + 120
        while not path.exists() and child.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)
        assert child.poll() is None, "the join ended before it could be killed"
        os.kill(child.pid, signal.SIGKILL)
        child.wait()
    finally:
        if child.poll() is None:
            child.kill()
    with np.load(path) as saved:
        done = int(saved["done"].sum())
        assert 0 < done < len(saved["done"])
    T = random_walk(6000, 21)
    got = velorin.matrix_profile(T, 50, threads=2, index=True, checkpoint=path)
    want = velorin.matrix_profile(T, 50, threads=2, index=True)
    assert got[0].tobytes() == want[0].tobytes() and np.array_equal(got[1], want[1])


def test_a_dask_join_goes_on_after_its_cluster_is_lost(tmp_path):
    distributed = pytest.importorskip("distributed")
    T = random_walk(2500, 8)
    want = velorin.matrix_profile(T, 32, index=True, threads=1, tile_size=256)
    path = tmp_path / "join.ckpt"
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        absorbed = [0]
        real = tiling.Merger.merge

        def merge(self, *args, **kwargs):
            absorbed[0] += 1
            if absorbed[0] == 12:  # the cluster goes away half way
                raise distributed.comm.CommClosedError("scheduler lost")
            return real(self, *args, **kwargs)

        tiling.Merger.merge = merge
        try:
            with pytest.raises(distributed.comm.CommClosedError):
                velorin.matrix_profile(T, 32, index=True, client=client, tile_size=256, checkpoint=path)
        finally:
            tiling.Merger.merge = real
        with np.load(path) as saved:
            assert 0 < int(saved["done"].sum()) < len(saved["done"])
        got = velorin.matrix_profile(T, 32, index=True, client=client, checkpoint=path)
    assert got[0].tobytes() == want[0].tobytes() and np.array_equal(got[1], want[1])


def test_a_dask_join_outlives_a_killed_worker(tmp_path):
    # A worker process killed half way: its tiles run again on the others (or
    # on the worker its nanny starts anew), and the join ends with the bits of
    # an uninterrupted one.
    distributed = pytest.importorskip("distributed")
    T = random_walk(2500, 9)
    want = velorin.matrix_profile(T, 32, index=True, threads=1, tile_size=256)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        victim = next(iter(client.run(os.getpid).values()))
        absorbed = [0]
        real = tiling.Merger.merge

        def merge(self, *args, **kwargs):
            absorbed[0] += 1
            if absorbed[0] == 6:
                os.kill(victim, signal.SIGKILL)
            return real(self, *args, **kwargs)

        tiling.Merger.merge = merge
        try:
            got = velorin.matrix_profile(T, 32, index=True, client=client, tile_size=256,
                                         checkpoint=tmp_path / "join.ckpt")
        finally:
            tiling.Merger.merge = real
        assert victim not in client.run(os.getpid).values()  # it was killed while the join ran
    assert absorbed[0] > 6
    assert got[0].tobytes() == want[0].tobytes() and np.array_equal(got[1], want[1])

