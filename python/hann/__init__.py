"""Hann-weighted moving average, computed by the hann C library.

    >>> import hann
    >>> smoothed = hann.smooth(prices, 14)             # one series, or a 2-D panel
    >>> per_symbol = hann.smooth_by(table.close, table.symbol, 14)
    >>> live = hann.Stream(14); value = live.update(price)

The numbers are those of the library itself, loaded through ctypes, so a
chart host and a Python session give the same bits. Output i averages
values[i - 1 - length] ... values[i - 2]; the first hann.lookback(length)
outputs have no full window behind them.
"""
from concurrent.futures import ThreadPoolExecutor
from importlib import metadata

import numpy as np

from . import _library
from ._inputs import INT_MAX, Values, integer, same_buffer, to_float32, window_length, worker_count
from ._stream import Stream

__all__ = ["smooth", "smooth_by", "Stream", "lookback", "library_path"]

try:
    __version__ = metadata.version("hann")
except metadata.PackageNotFoundError:  # imported from a source checkout, not installed
    __version__ = "0+unknown"

_FLOAT_BYTES = 4
# Below this many elements a thread costs more than it saves.
_MIN_BLOCK_ELEMENTS = 1 << 16


def library_path():
    """The file of the hann library that this module calls."""
    return _library.load()[0]


def lookback(length):
    """How many leading outputs a call with this `length` leaves unwritten.

    For length >= 0 it is length + 1: output i needs values[i - 1 - length],
    so index length + 1 is the first with a full window. For length < 0 every
    output is written (with 0.0, as for length 0 beyond index 0), so it is 0.
    A series of n values gets min(lookback(length), n) leading NaN from smooth.

        >>> hann.lookback(14), hann.lookback(0), hann.lookback(-3)
        (15, 1, 0)
    """
    length = window_length(length)
    return length + 1 if length >= 0 else 0


class _Pool:
    """Runs a function over blocks, on threads when there is more than one."""

    def __init__(self, threads):
        self._executor = ThreadPoolExecutor(threads) if threads > 1 else None

    def map(self, function, blocks):
        if self._executor is None:
            return [function(*block) for block in blocks]
        return list(self._executor.map(lambda block: function(*block), blocks))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self._executor is not None:
            self._executor.shutdown()


