#!/usr/bin/env python3
"""Draws the three most unusual seconds of scipy's ECG with their nearest neighbours.

The recording is the five minutes of electrocardiogram at 360 Hz that
Debian's python3-scipy ships (scipy.misc.electrocardiogram). The top panel
shows the whole recording with the three discords marked; below, each
discord's window (red) over its nearest neighbour's (blue, dashed), both
z-normalised as vintrel compares them. Needs python3-matplotlib.

    python3 examples/python_ecg.py [--out docs/python-ecg.png]
"""
import argparse
import os
import warnings

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import scipy.misc  # noqa: E402

import vintrel  # noqa: E402

RATE = 360  # samples a second


def znorm(w):
    return (w - w.mean()) / w.std()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs",
                                                  "python-ecg.png"))
    args = ap.parse_args()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # moved to scipy.datasets, which downloads it
        ecg = scipy.misc.electrocardiogram()
    top = vintrel.top_discords(ecg, 3, window=RATE)

    fig = plt.figure(figsize=(11, 6.5), layout="constrained")
    grid = fig.add_gridspec(2, 3, height_ratios=[1, 1.3])
    whole = fig.add_subplot(grid[0, :])
    t = np.arange(len(ecg)) / RATE
    whole.plot(t, ecg, lw=0.4, color="0.35")
    for rank, start in enumerate(top.start):
        whole.axvspan(start / RATE, (start + RATE) / RATE, color="tab:red", alpha=0.3)
        whole.annotate(f"#{rank}", (start / RATE, ecg.max()), color="tab:red", ha="left", va="top")
    whole.set_xlim(0, t[-1])
    whole.set_xlabel("time (s)")
    whole.set_ylabel("ECG (mV)")
    whole.set_title("scipy.misc.electrocardiogram(): vintrel.top_discords(ecg, 3, window=360)")

    for rank, (start, nn, dist) in enumerate(zip(top.start, top.neighbour_start, top.distance)):
        ax = fig.add_subplot(grid[1, rank])
        s = np.arange(RATE) / RATE
        ax.plot(s, znorm(ecg[nn:nn + RATE]), "--", color="tab:blue", lw=1, label=f"neighbour at {nn / RATE:.2f} s")
        ax.plot(s, znorm(ecg[start:start + RATE]), color="tab:red", lw=1.2, label=f"discord at {start / RATE:.2f} s")
        ax.set_title(f"#{rank}  distance {dist:.4g}")
        ax.set_xlabel("time in the window (s)")
        ax.legend(loc="best", fontsize="small")
    fig.savefig(args.out, dpi=90)
    print(top)
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
