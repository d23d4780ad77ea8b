"""The filter over a live feed, one bar at a time."""
from __future__ import annotations

import copy
import ctypes
from typing import TYPE_CHECKING, Any, SupportsFloat, SupportsIndex, Tuple, Union, overload

import numpy as np

from . import _adapt, _core, _library

if TYPE_CHECKING:
    import pandas
    from numpy.typing import ArrayLike, NDArray

_PLAIN_FLOATS = (float, np.float64, np.float32)
# Floats from here on round to infinity as float32 (see _adapt.bar).
_FLOAT32_OVERFLOW = _adapt.FLOAT32_OVERFLOW
_NAN = np.float32(np.nan)

class Stream:
    """The filter over bars that arrive one at a time, with the bits of a batch call.

    update(value) takes bar i (the count-th bar seen, counting from 0) and
    returns output i of hann.smooth over the whole history: a float32, NaN
    while i < lookback(length).

    Because output i reads bars i - 1 - length ... i - 2, the outputs at the
    next two indices are already fixed before their bars arrive: `ahead` holds
    them, (output[count], output[count + 1]). The next update() returns
    ahead[0], whatever bar it is given, and the one after returns the present
    ahead[1]. Each bar therefore computes output[i + 2]: one library call of
    `length` multiply-adds on the last `length` bars. The stream keeps the
    last length - 1 bars and the two values ahead, however many bars it has
    seen.

    skipna=True: a missing bar (NaN, masked, NA) gets NaN and leaves the stream
    as it was, so the valid bars are one series, as in hann.smooth(...,
    skipna=True). A stream is not for several threads at once: give each
    thread its own, or a lock around each call (copy() makes one).

        >>> live = hann.Stream(14)
        >>> for price in feed:
        ...     value = live.update(price)           # this bar's filter value
        ...     next_value, after = live.ahead       # the next two, already known
        >>> saved = pickle.dumps(live)               # restore and carry on later
    """

    # Streams pickled before there was skipna restore without it.
    _skipna = False

    def __init__(self, length: SupportsIndex, *, skipna: bool = False) -> None:
        self._length = _adapt.window_length(length)
        self._skipna = _adapt.flag(skipna, "skipna")
        _library.load()  # a missing library is reported here, not at a later bar
        # Slots 0 ... length - 2 hold the last length - 1 bars, NaN before there
        # are that many. (The slots after them are unused; the array keeps its
        # size so that pickles of a stream restore in every version.)
        self._window = np.full(max(self._length, 0) + 2, np.nan, dtype=np.float32)
        # Outputs 0 and 1 read no bar; the library gives them for any history.
        ahead = _core.smooth_series(np.zeros(2, dtype=np.float32), self._length)
        self._ahead = (ahead[0], ahead[1])
        self._count = 0

    @property
    def length(self) -> int:
        """The window length."""
        return self._length

    @property
    def count(self) -> int:
        """How many bars the stream has seen (with skipna, valid bars only)."""
        return self._count

    @property
    def skipna(self) -> bool:
        """Whether a missing bar (NaN) is skipped: its update returns NaN and
        the stream goes on as if it had never come, as hann.smooth(...,
        skipna=True) does over the whole history."""
        return self._skipna

    @property
    def ahead(self) -> Tuple[np.float32, np.float32]:
        """(output[count], output[count + 1]): what the next two updates return,
        already fixed by the bars seen; NaN while in the warm-up."""
        return self._ahead

    def update(self, value: Union[SupportsFloat, NDArray[Any]]) -> np.float32:
        """Takes the next bar and returns the filter's float32 value at its index.

        value: a real number, or a 0-d numpy array of one, rounded to float32
        as by hann.smooth (a finite value beyond float32 is a ValueError);
        numpy.ma.masked and pandas.NA count as NaN."""
        length = self._length
        if type(value) in _PLAIN_FLOATS and -_FLOAT32_OVERFLOW < value < _FLOAT32_OVERFLOW and length >= 1:
            # A finite float, the bar of a live feed: output[count + 2] from one
            # library call in place over the window's slots, at a microsecond a
            # bar. Slots 0 ... length - 2 hold the last bars, the new one goes
            # after them, and the output lands in slot length + 1, which no
            # output reads; then the bars move down a slot.
            window = self._window
            if _core.fast is not None:
                _core.fast.advance(_library.function_address(), window, length, value)
            else:
                window[length - 1] = value  # rounded to nearest, as by smooth
                start = _core.address(window)
                _library.function()(start, length, length + 2, start)
                ctypes.memmove(start, start + _core.FLOAT_BYTES, (length - 1) * _core.FLOAT_BYTES)
            # In the warm-up the window reaches before the first bar: NaN, as smooth gives it.
            computed = window[length + 1] if self._count + 2 >= _core.lookback(length) else _NAN
            returned, self._ahead = self._ahead[0], (self._ahead[1], computed)
            self._count += 1
            return returned
        bar = _adapt.bar(value)
        if self._skipna and bar != bar:
            return _NAN
        return self._advance((bar,))[0]

    @overload  # numpy's types first, as for hann.smooth
    def update_many(self, values: np.ma.MaskedArray) -> np.ma.MaskedArray[Any, np.dtype[np.float32]]: ...
    @overload
    def update_many(self, values: np.ndarray) -> NDArray[np.float32]: ...
    @overload
    def update_many(self, values: pandas.Series) -> pandas.Series: ...
    @overload
    def update_many(self, values: Union[pandas.arrays.FloatingArray, pandas.arrays.IntegerArray]
                    ) -> pandas.arrays.FloatingArray: ...
    @overload
    def update_many(self, values: ArrayLike) -> NDArray[np.float32]: ...
    def update_many(self, values: Union[ArrayLike, pandas.Series]) -> Any:
        """Takes the next bars in order and returns the filter's values at their
        indices, as many update() calls would, in one library call.

        values: 1-D numbers, read as by hann.smooth; the result comes back in
        the same type (array, masked array, pandas Series)."""
        given = _adapt.Values(values)
        given.require_dimensions((1,))
        bars = given.float32()
        if not self._skipna:
            return given.wrap(self._advance(bars))
        valid = ~np.isnan(bars)
        outputs = np.full(len(bars), np.nan, dtype=np.float32)
        outputs[valid] = self._advance(bars[valid])
        return given.wrap(outputs)

    def _advance(self, bars):
        """Outputs count ... count + k - 1 for the k new bars, and the state after them."""
        k = len(bars)
        if k == 0:
            return np.empty(0, dtype=np.float32)
        # The bars seen, up to the last length - 1: all that outputs from
        # count + 2 on read. Outputs count and count + 1 are ahead already.
        kept = max(self._length - 1, 0)
        first = max(kept - self._count, 0)
        history = kept - first
        # The history, the new bars, and two more values that no output reads:
        # the outputs there are the next two ahead.
        laid_out = np.empty(history + k + 2, dtype=np.float32)
        laid_out[:history] = self._window[first:kept]
        laid_out[history:history + k] = bars
        recent = laid_out[max(history + k - kept, 0):history + k]
        self._window[kept - len(recent):kept] = recent
        _core.continue_series(laid_out, history + 2, self._length)  # in place
        outputs = laid_out[history:]
        outputs[:2] = self._ahead
        self._ahead = (outputs[k], outputs[k + 1])
        self._count += k
        return outputs[:k]

    def copy(self) -> Stream:
        """An independent stream in the same state; copy.copy and copy.deepcopy
        give the same."""
        return copy.deepcopy(self)

    def __copy__(self) -> Stream:
        # A shallow copy would share the bars with this stream.
        return self.copy()

    def __repr__(self) -> str:
        skipna = ", skipna=True" if self._skipna else ""
        return f"hann.Stream(length={self._length}{skipna}, count={self._count})"
