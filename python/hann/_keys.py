"""Group keys, the rows of a long table that make one series, as integer
codes for _core.Groups."""
import ctypes
import sys

import numpy as np

from . import _adapt, _core
from ._threads import run_blocks


def key_columns(keys):
    """The columns of keys: the columns of a DataFrame, or the items of a list
    or tuple of Series and arrays, for several keys as groupby takes them;
    else keys itself, one column."""
    pandas = sys.modules.get("pandas")
    if pandas is not None and isinstance(keys, pandas.DataFrame):
        return [keys.iloc[:, column] for column in range(keys.shape[1])]
    column_types = (np.ndarray,) if pandas is None else (np.ndarray, pandas.Series, pandas.api.extensions.ExtensionArray)
    if isinstance(keys, (list, tuple)) and keys and all(isinstance(column, column_types) for column in keys):
        return list(keys)
    return [keys]


def named_keys(values, keys):
    """(values, keys) with the names among keys read from values, as groupby
    reads them: a name is a column of a DataFrame (then a key, no longer a
    column of values, which keeps only its columns of numbers) or a level of
    a Series' or DataFrame's index. A name is anything but a list-like; a
    list is one of names, Series and arrays where it holds a name, or where
    it cannot be a key for each row (it is too short or too long)."""
    pandas = sys.modules.get("pandas")
    if pandas is None or not isinstance(values, (pandas.Series, pandas.DataFrame)):
        return values, keys
    list_like = pandas.api.types.is_list_like
    columns = list(values.columns) if isinstance(values, pandas.DataFrame) else []
    levels = [level for level in values.index.names if level is not None]

    def is_name(item):
        return not list_like(item) and (item in columns or item in levels)

    if not list_like(keys):
        items = [keys]
    elif (isinstance(keys, list) and keys and any(not list_like(item) for item in keys)
          and (any(list_like(item) or is_name(item) for item in keys) or len(keys) != len(values))):
        items = keys
    else:
        return values, keys
    used_columns, resolved = [], []
    for item in items:
        if list_like(item):
            resolved.append(item)
            continue
        in_columns, in_levels = item in columns, item in levels
        if in_columns and in_levels:
            raise ValueError(f"keys {item!r} is both a column and an index level of values; "
                             "pass values[name] or values.index.get_level_values(name)")
        if in_columns:
            used_columns.append(item)
            resolved.append(values[item])
        elif in_levels:
            resolved.append(pandas.Series(values.index.get_level_values(item), index=values.index))
        else:
            raise ValueError(f"keys {item!r} is neither a column nor an index level of values "
                             f"(columns: {columns}, index levels: {levels})")
    if used_columns:
        rest = values.drop(columns=used_columns)
        values = rest.iloc[:, [_adapt._numbers(dtype) for dtype in rest.dtypes]]
        if values.shape[1] == 0:
            raise ValueError(f"values has no column of numbers to smooth besides the keys {used_columns}")
    return values, (resolved[0] if not list_like(keys) else resolved)


def check_keys(keys, values):
    """Refuses keys that do not give one group for each row of `values`."""
    _adapt.refuse_dask(keys, "keys", ", by=keys")
    columns = key_columns(keys)
    if not columns:
        raise ValueError("keys has no column: give at least one key for each row")
    for column in columns:
        _check_key_column(column, values)


def _check_key_column(keys, values):
    if np.ndim(keys) != 1:
        raise ValueError(f"keys must be one-dimensional, got {np.ndim(keys)} dimensions")
    rows = len(values.array)
    if len(keys) != rows:
        raise ValueError(f"keys has {len(keys)} rows but values has {rows}: keys gives the group of each row")
    pandas = sys.modules.get("pandas")
    # Pairing by position what pandas would pair by label would smooth the
    # wrong rows together; aligning instead would make every label missing
    # from keys a missing key, which is a group of its own here.
    if (values.kind in ("series", "frame") and pandas is not None and isinstance(keys, pandas.Series)
            and not keys.index.equals(values.index)):
        raise ValueError("keys has another index than values: smooth_by pairs them row for row, "
                         "so align keys first with keys.reindex(values.index), or pass keys.to_numpy()")


def group_codes(keys, workers=1):
    """(code of each row's group, number of groups) for the keys of a long
    table, one key column or several (see key_columns): the rows with the
    same key in every column are one group, as in groupby(..., dropna=False).
    Some of the codes may name no row."""
    columns = key_columns(keys)
    codes, count = _column_codes(columns[0], workers)
    for column in columns[1:]:
        more, more_count = _column_codes(column, workers)
        # Each pair of codes as one number (below rows squared), numbered afresh from 0.
        codes, count = _column_codes(codes.astype(np.int64) * more_count + more, workers)
    return codes, count


