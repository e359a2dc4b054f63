"""Every error a call can raise: its Python type and its whole message."""
import errno
import os
import threading

import numpy as np
import pytest

import vintrel
from conftest import random_walk, random_walks, write_pages

S = random_walks(40, 16, 1)
X = random_walk(500, 2)

ARGUMENTS = [
    # (call, exception, message)
    (lambda: vintrel.top_discords(S, 0), ValueError, "k needs a whole number from 1 to 9223372036854775807: got 0"),
    (lambda: vintrel.top_discords(S, 2.5), TypeError, "k needs a whole number: got 2.5"),
    (lambda: vintrel.top_discords(S, True), TypeError, "k needs a whole number: got True"),
    (lambda: vintrel.discords(S, -1), ValueError, "r needs a finite decimal number >= 0: got -1"),
    (lambda: vintrel.discords(S, float("nan")), ValueError, "r needs a finite decimal number >= 0: got nan"),
    (lambda: vintrel.discords(S, "3"), TypeError, "r needs a finite decimal number >= 0: got '3'"),
    (lambda: vintrel.top_discords(X, 1), ValueError,
     "a 1-D array is a recording: give window=L, the length of its windows"),
    (lambda: vintrel.top_discords(S, 1, window=4), ValueError,
     "window is for a recording (a 1-D array or a recording file): the rows of a 2-D array are its series"),
    (lambda: vintrel.top_discords(S[None], 1), ValueError,
     "x must be a 1-D recording or a 2-D array of series (one a row): got 3 dimensions"),
    (lambda: vintrel.top_discords(S.astype(np.complex64), 1), TypeError, "x must hold real numbers: got complex64"),
    (lambda: vintrel.top_discords(np.array([["a", "b"], ["c", "d"]]), 1), TypeError,
     "x must hold numbers: got an array of <U1"),
    (lambda: vintrel.top_discords(X, 1, window=1), ValueError,
     "window needs a whole number from 2 to 9223372036854775807: got 1"),
    (lambda: vintrel.top_discords(X, 1, window=8, step=0), ValueError,
     "step needs a whole number from 1 to 9223372036854775807: got 0"),
    (lambda: vintrel.top_discords(X, 1, window=8, exclusion=-1), ValueError,
     "exclusion needs a whole number from 0 to 9223372036854775807: got -1"),
    (lambda: vintrel.top_discords(S, 1, step=2), ValueError,
     "step, exclusion and znorm are options of window mode: give window=L as well"),
    (lambda: vintrel.top_discords(S, 1, threads=0), ValueError, "threads needs a whole number from 1 to 1024: got 0"),
    (lambda: vintrel.top_discords(S, 1, seed=-1), ValueError,
     "seed needs a whole number from 0 to 18446744073709551615: got -1"),
    (lambda: vintrel.top_discords(S, 1, pages=2), ValueError, "pages is for a page folder: x is an array"),
    (lambda: vintrel.top_discords(S, 1, progress="yes"), TypeError,
     "progress needs True, False or a callable: got 'yes'"),
    (lambda: vintrel.estimate_range(S, 1), ValueError,
     "sample_size needs a whole number from 2 to 9007199254740992: got 1"),
    (lambda: vintrel.estimate_range(S, 10, size=5), ValueError,
     "size needs a whole number from 10 to 9007199254740992: got 5"),
    (lambda: vintrel.estimate_range(S, 41), ValueError, "sample_size 41 is more than the 40 series of x"),
    (lambda: vintrel.estimate_range(X, 10, size=462, window=40), ValueError,
     "size 462 is more than the 461 windows of x"),
    (lambda: vintrel.estimate_range("db", 10), ValueError,
     "size is needed for a path: the number of series (windows) to draw the sample from"),
    (lambda: vintrel.nearest_neighbours(S, [1.5]), TypeError,
     "indices needs a sequence of whole numbers: got float64 of 1 dimensions"),
    (lambda: vintrel.nearest_neighbours(S, [3, -2]), ValueError, "indices must be >= 0: got -2"),
    (lambda: vintrel.top_discords("rec.csv", 1, window=8, column=0), ValueError,
     "column needs a whole number from 1 to 2147483647: got 0"),
    (lambda: vintrel.top_discords("rec.csv", 1, window=8, column=""), ValueError,
     "column needs a number from 1 or a name of the recording's header: got ''"),
    (lambda: vintrel.discords("rec.csv", 1.0, window=8, column=True), TypeError,
     "column needs a number from 1 or a name of the recording's header: got True"),
    (lambda: vintrel.top_discords(X, 1, window=8, column=2), ValueError,
     "column is for a recording file or a page folder: x is an array"),
    (lambda: vintrel.nearest_neighbours("db", [1], column="ecg"), ValueError,
     "column is an option of window mode: give window=L as well"),
]


