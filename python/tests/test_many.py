"""Many series in one call: 2-D arrays, DataFrames and long tables, against one
library call per series, bit for bit, on the bundled prices and generated
panels, on one thread and on several."""
import os
import subprocess
import sys
import threading

import numpy as np
import pandas
import pytest

import hann
from conftest import assert_same_bits, one_call

LENGTHS = [-2, 0, 1, 14, 50, 400]  # 400: d(1) = 0; longer than the generated series' warm-up


@pytest.fixture(autouse=True)
def small_blocks(monkeypatch):
    """Split even small inputs over the workers and into several blocks to
    convert, so that the threads are tested."""
    monkeypatch.setattr(hann._core, "MIN_BLOCK_ELEMENTS", 1)
    monkeypatch.setattr(hann._core, "BUFFER_ELEMENTS", 2000)


@pytest.fixture(scope="module")
def panel():
    """37 series of 300 bars; a NaN and an infinity in a few series only, placed
    where a neighbouring series' warm-up would read them."""
    walk = 100 + np.cumsum(np.random.default_rng(9).normal(0, 1, (300, 37)), axis=0)
    walk[-1, 5] = np.nan       # the last bar of one series: the next one's first outputs read it
    walk[0, 9] = np.inf        # the first bar of another
    walk[150, 20] = np.nan
    return walk.astype(np.float32)


def series_of(values, axis):
    values = np.asarray(values)
    return [values[:, j] for j in range(values.shape[1])] if axis == 0 else list(values)


@pytest.mark.parametrize("workers", [1, 4])
@pytest.mark.parametrize("length", LENGTHS)
@pytest.mark.parametrize("layout", ["prices", "C order", "F order", "axis 1", "float64", "DataFrame"])
def test_each_series_has_the_bits_of_its_own_call(prices, panel, layout, length, workers):
    axis = 1 if layout == "axis 1" else 0
    values = {
        "prices": prices, "C order": panel, "F order": np.asfortranarray(panel), "axis 1": panel.T.copy(),
        "float64": panel.astype(np.float64), "DataFrame": pandas.DataFrame(panel),
    }[layout]
    result = hann.smooth(values, length, axis=axis, workers=workers)
    assert result.shape == values.shape and np.asarray(result).dtype == np.float32
    for series, smoothed in zip(series_of(values, axis), series_of(result, axis)):
        assert_same_bits(smoothed, one_call(series, length))


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("bars", [1031, 1000])   # prime, so that tiles leave a rest; and not
def test_blocks_converted_and_smoothed_in_place_give_the_bits_of_their_own_calls(monkeypatch, dtype, bars):
    """Strided series of either dtype, in blocks smaller than the panel."""
    monkeypatch.setattr(hann._core, "BUFFER_ELEMENTS", 3 * bars)   # three series a block
    values = (100 + np.cumsum(np.random.default_rng(bars).normal(0, 1, (bars, 11)), axis=0)).astype(dtype)
    for workers in (1, 4):
        result = hann.smooth(values, 14, workers=workers)
        for column in range(values.shape[1]):
            assert_same_bits(result[:, column], one_call(values[:, column], 14))


def test_the_first_value_beyond_float32_is_named_whichever_thread_meets_it(monkeypatch):
    monkeypatch.setattr(hann._core, "BUFFER_ELEMENTS", 2 * 1031)
    values = np.ones((1031, 9))
    values[500, 4] = values[100, 7] = values[3, 8] = 1e39    # series 4 is first, though row 500 is not
    for workers in (1, 3, 9):
        with pytest.raises(ValueError, match=r"values\[500, 4\] is 1e\+39"):
            hann.smooth(values, 5, workers=workers)
        with pytest.raises(ValueError, match=r"values\[4, 500\] is 1e\+39"):
            hann.smooth(values.T.copy(), 5, axis=1, workers=workers)


def test_series_shorter_than_the_warm_up_are_all_nan(panel):
    short = panel[:5]
    for length in (4, 10, 400):
        assert np.isnan(hann.smooth(short, length, workers=3)).all()
    assert_same_bits(hann.smooth(short, 2, workers=3)[3:], np.vstack([one_call(s, 2)[3:] for s in short.T]).T)


