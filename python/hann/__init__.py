"""Hann-weighted moving average, computed by the hann C library.

    >>> import hann
    >>> smoothed = hann.smooth(prices, 14)             # one series, or a 2-D panel
    >>> per_symbol = hann.smooth_by(table.close, table.symbol, 14)
    >>> live = hann.Stream(14); value = live.update(price)

    >>> import hann.dask                               # dask collections, on a cluster
    >>> bars["hann"] = hann.dask.smooth(bars.close, 14, by=bars.symbol)

    output[i] = sum w(k) values[i-1-k] / sum w(k), k = 1..length, w(k) = 1 - cos(360k // (length+1) degrees)

The numbers are those of the library itself, loaded through ctypes (and
called by the small C extension hann._fast where it was built), so a
chart host and a Python session give the same bits. Each value is rounded
once to float32, integers of any width too; both sums run in float64, in
increasing k, each product rounded before it is added, and the quotient is
rounded to float32 (the C header include/hann.h of the hann sources holds
the library's whole contract). The first hann.lookback(length) outputs have
no full window behind them and are NaN.

NaN and infinity in a window go into that output by IEEE rules, even under
the smallest weight: one NaN among finite values gives that NaN (quieted),
an infinity gives that infinity, infinities of both signs (or an infinity
under a zero weight, which windows of 360 or more have) give NaN. Where
a sum meets two different NaNs (of both signs, or a NaN beside infinities
of both signs), which comes out can differ between processors: the sign
and payload of such a NaN, and of one the arithmetic makes, are not part
of the result. skipna=True leaves NaN out instead; an infinity stays. No
floating-point warning or error is raised.

hann.dask, imported on its own, smooths dask Series and
DataFrames (and Arrays) with the same bits; hann.weights(length) gives the
window's weights; hann.c_function() is the C call for numba.
"""
from __future__ import annotations

import ctypes
import sys
from importlib import metadata
from typing import TYPE_CHECKING, Any, Hashable, Optional, Sequence, SupportsIndex, Union

import numpy as np

from . import _adapt, _core, _keys, _library
from ._stream import Stream
from ._typing import smooth_by_signature, smooth_signature

if TYPE_CHECKING:
    import pathlib

    import pandas
    import xarray
    from numpy.typing import ArrayLike, NDArray

    NullableArray = Union[pandas.arrays.FloatingArray, pandas.arrays.IntegerArray]

__all__ = ["smooth", "smooth_by", "Stream", "lookback", "weights", "library_path", "c_function"]

try:
    __version__ = metadata.version("hann")
except metadata.PackageNotFoundError:  # imported from a source checkout, not installed
    __version__ = "0+unknown"


def library_path() -> pathlib.Path:
    """The file of the hann library that this module calls."""
    return _library.load()[0]


def c_function() -> ctypes._CFuncPtr:
    """The library's own Hann, as a ctypes function that numba can call from
    nopython code (@numba.njit), where hann.smooth cannot be called:

        void Hann(const float *input, int length, int size, float *output)

    typed CFUNCTYPE(None, POINTER(c_float), c_int, c_int, POINTER(c_float)).
    This is the C call itself, with its contract (include/hann.h): input and
    output are contiguous float32 arrays of `size` values each, and the first
    lookback(length) outputs are left as output held them, not set to NaN.

        >>> hann_c = hann.c_function()
        >>> @numba.njit
        ... def smooth_each(rows, length, out):         # float32, C order
        ...     if not (rows.flags.c_contiguous and out.flags.c_contiguous):
        ...         raise ValueError("rows and out must be in C order: np.ascontiguousarray(rows)")
        ...     for i in range(rows.shape[0]):
        ...         hann_c(rows[i].ctypes, length, rows.shape[1], out[i].ctypes)

    The check matters: .ctypes of a strided row (of a Fortran-order array,
    or a slice such as rows[:, ::2]) points at its first value, and the
    library reads the memory from there on as the series, silently wrong.
    """
    return _library.c_function()


def lookback(length: SupportsIndex) -> int:
    """How many leading outputs a call with this `length` leaves unwritten.

    For length >= 0 it is length + 1: output i needs values[i - 1 - length],
    so index length + 1 is the first with a full window. For length < 0 it
    is 0: every output is written, with 0.0 (include/hann.h).
    A series of n values gets min(lookback(length), n) leading NaN from smooth.

        >>> hann.lookback(14), hann.lookback(0), hann.lookback(-3)
        (15, 1, 0)
    """
    return _core.lookback(_adapt.window_length(length))


