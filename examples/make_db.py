#!/usr/bin/env python3
"""Writes the example database: page files TS0.txt .. TS<p-1>.txt of random-walk series.

Every series is one of a few random-walk shapes plus a little noise, so ordinary
series have close neighbours; a few planted anomalies are far from all others.
Standard library only; the output depends on the seed alone.

    python3 make_db.py [--out DIR] [--pages P] [--per-page N] [--length L] [--seed S]
"""
import argparse
import math
import os
import random


def random_walk(rng, length):
    value, walk = 0.0, []
    for _ in range(length):
        value += rng.gauss(0.0, 1.0)
        walk.append(value)
    return walk


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "db"))
    ap.add_argument("--pages", type=int, default=4)
    ap.add_argument("--per-page", type=int, default=100)
    ap.add_argument("--length", type=int, default=128)
    ap.add_argument("--families", type=int, default=6)
    ap.add_argument("--noise", type=float, default=0.4)
    ap.add_argument("--seed", type=int, default=2026)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    length = args.length
    shapes = [random_walk(rng, length) for _ in range(args.families)]
    total = args.pages * args.per_page

    # Planted anomalies: global index -> how the series is changed.
    def spike(s):
        at = length // 3
        for i in range(at, min(length, at + 6)):
            s[i] += 12.0
        return s

    def level_shift(s):
        for i in range(length // 2, length):
            s[i] -= 6.0
        return s

    def sine_burst(s):
        for i in range(length // 4, length // 4 + 32):
            s[i] += 5.0 * math.sin(2 * math.pi * (i - length // 4) / 8.0)
        return s

    def flat(s):
        mean = sum(s) / len(s)
        return [mean + rng.gauss(0.0, args.noise) for _ in s]

    planted = {}
    for kind, share in ((spike, 0.11), (level_shift, 0.37), (sine_burst, 0.62), (flat, 0.86)):
        planted[int(total * share)] = kind

    os.makedirs(args.out, exist_ok=True)
    index = 0
    for page in range(args.pages):
        lines = []
        for _ in range(args.per_page):
            base = shapes[rng.randrange(len(shapes))]
            series = [v + rng.gauss(0.0, args.noise) for v in base]
            if index in planted:
                series = planted[index](series)
            lines.append(" ".join(f"{v:.3f}" for v in series))
            index += 1
        with open(os.path.join(args.out, f"TS{page}.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
    for at in sorted(planted):
        print(f"planted {planted[at].__name__} at global index {at}")


if __name__ == "__main__":
    main()