@pytest.mark.parametrize("shape", [(0,), (0, 5), (5, 0), (0, 0)])
def test_empty_input_gives_empty_output(shape):
    assert hann.smooth(np.zeros(shape), 3).shape == shape
    assert hann.smooth(pandas.DataFrame(np.zeros(shape if len(shape) == 2 else (0, 1))), 3).size == 0


def test_a_dataframe_comes_back_with_its_index_and_columns(prices):
    frame = pandas.DataFrame(prices, columns=["DAX", "SMI", "CAC", "FTSE"],
                             index=pandas.bdate_range("1991-07-01", periods=len(prices)))
    frame["SMI"] = frame["SMI"].astype(np.float64)   # mixed dtypes
    frame["CAC"] = frame["CAC"].astype("Float64")
    frame.loc[frame.index[[3, 99]], "CAC"] = pandas.NA
    result = hann.smooth(frame, 20)
    assert result.index.equals(frame.index) and result.columns.equals(frame.columns)
    assert list(result.dtypes) == [np.float32, np.float32, "Float32", np.float32]
    for name in frame:
        expected = one_call(frame[name].to_numpy(dtype=np.float64, na_value=np.nan), 20)
        assert_same_bits(result[name].to_numpy(dtype=np.float32, na_value=np.nan), expected)


@pytest.mark.parametrize("axis", [0, 1])
def test_out_keeps_each_series_warm_up_and_may_be_values_itself(panel, axis):
    values = np.asfortranarray(panel) if axis == 0 else panel.T.copy()
    expected = hann.smooth(values, 14, axis=axis)
    sentinel = np.float32(-7.5)
    out = np.full_like(values, sentinel)   # keeps the layout of values, as smooth needs for out
    assert hann.smooth(values, 14, out=out, axis=axis, workers=4) is out
    warm_up = (slice(0, 15), slice(None)) if axis == 0 else (slice(None), slice(0, 15))
    assert (out[warm_up] == sentinel).all()
    written = (slice(15, None), slice(None)) if axis == 0 else (slice(None), slice(15, None))
    assert_same_bits(out[written], expected[written])
    in_place = values.copy(order="K")
    hann.smooth(in_place, 14, out=in_place, axis=axis, workers=4)
    assert_same_bits(in_place[written], expected[written])
    assert_same_bits(in_place[warm_up], values[warm_up])


@pytest.mark.parametrize("make_out, message", [
    (lambda v: np.zeros(v.shape, dtype=np.float32), "Fortran"),            # C order with axis=0
    (lambda v: np.zeros((v.shape[0], v.shape[1] + 1), np.float32, order="F"), "shape"),
    (lambda v: v[:, ::-1], "Fortran"),
    (lambda v: np.asfortranarray(np.zeros(v.shape, dtype=np.float64)), "float32"),
])
def test_an_unsuitable_2d_out_is_a_value_error(panel, make_out, message):
    values = np.asfortranarray(panel)
    with pytest.raises(ValueError, match=f"out .*{message}"):
        hann.smooth(values, 14, out=make_out(values))


def test_a_2d_out_overlapping_values_is_a_value_error_and_nothing_is_written(panel):
    rows, columns = panel.shape
    buffer = np.r_[panel.ravel(order="F"), np.zeros(rows, dtype=np.float32)]
    before = buffer.copy()
    values = buffer[:rows * columns].reshape((rows, columns), order="F")
    shifted_by_one_series = buffer[rows:].reshape((rows, columns), order="F")
    with pytest.raises(ValueError, match="out overlaps values"):
        hann.smooth(values, 14, out=shifted_by_one_series)
    assert_same_bits(buffer, before)


def test_a_failed_call_leaves_out_as_it_was(panel):
    values = panel.astype(np.float64)
    values[200, 30] = 1e39
    out = np.full(values.shape, 7.0, dtype=np.float32, order="F")
    with pytest.raises(ValueError, match=r"values\[200, 30\]"):
        hann.smooth(values, 3, out=out, workers=4)
    assert (out == 7.0).all()


