"""The Python module against the C library: the same bits on the bundled real
data, the NaN warm-up, `out`, pandas, masked arrays, the float32 range, each
kind of bad argument, and the library and package around the module."""
import csv
import importlib
import importlib.util
import os
import pathlib
import re
import shutil
import subprocess
import sys
from importlib import metadata

import numpy as np
import pytest

import hann
from conftest import PRICES_CSV, REPOSITORY, assert_same_bits, one_call, type_check

HANN_SMOOTH = pathlib.Path(os.environ.get("HANN_SMOOTH", REPOSITORY / "build" / "native" / "hann-smooth"))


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


def _as_float32(result):
    """A result of any type as float32 values, NaN where it marks one missing."""
    if isinstance(result, np.ma.MaskedArray):
        return result.filled(np.nan)
    if hasattr(result, "to_numpy") and not hasattr(result, "dims"):
        return result.to_numpy(dtype=np.float32, na_value=np.nan)
    if hasattr(result, "dims"):  # an xarray DataArray
        return np.asarray(result.values, dtype=np.float32)
    return np.asarray(result, dtype=np.float32)


def _input_kinds():
    pandas = pytest.importorskip("pandas")
    column, frame = np.array([3.0, 1.0, 4.0, 1.0, 5.0, 9.0, 2.0, 6.0]), {}
    frame["numbers"] = column
    frame["nullable"] = pandas.array(column.astype(np.int64), dtype="Int64")
    return {
        "array": column,
        "masked": np.ma.masked_array(column, mask=[0, 0, 0, 0, 0, 1, 0, 0]),
        "series": pandas.Series(column),
        "Int64 series": pandas.Series(column.astype(np.int64), dtype="Int64"),
        "Float64 array": pandas.array(column, dtype="Float64"),
        "Int64 array": pandas.array(column.astype(np.int64), dtype="Int64"),
        "frame": pandas.DataFrame({"a": column, "b": column[::-1].copy()}),
        "mixed frame": pandas.DataFrame(frame),
        "nullable frame": pandas.DataFrame({"a": frame["nullable"], "b": frame["nullable"]}),
        "data array": lambda: pytest.importorskip("xarray").DataArray(column, dims=("time",), name="close"),
    }


@pytest.mark.parametrize("kind", ["array", "masked", "series", "Int64 series", "Float64 array", "Int64 array",
                                  "frame", "mixed frame", "nullable frame", "data array"])
@pytest.mark.parametrize("length", [1, 3, 20])
def test_out_keeps_its_warm_up_bytes_and_the_result_marks_them_missing(kind, length):
    """out's warm-up keeps what it held; the type returned around it shows the
    warm-up missing, as a result of smooth's own does, whatever out held."""
    values = _input_kinds()[kind]
    values = values() if callable(values) else values
    expected = hann.smooth(values, length)
    sentinel = np.float32(-7.0)
    out = np.full(np.shape(values), sentinel, dtype=np.float32, order="F")
    result = hann.smooth(values, length, out=out)
    assert type(result) is type(expected)
    warm_up = min(hann.lookback(length), len(out))
    assert (out[:warm_up].view(np.uint32) == sentinel.view(np.uint32)).all()
    assert_same_bits(out[warm_up:], _as_float32(expected)[warm_up:])
    if kind == "array":
        assert result is out  # a plain array is out itself, warm-up and all
        return
    assert_same_bits(_as_float32(result), _as_float32(expected))
    if kind == "masked":
        assert result.data is out or np.shares_memory(result.data, out)
    if kind.endswith("frame"):
        assert list(result.dtypes) == list(expected.dtypes)
    else:
        assert result.dtype == expected.dtype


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


@pytest.mark.parametrize("length", [2.5, "14", None, True, np.bool_(True), np.float32(3), np.float64(3)])
def test_a_length_that_is_not_an_integer_is_a_type_error(ftse, length):
    with pytest.raises(TypeError, match="length"):
        hann.smooth(ftse, length)


