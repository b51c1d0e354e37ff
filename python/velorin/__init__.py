"""velorin: fast matrix profiles of time series.

The functions here check their inputs, start the compute backend on first use
and build on the extension module `_velorin`, which does the work.
"""

from .backend import isa
from .distance import distance_profile
from .example import example_series
from .motifs import Discord, Motif, discords, motifs
from .profile import matrix_profile

__all__ = [
    "Discord",
    "Motif",
    "discords",
    "distance_profile",
    "example_series",
    "isa",
    "matrix_profile",
    "motifs",
]
