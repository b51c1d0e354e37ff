"""Profiles saved with their window, rules and series, loaded back, and as tables."""

import re

import numpy as np
import pytest

import velorin
from helpers import random_walk


@pytest.mark.parametrize("form", ["P", "pair", "Profile"])
def test_a_saved_profile_loads_as_it_was_with_its_settings(tmp_path, form):
    T = random_walk(400, 1)
    T[100] = np.nan
    result = {"P": velorin.matrix_profile(T, 30, normalize=False, p=1),
              "pair": velorin.matrix_profile(T, 30, index=True, normalize=False, p=1),
              "Profile": velorin.matrix_profile(T, 30, left_right=True, normalize=False, p=1)}[form]
    path = tmp_path / "walk.npz"
    velorin.save(path, result, 30, T, normalize=False, p=1)
    saved = velorin.load(path, T)
    assert (saved.m, saved.normalize, saved.exclusion_zone, saved.version, saved.p) == (
        30, False, 8, velorin.__version__, 1.0)
    assert type(saved.profile) is type(result)
    for got, want in zip(np.atleast_2d(saved.profile) if form == "P" else saved.profile,
                         np.atleast_2d(result) if form == "P" else result):
        assert got.tobytes() == np.asarray(want).tobytes()


def test_load_refuses_another_series_and_foreign_files(tmp_path):
    T = random_walk(300, 2)
    path = tmp_path / "p.npz"
    velorin.save(path, velorin.matrix_profile(T, 20), 20, T)
    other = T.copy()
    other[7] += 1e-12
    with pytest.raises(ValueError, match="computed from another series"):
        velorin.load(path, other)
    np.savez(tmp_path / "foreign.npz", P=np.zeros(3))
    with pytest.raises(ValueError, match="not a profile saved by velorin.save"):
        velorin.load(tmp_path / "foreign.npz")
    with pytest.raises(ValueError, match="belongs to a series of 290 values, not 300"):
        velorin.save(path, np.zeros(270), 21, T)


def test_tables_are_indexed_like_the_series():
    pd = pytest.importorskip("pandas")
    times = pd.date_range("2023-05-01", periods=300, freq="D")
    T = pd.Series(random_walk(300, 3), index=times)
    profile = velorin.matrix_profile(T, 25, left_right=True)
    frame = profile.to_frame(T)
    assert list(frame.columns) == ["P", "I", "left_P", "left_I", "right_P", "right_I"]
    assert frame.index[0] == times[0] and len(frame) == 276
    assert list(velorin.to_frame(profile.P).index[:2]) == [0, 1]


def test_streaming_views_are_live_and_copies_are_not():
    stream = velorin.StreamingProfile(random_walk(300, 4), 20)
    live, kept = stream.P, stream.copy()
    before = kept.P.copy()
    stream.update(random_walk(40, 5) + 50)
    assert np.array_equal(kept.P, before)
    assert not live.flags.writeable


def _archive(path, members, twice=None):
    """An .npz file of the given members; `twice` names one written twice."""
    import io
    import warnings
    import zipfile

    with zipfile.ZipFile(path, "w") as archive, warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns of the duplicate it is asked for
        for name, value in list(members.items()) + ([(twice, members[twice])] if twice else []):
            buffer = io.BytesIO()
            np.save(buffer, value, allow_pickle=False)
            archive.writestr(name + ".npy", buffer.getvalue())


def _good_members(windows=281, m=20, form="pair"):
    members = dict(P=np.ones(windows), I=np.arange(windows, dtype=np.int64)[::-1].copy(), meta_form=np.array(form),
                   meta_m=np.array(m), meta_normalize=np.array(True), meta_zone=np.array(5),
                   meta_version=np.array("0.1.0"), meta_checksum=np.array(""), meta_format=np.array(1),
                   meta_length=np.array(windows + m - 1))
    if form == "Profile":
        for name in ("left_P", "right_P"):
            members[name] = np.ones(windows)
        for name in ("left_I", "right_I"):
            members[name] = np.zeros(windows, np.int64)
    return members


