"""What callers pass, checked and turned into float32 arrays for _core; results
turned back into the caller's type.

The arguments are checked here too (group keys in _keys). Every function of
the module reads its values here, by the rules that the
docstring of hann.smooth states for users: integers and floats only, each
rounded to the nearest float32, a finite value beyond float32 refused with
its index, masked and NA entries taken as NaN, and the result given back in
the caller's type.
"""
import collections.abc
import math
import numbers
import operator
import sys

import numpy as np

from . import _core
from ._threads import available_cpus, run_blocks

_TILE = 256
_BEYOND_FLOAT32 = ("beyond the float32 range "
                   "(numbers that round to a finite float32, nan, inf and -inf are taken)")

# Doubles from here on round to infinity as float32: halfway between the
# largest float32 and 2**128, a tie that goes to the even 2**128.
FLOAT32_OVERFLOW = float(2**128 - 2**103)
_NAN = np.float32(np.nan)


def _pandas():
    return sys.modules.get("pandas")


def _numeric(dtype):
    """Integers and floats, numpy's or pandas' nullable ones; not bool, complex,
    strings, dates or objects."""
    return getattr(dtype, "kind", "O") in "iuf"


def _numbers(dtype):
    """Whether values of this dtype are read as numbers: _numeric, or
    pandas' categorical of numbers (read by its values)."""
    return _numeric(dtype) or _categorical_of_numbers(dtype)