@pytest.mark.parametrize("workers", [1, 2])
def test_calls_split_at_the_librarys_size_limit_give_the_same_bits(monkeypatch, panel, workers):
    """A panel or table beyond 2**31 - 1 values takes several calls per thread."""
    real_load = hann._library.load

    def load_checking_sizes():
        path, function = real_load()

        def checked(source, length, size, target):
            assert size <= hann._core.INT_MAX
            function(source, length, size, target)
        return path, checked

    monkeypatch.setattr(hann._library, "load", load_checking_sizes)
    monkeypatch.setattr(hann._core, "INT_MAX", 1000)   # 3 series of 300 per call
    assert_same_bits(hann.smooth(panel, 14, workers=workers), np.vstack([one_call(s, 14) for s in panel.T]).T)
    monkeypatch.setattr(hann._core, "INT_MAX", 60)     # 2 groups of 25 per call
    keys, values = np.repeat(np.arange(12), 25), panel[:, 0]
    result = hann.smooth_by(values, keys, 5, workers=workers)
    for key in range(12):
        assert_same_bits(result[keys == key], one_call(values[keys == key], 5))


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="no CPU affinity here")
def test_the_default_workers_are_the_cpus_this_process_may_use():
    allowed = sorted(os.sched_getaffinity(0))[:2]
    code = f"import os; os.sched_setaffinity(0, {allowed}); import hann; print(hann._adapt.worker_count(None))"
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert int(run.stdout) == len(allowed)


def test_calls_from_threads_of_the_callers_own_share_the_kept_threads(panel):
    """Calls at once from several threads, asking for more workers as they go
    (so that the kept threads are replaced while others use them)."""
    expected = hann.smooth(panel, 14, workers=1)
    failures = []

    def caller(number):
        try:
            for call in range(40):
                if not np.array_equal(hann.smooth(panel, 14, workers=1 + (number + call) % 9), expected, equal_nan=True):
                    failures.append("bits")
        except Exception as error:  # noqa: BLE001 - every failure is reported below
            failures.append(repr(error))

    callers = [threading.Thread(target=caller, args=(number,)) for number in range(6)]
    for thread in callers:
        thread.start()
    for thread in callers:
        thread.join()
    assert failures == []


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork here")
def test_a_forked_child_smooths_on_threads_of_its_own(panel):
    """The threads kept for the parent's calls do not exist in a child: a call
    there that waited for them would never return."""
    code = ("import os, sys, numpy as np, hann\n"
            "hann._core.MIN_BLOCK_ELEMENTS, hann._core.BUFFER_ELEMENTS = 1, 2000  # threads for a small panel\n"
            "panel = np.frombuffer(sys.stdin.buffer.read(), dtype=np.float32).reshape(300, 37)\n"
            "parent = [hann.smooth(panel, 14, workers=4) for _ in range(5)][0]  # every kept thread made\n"
            "child = os.fork()\n"
            "if child == 0:\n"
            "    __import__('signal').alarm(25)  # no child left behind if it hangs\n"
            "    os._exit(0 if np.array_equal(hann.smooth(panel, 14, workers=4), parent, equal_nan=True) else 3)\n"
            "print(os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]))\n")
    run = subprocess.run([sys.executable, "-c", code], input=np.ascontiguousarray(panel).tobytes(),
                         capture_output=True, timeout=30, env={**os.environ, "PYTHONWARNINGS": "ignore"})
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == [b"0"]


@pytest.mark.parametrize("kind, membership, mount, files, expected", [
    ("v2 quota above the group", "0::/a/b", "/ - cgroup2 cgroup2 rw", {"a/b/cpu.max": "max 100000", "a/cpu.max": "250000 100000"}, 3),
    ("v2 the least quota wins", "0::/a/b", "/ - cgroup2 cgroup2 rw", {"a/b/cpu.max": "100000 100000", "cpu.max": "800000 100000"}, 1),
    ("v2 no quota", "0::/a", "/ - cgroup2 cgroup2 rw", {"a/cpu.max": "max 100000"}, None),
    ("v2 under one CPU", "0::/", "/ - cgroup2 cgroup2 rw", {"cpu.max": "50000 100000"}, 1),
    ("v1 a container's own view", "4:memory:/x\n2:cpu,cpuacct:/docker/c1", "/docker/c1 - cgroup cgroup rw,cpu,cpuacct",
     {"cpu.cfs_quota_us": "150000", "cpu.cfs_period_us": "100000"}, 2),
    ("v1 no quota", "1:cpu:/", "/ - cgroup cgroup rw,cpu", {"cpu.cfs_quota_us": "-1", "cpu.cfs_period_us": "100000"}, None),
    ("v1 another controller", "1:memory:/", "/ - cgroup cgroup rw,memory", {"cpu.cfs_quota_us": "100000"}, None),
    ("nothing to read", "0::/a", "/ - cgroup2 cgroup2 rw", {}, None),
])
def test_the_cgroup_cpu_quota(tmp_path, kind, membership, mount, files, expected):
    """cgroup files as a machine or a container shows them, under tmp_path."""
    root, rest = mount.split(" - ")
    (tmp_path / "mountinfo").write_text(f"30 25 0:26 {root} {tmp_path / 'cg'} rw,relatime - {rest}\n"
                                         f"31 25 0:27 / /proc rw - proc proc rw\n")
    (tmp_path / "cgroup").write_text(membership + "\n")
    for name, text in files.items():
        (tmp_path / "cg" / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / "cg" / name).write_text(text + "\n")
    assert hann._threads.cgroup_cpu_quota(tmp_path / "mountinfo", tmp_path / "cgroup") == expected


