"""hann.dask.smooth on a cluster of two worker processes: the bits of the
single-machine result at every partitioning, partitions shorter than the
window and empty ones included, for whole columns and for the groups of a
long table; and the arguments it refuses."""
import pathlib
import sys
import warnings

import numpy as np
import pytest

pd = pytest.importorskip("pandas")
dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")
from dask import delayed  # noqa: E402

import hann  # noqa: E402
import hann.dask  # noqa: E402

PRICES_CSV = pathlib.Path(__file__).resolve().parents[2] / "examples" / "eu-stock-markets.csv"


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        yield client


@pytest.fixture(scope="module")
def price_frame():
    return pd.read_csv(PRICES_CSV, index_col="day").astype(np.float32)


@pytest.fixture(scope="module")
def table():
    """A long table in time order: symbols interleaved, of 1 to 700 rows (a
    missing key among them), NaN in one symbol only."""
    rng = np.random.default_rng(9)
    sizes = {"ONE": 1, "FEW": 5, None: 40, "AAA": 700, "BBB": 333, "CCC": 512, "NAN": 260}
    symbols = np.array([key for key, size in sizes.items() for _ in range(size)], dtype=object)
    symbols = symbols[rng.permutation(symbols.size)]
    frame = pd.DataFrame({
        "symbol": symbols,
        "close": 100 + rng.normal(0, 1, symbols.size).cumsum(),
        "volume": rng.integers(0, 10_000, symbols.size),
    }, index=pd.date_range("2021-01-04", periods=symbols.size, freq="min"))
    frame.iloc[np.flatnonzero(symbols == "NAN")[100], frame.columns.get_loc("close")] = np.nan
    return frame


def per_group(table, column, length):
    """Each symbol's rows smoothed on their own, put back in their rows."""
    expected = np.empty(len(table), dtype=np.float32)
    for symbol in table["symbol"].unique():
        rows = (table["symbol"].isna() if symbol is None else table["symbol"] == symbol).to_numpy()
        expected[rows] = hann.smooth(table[column].to_numpy()[rows], length)
    return expected


def partitioned(frame, partitioning, length):
    """frame as a dask collection: in one partition, in several (known
    divisions), or (unknown divisions) in runs of ten pieces shorter than the
    window, some empty, each run after a longer piece."""
    if partitioning == "one":
        return dd.from_pandas(frame, npartitions=1)
    if partitioning == "several":
        return dd.from_pandas(frame, npartitions=6)
    rng = np.random.default_rng(length)
    sizes = rng.integers(0, max(hann.lookback(length), 2), (len(frame), 11))
    sizes[:, 10] = 150
    bounds = np.cumsum(sizes.ravel())
    bounds = np.r_[0, bounds[bounds < len(frame)], len(frame)]
    pieces = [delayed(frame.iloc[start:stop]) for start, stop in zip(bounds[:-1], bounds[1:])]
    return dd.from_delayed(pieces, meta=frame.iloc[:0])


def assert_same_bits(actual, expected):
    assert actual.dtype == np.float32
    assert np.array_equal(np.asarray(actual).view(np.uint32), np.asarray(expected, dtype=np.float32).view(np.uint32))


PARTITIONINGS = ["one", "several", "shorter than the window"]


@pytest.mark.parametrize("partitioning", PARTITIONINGS)
@pytest.mark.parametrize("length", [1, 14, 50])
def test_columns_have_the_bits_of_one_machine(client, price_frame, partitioning, length):
    frame = partitioned(price_frame, partitioning, length)
    if partitioning == "shorter than the window":
        sizes = frame.map_partitions(len).compute()
        assert (sizes < hann.lookback(length)).sum() >= 30 and (sizes == 0).any()
    smoothed = hann.dask.smooth(frame, length)
    assert (smoothed.npartitions, smoothed.divisions) == (frame.npartitions, frame.divisions)
    result, expected = smoothed.compute(), hann.smooth(price_frame, length)
    assert result.index.equals(price_frame.index) and result.columns.equals(price_frame.columns)
    for column in price_frame.columns:
        assert_same_bits(result[column], expected[column])
    # The work ran in the worker processes.
    assert any(client.run(lambda: "hann.dask" in sys.modules).values())


@pytest.mark.parametrize("partitioning", ["several", "shorter than the window"])
@pytest.mark.parametrize("length", [0, -3, 2000])
def test_a_series_at_lengths_with_no_window_or_a_window_beyond_it(client, price_frame, partitioning, length):
    series = price_frame["FTSE"]
    result = hann.dask.smooth(partitioned(series, partitioning, 20), length).compute()
    assert result.name == "FTSE" and result.index.equals(series.index)
    assert_same_bits(result, hann.smooth(series, length))


