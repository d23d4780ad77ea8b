"""Hann-weighted moving average of dask Series, DataFrames and Arrays.

    >>> import hann.dask
    >>> smoothed = hann.dask.smooth(frame.close, 50)                  # one long series
    >>> per_symbol = hann.dask.smooth(frame, 50, by="symbol")         # a long table
    >>> panel = hann.dask.smooth(array, 50)                           # chunks along time

The result keeps the input's partitions, index and row order, and has the
bits of hann.smooth (or hann.smooth_by) over the whole input on one machine,
whatever the partitioning.

Output i reads only inputs i - 1 - length ... i - 2 of its own series. So
each partition is smoothed on its own, all in parallel, and then only its
head, the first lookback(length) rows of each series in it, is smoothed again
after the rows of that series before the partition. Those rows, the last
lookback(length) of each series so far, are handed from partition to
partition by a chain of small tasks, and may come from many partitions that
are each shorter than the window. (dask's map_overlap takes its rows from the
one partition before and refuses a shorter one.) In the chain, keys travel as
integer codes into the keys seen so far, which are cheaper to send and to
group than the keys themselves.

Inside a task the library runs on one thread: dask spreads the partitions
over the cluster's workers.
"""
from __future__ import annotations

from typing import Hashable, Optional, SupportsIndex, Union

import dask
import dask.array as da
import dask.dataframe as dd
import numpy as np
import pandas as pd
from dask import delayed

import hann
from hann import _adapt, _core
from hann._typing import dask_smooth_signature

__all__ = ["smooth"]


@dask_smooth_signature
def smooth(obj: Union[dd.Series, dd.DataFrame, da.Array], length: SupportsIndex, *,
           by: Optional[Union[Hashable, dd.Series]] = None, axis: SupportsIndex = 0,
           skipna: bool = False) -> Union[dd.Series, dd.DataFrame, da.Array]:
    """Hann-weighted moving average of a dask Series, DataFrame or Array, lazily.

    obj: a dask Series, or a dask DataFrame whose every column is smoothed
        (every column but `by` when by is a column name); or a dask Array of
        one or two dimensions, chunked along the series as it likes (see
        axis). Numbers only, as for hann.smooth.
    length: the window length, as for hann.smooth.
    by: None to smooth each column as one series in row order; or the groups
        of a long table: a column name of obj, or a dask Series of keys with
        obj's partitions, row for row. The rows of each key, in their order,
        are then one series, as for hann.smooth_by; the rows need not be
        sorted, and a missing key is a key like any other. (Not for arrays.)
    axis: for a 2-D dask Array, the axis the series run along: 0 (default),
        each column a series; 1, each row.
    skipna: as for hann.smooth: each series' valid values are the series,
        and its missing rows stay NaN.

    The partitions (an array's chunks along the series) are taken in their
    order as the series' order, as of time. Where each partition's index
    is of times or numbers that run
    forward, one that starts before the partition before it ended is a
    ValueError when computed. (read_csv numbers each file's rows from 0, so
    for files only their names say the order: dd.read_csv takes them sorted
    by name, and bars-10.csv sorts before bars-2.csv; bars-0002.csv does not.)

    Returns a dask Series or DataFrame of float32 with obj's partitions,
    divisions and index, and with the name or columns of the smoothed values;
    or a float32 dask Array with obj's chunks.
    Computed, it equals hann.smooth(obj.compute(), length), or with by,
    hann.smooth_by of each column with the keys, bit for bit.

        >>> table = dask.dataframe.read_parquet("bars/")      # symbol, close
        >>> table["hann"] = hann.dask.smooth(table.close, 50, by=table.symbol)
        >>> hann.dask.smooth(dask.array.from_zarr("ticks.zarr"), 50)   # chunks along time
    """
    hann.lookback(length)  # checks length
    skipna = _adapt.flag(skipna, "skipna")
    if isinstance(obj, da.Array):
        if by is not None:
            raise TypeError("by is for dask Series and DataFrames; for an array, smooth each group's own array")
        return _smooth_array(obj, length, axis, skipna)
    if not isinstance(obj, (dd.Series, dd.DataFrame)):
        raise TypeError(f"obj must be a dask Series, DataFrame or Array, not {type(obj).__name__}")
    if not (isinstance(axis, int) and axis == 0):
        raise ValueError(f"axis is for dask arrays; a dask {type(obj).__name__} runs along its rows (axis={axis!r})")
    if by is None:
        values, keys = obj, None
        meta = hann.smooth(obj._meta, length, workers=1)  # also refuses columns that are not numbers
    else:
        values, keys = _split_by(obj, by)
        meta = _smooth(length, values._meta, pd.factorize(keys._meta)[0])

    if skipna and isinstance(values, dd.DataFrame) and len(values.columns) > 1:
        # Each column's valid rows are its own: a chain of its own for each.
        chains = [_chain(values.iloc[:, column], keys, length, skipna) for column in range(len(values.columns))]
        results = [delayed(_join_columns, pure=True)(list(parts), meta.columns) for parts in zip(*chains)]
    else:
        results = _chain(values, keys, length, skipna)
    return dd.from_delayed(results, meta=meta, divisions=obj.divisions, verify_meta=False)