def long_table(prices):
    """The bundled prices as one long table, rows interleaved, plus generated
    symbols with groups of one row and groups shorter than the warm-up, the
    rows shuffled."""
    rng = np.random.default_rng(3)
    keys = [np.repeat(["DAX", "SMI", "CAC", "FTSE"], len(prices))]
    values = [prices.T.ravel()]
    for count in [1, 1, 2, 3, 10, 51, 52, 53, 400]:
        keys.append(np.full(count, f"generated {count} {len(keys)}"))
        values.append(rng.normal(50, 5, count).astype(np.float32))
    for symbol in range(300):   # more groups than an 8-bit code holds
        keys.append(np.full(2 + symbol % 3, f"small {symbol}"))
        values.append(rng.normal(50, 5, 2 + symbol % 3).astype(np.float32))
    values[3][0] = np.nan   # one group's NaN stays in that group
    order = rng.permutation(sum(len(k) for k in keys))
    return np.concatenate(values)[order], np.concatenate(keys)[order]


@pytest.mark.parametrize("workers", [1, 3])
@pytest.mark.parametrize("length", LENGTHS)
def test_each_group_has_the_bits_of_its_own_call(prices, length, workers):
    values, keys = long_table(prices)
    result = hann.smooth_by(values, keys, length, workers=workers)
    assert result.shape == values.shape and result.dtype == np.float32
    for key in np.unique(keys):
        rows = keys == key
        assert_same_bits(result[rows], one_call(values[rows], length))


def test_more_groups_than_a_16_bit_code_holds():
    rng = np.random.default_rng(4)
    keys = rng.permutation(np.repeat(np.arange(40_000) * 7, rng.integers(1, 5, 40_000)))
    values = rng.normal(0, 1, keys.size)
    result = hann.smooth_by(values, keys, 1)
    # with length 1 each row is the value two rows earlier in its group
    order = np.argsort(keys, kind="stable")
    keys, values, result = keys[order], values[order].astype(np.float32), result[order]
    two_back = np.r_[False, False, keys[2:] == keys[:-2]]
    assert_same_bits(result[two_back], values[np.flatnonzero(two_back) - 2])
    assert np.isnan(result[~two_back]).all()


def as_objects(keys):
    """The keys as Python objects, each string made anew, so that equal keys
    are different objects, as a file's reader may give them."""
    objects = np.empty(len(keys), dtype=object)
    objects[:] = ["".join(key) for key in keys]
    return objects


@pytest.mark.parametrize("make_keys", [
    lambda keys: keys,                                           # numpy strings
    lambda keys: pandas.factorize(keys)[0],                      # integers
    lambda keys: pandas.factorize(keys)[0].astype(np.float64) - 0.5,
    lambda keys: pandas.Series(keys, dtype="category"),
    lambda keys: pandas.Series(keys, dtype="category").cat.add_categories(["unused"]),
    lambda keys: list(keys),
    as_objects,                                                  # equal strings, distinct objects
    lambda keys: pandas.Series(as_objects(keys)),
    lambda keys: pandas.Series(keys, dtype="string"),
    lambda keys: np.datetime64("2020-01-01") + pandas.factorize(keys)[0].astype("timedelta64[D]"),
])
def test_keys_of_any_type_give_the_same_groups(prices, make_keys):
    """In blocks on threads too (small_blocks): a key met in several blocks
    is one group."""
    values, keys = long_table(prices)
    expected = hann.smooth_by(values, keys, 10, workers=1)
    for workers in (1, 4):
        assert_same_bits(hann.smooth_by(values, make_keys(keys), 10, workers=workers), expected)


