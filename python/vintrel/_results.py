"""The result objects of the searches: numpy arrays and the run's figures."""
from __future__ import annotations

from typing import Any, NamedTuple, Optional

import numpy as np


class Round(NamedTuple):
    """One round of a top_discords search: the two passes at one range.

    ``outcome`` is ``"exact"`` (the round gave the answer), ``"too few"``
    (fewer than k discords at its range: the next round runs lower) or
    ``"cut"`` (the candidates passed ``max_memory``: the next round runs
    higher). ``discords`` counts the discords proved at its range (0 when
    cut); ``candidates`` the candidate memory after the first pass and
    ``survivors`` the candidates left after the second (of those not proved
    by an earlier round).
    """

    range: float
    outcome: str
    discords: int
    candidates: int
    survivors: int


def _table(columns: list[tuple[str, np.ndarray, str]], limit: int = 10) -> list[str]:
    """Rows of a fixed-width table of the first `limit` entries, one str each."""
    n = len(columns[0][1]) if columns else 0
    shown = min(n, limit)
    cells = []
    for name, values, fmt in columns:
        texts = [format(v, fmt) for v in values[:shown].tolist()]
        width = max([len(name)] + [len(t) for t in texts])
        cells.append((name.rjust(width), [t.rjust(width) for t in texts]))
    lines = ["  " + "  ".join(head for head, _ in cells)]
    for i in range(shown):
        lines.append("  " + "  ".join(col[i] for _, col in cells))
    if n > shown:
        lines.append(f"  ... {n - shown} more")
    return lines


def _pandas():
    try:
        import pandas
    except ImportError as e:  # pandas is optional
        raise ImportError("to_pandas() needs pandas (Debian: apt-get install python3-pandas)") from e
    return pandas


class _Pairs:
    """What Discords and Neighbours share: each series (or window) with its
    nearest neighbour, as numpy arrays, and in window mode both starts."""

    def __init__(self, fields: dict[str, Any], window: Optional[dict]):
        self.index = np.asarray(fields["index"], dtype=np.int64)
        self.distance = np.asarray(fields["distance"], dtype=np.float64)
        self.neighbour = np.asarray(fields["neighbour"], dtype=np.int64)
        self.window = window
        self.skipped = int(fields.get("skipped", 0))
        if window is not None:
            self.start = np.asarray(fields["start"], dtype=np.int64)
            self.neighbour_start = np.asarray(fields["neighbour_start"], dtype=np.int64)
        else:
            self.start = None
            self.neighbour_start = None

    def __len__(self) -> int:
        return len(self.index)

    def __iter__(self):
        """(index, distance, neighbour) of each in turn."""
        return zip(self.index.tolist(), self.distance.tolist(), self.neighbour.tolist())

    def _frame(self):
        pd = _pandas()
        data = {"index": self.index, "distance": self.distance, "neighbour": self.neighbour}
        if self.start is not None:
            data["start"] = self.start
            data["neighbour_start"] = self.neighbour_start
        return pd.DataFrame(data)

    def _rows(self) -> list[str]:
        """The table of the repr: the starts only when they are not the indices."""
        cols = [("index", self.index, "d"), ("distance", self.distance, ".6g"), ("neighbour", self.neighbour, "d")]
        if self.start is not None and self.window["step"] != 1:
            cols += [("start", self.start, "d"), ("neighbour_start", self.neighbour_start, "d")]
        return _table(cols) if len(self) else []