class Index:
    """An integer type of the caller's own."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("length", [np.int8(14), np.uint16(14), np.int64(14), Index(14)])
def test_any_integer_with_index_is_a_length(ftse, length):
    assert_same_bits(hann.smooth(ftse, length), one_call(ftse, 14))


@pytest.mark.parametrize("length", [2**31, -(2**31) - 1, 2**70, -(2**70)])
def test_a_length_beyond_32_bits_is_a_value_error(ftse, length):
    with pytest.raises(ValueError, match="length"):
        hann.smooth(ftse, length)


@pytest.mark.parametrize("values", [np.float32(1.0), np.zeros((2, 3, 4), dtype=np.float32)])
def test_values_of_zero_or_three_dimensions_are_a_value_error(values):
    with pytest.raises(ValueError, match="values"):
        hann.smooth(values, 2)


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


@pytest.mark.skipif(sys.platform == "win32", reason="Windows has no SONAME to look up")
def test_without_a_copy_of_its_own_the_module_loads_libhann_so_1_through_the_loaders_search(tmp_path):
    """As a distribution installs it: the module without its lib folder, the
    library where the loader looks (here LD_LIBRARY_PATH); and where it is
    nowhere, the error says what was looked up."""
    shutil.copytree(pathlib.Path(hann.__file__).parent, tmp_path / "packaged" / "hann",
                    ignore=shutil.ignore_patterns("lib", "__pycache__"))
    (tmp_path / "system").mkdir()
    shutil.copyfile(hann.library_path(), tmp_path / "system" / "libhann.so.1")
    environment = {name: value for name, value in os.environ.items() if name not in ("HANN_LIBRARY", "LD_LIBRARY_PATH")}
    environment.update(PYTHONPATH=str(tmp_path / "packaged"), PYTHONDONTWRITEBYTECODE="1")
    code = "import hann; print(hann.library_path()); print(hann.smooth([5.0, 6.0, 7.0], 1)[2])"
    found = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                           env={**environment, "LD_LIBRARY_PATH": str(tmp_path / "system")})
    assert found.returncode == 0, found.stderr
    assert found.stdout.split() == [str((tmp_path / "system" / "libhann.so.1").resolve()), "5.0"]
    missing = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                             env=environment)
    assert missing.returncode != 0
    assert "FileNotFoundError" in missing.stderr and "libhann.so.1 through the loader's search" in missing.stderr


def test_the_module_calls_the_library_it_reports():
    path = hann.library_path()
    assert path.is_file() and path.name.startswith(("libhann", "hann"))


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int64])
def test_masked_entries_count_as_nan_and_nan_comes_back_masked(ftse, dtype):
    data = ftse.astype(dtype)
    mask = np.zeros(ftse.size, dtype=bool)
    mask[[100, 101, 900]] = True
    result = hann.smooth(np.ma.masked_array(data, mask=mask), 10)
    expected = one_call(np.where(mask, np.nan, data.astype(np.float32)), 10)
    assert isinstance(result, np.ma.MaskedArray)
    assert_same_bits(result.data, expected)
    assert np.array_equal(np.ma.getmaskarray(result), np.isnan(expected))


@pytest.mark.parametrize("dtype", ["Float64", "Float32", "Int64"])
def test_pandas_na_counts_as_nan_and_comes_back_nullable(ftse, dtype):
    pandas = pytest.importorskip("pandas")
    series = pandas.Series(ftse.astype(np.int64 if dtype == "Int64" else np.float64), dtype=dtype, name="FTSE")
    series[[5, 700]] = pandas.NA
    result = hann.smooth(series, 10)
    expected = one_call(series.to_numpy(dtype=np.float64, na_value=np.nan), 10)
    assert result.dtype == "Float32" and result.name == "FTSE"
    assert_same_bits(result.to_numpy(dtype=np.float32, na_value=np.nan), expected)
    assert np.array_equal(result.isna().to_numpy(), np.isnan(expected))


@pytest.mark.parametrize("dtype", ["Float64", "Float32", "Int64", "UInt8"])
@pytest.mark.parametrize("call", [
    lambda values: hann.smooth(values, 10),
    lambda values: hann.smooth_by(values, np.arange(len(values)) % 3, 10),
    lambda values: hann.Stream(10).update_many(values),
])
def test_a_pandas_nullable_array_is_read_and_one_comes_back(ftse, dtype, call):
    """pandas.array(...) of a nullable dtype, outside a Series, as inside one."""
    pandas = pytest.importorskip("pandas")
    numbers = (ftse % 200).astype(np.uint8) if dtype[0] in "IU" else ftse
    values = pandas.array(numbers, dtype=dtype)
    values[[5, 700]] = pandas.NA
    result = call(values)
    expected = call(pandas.Series(values)).to_numpy(dtype=np.float32, na_value=np.nan)
    assert isinstance(result, pandas.arrays.FloatingArray) and result.dtype == "Float32"
    assert_same_bits(result.to_numpy(dtype=np.float32, na_value=np.nan), expected)
    assert np.array_equal(result.isna(), np.isnan(expected))


@pytest.mark.parametrize("values, dtype", [
    (lambda pandas: pandas.array([True, None, False]), "boolean"),
    (lambda pandas: pandas.array(["1.5", None, "2"], dtype="string"), "string"),
])
def test_a_pandas_array_of_what_is_not_a_number_is_refused_by_its_dtype(values, dtype):
    pandas = pytest.importorskip("pandas")
    # Text can be converted, and the refusal says how.
    hint = ": convert them first, with values.astype(float), or pandas.to_numeric(values)" if dtype == "string" else ""
    with pytest.raises(TypeError, match=rf"values must hold numbers \(integers or floats\), not {dtype}"
                                        + ("" if hint else "$")) as refusal:
        hann.smooth(values(pandas), 1)
    assert hint in str(refusal.value)


@pytest.mark.parametrize("values_at, out_at", [(0, 1), (1, 0), (0, 2), (500, 0)])
def test_an_out_that_overlaps_values_otherwise_than_in_place_is_a_value_error(ftse, values_at, out_at):
    buffer = np.zeros(ftse.size + 500, dtype=np.float32)
    buffer[values_at:values_at + ftse.size] = ftse
    before = buffer.copy()
    with pytest.raises(ValueError, match="out overlaps values"):
        hann.smooth(buffer[values_at:values_at + ftse.size], 10, out=buffer[out_at:out_at + ftse.size])
    assert_same_bits(buffer, before)


MIDPOINT = float(2**128 - 2**103)  # halfway between the largest float32 and 2**128; rounds to 2**128


@pytest.mark.parametrize("value, taken", [
    (0.1, np.float32(0.1)),
    (1e-40, np.float32(1e-40)),                            # a subnormal float32
    (1e-50, np.float32(0.0)),                              # below half the smallest subnormal
    (np.nextafter(MIDPOINT, 0.0), np.finfo(np.float32).max),
    (np.longdouble(1.25), np.float32(1.25)),
    (np.nan, np.nan), (np.inf, np.inf), (-np.inf, -np.inf),
])
def test_a_value_that_rounds_to_a_finite_float32_or_is_not_finite_is_taken(value, taken):
    """With length 1 each output is the input two places back, exactly."""
    values = np.array([value, 1.0, 2.0, 3.0], dtype=np.result_type(value))
    assert_same_bits(hann.smooth(values, 1), one_call(np.array([taken, 1.0, 2.0, 3.0], dtype=np.float32), 1))


@pytest.mark.parametrize("beyond", [1e39, -1e39, MIDPOINT])
@pytest.mark.parametrize("call, where", [
    (lambda v: hann.smooth(v, 3), r"values\[7\]"),
    (lambda v: hann.smooth(v.tolist(), 3), r"values\[7\]"),
    (lambda v: hann.smooth(np.ma.masked_array(v, mask=np.arange(v.size) == 2), 3), r"values\[7\]"),
    (lambda v: hann.smooth(np.c_[v, v], 3), r"values\[7, 0\]"),
    (lambda v: hann.smooth(np.c_[v, v].T, 3, axis=1), r"values\[0, 7\]"),
    (lambda v: hann.smooth(__import__("pandas").DataFrame({"a": v}), 3), r"values.iloc\[7, 0\]"),
    (lambda v: hann.smooth(__import__("pandas").Series(v, dtype="Float64"), 3), r"values.iloc\[7\]"),
    (lambda v: hann.smooth_by(v, np.zeros(v.size), 3), r"values\[7\]"),
    (lambda v: hann.Stream(3).update_many(v), r"values\[7\]"),
    (lambda v: hann.Stream(3).update(v[7]), r"value "),
])
def test_a_finite_value_beyond_float32_is_a_value_error_naming_its_index(call, where, beyond):
    values = np.ones(12)
    values[7] = beyond
    with pytest.raises(ValueError, match=where + ".*beyond the float32 range"):
        call(values)


def run_python(code, **settings):
    return subprocess.run([sys.executable, "-c", code], env={**os.environ, **settings},
                          capture_output=True, text=True)


@pytest.mark.parametrize("kind, message", [
    ("directory", "is a directory"),
    ("text file", "is not the hann library"),
    ("library without Hann", "is not the hann library"),
])
def test_a_hann_library_that_is_not_the_library_is_named_in_the_error(tmp_path, kind, message):
    if kind == "directory":
        path = tmp_path / "libhann.so"
        path.mkdir()
    elif kind == "text file":
        path = tmp_path / "libhann.so"
        path.write_text("not a library\n")
    else:
        # Any shared object without Hann: ctypes' own extension module, where none is named.
        import _ctypes
        path = os.environ.get("HANN_NOT_HANN_LIBRARY") or _ctypes.__file__
    run = run_python("import hann; hann.smooth([1.0, 2.0, 3.0, 4.0], 1)", HANN_LIBRARY=str(path))
    assert run.returncode != 0
    last_line = run.stderr.strip().splitlines()[-1]
    assert f"HANN_LIBRARY={path} {message}" in last_line


def test_a_relative_hann_library_is_resolved_once_at_import():
    library = hann.library_path()
    code = "import os, hann; os.chdir('/'); print(hann.smooth([5.0, 6.0, 7.0], 1)[2], hann.library_path())"
    run = subprocess.run([sys.executable, "-c", code], cwd=library.parent, capture_output=True, text=True,
                         env={**os.environ, "HANN_LIBRARY": library.name})
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["5.0", str(library)]


def pip_install(checkout, target, environment):
    """pip install of checkout/python into target, as a distribution's build
    runs it: nothing downloaded, its own setuptools."""
    pytest.importorskip("pip", reason="no pip (Debian package python3-pip)")
    return subprocess.run([sys.executable, "-m", "pip", "install", "--no-index", "--no-build-isolation", "--no-deps",
                           "--target", str(target), str(checkout / "python")],
                          env=environment, capture_output=True, text=True)


def copy_of_the_checkout(tmp_path):
    checkout = tmp_path / "checkout"  # a checkout with no build folder
    shutil.copytree(REPOSITORY / "python", checkout / "python",
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__", "*.so"))
    shutil.copy(REPOSITORY / "CMakeLists.txt", checkout)
    return checkout


def test_installing_with_a_hann_library_that_is_no_file_fails_and_says_how_to_build_it(tmp_path):
    environment = {**os.environ, "HANN_LIBRARY": "no-such-libhann.so"}
    target = tmp_path / "installed"
    run = pip_install(copy_of_the_checkout(tmp_path), target, environment)
    assert run.returncode != 0
    assert "HANN_LIBRARY=no-such-libhann.so is not a file" in run.stdout + run.stderr
    assert "cmake --preset native && cmake --build --preset native" in run.stdout + run.stderr
    assert not target.exists() or not any(target.iterdir())


def test_installed_as_a_distribution_builds_it_the_package_holds_its_modules_and_no_library_or_c_source(tmp_path):
    """Without HANN_LIBRARY the install bundles no library (the module loads
    the installed libhann.so.1), installs no C source, and its RECORD lists
    exactly the files installed."""
    environment = {name: value for name, value in os.environ.items() if name != "HANN_LIBRARY"}
    target = tmp_path / "installed"
    run = pip_install(copy_of_the_checkout(tmp_path), target, environment)
    assert run.returncode == 0, run.stdout + run.stderr
    installed = sorted(str(path.relative_to(target)) for path in target.rglob("*") if path.is_file())
    assert not (target / "hann" / "lib").exists()
    assert [name for name in installed if name.endswith((".c", ".h"))] == []
    record = next(target.glob("hann-*.dist-info")) / "RECORD"
    assert sorted(line.split(",")[0] for line in record.read_text().splitlines()) == installed


def test_the_version_is_cmakes_project_version():
    expected = os.environ.get("HANN_PROJECT_VERSION") or re.search(
        r"^project\(hann\s+VERSION\s+([0-9.]+)", (REPOSITORY / "CMakeLists.txt").read_text(), re.MULTILINE).group(1)
    assert hann.__version__ == metadata.version("hann") == expected


def test_the_package_is_mit_licensed_and_carries_the_license_file():
    distribution = metadata.distribution("hann")
    assert distribution.metadata["License"] == "MIT"
    license_file = REPOSITORY / "LICENSE"
    if not license_file.is_file():
        pytest.skip("the repository has no LICENSE file")
    carried = [path for path in distribution.files if path.name == "LICENSE"]
    assert len(carried) == 1 and carried[0].read_text() == license_file.read_text()


def test_help_names_hann_dask_and_lists_only_modules_that_import():
    import pydoc

    text = pydoc.plaintext.document(hann)
    assert "hann.dask" in text.split("PACKAGE CONTENTS")[0]
    listed = text.split("PACKAGE CONTENTS")[1].split("\n\n")[0].split()
    assert "dask" in listed
    for name in listed:
        if name == "dask" and importlib.util.find_spec("dask") is None:
            continue  # hann.dask needs dask (Debian package python3-dask); tests/test_dask.py skips without it
        importlib.import_module(f"hann.{name}")


def test_the_dask_extra_asks_for_dask_and_distributed():
    requirements = [requirement.replace('"', "'").split(";") for requirement in metadata.requires("hann")]
    extra = [needed.strip() for needed, *condition in requirements if condition == [" extra == 'dask'"]]
    assert sorted(extra) == ["dask[dataframe]", "distributed"]


USER_SCRIPT = '''
import numpy as np
import hann

reveal_type(hann.smooth(np.zeros(5), 2))
reveal_type(hann.smooth(np.ma.masked_array(np.zeros(5)), 2))
reveal_type(hann.smooth_by(np.zeros(2), ["a", "b"], 2))
reveal_type(hann.Stream(3).update_many(np.zeros(4)))
reveal_type(hann.lookback(3))
reveal_type(hann.Stream(3).update(1.0))
reveal_type(hann.Stream(3).ahead)
reveal_type(hann.library_path())
hann.smooth(np.zeros(5), 2.5)
'''


def test_the_type_hints_reach_a_users_type_checker(tmp_path):
    """mypy reads an installed package's hints only if it carries py.typed."""
    pytest.importorskip("mypy")
    revealed, errors, output = type_check(USER_SCRIPT, tmp_path)
    float32_array = "numpy.ndarray[Any, numpy.dtype[numpy.floating[numpy._typing._32Bit]]]"
    assert revealed == [
        float32_array,
        "numpy.ma.core.MaskedArray[Any, numpy.dtype[numpy.floating[numpy._typing._32Bit]]]",
        float32_array,
        float32_array,
        "builtins.int",
        "numpy.floating[numpy._typing._32Bit]",
        "Tuple[numpy.floating[numpy._typing._32Bit], numpy.floating[numpy._typing._32Bit]]",
        "pathlib.Path",
    ], output
    assert len(errors) == 1 and "user.py:13:" in errors[0] and '"float"' in errors[0], output


