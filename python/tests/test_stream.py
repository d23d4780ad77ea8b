"""Live bars: hann.Stream against one batch call over the whole history, at
every index, across copy() and a pickle round trip; and hann.lookback against
what the library leaves unwritten."""
import copy
import pickle

import numpy as np
import pytest

import hann
from conftest import assert_same_bits, one_call

LENGTHS = [-2, 0, 1, 2, 14, 100]


@pytest.fixture(scope="module", params=["FTSE", "generated"])
def history(request, ftse):
    if request.param == "FTSE":
        return ftse
    walk = (20 + np.cumsum(np.random.default_rng(5).normal(0, 1, 700))).astype(np.float32)
    walk[[300, 301, 650]] = [np.nan, np.inf, np.nan]
    walk[1] = -np.nan   # a NaN with the sign bit, read by outputs of the warm-up
    return walk


def feed_in_chunks(stream, bars, sizes=(1, 2, 3, 7, 0, 40)):
    """update_many over chunks of varied sizes, as bars would come in batches."""
    outputs, start, turn = [], 0, 0
    while start < bars.size:
        stop = min(bars.size, start + sizes[turn % len(sizes)])
        outputs.append(stream.update_many(bars[start:stop]))
        start, turn = stop, turn + 1
    return np.concatenate(outputs)


@pytest.mark.parametrize("length", LENGTHS)
def test_every_value_and_every_ahead_has_the_bits_of_the_batch(history, length):
    batch = one_call(history, length)
    middle = history.size // 2
    stream = hann.Stream(length)
    for index in range(middle):
        assert stream.count == index
        assert_same_bits(stream.ahead, batch[index:index + 2])
        assert_same_bits(stream.update(history[index]), batch[index])
    copied, restored = stream.copy(), pickle.loads(pickle.dumps(stream))
    assert_same_bits(feed_in_chunks(stream, history[middle:]), batch[middle:])
    for index in range(middle, history.size):
        assert_same_bits(copied.update(history[index]), batch[index])
    assert_same_bits(restored.update_many(history[middle:]), batch[middle:])
    assert stream.count == copied.count == restored.count == history.size
    assert (stream.length, restored.length) == (length, length)


COPIES = {
    "copy()": lambda stream: stream.copy(),
    "copy.copy": copy.copy,
    "copy.deepcopy": copy.deepcopy,
    "pickle": lambda stream: pickle.loads(pickle.dumps(stream)),
}


@pytest.mark.parametrize("how", COPIES)
@pytest.mark.parametrize("length", [0, 1, 2, 14, 100])
def test_every_way_to_copy_gives_a_stream_of_its_own(ftse, how, length):
    """The copy and the original, fed different bars, each give the batch of
    their own history, whichever is fed first and whether bar by bar or many."""
    before, ours, theirs = ftse[:300], ftse[300:600], np.float32(1000) - ftse[600:900]
    stream = hann.Stream(length)
    stream.update_many(before)
    copied = COPIES[how](stream)
    assert_same_bits([copied.update(value) for value in theirs[:150]], one_call(np.r_[before, theirs], length)[300:450])
    assert_same_bits([stream.update(value) for value in ours[:150]], one_call(np.r_[before, ours], length)[300:450])
    assert_same_bits(copied.update_many(theirs[150:]), one_call(np.r_[before, theirs], length)[450:])
    assert_same_bits(stream.update_many(ours[150:]), one_call(np.r_[before, ours], length)[450:])
    assert (stream.count, copied.count, copied.length) == (600, 600, length)


def test_the_state_is_the_last_bars_only():
    """A bar older than length + 1 places changes nothing that comes after it."""
    first, second = hann.Stream(5), hann.Stream(5)
    first.update(1.0)
    second.update(-1000.0)
    for value in range(6):
        first.update(float(value))
        second.update(float(value))
    assert_same_bits(first.update_many(np.arange(20.0)), second.update_many(np.arange(20.0)))
    assert_same_bits(first.ahead, second.ahead)


