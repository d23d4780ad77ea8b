"""The calls a researcher expects besides smooth itself: skipna, smooth_by by
name, hann.weights, xarray of any dimensions and Datasets, dask collections
refused by smooth and taken by hann.dask (dask arrays included), and the
keyword arguments that a type checker sees."""
import pickle

import numpy as np
import pytest

import hann
from conftest import REPOSITORY, assert_same_bits, one_call, type_check

pd = pytest.importorskip("pandas")


def gappy(size=600, columns=3, seed=5):
    """Prices with missing bars: runs of NaN (an empty night) and lone ones,
    in other places in each column."""
    rng = np.random.default_rng(seed)
    values = 100 + rng.normal(0, 1, (size, columns)).cumsum(axis=0)
    for column in range(columns):
        start = rng.integers(0, size - 60)
        values[start:start + 40 + column, column] = np.nan
        values[rng.random(size) < 0.05, column] = np.nan
    values[:3, 0] = np.nan  # missing from the first bar
    return values


def skipped(series, length):
    """smooth(series[valid]) put back at the valid rows, NaN at the others: the rule."""
    series = np.asarray(series, dtype=np.float64)
    valid = ~np.isnan(series)
    expected = np.full(series.shape, np.nan, dtype=np.float32)
    expected[valid] = one_call(series[valid], length)
    return expected


@pytest.mark.parametrize("length", [1, 14, 50])
def test_skipna_smooths_the_valid_values_as_one_series_in_every_type(length):
    values = gappy()
    expected = np.stack([skipped(values[:, column], length) for column in range(values.shape[1])], axis=1)
    masked = np.ma.masked_array(np.nan_to_num(values, nan=-1.0), mask=np.isnan(values))  # -1 under the mask
    nullable = pd.array(values[:, 1], dtype="Float64")
    cases = [
        (values, expected),
        (values.T, expected.T, {"axis": 1}),
        (values[:, 0], expected[:, 0]),
        (pd.DataFrame(values, columns=["a", "b", "c"]), expected),
        (pd.Series(values[:, 2]).astype("Float64"), expected[:, 2]),
        (nullable, expected[:, 1]),
        (masked, expected),
    ]
    for given, want, *options in cases:
        result = hann.smooth(given, length, skipna=True, **(options[0] if options else {}))
        if isinstance(result, np.ma.MaskedArray):
            assert np.array_equal(result.mask, np.isnan(want))
            result = result.filled(np.nan)
        elif not isinstance(result, np.ndarray):
            result = result.to_numpy(dtype=np.float32, na_value=np.nan)
        assert_same_bits(result, want)
    # By default a missing bar blanks the outputs whose window holds it: the library's bits.
    assert_same_bits(hann.smooth(values[:, 0], length), one_call(values[:, 0], length))


def test_skipna_into_out_keeps_the_warm_up_and_marks_the_missing_rows():
    values = np.array([np.nan, 1.0, 2.0, np.nan, 3.0, 4.0, 5.0, 6.0])
    out = np.full(values.shape, 7.0, dtype=np.float32)
    assert hann.smooth(values, 1, out=out, skipna=True) is out
    # The valid values' first two outputs keep their bytes; the missing rows are NaN.
    assert_same_bits(out, [np.nan, 7.0, 7.0, np.nan, *skipped(values, 1)[4:]])
    series = hann.smooth(pd.Series(values), 1, out=np.full(8, 7.0, dtype=np.float32), skipna=True)
    assert series.isna().tolist() == [True, True, True, True, False, False, False, False]


def test_skipna_in_smooth_by_takes_each_groups_valid_rows():
    values = gappy(columns=2)
    keys = np.array(["x", "y", "z"])[np.random.default_rng(2).integers(0, 3, len(values))]
    result = hann.smooth_by(pd.DataFrame(values), keys, 14, skipna=True).to_numpy()
    for key in "xyz":
        rows = keys == key
        for column in range(2):
            assert_same_bits(result[rows, column], skipped(values[rows, column], 14))


