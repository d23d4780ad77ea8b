"""What callers pass, checked and turned into numbers; results turned back into
the caller's type.

Nothing malformed is taken as a number: only integer and floating columns are
read, a value that rounds to a finite float32 is taken as rounded (underflow to
a subnormal or to zero included, as a host holding floats would have it), nan,
inf and -inf are taken as they are, and a finite value beyond float32 is an
error that names its index.
"""
import operator
import os
import sys

import numpy as np

INT_MIN, INT_MAX = -(2**31), 2**31 - 1
_TILE = 256


def integer(value, name):
    """`value` as an int, for anything with __index__ except bool."""
    if not isinstance(value, (bool, np.bool_)):
        try:
            return operator.index(value)
        except TypeError:
            pass
    raise TypeError(f"{name} must be an integer, not {type(value).__name__}")


def window_length(length):
    length = integer(length, "length")
    if not INT_MIN <= length <= INT_MAX:
        raise ValueError(f"length must fit in a 32-bit signed integer, got {length}")
    return length


def worker_count(workers):
    if workers is None:
        return os.cpu_count() or 1
    workers = integer(workers, "workers")
    if workers < 1:
        raise ValueError(f"workers must be at least 1, got {workers}")
    return workers


def _pandas():
    return sys.modules.get("pandas")


def _numeric(dtype):
    """Integers and floats, numpy's or pandas' nullable ones; not bool, complex,
    strings, dates or objects."""
    return getattr(dtype, "kind", "O") in "iuf"


class Values:
    """The caller's values as a 1-D or 2-D numpy array of numbers (`array`, NaN
    where a value is missing), the caller's own buffer behind it (`source`, for
    the overlap test of `out`), and `wrap`, which gives a float32 result back in
    the caller's type."""

    def __init__(self, values, name="values"):
        self.name = name          # how messages refer to an element: name[i] or name.iloc[i]
        self.kind = "array"
        pandas = _pandas()
        if pandas is not None and isinstance(values, pandas.DataFrame):
            self._from_frame(values, pandas)
        elif pandas is not None and isinstance(values, pandas.Series):
            self._from_series(values)
        elif isinstance(values, np.ma.MaskedArray):
            data = np.ma.getdata(values)
            self._require_numeric(data.dtype)
            self.source = data
            # Room for NaN without losing a bit of the data.
            self.array = data.astype(np.result_type(data.dtype, np.float32))
            self.array[np.ma.getmaskarray(values)] = np.nan
            self.kind = "masked"
        else:
            self.array = self.source = np.asarray(values)
            self._require_numeric(self.array.dtype)

    def _require_numeric(self, dtype):
        if not _numeric(dtype):
            raise TypeError(f"{self.name} must hold numbers (integers or floats), not {dtype}")

    def _from_series(self, series):
        self._require_numeric(series.dtype)
        self.kind, self.index, self.series_name = "series", series.index, series.name
        self.nullable = not isinstance(series.dtype, np.dtype)
        if self.nullable:
            self.array, self.source = series.to_numpy(dtype=np.float64, na_value=np.nan), None
        else:
            self.array = self.source = series.to_numpy()
        self.name = f"{self.name}.iloc"

    def _from_frame(self, frame, pandas):
        for label, dtype in frame.dtypes.items():
            if not _numeric(dtype):
                raise TypeError(f"{self.name} column {label!r} must hold numbers (integers or floats), not {dtype}")
        self.kind, self.index, self.columns = "frame", frame.index, frame.columns
        self.nullable = np.array([not isinstance(dtype, np.dtype) for dtype in frame.dtypes], dtype=bool)
        if self.nullable.any():
            self.array, self.source = frame.to_numpy(dtype=np.float64, na_value=np.nan), None
        else:
            # One numpy dtype: a view of the frame's block, no copy.
            self.array = self.source = frame.to_numpy()
        self.name = f"{self.name}.iloc"

    def overflow_message(self, index):
        """The error for a finite value beyond float32 at `index` of `array`."""
        position = ", ".join(str(int(i)) for i in index)
        return (f"{self.name}[{position}] is {self.array[tuple(index)]!r}, beyond the float32 range "
                "(numbers that round to a finite float32, nan, inf and -inf are taken)")

    def wrap(self, result):
        """`result` (float32, shaped like `array`) in the caller's type."""
        if self.kind == "masked":
            return np.ma.masked_array(result, mask=np.isnan(result))
        pandas = _pandas()
        if self.kind == "series":
            wrapped = pandas.Series(result, index=self.index, name=self.series_name, copy=False)
            return wrapped.astype("Float32") if self.nullable else wrapped
        if self.kind == "frame":
            if not self.nullable.any():
                return pandas.DataFrame(result, index=self.index, columns=self.columns, copy=False)
            columns = {j: pandas.array(result[:, j], dtype="Float32") if self.nullable[j] else result[:, j]
                       for j in range(result.shape[1])}
            frame = pandas.DataFrame(columns, index=self.index)
            frame.columns = self.columns
            return frame
        return result


def to_float32(source, target):
    """Copies the numbers of `source` into the float32 array `target`, rounded
    to nearest. Returns the index in `source` of the first finite value that
    became infinite, or None."""
    with np.errstate(over="ignore", invalid="ignore"):
        if source.ndim == 2 and min(source.shape) > 1 and not source.flags.c_contiguous:
            # In tiles: a transposing copy in one piece misses the cache on every element.
            rows, columns = source.shape
            for row in range(0, rows, _TILE):
                for column in range(0, columns, _TILE):
                    tile = np.s_[row:row + _TILE, column:column + _TILE]
                    np.copyto(target[tile], source[tile], casting="unsafe")
        else:
            np.copyto(target, source, casting="unsafe")
    if source.dtype.kind != "f" or source.dtype.itemsize <= 4:
        return None  # every integer and every float16 or float32 fits
    beyond = np.isinf(target)
    if not beyond.any():
        return None
    beyond &= np.isfinite(source)
    if not beyond.any():
        return None
    return np.unravel_index(np.argmax(beyond), beyond.shape)


def same_buffer(a, b):
    return (a.dtype == b.dtype and a.shape == b.shape and a.strides == b.strides
            and a.__array_interface__["data"][0] == b.__array_interface__["data"][0])
