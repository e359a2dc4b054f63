"""vintrel: the exact discords of time series, from numpy arrays or from data too large for memory.

A *discord* is a series whose nearest neighbour (the closest other series, by
Euclidean distance) is far away: the larger that distance, the more unusual
the series. Every answer is exact: what comparing every pair would give, equal
distances to the smaller index.

    >>> import numpy as np, vintrel
    >>> x = np.cumsum(np.random.default_rng(1).standard_normal(100_000))
    >>> top = vintrel.top_discords(x, 3, window=128)   # the 3 most unusual windows
    >>> top.index, top.distance, top.neighbour

What the searches take as ``x``:

- a 2-D array: each row is one series, named by its row;
- a 1-D array: a recording, whose windows of ``window`` samples are the
  series (window i starts at sample i * step; windows are z-normalised unless
  ``znorm=False``; windows whose starts are less than ``exclusion`` samples
  apart are never each other's neighbour; a window holding a NaN is left out);
- a path: a page folder (``TS0.txt``, ``TS1.txt``, ..., one series a line,
  or ``.npy`` pages, as the ``vintrel`` command reads them), read one page at a time so that it may
  be far larger than memory; or a recording file (``.npy``, text, CSV) with
  ``window``, read by one column with ``column=`` when it holds several (a
  CSV, or an ``.npy`` of shape (N, C)). A ``.npy`` array of series can be given as
  ``numpy.load(path, mmap_mode="r")``.

Arrays: a C-contiguous float32 or float64 array is read where it is, not
copied. Any other layout is made contiguous once, and any other dtype
converted once, to float32 (series) or float64 (recordings): a copy the size
of the converted array. The array must not change while a search reads it.
Series are compared in float32, recordings' windows are made in float64.

Every search releases the GIL and runs on all cores (``threads=`` fewer).
Ctrl-C stops it within a second with KeyboardInterrupt; nothing is written
anywhere. Errors: ValueError for bad arguments and bad values in the data
(with where they are), FileNotFoundError / OSError for files, MemoryError when
the search does not fit ``max_memory``, TypeError for arguments of the wrong
type; the messages are those of the ``vintrel`` command. Searches run one at
a time in a process: a second thread's call waits for the first.

The module sets OMP_WAIT_POLICY=PASSIVE for its OpenMP threads, as the
command does, unless OMP_WAIT_POLICY or GOMP_SPINCOUNT is set already: the
threads then sleep between searches instead of spinning.
"""
from __future__ import annotations

import operator
import os
import sys
import warnings
from typing import Callable, NamedTuple, Optional, Sequence, Union

import numpy as np

if "OMP_WAIT_POLICY" not in os.environ and "GOMP_SPINCOUNT" not in os.environ:
    os.environ["OMP_WAIT_POLICY"] = "PASSIVE"

from . import _core  # noqa: E402
from ._core import MaxMemoryError  # noqa: E402
from ._results import Discords, Neighbours, RangeEstimate, Round  # noqa: E402

__version__: str = _core.__version__

__all__ = [
    "top_discords",
    "discords",
    "estimate_range",
    "nearest_neighbours",
    "Discords",
    "RangeEstimate",
    "Neighbours",
    "Round",
    "Progress",
    "VintrelWarning",
    "MaxMemoryError",
    "__version__",
]

PathLike = Union[str, "os.PathLike[str]"]
ArrayOrPath = Union[np.ndarray, Sequence, PathLike]


class VintrelWarning(UserWarning):
    """Something the answer leaves out that the call asked for (fewer discords than k, none at a range)."""


class Progress(NamedTuple):
    """Where a search stands, given to a ``progress`` callable about ten times a second.

    ``phase`` names the pass ("Phase 1", "Round 2  Phase 2", ...); ``done``
    counts its pages (or blocks of windows) read, ``total`` its pages (-1
    for blocks, whose count is known at the end only); ``bytes`` counts the
    bytes read so far in the pass, of ``total_bytes`` (0 when not known).
    """

    phase: str
    done: int
    total: int
    bytes: int
    total_bytes: int

    @property
    def fraction(self) -> Optional[float]:
        """How much of the pass is done, from 0 to 1; None when not known."""
        if self.total_bytes > 0:
            return min(1.0, self.bytes / self.total_bytes)
        if self.total > 0:
            return min(1.0, self.done / self.total)
        return None


