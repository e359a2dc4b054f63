"""How a call behaves in Python: Ctrl-C, the GIL, progress, the result objects, the version."""
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import brute
import vintrel
from conftest import random_walk, random_walks


def task_count():
    return len(os.listdir("/proc/self/task"))


def settle(count, seconds=3.0):
    """Waits until the process is back to `count` threads (a search's threads end just after it)."""
    end = time.monotonic() + seconds
    while task_count() > count and time.monotonic() < end:
        time.sleep(0.02)
    return task_count()


@pytest.fixture(scope="module")
def large():
    """Random walks whose discords at range 20 take seconds on 15 cores."""
    return random_walks(400000, 128, 1)


@pytest.mark.parametrize("kind", ["series", "recording"])
def test_ctrl_c_stops_a_search_within_a_second_and_leaves_nothing_behind(large, kind):
    x = large if kind == "series" else random_walk(1000000, 2)
    # A range this low keeps a large candidate memory: the search takes seconds.
    # The recording's search, on all threads, can end before the signal on a
    # quiet machine: on one it takes seconds too.
    call = (lambda: vintrel.discords(x, 20.0)) if kind == "series" else \
        (lambda: vintrel.top_discords(x, 3, window=128, seed=1, threads=1))
    before = settle(task_count())
    files = sorted(os.listdir(os.getcwd()))
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.5, interrupt)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        call()
    stopped = time.monotonic()
    timer.join()
    assert sent and stopped - sent[0] < 1.0
    assert settle(before) == before
    assert sorted(os.listdir(os.getcwd())) == files
    small = random_walks(100, 16, 3)  # the module goes on working
    np.testing.assert_array_equal(vintrel.top_discords(small, 2).index, brute.top_series(small, 2)[0])


def test_ctrl_c_in_a_script_ends_it_with_keyboard_interrupt(tmp_path):
    script = tmp_path / "search.py"
    script.write_text(
        "import numpy as np, sys, vintrel\n"
        "x = np.cumsum(np.random.default_rng(1).standard_normal((400000, 128), dtype=np.float32), axis=1)\n"
        "print('searching', flush=True)\n"
        "vintrel.discords(x, 20.0)\n"
        "print('finished', flush=True)\n")
    p = subprocess.Popen([sys.executable, str(script)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         cwd=tmp_path)
    assert p.stdout.readline() == "searching\n"
    time.sleep(0.5)
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=30)
    assert out == ""
    assert err.rstrip().endswith("KeyboardInterrupt")
    assert p.returncode != 0
    assert sorted(os.listdir(tmp_path)) == ["search.py"]


def test_other_python_threads_run_during_a_search(large):
    counted = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counted[0] += 1

    t = threading.Thread(target=count)
    t.start()
    time.sleep(0.05)
    before = counted[0]
    vintrel.top_discords(large[:150000], 3, seed=1)
    during = counted[0] - before
    stop.set()
    t.join()
    assert during > 100000


def test_progress_is_told_on_the_calling_thread(large):
    seen = []
    caller = threading.get_ident()
    vintrel.top_discords(large[:200000], 3, seed=1, progress=lambda p: seen.append((threading.get_ident(), p)))
    assert seen, "no progress was told"
    assert all(ident == caller for ident, _ in seen)
    for _, p in seen:
        assert isinstance(p, vintrel.Progress) and p.phase
        assert 0 <= p.done and (p.total < 0 or p.done <= p.total)
        assert p.total_bytes == large[:200000].nbytes and 0 <= p.fraction <= 1


def test_progress_true_draws_a_line_on_standard_error_and_clears_it(large, capsys):
    vintrel.top_discords(large[:200000], 3, seed=1, progress=True)
    out, err = capsys.readouterr()
    assert out == ""
    assert err.startswith("\r") and err.endswith("\r") and "Phase" in err
    assert err.split("\r")[-2].strip() == ""


