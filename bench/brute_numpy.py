#!/usr/bin/python3
"""Every series' nearest-neighbour distance by numpy over BLAS, as a yardstick.

    /usr/bin/python3 bench/brute_numpy.py --db DIR/ --pages P [--k 10,1000] [--tile 1024]

Needs Debian's python3-numpy over OpenBLAS (libopenblas0-pthread; without it
numpy calls the reference BLAS, many times slower).

Loads the .npy pages TS0.npy .. TS<P-1>.npy of DIR/ into one float64 array
and compares every pair of series once: square tiles of 1024 series, whose
squared distances |a|^2 + |b|^2 - 2 a.b come from one matrix product each
(the series extended by their squared norms and ones, so the product is the
whole distance), each tile's row and column minima kept for both of its
sides. The tiles are shared by one thread per core, each calling BLAS on one
thread (numpy's element-wise steps run on one thread, so that is faster than
one BLAS call on all threads after another: 0.56 s against 0.9 to 1.4 s
for 20,000 series, measured side by side). Prints the BLAS numpy uses, the
seconds of the comparison alone (the load is not counted), and for each k
the k-th largest nearest-neighbour distance. Float64 throughout, so the
distances are those of the series up to rounding: an exact all-pairs search,
not a pruned one.
"""
import argparse
import os
import time
from concurrent.futures import ThreadPoolExecutor

# One BLAS thread for each of the threads that share the tiles.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402


def blas_name():
    try:
        from numpy.__config__ import CONFIG  # numpy >= 1.25

        return CONFIG["Build Dependencies"]["blas"]["name"]
    except Exception:
        pass
    try:
        import ctypes

        ctypes.CDLL("libopenblas.so.0")
        with open("/proc/self/maps") as maps:
            libs = {line.split()[-1] for line in maps if "blas" in line}
        return ", ".join(sorted(libs)) or "unknown"
    except Exception:
        return "unknown"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--db", required=True)
    parser.add_argument("--pages", type=int, required=True)
    parser.add_argument("--k", default="10,1000")
    parser.add_argument("--tile", type=int, default=1024)
    args = parser.parse_args()

    x = np.concatenate([np.load(f"{args.db}TS{k}.npy") for k in range(args.pages)]).astype(np.float64)
    n = x.shape[0]
    norms = np.einsum("ij,ij->i", x, x)
    ones = np.ones((n, 1))
    left = np.hstack([-2.0 * x, norms[:, None], ones])
    right = np.hstack([x, ones, norms[:, None]])
    tile = args.tile
    starts = range(0, n, tile)
    tiles = [(i, j) for i in starts for j in starts if j >= i]

    def compare(ij):
        i, j = ij
        d = np.dot(left[i : i + tile], right[j : j + tile].T)
        if i == j:
            np.fill_diagonal(d, np.inf)  # a series is not its own neighbour
        return i, j, d.min(axis=1), (None if i == j else d.min(axis=0))

    nearest = np.full(n, np.inf)
    start = time.perf_counter()
    with ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        for i, j, rows, cols in pool.map(compare, tiles, chunksize=8):
            np.minimum(nearest[i : i + tile], rows, out=nearest[i : i + tile])
            if cols is not None:
                np.minimum(nearest[j : j + tile], cols, out=nearest[j : j + tile])
    seconds = time.perf_counter() - start
    distances = np.sqrt(np.maximum(nearest, 0.0))
    order = np.sort(distances)[::-1]
    print(f"blas {blas_name()}")
    print(f"series {n} width {x.shape[1]}")
    print(f"compare seconds {seconds:.3f}")
    for k in (int(v) for v in args.k.split(",")):
        print(f"k {k} distance {order[k - 1]:.6g}")


if __name__ == "__main__":
    main()