class Values:
    """The caller's values as a 1-D or 2-D numpy array of numbers (`array`, NaN
    where a value is missing), the caller's own buffer behind it (`source`, for
    the overlap test of `out`), and `wrap`, which gives a float32 result back in
    the caller's type."""

    def __init__(self, values, name="values", numeric_only=False):
        self.argument = name
        self.name = name          # how messages refer to an element: name[i] or name.iloc[i]
        self.kind = "array"
        refuse_dask(values, name, "")
        pandas = _pandas()
        xarray = sys.modules.get("xarray")
        if pandas is not None and isinstance(values, pandas.DataFrame):
            self._from_frame(values.iloc[:, [_numbers(dtype) for dtype in values.dtypes]] if numeric_only else values)
        elif pandas is not None and isinstance(values, pandas.Series):
            self._from_series(values)
        elif pandas is not None and isinstance(values, pandas.api.extensions.ExtensionArray):
            self._require_numeric(values.dtype)
            self.kind, self.source = "nullable array" if _nullable_dtype(values.dtype) else "array", None
            self.array = _exactly_float32(values, self.name)
        elif xarray is not None and isinstance(values, xarray.DataArray):
            self.kind, self.data_array, self.nullable = "data array", values, None
            self.array = self.source = np.asarray(values.values)
            self._require_numeric(self.array.dtype)
        elif isinstance(values, collections.abc.Iterator):
            raise TypeError(f"{self.name} must be an array-like of numbers, not a {type(values).__name__}: "
                            "an iterator is read once, so pass np.fromiter(values, float) or list(values)")
        elif isinstance(values, np.ma.MaskedArray):
            data = np.ma.getdata(values)
            self._require_numeric(data.dtype)
            self.source = data
            if data.dtype.kind == "f":
                # Room for NaN without losing a bit of the data.
                self.array = data.astype(np.result_type(data.dtype, np.float32))
            else:
                # An integer is rounded once, to float32, as in a plain array (not through float64).
                self.array = np.empty(data.shape, dtype=np.float32)
                to_float32(data, self.array)
            self.array[np.ma.getmaskarray(values)] = np.nan
            self.kind = "masked"
        else:
            self.array = self.source = np.asarray(values)
            if isinstance(values, (list, tuple)) and self.array.dtype in (np.float64, np.object_):
                self.array = self.source = _list_of_numbers(values, self.array)
            self._require_numeric(self.array.dtype)

    def _require_numeric(self, dtype, what=None, subject=None):
        if not _numbers(dtype):
            raise TypeError(f"{what or self.name} must hold numbers (integers or floats), not {dtype}"
                            + _conversion_hint(dtype, subject or self.argument))

    def _from_series(self, series):
        self._require_numeric(series.dtype)
        self.kind, self.index, self.series_name = "series", series.index, series.name
        self.nullable = _nullable_dtype(series.dtype)
        self.name = f"{self.name}.iloc"
        if isinstance(series.dtype, np.dtype):
            self.array = self.source = series.to_numpy()
        else:  # nullable, categorical or sparse: read by their values, each rounded once
            self.array, self.source = _exactly_float32(series.array, self.name), None

    def _from_frame(self, frame):
        dtypes = list(frame.dtypes)
        # A few, of many columns: pandas' dtypes are mostly the same object
        # each, and hashing a thousand of them costs a millisecond.
        kinds = list({id(dtype): dtype for dtype in dtypes}.values())
        if not all(_numbers(dtype) for dtype in kinds):
            label, dtype = next((label, dtype) for label, dtype in zip(frame.columns, dtypes) if not _numbers(dtype))
            self._require_numeric(dtype, f"{self.name} column {label!r}", f"{self.name}[{label!r}]")
        self.kind, self.index, self.columns = "frame", frame.index, frame.columns
        self.name = f"{self.name}.iloc"
        if all(isinstance(dtype, np.dtype) for dtype in kinds) and _exact_in_one_dtype(set(kinds)):
            self.nullable = None
            # numpy's dtypes only; with one, a view of the frame's block, no copy.
            self.array = self.source = frame.to_numpy()
            return
        # Column by column, each value rounded once to float32: a common
        # dtype of float64 would round an int64 beside a float column twice.
        nullable_of = {id(dtype): _nullable_dtype(dtype) for dtype in kinds}
        self.nullable = np.array([nullable_of[id(dtype)] for dtype in dtypes], dtype=bool)
        self.source = None
        self.array = _frame_float32([column.array for _, column in frame.items()], self.name)

    def check_time_order(self, axis):
        """Refuses values whose series run along an index of times that does
        not run forward: rows are smoothed in their order, so a newest-first
        series would be smoothed backward."""
        pandas = _pandas()
        if self.kind in ("series", "frame"):
            index = self.index if axis == 0 or self.kind == "series" else self.columns
            fix = "values.sort_index()" if axis == 0 or self.kind == "series" else "values.sort_index(axis=1)"
        elif self.kind == "data array":
            dim = self.data_array.dims[axis]
            index, fix = self.data_array.indexes.get(dim), f"values.sortby({dim!r})"
        else:
            return
        if not isinstance(index, pandas.DatetimeIndex) or index.is_monotonic_increasing:
            return
        times = index.asi8
        rows = np.flatnonzero(times != np.iinfo(np.int64).min)  # NaT says nothing of the order
        backward = np.flatnonzero(times[rows[1:]] < times[rows[:-1]])
        if backward.size:
            raise ValueError(time_order_message("values' index of times", index[rows[backward[0]]],
                                                index[rows[backward[0] + 1]], fix))

    def require_dimensions(self, allowed):
        if self.array.ndim not in allowed:
            which = "one-dimensional" if allowed == (1,) else "one- or two-dimensional"
            if self.kind == "data array" and allowed == (1, 2):
                which = "at least one-dimensional"
            raise ValueError(f"{self.argument} must be {which}, got {self.array.ndim} dimensions")

    def float32(self):
        """The values as a new float32 array of the same shape (1-D or 2-D)."""
        samples = np.empty(self.array.shape, dtype=np.float32)
        beyond = to_float32(self.array, samples)
        if beyond is not None:
            raise ValueError(self.overflow_message(beyond))
        return samples

    def overflow_message(self, index):
        """The error for a finite value beyond float32 at `index` of `array`."""
        position = ", ".join(str(int(i)) for i in index)
        return f"{self.name}[{position}] is {self.array[tuple(index)]!r}, {_BEYOND_FLOAT32}"

    def wrap(self, result, warm_up=0, axis=0, missing=None, owned=True):
        """`result` (float32, shaped like `array`) in the caller's type.

        warm_up: how many leading results of each series (running along
        `axis`) the type returned marks as missing whatever `result` holds
        there, as it does the NaN of a result of smooth's own: an out= given
        keeps its bytes, and a masked array, Series, DataFrame or nullable
        array around it shows them as missing (a plain array is out itself).
        missing: instead, the results so marked, a bool array like result.
        owned: whether result is the call's own (not out), for the type
        returned to hold without a copy."""
        if missing is not None:
            missing = None if self.kind == "array" else missing | np.isnan(result)
        elif warm_up and self.kind != "array":
            missing = np.isnan(result)
            series_view(missing, axis)[:, :warm_up] = True
        if self.kind == "masked":
            return np.ma.masked_array(result, mask=np.isnan(result) if missing is None else missing)
        pandas = _pandas()
        if missing is not None and (self.kind in ("series", "frame", "data array") and not np.any(self.nullable)):
            # NaN is how numpy's dtypes mark a value missing: in a copy, not in out.
            result = result.copy(order="K")
            result[missing] = np.nan
            missing = None
        if self.kind == "data array":
            # Its dims, coords, name and attributes; the values are ours.
            return self.data_array.copy(deep=False, data=result)
        if self.kind == "nullable array":
            return _nullable(pandas, result, missing)
        if self.kind == "series":
            if self.nullable:
                return pandas.Series(_nullable(pandas, result, missing), index=self.index, name=self.series_name)
            return pandas.Series(result, index=self.index, name=self.series_name, copy=False)
        if self.kind == "frame":
            if not np.any(self.nullable):  # numpy's dtypes only: one block
                return pandas.DataFrame(result, index=self.index, columns=self.columns, copy=False)
            return _frame_of_columns(pandas, result, self.nullable, missing, self.index, self.columns, owned)
        return result


