"""Profiles saved with their window, rules and series, loaded back, and as tables."""

import numpy as np
import pytest

import velorin
from helpers import random_walk


@pytest.mark.parametrize("form", ["P", "pair", "Profile"])
def test_a_saved_profile_loads_as_it_was_with_its_settings(tmp_path, form):
    T = random_walk(400, 1)
    T[100] = np.nan
    result = {"P": velorin.matrix_profile(T, 30, normalize=False),
              "pair": velorin.matrix_profile(T, 30, index=True, normalize=False),
              "Profile": velorin.matrix_profile(T, 30, left_right=True, normalize=False)}[form]
    path = tmp_path / "walk.npz"
    velorin.save(path, result, 30, T, normalize=False)
    saved = velorin.load(path, T)
    assert (saved.m, saved.normalize, saved.exclusion_zone, saved.version) == (30, False, 8, velorin.__version__)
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