def _chain(values, keys, length, skipna):
    """The delayed result of each partition of values (with keys, or None)."""
    count = hann.lookback(length)
    value_parts = values.to_delayed(optimize_graph=False)
    key_parts = [None] * len(value_parts) if keys is None else keys.to_delayed(optimize_graph=False)
    before = None  # the last `count` rows of each series before the partition
    results = []
    for number, (value_part, key_part) in enumerate(zip(value_parts, key_parts)):
        if keys is not None:
            key_part = delayed(_check_keys, pure=True)(value_part, key_part, number)
        alone, head, tail = delayed(_smooth_alone, nout=3, pure=True)(length, value_part, key_part, number, skipna)
        if count == 0:  # no output reads an earlier row
            results.append(alone)
            continue
        results.append(delayed(_with_rows_before, pure=True)(length, alone, head, before))
        with dask.annotate(priority=1):  # the chain first: later partitions wait for it
            before = delayed(_last_rows, pure=True)(count, tail, before)
    return results


def _join_columns(parts, columns):
    frame = pd.concat(parts, axis=1)
    frame.columns = columns
    return frame


def _split_by(obj, by):
    """(values, keys) of a long table."""
    if isinstance(by, dd.Series):
        if by.npartitions != obj.npartitions:
            if not (obj.known_divisions and by.known_divisions):
                raise ValueError(f"by has {by.npartitions} partitions and obj {obj.npartitions}: "
                                 "by must be partitioned like obj (or both must have known divisions)")
            by = by.repartition(divisions=obj.divisions)
        elif obj.known_divisions and by.known_divisions and by.divisions != obj.divisions:
            by = by.repartition(divisions=obj.divisions)
        return obj, by
    if isinstance(by, (dd.DataFrame, dd.Index, pd.Series, pd.DataFrame, np.ndarray, list)):
        raise TypeError(f"by must be a column name of obj or a dask Series of keys, not {type(by).__name__}")
    if not isinstance(obj, dd.DataFrame):
        raise TypeError(f"by={by!r} names a column, but obj is a dask Series: pass the keys as a dask Series")
    if by not in obj.columns:
        raise ValueError(f"by={by!r} is not a column of obj (columns: {list(obj.columns)})")
    values = obj.drop(columns=[by])
    if len(values.columns) == 0:
        raise ValueError(f"obj has no column to smooth besides by={by!r}")
    return values, obj[by]


def _check_keys(values, keys, number):
    if len(keys) != len(values):
        raise ValueError(f"by has {len(keys)} rows in partition {number} but obj has {len(values)}: "
                         "by must be partitioned like obj")
    return keys


def _concat(first, second):
    """Rows of `first` then `second`, numpy arrays."""
    if len(first) == 0:
        return second
    if len(second) == 0:
        return first
    return np.concatenate([first, second])


def _columns(values):
    """The columns of a partition (a Series is one)."""
    if isinstance(values, pd.Series):
        return [values]
    return [values.iloc[:, column] for column in range(values.shape[1])]


def _float32_columns(values):
    """The rows of a partition as float32, one column per column of it."""
    samples = np.empty((len(values), 1 if isinstance(values, pd.Series) else values.shape[1]), dtype=np.float32)
    for column, series in enumerate(_columns(values)):
        samples[:, column] = _adapt.Values(series).float32()
    return samples


def _smooth(length, values, codes):
    """hann.smooth of values; with codes (integer keys), hann.smooth_by of each column."""
    if codes is None:
        return hann.smooth(values, length, order="as-is", workers=1)
    groups = _core.Groups(codes)
    _adapt.require_library_size(groups.largest(), "keys has a group of {size} rows")
    smoothed = []
    for column in _columns(values):
        given = _adapt.Values(column)
        smoothed.append(given.wrap(_core.smooth_groups(given.float32(), groups, length, workers=1)))
    if isinstance(values, pd.Series):
        return smoothed[0]
    frame = pd.concat(smoothed, axis=1)
    frame.columns = values.columns
    return frame


def _rows_before_and_after(codes):
    """For each row, how many rows of its series come before it and after it."""
    groups = _core.Groups(codes)
    before = groups.positions()
    return before, groups.sizes[codes] - 1 - before


def _factorize(keys):
    """(code of each row, the keys in the order of their codes, as an Index)."""
    if keys.dtype != object:
        return pd.factorize(keys, use_na_sentinel=False)
    # pandas would make an Index of the keys, and warn, where they are all
    # missing; as objects they stay objects.
    codes, uniques = pd.factorize(keys.to_numpy(), use_na_sentinel=False)
    return codes, pd.Index(uniques, dtype=object)


