"""Hann-weighted moving average of dask Series and DataFrames.

    >>> import hann.dask
    >>> smoothed = hann.dask.smooth(frame.close, 50)                  # one long series
    >>> per_symbol = hann.dask.smooth(frame, 50, by="symbol")         # a long table

The result keeps the input's partitions, index and row order, and has the
bits of hann.smooth (or hann.smooth_by) over the whole input on one machine,
whatever the partitioning.

Output i reads only inputs i - 1 - length ... i - 2 of its own series, so a
partition needs nothing after it and, before it, the last lookback(length)
rows of its series. Those rows are handed from partition to partition: each
partition's own tail is taken in parallel, and a chain of small tasks folds
them into "the last rows before partition i", which may reach back over many
partitions that are each shorter than the window. (dask's map_overlap takes
its rows from the one partition before and refuses a shorter one.)

Inside a task the library runs on one thread: dask spreads the partitions
over the cluster's workers.
"""
import dask.dataframe as dd
import numpy as np
import pandas as pd
from dask import delayed

import hann

__all__ = ["smooth"]


def smooth(obj, length, *, by=None):
    """Hann-weighted moving average of a dask Series or DataFrame, lazily.

    obj: a dask Series, or a dask DataFrame whose every column is smoothed
        (every column but `by` when by is a column name). Numbers only, as
        for hann.smooth.
    length: the window length, as for hann.smooth.
    by: None to smooth each column as one series in row order; or the groups
        of a long table: a column name of obj, or a dask Series of keys
        partitioned like obj. The rows of each key, in their order, are then
        one series, as for hann.smooth_by; the rows need not be sorted.

    Returns a dask Series or DataFrame of float32 with obj's partitions,
    divisions and index, and with the name or columns of the smoothed values.
    Computed, it equals hann.smooth(obj.compute(), length), or with by,
    hann.smooth_by on each column with the keys, bit for bit.

        >>> table = dask.dataframe.read_parquet("bars/")      # symbol, close
        >>> table["hann"] = hann.dask.smooth(table.close, 50, by=table.symbol)
    """
    rows_before = hann.lookback(length)  # checks length
    if not isinstance(obj, (dd.Series, dd.DataFrame)):
        raise TypeError(f"obj must be a dask Series or DataFrame, not {type(obj).__name__}")
    if by is None:
        values, keys = obj, None
        meta = hann.smooth(obj._meta, length, workers=1)  # also refuses columns that are not numbers
    else:
        values, keys = _split_by(obj, by)
        meta = _smooth_part(length, values._meta, keys._meta)

    value_parts = values.to_delayed(optimize_graph=False)
    key_parts = [None] * len(value_parts) if keys is None else keys.to_delayed(optimize_graph=False)
    before = None  # the last rows_before rows of each series before the partition
    results = []
    for number, (value_part, key_part) in enumerate(zip(value_parts, key_parts)):
        if keys is not None:
            key_part = delayed(_check_keys, pure=True)(value_part, key_part, number)
        results.append(delayed(_smooth_part, pure=True)(length, value_part, key_part, before))
        own_tail = delayed(_last_rows, pure=True)(rows_before, (value_part, key_part))
        before = delayed(_last_rows, pure=True)(rows_before, own_tail, before)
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
    """Rows of `first` then `second` (pandas objects, or None for none)."""
    if first is None or len(first) == 0:
        return second
    if second is None or len(second) == 0:
        return first
    return pd.concat([first, second])


def _smooth_part(length, values, keys, before=None):
    """One partition smoothed after the rows `before` it, which give the
    windows of its first rows and the true position of each row in its series."""
    if before is not None:
        values, keys = _concat(before[0], values), _concat(before[1], keys)
    if keys is None:
        smoothed = hann.smooth(values, length, workers=1)
    else:
        codes, _ = pd.factorize(keys, use_na_sentinel=False)  # grouped once for all columns
        if isinstance(values, pd.Series):
            smoothed = hann.smooth_by(values, codes, length, workers=1)
        else:
            smoothed = pd.concat([hann.smooth_by(values.iloc[:, column], codes, length, workers=1)
                                  for column in range(values.shape[1])], axis=1)
            smoothed.columns = values.columns
    skipped = 0 if before is None else len(before[0])
    return smoothed.iloc[skipped:]


def _last_rows(count, part, before=None):
    """(values, keys) of the last `count` rows of each series in the rows
    `before`, then `part`; all of them with keys None, else per key. Copies,
    so that the partition they came from need not stay in memory."""
    values, keys = part
    if before is not None:
        values, keys = _concat(before[0], values), _concat(before[1], keys)
    if keys is None:
        start = max(len(values) - count, 0)
        return values.iloc[start:].copy(), None
    codes, _ = pd.factorize(keys)
    rows_after = pd.Series(codes).groupby(codes).cumcount(ascending=False).to_numpy()
    kept = rows_after < count
    return values[kept].copy(), keys[kept].copy()
