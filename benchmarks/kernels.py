"""Direct access to the exported kernels of the installed _velorin module.

The kernels are exported from the module's shared object with default
visibility, so ctypes can call them without going through the bindings. The
call overhead (about a microsecond) is part of every figure measured this way.
"""

import ctypes

import numpy as np

import _velorin

_lib = ctypes.CDLL(_velorin.__file__)
_dp = ctypes.POINTER(ctypes.c_double)
_size = ctypes.c_size_t

# Itanium C++ ABI names of the global-scope kernels.
_SIGNATURES = {
    "compute_mean_std": ("_Z16compute_mean_stdPKdPdS1_mm", [_dp, _dp, _dp, _size, _size]),
    "compute_squared_sum": ("_Z19compute_squared_sumPKdPdmm", [_dp, _dp, _size, _size]),
    "sliding_dot_product_naive": ("_Z25sliding_dot_product_naivePKdS0_Pdmm", [_dp, _dp, _dp, _size, _size]),
    "sliding_dot_product_fft": ("_Z23sliding_dot_product_fftPKdS0_Pdmm", [_dp, _dp, _dp, _size, _size]),
    "selfjoin": ("_Z8selfjoinPKdPdmm", [_dp, _dp, _size, _size]),
    "selfjoin_ed": ("_Z11selfjoin_edPKdPdmm", [_dp, _dp, _size, _size]),
    "abjoin": ("_Z6abjoinPKdS0_Pdmmm", [_dp, _dp, _dp, _size, _size, _size]),
    "abjoin_ed": ("_Z9abjoin_edPKdS0_Pdmmm", [_dp, _dp, _dp, _size, _size, _size]),
}


def _bind(name):
    symbol, argtypes = _SIGNATURES[name]
    fn = getattr(_lib, symbol)
    fn.argtypes = argtypes
    fn.restype = None
    return fn


def aligned_empty(count, alignment=64):
    """An uninitialised float64 array whose data starts on a multiple of
    `alignment` bytes, as the bindings' result buffers do."""
    raw = np.empty(count + alignment // 8, dtype=np.float64)
    offset = (-raw.ctypes.data % alignment) // 8
    return raw[offset : offset + count]


def ptr(a: np.ndarray):
    assert a.dtype == np.float64 and a.flags.c_contiguous
    return a.ctypes.data_as(_dp)


kernels = {name: _bind(name) for name in _SIGNATURES}


def mean_std(T, m, mean_out, std_out):
    kernels["compute_mean_std"](ptr(T), ptr(mean_out), ptr(std_out), len(T), m)


def dot_naive(T, Q, out):
    kernels["sliding_dot_product_naive"](ptr(T), ptr(Q), ptr(out), len(T), len(Q))


def dot_fft(T, Q, out):
    kernels["sliding_dot_product_fft"](ptr(T), ptr(Q), ptr(out), len(T), len(Q))


def self_join(name, T, m, P):
    kernels[name](ptr(T), ptr(P), len(T), m)


def ab_join(name, T1, T2, m, P):
    kernels[name](ptr(T1), ptr(T2), ptr(P), len(T1), len(T2), m)
