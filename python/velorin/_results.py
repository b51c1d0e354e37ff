"""Lists of results that turn into tables: what motifs, discords and match
return. Each is a plain list of its dataclasses (indexing, len, comparison
with a list all work as before) that also converts to a pandas DataFrame and
to plain dicts, which json.dumps takes."""

from __future__ import annotations

import dataclasses
from datetime import datetime
from typing import Any, TypeVar

T = TypeVar("T")


def _plain(value: Any) -> Any:
    """A value JSON can hold: numbers and strings as they are, timestamps as
    ISO 8601 text, nested results as dicts."""
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return {field.name: _plain(getattr(value, field.name)) for field in dataclasses.fields(value)}
    if isinstance(value, (list, tuple)):
        return [_plain(item) for item in value]
    if isinstance(value, datetime):
        return value.isoformat()
    if hasattr(value, "tolist") and getattr(value, "ndim", 0) > 0:  # a NumPy array (a snippet's profile)
        return value.tolist()
    if hasattr(value, "item") and not isinstance(value, (str, bytes)):  # a NumPy scalar
        return value.item()
    return value


class Results(list[T]):
    """A list of results (Motif, Discord or Match) that converts to a table.

    >>> import velorin
    >>> found = velorin.discords(velorin.example_series(), 100, k=2)
    >>> list(found.to_frame().columns)
    ['index', 'distance', 'time']
    >>> import json; len(json.loads(json.dumps(found.to_dicts())))
    2
    """

    def to_dicts(self) -> list[dict[str, Any]]:
        """One dict per result, with plain values (timestamps as ISO 8601
        text, a motif's matches as lists of dicts)."""
        return [_plain(item) for item in self]

    def to_frame(self) -> Any:
        """A pandas DataFrame, one row per result and one column per field
        (a motif's matches as the list of their window positions)."""
        import pandas as pd

        rows = []
        items: list[Any] = list(self)
        for item in items:
            row = {field.name: getattr(item, field.name) for field in dataclasses.fields(item)}
            if "matches" in row:
                row["matches"] = [match.index for match in row["matches"]]
            rows.append(row)
        columns = [field.name for field in dataclasses.fields(items[0])] if items else []
        return pd.DataFrame(rows, columns=columns or None)