@pytest.mark.parametrize("values", [
    np.array([1.0, np.nan, np.inf, 3.0, 4.0, 5.0]),     # the small-call path
    np.array([1.0, np.nan, np.inf, 3.0, 1e39, 5.0]),    # refused there, then said where by the general one
])
def test_a_small_call_leaves_numpys_error_state_as_it_was(values):
    with np.errstate(all="raise"):
        before = np.geterr()
        try:
            result = hann.smooth(values, 1)
            assert_same_bits(result, one_call(values.astype(np.float32), 1))
        except ValueError as refusal:
            assert "values[4] is 1e+39" in str(refusal)
        assert np.geterr() == before
    assert np.geterr() != before


def test_an_xarray_data_array_keeps_its_type_dims_coords_and_attributes(prices):
    xarray = pytest.importorskip("xarray")
    pandas = pytest.importorskip("pandas")
    closes = xarray.DataArray(prices, dims=("day", "index"), name="close", attrs={"currency": "various"},
                              coords={"day": pandas.bdate_range("1991-07-01", periods=len(prices)),
                                      "index": ["DAX", "SMI", "CAC", "FTSE"]})
    expected = hann.smooth(prices, 14)
    for given, dim in [(closes, "day"), (closes.T, "day"), (closes["day"].copy(data=prices[:, 3]), "day")]:
        result = hann.smooth(given, 14, dim=dim)
        assert isinstance(result, xarray.DataArray) and result.dtype == np.float32
        assert result.dims == given.dims and result.name == given.name and result.attrs == given.attrs
        assert all(result[name].equals(given[name]) for name in given.coords)
        aligned = result.transpose("day", ...).values
        assert_same_bits(aligned, expected if aligned.ndim == 2 else expected[:, 3])
    assert_same_bits(hann.smooth(closes, 14, axis=0).values, expected)
    for call, error, message in [
        # Which dimension is time is for the caller to say, not taken from the order of dims.
        (lambda: hann.smooth(closes, 14), ValueError, r"^values is an xarray DataArray of dims \('day', 'index'\): "
                                                      "give dim=, the dimension its series run along"),
        (lambda: hann.smooth(closes, 14, dim="hour"), ValueError, "dim='hour' is not a dimension"),
        (lambda: hann.smooth(closes, 14, dim="day", axis=1), ValueError, "dim or axis"),
        (lambda: hann.smooth(prices, 14, dim="day"), TypeError, "DataArray"),
    ]:
        with pytest.raises(error, match=message):
            call()


