"""Distance profiles: the one routine every analysis measures distances with."""

from . import backend, checks


def distance_profile(Q, T, normalize=True):
    """Distances from the query Q to every window of T of the same length.

    Each distance is computed straight from the two windows, so an exact
    repeat of Q reads exactly 0, and the rules of `matrix_profile` apply:
    constant windows are at distance 0 from each other and sqrt(m) from any
    other (z-normalized), and a window holding NaN or inf reads inf (every
    window does when Q holds one).
    """
    Q, T = checks.series(Q, "Q"), checks.series(T)
    checks.window(len(Q), ("T", T))
    return backend.ready().distance_profile(Q, T, bool(normalize))
