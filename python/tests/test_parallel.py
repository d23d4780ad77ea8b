"""A long series cut into pieces across the workers, and each of fewer series
than workers: the bits of one library call per series, wherever the cuts fall,
with NaN beside them, through hann._fast and through ctypes alone."""
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import hann
from conftest import assert_same_bits, one_call


@pytest.fixture(params=["hann._fast", "ctypes"])
def path(request, monkeypatch):
    """Each test through the C extension, where it was built, and through ctypes alone."""
    if request.param == "ctypes":
        monkeypatch.setattr(hann._core, "fast", None)
    elif hann._core.fast is None:
        pytest.skip("hann._fast was not built")
    return request.param


@pytest.fixture
def small_pieces(monkeypatch):
    """Cut even short series, into as many pieces as the work allows."""
    monkeypatch.setattr(hann._core, "PIECE_WORK", 1)
    monkeypatch.setattr(hann._core, "SPLIT_FROM", 0)


def walk(size, seed=5, dtype=np.float64):
    return (100 + np.random.default_rng(seed).normal(0, 1, size).cumsum()).astype(dtype)


def cuts(size, length, workers, count=1):
    """Where the pieces of a series begin, as the module cuts it."""
    return [first for first, _ in hann._core.pieces_of(count, size, length, workers)][1:]


# (size, length, workers): pieces of one output, pieces shorter than their
# overlap, about as long, much longer; lengths of zero and less write zeros.
CASES = [(20, 14, 5), (30, 14, 15), (200, 50, 7), (260, 200, 3), (5000, 14, 8), (3001, 400, 4),
         (12, 0, 6), (12, -3, 6), (16, 14, 8), (17, 14, 8)]


@pytest.mark.parametrize("size, length, workers", CASES)
@pytest.mark.parametrize("dtype, stride", [(np.float32, 1), (np.float64, 1), (np.float32, 2),
                                           (np.float64, 3), (np.int32, 1)])
def test_a_series_cut_into_pieces_has_the_bits_of_one_call(path, small_pieces, size, length, workers, dtype, stride):
    values = walk(size * stride, dtype=np.float64)
    values = (values * 100).astype(dtype) if dtype == np.int32 else values.astype(dtype)
    values = values[::stride]
    if size - hann.lookback(length) >= 2:
        assert cuts(size, length, workers), "the series was not cut"
    result = hann.smooth(values, length, workers=workers)
    assert_same_bits(result, one_call(values, length))
    assert_same_bits(result, hann.smooth(values, length, workers=1))


@pytest.mark.parametrize("length", [1, 14, 50])
def test_nan_beside_each_cut_reaches_exactly_the_outputs_whose_window_holds_it(path, small_pieces, length):
    """One NaN in turn at each place around a cut, where the piece after it
    first reads, and at the edges of the overlap."""
    size, workers = 1200, 6
    clean = walk(size)
    for cut in cuts(size, length, workers):
        for place in {cut - length - 2, cut - length - 1, cut - 2, cut - 1, cut}:
            if 0 <= place < size:
                values = clean.copy()
                values[place] = np.nan
                result = hann.smooth(values, length, workers=workers)
                assert_same_bits(result, one_call(values, length))
                window = np.arange(place + 2, min(size, place + length + 2))
                window = window[window > length]
                assert np.isnan(result[window]).all()


def test_nan_at_every_cut_at_once_and_infinity_between(path, small_pieces):
    size, length, workers = 3000, 30, 9
    values = walk(size)
    for cut in cuts(size, length, workers):
        values[cut - 1] = np.nan
    values[100] = np.inf
    result = hann.smooth(values, length, workers=workers)
    assert_same_bits(result, one_call(values, length))