def test_numeric_only_smooths_the_columns_of_numbers_and_leaves_out_the_others(prices):
    pandas = pytest.importorskip("pandas")
    frame = pandas.DataFrame({"DAX": prices[:, 0], "name": "DAX", "FTSE": pandas.array(prices[:, 3], "Float32"),
                              "open": True, "day": pandas.bdate_range("1991-07-01", periods=len(prices))})
    result = hann.smooth(frame, 14, numeric_only=True)
    assert list(result.columns) == ["DAX", "FTSE"] and str(result["FTSE"].dtype) == "Float32"
    assert_same_bits(result["DAX"], one_call(prices[:, 0], 14))
    assert_same_bits(result["FTSE"].to_numpy(np.float32, na_value=np.nan), one_call(prices[:, 3], 14))
    with pytest.raises(TypeError, match="column 'name'"):
        hann.smooth(frame, 14)


def test_a_sparse_series_comes_back_as_a_dense_float32_series(ftse):
    pandas = pytest.importorskip("pandas")
    values = ftse.copy()
    values[::3] = 0.0
    sparse = pandas.Series(pandas.arrays.SparseArray(values, fill_value=0.0), name="FTSE")
    result = hann.smooth(sparse, 14)
    assert result.dtype == np.float32 and result.name == "FTSE"
    assert_same_bits(result, one_call(values, 14))
    frame = hann.smooth(pandas.DataFrame({"FTSE": sparse}), 14)
    assert frame["FTSE"].dtype == np.float32