def test_missing_values_count_as_nan():
    pandas = pytest.importorskip("pandas")
    bars = np.array([1.0, np.nan, 3.0, 4.0, np.nan, 6.0, 7.0, 8.0], dtype=np.float32)
    expected = one_call(bars, 2)
    stream = hann.Stream(2)
    given = [1.0, np.ma.masked, 3.0, 4.0, pandas.NA, 6.0, 7.0, 8.0]
    assert_same_bits([stream.update(value) for value in given], expected)
    masked = hann.Stream(2).update_many(np.ma.masked_array(bars, mask=np.isnan(bars)))
    assert_same_bits(masked.data, expected)
    assert np.array_equal(masked.mask, np.isnan(expected))


@pytest.mark.parametrize("zero_dimensional", [
    np.array,                                       # what numpy's reductions give, e.g. np.mean
    lambda value: np.array(value, dtype=np.float32),
    lambda value: np.array(value, dtype=np.longdouble),
    lambda value: np.array(int(value)),
    np.ma.masked_array,
])
def test_a_zero_dimensional_array_is_taken_as_its_number(ftse, zero_dimensional):
    bars = ftse[:60].astype(np.float64)
    stream, expected = hann.Stream(14), hann.Stream(14)
    for value in map(zero_dimensional, bars):
        assert_same_bits(stream.update(value), expected.update(float(value)))
    assert_same_bits(stream.update(np.ma.masked_array(1.0, mask=True)), expected.update(np.ma.masked))
    assert_same_bits(stream.ahead, expected.ahead)


@pytest.mark.parametrize("value, error", [("1.5", TypeError), (None, TypeError), (True, TypeError),
                                          (1e39, ValueError), (10**400, ValueError),
                                          (np.array(1e39), ValueError), (np.array(True), TypeError),
                                          (np.array("1.5"), TypeError), (np.array([1.5]), TypeError)])
def test_a_bad_value_is_refused_and_changes_nothing(value, error):
    stream = hann.Stream(3)
    stream.update_many([1.0, 2.0])
    with pytest.raises(error, match="value"):
        stream.update(value)
    assert stream.count == 2


@pytest.mark.parametrize("length, expected", [
    (-(2**31), 0), (-5, 0), (-1, 0), (0, 1), (1, 2), (14, 15), (2**31 - 1, 2**31),
])
def test_lookback_is_length_plus_one_and_zero_for_negative_lengths(length, expected):
    assert hann.lookback(length) == expected
    assert hann.lookback(np.int32(length)) == expected


@pytest.mark.parametrize("length", [-3, -1, 0, 1, 2, 5])
def test_lookback_is_how_many_leading_outputs_the_library_leaves_unwritten(length):
    for size in range(0, 12):
        written = ~np.isnan(one_call(np.ones(size), length))
        assert not written[:hann.lookback(length)].any()
        assert written[hann.lookback(length):].all()


@pytest.mark.parametrize("length, error", [(True, TypeError), (2.0, TypeError), ("3", TypeError),
                                           (2**31, ValueError), (-(2**31) - 1, ValueError)])
def test_lookback_and_stream_refuse_a_bad_length(length, error):
    with pytest.raises(error, match="length"):
        hann.lookback(length)
    with pytest.raises(error, match="length"):
        hann.Stream(length)


def test_stream_repr_says_where_it_is():
    stream = hann.Stream(14)
    stream.update_many(np.ones(3))
    assert repr(stream) == "hann.Stream(length=14, count=3)"


@pytest.mark.parametrize("length", LENGTHS)
def test_update_without_the_c_extension_gives_the_same_bits(monkeypatch, history, length):
    """Stream.update's step through ctypes, where hann._fast was not built."""
    monkeypatch.setattr(hann._core, "fast", None)
    test_every_value_and_every_ahead_has_the_bits_of_the_batch(history, length)
