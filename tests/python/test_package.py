import numpy as np
import pytest

import velorin
from helpers import brute_abjoin, brute_selfjoin, pairwise_distances, random_walk


def planted_series(seed=1, n=3000, m=50):
    rng = np.random.default_rng(seed)
    T = np.cumsum(rng.standard_normal(n)) * 0.2
    shape = np.sin(np.linspace(0, 4 * np.pi, m)) * 3
    for start in (500, 2100):
        T[start : start + m] = T[start] + shape + rng.standard_normal(m) * 0.01
    T[1400 : 1400 + m // 2] += rng.standard_normal(m // 2) * 5
    return T


def test_matrix_profile_matches_brute_force_and_starts_the_backend(uninitialized):
    T, T2 = random_walk(400, 1), random_walk(150, 2)
    for normalize in (True, False):
        np.testing.assert_allclose(velorin.matrix_profile(T, 12, normalize=normalize), brute_selfjoin(T, 12, normalize, capped=False), atol=1e-6)
        np.testing.assert_allclose(velorin.matrix_profile(T, 12, T2, normalize), brute_abjoin(T, T2, 12, normalize), atol=1e-6)


@pytest.mark.parametrize("normalize", [True, False])
def test_distance_profile_matches_brute_force(normalize):
    T = random_walk(300, 3)
    Q = T[40:60] + 0.1
    want = pairwise_distances(Q, T, 20, normalize)[0]
    np.testing.assert_allclose(velorin.distance_profile(Q, T, normalize), want, atol=1e-6)


def test_motifs_and_discords_find_what_was_planted():
    T, m = planted_series(), 50
    (best, *rest) = velorin.motifs(T, m, k=3)
    assert {best.index, best.neighbor} == {500, 2100}
    assert len(rest) == 2
    locations = [best.index, best.neighbor] + [x.index for x in rest]
    assert all(abs(a - b) > 13 for i, a in enumerate(locations) for b in locations[i + 1 :])
    top = velorin.discords(T, m, k=2)
    assert 1400 - m < top[0].index < 1400 + m // 2
    assert abs(top[0].index - top[1].index) > 13
    P = velorin.matrix_profile(T, m)
    assert top[0].distance == pytest.approx(P[top[0].index])
    assert velorin.motifs(T, m, k=1, P=P)[0] == best


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: velorin.matrix_profile(np.ones((3, 3)), 2), "one-dimensional"),
        (lambda: velorin.matrix_profile(np.arange(5.0), 6), "fewer than the window"),
        (lambda: velorin.matrix_profile(np.arange(5.0), 0), "at least 1"),
        (lambda: velorin.matrix_profile(np.arange(20.0), 3, T_B=np.arange(2.0)), "T_B has 2 values"),
        (lambda: velorin.matrix_profile(np.array(["a", "b", "c"]), 2), "array of numbers"),
        (lambda: velorin.distance_profile(np.array([]), np.arange(5.0)), "at least 1"),
        (lambda: velorin.motifs(np.arange(5.0), 9), "fewer than the window"),
        (lambda: velorin.matrix_profile(np.arange(50.0), 2), "z-normalized distances need a window m of at least 3"),
        (lambda: velorin.distance_profile(np.arange(2.0), np.arange(50.0)), "need a window m of at least 3"),
        (lambda: velorin.match(np.array([1.0, np.nan, 2.0]), np.arange(50.0)), "Q holds nan at position 1"),
    ],
)
def test_bad_inputs_say_what_is_wrong(call, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        call()


def test_raw_distances_take_any_window():
    T = np.sin(np.arange(50.0))
    for m in (1, 2):
        P = velorin.matrix_profile(T, m, normalize=False)
        assert len(P) == 51 - m and np.isfinite(P).all()


@pytest.mark.parametrize("module", ["_profile", "_distance", "_motifs", "_search", "_segmentation", "_chains", "_results", "_multi", "_storage",
                                    "_frames", "_mpdist", "_consensus", "_snippets", "_pan"])
def test_the_examples_in_the_docstrings_run(module):
    import doctest
    import importlib

    result = doctest.testmod(importlib.import_module(f"velorin.{module}"), raise_on_error=False)
    assert result.failed == 0


def test_the_package_offers_its_public_names_only():
    # dir() and tab completion show what velorin offers, every name of
    # __all__ resolves, and none of the helpers its __init__ imports.
    names = [name for name in dir(velorin) if not name.startswith("__")]
    assert names == sorted(velorin.__all__)
    assert all(getattr(velorin, name) is not None for name in velorin.__all__)
    assert not {"Any", "TYPE_CHECKING", "importlib", "sys", "types", "annotations"} & set(dir(velorin))
    # One list: the lazy table, __all__ and the API page name the same things.
    import re
    from pathlib import Path

    api = Path(__file__).resolve().parents[2] / "docs" / "api.md"
    documented = set(re.findall(r"^\.\. auto(?:function|class):: velorin\.(\w+)", api.read_text(), re.M))
    assert set(velorin._HOMES) == set(velorin.__all__) == documented


def test_no_module_of_the_package_imports_one_that_imports_it():
    # An import circle works until someone moves an import to the top: the
    # helpers two modules share live in a module below both.
    import ast
    from pathlib import Path

    package = Path(velorin.__file__).parent
    modules = {path.stem for path in package.glob("*.py")}
    imports = {}
    for path in package.glob("*.py"):
        found = set()
        for node in ast.walk(ast.parse(path.read_text())):
            if isinstance(node, ast.ImportFrom) and node.level == 1:
                found |= {node.module.split(".")[0]} if node.module else {alias.name for alias in node.names}
        imports[path.stem] = (found & modules) - {path.stem, "__init__"}

    def reaches(start, goal, seen):
        return any(nxt == goal or (nxt not in seen and reaches(nxt, goal, seen | {nxt})) for nxt in imports[start])

    assert [name for name in sorted(imports) if reaches(name, name, {name})] == []