def weights(length: SupportsIndex, normalized: bool = False) -> NDArray[np.float64]:
    """The window's weights for this `length`, as the library computes them:
    float64, oldest first, so that weights[j] multiplies values[i - 1 - length + j]
    in output i, and a window values[i - 1 - length:i - 1] lines up with them.

    That is weights[j] = w(length - j), w(k) = 1 - cos(d(k) * F), d(k) =
    floor(360 * k / (length + 1)) whole degrees, F = 0.017453292519444445, the
    cosine correctly rounded (include/hann.h). normalized: divided by their
    sum, added in the library's order (newest first); by default as they are.
    Empty for length <= 0, where the library writes 0.0.

        >>> hann.weights(4)                   # degrees 288, 216, 144, 72
        array([0.69098301, 1.80901699, 1.80901699, 0.69098301])
    """
    length = _adapt.window_length(length)
    normalized = _adapt.flag(normalized, "normalized")
    k = np.arange(length, 0, -1, dtype=np.int64)  # oldest first: w(length) ... w(1)
    raw = 1.0 - _core.cosine_of_degree()[(360 * k) // (length + 1)]
    if not normalized or length <= 0:
        return raw
    total = np.add.accumulate(raw[::-1])[-1]  # one addition after another, w(1) first
    return raw / total


# The overloads, one per type of values, are in _typing; the other arguments
# are read from the function itself.
@smooth_signature
def smooth(values: Union[ArrayLike, pandas.Series, pandas.DataFrame, NullableArray, xarray.DataArray,
                         xarray.Dataset],
           length: SupportsIndex, out: Optional[NDArray[np.float32]] = None, *,
           axis: Optional[SupportsIndex] = None, dim: Optional[Hashable] = None, numeric_only: bool = False,
           skipna: bool = False, order: Optional[str] = None, workers: Optional[SupportsIndex] = None) -> Any:
    """Hann-weighted moving average of each series in `values` over `length` samples.

    values: one series (1-D array-like, pandas Series, pandas array) or many
        (2-D array, pandas DataFrame, xarray DataArray of any number of
        dimensions; an xarray Dataset smooths each data variable that has
        dimension dim and keeps the others), of integers or floats. A dask
        collection is a TypeError: hann.dask.smooth takes it, lazily.
        Each is converted
        to float32, as a charting host holds prices: a value is rounded once
        to the nearest float32 (an integer too, of any width: never through
        float64, which would round one above 2**53 twice), and a finite value
        beyond float32 (such as 1e39) is a ValueError naming its index.
        Missing values count as NaN: masked entries of a numpy masked array
        and NA of pandas' nullable dtypes. A pandas categorical of numbers is
        read by its values. Text and objects are a TypeError that says how to
        convert them (astype(float), pandas.to_numeric).
    length: the window length, any integer (numpy's too, but not bool).
        Output i averages values[i - 1 - length] ... values[i - 2]; a length of
        zero or less gives 0.0 after index length. See lookback().
    out: optional float32 numpy array shaped like values, written in place;
        each series' first lookback(length) elements keep exactly what they
        held, as the library leaves them. For array values out itself is
        returned. Any other type returned marks the warm-up missing whatever
        out holds there, as without out: masked over out, NA, or NaN in a
        copy of out for pandas' numpy dtypes and for xarray. Each series must be
        contiguous in it, as in the arrays smooth returns (C order for 1-D;
        Fortran order for 2-D with axis=0, C order with axis=1). It may be
        values itself, but must not otherwise overlap it.
    axis: for 2-D values, the axis along which a series runs: 0 (default)
        makes each column a series, as in pandas; 1 makes each row one.
    dim: for an xarray DataArray or Dataset, the dimension along which a
        series runs, by name, instead of axis. A Dataset, and a DataArray of
        two or more dimensions, needs dim (or axis): which one is time is
        not told by the order of dims, and a ValueError names them.
    numeric_only: for a DataFrame, smooth only its columns of numbers and
        leave out the others (text, dates, bool), as pandas' numeric_only
        does; by default such a column is a TypeError naming it. The same
        for the data variables of a Dataset.
    skipna: True or False (no other value, as for numeric_only).
        False (default) takes a missing value (NaN, masked, NA) as a
        value like any other: NaN then fills each output whose window holds
        it, the library's bits. True smooths each series' valid values as
        one series and puts each result back at its own row; the missing
        rows are NaN (masked, NA), and the warm-up is the first
        lookback(length) valid values: smooth(values[valid]) put back. With
        out, that warm-up keeps what out held and the missing rows are NaN.
    order: rows are smoothed in their order. None (default) refuses, with a
        ValueError that says to sort_index() (xarray: sortby), a pandas
        DatetimeIndex (an xarray time coordinate along dim) that runs
        backward anywhere, newest first say, as hann-smooth --time refuses
        such a file; "as-is" smooths the rows in the order given. Other
        indexes are taken as they are.
    workers: threads to spread the series over. By default (or -1, as in
        scipy and joblib), the CPUs this process may use: those of its CPU
        affinity (os.sched_getaffinity), no more than its cgroup's CPU quota
        allows (a container's limit), rounded up; os.cpu_count() where there
        is no affinity (Windows). A long series, and each of fewer series
        than workers, is cut into pieces for them, with the same bits. A
        call with more work than handing Python's lock over costs lets
        other Python threads run meanwhile, so that calls from a thread
        pool of the caller's own run in parallel.

    Returns float32 results in the type of values: an array (for 2-D input in
    the layout described under out), a masked array masked wherever the
    result is NaN, a pandas Series or DataFrame with the same index and name
    or columns (in nullable Float32 where the input was nullable; a sparse
    one comes back dense), a nullable Float32 pandas array for a nullable
    one (Int64, Float64, ...), a DataArray with the same dims, coords,
    name and attributes, or a Dataset with the same variables. The
    first lookback(length) outputs of each series are NaN. The bits are those
    of one library call per series, whatever the number of series or workers.

        >>> panel = np.random.default_rng(1).normal(100, 1, (5000, 300))
        >>> smoothed = hann.smooth(panel, 50)          # 300 series of 5000 bars
        >>> frame_smoothed = hann.smooth(frame, 50)    # each column of a DataFrame
    """
    # One plain float32 or float64 array, the call that researchers make in
    # loops: read in a fraction of a microsecond, where the general path
    # below takes several.
    # (hann._fast checks the length's range and the size itself.)
    if (type(values) is np.ndarray and values.ndim == 1 and out is None and type(length) is int
            and (axis is None or (type(axis) is int and (axis == 0 or axis == -1))) and dim is None
            and skipna is False and order is None
            and (workers is None or (type(workers) is int and (workers >= 1 or workers == -1)))
            # a long series goes below, to be cut across threads
            and (workers == 1 or values.shape[0] < _core.SPLIT_FROM
                 or not _core.worth_splitting(values.shape[0], length))):
        if _core.fast is not None:
            result = np.empty(values.shape[0], dtype=np.float32)
            if _core.fast.smooth_into(_library.function_address(), values, length, result):
                return result
        elif _core.INT_MIN <= length <= _core.INT_MAX and values.shape[0] <= _core.INT_MAX:
            samples = _adapt.one_float32(values)
            if samples is not None:
                return _core.smooth_one(samples, length)
    length = _adapt.window_length(length)
    workers = _adapt.worker_count(workers)
    skipna, numeric_only = _adapt.flag(skipna, "skipna"), _adapt.flag(numeric_only, "numeric_only")
    _adapt.check_order_setting(order)
    xarray = sys.modules.get("xarray")
    if xarray is not None and isinstance(values, xarray.Dataset):
        return _smooth_dataset(values, length, out, axis, dim, numeric_only, skipna, order, workers)
    given = _adapt.Values(values, numeric_only=numeric_only)
    if given.kind == "data array" and given.array.ndim > 1 and dim is None and axis is None:
        dims = given.data_array.dims
        raise ValueError(f"values is an xarray DataArray of dims {dims}: give dim=, the dimension its series "
                         "run along (or axis=)")
    if given.kind == "data array" and given.array.ndim > 2:
        return _smooth_data_array(given, length, out, axis, dim, skipna, order, workers)
    given.require_dimensions((1, 2))
    if dim is not None:
        axis = _adapt.axis_of_dim(dim, axis, given)
    axis = _adapt.axis_of(0 if axis is None else axis, given.array.ndim)
    if order is None:
        given.check_time_order(axis)
    series = _adapt.series_view(given.array, axis)
    count, size = series.shape
    _adapt.require_library_size(size, "values has series of {size} elements")

    if out is None:
        result_series = np.empty((count, size), dtype=np.float32)
        result = _adapt.like_array(result_series, given.array.ndim, axis)
    else:
        _adapt.check_out(out, given, axis)
        result, result_series = out, _adapt.series_view(out, axis)
    _library.load()  # a missing library is reported before any work

    if skipna and out is None and count == 1 and series.flags.c_contiguous:
        # One series: its valid values gathered, smoothed and put back in
        # blocks on threads, converted to float32 within the smoothing.
        beyond = _core.smooth_valid_one(series[0], result_series[0], length, workers,
                                        convert=None if series.dtype == np.float32 else _adapt.to_float32)
        if beyond is not None:
            raise ValueError(given.overflow_message(beyond if given.array.ndim == 1 else (beyond[0], 0)))
        return given.wrap(result, axis=axis)
    if skipna:
        # The valid values of each series, smoothed as one series, each
        # result put back at its own row; missing rows stay NaN.
        samples = _adapt.series_view(given.float32(), axis)
        smoothed, written = _core.smooth_valid(samples, length, workers, written=out is not None)
        if out is None:
            result_series[...] = smoothed
            return given.wrap(result, axis=axis)
        missing = np.isnan(samples)
        result_series[written] = smoothed[written]  # the valid values' warm-up keeps its bytes
        result_series[missing] = np.nan
        return given.wrap(result, missing=_adapt.like_array(~written, given.array.ndim, axis), axis=axis, owned=False)

    laid_out = series.dtype == np.float32 and series.flags.c_contiguous
    # A value refused must leave out as it was; a result of our own may go.
    # So into out, values that may be refused are converted whole first,
    # unless one quick read shows that none is (which costs less).
    convert_first = (out is not None and _adapt.may_refuse(series.dtype)
                     and not _adapt.fits_float32(given.array, workers))
    beyond = _core.smooth_rows(series, result_series, length, workers, keep_warm_up=out is not None,
                               convert=None if laid_out else _adapt.to_float32, convert_first=convert_first)
    if beyond is not None:
        index = beyond[1:] if given.array.ndim == 1 else (beyond[::-1] if axis == 0 else beyond)
        raise ValueError(given.overflow_message(index))
    # out keeps its bytes in the warm-up; a type around it shows them missing.
    return given.wrap(result, warm_up=0 if out is None else min(_core.lookback(length), size), axis=axis,
                      owned=out is None)


def _smooth_data_array(given, length, out, axis, dim, skipna, order, workers):
    """smooth of a DataArray of three or more dimensions: the other dimensions'
    every combination is a series along `dim` (or axis)."""
    array = given.array
    if out is not None:
        raise ValueError(f"out takes values of one or two dimensions; values has {array.ndim} "
                         f"{given.data_array.dims}")
    axis = _adapt.axis_of_dim(dim, axis, given) if dim is not None else _adapt.axis_of(axis, array.ndim)
    if order is None:
        given.check_time_order(axis)
    moved = np.moveaxis(array, axis, 0)
    smoothed = smooth(moved.reshape(moved.shape[0], -1), length, skipna=skipna, workers=workers)
    return given.wrap(np.moveaxis(smoothed.reshape(moved.shape), 0, axis))


def _smooth_dataset(dataset, length, out, axis, dim, numeric_only, skipna, order, workers):
    """smooth of each data variable of an xarray Dataset that has dimension
    `dim`; the others are kept as they are."""
    if out is not None:
        raise ValueError("out cannot be given for an xarray Dataset, which holds several arrays")
    if dim is None or axis is not None:
        raise ValueError(f"for an xarray Dataset, give dim, the dimension its series run along, not axis "
                         f"(dims: {tuple(dataset.dims)})")
    if dim not in dataset.dims:
        raise ValueError(f"dim={dim!r} is not a dimension of values (dims: {tuple(dataset.dims)})")
    smoothed, left_out = {}, []
    for name, variable in dataset.data_vars.items():
        if dim not in variable.dims:
            continue
        if not _adapt._numeric(variable.dtype):
            if numeric_only:
                left_out.append(name)
                continue
            raise TypeError(f"values variable {name!r} must hold numbers (integers or floats), not {variable.dtype}")
        smoothed[name] = smooth(variable, length, dim=dim, skipna=skipna, order=order, workers=workers)
    return dataset.drop_vars(left_out).assign(smoothed)


_Keys = Union["ArrayLike", "pandas.Series", "pandas.DataFrame", Sequence[Union["ArrayLike", "pandas.Series"]]]


@smooth_by_signature
def smooth_by(values: Union[ArrayLike, pandas.Series, pandas.DataFrame, NullableArray], keys: _Keys,
              length: SupportsIndex, *, skipna: bool = False, order: Optional[str] = None,
              workers: Optional[SupportsIndex] = None) -> Any:
    """Smooths each group of a long table as its own series.

    values: 1-D numbers (array-like or pandas Series), or a DataFrame of
        them whose every column is smoothed; converted as by smooth.
    keys: the group of each row (for example the symbol), of the same length;
        or several key columns, as groupby takes them: a DataFrame, or a
        list of Series or arrays (the rows with the same key in each are
        one group). The rows of one key, in their order, are one series; the
        rows need not be sorted by key. A missing key (None, NaN) is a key
        like any other. Keys and values are paired row for row; when both
        are pandas objects, their indexes must be equal (a ValueError
        otherwise: align keys first with keys.reindex(values.index), or pass
        keys.to_numpy()).
        For pandas values, as in groupby, a key may also be a name: of a
        column of the DataFrame values, which is then a key and not smoothed
        (nor are the other columns that are not numbers), or of a level of
        values' index. A list may mix names with Series and arrays. A name
        that is neither, or both, is a ValueError.
    skipna: as for smooth, within each group: its valid values are its series.
    order: as for smooth, within each group: where values' index (or a level
        of its MultiIndex) holds dates and times, a group whose times run
        backward is a ValueError, unless order="as-is".
    length, workers: as for smooth.

    Returns float32 results aligned with values, row for row: a pandas Series
    with the same index and name for a Series, a DataFrame with the same
    index and columns for a DataFrame. Every group's first
    lookback(length) rows are NaN. The bits are those of smooth over each
    group on its own.

        >>> table["hann"] = hann.smooth_by(table["close"], table["symbol"], 50)
        >>> both = hann.smooth_by(table[["close", "volume"]], [table.symbol, table.venue], 50)
        >>> per_ticker = hann.smooth_by(table, "ticker", 50)    # every other column of numbers
    """
    length = _adapt.window_length(length)
    workers = _adapt.worker_count(workers)
    skipna = _adapt.flag(skipna, "skipna")
    _adapt.check_order_setting(order)
    _adapt.refuse_dask(values, "values", ", by=keys")
    values, keys = _keys.named_keys(values, keys)
    given = _adapt.Values(values)
    given.require_dimensions((1, 2) if given.kind == "frame" else (1,))
    _keys.check_keys(keys, given)
    samples = given.float32()
    if len(samples) == 0:
        return given.wrap(samples)
    _library.load()  # a missing library is reported before any work
    codes, count = _keys.group_codes(keys, workers)
    groups = _core.Groups(codes, workers, groups=count)
    _adapt.require_library_size(groups.largest(), "keys has a group of {size} rows")
    if order is None:
        _keys.check_time_order(given, groups)
    columns = samples[:, np.newaxis] if samples.ndim == 1 else samples
    result = np.empty(columns.shape, dtype=np.float32)
    for column in range(columns.shape[1]):
        series = np.ascontiguousarray(columns[:, column])
        valid = ~np.isnan(series) if skipna else None
        if valid is None or valid.all():
            result[:, column] = _core.smooth_groups(series, groups, length, workers)
        else:
            # The group's valid rows are its series; the missing rows stay NaN.
            result[:, column] = np.nan
            result[valid, column] = _core.smooth_groups(series[valid], _core.Groups(codes[valid], workers, count),
                                                        length, workers)
    return given.wrap(result[:, 0] if samples.ndim == 1 else result)