@pytest.mark.parametrize("change, message", [
    (dict(P=np.ones((281, 2, 2))), "P of shape (281, 2, 2) is not that of a pair"),
    (dict(I=np.arange(200, dtype=np.int64)), "I has shape (200,), P (281,)"),
    (dict(I=np.ones(281)), "I must hold window indices, not float64"),
    (dict(meta_form=np.array("Profile"), I=np.full(281, 400, np.int64)), "a Profile needs the member 'left_P'"),
    (dict(meta_m=np.array(-5)), "m = -5"),
    (dict(meta_m=np.array(30)), "P holds 281 windows, but a series of 300 values has 271 of length 30"),
    (dict(meta_zone=np.array(-1)), "exclusion zone = -1"),
    (dict(meta_normalize=np.array("no")), "meta_normalize must be True or False"),
    (dict(meta_format=np.array(7)), "format 7 is not one this velorin reads"),
    (dict(meta_form=np.array("nonsense")), "unknown form 'nonsense'"),
    (dict(I=np.full(281, -2, np.int64)), "I must hold window indices between -1"),
    (dict(P=np.array(["a"] * 281)), "P must hold distances"),
    (dict(meta_m=np.array(2.5)), "meta_m must be a window length"),
    (dict(meta_version=np.arange(10**5)), "meta_version must be a version"),
    (dict(meta_p=np.array(0.5)), "p must be a finite number of at least 1"),
    (dict(meta_p=np.array(1.0)), "p=1.0 applies to raw distances"),
], ids=["3-D P", "I shorter", "float I", "Profile missing members", "negative m", "m against length",
        "negative zone", "normalize as text", "unknown format", "unknown form", "I below -1", "text P",
        "fractional m", "huge metadata", "p below 1", "p of a z-normalized profile"])
def test_load_refuses_a_damaged_or_forged_file(tmp_path, change, message):
    members = _good_members()
    members.update(change)
    _archive(tmp_path / "bad.npz", members)
    with pytest.raises(ValueError, match=re.escape(message)):
        velorin.load(tmp_path / "bad.npz")


def test_load_refuses_what_is_not_an_archive_of_one_profile(tmp_path):
    _archive(tmp_path / "twice.npz", _good_members(), twice="P")
    with pytest.raises(ValueError, match="the member 'P.npy' appears twice"):
        velorin.load(tmp_path / "twice.npz")
    members = _good_members(form="Profile")
    members["left_I"] = np.full(281, 281, np.int64)  # a self-join's partner past its last window
    _archive(tmp_path / "range.npz", members)
    with pytest.raises(ValueError, match="left_I must hold window indices between -1 and 280"):
        velorin.load(tmp_path / "range.npz")
    (tmp_path / "text.npz").write_text("position,profile\n0,1.5\n")
    with pytest.raises(ValueError, match=r"not a profile saved by velorin.save \(not an .npz archive\)$"):
        velorin.load(tmp_path / "text.npz")


def test_a_large_member_is_judged_by_its_header_before_it_is_inflated(tmp_path, monkeypatch):
    # A small compressed file whose P inflates to 64 MiB: refused from the
    # header's shape, against the saved length and against a given series.
    import zipfile

    from velorin import _storage as storage

    T = random_walk(300, 6)
    members = _good_members()
    path = tmp_path / "bomb.npz"
    _archive(path, {k: v for k, v in members.items() if k != "P"})
    with zipfile.ZipFile(path, "a", compression=zipfile.ZIP_DEFLATED) as archive:
        with archive.open("P.npy", "w", force_zip64=True) as f:
            windows = 8 * 2**20
            np.lib.format.write_array_header_1_0(f, {"descr": "<f8", "fortran_order": False, "shape": (windows,)})
            for _ in range(64):
                f.write(bytes(2**20))
    assert path.stat().st_size < 2**20
    inflated = []
    read = storage._Archive.read
    monkeypatch.setattr(storage._Archive, "read", lambda self, name: inflated.append(name) or read(self, name))
    with pytest.raises(ValueError, match="P holds 8388608 windows, but a series of 300 values has 281"):
        velorin.load(path)
    assert "P" not in inflated
    members["meta_checksum"] = np.array(storage.checksum(T))
    del members["meta_length"]  # as older files were written: the series tells the length
    path.unlink()
    _archive(path, {k: v for k, v in members.items() if k != "P"})
    with zipfile.ZipFile(path, "a", compression=zipfile.ZIP_DEFLATED) as archive:
        with archive.open("P.npy", "w", force_zip64=True) as f:
            np.lib.format.write_array_header_1_0(f, {"descr": "<f8", "fortran_order": False, "shape": (windows,)})
            for _ in range(64):
                f.write(bytes(2**20))
    inflated.clear()
    with pytest.raises(ValueError, match="P holds 8388608 windows, but a series of 300 values has 281"):
        velorin.load(path, T)
    assert "P" not in inflated


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(exclusion_zone=-5), ValueError, "exclusion_zone must be at least 0, got -5"),
    (dict(exclusion_zone=1.9), TypeError, "exclusion_zone must be a whole number"),
    (dict(normalize="no"), TypeError, "normalize must be True or False"),
    (dict(profile="P"), TypeError, "profile must be what matrix_profile or multi_profile returned"),
    (dict(profile=(np.ones(281), np.full(281, 1.5))), TypeError, "I must hold window indices (integers)"),
    (dict(profile=(np.ones(281), np.ones(280, int))), ValueError, "profile's I has shape (280,), its P (281,)"),
    (dict(p=3), ValueError, "p=3 applies to raw distances"),
], ids=["negative zone", "fractional zone", "normalize as text", "text profile", "float indices", "short I",
        "p z-normalized"])
