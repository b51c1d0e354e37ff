"""STUMPY's tutorial tasks, the same code run on STUMPY and on velorin.compat.stumpy.

Each task is written once against a module named `stumpy` and run twice:
with STUMPY (a benchmark peer, when installed) and with
``velorin.compat.stumpy``. Printed per task: the seconds of each (STUMPY's
after a call that compiles), the speed-up, and how far the answers are apart
(the largest difference of the distances, and the share of indices equal).
STUMPY is not always right: on a series offset by 1e7 its distances are
off by about 1e-6, and its stream with egress keeps neighbours that have
left (velorin's are those of the batch join of the points there).
Usage: python benchmarks/bench_stumpy_compat.py [--n 20000] [--m 50]
"""

import argparse
import os
import sys
import time
from pathlib import Path

import numpy as np

import velorin.compat.stumpy as compat

sys.path.insert(0, str(Path(__file__).resolve().parent))
from bench_peers import cpu_model  # noqa: E402


def series(n, seed):
    rng = np.random.default_rng(seed)
    T = np.cumsum(rng.standard_normal(n)) * 0.2 + rng.standard_normal(n) * 0.05
    shape = np.sin(np.linspace(0, 6 * np.pi, 50)) * 3
    for start in (n // 8, n // 2, 3 * n // 4):
        T[start : start + 50] = T[start] + shape + rng.standard_normal(50) * 0.05
    return T


def sunspots():
    import statsmodels.api as sm

    return sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()


def tasks(n, m):
    T = series(n, 1)
    regimes = np.concatenate([series(n // 2, 2), np.sin(np.arange(n // 2) / 4) + series(n // 2, 3) * 0.1])
    Tm = np.vstack([T, np.roll(T, 77) + 0.01 * np.random.default_rng(4).standard_normal(n), series(n, 5)])
    spots = sunspots()

    def motifs_and_discords(sp):
        mp = sp.stump(T, m)
        return {"P": mp[:, 0].astype(float), "I": mp[:, 1].astype(int), "left": mp[:, 2].astype(int),
                "right": mp[:, 3].astype(int), "motif": int(np.argmin(mp[:, 0])), "discord": int(np.argmax(mp[:, 0]))}

    def ab_join(sp):
        mp = sp.stump(T_A=T[: n // 2], m=m, T_B=T[n // 2 :], ignore_trivial=False)
        return {"P": mp.P_, "I": mp.I_}

    def raw_join(sp):
        mp = sp.aamp(T, m)
        return {"P": mp.P_, "I": mp.I_}

    def top_k(sp):
        mp = sp.stump(T, m, k=3)
        return {"P": mp.P_, "I": mp.I_}

    def offset_join(sp):
        mp = sp.stump(T + 1e7, m)
        return {"P": mp.P_, "I": mp.I_}

    def fluss_regimes(sp):
        mp = sp.stump(regimes, m)
        cac, locations = sp.fluss(mp[:, 1], L=m, n_regimes=2, excl_factor=1)
        return {"cac": cac, "regime": int(locations[0])}

    def floss_stream(sp):
        old, new = regimes[: n // 2 + n // 4], regimes[n // 2 + n // 4 :][:200]
        stream = sp.floss(sp.stump(old, m), old, m=m, L=m, excl_factor=1)
        for t in new:
            stream.update(t)
        cac = stream.cac_1d_
        return {"cac_1d": cac, "regime": int(np.argmin(cac[: len(cac) - 5 * m]))}

    def chains(sp):
        mp = sp.stump(spots, 10)
        every, longest = sp.allc(mp[:, 2], mp[:, 3])
        return {"chains": len(every), "longest": np.asarray(longest), "anchored": sp.atsc(mp[:, 2], mp[:, 3], 0)}

    def motif_sets(sp):
        mp = sp.stump(T, m)
        D, I = sp.motifs(T, mp[:, 0], max_distance=2.0, max_matches=5, max_motifs=3)
        return {"D": D, "I": I}

    def query_search(sp):
        Q = T[n // 2 : n // 2 + m] + 0.01
        return {"D": sp.mass(Q, T), "matches": sp.match(Q, T, max_distance=lambda D: max(np.mean(D) - 2 * np.std(D),
                                                                                          np.min(D)))[:, 1].astype(int)}

    def multidimensional(sp):
        P, I = sp.mstump(Tm, m)
        motif = int(np.argmin(P[1]))
        D, found, spaces, _ = sp.mmotifs(Tm, P, I, max_matches=5)
        return {"P": P, "I": I, "subspace": sp.subspace(Tm, m, motif, int(I[1, motif]), 1), "mmotifs": found,
                "mmotifs' distances": D, "mmotifs' dimensions": np.sort(spaces[0])}

    def mpdist(sp):
        return {"mpdist": sp.mpdist(T[: n // 2], T[n // 2 :], m)}

    def snippets(sp):
        found = sp.snippets(spots, 30, 2)
        return {"indices": np.sort(found[1]), "fractions": np.sort(found[3])}

    def ostinato(sp):
        radius, series_index, window = sp.ostinato([T[: n // 3], T[n // 3 : 2 * n // 3], T[2 * n // 3 :]], m)
        return {"radius": radius, "series": series_index, "window": window}

    def stumpi(sp):
        out = {}
        for egress in (False, True):
            stream = sp.stumpi(T[: n // 2], m, egress=egress)
            for t in T[n // 2 : n // 2 + 200]:
                stream.update(t)
            out[f"P egress={egress}"], out[f"I egress={egress}"] = stream.P_, stream.I_
        return out

    def scrump(sp):
        approx = sp.scrump(T, m, percentage=0.1, pre_scrump=True)
        for _ in range(10):
            approx.update()
        return {"P": approx.P_}

    def pan(sp):
        lengths = sp.stimp(T[: min(n, 4000)], min_m=10, max_m=160, step=10, percentage=1.0)
        for _ in range(8):
            lengths.update()
        return {"P_": np.concatenate(lengths.P_), "PAN_ (share of cells equal)": lengths.PAN_.astype(int)}

    return [motifs_and_discords, ab_join, raw_join, top_k, offset_join, fluss_regimes, floss_stream, chains,
            motif_sets, query_search, multidimensional, mpdist, snippets, ostinato, stumpi, scrump, pan]


def difference(a, b):
    """(largest difference of floats, share of equal integers) of two results."""
    a, b = np.asarray(a), np.asarray(b)
    if a.ndim == 0 and a.dtype.kind == "i":
        return "equal" if a == b else f"{int(a)} against {int(b)}"
    if a.shape != b.shape:
        return f"shapes {a.shape} and {b.shape}"
    if a.dtype.kind == "f" or b.dtype.kind == "f":
        a, b = a.astype(float), b.astype(float)
        both = np.isfinite(a) & np.isfinite(b)
        if not np.array_equal(np.isfinite(a), np.isfinite(b)):
            return f"{int((np.isfinite(a) != np.isfinite(b)).sum())} finite in one only"
        return f"{np.max(np.abs(a[both] - b[both]), initial=0.0):.1e}"
    return f"{np.mean(a == b) * 100:.2f} % equal" if a.size else "equal"


def timed(task, module):
    began = time.perf_counter()
    result = task(module)
    return time.perf_counter() - began, result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=20000)
    parser.add_argument("--m", type=int, default=50)
    args = parser.parse_args()
    try:
        import stumpy
    except ImportError:
        stumpy = None
    print(f"CPU: {cpu_model()}; nproc {os.cpu_count()}; n = {args.n}, m = {args.m}; STUMPY "
          f"{'not installed' if stumpy is None else stumpy.__version__}")
    for task in tasks(args.n, args.m):
        ours, mine = timed(task, compat)
        if stumpy is None:
            print(f"{task.__name__:22s} velorin {ours:7.3f} s")
            continue
        task(stumpy)  # compiles
        theirs, their = timed(task, stumpy)
        apart = "; ".join(f"{key} {difference(mine[key], their[key])}" for key in mine)
        print(f"{task.__name__:22s} velorin {ours:7.3f} s  STUMPY {theirs:7.3f} s  {theirs / ours:6.1f}x  {apart}")


if __name__ == "__main__":
    main()
