"""Starts the `_velorin` backend once per process, on first use."""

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