def _equal_blocks(count, elements, workers):
    """[start, stop) ranges of whole series, one per thread."""
    blocks = max(1, min(workers, count, elements // _MIN_BLOCK_ELEMENTS))
    return [(count * i // blocks, count * (i + 1) // blocks) for i in range(blocks)]


def _axis(axis, ndim):
    axis = integer(axis, "axis")
    if not -ndim <= axis < ndim:
        raise ValueError(f"axis must be {'0' if ndim == 1 else '0 or 1'} for {ndim}-D values, got {axis}")
    return axis % ndim


def _series_view(array, axis):
    """`array` as (series, position), each series a row."""
    if array.ndim == 1:
        return array[np.newaxis, :]
    return array.T if axis == 0 else array


def _check_out(out, values, axis):
    if isinstance(out, np.ma.MaskedArray) or not isinstance(out, np.ndarray):
        raise ValueError(f"out must be a plain numpy.ndarray, not {type(out).__name__}")
    if out.dtype != np.float32:
        raise ValueError(f"out must have dtype float32, not {out.dtype}")
    if out.shape != values.array.shape:
        raise ValueError(f"out must have shape {values.array.shape} like values, not {out.shape}")
    if not out.flags.writeable:
        raise ValueError("out must be writeable")
    if not _series_view(out, axis).flags.c_contiguous:
        need = "contiguous" if out.ndim == 1 else ("in Fortran (column) order" if axis == 0 else "in C (row) order")
        raise ValueError(f"out must be {need}, so that each series is contiguous, as smooth returns it")
    source = values.source
    if source is not None and not same_buffer(out, source) and np.shares_memory(out, source):
        raise ValueError("out overlaps values without being the very same array: "
                         "pass out=values to smooth in place, or a separate array")


def smooth(values, length, out=None, *, axis=0, workers=None):
    """Hann-weighted moving average of each series in `values` over `length` samples.

    values: one series (1-D array-like, pandas Series) or many (2-D array,
        pandas DataFrame), of integers or floats. Each is converted to float32,
        as a charting host holds prices: a value is rounded to the nearest
        float32, and a finite value beyond float32 (such as 1e39) is a
        ValueError naming its index. Missing values count as NaN: masked
        entries of a numpy masked array and NA of pandas' nullable dtypes.
    length: the window length, any integer (numpy's too, but not bool).
        Output i averages values[i - 1 - length] ... values[i - 2]; a length of
        zero or less gives 0.0 after index length. See lookback().
    out: optional float32 numpy array shaped like values, written in place and
        returned; each series' first lookback(length) elements keep exactly
        what they held, as the library leaves them. Each series must be
        contiguous in it, as in the arrays smooth returns (C order for 1-D;
        Fortran order for 2-D with axis=0, C order with axis=1). It may be
        values itself, but must not otherwise overlap it.
    axis: for 2-D values, the axis along which a series runs: 0 (default)
        makes each column a series, as in pandas; 1 makes each row one.
    workers: threads to spread the series over (default: os.cpu_count()).

    Returns float32 results in the type of values: an array (for 2-D input in
    the layout described under out), a masked array masked wherever the
    result is NaN, or a pandas Series or DataFrame with the same index and
    name or columns (in nullable Float32 where the input was nullable). The
    first lookback(length) outputs of each series are NaN. The bits are those
    of one library call per series, whatever the number of series or workers.

        >>> panel = np.random.default_rng(1).normal(100, 1, (5000, 300))
        >>> smoothed = hann.smooth(panel, 50)          # 300 series of 5000 bars
        >>> frame_smoothed = hann.smooth(frame, 50)    # each column of a DataFrame
    """
    length = window_length(length)
    workers = worker_count(workers)
    given = Values(values)
    if given.array.ndim not in (1, 2):
        raise ValueError(f"values must be one- or two-dimensional, got {given.array.ndim} dimensions")
    axis = _axis(axis, given.array.ndim)
    series = _series_view(given.array, axis)
    count, size = series.shape
    if size > INT_MAX:
        raise ValueError(f"values has series of {size} elements, more than the library takes ({INT_MAX})")

    if out is None:
        result_series = np.empty((count, size), dtype=np.float32)
        result = result_series[0] if given.array.ndim == 1 else (result_series.T if axis == 0 else result_series)
    else:
        _check_out(out, given, axis)
        result, result_series = out, _series_view(out, axis)
    keep_warm_up = out is not None
    _library.load()  # a missing library is reported before any work

    blocks = _equal_blocks(count, count * size, workers)
    with _Pool(len(blocks)) as pool:
        if series.dtype == np.float32 and series.flags.c_contiguous:
            samples = series
        else:
            samples = np.empty((count, size), dtype=np.float32)

            def convert(start, stop):
                beyond = to_float32(series[start:stop], samples[start:stop])
                return None if beyond is None else (start + beyond[0], beyond[1])

            # Every value is checked before anything is written to out.
            for beyond in pool.map(convert, blocks):
                if beyond is not None:
                    index = beyond[1:] if given.array.ndim == 1 else (beyond[::-1] if axis == 0 else beyond)
                    raise ValueError(given.overflow_message(index))

        def run(start, stop):
            _smooth_rows(samples, result_series, start, stop, length, keep_warm_up)

        pool.map(run, blocks)
    return given.wrap(result)


def _smooth_rows(samples, results, start, stop, length, keep_warm_up):
    """Smooths the series samples[start:stop] into results[start:stop].

    Series laid end to end go through one call: an output past its own
    series' warm-up reads only that series, and the warm-up outputs, which
    read the series before, are put back afterwards."""
    size = samples.shape[1]
    warm_up = min(lookback(length), size)
    kept = results[start:stop, :warm_up].copy() if keep_warm_up else None
    if warm_up < size:
        hann_call = _library.load()[1]
        row_bytes = size * _FLOAT_BYTES
        source, target = samples.ctypes.data, results.ctypes.data
        rows_per_call = max(1, INT_MAX // size)
        for first in range(start, stop, rows_per_call):
            rows = min(stop, first + rows_per_call) - first
            hann_call(source + first * row_bytes, length, rows * size, target + first * row_bytes)
    results[start:stop, :warm_up] = np.nan if kept is None else kept


def smooth_by(values, keys, length, *, workers=None):
    """Smooths each group of a long table as its own series.

    values: 1-D numbers (array-like or pandas Series), converted as by smooth.
    keys: the group of each row (for example the symbol), of the same length.
        The rows of one key, in their order, are one series; the rows need not
        be sorted by key. A missing key (None, NaN) is a key like any other.
    length, workers: as for smooth.

    Returns float32 results aligned with values, row for row: a pandas Series
    with the same index and name for a Series. Every group's first
    lookback(length) rows are NaN. The bits are those of smooth over each
    group on its own.

        >>> table["hann"] = hann.smooth_by(table["close"], table["symbol"], 50)
    """
    length = window_length(length)
    workers = worker_count(workers)
    given = Values(values)
    if given.array.ndim != 1:
        raise ValueError(f"values must be one-dimensional, got {given.array.ndim} dimensions")
    rows = given.array.shape[0]
    if np.ndim(keys) != 1:
        raise ValueError(f"keys must be one-dimensional, got {np.ndim(keys)} dimensions")
    if len(keys) != rows:
        raise ValueError(f"keys has {len(keys)} rows but values has {rows}: keys gives the group of each row")

    samples = np.empty(rows, dtype=np.float32)
    beyond = to_float32(given.array, samples)
    if beyond is not None:
        raise ValueError(given.overflow_message(beyond))
    result = np.empty(rows, dtype=np.float32)
    if rows == 0:
        return given.wrap(result)

    _library.load()  # a missing library is reported before any work
    codes, groups = _group_codes(keys)
    # A stable sort keeps each group's rows in their order; numpy sorts codes
    # of 16 bits or fewer by radix, in linear time.
    code_type = np.int16 if groups <= np.iinfo(np.int16).max else np.int64
    order = np.argsort(codes.astype(code_type, copy=False), kind="stable")
    sizes = np.bincount(codes, minlength=groups)
    if sizes.max() > INT_MAX:
        raise ValueError(f"keys has a group of {sizes.max()} rows, more than the library takes ({INT_MAX})")
    ends = np.cumsum(sizes)
    starts = ends - sizes

    def run(first_group, stop_group):
        _smooth_groups(samples, result, order, starts, ends, first_group, stop_group, length)

    blocks = _group_blocks(ends, workers)
    with _Pool(len(blocks)) as pool:
        pool.map(run, blocks)
    return given.wrap(result)


def _group_codes(keys):
    """(code of each row's group, number of groups)."""
    try:
        import pandas
    except ImportError:
        uniques, codes = np.unique(np.asarray(keys), return_inverse=True)
        return codes, len(uniques)
    codes, uniques = pandas.factorize(keys)  # faster than use_na_sentinel=False
    missing = codes < 0
    if missing.any():
        codes[missing] = len(uniques)
        return codes, len(uniques) + 1
    return codes, len(uniques)


def _group_blocks(ends, workers):
    """[first, stop) ranges of whole groups with about equal rows, one per thread."""
    rows = int(ends[-1])
    blocks = max(1, min(workers, len(ends), rows // _MIN_BLOCK_ELEMENTS))
    cuts = np.searchsorted(ends, [rows * i // blocks for i in range(1, blocks)], side="left") + 1
    bounds = np.unique(np.r_[0, np.minimum(cuts, len(ends)), len(ends)])
    return [(int(a), int(b)) for a, b in zip(bounds[:-1], bounds[1:])]


def _smooth_groups(samples, result, order, starts, ends, first_group, stop_group, length):
    """Smooths groups [first_group, stop_group), laid end to end, through as few
    calls as the library's int size allows; then resets each group's warm-up."""
    offset = starts[first_group]
    rows = order[offset:ends[stop_group - 1]]
    laid_out = samples[rows]
    smoothed = np.empty_like(laid_out)
    hann_call = _library.load()[1]
    group = first_group
    while group < stop_group:
        # The most whole groups, from this one on, that fit in one call.
        last = np.searchsorted(ends, starts[group] + INT_MAX, side="right")
        last = min(max(last, group + 1), stop_group)
        begin, end = starts[group] - offset, ends[last - 1] - offset
        hann_call(laid_out.ctypes.data + int(begin) * _FLOAT_BYTES, length, int(end - begin),
                  smoothed.ctypes.data + int(begin) * _FLOAT_BYTES)
        group = last
    warm_up = lookback(length)
    if warm_up:
        sizes = ends[first_group:stop_group] - starts[first_group:stop_group]
        position = np.arange(len(rows)) - np.repeat(starts[first_group:stop_group] - offset, sizes)
        smoothed[position < warm_up] = np.nan
    result[rows] = smoothed
