"""STUMPY's global settings that velorin honours.

``STUMPY_EXCL_ZONE_DENOM``: a self-join's exclusion zone is
``ceil(m / STUMPY_EXCL_ZONE_DENOM)`` on each side of a window (4, velorin's
own zone, unless changed).
"""

STUMPY_EXCL_ZONE_DENOM = 4
