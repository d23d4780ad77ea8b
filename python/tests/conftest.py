"""What the tests compare with: one call of the library per series, made here
through ctypes, and the bundled prices."""
import csv
import ctypes
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import hann

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
PRICES_CSV = REPOSITORY / "examples" / "eu-stock-markets.csv"


def _library_hann():
    function = ctypes.CDLL(str(hann.library_path())).Hann
    function.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
    function.restype = None
    return function


_HANN = _library_hann()


def one_call(series, length):
    """The library's output for one float32 series, NaN where it writes nothing."""
    series = np.ascontiguousarray(series, dtype=np.float32)
    output = np.full(series.shape, np.nan, dtype=np.float32)
    _HANN(series.ctypes.data, length, series.size, output.ctypes.data)
    return output


def assert_same_bits(actual, expected):
    actual, expected = np.asarray(actual, dtype=np.float32), np.asarray(expected, dtype=np.float32)
    assert actual.shape == expected.shape
    mismatch = np.flatnonzero(actual.view(np.uint32).ravel() != expected.view(np.uint32).ravel())
    assert mismatch.size == 0, f"{mismatch.size} outputs differ, the first at flat index {mismatch[:1]}"


def read_columns(path=PRICES_CSV):
    with open(path, newline="") as file:
        rows = list(csv.DictReader(file))
    return {name: [row[name] for row in rows] for name in rows[0]}


@pytest.fixture(scope="session")
def prices():
    """The bundled closes, one column per index: (1860, 4) float32."""
    columns = read_columns()
    return np.array([[float(v) for v in columns[name]] for name in ("DAX", "SMI", "CAC", "FTSE")],
                    dtype=np.float32).T


@pytest.fixture(scope="session")
def ftse(prices):
    return np.ascontiguousarray(prices[:, 3])


def type_check(script, folder):
    """mypy on a user's `script`, run in `folder` as a user runs it: (the
    types it reveals, its error lines, its whole output)."""
    (folder / "user.py").write_text(script)
    run = subprocess.run([sys.executable, "-m", "mypy", "--no-error-summary", "--cache-dir", str(folder / "cache"),
                          "user.py"], cwd=folder, capture_output=True, text=True)
    revealed = [line.split("Revealed type is ")[1].strip('"') for line in run.stdout.splitlines() if "Revealed" in line]
    return revealed, [line for line in run.stdout.splitlines() if ": error:" in line], run.stdout