ORDERS = (None, "as-is")


def check_order_setting(order):
    if not (order is None or (isinstance(order, str) and order in ORDERS)):
        raise ValueError(f"order must be None (refuse times that run backward) or 'as-is', not {order!r}")


def time_order_message(what, earlier_row, later_row, fix):
    """The one line that refuses times running backward, with what to do."""
    return (f"{what} runs backward ({later_row} after {earlier_row}); rows are smoothed in their order, "
            f"so sort them first with {fix}, or pass order='as-is' to smooth them as they are")


def refuse_dask(given, name, by):
    """Refuses a dask collection: read here it would be computed whole, into
    this process's memory, and come back without its partitions or index.
    by: how hann.dask.smooth takes it, as in ", by=keys"."""
    dask = sys.modules.get("dask")
    if dask is None or not dask.is_dask_collection(given):
        return
    xarray = sys.modules.get("xarray")
    if xarray is not None and isinstance(given, xarray.DataArray):
        raise TypeError(f"{name} is an xarray DataArray of dask chunks, which would be computed whole here: call "
                        f"hann.dask.smooth({name}.data, length, axis=...) on its dask array, or {name}.compute() first")
    raise TypeError(f"{name} is a dask {type(given).__name__}, which would be computed whole here: "
                    f"call hann.dask.smooth({'values' if by else name}, length{by}), which keeps it lazy "
                    "and partitioned")


def _list_of_numbers(values, array):
    """A list of numbers as numpy read it (`array`), unless it holds an int
    too wide for float64, which numpy reads as float64 (or object) where the
    ints do not all fit int64 or uint64: then each is rounded once, to float32."""
    if array.ndim != 1 or not any(isinstance(value, numbers.Integral) and not isinstance(value, (bool, np.bool_))
                                  and abs(int(value)) > 2**53 for value in values):
        return array
    return np.array([bar(value) for value in values], dtype=np.float32)


def _nullable_dtype(dtype):
    """Whether pandas marks a missing value of this dtype as NA (its masked
    dtypes, Int64, Float64 ...), so that results come back as Float32; numpy's
    dtypes, sparse and categorical ones mark it with NaN, and come back as
    float32."""
    if isinstance(dtype, np.dtype):
        return False
    pandas = _pandas()
    return not isinstance(dtype, (pandas.SparseDtype, pandas.CategoricalDtype))


def _categorical_of_numbers(dtype):
    """Whether dtype is pandas' categorical of numbers, read by its values."""
    pandas = _pandas()
    return (pandas is not None and isinstance(dtype, pandas.CategoricalDtype) and dtype.categories is not None
            and _numeric(dtype.categories.dtype))


def _conversion_hint(dtype, subject):
    """What to do with `subject`, values of a dtype that is not one of
    numbers: text and Python objects can be converted first."""
    if getattr(dtype, "kind", "O") in "OSU" or str(dtype) == "string":
        return (f": convert them first, with {subject}.astype(float), or pandas.to_numeric({subject}), "
                "which with errors='coerce' makes what is not a number NaN")
    return ""


