"""Nearest neighbours and discords by comparing every pair, in numpy: what the searches must give.

Distances are computed in float64 from the float32 values the searches
compare; the searches sum in float, so distances agree to about 1e-5
relative, indices exactly (the test data has no near ties but exact ones).
"""
import numpy as np

FLAT_EPSILON = 1e-6


def windows(x, length, step=1, znorm=True):
    """The windows of recording `x` as rows (float32, as compared) and a mask of those without NaN."""
    x = np.asarray(x, dtype=np.float64)
    count = (len(x) - length) // step + 1 if len(x) >= length else 0
    starts = np.arange(count) * step
    w = np.stack([x[s:s + length] for s in starts]) if count else np.zeros((0, length))
    ok = ~np.isnan(w).any(axis=1)
    if znorm:
        mean = w.mean(axis=1, keepdims=True)
        dev = w.std(axis=1, keepdims=True)
        rms = np.sqrt(mean**2 + dev**2)
        flat = dev <= FLAT_EPSILON * rms
        w = np.where(flat, 0.0, (w - mean) / np.where(flat, 1.0, dev))
    return w.astype(np.float32), ok


def neighbours(series, valid=None, zone=1):
    """Each series' nearest neighbour: (distance, neighbour), ties to the smaller index.

    Series i and j are no neighbours when |i - j| < zone, nor when either is
    not `valid`. A series with no neighbour gets (inf, -1).
    """
    s = np.asarray(series, dtype=np.float64)
    n = len(s)
    # The direct sums, a few rows at a time: exact ties stay exact.
    d2 = np.empty((n, n))
    for first in range(0, n, 16):
        diff = s[first:first + 16, None, :] - s[None, :, :]
        d2[first:first + 16] = (diff * diff).sum(axis=2)
    i = np.arange(n)
    d2[np.abs(i[:, None] - i[None, :]) < zone] = np.inf
    if valid is not None:
        d2[~valid, :] = np.inf
        d2[:, ~valid] = np.inf
    nn = np.argmin(d2, axis=1)
    dist = np.sqrt(d2[i, nn]) if n else np.zeros(0)
    nn = np.where(np.isinf(dist), -1, nn)
    return dist, nn


def ranked(dist, valid=None):
    """Indices by decreasing distance, equal distances by increasing index, invalid ones left out."""
    order = np.lexsort((np.arange(len(dist)), -dist))
    if valid is not None:
        order = order[valid[order]]
    return order


def apart(order, zone, limit=None):
    """Of `order`, greedily, those at least `zone` from every one taken before."""
    taken = []
    for i in order:
        if all(abs(int(i) - t) >= zone for t in taken):
            taken.append(int(i))
            if limit is not None and len(taken) == limit:
                break
    return np.array(taken, dtype=np.int64)


def top_series(series, k):
    """The top-k discords of a 2-D array: (index, distance, neighbour)."""
    dist, nn = neighbours(series)
    top = ranked(dist)[:k]
    return top, dist[top], nn[top]


def range_series(series, r):
    """Every discord at range r of a 2-D array: (index, distance, neighbour)."""
    dist, nn = neighbours(series)
    order = ranked(dist)
    order = order[dist[order] >= r]
    return order, dist[order], nn[order]


def zone_of(length, step, exclusion):
    e = length if exclusion is None else exclusion
    return max(1, -(-e // step))


def top_windows(x, length, k, step=1, exclusion=None, znorm=True):
    """The top-k events of a recording: (index, distance, neighbour) of the windows."""
    w, ok = windows(x, length, step, znorm)
    zone = zone_of(length, step, exclusion)
    dist, nn = neighbours(w, ok, zone)
    top = apart(ranked(dist, ok), zone, k)
    return top, dist[top], nn[top]


def range_windows(x, length, r, step=1, exclusion=None, znorm=True):
    """Every discord event at range r of a recording."""
    w, ok = windows(x, length, step, znorm)
    zone = zone_of(length, step, exclusion)
    dist, nn = neighbours(w, ok, zone)
    order = ranked(dist, ok)
    order = order[dist[order] >= r]
    top = apart(order, zone)
    return top, dist[top], nn[top]