def test_a_stream_with_skipna_gives_what_smooth_gives_over_the_history():
    values = gappy(columns=1)[:, 0]
    expected = skipped(values, 14)
    one_by_one = hann.Stream(14, skipna=True)
    assert_same_bits([one_by_one.update(value) for value in values], expected)
    assert one_by_one.count == np.count_nonzero(~np.isnan(values))
    batched = hann.Stream(14, skipna=True)
    first = batched.update_many(values[:100])
    restored = pickle.loads(pickle.dumps(batched))
    assert_same_bits(np.r_[first, restored.update_many(np.ma.masked_invalid(values[100:])).filled(np.nan)], expected)
    assert repr(restored).startswith("hann.Stream(length=14, skipna=True")


def test_a_stream_pickled_before_skipna_restores_without_it():
    stream = hann.Stream(3)
    stream.update_many([1.0, 2.0, 3.0])
    del stream._skipna  # the state of a stream of an earlier version
    old = pickle.loads(pickle.dumps(stream))
    assert not old.skipna and old.count == 3 and np.isnan(old.update(np.nan)) and old.count == 4


@pytest.fixture
def bars():
    """A long table: ticker and venue columns, an index level per bar number, prices, a text column."""
    rng = np.random.default_rng(4)
    frame = pd.DataFrame({
        "ticker": rng.choice(["AAA", "BBB", "CCC"], 300),
        "venue": rng.choice(["X", "Y"], 300),
        "close": 100 + rng.normal(0, 1, 300).cumsum(),
        "volume": rng.integers(0, 1000, 300),
        "note": "text",
    })
    frame.index = pd.MultiIndex.from_arrays([np.arange(300), frame["ticker"].to_numpy()], names=["bar", "symbol"])
    return frame


def test_smooth_by_takes_column_names_and_index_levels_as_groupby_does(bars):
    ticker, venue = bars["ticker"], bars["venue"]
    by_series = hann.smooth_by(bars[["close", "volume"]], ticker, 14)
    by_name = hann.smooth_by(bars, "ticker", 14)
    assert list(by_name.columns) == ["close", "volume"]  # the key and the text are left out
    assert_same_bits(by_name.to_numpy(), by_series.to_numpy())
    by_level = hann.smooth_by(bars["close"], "symbol", 14)
    assert by_level.index.equals(bars.index) and by_level.name == "close"
    assert_same_bits(by_level, by_series["close"])
    mixed = hann.smooth_by(bars, ["venue", "symbol"], 14)
    assert list(mixed.columns) == ["close", "volume"]
    assert_same_bits(mixed.to_numpy(), hann.smooth_by(bars[["close", "volume"]], [venue, ticker], 14).to_numpy())
    with_series = hann.smooth_by(bars["close"], ["symbol", venue.to_numpy()], 14)
    assert_same_bits(with_series, mixed["close"])


@pytest.mark.parametrize("keys, message", [
    ("tickr", r"keys 'tickr' is neither a column nor an index level of values \(columns: \['ticker', 'venue', "
              r"'close', 'volume', 'note'\], index levels: \['bar', 'symbol'\]\)"),
    (["ticker", "tickr"], "keys 'tickr' is neither"),
    (["tickr"], "keys 'tickr' is neither"),
])
def test_a_name_that_is_neither_a_column_nor_a_level_is_refused_listing_both(bars, keys, message):
    with pytest.raises(ValueError, match=message) as refusal:
        hann.smooth_by(bars, keys, 14)
    assert "\n" not in str(refusal.value)


def test_a_name_that_is_both_a_column_and_a_level_is_refused(bars):
    with pytest.raises(ValueError, match="'ticker' is both a column and an index level"):
        hann.smooth_by(bars.rename_axis(["bar", "ticker"]), "ticker", 14)
    with pytest.raises(ValueError, match="no column of numbers"):
        hann.smooth_by(bars[["ticker", "note"]], "ticker", 14)


def cosine_table():
    """The library's own cosines, as built into it."""
    lines = (REPOSITORY / "src" / "hann_cos_table.inc").read_text().splitlines()
    return np.array([float.fromhex(line.rstrip(",")) for line in lines if not line.startswith("//")])