def _exact_in_one_dtype(dtypes):
    """Whether numpy's common dtype of these numpy dtypes holds each of their
    values exactly, as a frame's to_numpy() converts them: not so for an
    int64 or uint64 beside a float (float64), nor int64 beside uint64."""
    if len(dtypes) <= 1:
        return True
    return np.result_type(*dtypes).kind != "f" or all(
        dtype.kind == "f" or dtype.itemsize < 8 for dtype in dtypes)


def _frame_float32(arrays, name):
    """The columns of a frame (pandas arrays) as float32 (rows, columns) in
    Fortran order, by the rules of _exactly_float32. The nullable ones, most
    often all, are read together: their values cast in one numpy call and
    their masks put in another, a microsecond for a column where one at a
    time cost ten."""
    rows = np.empty((len(arrays), len(arrays[0]) if arrays else 0), dtype=np.float32)  # each column a row
    masked = []
    for j, array in enumerate(arrays):
        data, mask = getattr(array, "_data", None), getattr(array, "_mask", None)
        if (isinstance(array, _masked_types()) and isinstance(data, np.ndarray) and isinstance(mask, np.ndarray)
                and data.ndim == 1 and mask.shape == data.shape):
            masked.append(j)
        else:
            rows[j] = _exactly_float32(array, name, column=j)
    if masked:
        everything = len(masked) == len(arrays)
        target = rows if everything else np.empty((len(masked), rows.shape[1]), dtype=np.float32)
        with np.errstate(over="ignore", invalid="ignore"):
            try:  # each value rounded once, integer or float, by numpy's cast
                np.stack([arrays[j]._data for j in masked], out=target, casting="unsafe")
            except TypeError:  # a numpy before 1.24
                for row, j in enumerate(masked):
                    np.copyto(target[row], arrays[j]._data, casting="unsafe")
        np.copyto(target, _NAN, where=np.stack([arrays[j]._mask for j in masked]))
        if not everything:
            rows[masked] = target
        if any(arrays[j].dtype.kind == "f" and arrays[j].dtype.itemsize > 4 for j in masked) and np.isinf(target).any():
            for row, j in enumerate(masked):
                if np.isinf(target[row]).any():
                    _exactly_float32(arrays[j], name, column=j)  # refuses a finite value beyond float32
    return rows.T


def _masked_types():
    pandas = _pandas()
    return pandas.arrays.FloatingArray, pandas.arrays.IntegerArray


def _exactly_float32(array, name, column=None, check=True):
    """A 1-D pandas array of numbers (nullable, categorical of numbers,
    sparse, numpy's) as float32, NaN where a value is missing, each value
    rounded once to the nearest float32: never through float64, which would
    round an integer above 2**53 twice. A finite value beyond float32 is a
    ValueError naming name[row] (name[row, column] for a frame's column)."""
    pandas = _pandas()
    if isinstance(array.dtype, pandas.CategoricalDtype):
        categories = _exactly_float32(array.categories.array, name, check=False)
        samples = np.append(categories, _NAN)[np.asarray(array.codes)]  # code -1, missing, takes the NaN
        numbers = array.categories.dtype
    elif isinstance(array, (pandas.arrays.FloatingArray, pandas.arrays.IntegerArray)):
        with np.errstate(over="ignore", invalid="ignore"):
            # One numpy cast of the values under the mask, integer or float, to float32.
            samples = array.to_numpy(dtype=np.float32, na_value=np.nan)
        numbers = array.dtype
    else:
        source = np.asarray(array)
        samples = np.empty(source.shape, dtype=np.float32)
        to_float32(source, samples)
        numbers = source.dtype
    if check and numbers.kind == "f" and numbers.itemsize > 4:
        infinite = np.flatnonzero(np.isinf(samples))
        if infinite.size:
            finite = np.isfinite(np.asarray(array[infinite], dtype=np.float64))
            if finite.any():
                row = int(infinite[np.argmax(finite)])
                position = row if column is None else f"{row}, {column}"
                raise ValueError(f"{name}[{position}] is {float(array[row])!r}, {_BEYOND_FLOAT32}")
    return samples


