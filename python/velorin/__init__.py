"""velorin: fast matrix profiles of time series.

The functions here check their inputs, start the compute backend on first use
and build on the extension module `_velorin`, which does the work.

Names are loaded on first use: `import velorin` costs nothing until a
function is called, and the command line can take Ctrl-C from its first
moment instead of in the middle of importing NumPy.
"""

from __future__ import annotations

import importlib
from typing import TYPE_CHECKING, Any

# The extension itself is light and imported at once: a VELORIN_ISA this CPU
# cannot run fails `import velorin` with its reason.
import _velorin  # noqa: F401

# Public name -> the module that defines it.
_HOMES = {
    "isa": "_backend",
    "Chains": "_chains",
    "chains": "_chains",
    "anchored_chain": "_chains",
    "TimeStepWarning": "_dates",
    "distance_profile": "_distance",
    "example_series": "_example",
    "DiscordDetector": "_detector",
    "Discord": "_motifs",
    "Motif": "_motifs",
    "discords": "_motifs",
    "left_discords": "_motifs",
    "discords_by_length": "_motifs",
    "motifs": "_motifs",
    "MultiDiscord": "_multi",
    "MultiMotif": "_multi",
    "MultiProfile": "_multi",
    "multi_discords": "_multi",
    "multi_motifs": "_multi",
    "multi_profile": "_multi",
    "subspace": "_multi",
    "plot": "_plotting",
    "plot_discords_by_length": "_plotting",
    "plot_multi": "_multi_plotting",
    "ApproximationWarning": "_anytime",
    "AnytimeProfile": "_anytime_profile",
    "Profile": "_profile",
    "matrix_profile": "_profile",
    "Match": "_search",
    "match": "_search",
    "Boundary": "_segmentation",
    "arc_curve": "_segmentation",
    "regimes": "_segmentation",
    "StreamingProfile": "_streaming",
    "ConsensusMotif": "_consensus",
    "consensus_motif": "_consensus",
    "mpdist": "_mpdist",
    "mpdist_profile": "_mpdist",
    "PanProfile": "_pan",
    "pan_profile": "_pan",
    "plot_pan": "_pan",
    "Snippet": "_snippets",
    "snippets": "_snippets",
    "plot_snippets": "_snippets",
    "SavedProfile": "_storage",
    "load": "_storage",
    "save": "_storage",
    "to_frame": "_storage",
}

__all__ = [
    "AnytimeProfile",
    "ApproximationWarning",
    "Boundary",
    "Chains",
    "ConsensusMotif",
    "Discord",
    "DiscordDetector",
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
    "anchored_chain",
    "arc_curve",
    "chains",
    "consensus_motif",
    "discords",
    "discords_by_length",
    "distance_profile",
    "example_series",
    "isa",
    "left_discords",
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
    "plot_discords_by_length",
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
    from ._anytime import ApproximationWarning
    from ._anytime_profile import AnytimeProfile
    from ._backend import isa
    from ._chains import Chains, anchored_chain, chains
    from ._consensus import ConsensusMotif, consensus_motif
    from ._mpdist import mpdist, mpdist_profile
    from ._pan import PanProfile, pan_profile, plot_pan
    from ._snippets import Snippet, plot_snippets, snippets
    from ._dates import TimeStepWarning
    from ._distance import distance_profile
    from ._example import example_series
    from ._detector import DiscordDetector
    from ._motifs import Discord, Motif, discords, discords_by_length, left_discords, motifs
    from ._multi import (MultiDiscord, MultiMotif, MultiProfile, multi_discords, multi_motifs, multi_profile,
                        subspace)
    from ._multi_plotting import plot_multi
    from ._plotting import plot, plot_discords_by_length
    from ._profile import Profile, matrix_profile
    from ._search import Match, match
    from ._segmentation import Boundary, arc_curve, regimes
    from ._storage import SavedProfile, load, save, to_frame
    from ._streaming import StreamingProfile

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
    elif name.startswith("_") and not name.startswith("__") and name.isidentifier():
        try:  # a private submodule (velorin._checks, velorin._backend, ...)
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
