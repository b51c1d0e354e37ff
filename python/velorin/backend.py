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
    """The instruction set the kernels run on: "avx512", "avx2" or "baseline".

    The best the CPU supports, unless the environment variable VELORIN_ISA
    named a lower one before velorin was imported.

    >>> import velorin
    >>> velorin.isa() in ("avx512", "avx2", "baseline")
    True
    """
    return ready().isa()