def _index_ends(values, number):
    """(number, first, last) of a partition's index where it is one of times
    or numbers that runs forward (so the rows are apparently in its order),
    else None. A RangeIndex is left out: read_csv numbers each file's rows
    from 0, which says nothing of their order."""
    index = values.index
    if (len(index) == 0 or isinstance(index, pd.RangeIndex) or getattr(index.dtype, "kind", "O") not in "iufmM"
            or not index.is_monotonic_increasing):
        return None
    return number, index[0], index[-1]


def _smooth_alone(length, values, keys, number, skipna=False, smooth=True):
    """The partition smoothed as if nothing came before it, with

    head: (positions, values, codes, keys, index ends) of the rows whose
        windows reach back before the partition, the first lookback(length)
        of each series; index ends as _index_ends gives them;
    tail: (values, codes, keys, index ends) of the last lookback(length)
        rows of each series, which later partitions' heads may need.

    Values are float32, one column per column of the partition. Codes number
    the partition's own keys, given in the order of the codes. With
    skipna, the valid rows of its one column are the rows; smooth=False
    leaves the smoothing out (None) for the head and tail alone."""
    count = hann.lookback(length)
    ends = _index_ends(values, number)
    if skipna:
        valid = ~np.isnan(_float32_columns(values)[:, 0])  # one column: see smooth
        if not valid.all():
            # The valid rows are the series: their heads and tails, at their own rows.
            rows = np.flatnonzero(valid)
            compact = _smooth_alone(length, values.iloc[rows], None if keys is None else keys.iloc[rows], number,
                                    smooth=False)
            (head_rows, *head), tail = compact[1], compact[2]
            if keys is None:
                smoothed = hann.smooth(values, length, skipna=True, order="as-is", workers=1)
            else:
                smoothed = hann.smooth_by(values, _factorize(keys)[0], length, skipna=True, order="as-is", workers=1)
            return smoothed, (rows[head_rows], *head[:3], ends), (*tail[:3], ends)
    if keys is None:
        smoothed = hann.smooth(values, length, order="as-is", workers=1) if smooth else None  # first: it refuses what is not a number
        head_rows = np.arange(min(count, len(values)))
        head = (head_rows, _float32_columns(values.iloc[head_rows]), None, None, ends)
        tail = (_float32_columns(values.iloc[max(len(values) - count, 0):]), None, None, ends)
        return smoothed, head, tail
    codes, uniques = _factorize(keys)
    smoothed = _smooth(length, values, codes) if smooth else None
    before, after = _rows_before_and_after(codes)
    head_rows = np.flatnonzero(before < count)
    in_tail = after < count
    head = (head_rows, _float32_columns(values.iloc[head_rows]), codes[head_rows], uniques, ends)
    tail = (_float32_columns(values[in_tail]), codes[in_tail], uniques, ends)
    return smoothed, head, tail


def _in_known_keys(codes, keys, known):
    """(codes into `known`, extended by the keys new to it; known so extended)."""
    into_known = known.get_indexer(keys)
    new = into_known < 0
    into_known[new] = len(known) + np.arange(np.count_nonzero(new))
    return into_known[codes], known.append(keys[new])


def _last_rows(count, tail, before):
    """(values, codes, keys, index ends) of the last `count` rows of each
    series in the rows `before` (None for none) and then `tail`; the index
    ends of the last partition with rows."""
    values, codes, keys, ends = tail
    if before is not None:
        if codes is not None:
            codes, keys = _in_known_keys(codes, keys, before[2])
            codes = _concat(before[1], codes)
        if len(values) == 0:
            ends = before[3]
        values = _concat(before[0], values)
    if codes is None:
        return values[max(len(values) - count, 0):], None, None, ends
    kept = _rows_before_and_after(codes)[1] < count
    return values[kept], codes[kept], keys, ends


def _check_order(ends, ends_before):
    """Refuses a partition whose index starts before the one before it ended:
    its rows would be taken as coming after rows that they precede."""
    if ends is None or ends_before is None:
        return
    (number, first, _), (number_before, _, last) = ends, ends_before
    try:
        backwards = first < last
    except TypeError:  # not comparable: nothing can be said
        return
    if backwards:
        raise ValueError(f"obj's partition {number} starts at index {first} before partition {number_before} "
                         f"ends ({last}): the partitions must run in index order (files named to sort in "
                         "time order, such as bars-0002.csv before bars-0010.csv)")