_MAX_INT64 = 2**63 - 1


def _whole(name: str, value, low: int, high: int = _MAX_INT64) -> int:
    """`value` as an int from `low` to `high`; TypeError when it is no integer, ValueError out of range."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} needs a whole number: got {value!r}")
    try:
        n = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} needs a whole number: got {value!r}") from None
    if not low <= n <= high:
        raise ValueError(f"{name} needs a whole number from {low} to {high}: got {n}")
    return n


def _real(name: str, value, low: float = 0.0) -> float:
    """`value` as a finite float >= low."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} needs a finite decimal number >= {low:g}: got {value!r}")
    v = float(value)
    if not np.isfinite(v) or v < low:
        raise ValueError(f"{name} needs a finite decimal number >= {low:g}: got {value!r}")
    return v


def _page_count(folder: str) -> int:
    """Page files TS0, TS1, ... (.txt or .npy) of `folder` from 0 on, up to the first missing one."""
    k = 0
    while any(os.path.exists(os.path.join(folder, f"TS{k}{suffix}")) for suffix in (".txt", ".npy")):
        k += 1
    return k


def _array(x, window) -> tuple:
    """The array source of `x`: contiguous, of a dtype the core reads in place (converted once otherwise)."""
    a = x if isinstance(x, np.ndarray) else np.asarray(x)
    if a.dtype.kind == "c":
        raise TypeError(f"x must hold real numbers: got {a.dtype}")
    if a.dtype.kind not in "biuf":
        try:
            a = a.astype(np.float64)
        except (TypeError, ValueError):
            raise TypeError(f"x must hold numbers: got an array of {a.dtype}") from None
    if a.ndim == 1:
        if window is None:
            raise ValueError("a 1-D array is a recording: give window=L, the length of its windows")
        if a.dtype != np.float32:
            a = np.ascontiguousarray(a, dtype=np.float64)
        else:
            a = np.ascontiguousarray(a)
        return ("recording", a)
    if a.ndim == 2:
        if window is not None:
            raise ValueError("window is for a recording (a 1-D array or a recording file):"
                             " the rows of a 2-D array are its series")
        if a.dtype not in (np.float32, np.float64):
            a = a.astype(np.float32)
        return ("series", np.ascontiguousarray(a))
    raise ValueError(f"x must be a 1-D recording or a 2-D array of series (one a row): got {a.ndim} dimensions")


def _source(x, window, pages) -> tuple:
    if isinstance(x, (str, os.PathLike)):
        path = os.fspath(x)
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        if os.path.isdir(path) or window is None:
            if pages is None:
                pages = max(1, _page_count(path))  # none: the core names the missing TS0.txt
            pages = _whole("pages", pages, 1, 2**31 - 1)
            return ("folder", path.rstrip("/") + "/", pages)
        if pages is not None:
            raise ValueError("pages is for a page folder: a recording file is one file")
        return ("file", path)
    if pages is not None:
        raise ValueError("pages is for a page folder: x is an array")
    return _array(x, window)


def _column(opts: dict, column, source: tuple, window) -> None:
    """The column of a CSV or .npy recording (a number from 1, or a CSV header's name) into `opts`, as --column."""
    if column is None:
        return
    if isinstance(column, str):
        if not column:
            raise ValueError("column needs a number from 1 or a name of the recording's header: got ''")
    elif isinstance(column, (bool, np.bool_)) or not isinstance(column, (int, np.integer)):
        raise TypeError(f"column needs a number from 1 or a name of the recording's header: got {column!r}")
    else:
        column = _whole("column", column, 1, 2**31 - 1)
    if source[0] not in ("file", "folder"):
        raise ValueError("column is for a recording file or a page folder: x is an array")
    if window is None:
        raise ValueError("column is an option of window mode: give window=L as well")
    opts["column"] = column