def _frame_of_columns(pandas, result, nullable, missing, index, columns, owned):
    """A DataFrame of the 2-D float32 result, nullable Float32 where
    `nullable` says, float32 in the other columns; `missing` (or NaN) marks
    NA in the nullable ones and NaN in the others."""
    marked = np.isnan(result) if missing is None else np.asarray(missing)
    if not owned or not result.flags.f_contiguous:
        result = np.array(result, order="F")  # each column one block of memory, of the frame's own
    if missing is not None and not nullable.all():
        result[:, ~nullable] = np.where(marked[:, ~nullable], _NAN, result[:, ~nullable])
    marked = np.asfortranarray(marked)
    floating = pandas.arrays.FloatingArray
    # Without the checks of FloatingArray(values, mask), a microsecond each,
    # of float32 values and bool masks that are so.
    made = getattr(floating, "_simple_new", floating)
    arrays = [made(result[:, j], marked[:, j]) if nullable[j] else result[:, j] for j in range(result.shape[1])]
    try:
        # One block per column, as pandas keeps extension arrays, without
        # the checks of a dict's path that cost 5 us a column.
        return pandas.DataFrame._from_arrays(arrays, columns=columns, index=index, verify_integrity=False)
    except (AttributeError, TypeError):  # a pandas without it
        frame = pandas.DataFrame(dict(enumerate(arrays)), index=index)
        frame.columns = columns
        return frame


def _nullable(pandas, result, missing=None):
    """A nullable Float32 array of a copy of the 1-D float32 `result`: NA
    where it is NaN, or where `missing` is True."""
    result = np.array(result, dtype=np.float32)
    return pandas.arrays.FloatingArray(result, np.isnan(result) if missing is None else np.array(missing, dtype=bool))


def may_refuse(dtype):
    """Whether to_float32 may find a value of this dtype beyond float32."""
    return dtype.kind == "f" and dtype.itemsize > 4


def to_float32(source, target, scratch=None):
    """Copies the numbers of `source` into the float32 array `target`, rounded
    to nearest; scratch, if given, is float32 memory of target's size to work
    in. Returns the index in `source` of the first finite value that became
    infinite, or None."""
    if may_refuse(source.dtype) and _CASTS_REPORT_OVERFLOW:
        try:
            # numpy reports a finite value cast to infinity, at no cost.
            with np.errstate(over="raise", invalid="ignore"):
                _copy(source, target, scratch)
            return None
        except FloatingPointError:
            pass  # find where, below
    with np.errstate(over="ignore", invalid="ignore"):
        _copy(source, target, scratch)
    if not may_refuse(source.dtype):
        return None  # every integer and every float16 or float32 fits
    beyond = np.isinf(target)
    if not beyond.any():
        return None
    beyond &= np.isfinite(source)
    if not beyond.any():
        return None
    return np.unravel_index(np.argmax(beyond), beyond.shape)


def one_float32(values):
    """A 1-D float32 or float64 ndarray as a contiguous float32 array, at the
    least cost per call: values itself if it is one already, else a copy
    rounded to nearest. None where that cannot be done so (another dtype or
    layout, a value beyond float32 or a numpy without geterrobj), for the
    general path to do."""
    if not values.flags.c_contiguous:
        return None
    dtype = values.dtype
    if dtype == _FLOAT32_DTYPE:
        return values
    if dtype != _FLOAT64_DTYPE or not _FAST_ERRSTATE:
        return None
    samples = np.empty(values.shape[0], dtype=np.float32)
    # What np.errstate(over="raise", invalid="ignore") does, in a tenth of its time.
    saved = np.geterrobj()
    np.seterrobj([saved[0], (saved[1] & ~_OVER_AND_INVALID) | _OVER_RAISES, saved[2]])
    try:
        np.copyto(samples, values, casting="unsafe")
    except FloatingPointError:
        return None  # the general path says where
    finally:
        np.seterrobj(saved)
    return samples


_FLOAT32_DTYPE, _FLOAT64_DTYPE = np.dtype(np.float32), np.dtype(np.float64)
# numpy's error mask: three bits per kind of error, overflow at bit 3,
# invalid at bit 9; 2 is "raise", 0 "ignore".
_OVER_AND_INVALID, _OVER_RAISES = (7 << 3) | (7 << 9), 2 << 3


