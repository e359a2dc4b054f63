"""Shared data of the Python tests: random walks, page folders and the vintrel binary."""
import os
import shutil
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]


def random_walks(rows, width, seed):
    """`rows` random walks of `width` steps, float32."""
    rng = np.random.default_rng(seed)
    return np.cumsum(rng.standard_normal((rows, width)), axis=1).astype(np.float32)


def random_walk(length, seed):
    """One random-walk recording of `length` samples, float64."""
    return np.cumsum(np.random.default_rng(seed).standard_normal(length))


def write_pages(folder, series, pages):
    """Writes `series` (float32 rows) as page files TS0.txt ... of `folder`, split evenly.

    Nine significant digits read back as the same float32, so the pages hold
    exactly the array's values.
    """
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for k, part in enumerate(np.array_split(np.asarray(series, dtype=np.float32), pages)):
        np.savetxt(folder / f"TS{k}.txt", part, fmt="%.9g")
    return folder


@pytest.fixture(scope="session")
def cli():
    """The vintrel binary: $VINTREL_BINARY, else build/vintrel of the clone."""
    given = os.environ.get("VINTREL_BINARY")
    if given:
        if not os.access(given, os.X_OK):
            pytest.fail(f"VINTREL_BINARY={given} is no program")
        return given
    for candidate in (ROOT / "build" / "vintrel", shutil.which("vintrel")):
        if candidate and os.access(candidate, os.X_OK):
            return str(candidate)
    pytest.skip("no vintrel binary: build it (make build) or set VINTREL_BINARY")