def _column_codes(keys, workers):
    """group_codes of one key column; a missing key (None, NaN, NaT, NA) is a
    group of its own.

    pandas.factorize is the rule. Keys that numpy holds (numbers, dates, or
    objects such as strings) are factorized in blocks of rows on threads,
    and the blocks' keys then once more, which gives the same groups: for
    objects, the blocks factorize the objects' addresses, hashing numbers
    rather than strings under Python's lock, and the objects themselves are
    factorized only once each. A categorical's own codes are its groups."""
    try:
        import pandas
    except ImportError:
        uniques, codes = np.unique(np.asarray(keys), return_inverse=True)
        return codes, len(uniques)
    if isinstance(getattr(keys, "dtype", None), pandas.CategoricalDtype):
        categorical = keys.array if isinstance(keys, pandas.Series) else keys
        codes, groups = categorical.codes, len(categorical.categories)
        return np.where(codes < 0, groups, codes), groups + 1
    held = keys.to_numpy() if isinstance(keys, pandas.Series) and isinstance(keys.dtype, np.dtype) else keys
    if isinstance(held, np.ndarray) and held.ndim == 1 and held.dtype.kind in "biufmMO":
        return _factorize_in_blocks(held, workers, pandas)
    codes, uniques = pandas.factorize(keys)  # faster than use_na_sentinel=False
    return np.where(codes < 0, len(uniques), codes), len(uniques) + 1


def _factorize_in_blocks(keys, workers, pandas):
    """group_codes of a numpy array of keys."""
    objects = keys.dtype == object
    if objects:
        keys = np.ascontiguousarray(keys)
        # numpy will not show objects as numbers; the addresses are read, never followed.
        hashed = np.frombuffer((ctypes.c_ssize_t * keys.size).from_address(keys.ctypes.data), dtype=np.intp)
    else:
        hashed = keys

    def factorize(start, stop):
        codes, uniques = pandas.factorize(hashed[start:stop])
        if objects:
            # Each address's first row: where the running highest code rises.
            firsts = np.flatnonzero(np.diff(np.maximum.accumulate(codes), prepend=-1) > 0)
            uniques = keys[start:stop][firsts]
        return codes, uniques

    blocks = _core.row_blocks(len(keys), workers)
    factorized = run_blocks(factorize, blocks)
    merged, uniques = pandas.factorize(np.concatenate([block_uniques for _, block_uniques in factorized]))
    missing = len(uniques)  # one code more, for the missing keys
    merged[merged < 0] = missing
    codes = np.empty(len(keys), dtype=np.int64)
    offsets = np.cumsum([0] + [len(block_uniques) for _, block_uniques in factorized])

    def recode(block, start, stop):
        # The last entry is for a block code of -1, a missing key.
        into_merged = np.append(merged[offsets[block]:offsets[block + 1]], missing)
        codes[start:stop] = into_merged[factorized[block][0]]

    run_blocks(recode, [(block, start, stop) for block, (start, stop) in enumerate(blocks)])
    return codes, missing + 1


def check_time_order(values, groups):
    """Refuses a long table whose times (values' DatetimeIndex, or each
    level of dates and times of its MultiIndex) run backward within a group:
    each group's rows are smoothed in their order."""
    pandas = sys.modules.get("pandas")
    if pandas is None or values.kind not in ("series", "frame"):
        return
    index = values.index
    levels = ([index.get_level_values(level) for level in range(index.nlevels)]
              if isinstance(index, pandas.MultiIndex) else [index])
    for times in levels:
        if not isinstance(times, pandas.DatetimeIndex) or times.is_monotonic_increasing:
            continue
        ticks = times.asi8[groups.order]  # group by group, each in its rows' order
        known = ticks != np.iinfo(np.int64).min  # NaT says nothing of the order
        rows = np.flatnonzero(known)
        backward = np.flatnonzero((ticks[rows[1:]] < ticks[rows[:-1]]) & _same_group(groups, rows))
        if backward.size:
            before, after = groups.order[rows[backward[0]]], groups.order[rows[backward[0] + 1]]
            what = "values' index of times" if len(levels) == 1 else f"values' index level {times.name!r}"
            raise ValueError(_adapt.time_order_message(f"{what}, within a group (rows {before} and {after}),",
                                                       times[before], times[after], "values.sort_index()"))


def _same_group(groups, rows):
    """Whether each of the rows[1:] (positions in groups.order) is in the same
    group as the one before it."""
    group_of = np.repeat(np.arange(len(groups.sizes)), groups.sizes)
    return group_of[rows[1:]] == group_of[rows[:-1]]
