"""The module and the vintrel command give the same answers on the same data."""
import re
import warnings
import subprocess

import numpy as np
import pytest

import vintrel
from conftest import random_walk, random_walks, write_pages


def run(cli, *args):
    done = subprocess.run([cli, *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


def report(path):
    """The rows of a report file, split at blanks and tabs."""
    return [line.split() for line in path.read_text().splitlines()]


def assert_as_reported(result, rows, starts=False):
    assert len(result) == len(rows)
    np.testing.assert_array_equal(result.index, [int(r[0]) for r in rows])
    np.testing.assert_allclose(result.distance, [float(r[1]) for r in rows], rtol=5e-6)
    np.testing.assert_array_equal(result.neighbour, [int(r[2]) for r in rows])
    if starts:
        np.testing.assert_array_equal(result.start, [int(r[3]) for r in rows])
        np.testing.assert_array_equal(result.neighbour_start, [int(r[4]) for r in rows])


@pytest.fixture(scope="module")
def database(tmp_path_factory):
    s = random_walks(3000, 64, 41)
    s[1234, 20:30] += 6  # an anomaly
    return s, write_pages(tmp_path_factory.mktemp("cli") / "db", s, 4)


def test_top_discords_as_the_command(cli, database):
    s, folder = database
    run(cli, "-t", 1, "-f", f"{folder}/", "-p", 4, "--top", 8, "--seed", 3)
    rows = report(folder / "Output_discordinds_dists.txt")
    memory_log = (folder / "Output_memory.txt").read_text().splitlines()
    run_log = [re.sub(r"[0-9.]+sec\.$", "<s>sec.", line)
               for line in (folder / "Output_discorddetector.txt").read_text().splitlines()]
    for x in (folder, s):
        top = vintrel.top_discords(x, 8, seed=3)
        assert_as_reported(top, rows)
        if x is folder:  # its lines are per page
            assert top.memory_log == memory_log
        assert [re.sub(r"[0-9.]+sec\.$", "<s>sec.", line) for line in top.run_log] == run_log


def test_discords_at_a_range_as_the_command(cli, database):
    s, folder = database
    r = float(vintrel.top_discords(s, 20).distance[-1]) * 0.99
    run(cli, "-t", 1, "-f", f"{folder}/", "-p", 4, "-r", f"{r:.9g}")
    rows = report(folder / "Output_discordinds_dists.txt")
    assert len(rows) >= 20
    assert_as_reported(vintrel.discords(folder, float(f"{r:.9g}")), rows)
    assert_as_reported(vintrel.discords(s, float(f"{r:.9g}")), rows)


def test_window_mode_as_the_command(cli, tmp_path):
    x = random_walk(20000, 8)
    x[7000:7010] = np.nan
    np.save(tmp_path / "rec.npy", x)
    run(cli, "-t", 1, "-f", f"{tmp_path}/", "--window", 100, "--step", 2, "--recording", tmp_path / "rec.npy",
        "--top", 4, "--seed", 1)
    rows = report(tmp_path / "Output_discordinds_dists.txt")
    for source in (x, tmp_path / "rec.npy"):
        with pytest.warns(vintrel.VintrelWarning, match="54 of 9951 windows hold a missing value and are skipped"):
            assert_as_reported(vintrel.top_discords(source, 4, window=100, step=2, seed=1), rows, starts=True)


def test_estimate_range_as_the_command(cli, database):
    s, folder = database
    out = run(cli, "-t", 0, "-f", f"{folder}/", "-p", 4, "-n", 3000, "-z", 200, "--seed", 5).stdout
    rows = report(folder / "Output_thresholdestimator1.txt")
    threshold = float(out.splitlines()[-1].removeprefix("Threshold = "))
    for x in (folder, s):
        got = vintrel.estimate_range(x, 200, size=3000, seed=5)
        np.testing.assert_array_equal(got.index, [int(r[0]) for r in rows])
        np.testing.assert_allclose(got.distance, [float(r[1]) for r in rows], rtol=5e-6)
        np.testing.assert_allclose(got.range, threshold, rtol=5e-6)


def test_nearest_neighbours_as_the_command(cli, database):
    s, folder = database
    asked = [2999, 0, 1234, 77, 77]
    (folder / "Output_indsNND.txt").write_text("".join(f"{i}\n" for i in asked))
    run(cli, "-t", 2, "-f", f"{folder}/", "-p", 4)
    rows = report(folder / "Output_indsNND_out.txt")[1:]  # after the time line
    for x in (folder, s):
        assert_as_reported(vintrel.nearest_neighbours(x, asked), rows)


def test_the_readmes_ecg_example_gives_what_the_readme_shows(cli, tmp_path):
    misc = pytest.importorskip("scipy.misc")
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        ecg = misc.electrocardiogram()
    top = vintrel.top_discords(ecg, 3, window=360)
    table = repr(top).splitlines()[2:]
    assert [line.rstrip(">").split() for line in table] == [
        ["7023", "16.9733", "66504"], ["35557", "16.4568", "6427"], ["4508", "16.1075", "49726"]]
    assert str(top.start / 360) == "[19.50833333 98.76944444 12.52222222]"
    np.save(tmp_path / "ecg.npy", ecg)
    run(cli, "-t", 1, "-f", f"{tmp_path}/", "--recording", tmp_path / "ecg.npy", "--window", 360, "--top", 3)
    assert_as_reported(top, report(tmp_path / "Output_discordinds_dists.txt"), starts=True)


@pytest.fixture(scope="module")
def csv_recording(tmp_path_factory):
    """A CSV recording with a header, of two walks; the second has a gap of empty fields."""
    folder = tmp_path_factory.mktemp("csv")
    ecg, resp = random_walk(6000, 11), random_walk(6000, 12)
    resp[2500:2512] = np.nan
    lines = ["time,ecg,resp"] + [f"{i},{a:.7g}," + ("" if np.isnan(b) else f"{b:.7g}")
                                 for i, (a, b) in enumerate(zip(ecg, resp))]
    (folder / "rec.csv").write_text("\n".join(lines) + "\n")
    return folder, folder / "rec.csv", resp


@pytest.mark.parametrize("dtype, order", [(np.float32, "C"), (np.float64, "C"), (np.float64, "F")])
def test_an_npy_column_as_the_command(cli, tmp_path, dtype, order):
    """column= on an .npy recording of three walks reads the column --column does."""
    x = np.asarray(np.stack([random_walk(5000, s) for s in (21, 22, 23)], axis=1), dtype=dtype, order=order)
    x[1800:1810, 1] = np.nan
    path = tmp_path / "rec.npy"
    np.save(path, x)
    run(cli, "-t", 1, "-f", f"{tmp_path}/", "--recording", path, "--window", 64, "--column", 2, "--top", 3,
        "--seed", 2)
    rows = report(tmp_path / "Output_discordinds_dists.txt")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vintrel.VintrelWarning)
        top = vintrel.top_discords(path, 3, window=64, column=2, seed=2)
        in_memory = vintrel.top_discords(np.ascontiguousarray(x[:, 1]), 3, window=64, seed=2)
    assert_as_reported(top, rows, starts=True)
    np.testing.assert_array_equal(top.index, in_memory.index)
    np.testing.assert_array_equal(top.distance, in_memory.distance)
    assert top.skipped == windows_with_a_gap(x[:, 1], 64) > 0


def windows_with_a_gap(x, window):
    gaps = np.isnan(x).astype(np.int64)
    held = np.convolve(gaps, np.ones(window, dtype=np.int64), mode="valid")
    return int(np.count_nonzero(held))


@pytest.mark.parametrize("column, name", [(3, "resp"), (2, "ecg")])
def test_a_csv_column_as_the_command(cli, csv_recording, column, name):
    folder, path, resp = csv_recording
    skipped = windows_with_a_gap(resp, 64) if name == "resp" else 0
    assert (skipped > 0) == (name == "resp")
    run(cli, "-t", 1, "-f", f"{folder}/", "--recording", path, "--window", 64, "--column", column, "--top", 4,
        "--seed", 2)
    rows = report(folder / "Output_discordinds_dists.txt")
    asked = [0, 2400, 5936]
    (folder / "Output_indsNND.txt").write_text("".join(f"{i}\n" for i in asked))
    run(cli, "-t", 2, "-f", f"{folder}/", "--recording", path, "--window", 64, "--column", name)
    listed = report(folder / "Output_indsNND_out.txt")[1:]
    for chosen in (column, name):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", vintrel.VintrelWarning)
            top = vintrel.top_discords(path, 4, window=64, column=chosen, seed=2)
            found = vintrel.discords(path, float(top.distance[-1]) * 0.999, window=64, column=chosen)
            near = vintrel.nearest_neighbours(path, asked, window=64, column=chosen)
            estimate = vintrel.estimate_range(path, 50, size=5937, window=64, column=chosen, seed=1)
        assert_as_reported(top, rows, starts=True)
        assert_as_reported(near, listed, starts=True)
        np.testing.assert_array_equal(found.index[:4], top.index)
        assert (top.skipped, found.skipped, near.skipped, estimate.skipped) == (skipped,) * 4