def fits_float32(array, workers):
    """Whether every value of `array` converts to float32 without a finite
    one becoming infinite; None where that cannot be told quickly (its
    memory is not one block, or numpy does not report such casts). Read in
    the order of its memory, in pieces that stay in the cache, on threads:
    about the time of reading it once."""
    if not (_CASTS_REPORT_OVERFLOW and (array.flags.c_contiguous or array.flags.f_contiguous)):
        return None
    if not may_refuse(array.dtype):
        return True
    flat = array.ravel(order="K")  # a view: the memory as it lies
    size = flat.shape[0]
    blocks = max(1, min(workers, size // _core.MIN_BLOCK_ELEMENTS))
    piece = 1 << 18  # smaller pieces hold Python's lock too often

    def fits(start, stop):
        scratch = np.empty(min(piece, stop - start), dtype=np.float32)
        try:
            with np.errstate(over="raise", invalid="ignore"):
                for first in range(start, stop, piece):
                    last = min(stop, first + piece)
                    np.copyto(scratch[:last - first], flat[first:last], casting="unsafe")
        except FloatingPointError:
            return False
        return True

    return all(run_blocks(fits, [(size * i // blocks, size * (i + 1) // blocks) for i in range(blocks)]))


def _casts_report_overflow():
    """Whether numpy raises on a float cast that overflows (it does from 1.24)."""
    try:
        with np.errstate(over="raise"):
            np.array([1e39]).astype(np.float32)
    except FloatingPointError:
        return True
    return False


_CASTS_REPORT_OVERFLOW = _casts_report_overflow()


def _errstate_is_a_mask():
    """Whether np.seterrobj takes numpy's error mask as one_float32 sets it
    (numpy 1.x), checked by the effect: a cast that overflows raises."""
    if not (_CASTS_REPORT_OVERFLOW and hasattr(np, "seterrobj")):
        return False
    saved = np.geterrobj()
    try:
        np.seterrobj([saved[0], (saved[1] & ~_OVER_AND_INVALID) | _OVER_RAISES, saved[2]])
        np.array([1e39]).astype(np.float32)
    except FloatingPointError:
        return True
    except Exception:
        return False
    finally:
        np.seterrobj(saved)
    return False


_FAST_ERRSTATE = _errstate_is_a_mask()


def _copy(source, target, scratch):
    if source.ndim == 2 and min(source.shape) > 1 and source.strides[1] != source.itemsize:
        _copy_transposed(source, target, scratch)
    else:
        np.copyto(target, source, casting="unsafe")


def _copy_transposed(source, target, scratch):
    """The copy of a source whose rows are columns of the caller's array, each
    row's values far apart: numpy would copy it row by row, reading a line
    of memory for every value and again for the next row. Tile by tile of
    about _TILE positions instead, the tiles outermost, so that each line is
    read once for all the rows that share it; then the tiles into the rows."""
    rows, size = source.shape
    tile = _tile_for(size)
    tiles = size // tile
    if scratch is None:
        scratch = np.empty(tiles * rows * tile, dtype=np.float32)
    scratch = scratch[:tiles * rows * tile].reshape(tiles, rows, tile)
    # Splitting the position axis in two only changes strides: these are views.
    np.copyto(scratch, source[:, :tiles * tile].reshape(rows, tiles, tile).transpose(1, 0, 2), casting="unsafe")
    np.copyto(target[:, :tiles * tile].reshape(rows, tiles, tile), scratch.transpose(1, 0, 2))
    if tiles * tile < size:
        np.copyto(target[:, tiles * tile:], source[:, tiles * tile:], casting="unsafe")


def _tile_for(size):
    """A tile width near _TILE that divides size if one does (saving a copy
    of the rest), else _TILE."""
    for offset in range(_TILE // 2):
        for width in (_TILE - offset, _TILE + offset):
            if size % width == 0:
                return width
    return min(_TILE, size)


def bar(value):
    """One value given alone as a float32, by the rules of hann.smooth."""
    if isinstance(value, np.ndarray) and value.ndim == 0:
        value = value[()]  # a number in an array, as numpy's reductions give; masked stays masked
    pandas = _pandas()
    if value is np.ma.masked or (pandas is not None and value is pandas.NA):
        return _NAN
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"value must be a real number, not {type(value).__name__}")
    if isinstance(value, numbers.Integral) and abs(int(value)) > 2**53:
        # Not exact as a double: rounded once, straight to float32.
        taken = [_integer_float32(int(value))]
        fits = taken[0] is not None
    elif isinstance(value, np.longdouble):
        taken = np.empty(1, dtype=np.float32)
        fits = to_float32(np.array([value]), taken) is None
    else:
        try:
            number = float(value)  # exact for the other numbers that matter
            fits = not (math.isfinite(number) and abs(number) >= FLOAT32_OVERFLOW)
        except OverflowError:
            fits = False
        taken = [np.float32(number)] if fits else None
    if not fits:
        raise ValueError(f"value {value!r} is {_BEYOND_FLOAT32}")
    return taken[0]


def _integer_float32(value):
    """The int `value` rounded once to the nearest float32 (ties to even), or
    None where that is beyond float32."""
    magnitude = abs(value)
    drop = max(magnitude.bit_length() - 24, 0)  # float32 keeps 24 significant bits
    kept, rest = divmod(magnitude, 1 << drop) if drop else (magnitude, 0)
    if drop and (rest > 1 << (drop - 1) or (rest == 1 << (drop - 1) and kept & 1)):
        kept += 1
    rounded = kept << drop
    if rounded >= 2**128:
        return None
    return np.float32(float(rounded if value >= 0 else -rounded))  # exact: 25 bits at most


def flag(value, name):
    """`value` as a bool, for True and False only (numpy's too): a string
    such as 'no' is truthy, and would be taken for True."""
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    raise TypeError(f"{name} must be True or False, not {value!r}")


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
    if not _core.INT_MIN <= length <= _core.INT_MAX:
        raise ValueError(f"length must fit in a 32-bit signed integer, got {length}")
    return length


def worker_count(workers):
    """None and -1: every CPU this process may use, as in scipy and joblib."""
    if workers is None:
        return available_cpus()
    workers = integer(workers, "workers")
    if workers == -1:
        return available_cpus()
    if workers < 1:
        raise ValueError(f"workers must be at least 1, or -1 for every CPU, got {workers}")
    return workers


def require_library_size(size, what):
    """Refuses a series of more elements than one library call takes: `what`
    says whose, such as "values has series of {size} elements"."""
    if size > _core.INT_MAX:
        raise ValueError(f"{what.format(size=size)}, more than the library takes ({_core.INT_MAX})")


def axis_of_dim(dim, axis, values):
    """The axis that xarray's dimension `dim` names in values (a Values)."""
    if values.kind != "data array":
        raise TypeError(f"dim={dim!r} names a dimension of an xarray DataArray; for other values, give axis")
    if axis is not None:
        raise ValueError(f"give dim or axis, not both (dim={dim!r}, axis={axis!r})")
    dims = values.data_array.dims
    if dim not in dims:
        raise ValueError(f"dim={dim!r} is not a dimension of values (dims: {dims})")
    return dims.index(dim)


def axis_of(axis, ndim):
    axis = integer(axis, "axis")
    if not -ndim <= axis < ndim:
        allowed = {1: "0", 2: "0 or 1"}.get(ndim, f"from 0 to {ndim - 1}")
        raise ValueError(f"axis must be {allowed} for {ndim}-D values, got {axis}")
    return axis % ndim


def like_array(rows, ndim, axis):
    """The (series, position) array `rows` laid out as values of `ndim`
    dimensions with series along `axis` (series_view undone)."""
    return rows[0] if ndim == 1 else (rows.T if axis == 0 else rows)


def series_view(array, axis):
    """`array` as (series, position), each series a row."""
    if array.ndim == 1:
        return array[np.newaxis, :]
    return array.T if axis == 0 else array


def check_out(out, values, axis):
    """Refuses an `out` that smooth cannot write its results of `values` into."""
    if isinstance(out, np.ma.MaskedArray) or not isinstance(out, np.ndarray):
        raise ValueError(f"out must be a plain numpy.ndarray, not {type(out).__name__}")
    if out.dtype != np.float32:
        raise ValueError(f"out must have dtype float32, not {out.dtype}")
    if out.shape != values.array.shape:
        raise ValueError(f"out must have shape {values.array.shape} like values, not {out.shape}")
    if not out.flags.writeable:
        raise ValueError("out must be writeable")
    if not series_view(out, axis).flags.c_contiguous:
        need = "contiguous" if out.ndim == 1 else ("in Fortran (column) order" if axis == 0 else "in C (row) order")
        raise ValueError(f"out must be {need}, so that each series is contiguous, as smooth returns it")
    source = values.source
    if source is not None and not _same_buffer(out, source) and np.shares_memory(out, source):
        raise ValueError("out overlaps values without being the very same array: "
                         "pass out=values to smooth in place, or a separate array")


def _same_buffer(a, b):
    return (a.dtype == b.dtype and a.shape == b.shape and a.strides == b.strides
            and a.__array_interface__["data"][0] == b.__array_interface__["data"][0])