def _with_rows_before(length, smoothed, head, before):
    """The partition's result, its head continued from the rows `before` it,
    which give the heads' windows and the true position of each row in its
    series."""
    head_rows, head_values, head_codes, head_keys, ends = head
    if before is not None:
        _check_order(ends, before[3])
    if before is None or len(before[0]) == 0 or len(head_rows) == 0:
        return smoothed
    history, codes = before[0], None
    if head_codes is not None:
        head_codes, known = _in_known_keys(head_codes, head_keys, before[2])
        in_head = np.zeros(len(known), dtype=bool)
        in_head[head_codes] = True
        of_head = in_head[before[1]]  # the other series' rows change nothing here
        history, codes = history[of_head], _concat(before[1][of_head], head_codes)
    laid_out = _concat(history, head_values)
    again = np.empty(head_values.shape, dtype=np.float32)
    for column in range(laid_out.shape[1]):
        # A copy: a single series is continued in place.
        again[:, column] = _core.continue_series(laid_out[:, column].copy(), len(history), length, codes)
    result = smoothed.copy()
    result.iloc[head_rows] = again[:, 0] if isinstance(result, pd.Series) else again
    return result


def _smooth_array(array, length, axis, skipna):
    """smooth of a dask Array: the chunks along the series in a chain, as
    the partitions of a DataFrame, each chunk smoothed after the last
    lookback(length) values of its series before it."""
    if array.ndim not in (1, 2):
        raise ValueError(f"obj must be one- or two-dimensional, got {array.ndim} dimensions")
    if not _adapt._numeric(array.dtype):
        raise TypeError(f"obj must hold numbers (integers or floats), not {array.dtype}")
    if any(np.isnan(size) for sizes in array.chunks for size in sizes):
        raise ValueError("obj has chunks of unknown size: call obj.compute_chunk_sizes() first")
    axis = _adapt.axis_of(axis, array.ndim)
    along = array if axis == 0 else array.T  # the series run down the columns
    count = hann.lookback(length)
    blocks = along.to_delayed(optimize_graph=False)
    if along.ndim == 1:
        blocks = blocks[:, np.newaxis]
    starts = [np.cumsum((0,) + sizes[:-1]) for sizes in along.chunks]
    grid = [[] for _ in range(blocks.shape[0])]
    for column in range(blocks.shape[1]):
        before = None  # the last `count` values of each series before the chunk
        for number in range(blocks.shape[0]):
            block = blocks[number, column]
            shape = tuple(sizes[i] for sizes, i in zip(along.chunks, (number, column)))
            origin = tuple(int(start[i]) for start, i in zip(starts, (number, column)))
            result = delayed(_array_chunk, pure=True)(length, block, before, skipna, origin, axis)
            grid[number].append(da.from_delayed(result, shape=shape, dtype=np.float32))
            if count > 0:
                with dask.annotate(priority=1):  # the chain first: later chunks wait for it
                    before = delayed(_array_tail, pure=True)(count, block, before, skipna, origin, axis)
    smoothed = da.block([row[0] for row in grid] if along.ndim == 1 else grid)
    return smoothed if axis == 0 else smoothed.T


def _chunk_columns(block, origin, axis):
    """A chunk's values as float32, one column per series; origin: where the
    chunk starts in the array of series down the columns, for the index of
    a value refused (given as obj's own, whatever the axis)."""
    given = _adapt.Values(block, name="obj")  # numbers only; masked entries are NaN
    samples = np.empty(given.array.shape, dtype=np.float32)
    beyond = _adapt.to_float32(given.array, samples)
    if beyond is not None:
        index = [int(position) + start for position, start in zip(beyond, origin)]
        position = ", ".join(str(i) for i in (index[::-1] if axis == 1 else index))
        raise ValueError(f"obj[{position}] is {given.array[tuple(beyond)]!r}, {_adapt._BEYOND_FLOAT32}")
    return samples.reshape(len(samples), -1)


def _array_chunk(length, block, before, skipna, origin, axis):
    """A chunk smoothed after the values before it (a list, per column)."""
    samples = _chunk_columns(block, origin, axis)
    result = np.full(samples.shape, np.nan, dtype=np.float32)
    for column in range(samples.shape[1]):
        rows = np.flatnonzero(~np.isnan(samples[:, column])) if skipna else slice(None)
        history = np.empty(0, dtype=np.float32) if before is None else before[column]
        laid_out = np.concatenate([history, samples[rows, column]])  # contiguous, smoothed in place
        result[rows, column] = _core.continue_series(laid_out, len(history), length)
    return result.reshape(np.shape(block))


def _array_tail(count, block, before, skipna, origin, axis):
    """The last `count` values of each series up to the chunk's end."""
    samples = _chunk_columns(block, origin, axis)
    tails = []
    for column in range(samples.shape[1]):
        values = samples[:, column]
        if skipna:
            values = values[~np.isnan(values)]
        laid_out = values if before is None else _concat(before[column], values)
        tails.append(laid_out[max(len(laid_out) - count, 0):].copy())
    return tails