@pytest.mark.parametrize("length", [1, 2, 3, 14, 359, 360, 1000])
def test_weights_are_those_the_library_multiplies_by(length):
    raw, normalized = hann.weights(length), hann.weights(length, normalized=True)
    assert raw.dtype == normalized.dtype == np.float64 and raw.shape == (length,)
    degrees = (360 * np.arange(length, 0, -1)) // (length + 1)  # oldest first
    assert np.array_equal(raw, 1.0 - cosine_table()[degrees])
    # An impulse k bars before the newest one read gives the library's
    # w(k) / sum w, rounded to float32: the normalised weights, oldest first.
    impulses = np.zeros((length, 2 * length + 2), dtype=np.float32)
    impulses[np.arange(length), np.arange(length)] = 1.0
    responses = np.array([one_call(row, length)[length + 1] for row in impulses])
    assert_same_bits(responses, normalized.astype(np.float32))


def test_weights_of_no_window_are_empty():
    for length in (0, -5):
        assert hann.weights(length).shape == (0,) and hann.weights(length, normalized=True).shape == (0,)
    with pytest.raises(TypeError, match="length must be an integer"):
        hann.weights(2.0)


def test_an_xarray_data_array_of_any_dimensions_is_smoothed_along_dim():
    xarray = pytest.importorskip("xarray")
    values = gappy(size=200, columns=24).reshape(200, 2, 3, 4)
    array = xarray.DataArray(values, dims=("day", "venue", "field", "ticker"), name="close", attrs={"unit": "EUR"},
                             coords={"day": pd.bdate_range("2024-01-01", periods=200), "ticker": list("ABCD")})
    for dim in array.dims:
        for skipna in (False, True):
            result = hann.smooth(array, 9, dim=dim, skipna=skipna)
            assert result.dims == array.dims and result.name == "close" and result.attrs == {"unit": "EUR"}
            assert all(result[name].equals(array[name]) for name in array.coords)
            axis = array.dims.index(dim)
            flat = np.moveaxis(values, axis, 0).reshape(values.shape[axis], -1)
            expected = [skipped(series, 9) if skipna else one_call(series, 9) for series in flat.T]
            assert_same_bits(np.moveaxis(result.values, axis, 0).reshape(flat.shape).T, expected)
            if skipna:
                continue
            assert_same_bits(hann.smooth(array, 9, axis=axis).values, result.values)
    with pytest.raises(ValueError, match="out takes values of one or two dimensions"):
        hann.smooth(array, 9, dim="day", out=np.empty(values.shape, dtype=np.float32))


def test_an_xarray_dataset_smooths_the_variables_along_dim_and_keeps_the_rest():
    xarray = pytest.importorskip("xarray")
    values = gappy(size=100, columns=2)
    dataset = xarray.Dataset({
        "close": (("day", "ticker"), values),
        "volume": ("day", np.arange(100)),
        "weight": ("ticker", np.array([0.25, 0.75])),
        "note": ("day", np.array(["x"] * 100)),
    }, coords={"ticker": ["A", "B"]}, attrs={"source": "test"})
    with pytest.raises(TypeError, match="values variable 'note' must hold numbers"):
        hann.smooth(dataset, 5, dim="day")
    result = hann.smooth(dataset, 5, dim="day", numeric_only=True, skipna=True)
    assert set(result.data_vars) == {"close", "volume", "weight"} and result.attrs == {"source": "test"}
    assert_same_bits(result["close"].values, np.stack([skipped(column, 5) for column in values.T], axis=1))
    assert_same_bits(result["volume"].values, one_call(np.arange(100), 5))
    assert result["weight"].identical(dataset["weight"])
    for options, message in [({}, "give dim"), ({"dim": "hour"}, "dim='hour' is not a dimension")]:
        with pytest.raises(ValueError, match=message):
            hann.smooth(dataset, 5, **options)


def test_dask_collections_are_refused_naming_hann_dask():
    dd = pytest.importorskip("dask.dataframe")
    da = pytest.importorskip("dask.array")
    frame = dd.from_pandas(pd.DataFrame({"close": np.arange(10.0), "symbol": list("ab" * 5)}), npartitions=2)
    for call in [lambda: hann.smooth(frame, 3), lambda: hann.smooth(frame["close"], 3),
                 lambda: hann.smooth(da.zeros(10, chunks=5), 3), lambda: hann.smooth_by(frame["close"], "symbol", 3),
                 lambda: hann.smooth_by(np.arange(10.0), frame["symbol"], 3),
                 lambda: hann.Stream(3).update_many(frame["close"])]:
        with pytest.raises(TypeError, match=r"is a dask \w+, which would be computed whole here: "
                                            r"call hann\.dask\.smooth\(values, length(, by=keys)?\)"):
            call()
    xarray = pytest.importorskip("xarray")
    with pytest.raises(TypeError, match=r"DataArray of dask chunks.*hann\.dask\.smooth\(values\.data, length"):
        hann.smooth(xarray.DataArray(da.zeros((10, 2), chunks=5), dims=("day", "ticker")), 3, dim="day")


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        yield client