@pytest.mark.parametrize("partitioning", PARTITIONINGS)
@pytest.mark.parametrize("length", [1, 6, 30])
def test_each_group_of_a_long_table_has_the_bits_of_its_own_series(client, table, partitioning, length):
    frame = partitioned(table, partitioning, length)
    smoothed = hann.dask.smooth(frame, length, by="symbol")
    assert (smoothed.npartitions, smoothed.divisions) == (frame.npartitions, frame.divisions)
    result = smoothed.compute()
    assert list(result.columns) == ["close", "volume"] and result.index.equals(table.index)
    for column in result.columns:
        assert_same_bits(result[column], per_group(table, column, length))
    # The NaN stays in its own symbol.
    assert np.isnan(result["close"][table["symbol"] == "NAN"]).sum() > hann.lookback(length)
    assert result["close"][table["symbol"] == "AAA"].iloc[hann.lookback(length):].notna().all()


@pytest.mark.parametrize("partitioning", ["several", "shorter than the window"])
def test_keys_given_as_a_dask_series(client, table, partitioning):
    frame = partitioned(table, partitioning, 14)
    result = hann.dask.smooth(frame["close"], 14, by=frame["symbol"]).compute()
    assert result.name == "close" and result.index.equals(table.index)
    assert_same_bits(result, per_group(table, "close", 14))
    assert_same_bits(result, hann.smooth_by(table["close"], table["symbol"], 14))


@pytest.mark.parametrize("missing", [None, np.nan])
def test_a_partition_of_missing_keys_only_warns_of_nothing(table, missing):
    """pandas warns when an Index is made of missing objects only; the task
    that meets such a partition must not pass the warning on. The tasks run
    in this process (scheduler="sync"), where a warning would be seen."""
    keys = table["symbol"].copy()
    keys.iloc[:600] = missing
    frame = dd.from_pandas(table.assign(symbol=keys), npartitions=4)   # the first two partitions
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = hann.dask.smooth(frame["close"], 14, by=frame["symbol"]).compute(scheduler="sync")
        first_missing = frame["symbol"].partitions[0].isna().all().compute(scheduler="sync")
    assert first_missing
    assert [str(warning.message) for warning in caught if warning.category is FutureWarning] == []
    assert_same_bits(result, hann.smooth_by(table["close"], keys, 14))


def test_refusals_name_the_argument(table):
    frame = dd.from_pandas(table, npartitions=3)
    close = frame["close"]
    cases = [
        (lambda: hann.dask.smooth(table, 14), TypeError, "obj"),
        (lambda: hann.dask.smooth(close, 14.0), TypeError, "length"),
        (lambda: hann.dask.smooth(frame, 14), TypeError, "values"),          # the symbol column
        (lambda: hann.dask.smooth(frame, 14, by="sector"), ValueError, "by"),
        (lambda: hann.dask.smooth(close, 14, by="symbol"), TypeError, "by"),
        (lambda: hann.dask.smooth(close, 14, by=table["symbol"]), TypeError, "by"),
        (lambda: hann.dask.smooth(frame[["symbol"]], 14, by="symbol"), ValueError, "by"),
        (lambda: hann.dask.smooth(close, 14, by=dd.from_pandas(table["symbol"], npartitions=3)
                                  .clear_divisions().repartition(npartitions=2)), ValueError, "by"),
    ]
    for call, error, argument in cases:
        with pytest.raises(error, match=argument):
            call()


def test_keys_of_other_partition_lengths_are_refused_when_computed(client, table):
    values = dd.from_pandas(table["close"], npartitions=3).clear_divisions()
    keys = dd.from_pandas(table["symbol"].iloc[:-5], npartitions=3).clear_divisions()
    smoothed = hann.dask.smooth(values, 14, by=keys)
    with pytest.raises(ValueError, match="by has .* rows in partition"):
        smoothed.compute()


@pytest.mark.parametrize("by", [None, "symbol"])
def test_a_partition_whose_index_runs_backwards_is_refused_in_one_line(table, by):
    """Files read in the order of their names, bars-10 before bars-2, give
    partitions out of time order; with an index of times hann.dask sees it.
    Partitions numbered from 0 by their own RangeIndex, as read_csv makes
    them, say nothing of their order and are taken."""
    pieces = [table.iloc[start:start + 300] for start in range(0, len(table), 300)]
    pieces[2], pieces[3] = pieces[3], pieces[2]
    shuffled = dd.from_delayed([delayed(piece) for piece in pieces], meta=table.iloc[:0])
    values = shuffled if by else shuffled[["close", "volume"]]
    with pytest.raises(ValueError) as refusal:
        hann.dask.smooth(values, 14, by=by).compute(scheduler="sync")
    assert "\n" not in str(refusal.value)
    assert str(refusal.value).startswith("obj's partition 3 starts at index 2021-01-04 10:00:00 "
                                         "before partition 2 ends (2021-01-04 19:59:00)")
    numbered = dd.from_delayed([delayed(piece.reset_index(drop=True)) for piece in pieces],
                               meta=table.iloc[:0].reset_index(drop=True))
    result = hann.dask.smooth(numbered["close"], 14, by=numbered["symbol"]).compute(scheduler="sync")
    shuffled_table = pd.concat(pieces)
    assert_same_bits(result, hann.smooth_by(shuffled_table["close"], shuffled_table["symbol"], 14, order="as-is"))