@pytest.mark.parametrize("call, kind, message", ARGUMENTS)
def test_bad_arguments(call, kind, message):
    with pytest.raises(kind) as raised:
        call()
    assert str(raised.value) == message


def test_a_progress_callable_that_raises_stops_the_search():
    def stop(progress):
        raise RuntimeError(f"stopped in {progress.phase}")

    with pytest.raises(RuntimeError, match="stopped in"):
        vintrel.top_discords(random_walks(200000, 64, 3), 3, progress=stop)
    assert len(vintrel.top_discords(S, 2)) == 2  # the module goes on working


def with_value(row, column, value):
    s = S.copy()
    s[row, column] = value
    return s


def test_bad_values_and_files_raise_the_commands_messages(tmp_path):
    (tmp_path / "pages").mkdir()
    (tmp_path / "pages" / "TS0.txt").write_text("1 2 3\n4 x 6\n")
    (tmp_path / "rec.txt").write_text("1\n2\n,oops\n")
    np.save(tmp_path / "two.npy", S)
    os.mkfifo(tmp_path / "fifo.npy")
    (tmp_path / "two.csv").write_text("time,ecg\n0,1.5\n1,2.5\n2,2\n")
    large = np.zeros((20000, 64))  # looked at on all threads, block by block
    large[15000, 1] = np.nan
    large[9000, 10] = 1e39
    t = str(tmp_path)
    cases = [
        (lambda: vintrel.top_discords(with_value(7, 3, np.nan), 2), ValueError,
         "series 7 of the array holds a missing value at position 3"),
        (lambda: vintrel.discords(with_value(2, 1, np.inf), 2.0), ValueError,
         "series 2 of the array holds a value outside the float range at position 1"),
        (lambda: vintrel.discords(large, 1.0), ValueError,
         "series 9000 of the array holds a value outside the float range at position 10"),
        (lambda: vintrel.nearest_neighbours(S, [3, 40]), ValueError,
         "the listed index 40 names no series: the array holds 40 series"),
        (lambda: vintrel.nearest_neighbours(X, [461], window=40), ValueError,
         "the listed index 461 names no window: the recording holds 461 windows"),
        (lambda: vintrel.top_discords(X[:30], 2, window=40), ValueError,
         "window 40 is longer than the recording (30 samples)"),
        (lambda: vintrel.top_discords(S[:, :1], 2), ValueError,
         "the series width needs a whole number from 2 to 1073741824: got 1"),
        (lambda: vintrel.top_discords(X, 2, window=2**31), ValueError,
         "the window length needs a whole number from 2 to 1073741824: got 2147483648"),
        (lambda: vintrel.top_discords(tmp_path / "none", 2), FileNotFoundError,
         f'cannot open page file "{t}/none/TS0.txt": No such file or directory'),
        (lambda: vintrel.top_discords(tmp_path / "none.npy", 2, window=10), FileNotFoundError,
         f'cannot open recording "{t}/none.npy": No such file or directory'),
        (lambda: vintrel.top_discords(tmp_path / "pages", 2), ValueError,
         f'{t}/pages/TS0.txt:2: bad value "x": not a decimal number'),
        (lambda: vintrel.top_discords(tmp_path / "rec.txt", 2, window=2), ValueError,
         f'{t}/rec.txt:3: bad value "oops": not a decimal number'),
        (lambda: vintrel.top_discords(tmp_path / "two.npy", 2, window=3), ValueError,
         f"{t}/two.npy: shape (40, 16) holds 16 columns: a recording is an array of shape (N,), (N, 1) or (1, N);"
         " choose one column with --column N, 1 to 16"),
        (lambda: vintrel.top_discords(tmp_path / "two.npy", 2, window=3, column=17), ValueError,
         f"{t}/two.npy: --column 17, but the array of shape (40, 16) holds 16 columns"),
        (lambda: vintrel.discords(tmp_path / "two.npy", 1.0, window=3, column="ecg"), ValueError,
         f'{t}/two.npy: --column "ecg" names a column, but an .npy file has no header line: give the column\'s'
         " number, from 1"),
        (lambda: vintrel.top_discords(tmp_path / "two.csv", 1, window=2), ValueError,
         f"{t}/two.csv: line 2 holds 2 values, line 3 holds 2: a recording is one value a line, or one row; choose"
         " one column with --column N, 1 to 2, or --column NAME with a name of the header"),
        (lambda: vintrel.top_discords(tmp_path / "two.csv", 1, window=2, column=3), ValueError,
         f"{t}/two.csv:2: --column 3, but the line holds 2 values"),
        (lambda: vintrel.top_discords(tmp_path / "two.csv", 1, window=2, column="resp"), ValueError,
         f'{t}/two.csv:1: --column "resp" is none of the header\'s names "time", "ecg"'),
        (lambda: vintrel.top_discords(tmp_path / "fifo.npy", 2, window=3), OSError,
         f'cannot read recording "{t}/fifo.npy": a FIFO, not a regular file'),
        (lambda: vintrel.discords(random_walks(20000, 16, 1), 0.01, max_memory=1 << 20), vintrel.MaxMemoryError,
         "the candidate memory holds 14564 series (1.0 MiB) during page 1 of 1, above --max-memory 1 MiB:"
         " -r 0.01 is too small; estimate one with -t 0"),
    ]
    for call, kind, message in cases:
        with pytest.raises(kind) as raised:
            call()
        assert str(raised.value) == message
    assert issubclass(vintrel.MaxMemoryError, MemoryError)
    with pytest.raises(FileNotFoundError) as raised:
        vintrel.top_discords(tmp_path / "none", 2)
    assert raised.value.errno == errno.ENOENT


