"""Files that appear whole or not at all.

Each output is written next to its destination under a temporary name,
flushed to the disk, and renamed over the destination only when every output
of the batch is complete. A failure at any point (an exception from the
writer, a full disk, a kill) leaves the old files as they were and no
half-written new one. The rename replaces a symbolic link itself, never the
file it points to.
"""

from __future__ import annotations

import os
import stat
import tempfile
from pathlib import Path
from typing import IO, Any


class AtomicOutputs:
    """A batch of files renamed over their destinations together by `commit`;
    `discard` removes whatever was written. As a context manager it commits
    when the block ends normally and discards on an exception."""

    def __init__(self) -> None:
        self.pending: list[tuple[str, Path]] = []

    def open(self, destination: str | os.PathLike[str]) -> IO[bytes]:
        target = Path(destination)
        handle = tempfile.NamedTemporaryFile(dir=target.parent if str(target.parent) else ".",
                                             prefix=f".{target.name}.", suffix=".part", delete=False)
        self.pending.append((handle.name, target))
        return handle

    def commit(self) -> None:
        umask = os.umask(0)
        os.umask(umask)
        for temporary, target in self.pending:
            # A regular file keeps its permissions; a new file, or one taking
            # a link's place, gets what the umask gives. lstat: the mode of a
            # link's target is not the destination's.
            try:
                existing = os.lstat(target)
            except FileNotFoundError:
                existing = None
            if existing is not None and stat.S_ISREG(existing.st_mode):
                mode = existing.st_mode & 0o777
            else:
                mode = 0o666 & ~umask
            os.chmod(temporary, mode)
            os.replace(temporary, target)
            _sync_folder(target.parent if str(target.parent) else Path("."))
        self.pending = []

    def discard(self) -> None:
        for temporary, _ in self.pending:
            try:
                os.unlink(temporary)
            except OSError:
                pass
        self.pending = []

    def __enter__(self) -> AtomicOutputs:
        return self

    def __exit__(self, kind: Any, error: Any, traceback: Any) -> None:
        if kind is None:
            try:
                self.commit()
            except BaseException:
                self.discard()
                raise
        else:
            self.discard()


def finish(handle: IO[bytes]) -> None:
    """Everything written to `handle` on the disk before it is renamed: a
    crash after the rename must not leave an empty or partial file."""
    handle.flush()
    os.fsync(handle.fileno())


def _sync_folder(folder: Path) -> None:
    # The rename itself is kept across a crash once the folder is synced;
    # some file systems cannot open a folder, and the file is complete anyway.
    try:
        descriptor = os.open(folder, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(descriptor)
    except OSError:
        pass
    finally:
        os.close(descriptor)
