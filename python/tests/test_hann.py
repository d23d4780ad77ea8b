"""The Python module against the C library: the same bits on the bundled real
data, the NaN warm-up, `out`, pandas, and each kind of bad argument."""
import csv
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import hann

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
PRICES_CSV = REPOSITORY / "examples" / "eu-stock-markets.csv"
HANN_SMOOTH = pathlib.Path(os.environ.get("HANN_SMOOTH", REPOSITORY / "build" / "native" / "hann-smooth"))


def read_column(path, column):
    with open(path, newline="") as file:
        return [row[column] for row in csv.DictReader(file)]


@pytest.fixture(scope="module")
def ftse():
    return np.array([float(value) for value in read_column(PRICES_CSV, "FTSE")], dtype=np.float32)


@pytest.mark.parametrize("column", ["DAX", "FTSE"])
@pytest.mark.parametrize("length", [1, 10, 14, 40, 200])
def test_same_bits_as_the_c_host_on_real_prices(column, length):
    """hann-smooth prints each float in its shortest exact form, so parsing it
    back gives the library's bits."""
    run = subprocess.run([str(HANN_SMOOTH), "--length", str(length), "--column", column, str(PRICES_CSV)],
                         check=True, capture_output=True, text=True)
    rows = list(csv.DictReader(run.stdout.splitlines()))
    expected = np.array([float(row["hann"]) if row["hann"] else np.nan for row in rows], dtype=np.float32)
    prices = np.array([float(row[column]) for row in rows], dtype=np.float32)
    actual = hann.smooth(prices, length)
    assert actual.dtype == np.float32
    assert np.array_equal(actual.view(np.uint32), expected.view(np.uint32))


def test_warm_up_is_nan_and_the_rest_is_written(ftse):
    result = hann.smooth(ftse, 40)
    assert np.isnan(result[:41]).all()
    assert np.isfinite(result[41:]).all()
    # the two-sample lag: a step in the input shows two places later
    step = np.r_[np.zeros(10), np.ones(10)].astype(np.float32)
    assert hann.smooth(step, 1)[10:13].tolist() == [0.0, 0.0, 1.0]


def test_out_is_written_in_place_and_its_warm_up_left_as_it_was(ftse):
    sentinel = np.float32(-123.25)
    out = np.full(ftse.shape, sentinel, dtype=np.float32)
    returned = hann.smooth(ftse, 10, out=out)
    assert returned is out
    assert (out[:11].view(np.uint32) == sentinel.view(np.uint32)).all()
    assert np.array_equal(out[11:], hann.smooth(ftse, 10)[11:])
    # out may be the input itself
    prices = ftse.copy()
    hann.smooth(prices, 10, out=prices)
    assert np.array_equal(prices[11:], out[11:])
    assert np.array_equal(prices[:11], ftse[:11])


def test_any_one_dimensional_array_like_is_taken_as_float32(ftse):
    expected = hann.smooth(ftse, 14)
    for values in (ftse.astype(np.float64), ftse.tolist(), tuple(ftse.tolist())):
        assert np.array_equal(hann.smooth(values, 14), expected, equal_nan=True)
    assert np.array_equal(hann.smooth(ftse, np.int64(14)), expected, equal_nan=True)
    assert hann.smooth([], 3).shape == (0,)
    assert hann.smooth([1.0, 2.0, 3.0], -1).tolist()[0] == 0.0


def test_pandas_series_round_trip(ftse):
    pandas = pytest.importorskip("pandas")
    dates = pandas.bdate_range("1991-07-01", periods=ftse.size)
    series = pandas.Series(ftse, index=dates, name="FTSE")
    result = hann.smooth(series, 10)
    assert isinstance(result, pandas.Series)
    assert result.index.equals(series.index)
    assert result.name == "FTSE"
    assert np.array_equal(result.to_numpy(), hann.smooth(ftse, 10), equal_nan=True)


@pytest.mark.parametrize("length", [2.5, "14", None, True, np.float32(3)])
def test_a_length_that_is_not_an_integer_is_a_type_error(ftse, length):
    with pytest.raises(TypeError, match="length"):
        hann.smooth(ftse, length)


@pytest.mark.parametrize("length", [2**31, -(2**31) - 1])
def test_a_length_beyond_32_bits_is_a_value_error(ftse, length):
    with pytest.raises(ValueError, match="length"):
        hann.smooth(ftse, length)


def test_values_that_are_not_one_dimensional_are_a_value_error():
    with pytest.raises(ValueError, match="values"):
        hann.smooth(np.zeros((3, 4), dtype=np.float32), 2)
    with pytest.raises(ValueError, match="values"):
        hann.smooth(np.float32(1.0), 2)


@pytest.mark.parametrize("out", [
    np.zeros(5, dtype=np.float32),                  # wrong size
    np.zeros(1860, dtype=np.float64),               # wrong dtype
    np.zeros((1860, 1), dtype=np.float32),          # wrong shape
    np.zeros(3720, dtype=np.float32)[::2],          # not contiguous
    [0.0] * 1860,                                   # not an array
])
def test_an_unsuitable_out_is_a_value_error(ftse, out):
    with pytest.raises(ValueError, match="out"):
        hann.smooth(ftse, 10, out=out)


def test_a_missing_library_names_every_path_it_tried(tmp_path):
    missing = tmp_path / "no-such-libhann.so"
    run = subprocess.run([sys.executable, "-c", "import hann; hann.smooth([1, 2, 3, 4], 1)"],
                         env={**os.environ, "HANN_LIBRARY": str(missing)}, capture_output=True, text=True)
    assert run.returncode != 0
    assert "FileNotFoundError" in run.stderr and str(missing) in run.stderr


def test_the_module_calls_the_library_it_reports():
    path = hann.library_path()
    assert path.is_file() and path.name.startswith(("libhann", "hann"))