def _options(window, step, exclusion, znorm, threads, max_memory, seed=None) -> tuple[dict, Optional[dict]]:
    opts: dict = {}
    shape = None
    if window is not None:
        window = _whole("window", window, 2)
        step = _whole("step", step, 1)
        exclusion = window if exclusion is None else _whole("exclusion", exclusion, 0)
        if not isinstance(znorm, (bool, np.bool_)):
            raise TypeError(f"znorm needs True or False: got {znorm!r}")
        opts.update(window=window, step=step, exclusion=exclusion, znorm=bool(znorm))
        shape = {"window": window, "step": step, "exclusion": exclusion, "znorm": bool(znorm)}
    else:
        if step != 1 or exclusion is not None or znorm is not True:
            raise ValueError("step, exclusion and znorm are options of window mode: give window=L as well")
    opts["threads"] = 0 if threads is None else _whole("threads", threads, 1, 1024)
    opts["max_memory"] = 0 if max_memory is None else _whole("max_memory", max_memory, 1)
    if seed is not None:
        opts["seed"] = _whole("seed", seed, 0, 2**64 - 1)
    return opts, shape


def _progress(progress) -> Optional[Callable[[Progress], None]]:
    if progress is None or progress is False:
        return None
    if progress is True:
        return _TerminalBar(sys.stderr)
    if not callable(progress):
        raise TypeError(f"progress needs True, False or a callable: got {progress!r}")
    return progress


class _TerminalBar:
    """progress=True: one line on standard error, redrawn in place, cleared at the end of each pass."""

    def __init__(self, stream):
        self.stream = stream
        self.shown = 0

    def __call__(self, p: Progress) -> None:
        line = p.phase
        if p.fraction is not None:
            filled = int(30 * p.fraction)
            line += f"  [{'#' * filled}{'.' * (30 - filled)}] {100 * p.fraction:3.0f}%"
        if p.total > 0:
            line += f"  page {p.done} of {p.total}"
        if p.bytes:
            line += f"  {p.bytes / 1e6:.1f} MB" + (f" of {p.total_bytes / 1e6:.1f} MB" if p.total_bytes else "")
        self.stream.write("\r" + line.ljust(self.shown))
        self.shown = len(line)
        self.stream.flush()

    def close(self) -> None:
        if self.shown:
            self.stream.write("\r" + " " * self.shown + "\r")
            self.stream.flush()
            self.shown = 0


def _call(function, source, opts, progress):
    report = _progress(progress)
    try:
        return function(source, opts, report and (lambda *p: report(Progress(*p))))
    finally:
        if isinstance(report, _TerminalBar):
            report.close()


def _warn_hints(fields: dict) -> None:
    for hint in fields.get("hints", ()):
        warnings.warn(hint, VintrelWarning, stacklevel=3)


def _count(source: tuple, shape: Optional[dict]) -> Optional[int]:
    """Series (windows) of an array source; None for files, unless counted by the search."""
    if source[0] == "series":
        return source[1].shape[0]
    if source[0] == "recording":
        n, length, step = source[1].shape[0], shape["window"], shape["step"]
        return 0 if n < length else (n - length) // step + 1
    return None


def _discords(fields: dict, source: tuple, shape: Optional[dict], k: Optional[int] = None) -> Discords:
    if fields.get("series") is None:
        fields["series"] = _count(source, shape)
    return Discords(fields, k=k, window=shape)


