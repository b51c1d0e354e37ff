"""Modules that let code written for other matrix-profile libraries run on velorin.

`velorin.compat.stumpy` takes STUMPY's function names, signatures, defaults
and return types, so ``import velorin.compat.stumpy as stumpy`` runs code
written for STUMPY unchanged, on velorin's exact joins.
"""
