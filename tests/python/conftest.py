import pytest

import _velorin


def _ensure_finalized():
    try:
        _velorin.finalize()
    except RuntimeError:
        pass


@pytest.fixture
def uninitialized():
    """The module with its backend finalized, as on a fresh import."""
    _ensure_finalized()
    yield _velorin
    _ensure_finalized()


@pytest.fixture
def velorin():
    """The module, initialised for the test and finalized afterwards."""
    _ensure_finalized()
    _velorin.initialize()
    yield _velorin
    _ensure_finalized()