def top_discords(x: ArrayOrPath, k: int, *, window: Optional[int] = None, step: int = 1,
                 exclusion: Optional[int] = None, znorm: bool = True, pages: Optional[int] = None,
                 column: Union[int, str, None] = None, range_hint: Optional[float] = None, threads: Optional[int] = None, seed: Optional[int] = None,
                 max_memory: Optional[int] = None,
                 progress: Union[bool, Callable[[Progress], None], None] = None) -> Discords:
    """The k most unusual series: the k largest nearest-neighbour distances, exactly.

    Parameters
    ----------
    x : array or path
        A 2-D array of series (one a row), a 1-D recording with ``window``, a
        page folder, or a recording file with ``window`` (see ``help(vintrel)``).
    k : int
        How many discords, 1 or more. All series are returned, with a
        VintrelWarning, when there are fewer.
    window : int, optional
        Window mode: the length L (2 or more) of the recording's windows. The
        top k are then k different events: each next one the largest among
        the windows at least ``exclusion`` samples from every one before.
    step : int, default 1
        Window mode: samples between window starts.
    exclusion : int, optional
        Window mode: windows whose starts are less than this apart are no
        neighbours (default ``window``).
    znorm : bool, default True
        Window mode: compare z-normalised windows (False: the plain values).
    pages : int, optional
        A page folder: how many page files to read (default: TS0.txt on, up
        to the first missing one).
    column : int or str, optional
        Window mode, a recording file or page folder: the one column to
        read, by number from 1 or by the name its header line gives, of a
        CSV; by number, of an ``.npy`` array of shape (N, C), which needs
        one when C > 1 (``vintrel --column``). Lines of one value and 1-D
        arrays need none; a 2-D array in memory is never a recording.
    range_hint : float, optional
        The range the first round starts from (default: from a sample); a
        wrong guess costs a round, never a discord.
    threads : int, optional
        Threads to use, 1 to 1024 (default every hardware thread).
    seed : int, optional
        Seeds the sample that gives the first range (default: drawn; the
        result's ``seed`` tells which). The answer never depends on it.
    max_memory : int, optional
        Bound in bytes on the candidate memory and the sample (default half
        the physical memory): a round that passes it runs again higher.
    progress : bool or callable, optional
        True shows a progress line on standard error; a callable is called
        with a :class:`Progress` about ten times a second, on the calling
        thread (an exception it raises stops the search).

    Returns
    -------
    Discords
        ``index``, ``distance``, ``neighbour`` (numpy arrays, largest distance
        first), ``range``, ``rounds`` and the run's figures.

    Raises
    ------
    ValueError, FileNotFoundError, OSError, MemoryError, TypeError
        See ``help(vintrel)``.
    """
    k = _whole("k", k, 1)
    source = _source(x, window, pages)
    opts, shape = _options(window, step, exclusion, znorm, threads, max_memory, seed)
    _column(opts, column, source, window)
    opts["k"] = k
    if range_hint is not None:
        opts["range_hint"] = _real("range_hint", range_hint)
    fields = _call(_core.top_discords, source, opts, progress)
    _warn_hints(fields)
    return _discords(fields, source, shape, k)


def discords(x: ArrayOrPath, r: float, *, window: Optional[int] = None, step: int = 1,
             exclusion: Optional[int] = None, znorm: bool = True, pages: Optional[int] = None,
             column: Union[int, str, None] = None, threads: Optional[int] = None, max_memory: Optional[int] = None,
             progress: Union[bool, Callable[[Progress], None], None] = None) -> Discords:
    """Every discord at range r: each series whose nearest neighbour is at distance r or more.

    Two passes over the data (``vintrel -t 1 -r r``). In window mode the
    discords are different events, chosen largest first, each at least
    ``exclusion`` samples from every one chosen before. See
    :func:`top_discords` for the parameters; :func:`estimate_range` gives a
    starting r.

    Returns
    -------
    Discords
        Every discord, largest distance first (empty, with a VintrelWarning,
        when none is at r).

    Raises
    ------
    ValueError, FileNotFoundError, OSError, MemoryError, TypeError
        MemoryError when the candidate memory at r passes ``max_memory``: r is
        too small.
    """
    r = _real("r", r)
    source = _source(x, window, pages)
    opts, shape = _options(window, step, exclusion, znorm, threads, max_memory)
    _column(opts, column, source, window)
    opts["range"] = r
    fields = _call(_core.discords, source, opts, progress)
    _warn_hints(fields)
    found = _discords(fields, source, shape)
    if not len(found):
        warnings.warn(f"no discord at range {r:.6g}: ask for the most unusual series with top_discords(x, k),"
                      " or give a smaller r", VintrelWarning, stacklevel=2)
    return found


