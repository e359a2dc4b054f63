"""The searches against the brute force, on arrays of every kind, page folders and recording files."""
import warnings

import numpy as np
import pytest

import brute
import vintrel
from conftest import random_walk, random_walks, write_pages


def assert_found(result, index, distance, neighbour, rtol=1e-5):
    np.testing.assert_array_equal(result.index, index)
    np.testing.assert_allclose(result.distance, distance, rtol=rtol, atol=1e-6)
    np.testing.assert_array_equal(result.neighbour, neighbour)


def between(distances, rank):
    """A range halfway between the rank-th largest distinct distance and the next one."""
    d = np.unique(distances[np.isfinite(distances)])[::-1]
    return float((d[rank] + d[rank + 1]) / 2)


def integer_walks_with_ties():
    """Integer random walks (every sum exact in float) with a planted pair, each the other's neighbour at 25."""
    rng = np.random.default_rng(7)
    s = np.cumsum(rng.integers(-1, 2, (160, 24)), axis=1).astype(np.float32)
    s[60] = 200
    s[100] = 200
    s[100, 5] += 25
    s[130] = s[20]  # a duplicate: distance 0
    return s


SERIES = {
    "random walks": lambda: random_walks(300, 32, 1),
    "float64": lambda: random_walks(300, 32, 2).astype(np.float64),
    "Fortran order": lambda: np.asfortranarray(random_walks(200, 40, 4)),
    "strided": lambda: random_walks(200, 80, 5)[:, ::2],
    "integer ties": integer_walks_with_ties,
    "int64 values": lambda: np.random.default_rng(6).integers(-4, 5, (150, 12)),
}


@pytest.mark.parametrize("name", SERIES)
def test_series_searches_match_the_brute_force(name):
    x = SERIES[name]()
    values = np.asarray(x, dtype=np.float32)
    dist, nn = brute.neighbours(values)

    top = vintrel.top_discords(x, 7, seed=3)
    assert_found(top, *brute.top_series(values, 7))
    assert top.series == len(values)
    assert top.range <= top.distance[-1] and top.rounds

    r = between(dist, 9)
    found = vintrel.discords(x, r)
    assert_found(found, *brute.range_series(values, r))
    assert found.range == r

    asked = [len(values) - 1, 0, 17, 17, 5]
    got = vintrel.nearest_neighbours(x, asked)
    want = np.unique(asked)
    assert_found(got, want, dist[want], nn[want])


def test_planted_ties_come_out_by_index():
    top = vintrel.top_discords(integer_walks_with_ties(), 2)
    np.testing.assert_array_equal(top.index, [60, 100])
    np.testing.assert_array_equal(top.distance, [25.0, 25.0])
    np.testing.assert_array_equal(top.neighbour, [100, 60])


def recording_with(change):
    x = random_walk(2400, 11)
    change(x)
    return x


def nan_gaps(x):
    x[500:512] = np.nan
    x[1700] = np.nan


def flat_stretch(x):
    x[1000:1120] = 3.0


WINDOWS = {
    "random walk": (lambda: random_walk(2400, 10), dict(window=40)),
    "step 3": (lambda: random_walk(2400, 10), dict(window=40, step=3)),
    "exclusion 10": (lambda: random_walk(2400, 10), dict(window=40, exclusion=10)),
    "exclusion 0": (lambda: random_walk(1200, 12), dict(window=30, exclusion=0)),
    "plain values": (lambda: random_walk(2400, 10), dict(window=40, znorm=False)),
    "float32": (lambda: random_walk(2400, 13).astype(np.float32), dict(window=40)),
    "NaN gaps": (lambda: recording_with(nan_gaps), dict(window=40)),
    "flat windows": (lambda: recording_with(flat_stretch), dict(window=40)),
    "non-contiguous": (lambda: random_walk(4800, 14)[::2], dict(window=40)),
    "list": (lambda: random_walk(900, 15).tolist(), dict(window=25)),
}


@pytest.mark.parametrize("name", WINDOWS)
def test_window_searches_match_the_brute_force(name):
    make, kw = WINDOWS[name]
    x = make()
    length, step = kw["window"], kw.get("step", 1)
    w, ok = brute.windows(np.asarray(x, dtype=np.float64), length, step, kw.get("znorm", True))
    zone = brute.zone_of(length, step, kw.get("exclusion"))
    dist, nn = brute.neighbours(w, ok, zone)

    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        top = vintrel.top_discords(x, 3, seed=5, **kw)
    gaps = np.count_nonzero(~ok)
    assert [str(w.message) for w in told] == (
        [f"{gaps} of {len(ok)} windows hold a missing value and are skipped"] if gaps else [])
    index, distance, neighbour = brute.top_windows(x, length, 3, step, kw.get("exclusion"), kw.get("znorm", True))
    assert_found(top, index, distance, neighbour, rtol=1e-4)
    np.testing.assert_array_equal(top.start, index * step)
    np.testing.assert_array_equal(top.neighbour_start, neighbour * step)

    r = between(dist[ok], 30)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vintrel.VintrelWarning)
        found = vintrel.discords(x, r, **kw)
        got = vintrel.nearest_neighbours(x, np.flatnonzero(ok)[[0, 7, -1]], **kw)
    assert_found(found, *brute.range_windows(x, length, r, step, kw.get("exclusion"), kw.get("znorm", True)),
                 rtol=1e-4)

    asked = np.flatnonzero(ok)[[0, 7, -1]]
    assert_found(got, asked, dist[asked], nn[asked], rtol=1e-4)


