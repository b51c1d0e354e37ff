"""STUMPY's GPU functions: velorin runs on the CPU, and says which call to use."""

from __future__ import annotations

from typing import Any, Callable

_INSTEAD = {
    "gpu_stump": "stump (velorin.matrix_profile)",
    "gpu_aamp": "aamp (velorin.matrix_profile(normalize=False))",
    "gpu_mpdist": "mpdist",
    "gpu_aampdist": "aampdist",
    "gpu_ostinato": "ostinato (velorin.consensus_motif)",
    "gpu_aamp_ostinato": "aamp_ostinato",
    "gpu_stimp": "stimp (velorin.pan_profile)",
    "gpu_aamp_stimp": "aamp_stimp (velorin.pan_profile(normalize=False))",
}


def _unbacked(name: str) -> Callable[..., Any]:
    def call(*args: Any, **kwargs: Any) -> Any:
        raise NotImplementedError(f"{name} needs a GPU, which velorin does not use; call {_INSTEAD[name]} instead, "
                                  "on the CPU's cores")

    call.__name__ = call.__qualname__ = name
    call.__doc__ = f"Not available in velorin: use {_INSTEAD[name]}."
    return call


gpu_stump, gpu_aamp, gpu_mpdist, gpu_aampdist, gpu_ostinato, gpu_aamp_ostinato, gpu_stimp, gpu_aamp_stimp = (
    _unbacked(name) for name in _INSTEAD)