class Discords(_Pairs):
    """Discords of a search, largest nearest-neighbour distance first.

    Attributes
    ----------
    index : numpy.ndarray of int64
        Each discord's series index (row of a 2-D array, global index over
        the pages) or window index (window mode).
    distance : numpy.ndarray of float64
        Its distance to its nearest neighbour (``inf`` when there is no
        other series).
    neighbour : numpy.ndarray of int64
        That nearest neighbour, -1 when there is none.
    start, neighbour_start : numpy.ndarray of int64 or None
        Window mode: the samples where the discord's and the neighbour's
        windows start (``index * step``); None for series.
    range : float
        The range the answer holds at: the given one, or with ``k`` that of
        the last round (every discord is at this range or above).
    rounds : list of Round
        top_discords: its rounds in order; empty for a search at a range.
    run_log, memory_log : list of str
        The lines the command writes to its run log
        (``Output_discorddetector.txt``: each pass's time and the candidate
        memory's size after it) and its memory log (``Output_memory.txt``:
        ``<candidates> <figure>`` per page or block, first pass then second,
        every round).
    values : numpy.ndarray of float32, shape (len, width)
        Each discord's values as compared: the series, or the window
        z-normalised unless ``znorm=False``.
    series : int or None
        Series (or windows) in the data, when known.
    skipped : int
        Window mode: the windows that hold a missing value (NaN, an empty
        field), left out of the search; 0 for series.
    seed : int or None
        The seed the sample was drawn with (given or drawn), None when no
        sample was drawn.
    """

    def __init__(self, fields: dict[str, Any], *, k: Optional[int] = None, window: Optional[dict] = None):
        super().__init__(fields, window)
        self.range = float(fields["range"])
        self.rounds = [Round(*r) for r in fields["rounds"]]
        self.values = np.asarray(fields["values"])
        self.run_log = list(fields.get("run_log", ()))
        self.memory_log = list(fields.get("memory_log", ()))
        self.series = None if fields.get("series") is None else int(fields["series"])
        self.seed = fields.get("seed")
        self.k = k

    def to_pandas(self):
        """The discords as a pandas DataFrame, one row each (needs pandas)."""
        return self._frame()

    def __repr__(self) -> str:
        what = "windows" if self.window is not None else "series"
        if self.k is not None:
            head = f"<vintrel.Discords: top {len(self)}" + (f" (k={self.k})" if len(self) != self.k else "")
        else:
            head = f"<vintrel.Discords: {len(self)} at range {self.range:.6g}"
        if self.series is not None:
            head += f" of {self.series} {what}"
        if self.window is not None:
            head += f" (window {self.window['window']}, step {self.window['step']}, exclusion {self.window['exclusion']})"
        if self.skipped:
            head += f", {self.skipped} skipped for a missing value"
        if self.k is not None:
            head += f", range {self.range:.6g} after {len(self.rounds)} round{'s' if len(self.rounds) != 1 else ''}"
        return "\n".join([head] + self._rows()) + ">"


class RangeEstimate:
    """A range estimated from a random sample (the ``-t 0`` run).

    Attributes
    ----------
    range : float
        The estimate: the largest nearest-neighbour distance within the
        sample. A range for :func:`discords`.
    index : numpy.ndarray of int64
        The sampled series (or windows), by decreasing ``distance``.
    distance : numpy.ndarray of float64
        Each sampled series' distance to its nearest neighbour within the
        sample.
    start : numpy.ndarray of int64 or None
        Window mode: where each sampled window starts.
    series : int
        The size the sample was drawn from: the first ``series`` series (windows).
    skipped : int
        Window mode: the windows that hold a missing value (NaN, an empty
        field), left out of the search; 0 for series.
    seed : int
        The seed the sample was drawn with.
    """

    def __init__(self, fields: dict[str, Any], *, window: Optional[dict] = None):
        self.range = float(fields["range"])
        self.index = np.asarray(fields["index"], dtype=np.int64)
        self.distance = np.asarray(fields["distance"], dtype=np.float64)
        self.window = window
        self.start = self.index * window["step"] if window is not None else None
        self.series = int(fields["series"])
        self.skipped = int(fields.get("skipped", 0))
        self.seed = fields.get("seed")

    def __len__(self) -> int:
        return len(self.index)

    def __float__(self) -> float:
        return self.range

    def to_pandas(self):
        """The sampled distances as a pandas DataFrame (needs pandas)."""
        pd = _pandas()
        data = {"index": self.index, "distance": self.distance}
        if self.start is not None:
            data["start"] = self.start
        return pd.DataFrame(data)

    def __repr__(self) -> str:
        lines = [f"<vintrel.RangeEstimate: range {self.range:.6g} from a sample of {len(self)} of {self.series}"
                 f" {'windows' if self.window is not None else 'series'}, seed {self.seed}"]
        if len(self):
            lines += _table([("index", self.index, "d"), ("distance", self.distance, ".6g")], limit=5)
        return "\n".join(lines) + ">"


class Neighbours(_Pairs):
    """The nearest neighbour of each asked-for series, by increasing index.

    Attributes
    ----------
    index, distance, neighbour : numpy.ndarray
        As in :class:`Discords`; ``neighbour`` -1 and ``distance`` inf when
        there is no other series. Repeated indices count once.
    start, neighbour_start : numpy.ndarray of int64 or None
        Window mode: the windows' starts.
    skipped : int
        Window mode: the windows that hold a missing value (NaN, an empty
        field), left out of the search; 0 for series.
    """

    def __init__(self, fields: dict[str, Any], *, window: Optional[dict] = None):
        super().__init__(fields, window)

    def to_pandas(self):
        """The neighbours as a pandas DataFrame (needs pandas)."""
        return self._frame()

    def __repr__(self) -> str:
        head = f"<vintrel.Neighbours: {len(self)} {'windows' if self.window is not None else 'series'}"
        return "\n".join([head] + self._rows()) + ">"
