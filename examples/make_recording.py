#!/usr/bin/env python3
"""Writes the example recording: one long sensor-like signal with a planted anomaly.

A pulse shape repeats every 100 samples with a slow drift of level and a little
noise, like the beats of an ECG; the beat that starts at sample 3000 is
replaced by a broader, lower pulse, the one event in the recording no other
stretch looks like. One value a line, 4 decimals, in --pages page files
TS0.txt ... of equal length (the anomaly straddles the first two). Standard
library only; the output depends on the seed alone.

    python3 make_recording.py [--out DIR] [--samples N] [--pages P] [--seed S]
"""
import argparse
import math
import os
import random


def beat(t, width, height):
    """A pulse of the given width and height at phase t of a 100-sample beat."""
    return height * math.exp(-((t - 30) / width) ** 2) - 0.3 * math.exp(-((t - 55) / 8.0) ** 2)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "recording"))
    ap.add_argument("--samples", type=int, default=6000)
    ap.add_argument("--pages", type=int, default=2)
    ap.add_argument("--seed", type=int, default=2026)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    lines = []
    for i in range(args.samples):
        t = i % 100
        anomalous = 3000 <= i < 3100
        value = beat(t, 12.0, 0.6) if anomalous else beat(t, 4.0, 1.0)
        value += 0.2 * math.sin(2 * math.pi * i / 1700.0) + rng.gauss(0.0, 0.03)
        lines.append("%.4f" % value)
    os.makedirs(args.out, exist_ok=True)
    for k in range(args.pages):
        part = lines[len(lines) * k // args.pages:len(lines) * (k + 1) // args.pages]
        with open(os.path.join(args.out, "TS%d.txt" % k), "w") as f:
            f.write("\n".join(part) + "\n")


if __name__ == "__main__":
    main()