@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("columns", [1, 2, 3])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_each_of_fewer_columns_than_workers_is_cut_and_keeps_its_bits(path, small_pieces, order, columns, dtype):
    size, length, workers = 700, 20, 8
    panel = np.asfortranarray(np.column_stack([walk(size, seed) for seed in range(columns)])).astype(dtype, order=order)
    panel[300, 0] = np.nan
    assert len(hann._core.pieces_of(columns, size, length, workers)) > 1
    result = hann.smooth(panel, length, workers=workers)
    for column in range(columns):
        assert_same_bits(result[:, column], one_call(panel[:, column], length))
    rows = hann.smooth(np.ascontiguousarray(panel.T), length, axis=1, workers=workers)
    assert_same_bits(rows, result.T)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_out_keeps_its_warm_up_and_may_be_values_itself_when_cut(path, small_pieces, dtype):
    size, length, workers = 900, 25, 6
    values = walk(size, dtype=dtype)
    out = np.full(size, 7.0, dtype=np.float32)
    assert hann.smooth(values, length, out=out, workers=workers) is out
    expected = one_call(values, length)
    expected[:hann.lookback(length)] = 7.0
    assert_same_bits(out, expected)
    # In place: the pieces after the first read values that the one before
    # them overwrites, unless they are read first.
    in_place = walk(size, dtype=np.float32)
    expected = one_call(in_place, length)
    expected[:hann.lookback(length)] = in_place[:hann.lookback(length)]
    assert hann.smooth(in_place, length, out=in_place, workers=workers) is in_place
    assert_same_bits(in_place, expected)


@pytest.mark.parametrize("give_out", [False, True])
def test_the_first_value_beyond_float32_is_named_whichever_piece_meets_it(path, small_pieces, give_out):
    size, length, workers = 2000, 10, 8
    values = walk(size)
    later = cuts(size, length, workers)
    values[later[-1] + 3] = 1e39
    values[later[2] - 1] = -1e39  # in the overlap of two pieces: read by both
    out = np.full(size, 3.0, dtype=np.float32) if give_out else None
    with pytest.raises(ValueError, match=rf"\[{later[2] - 1}\]"):
        hann.smooth(values, length, out=out, workers=workers)
    if give_out:
        assert (out == 3.0).all(), "a refused call wrote into out"
    with pytest.raises(ValueError) as one_worker:
        hann.smooth(values, length, workers=1)
    with pytest.raises(ValueError) as pieces:
        hann.smooth(values, length, workers=workers)
    assert str(pieces.value) == str(one_worker.value)


def test_at_the_modules_own_piece_size_the_bits_are_those_of_one_call(path):
    """Without smaller pieces forced: a series just long enough for two, and
    one for several."""
    length = 1000
    outputs = -(-2 * hann._core.PIECE_WORK // hann._core.work_of(1, length))
    for size in (hann.lookback(length) + outputs, hann.lookback(length) + 4 * outputs + 7):
        values = walk(size)
        assert len(hann._core.pieces_of(1, size, length, 8)) >= 2
        assert_same_bits(hann.smooth(values, length, workers=8), one_call(values, length))
    short = walk(hann.lookback(length) + outputs - 1)
    assert len(hann._core.pieces_of(1, short.size, length, 8)) == 1


def test_the_small_call_is_never_one_to_cut():
    """hann.smooth skips asking for series shorter than SPLIT_FROM: no length
    makes them worth two pieces."""
    size = hann._core.SPLIT_FROM - 1
    assert not any(hann._core.worth_splitting(size, length) for length in range(-1, size + 2))


def test_callers_threads_that_each_cut_their_series_share_the_kept_threads(path, small_pieces):
    """Threads of the caller's own, each calling with several workers: every
    call waits for its own pieces only, and none is lost or mixed."""
    series = [walk(800 + 37 * i, seed=i) for i in range(24)]
    expected = [one_call(values, 14) for values in series]
    start = threading.Barrier(6)

    def smooth(index):
        if index < 6:
            start.wait()
        return hann.smooth(series[index], 14, workers=5)

    with ThreadPoolExecutor(6) as pool:
        results = list(pool.map(smooth, range(len(series))))
    for result, reference in zip(results, expected):
        assert_same_bits(result, reference)


def test_a_long_call_lets_other_python_threads_run_meanwhile(path):
    """One call of a few hundred milliseconds, on one worker: a thread of the
    caller's own keeps running in the middle of it (it could not, were the
    call to hold Python's lock), float64 conversion included."""
    values = walk(1_500_000)
    stamps, done = [], threading.Event()

    def tick():
        while not done.is_set():
            stamps.append(time.perf_counter())
            done.wait(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        while not stamps:  # the ticker is running
            done.wait(0.001)
        start = time.perf_counter()
        result = hann.smooth(values, 1000, workers=1)
        end = time.perf_counter()
    finally:
        done.set()
        ticker.join()
    middle = [stamp for stamp in stamps if start + (end - start) / 3 < stamp < end - (end - start) / 3]
    assert middle, f"no other thread ran during the {end - start:.3f} s call"
    assert_same_bits(result[-1000:], one_call(values, 1000)[-1000:])