@pytest.mark.parametrize("chunks", [(600, 3), (7, 2), (150, 1), (1, 3)])
def test_a_dask_array_chunked_along_time_has_the_bits_of_one_machine(client, chunks):
    dask = pytest.importorskip("dask")
    da = pytest.importorskip("dask.array")
    import hann.dask
    values = gappy(size={1: 120, 7: 300}.get(chunks[0], 600))  # a task or two per chunk: fewer for small ones
    array = da.from_array(values, chunks=chunks)
    cases = [(length, skipna) for length in (0, 1, 14, 50) for skipna in (False, True)]
    smoothed = [(hann.dask.smooth(array, length, skipna=skipna),
                 hann.dask.smooth(array.T, length, axis=1, skipna=skipna),
                 hann.dask.smooth(array[:, 2], length, skipna=skipna)) for length, skipna in cases]
    assert all(by_columns.chunks == array.chunks and by_columns.dtype == np.float32 for by_columns, _, _ in smoothed)
    for (length, skipna), (by_columns, by_rows, one) in zip(cases, dask.compute(*smoothed)):  # one graph
        expected = hann.smooth(values, length, skipna=skipna)
        assert_same_bits(by_columns, expected)
        assert_same_bits(by_rows, expected.T)
        assert_same_bits(one, expected[:, 2])


def test_a_dask_array_is_refused_where_it_cannot_be_read(client):
    da = pytest.importorskip("dask.array")
    import hann.dask
    unknown = da.from_array(np.arange(10.0), chunks=5)
    unknown = unknown[unknown > 2]
    for call, error, message in [
        (lambda: hann.dask.smooth(unknown, 3), ValueError, "chunks of unknown size"),
        (lambda: hann.dask.smooth(da.zeros((2, 2, 2)), 3), ValueError, "one- or two-dimensional"),
        (lambda: hann.dask.smooth(da.zeros(4, dtype=bool), 3), TypeError, "must hold numbers"),
        (lambda: hann.dask.smooth(da.zeros(4), 3, by="symbol"), TypeError, "by is for dask Series"),
    ]:
        with pytest.raises(error, match=message):
            call()
    beyond = np.zeros((10, 4))
    beyond[7, 3] = 1e39
    for array, axis, index in [(beyond, 0, "7, 3"), (beyond.T, 1, "3, 7"), (beyond[:, 3], 0, "7")]:
        with pytest.raises(ValueError, match=rf"obj\[{index}\] is 1e\+39, beyond the float32 range"):
            hann.dask.smooth(da.from_array(array, chunks=3), 3, axis=axis).compute()


@pytest.mark.parametrize("partitions", [1, 4, 25])
def test_hann_dask_skips_missing_values_across_partitions(client, partitions):
    dd = pytest.importorskip("dask.dataframe")
    import hann.dask
    values = gappy()
    frame = pd.DataFrame(values, columns=["a", "b", "c"], index=pd.date_range("2024-01-01", periods=600, freq="min"))
    frame["symbol"] = np.random.default_rng(1).choice(["X", "Y"], 600)
    table = dd.from_pandas(frame, npartitions=partitions)
    for length in (1, 14, 50):
        whole = hann.dask.smooth(table[["a", "b", "c"]], length, skipna=True).compute()
        assert_same_bits(whole.to_numpy(), hann.smooth(frame[["a", "b", "c"]], length, skipna=True).to_numpy())
        grouped = hann.dask.smooth(table, length, by="symbol", skipna=True).compute()
        assert list(grouped.columns) == ["a", "b", "c"]
        assert_same_bits(grouped.to_numpy(), hann.smooth_by(frame, "symbol", length, skipna=True).to_numpy())


