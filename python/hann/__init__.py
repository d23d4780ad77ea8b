"""Hann-weighted moving average, computed by the hann C library.

    >>> import hann
    >>> smoothed = hann.smooth(prices, 14)

The numbers are those of the library itself, loaded through ctypes, so a
chart host and a Python session give the same bits.
"""
import ctypes
import os
import pathlib
import sys
import threading

import numpy as np

__all__ = ["smooth", "library_path"]
__version__ = "1.0.0"

_INT_MIN, _INT_MAX = -(2**31), 2**31 - 1


def _library_file_names():
    if sys.platform == "win32":
        return ["hann.dll"]
    if sys.platform == "darwin":
        return ["libhann.dylib"]
    return ["libhann.so", "libhann.so.1"]


def _candidate_paths():
    """Where the library may be, in the order it is looked for."""
    setting = os.environ.get("HANN_LIBRARY")
    if setting:
        # An explicit setting is the only candidate: falling back to another
        # copy would hide a mistake.
        return [pathlib.Path(setting)]
    here = pathlib.Path(__file__).resolve().parent
    build = here.parent.parent / "build" / "native"  # a source checkout's native build
    return [folder / name for folder in (here, build) for name in _library_file_names()]


_lock = threading.Lock()
_loaded = None


def _load():
    global _loaded
    with _lock:
        if _loaded is None:
            tried = _candidate_paths()
            for path in tried:
                if path.is_file():
                    library = ctypes.CDLL(str(path.resolve()))
                    function = library.Hann
                    pointer = ctypes.POINTER(ctypes.c_float)
                    function.argtypes = [pointer, ctypes.c_int, ctypes.c_int, pointer]
                    function.restype = None
                    _loaded = (path.resolve(), library, function)
                    break
            else:
                raise FileNotFoundError(
                    "hann: cannot find the hann library; looked for "
                    + ", ".join(str(path) for path in tried)
                    + " (set HANN_LIBRARY to the library's path)")
        return _loaded


def library_path():
    """The file of the hann library that this module calls."""
    return _load()[0]


def _pandas_series_type(values):
    pandas = sys.modules.get("pandas")
    if pandas is not None and isinstance(values, pandas.Series):
        return pandas.Series
    return None


def smooth(values, length, out=None):
    """Hann-weighted moving average of `values` over `length` samples.

    values: any one-dimensional array-like; it is converted to contiguous
        float32, as a charting host holds prices. A pandas Series gives a
        Series with the same index and name.
    length: the window length, an integer. Output i averages values[i - 1 - length]
        to values[i - 2]; a length of zero or less gives zeros after index length.
    out: optional float32 array of the same size, written in place; its
        elements 0 ... length keep exactly what they held, as the library
        leaves them.

    Returns a new float32 array (or `out`), with NaN at the indices 0 ... length
    that have no full window behind them.
    """
    if isinstance(length, (bool, np.bool_)) or not isinstance(length, (int, np.integer)):
        raise TypeError(f"length must be an integer, not {type(length).__name__}")
    length = int(length)
    if not _INT_MIN <= length <= _INT_MAX:
        raise ValueError(f"length must fit in a 32-bit signed integer, got {length}")

    series_type = _pandas_series_type(values)
    index = name = None
    if series_type is not None:
        index, name = values.index, values.name
        values = values.to_numpy(dtype=np.float32)
    samples = np.asarray(values, dtype=np.float32)
    if samples.ndim != 1:
        raise ValueError(f"values must be one-dimensional, got {samples.ndim} dimensions")
    samples = np.ascontiguousarray(samples)
    size = samples.shape[0]
    if size > _INT_MAX:
        raise ValueError(f"values has {size} elements, more than the library takes ({_INT_MAX})")

    if out is None:
        result = np.full(size, np.nan, dtype=np.float32)
    else:
        if not isinstance(out, np.ndarray):
            raise ValueError(f"out must be a numpy.ndarray, not {type(out).__name__}")
        if out.dtype != np.float32:
            raise ValueError(f"out must have dtype float32, not {out.dtype}")
        if out.shape != (size,):
            raise ValueError(f"out must have shape ({size},) like values, not {out.shape}")
        if not out.flags.c_contiguous or not out.flags.writeable:
            raise ValueError("out must be a writeable, contiguous array")
        result = out

    function = _load()[2]
    pointer = ctypes.POINTER(ctypes.c_float)
    function(samples.ctypes.data_as(pointer), length, size, result.ctypes.data_as(pointer))
    if series_type is not None:
        return series_type(result, index=index, name=name, copy=False)
    return result
