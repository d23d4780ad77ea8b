"""Hann-weighted moving average of dask Series and DataFrames.

    >>> import hann.dask
    >>> smoothed = hann.dask.smooth(frame.close, 50)                  # one long series
    >>> per_symbol = hann.dask.smooth(frame, 50, by="symbol")         # a long table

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

from typing import Hashable, Optional, SupportsIndex, Union, overload

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd
from dask import delayed

import hann
from hann import _adapt, _core

__all__ = ["smooth"]


@overload
def smooth(obj: dd.DataFrame, length: SupportsIndex, *, by: Optional[Union[Hashable, dd.Series]] = ...
           ) -> dd.DataFrame: ...
@overload
def smooth(obj: dd.Series, length: SupportsIndex, *, by: Optional[dd.Series] = ...) -> dd.Series: ...
def smooth(obj: Union[dd.Series, dd.DataFrame], length: SupportsIndex, *,
           by: Optional[Union[Hashable, dd.Series]] = None) -> Union[dd.Series, dd.DataFrame]:
    """Hann-weighted moving average of a dask Series or DataFrame, lazily.

    obj: a dask Series, or a dask DataFrame whose every column is smoothed
        (every column but `by` when by is a column name). Numbers only, as
        for hann.smooth.
    length: the window length, as for hann.smooth.
    by: None to smooth each column as one series in row order; or the groups
        of a long table: a column name of obj, or a dask Series of keys with
        obj's partitions, row for row. The rows of each key, in their order,
        are then one series, as for hann.smooth_by; the rows need not be
        sorted, and a missing key is a key like any other.

    The partitions are taken in their order as the series' order, as of
    time. Where each partition's index is of times or numbers that run
    forward, one that starts before the partition before it ended is a
    ValueError when computed. (read_csv numbers each file's rows from 0, so
    for files only their names say the order: dd.read_csv takes them sorted
    by name, and bars-10.csv sorts before bars-2.csv; bars-0002.csv does not.)

    Returns a dask Series or DataFrame of float32 with obj's partitions,
    divisions and index, and with the name or columns of the smoothed values.
    Computed, it equals hann.smooth(obj.compute(), length), or with by,
    hann.smooth_by of each column with the keys, bit for bit.

        >>> table = dask.dataframe.read_parquet("bars/")      # symbol, close
        >>> table["hann"] = hann.dask.smooth(table.close, 50, by=table.symbol)
    """
    count = hann.lookback(length)  # checks length
    if not isinstance(obj, (dd.Series, dd.DataFrame)):
        raise TypeError(f"obj must be a dask Series or DataFrame, not {type(obj).__name__}")
    if by is None:
        values, keys = obj, None
        meta = hann.smooth(obj._meta, length, workers=1)  # also refuses columns that are not numbers
    else:
        values, keys = _split_by(obj, by)
        meta = _smooth(length, values._meta, pd.factorize(keys._meta)[0])

    value_parts = values.to_delayed(optimize_graph=False)
    key_parts = [None] * len(value_parts) if keys is None else keys.to_delayed(optimize_graph=False)
    before = None  # the last `count` rows of each series before the partition
    results = []
    for number, (value_part, key_part) in enumerate(zip(value_parts, key_parts)):
        if keys is not None:
            key_part = delayed(_check_keys, pure=True)(value_part, key_part, number)
        alone, head, tail = delayed(_smooth_alone, nout=3, pure=True)(length, value_part, key_part, number)
        if count == 0:  # no output reads an earlier row
            results.append(alone)
            continue
        results.append(delayed(_with_rows_before, pure=True)(length, alone, head, before))
        with dask.annotate(priority=1):  # the chain first: later partitions wait for it
            before = delayed(_last_rows, pure=True)(count, tail, before)
    return dd.from_delayed(results, meta=meta, divisions=obj.divisions, verify_meta=False)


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
        return hann.smooth(values, length, workers=1)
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


def _smooth_alone(length, values, keys, number):
    """The partition smoothed as if nothing came before it, with

    head: (positions, values, codes, keys, index ends) of the rows whose
        windows reach back before the partition, the first lookback(length)
        of each series; index ends as _index_ends gives them;
    tail: (values, codes, keys, index ends) of the last lookback(length)
        rows of each series, which later partitions' heads may need.

    Values are float32, one column per column of the partition. Codes number
    the partition's own keys, given in the order of the codes."""
    count = hann.lookback(length)
    ends = _index_ends(values, number)
    if keys is None:
        smoothed = hann.smooth(values, length, workers=1)  # first: it refuses what is not a number
        head_rows = np.arange(min(count, len(values)))
        head = (head_rows, _float32_columns(values.iloc[head_rows]), None, None, ends)
        tail = (_float32_columns(values.iloc[max(len(values) - count, 0):]), None, None, ends)
        return smoothed, head, tail
    codes, uniques = _factorize(keys)
    smoothed = _smooth(length, values, codes)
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
