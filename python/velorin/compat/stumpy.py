"""STUMPY's API on velorin: ``import velorin.compat.stumpy as stumpy``.

The functions take STUMPY's names, signatures, defaults and return types
(the (n, 4) object array of `stump` with ``P_``, ``I_``, ``left_I_`` and
``right_I_``; objects with ``update()`` for `stumpi`, `scrump`, `stimp` and
`floss`), so code written for STUMPY runs unchanged. The answers are velorin's exact
ones: the true nearest windows whatever the series' offset, ties to the
smaller index.

Where STUMPY fixes a definition (its default thresholds in `match` and
`motifs`, MPdist's rank, one-window chains in `allc`), this module follows
STUMPY. Three things differ and are said where they apply: `fluss` and
`floss` use velorin's corrected arc curve (exact expected counts instead of
STUMPY's fitted idealized curve; the regime positions agree on ordinary
data), `mdl` counts bits with velorin's description length, and the
contrast of `stimp`'s image is velorin's own S-curve. Constant
windows follow velorin's rule (two constant windows at distance 0, a
constant and any other at sqrt(m), as STUMPY's default); a rule of one's
own (``T_subseq_isconstant`` and its kin) is taken by `stump`, `stumped`,
`scrump`, `prescrump`, `stimp`, `stimped`, `mstump`, `mstumped`, `mmotifs`,
`subspace`, `mdl`, `mpdist`, `ostinato`, `mass`, `match` and `motifs` and
refused with NotImplementedError elsewhere,
as are the GPU functions. ``config.STUMPY_EXCL_ZONE_DENOM`` sets the
exclusion zone of the joins and between matches.
"""

from . import _stumpy_config as config
from ._mparray import mparray
from ._stumpy_analyses import (aamp_ostinato, aampdist, allc, atsc, floss, fluss, maamp_subspace, mdl, mmotifs,
                               mpdist, ostinato, snippets, subspace)
from ._stumpy_incremental import aampi, prescrump, scrump, stumpi
from ._stumpy_joins import aamp, aamped, maamp, maamped, mstump, mstumped, stump, stumped
from ._stumpy_pan import aamp_stimp, aamp_stimped, stimp, stimped
from ._stumpy_search import aamp_match, aamp_motifs, mass, match, motifs
from ._stumpy_unbacked import (gpu_aamp, gpu_aamp_ostinato, gpu_aamp_stimp, gpu_aampdist, gpu_mpdist, gpu_ostinato,
                               gpu_stimp, gpu_stump)

__all__ = [
    "aamp", "aamp_match", "aamp_motifs", "aamp_ostinato", "aamp_stimp", "aamp_stimped", "aampdist", "aamped",
    "aampi", "allc", "atsc", "config", "floss", "fluss", "gpu_aamp", "gpu_aamp_ostinato", "gpu_aamp_stimp",
    "gpu_aampdist", "gpu_mpdist", "gpu_ostinato", "gpu_stimp", "gpu_stump", "maamp", "maamp_subspace", "maamped",
    "mass", "match", "mdl", "mmotifs", "motifs", "mparray", "mpdist", "mstump", "mstumped", "ostinato",
    "prescrump", "scrump", "snippets", "stimp", "stimped", "stump", "stumped", "stumpi", "subspace",
]
