"""velorin: fast matrix profiles of time series.

The functions here check their inputs, start the compute backend on first use
and build on the extension module `_velorin`, which does the work.

Names are loaded on first use: `import velorin` costs nothing until a
function is called, and the command line can take Ctrl-C from its first
moment instead of in the middle of importing NumPy.
"""

from __future__ import annotations

import importlib
import sys
import types
from typing import TYPE_CHECKING, Any

# The extension itself is light and imported at once: a VELORIN_ISA this CPU
# cannot run fails `import velorin` with its reason.
import _velorin  # noqa: F401

# Public name -> the module that defines it.
_HOMES = {
    "isa": "backend",
    "Chains": "chains",
    "chains": "chains",
    "TimeStepWarning": "dates",
    "distance_profile": "distance",
    "example_series": "example",
    "Discord": "motifs",
    "Motif": "motifs",
    "discords": "motifs",
    "motifs": "motifs",
    "MultiDiscord": "multi",
    "MultiMotif": "multi",
    "MultiProfile": "multi",
    "multi_discords": "multi",
    "multi_motifs": "multi",
    "multi_profile": "multi",
    "subspace": "multi",
    "plot": "plotting",
    "plot_multi": "multi_plotting",
    "ApproximationWarning": "anytime",
    "Profile": "profile",
    "matrix_profile": "profile",
    "Match": "search",
    "match": "search",
    "Boundary": "segmentation",
    "arc_curve": "segmentation",
    "regimes": "segmentation",
    "StreamingProfile": "streaming",
    "ConsensusMotif": "consensus",
    "consensus_motif": "consensus",
    "mpdist": "mpdist",
    "mpdist_profile": "mpdist",
    "PanProfile": "pan",
    "pan_profile": "pan",
    "plot_pan": "pan",
    "Snippet": "snippets",
    "snippets": "snippets",
    "plot_snippets": "snippets",
    "SavedProfile": "storage",
    "load": "storage",
    "save": "storage",
    "to_frame": "storage",
}

__all__ = [
    "ApproximationWarning",
    "Boundary",
    "Chains",
    "ConsensusMotif",
    "Discord",
    "Match",
    "Motif",
    "MultiDiscord",
    "MultiMotif",
    "MultiProfile",
    "PanProfile",
    "Profile",
    "SavedProfile",
    "Snippet",
    "StreamingProfile",
    "TimeStepWarning",
    "arc_curve",
    "chains",
    "consensus_motif",
    "discords",
    "distance_profile",
    "example_series",
    "isa",
    "load",
    "match",
    "matrix_profile",
    "motifs",
    "mpdist",
    "mpdist_profile",
    "multi_discords",
    "multi_motifs",
    "multi_profile",
    "pan_profile",
    "plot",
    "plot_multi",
    "plot_pan",
    "plot_snippets",
    "regimes",
    "save",
    "snippets",
    "subspace",
    "to_frame",
]

if TYPE_CHECKING:
    from .anytime import ApproximationWarning
    from .backend import isa
    from .chains import Chains, chains
    from .consensus import ConsensusMotif, consensus_motif
    from .mpdist import mpdist, mpdist_profile
    from .pan import PanProfile, pan_profile, plot_pan
    from .snippets import Snippet, plot_snippets, snippets
    from .dates import TimeStepWarning
    from .distance import distance_profile
    from .example import example_series
    from .motifs import Discord, Motif, discords, motifs
    from .multi import (MultiDiscord, MultiMotif, MultiProfile, multi_discords, multi_motifs, multi_profile,
                        subspace)
    from .multi_plotting import plot_multi
    from .plotting import plot
    from .profile import Profile, matrix_profile
    from .search import Match, match
    from .segmentation import Boundary, arc_curve, regimes
    from .storage import SavedProfile, load, save, to_frame
    from .streaming import StreamingProfile

    __version__: str


def __getattr__(name: str) -> Any:
    value: Any
    if name == "__version__":
        from importlib.metadata import PackageNotFoundError, version

        try:
            value = version("velorin")
        except PackageNotFoundError:  # imported from a source tree that was never installed
            value = "unknown"
    elif name in _HOMES:
        value = getattr(importlib.import_module(f".{_HOMES[name]}", __name__), name)
    elif not name.startswith("_") and name.isidentifier():
        try:  # a submodule (velorin.checks, velorin.backend, ...)
            value = importlib.import_module(f".{name}", __name__)
        except ModuleNotFoundError as e:
            if e.name != f"{__name__}.{name}":
                raise
            raise AttributeError(f"module 'velorin' has no attribute {name!r}") from None
    else:
        raise AttributeError(f"module 'velorin' has no attribute {name!r}")
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    # The public names and the module's own dunders: the helpers this file
    # imports (Any, importlib, sys, ...) are not velorin's to offer.
    return sorted(set(__all__) | {"__version__"} | {name for name in globals() if name.startswith("__")})


# Two functions share their names with the modules that define them
# (velorin.motifs, velorin.chains). Importing such a module binds the module
# to that name in this package, so the functions must win the lookup itself.
_SHADOWED = frozenset(name for name, home in _HOMES.items() if name == home)


class _Package(types.ModuleType):
    def __getattribute__(self, name: str) -> Any:
        if name in _SHADOWED:
            return getattr(importlib.import_module(f"{__name__}.{name}"), name)
        return super().__getattribute__(name)


sys.modules[__name__].__class__ = _Package
