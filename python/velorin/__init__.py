"""velorin: fast matrix profiles of time series.

The functions here check their inputs, start the compute backend on first use
and build on the extension module `_velorin`, which does the work.
"""

from importlib.metadata import PackageNotFoundError, version

from .backend import isa
from .chains import Chains, chains
from .distance import distance_profile
from .example import example_series
from .motifs import Discord, Motif, discords, motifs
from .plotting import plot
from .profile import Profile, matrix_profile
from .search import Match, match
from .segmentation import Boundary, arc_curve, regimes
from .streaming import StreamingProfile

try:
    __version__ = version("velorin")
except PackageNotFoundError:  # imported from a source tree that was never installed
    __version__ = "unknown"

__all__ = [
    "Boundary",
    "Chains",
    "Discord",
    "Match",
    "Motif",
    "Profile",
    "StreamingProfile",
    "arc_curve",
    "chains",
    "discords",
    "distance_profile",
    "example_series",
    "isa",
    "match",
    "matrix_profile",
    "motifs",
    "plot",
    "regimes",
]