@pytest.mark.parametrize("missing, lost", [
    (lambda keys: np.where(keys % 5 == 0, np.nan, keys.astype(np.float64)), 1),
    (lambda keys: np.where(keys % 5 == 0, np.datetime64("NaT"),
                           np.datetime64("2020-01-01") + keys.astype("timedelta64[D]")), 1),
    (lambda keys: np.array([None if key % 5 == 0 else (float("nan") if key % 5 == 1 else str(key)) for key in keys],
                           dtype=object), 2),
    (lambda keys: pandas.Categorical(np.where(keys % 5 < 2, None, keys.astype(str))), 2),
])
def test_every_kind_of_missing_key_is_one_group(missing, lost):
    """NaN, NaT, None and NaN together, a categorical's NaN: the rows of keys
    below `lost` modulo 5 make one series, across blocks on threads."""
    keys = np.random.default_rng(8).integers(0, 30, 4000)
    values = np.random.default_rng(9).normal(50, 5, 4000).astype(np.float32)
    result = hann.smooth_by(values, missing(keys), 3, workers=4)
    missing_rows = keys % 5 < lost
    for rows in [missing_rows] + [keys == key for key in np.unique(keys[~missing_rows])]:
        assert_same_bits(result[rows], one_call(values[rows], 3))


def test_a_series_comes_back_aligned_with_its_index_and_missing_keys_form_a_group():
    index = pandas.Index([10, 3, 7, 1, 8, 2, 9, 4], name="row")
    values = pandas.Series([1.0, 5.0, 2.0, 6.0, 3.0, 7.0, 4.0, 8.0], index=index, name="close")
    keys = pandas.Series(["a", None, "a", None, "a", None, "a", None], index=index)
    result = hann.smooth_by(values, keys, 1)
    assert result.index.equals(index) and result.name == "close"
    # each group, in row order: a = 1, 2, 3, 4 and the missing keys = 5, 6, 7, 8
    assert result.tolist()[4:] == [1.0, 5.0, 2.0, 6.0]
    assert np.isnan(result.tolist()[:4]).all()


def test_series_of_different_indexes_are_refused_rather_than_paired_by_position():
    values = pandas.Series([1.0, 2.0, 3.0, 4.0, 5.0], index=[10, 11, 12, 13, 14])
    shuffled = pandas.Series(["a", "b", "a", "b", "a"], index=[14, 13, 12, 11, 10])
    with pytest.raises(ValueError, match=r"keys has another index than values.*keys\.reindex\(values\.index\)"):
        hann.smooth_by(values, shuffled, 1)
    # The same labels in the same order, or keys without an index, pair row for row.
    by_position = hann.smooth_by(values, shuffled.to_numpy(), 1)
    assert_same_bits(hann.smooth_by(values, shuffled.set_axis(values.index), 1), by_position)
    assert_same_bits(hann.smooth_by(values.to_numpy(), shuffled, 1), by_position)


def test_without_pandas_the_groups_are_the_same(prices, tmp_path):
    values, keys = long_table(prices)
    np.save(tmp_path / "values.npy", values)
    np.save(tmp_path / "keys.npy", keys)
    code = ("import sys; sys.modules['pandas'] = None\n"
            "import numpy as np, hann\n"
            "values, keys = np.load(sys.argv[1] + '/values.npy'), np.load(sys.argv[1] + '/keys.npy')\n"
            "sys.stdout.buffer.write(hann.smooth_by(values, keys, 14).tobytes())")
    numpy_only = subprocess.run([sys.executable, "-c", code, str(tmp_path)], capture_output=True)
    assert numpy_only.returncode == 0, numpy_only.stderr
    assert_same_bits(np.frombuffer(numpy_only.stdout, dtype=np.float32), hann.smooth_by(values, keys, 14))


def test_empty_long_table():
    assert hann.smooth_by([], [], 5).shape == (0,)
    assert hann.smooth_by(pandas.Series([], dtype=float), pandas.Series([], dtype=object), 5).size == 0