USER_SCRIPT = '''
import numpy as np
import xarray
import hann

reveal_type(hann.smooth(np.zeros(5), 2, skipna=True))
reveal_type(hann.smooth_by(np.zeros(2), ["a", "b"], 2, skipna=True, workers=2))
reveal_type(hann.weights(3))
reveal_type(hann.smooth(xarray.Dataset(), 2, dim="time"))
hann.smooth(np.zeros(5), 2, skip_na=True)
hann.smooth_by(np.zeros(2), ["a", "b"], 2, skipna="yes")
'''


def test_a_type_checker_sees_the_keyword_arguments_of_the_functions_themselves(tmp_path):
    pytest.importorskip("mypy")
    pytest.importorskip("xarray")
    revealed, errors, output = type_check(USER_SCRIPT, tmp_path)
    float32_array = "numpy.ndarray[Any, numpy.dtype[numpy.floating[numpy._typing._32Bit]]]"
    assert revealed == [float32_array, float32_array,
                        "numpy.ndarray[Any, numpy.dtype[numpy.floating[numpy._typing._64Bit]]]",
                        "xarray.core.dataset.Dataset"], output
    assert [error.split(":")[1] for error in errors] == ["10", "11"], output


@pytest.mark.parametrize("call", [
    lambda flag: hann.smooth(np.arange(9.0), 2, skipna=flag),
    lambda flag: hann.smooth(pd.DataFrame({"a": np.arange(9.0)}), 2, numeric_only=flag),
    lambda flag: hann.smooth_by(np.arange(9.0), np.arange(9) % 2, 2, skipna=flag),
    lambda flag: hann.Stream(2, skipna=flag),
    lambda flag: hann.weights(4, normalized=flag),
])
@pytest.mark.parametrize("flag", ["no", 0, 1, None])
def test_a_flag_takes_true_or_false_only(call, flag):
    """'no' is truthy: taken as a flag it would mean yes."""
    with pytest.raises(TypeError, match=r"must be True or False, not "):
        call(flag)
    call(np.True_)
    call(False)


def test_an_xarray_data_array_of_two_dimensions_needs_dim(prices=None):
    xarray = pytest.importorskip("xarray")
    values = np.arange(40.0).reshape(2, 20)
    wide = xarray.DataArray(values, dims=("asset", "time"))
    with pytest.raises(ValueError, match=r"^values is an xarray DataArray of dims \('asset', 'time'\): give dim="):
        hann.smooth(wide, 3)
    assert_same_bits(hann.smooth(wide, 3, dim="time").values, hann.smooth(values, 3, axis=1))
    assert_same_bits(hann.smooth(wide, 3, axis=1).values, hann.smooth(values, 3, axis=1))
    with pytest.raises(ValueError, match="give dim=, the dimension"):
        hann.smooth(xarray.DataArray(np.zeros((2, 3, 20)), dims=("field", "asset", "time")), 3)
    # One dimension is the series.
    assert_same_bits(hann.smooth(wide[0], 3).values, hann.smooth(values[0], 3))


TIMES = pd.date_range("2024-03-01 09:30", periods=30, freq="min")


@pytest.mark.parametrize("times, where", [
    (TIMES[::-1], "2024-03-01 09:58:00 after 2024-03-01 09:59:00"),      # newest first
    (TIMES[np.r_[0:10, 11, 10, 12:30]], "2024-03-01 09:40:00 after 2024-03-01 09:41:00"),  # one swap
])
def test_times_that_run_backward_are_refused_unless_order_as_is(times, where):
    xarray = pytest.importorskip("xarray")
    values = np.arange(30.0)
    calls = {
        "values.sort_index()": [
            lambda **order: hann.smooth(pd.Series(values, index=times), 3, **order),
            lambda **order: hann.smooth(pd.DataFrame({"a": values, "b": values}, index=times), 3, **order),
            lambda **order: hann.smooth_by(pd.Series(values, index=times), np.zeros(30), 3, **order)],
        "values.sortby('time')": [
            lambda **order: hann.smooth(xarray.DataArray(values, dims=("time",), coords={"time": times}), 3, **order)],
    }
    for fix, makes in calls.items():
        for make in makes:
            with pytest.raises(ValueError) as refusal:
                make()
            message = str(refusal.value)
            assert "\n" not in message and f"runs backward ({where})" in message, message
            assert f"sort them first with {fix}, or pass order='as-is'" in message
            assert_same_bits(np.asarray(make(order="as-is"), dtype=np.float32).reshape(30, -1)[:, 0],
                             one_call(values, 3))
    # Forward, a time repeated, NaT, or an index of plain integers: taken as they are.
    for index in (TIMES, TIMES[np.r_[0, 0:29]], TIMES.insert(5, pd.NaT)[:30], pd.Index(np.arange(30)[::-1])):
        hann.smooth(pd.Series(values, index=index), 3)
    with pytest.raises(ValueError, match="order must be None .* or 'as-is'"):
        hann.smooth(values, 3, order="reversed")