def test_save_refuses_what_it_could_not_load_back(tmp_path, kwargs, error, message):
    args = dict(path=tmp_path / "p.npz", profile=np.ones(281), m=20, T=random_walk(300, 1))
    args.update(kwargs)
    with pytest.raises(error, match=re.escape(message)):
        velorin.save(**args)
    assert not list(tmp_path.iterdir())


def test_k_nearest_and_multidimensional_profiles_round_trip(tmp_path):
    T = random_walk(400, 7)
    T[50] = np.nan
    nearest = velorin.matrix_profile(T, 25, index=True, k=3)
    velorin.save(tmp_path / "k", nearest, 25, T)  # "k" gets ".npz", and load finds it by the same name
    back = velorin.load(tmp_path / "k", T).profile
    assert all(a.tobytes() == b.tobytes() for a, b in zip(back, nearest))
    series = np.stack([T, random_walk(400, 8)])
    multi = velorin.multi_profile(series, 25, include=[1], normalize=False, p=1.5)
    velorin.save(tmp_path / "multi.npz", multi, 25, series)
    loaded = velorin.load(tmp_path / "multi.npz", series).profile
    assert (loaded.P.tobytes(), loaded.I.tobytes()) == (multi.P.tobytes(), multi.I.tobytes())
    assert (loaded.m, loaded.names, loaded.include, loaded.discords, loaded.normalize, loaded.p) == (
        multi.m, multi.names, multi.include, multi.discords, multi.normalize, 1.5)
    with pytest.raises(ValueError, match="computed from another series"):
        velorin.load(tmp_path / "multi.npz", series[::-1])
    pd = pytest.importorskip("pandas")
    assert list(velorin.to_frame(nearest).columns) == ["P_1", "I_1", "P_2", "I_2", "P_3", "I_3"]
    frame = velorin.to_frame(multi, pd.Series(T, index=pd.date_range("2024-01-01", periods=400, freq="h")))
    assert list(frame.columns) == ["P_1", "I_1", "P_2", "I_2"] and len(frame) == 376
    assert np.array_equal(frame["P_2"].to_numpy(), multi.P[1], equal_nan=True)


def _saved_twice(tmp_path):
    T = random_walk(300, 9)
    path = tmp_path / "p.npz"
    velorin.save(path, velorin.matrix_profile(T, 20), 20, T)
    return T, path, path.read_bytes()


def test_a_failed_save_leaves_the_old_file_as_it_was(tmp_path, monkeypatch):
    from velorin import _storage as storage

    T, path, before = _saved_twice(tmp_path)

    def half_written(f, **members):
        f.write(b"PK\x03\x04 and then")
        raise RuntimeError("the writer fails half way")

    monkeypatch.setattr(storage.np, "savez", half_written)
    with pytest.raises(RuntimeError, match="half way"):
        velorin.save(path, velorin.matrix_profile(T, 20), 20, T)
    assert path.read_bytes() == before
    assert [p.name for p in tmp_path.iterdir()] == ["p.npz"]  # no temporary file left


def test_a_save_onto_a_full_disk_leaves_the_old_file(tmp_path):
    # A file-size limit stands for the full disk: the write fails with EFBIG.
    import subprocess
    import sys

    T, path, before = _saved_twice(tmp_path)
    script = (
        "import resource, signal, sys, numpy as np, velorin\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "T = np.cumsum(np.random.default_rng(0).standard_normal(100000))\n"
        "P = np.zeros(99981)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))\n"
        "try:\n"
        "    velorin.save(sys.argv[1], P, 20, T)\n"
        "except OSError as e:\n"
        "    print('refused:', e.strerror)\n"
    )
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True, timeout=120)
    assert done.stdout.startswith("refused: File too large"), done.stderr
    assert path.read_bytes() == before
    assert [p.name for p in tmp_path.iterdir()] == ["p.npz"]


def test_a_save_replaces_a_link_not_the_file_it_points_to(tmp_path):
    T, victim, before = _saved_twice(tmp_path)
    link = tmp_path / "link.npz"
    link.symlink_to(victim)
    velorin.save(link, np.zeros(271), 30, T)
    assert victim.read_bytes() == before
    assert not link.is_symlink() and velorin.load(link, T).m == 30
