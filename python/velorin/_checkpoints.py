"""Joins that survive: the merged state of the finished tiles, saved now and
then, and taken up again by the same join.

A join of 10^7 points or more runs for hours; if the machine, the cluster or
the session dies at 90 %, nothing should be lost but the tiles then running.
The tiles' results merge into the profile in any order to the same bits
(the winners are exact under the direct distance), so the profile merged so
far and the list of the tiles it holds are all a join needs to go on: a
later call with the same series, window and options skips those tiles and
gives the bits an uninterrupted run gives.

The file is a NumPy archive written whole or not at all (a temporary file
renamed over the old one), so a kill at any moment leaves the last complete
state. Its key names the series (a SHA-256 of its values), the window and
every option the result depends on; a file with another key is refused,
never overwritten.
"""

from __future__ import annotations

import hashlib
import json
import os
import time
from pathlib import Path
from typing import Any, Callable

import numpy as np

from ._atomic_files import AtomicOutputs, finish

FORMAT = 1
# Seconds between saves by default: the state of a join of 10^8 points is a
# few GB, a minute of tiles on many cores is worth far more than its writing.
EVERY = 60.0


def series_digest(*series: np.ndarray | None) -> str:
    digest = hashlib.sha256()
    for T in series:
        if T is None:
            digest.update(b"none")
            continue
        values = np.ascontiguousarray(T, dtype=np.float64)
        digest.update(str(values.shape).encode())
        digest.update(values.tobytes())
    return digest.hexdigest()


class Checkpoint:
    """The saved state of one join at `path`: `key` (JSON-able) says which."""

    def __init__(self, path: str | os.PathLike[str], key: dict[str, Any], every: float = EVERY,
                 clock: Callable[[], float] = time.monotonic):
        self.path = Path(os.fspath(path))
        self.key = {"format": FORMAT, **key}
        self.every = float(every)
        self.clock = clock
        self.last = clock()
        self.resumed = 0  # tiles taken from the file

    def load(self) -> dict[str, np.ndarray] | None:
        """The saved arrays (with 'done', a flag per tile, and 'tile_size'), or
        None when there is no file yet."""
        try:
            with np.load(self.path, allow_pickle=False) as archive:
                saved = {name: archive[name] for name in archive.files}
        except FileNotFoundError:
            return None
        except (OSError, ValueError) as error:
            raise ValueError(f"checkpoint {self.path} is not a join's saved state ({error})") from None
        try:
            key = json.loads(str(saved.pop("key")))
        except (KeyError, ValueError):
            raise ValueError(f"checkpoint {self.path} is not a join's saved state") from None
        if key != self.key:
            differ = sorted(name for name in set(key) | set(self.key) if key.get(name) != self.key.get(name))
            raise ValueError(f"checkpoint {self.path} belongs to another join (it differs in "
                             f"{', '.join(differ)}): remove it or give another path")
        self.resumed = int(np.count_nonzero(saved["done"]))
        return saved

    def due(self) -> bool:
        return self.clock() - self.last >= self.every

    def save(self, arrays: dict[str, np.ndarray]) -> None:
        with AtomicOutputs() as outputs, outputs.open(self.path) as handle:
            contents: dict[str, Any] = {"key": np.array(json.dumps(self.key, sort_keys=True)), **arrays}
            np.savez(handle, **contents)
            finish(handle)
        self.last = self.clock()