@pytest.mark.parametrize("call, error, argument", [
    (lambda: hann.smooth(np.zeros((2, 3, 4)), 3), ValueError, "values"),
    (lambda: hann.smooth(np.zeros((9, 2)), 3, axis=2), ValueError, "axis"),
    (lambda: hann.smooth(np.zeros((9, 2)), 3, axis=-3), ValueError, "axis"),
    (lambda: hann.smooth(np.zeros(9), 3, axis=1), ValueError, "axis"),
    (lambda: hann.smooth(np.zeros((9, 2)), 3, axis=1.0), TypeError, "axis"),
    (lambda: hann.smooth(np.zeros((9, 2)), 3, axis=True), TypeError, "axis"),
    (lambda: hann.smooth(np.zeros(9), 3, workers=0), ValueError, "workers"),
    (lambda: hann.smooth(np.zeros(9), 3, workers=-2), ValueError, "workers"),
    (lambda: hann.smooth(np.zeros(9), 3, workers=1.5), TypeError, "workers"),
    (lambda: hann.smooth(np.zeros(9), 3, workers="4"), TypeError, "workers"),
    (lambda: hann.smooth(pandas.DataFrame({"x": [1.0, 2.0], "name": ["a", "b"]}), 3), TypeError, "column 'name'"),
    (lambda: hann.smooth(pandas.DataFrame({"x": [True, False]}), 3), TypeError, "column 'x'"),
    (lambda: hann.smooth(["1.5", "2.5"], 3), TypeError, "values"),
    (lambda: hann.smooth([1.0, None], 3), TypeError, "values"),
    (lambda: hann.smooth(np.zeros(4, dtype=complex), 3), TypeError, "values"),
    (lambda: hann.smooth_by(np.zeros(9), np.zeros(8), 3), ValueError, "keys"),
    (lambda: hann.smooth_by(np.zeros(9), np.zeros((9, 1)), 3), ValueError, "keys"),
    (lambda: hann.smooth_by(np.zeros((9, 2)), np.zeros(9), 3), ValueError, "values"),
    (lambda: hann.smooth_by(np.zeros(9), np.zeros(9), 3, workers=0), ValueError, "workers"),
    (lambda: hann.smooth_by(np.zeros(9), np.zeros(9), 2.0), TypeError, "length"),
])
def test_a_bad_argument_is_refused_by_name(call, error, argument):
    with pytest.raises(error, match=argument):
        call()


def test_smooth_by_takes_a_frame_of_values_and_several_key_columns():
    """Each column of the values by the groups of every key column together,
    as groupby([...], dropna=False) forms them: the bits of smooth over each."""
    pandas = pytest.importorskip("pandas")
    rng = np.random.default_rng(4)
    rows = 3_000
    table = pandas.DataFrame({
        "symbol": rng.choice(np.array(["AAA", "BBB", None], dtype=object), rows),
        "venue": rng.choice([1.0, 2.0, np.nan], rows),
        "close": 100 + rng.normal(0, 1, rows).cumsum(),
        "volume": rng.integers(0, 1_000, rows),
    }, index=pandas.date_range("2024-01-02", periods=rows, freq="s"))
    expected = {}
    for column in ("close", "volume"):
        expected[column] = np.empty(rows, dtype=np.float32)
        for _, positions in table.groupby(["symbol", "venue"], dropna=False, sort=False).indices.items():
            expected[column][positions] = hann.smooth(table[column].to_numpy()[positions], 7)
    for keys in ([table["symbol"], table["venue"]], table[["symbol", "venue"]],
                 (table["symbol"].to_numpy(), table["venue"].to_numpy())):
        for workers in (1, 4):
            result = hann.smooth_by(table[["close", "volume"]], keys, 7, workers=workers)
            assert isinstance(result, pandas.DataFrame) and list(result.columns) == ["close", "volume"]
            assert result.index.equals(table.index)
            for column in ("close", "volume"):
                assert_same_bits(result[column], expected[column])
    assert_same_bits(hann.smooth_by(table["close"], table[["symbol", "venue"]], 7), expected["close"])
    with pytest.raises(ValueError, match="keys has 2999 rows"):
        hann.smooth_by(table["close"], [table["symbol"], table["venue"].iloc[1:]], 7)
    with pytest.raises(ValueError, match="another index"):
        hann.smooth_by(table[["close"]], [table["symbol"].reset_index(drop=True)], 7)