def test_flat_windows_are_at_zero_from_each_other_and_sqrt_l_from_the_rest():
    x = recording_with(flat_stretch)  # windows 1000 .. 1080 are flat
    got = vintrel.nearest_neighbours(x, [1000, 1060], window=40)
    np.testing.assert_array_equal(got.distance, [0.0, 0.0])
    np.testing.assert_array_equal(got.neighbour, [1040, 1000])
    x = np.r_[np.zeros(100), random_walk(200, 3)]
    got = vintrel.nearest_neighbours(x, [0], window=20, exclusion=100)
    np.testing.assert_allclose(got.distance, [np.sqrt(20)], rtol=1e-6)


def test_a_page_folder_gives_what_its_array_gives(tmp_path):
    s = random_walks(500, 48, 21)
    folder = write_pages(tmp_path / "db", s, 3)
    for path in (folder, str(folder), str(folder) + "/"):
        on_pages = vintrel.top_discords(path, 6, seed=1)
        in_memory = vintrel.top_discords(s, 6, seed=1)
        np.testing.assert_array_equal(on_pages.index, in_memory.index)
        np.testing.assert_array_equal(on_pages.distance, in_memory.distance)
        np.testing.assert_array_equal(on_pages.neighbour, in_memory.neighbour)
    first_two = np.vstack(np.array_split(s, 3)[:2])
    assert_found(vintrel.top_discords(folder, 6, pages=2), *brute.top_series(first_two, 6))
    r = between(brute.neighbours(s)[0], 5)
    assert_found(vintrel.discords(folder, r), *brute.range_series(s, r))
    np.testing.assert_array_equal(vintrel.nearest_neighbours(folder, [3, 499]).neighbour,
                                  brute.neighbours(s)[1][[3, 499]])


def test_recording_files_give_what_their_array_gives(tmp_path):
    x = recording_with(nan_gaps)
    np.save(tmp_path / "rec.npy", x)
    np.savetxt(tmp_path / "rec.txt", x, fmt="%.17g")
    np.savetxt(tmp_path / "rec.csv", x, fmt="%.17g", header="value", comments="")  # a header line, then one column
    skipped = "91 of 2361 windows hold a missing value and are skipped"
    with pytest.warns(vintrel.VintrelWarning, match=skipped):
        in_memory = vintrel.top_discords(x, 3, window=40)
    with pytest.warns(vintrel.VintrelWarning, match=skipped):
        as_floats = vintrel.top_discords(x.astype(np.float32), 3, window=40)  # a text's values are read as float32
    for name, same in (("rec.npy", in_memory), ("rec.txt", as_floats), ("rec.csv", as_floats)):
        with pytest.warns(vintrel.VintrelWarning, match=skipped):
            from_file = vintrel.top_discords(tmp_path / name, 3, window=40)
        np.testing.assert_array_equal(from_file.index, same.index)
        np.testing.assert_array_equal(from_file.distance, same.distance)
    pages = tmp_path / "pages"
    pages.mkdir()
    for k, part in enumerate(np.array_split(x, 2)):
        np.savetxt(pages / f"TS{k}.txt", part, fmt="%.17g")
    with pytest.warns(vintrel.VintrelWarning, match=skipped):
        np.testing.assert_array_equal(vintrel.top_discords(pages, 3, window=40).distance, as_floats.distance)


def test_estimate_range_is_the_largest_distance_within_the_sample():
    s = random_walks(400, 32, 8)
    whole = vintrel.estimate_range(s, 400, seed=2)
    dist, _ = brute.neighbours(s)
    np.testing.assert_allclose(whole.range, dist.max(), rtol=1e-5)
    np.testing.assert_array_equal(np.sort(whole.index), np.arange(400))
    np.testing.assert_allclose(whole.distance, dist[whole.index], rtol=1e-5)
    assert np.all(np.diff(whole.distance) <= 0)

    part = vintrel.estimate_range(s, 60, size=300, seed=2)
    assert len(np.unique(part.index)) == 60 and part.index.max() < 300 and part.seed == 2
    within, _ = brute.neighbours(s[part.index])
    np.testing.assert_allclose(part.distance, within, rtol=1e-5)
    np.testing.assert_allclose(part.range, within.max(), rtol=1e-5)
    again = vintrel.estimate_range(s, 60, size=300, seed=2)
    np.testing.assert_array_equal(again.index, part.index)

    x = random_walk(3000, 4)
    windows = vintrel.estimate_range(x, 100, window=50, seed=9)
    w, ok = brute.windows(x, 50)
    within, _ = brute.neighbours(w[windows.index], zone=1)
    assert windows.series == 2951 and len(windows) == 100
    np.testing.assert_array_equal(windows.start, windows.index)


def test_fewer_series_than_k_gives_all_of_them_with_a_warning():
    s = random_walks(5, 16, 3)
    with pytest.warns(vintrel.VintrelWarning, match="asks for more series than the 5"):
        top = vintrel.top_discords(s, 9)
    assert_found(top, *brute.top_series(s, 5))


def test_no_discord_at_a_large_range_is_an_empty_result_with_a_warning():
    with pytest.warns(vintrel.VintrelWarning, match="no discord at range 1000"):
        found = vintrel.discords(random_walks(50, 16, 3), 1000.0)
    assert len(found) == 0 and found.index.dtype == np.int64


@pytest.mark.parametrize("threads", [1, 3])
def test_the_thread_count_changes_nothing(threads):
    s = random_walks(2000, 64, 30)
    a = vintrel.top_discords(s, 5, threads=threads)
    b = vintrel.top_discords(s, 5)
    np.testing.assert_array_equal(a.index, b.index)
    np.testing.assert_array_equal(a.distance, b.distance)
