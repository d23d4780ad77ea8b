"""The filter over a live feed, one bar at a time."""
import copy
import math
import numbers
import sys

import numpy as np

from . import _library
from ._inputs import Values, to_float32, window_length

_NAN = np.float32(np.nan)
# Doubles from here on round to infinity as float32: halfway between the
# largest float32 and 2**128, a tie that goes to the even 2**128.
_FLOAT32_OVERFLOW = float(2**128 - 2**103)


def _bar(value):
    """One bar as a float32, by the rules of hann.smooth."""
    pandas = sys.modules.get("pandas")
    if value is np.ma.masked or (pandas is not None and value is pandas.NA):
        return _NAN
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"value must be a real number, not {type(value).__name__}")
    if isinstance(value, np.longdouble) or (isinstance(value, numbers.Integral) and 2**53 < abs(value) < 2**63):
        # Not exact as a double: rounded once, as in an array of its own type.
        bar = np.empty(1, dtype=np.float32)
        fits = to_float32(np.array([value]), bar) is None
    else:
        try:
            number = float(value)  # exact for the other numbers that matter
            fits = not (math.isfinite(number) and abs(number) >= _FLOAT32_OVERFLOW)
        except OverflowError:
            fits = False
        bar = [np.float32(number)] if fits else None
    if not fits:
        raise ValueError(f"value {value!r} is beyond the float32 range "
                         "(numbers that round to a finite float32, nan, inf and -inf are taken)")
    return bar[0]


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
    `length` multiply-adds on the last `length` bars. The stream keeps
    length + 2 floats (the last length - 1 bars and room for the call) and the
    two values ahead, however many bars it has seen.

        >>> live = hann.Stream(14)
        >>> for price in feed:
        ...     value = live.update(price)           # this bar's filter value
        ...     next_value, after = live.ahead       # the next two, already known
        >>> saved = pickle.dumps(live)               # restore and carry on later
    """

    def __init__(self, length):
        self._length = window_length(length)
        # Slots 0 ... length - 2 hold the last length - 1 bars (NaN before there
        # are that many); slot length - 1 takes the new bar, and the two after
        # it complete the one call that computes output[count + 2].
        self._window = np.full(max(self._length, 0) + 2, np.nan, dtype=np.float32)
        # Outputs 0 and 1 read no bar; the library gives them for any history.
        ahead = np.full(2, np.nan, dtype=np.float32)
        _library.load()[1](np.zeros(2, dtype=np.float32).ctypes.data, self._length, 2, ahead.ctypes.data)
        self._ahead = (ahead[0], ahead[1])
        self._count = 0

    @property
    def length(self):
        """The window length."""
        return self._length

    @property
    def count(self):
        """How many bars the stream has seen."""
        return self._count

    @property
    def ahead(self):
        """(output[count], output[count + 1]): what the next two updates return,
        already fixed by the bars seen; NaN while in the warm-up."""
        return self._ahead

    def update(self, value):
        """Takes the next bar and returns the filter's float32 value at its index.

        value: a real number, rounded to float32 as by hann.smooth (a finite
        value beyond float32 is a ValueError); numpy.ma.masked and pandas.NA
        count as NaN."""
        bar = _bar(value)
        length = self._length
        if length < 1:
            return self._advance(np.array([bar], dtype=np.float32))[0]
        window = self._window
        window[length - 1] = bar
        # In place: the call writes only slot length + 1, which it never reads.
        _library.load()[1](window.ctypes.data, length, length + 2, window.ctypes.data)
        later = window[length + 1] if self._count + 2 > length else _NAN
        window[:length - 1] = window[1:length]
        now, self._ahead = self._ahead[0], (self._ahead[1], later)
        self._count += 1
        return now

    def update_many(self, values):
        """Takes the next bars in order and returns the filter's values at their
        indices, as many update() calls would, in one library call.

        values: 1-D numbers, read as by hann.smooth; the result comes back in
        the same type (array, masked array, pandas Series)."""
        given = Values(values)
        if given.array.ndim != 1:
            raise ValueError(f"values must be one-dimensional, got {given.array.ndim} dimensions")
        bars = np.empty(given.array.shape, dtype=np.float32)
        beyond = to_float32(given.array, bars)
        if beyond is not None:
            raise ValueError(given.overflow_message(beyond))
        return given.wrap(self._advance(bars))

    def _advance(self, bars):
        """Outputs count ... count + k - 1 for the k new bars, and the state after them."""
        k = bars.size
        if k == 0:
            return np.empty(0, dtype=np.float32)
        length = self._length
        # One call whose written outputs are output[count + 2] ... output[count + k + 1]:
        # the last length - 1 bars and the new ones, then two that are never read.
        written_from = max(length, 0) + 1
        history = np.zeros(written_from + k, dtype=np.float32)
        if length >= 1:
            history[:length - 1] = self._window[:length - 1]
            history[length - 1:length - 1 + k] = bars
        smoothed = np.empty_like(history)
        _library.load()[1](history.ctypes.data, length, history.size, smoothed.ctypes.data)
        later = smoothed[written_from:]
        # Outputs up to index length have no full window; the call read placeholders for them.
        first_index = self._count + 2
        if length >= 0 and first_index <= length:
            later[:length - first_index + 1] = np.nan
        outputs = np.concatenate([self._ahead, later])
        self._ahead = (outputs[k], outputs[k + 1])
        if length >= 1:
            self._window[:length - 1] = history[k:k + length - 1]
        self._count += k
        return outputs[:k]

    def copy(self):
        """An independent stream in the same state."""
        return copy.deepcopy(self)

    def __repr__(self):
        return f"hann.Stream(length={self._length}, count={self._count})"