def estimate_range(x: ArrayOrPath, sample_size: int, *, size: Optional[int] = None,
                   window: Optional[int] = None, step: int = 1, exclusion: Optional[int] = None,
                   znorm: bool = True, pages: Optional[int] = None, column: Union[int, str, None] = None,
                   threads: Optional[int] = None, seed: Optional[int] = None, max_memory: Optional[int] = None,
                   progress: Union[bool, Callable[[Progress], None], None] = None) -> RangeEstimate:
    """A range for :func:`discords` from a random sample (``vintrel -t 0``).

    Draws ``sample_size`` distinct series (windows) among the first ``size``
    (default all of an array; needed for a path), gives each its nearest-neighbour distance within
    the sample and takes the largest. When a discord is in the sample the
    estimate is its distance: look at the first values of ``distance`` and
    take one from below a gap. Other parameters as in :func:`top_discords`.

    Returns
    -------
    RangeEstimate
        ``range``, the sampled ``index`` and ``distance`` (largest first),
        ``seed``.
    """
    sample_size = _whole("sample_size", sample_size, 2, 2**53)
    source = _source(x, window, pages)
    opts, shape = _options(window, step, exclusion, znorm, threads, max_memory, seed)
    _column(opts, column, source, window)
    opts["sample_size"] = sample_size
    if size is not None:
        opts["size"] = _whole("size", size, sample_size, 2**53)
    elif source[0] in ("folder", "file"):
        raise ValueError("size is needed for a path: the number of series (windows) to draw the sample from")
    count = _count(source, shape)
    if count is not None:
        what = "windows" if shape is not None else "series"
        drawn = opts.get("size", count)
        if drawn > count:
            raise ValueError(f"size {drawn} is more than the {count} {what} of x")
        if sample_size > count:
            raise ValueError(f"sample_size {sample_size} is more than the {count} {what} of x")
    fields = _call(_core.estimate_range, source, opts, progress)
    fields["series"] = opts["size"] if size is not None else _count(source, shape)
    return RangeEstimate(fields, window=shape)


def nearest_neighbours(x: ArrayOrPath, indices, *, window: Optional[int] = None, step: int = 1,
                       exclusion: Optional[int] = None, znorm: bool = True, pages: Optional[int] = None,
                       column: Union[int, str, None] = None, threads: Optional[int] = None, max_memory: Optional[int] = None,
                       progress: Union[bool, Callable[[Progress], None], None] = None) -> Neighbours:
    """The nearest neighbour of each listed series (``vintrel -t 2``).

    ``indices`` are series (window) indices, any order, repeats counting
    once; the result is by increasing index. Never a series' own index; in
    window mode never a window within ``exclusion``. Other parameters as in
    :func:`top_discords`.
    """
    idx = np.asarray(indices)
    if idx.ndim == 0:
        idx = idx.reshape(1)
    if idx.ndim != 1 or (idx.size and idx.dtype.kind not in "iu"):
        raise TypeError(f"indices needs a sequence of whole numbers: got {np.asarray(indices).dtype} "
                        f"of {idx.ndim} dimensions")
    if idx.size and (idx.min() < 0 or (idx.dtype.kind == "u" and idx.max() > _MAX_INT64)):
        raise ValueError(f"indices must be >= 0: got {int(idx.min())}")
    source = _source(x, window, pages)
    opts, shape = _options(window, step, exclusion, znorm, threads, max_memory)
    _column(opts, column, source, window)
    opts["indices"] = np.ascontiguousarray(idx, dtype=np.int64)
    fields = _call(_core.nearest_neighbours, source, opts, progress)
    return Neighbours(fields, window=shape)
