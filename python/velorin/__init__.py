"""velorin: fast matrix profiles of time series.

The functions here check their inputs, start the compute backend on first use
and build on the extension module `_velorin`, which does the work.
"""

from .analysis import Discord, Motif, discords, distance_profile, matrix_profile, motifs
from .example import example_series

__all__ = [
    "Discord",
    "Motif",
    "discords",
    "distance_profile",
    "example_series",
    "matrix_profile",
    "motifs",
]