def test_workers_minus_one_is_every_cpu_and_an_iterator_is_refused_as_what_it_is(ftse, prices):
    assert_same_bits(hann.smooth(prices, 14, workers=-1), hann.smooth(prices, 14, workers=1))
    assert_same_bits(hann.smooth(ftse, 14, workers=-1), one_call(ftse, 14))
    with pytest.raises(TypeError, match="not a generator"):
        hann.smooth((price for price in ftse), 14)
    with pytest.raises(TypeError, match="not a map"):
        hann.smooth(map(float, ftse), 14)
    with pytest.raises(ValueError, match="or -1 for every CPU"):
        hann.smooth(ftse, 14, workers=-2)


def test_help_and_signature_show_the_formula_the_header_and_the_types():
    import inspect
    assert "w(k) = 1 - cos(" in hann.__doc__ and "include/hann.h" in hann.__doc__
    shown = str(inspect.signature(hann.smooth))
    assert "length: 'SupportsIndex'" in shown and "workers: 'Optional[SupportsIndex]'" in shown
    assert "SupportsIndex" in str(inspect.signature(hann.smooth_by))


def _small_inputs():
    walk = (100 + np.cumsum(np.random.default_rng(7).normal(0, 1, 1000))).astype(np.float32)
    special = walk.copy()
    special[[3, 40, 41, 500]] = [np.nan, np.inf, -np.inf, -np.nan]
    big_endian = walk.astype(">f4")
    read_only = walk.copy()
    read_only.flags.writeable = False
    return [walk, walk.astype(np.float64), special, special.astype(np.float64), big_endian, read_only,
            walk[::2], walk[:0], walk[:1], walk.astype(np.int64), np.array([1.0, 2.0, 1e39, 4.0]),
            np.array([3.5e38, 3.4028235e38, -3.4028235e38, 1.0])]