def test_a_result_shows_itself_readably():
    s = random_walks(300, 32, 1)
    top = vintrel.top_discords(s, 3, seed=1)
    index, distance, neighbour = brute.top_series(s, 3)
    lines = repr(top).splitlines()
    assert lines[0].startswith("<vintrel.Discords: top 3 of 300 series, range ")
    assert lines[1].split() == ["index", "distance", "neighbour"]
    for line, i, d, n in zip(lines[2:], index, distance, neighbour):
        assert line.rstrip(">").split() == [str(i), f"{d:.6g}", str(n)]
    assert lines[-1].endswith(">")
    assert list(top) == list(zip(index.tolist(), top.distance.tolist(), neighbour.tolist()))
    assert top.values.shape == (3, 32) and top.values.dtype == np.float32
    np.testing.assert_array_equal(top.values, s[index])

    many = vintrel.discords(s, 1.0)
    assert repr(many).splitlines()[-1] == f"  ... {len(many) - 10} more>"

    estimate = vintrel.estimate_range(s, 50, seed=4)
    lines = repr(estimate).splitlines()
    assert lines[0] == f"<vintrel.RangeEstimate: range {estimate.range:.6g} from a sample of 50 of 300 series, seed 4"
    assert lines[2].split() == [str(estimate.index[0]), f"{estimate.distance[0]:.6g}"]
    assert lines[-1] == "  ... 45 more>"
    assert isinstance(vintrel.estimate_range(s, 50).seed, int)  # drawn, and told

    x = random_walk(3000, 1)
    found = vintrel.nearest_neighbours(x, [5, 1], window=50, step=2)
    lines = repr(found).splitlines()
    assert lines[0] == "<vintrel.Neighbours: 2 windows"
    assert lines[1].split() == ["index", "distance", "neighbour", "start", "neighbour_start"]
    assert lines[2].split()[::3] == ["1", "2"] and lines[3].rstrip(">").split()[::3] == ["5", "10"]


def test_to_pandas_gives_one_row_per_discord():
    pd = pytest.importorskip("pandas")
    x = random_walk(3000, 5)
    top = vintrel.top_discords(x, 3, window=50, step=2)
    frame = top.to_pandas()
    assert isinstance(frame, pd.DataFrame)
    assert list(frame.columns) == ["index", "distance", "neighbour", "start", "neighbour_start"]
    np.testing.assert_array_equal(frame["start"], top.index * 2)
    np.testing.assert_array_equal(frame["distance"], top.distance)


def test_the_version_is_the_command_lines(cli):
    out = subprocess.run([cli, "--version"], capture_output=True, text=True, check=True).stdout
    assert out == f"vintrel {vintrel.__version__}\n"


def test_help_is_the_manual():
    for f in (vintrel.top_discords, vintrel.discords, vintrel.estimate_range, vintrel.nearest_neighbours):
        assert f.__doc__ and "Parameters" in (f.__doc__ + vintrel.top_discords.__doc__)
    assert "window" in vintrel.top_discords.__doc__ and "KeyboardInterrupt" in vintrel.__doc__


def test_calls_from_several_threads_take_turns_and_each_is_right(tmp_path):
    data = [random_walks(3000, 32, seed) for seed in range(4)]
    results = [None] * 4

    def search(i):
        results[i] = vintrel.top_discords(data[i], 4, threads=1 + i)

    workers = [threading.Thread(target=search, args=(i,)) for i in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for s, got in zip(data, results):
        np.testing.assert_array_equal(got.index, brute.top_series(s, 4)[0])


def test_a_memory_mapped_npy_file_is_searched(tmp_path):
    s = random_walks(2000, 40, 9)
    np.save(tmp_path / "series.npy", s)
    mapped = np.load(tmp_path / "series.npy", mmap_mode="r")
    got = vintrel.top_discords(mapped, 5, seed=1)
    np.testing.assert_array_equal(got.index, brute.top_series(s, 5)[0])


def _top_in_child(seed):
    return vintrel.top_discords(random_walks(20000, 32, 4), 3, seed=seed).index.tolist()


def test_forked_processes_search_after_their_parent_did():
    import multiprocessing

    want = _top_in_child(1)
    with multiprocessing.get_context("fork").Pool(2) as pool:
        assert pool.map(_top_in_child, [1, 2], chunksize=1) == [want, want]
