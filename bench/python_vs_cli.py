#!/usr/bin/env python3
"""vintrel.top_discords on an array in memory against the vintrel command on the same data in files.

Two cases, each run alternately (module, command, module, ...) --runs times,
every run a fresh process:

- recording: a random walk of --samples float64 samples (default 10,000,000),
  windows of 128, top 3. The module gets the array (loaded with numpy.load
  before the clock starts); the command reads it from rec.npy
  (--recording, -f for its reports).
- series: --series random walks of 128 float32 values (default 1,000,000),
  top 3. The module gets the 2-D array; the command reads the same values
  as --pages .npy pages (TS<k>.npy), its fastest page format.

The module's time is the call alone, the command's the whole process (it
starts, reads the file and writes its reports). Peak memory is each
process's maximum resident set (wait4); a Python process that loads the
array and searches nothing gives what the module's peak holds before any
search (the interpreter, numpy and the array). Prints each run, then per case the
medians and ranges and the ratio module/command of each pair.

    python3 bench/python_vs_cli.py --vintrel build/vintrel [--runs 5] [--dir DIR] [--cases recording,series]

Run it with the Python that has vintrel installed (a venv, README "Python"),
or with PYTHONPATH=<build>/python for a tree built with -DVINTREL_PYTHON=ON.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

MODULE_RUN = r"""
import sys, time, numpy as np, vintrel
kind, path, threads = sys.argv[1], sys.argv[2], int(sys.argv[3])
baseline = threads < 0  # the process with its array and no search: what Python itself holds
if kind == "recording":
    x = np.load(path)
else:  # the pages' values, one page mapped at a time
    shapes = [np.load(p, mmap_mode="r").shape for p in sys.argv[4:]]
    x = np.empty((sum(s[0] for s in shapes), shapes[0][1]), dtype=np.float32)
    at = 0
    for p, s in zip(sys.argv[4:], shapes):
        x[at:at + s[0]] = np.load(p, mmap_mode="r")
        at += s[0]
if baseline:
    print(0, flush=True)
    sys.exit()
t = time.perf_counter()
top = (vintrel.top_discords(x, 3, window=128, seed=1, threads=threads or None) if kind == "recording"
       else vintrel.top_discords(x, 3, seed=1, threads=threads or None))
print(time.perf_counter() - t, *top.index.tolist(), flush=True)
"""


def run_measured(cmd, env=None):
    """Runs `cmd`; returns (seconds of the whole process, its stdout, peak resident MiB)."""
    t = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out = p.stdout.read()
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.perf_counter() - t
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"{' '.join(map(str, cmd))} failed ({p.returncode}): {err.decode()[-2000:]}")
    return seconds, out.decode(), usage.ru_maxrss / 1024.0


def make_data(folder, samples, series, pages, cases):
    """Writes rec.npy and the pages db/TS<k>.npy of `folder` unless they are there."""
    rng = np.random.default_rng(2027)
    if "recording" in cases and not os.path.exists(os.path.join(folder, "rec.npy")):
        np.save(os.path.join(folder, "rec.npy"), np.cumsum(rng.standard_normal(samples)))
    names = [os.path.join(folder, "db", f"TS{k}.npy") for k in range(pages)]
    if "series" in cases and not all(os.path.exists(n) for n in names):
        os.makedirs(os.path.join(folder, "db"), exist_ok=True)
        for k, rows in enumerate(np.array_split(np.arange(series), pages)):
            walks = np.cumsum(rng.standard_normal((len(rows), 128), dtype=np.float32), axis=1, dtype=np.float32)
            np.save(names[k], walks)


def summary(name, values, unit):
    return f"{name} median {statistics.median(values):.3f}{unit} (range {min(values):.3f} .. {max(values):.3f})"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--vintrel", required=True, help="the vintrel binary")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--dir", help="where the data is written (kept; default a temporary folder)")
    ap.add_argument("--samples", type=int, default=10_000_000)
    ap.add_argument("--series", type=int, default=1_000_000)
    ap.add_argument("--pages", type=int, default=10)
    ap.add_argument("--threads", type=int, default=0, help="0: every hardware thread")
    ap.add_argument("--cases", default="recording,series")
    ap.add_argument("--generate-only", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    cases = args.cases.split(",")
    folder = args.dir or tempfile.mkdtemp(prefix="vintrel-bench-")
    os.makedirs(folder, exist_ok=True)
    if args.generate_only:
        make_data(folder, args.samples, args.series, args.pages, cases)
        return
    # The data is made by a process of its own: a child's peak resident set
    # starts from its parent's at the fork, so the parent stays small.
    subprocess.run([sys.executable, __file__, *sys.argv[1:], "--dir", folder, "--generate-only"], check=True)
    pages = [os.path.join(folder, "db", f"TS{k}.npy") for k in range(args.pages)]
    threads = ["--threads", str(args.threads)] if args.threads else []

    for case in cases:
        if case == "recording":
            module = [sys.executable, "-c", MODULE_RUN, "recording", os.path.join(folder, "rec.npy"),
                      str(args.threads)]
            command = [args.vintrel, "-t", "1", "-f", folder + "/", "--window", "128", "--recording",
                       os.path.join(folder, "rec.npy"), "--top", "3", "--seed", "1", *threads]
            data_bytes = os.path.getsize(os.path.join(folder, "rec.npy"))
        else:
            module = [sys.executable, "-c", MODULE_RUN, "series", "-", str(args.threads), *pages]
            command = [args.vintrel, "-t", "1", "-f", os.path.join(folder, "db") + "/", "-p", str(args.pages),
                       "--top", "3", "--seed", "1", *threads]
            data_bytes = sum(os.path.getsize(p) for p in pages)
        # What the Python process holds with the array loaded, before any search.
        _, _, baseline = run_measured([*module[:5], "-1", *module[6:]])
        times = {"module": [], "command": []}
        peaks = {"module": [], "command": []}
        answers = set()
        for run in range(args.runs):
            _, out, peak = run_measured(module)
            seconds, *index = out.split()
            times["module"].append(float(seconds))
            peaks["module"].append(peak)
            answers.add(tuple(index))
            seconds, out, peak = run_measured(command)
            times["command"].append(seconds)
            peaks["command"].append(peak)
            print(f"{case} run {run + 1}: module {times['module'][-1]:.3f} s {peaks['module'][-1]:.0f} MiB, "
                  f"command {seconds:.3f} s {peak:.0f} MiB", flush=True)
        ratios = [m / c for m, c in zip(times["module"], times["command"])]
        print(f"== {case}: data {data_bytes / 2**20:.0f} MiB, answers {sorted(answers)}")
        print("  " + summary("module call", times["module"], " s"))
        print("  " + summary("command", times["command"], " s"))
        print("  " + summary("ratio module/command", ratios, ""))
        print("  " + summary("peak module", peaks["module"], " MiB"))
        print("  " + summary("peak command", peaks["command"], " MiB"))
        print(f"  the Python process with its array, before the search: {baseline:.0f} MiB; the search added "
              f"{statistics.median(peaks['module']) - baseline:.0f} MiB (median)")
        print(f"  peak module {statistics.median(peaks['module']):.0f} MiB against the array plus the command's peak "
              f"{data_bytes / 2**20 + statistics.median(peaks['command']):.0f} MiB (medians)")


if __name__ == "__main__":
    main()