def test_times_run_forward_within_each_group_of_a_long_table():
    """Two symbols interleaved: each runs forward, the table as a whole does not."""
    times = TIMES[np.r_[0:15, 0:15]]
    keys = np.repeat(["A", "B"], 15)
    table = pd.Series(np.arange(30.0), index=times)
    assert_same_bits(hann.smooth_by(table, keys, 3).to_numpy(), np.r_[one_call(np.arange(15.0), 3),
                                                                       one_call(np.arange(15.0, 30.0), 3)])
    on_levels = pd.Series(np.arange(30.0), index=pd.MultiIndex.from_arrays([keys, times[::-1]],
                                                                           names=["symbol", "time"]))
    with pytest.raises(ValueError, match=r"^values' index level 'time', within a group \(rows 0 and 1\), "
                                         r"runs backward"):
        hann.smooth_by(on_levels, "symbol", 3)


def test_a_categorical_of_numbers_is_read_by_its_values():
    numbers = np.array([3.5, 1.25, 3.5, np.nan, 1.25, 7.0, 3.5, 1.25])
    categorical = pd.Series(pd.Categorical(numbers))
    result = hann.smooth(categorical, 1)
    assert result.dtype == np.float32
    assert_same_bits(result.to_numpy(), one_call(numbers, 1))
    frame = pd.DataFrame({"c": categorical, "f": numbers})
    assert_same_bits(hann.smooth(frame, 1)["c"].to_numpy(), one_call(numbers, 1))
    # A column of numbers for numeric_only too, beside one of text that it leaves out.
    assert list(hann.smooth(frame.assign(note="x"), 1, numeric_only=True).columns) == ["c", "f"]
    with pytest.raises(TypeError, match=r"not category: convert them first"):
        hann.smooth(pd.Series(pd.Categorical(["a", "b"])), 1)


@pytest.mark.parametrize("values, subject", [
    (lambda: np.array(["1.5", "2"], dtype=object), "values"),
    (lambda: pd.Series(["1.5", "2"]), "values"),
    (lambda: pd.DataFrame({"close": ["1.5", "2"]}), "values['close']"),
])
def test_text_is_refused_saying_how_to_convert_it(values, subject):
    with pytest.raises(TypeError) as refusal:
        hann.smooth(values(), 1)
    assert str(refusal.value).endswith(f"convert them first, with {subject}.astype(float), or "
                                       f"pandas.to_numeric({subject}), which with errors='coerce' makes what is "
                                       "not a number NaN")


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_skipna_on_a_long_series_gathers_and_puts_back_in_blocks_with_the_bits_of_one_call(dtype):
    """More values than one block of a thread holds: the valid values of each
    block are gathered after those of the blocks before it."""
    rng = np.random.default_rng(7)
    values = (100 + rng.normal(0, 1, 3 * hann._core.MIN_BLOCK_ELEMENTS + 11).cumsum()).astype(dtype)
    values[rng.random(values.size) < 0.01] = np.nan
    values[hann._core.MIN_BLOCK_ELEMENTS - 5:hann._core.MIN_BLOCK_ELEMENTS + 5] = np.nan  # across a block's end
    for workers in (1, 3, 7):
        assert_same_bits(hann.smooth(values, 200, skipna=True, workers=workers), skipped(values, 200))
    values[-3] = 1e39 if dtype == np.float64 else np.inf
    if dtype == np.float64:
        with pytest.raises(ValueError, match=rf"^values\[{values.size - 3}\] is 1e\+39, beyond the float32 range"):
            hann.smooth(values, 200, skipna=True, workers=3)