@pytest.mark.parametrize("name", ["rec.txt", "rec.npy"])
def test_a_read_failing_in_the_middle_of_a_recording_is_an_os_error(tmp_path, name):
    # While the search reads the recording, a thread turns each descriptor it
    # reads the file by into a write-only one of the same file: the file is
    # unchanged, its next read fails with EBADF.
    path = os.path.realpath(tmp_path / name)
    x = random_walk(1000000, 4)
    if name.endswith(".npy"):
        np.save(path, x)
    else:
        np.savetxt(path, x, fmt="%.9g")
    writer = os.open(path, os.O_WRONLY)
    done = threading.Event()
    swapped = []

    def reads(fd):
        try:
            if os.readlink(f"/proc/self/fd/{fd}") != path:
                return False
            with open(f"/proc/self/fdinfo/{fd}") as info:
                flags = next(int(line.split()[1], 8) for line in info if line.startswith("flags:"))
            return flags & os.O_ACCMODE == os.O_RDONLY
        except (OSError, StopIteration):
            return False

    def swap():
        while not done.is_set():
            for fd in map(int, os.listdir("/proc/self/fd")):
                if fd != writer and reads(fd):
                    os.dup2(writer, fd)
                    swapped.append(fd)

    thread = threading.Thread(target=swap)
    thread.start()
    try:
        with pytest.raises(OSError) as raised:
            vintrel.top_discords(path, 3, window=128, seed=1, threads=1)
    finally:
        done.set()
        thread.join()
        os.close(writer)
    assert swapped
    assert str(raised.value) == f'cannot read recording "{path}": Bad file descriptor'
    assert raised.value.errno == errno.EBADF
