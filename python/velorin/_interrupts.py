"""Ctrl-C held back while state is updated."""

from __future__ import annotations

import importlib
import threading
from contextlib import contextmanager
from typing import Any, Iterator

try:
    # The module behind `signal`, without its enum wrappers: a handler swaps
    # in a microsecond instead of ten, which one-point updates notice.
    _signals: Any = importlib.import_module("_signal")
except ImportError:  # another Python implementation
    _signals = importlib.import_module("signal")

_SIGINT = 2


@contextmanager
def hold_interrupt() -> Iterator[None]:
    """Ctrl-C in the block is held back and raised when the block ends, so
    that the state is never left half-updated. Only in the main thread, and
    only when Python's own handler is in place (else it is someone else's)."""
    if (threading.current_thread() is not threading.main_thread()
            or _signals.getsignal(_SIGINT) is not _signals.default_int_handler):
        yield
        return
    caught: list[int] = []
    _signals.signal(_SIGINT, lambda number, frame: caught.append(number))
    try:
        yield
    finally:
        _signals.signal(_SIGINT, _signals.default_int_handler)
    if caught:
        raise KeyboardInterrupt