@pytest.mark.parametrize("length", [-2, 0, 1, 14, 998, 2000])
def test_the_small_call_gives_the_same_bits_with_and_without_its_c_extension(monkeypatch, length):
    """hann._fast, where it was built, against the ctypes path it stands in
    for: the same bits, the same refusals, on every kind of 1-D array."""
    with_extension = []
    for values in _small_inputs():
        try:
            with_extension.append(hann.smooth(values, length))
        except ValueError as refusal:
            with_extension.append(str(refusal))
    monkeypatch.setattr(hann._core, "fast", None)
    for values, expected in zip(_small_inputs(), with_extension):
        if isinstance(expected, str):
            with pytest.raises(ValueError) as refusal:
                hann.smooth(values, length)
            assert str(refusal.value) == expected
        else:
            assert_same_bits(expected, hann.smooth(values, length))
            assert_same_bits(expected, one_call(np.asarray(values, dtype=np.float32), length))


def test_the_c_extension_is_built_where_a_compiler_is_and_the_module_works_without_one(tmp_path):
    """pip builds hann._fast where it can; with no compiler the install goes
    on, and the module gives the same bits through ctypes."""
    import sysconfig
    if shutil.which("cc") and (pathlib.Path(sysconfig.get_paths()["include"]) / "Python.h").exists():
        assert hann._core.fast is not None, "hann._fast was not built, though a compiler and Python.h are here"
    target = tmp_path / "installed"
    environment = {**os.environ, "HANN_LIBRARY": str(hann.library_path()), "CC": "false", "CXX": "false"}
    run = pip_install(copy_of_the_checkout(tmp_path), target, environment)
    assert run.returncode == 0, run.stdout + run.stderr
    code = ("import hann, hann._core, numpy as np; assert hann._core.fast is None; "
            "print(hann.smooth(np.arange(6, dtype=np.float32), 1).tolist())")
    run = subprocess.run([sys.executable, "-c", code], env={**os.environ, "PYTHONPATH": str(target)},
                         cwd=tmp_path, capture_output=True, text=True, check=True)
    assert run.stdout.strip() == str(one_call(np.arange(6, dtype=np.float32), 1).tolist())
