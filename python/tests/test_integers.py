"""Integers too wide for a double are rounded once, from the value to the
nearest float32, on every path, as hann-smooth rounds the same digits: a
value rounded to float64 first can land on a float32 midpoint and then go to
the even neighbour, the wrong one."""
import csv
import os
import pathlib
import subprocess

import numpy as np
import pytest

import hann
from conftest import REPOSITORY, assert_same_bits

pd = pytest.importorskip("pandas")
HANN_SMOOTH = pathlib.Path(os.environ.get("HANN_SMOOTH", REPOSITORY / "build" / "native" / "hann-smooth"))


def near_midpoints(exponents, signs, seed=41):
    """Integers one below, at and one above the midpoint between two float32
    neighbours in [2**e, 2**(e+1)): above 2**53, where float64 cannot hold
    them and its rounding moves the ones beside a midpoint onto it."""
    rng = np.random.default_rng(seed)
    values = []
    for exponent in exponents:
        for _ in range(3):
            mantissa = (1 << 23) + int(rng.integers(0, 1 << 23))
            midpoint = (mantissa << (exponent - 23)) + (1 << (exponent - 24))
            values += [sign * (midpoint + step) for sign in signs for step in (-1, 0, 1)]
    return values


SIGNED = [2**60 + 2**36 + 1] + near_midpoints((54, 57, 60, 62), (1, -1))
UNSIGNED = near_midpoints((54, 61, 63), (1,))


def by_hann_smooth(digits, length, tmp_path):
    """hann-smooth's output on a column of these digits (None: an empty cell,
    read as NaN), each output in its shortest exact form parsed back."""
    path = tmp_path / "integers.csv"
    path.write_text("v,row\n" + "".join(f"{'' if value is None else value},{row}\n" for row, value in enumerate(digits)))
    run = subprocess.run([str(HANN_SMOOTH), "--length", str(length), "--column", "v", "--missing", "nan", str(path)],
                         check=True, capture_output=True, text=True)
    return np.array([float(row["hann"]) if row["hann"] else np.nan for row in csv.DictReader(run.stdout.splitlines())],
                    dtype=np.float32)


def stream_one_by_one(values, length, convert):
    stream = hann.Stream(length)
    return np.array([stream.update(convert(value)) for value in values], dtype=np.float32)


def dask_series(series, length):
    dd = pytest.importorskip("dask.dataframe")
    import hann.dask
    return hann.dask.smooth(dd.from_pandas(series, npartitions=3), length).compute(scheduler="sync")


def dask_array(array, length):
    da = pytest.importorskip("dask.array")
    import hann.dask
    return hann.dask.smooth(da.from_array(array, chunks=7), length).compute(scheduler="sync")


def xarray_of(array, length):
    xarray = pytest.importorskip("xarray")
    return hann.smooth(xarray.DataArray(array, dims=("time",)), length).values


def floats_beside(values):
    return np.linspace(1.0, 2.0, len(values))


NULLABLE = {"int64": "Int64", "uint64": "UInt64"}


def exact(values, dtype):
    """The integers in a numpy array of their own dtype, for pandas to take
    as they are: pandas reads a list of them above 2**63 through float64."""
    return np.array(values, dtype=dtype)
# Each path from Python integers to the result's float32 column.
PATHS = {
    "int array": lambda values, length, dtype: hann.smooth(np.array(values, dtype=dtype), length),
    "list of ints": lambda values, length, dtype: hann.smooth(list(values), length),
    "masked array": lambda values, length, dtype: hann.smooth(np.ma.masked_array(np.array(values, dtype=dtype)),
                                                              length).filled(np.nan),
    "Series": lambda values, length, dtype: hann.smooth(pd.Series(exact(values, dtype)), length),
    "nullable Series": lambda values, length, dtype: hann.smooth(pd.Series(exact(values, dtype), dtype=NULLABLE[dtype]), length),
    "nullable array": lambda values, length, dtype: hann.smooth(pd.array(exact(values, dtype), dtype=NULLABLE[dtype]), length),
    "categorical Series": lambda values, length, dtype: hann.smooth(
        pd.Series(pd.Categorical(np.array(values, dtype=dtype))), length),
    "beside a float column": lambda values, length, dtype: hann.smooth(
        pd.DataFrame({"i": np.array(values, dtype=dtype), "f": floats_beside(values)}), length)["i"],
    "nullable beside a float column": lambda values, length, dtype: hann.smooth(
        pd.DataFrame({"i": pd.array(exact(values, dtype), dtype=NULLABLE[dtype]), "f": floats_beside(values)}), length)["i"],
    "smooth_by, Series": lambda values, length, dtype: hann.smooth_by(
        pd.Series(exact(values, dtype), dtype=NULLABLE[dtype]), np.zeros(len(values)), length),
    "smooth_by, frame": lambda values, length, dtype: hann.smooth_by(
        pd.DataFrame({"i": np.array(values, dtype=dtype), "f": floats_beside(values)}), np.zeros(len(values)),
        length)["i"],
    "Stream.update of ints": lambda values, length, dtype: stream_one_by_one(values, length, int),
    "Stream.update of numpy ints": lambda values, length, dtype: stream_one_by_one(values, length, np.dtype(dtype).type),
    "Stream.update_many": lambda values, length, dtype: hann.Stream(length).update_many(
        pd.array(exact(values, dtype), dtype=NULLABLE[dtype])),
    "xarray": lambda values, length, dtype: xarray_of(np.array(values, dtype=dtype), length),
    "hann.dask, Series": lambda values, length, dtype: dask_series(pd.Series(exact(values, dtype), dtype=NULLABLE[dtype]), length),
    "hann.dask, array": lambda values, length, dtype: dask_array(np.array(values, dtype=dtype), length),
}


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("values, dtype", [(SIGNED, "int64"), (UNSIGNED, "uint64")], ids=["int64", "uint64"])
def test_integers_beyond_a_double_are_rounded_once_on_every_path(path, values, dtype, tmp_path):
    # length 1 gives each value back two rows later (weights 2, divided by 2): the rounding itself.
    for length in (1, 3):
        result = PATHS[path](values, length, dtype)
        if hasattr(result, "to_numpy"):
            result = result.to_numpy(dtype=np.float32, na_value=np.nan)
        assert_same_bits(result, by_hann_smooth(values, length, tmp_path))


@pytest.mark.parametrize("make", [
    lambda values: pd.Series(values, dtype="Int64"),
    lambda values: pd.DataFrame({"i": pd.array(values, dtype="Int64"), "f": floats_beside(values)})["i"],
])
def test_a_missing_integer_is_nan_beside_integers_rounded_once(make, tmp_path):
    values = list(SIGNED)
    values[4] = None
    result = hann.smooth(make(values), 1)
    assert_same_bits(result.to_numpy(dtype=np.float32, na_value=np.nan), by_hann_smooth(values, 1, tmp_path))


def test_integers_beyond_float32_are_refused_and_those_within_rounded_once():
    for beyond in (2**128 - 2**103, -(2**200)):
        with pytest.raises(ValueError, match="beyond the float32 range"):
            hann.Stream(1).update(beyond)
    stream = hann.Stream(1)  # length 1: output i is bar i - 2, so ahead holds the last two bars
    for value in (2**100 + 2**76 + 1, 2**64 + 2**40 + 1, 2**128 - 2**103 - 1):
        stream.update(value)
    assert stream.ahead == (np.float32(2**64 + 2**41), np.float32(2**128 - 2**104))
    stream.update(2**100 + 2**76)  # a tie, to the even neighbour
    assert stream.ahead[1] == np.float32(2**100)
