"""Starts the `_velorin` backend once per process, on first use."""

from __future__ import annotations

import threading

import _velorin

_lock = threading.Lock()


def ready():
    """The extension module, initialised."""
    with _lock:
        try:
            _velorin.get_device_count()
        except RuntimeError:
            _velorin.initialize()
    return _velorin


def isa() -> str:
    """The instruction set the kernels run on.

    Returns
    -------
    str
        "avx512", "avx2", "neon" or "baseline": the best the CPU supports,
        unless the environment variable VELORIN_ISA named a lower one before
        velorin was imported.

    Examples
    --------
    >>> import velorin
    >>> velorin.isa() in ("avx512", "avx2", "neon", "baseline")
    True
    """
    return ready().isa()
