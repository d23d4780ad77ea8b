#!/usr/bin/python3
"""How fast the Python module is on many series, on a long table and on a
Dask cluster, against what a pandas user would otherwise run.

    /usr/bin/python3 bench/python_benchmark.py           # full sizes: a minute or less, about 4 GB
    /usr/bin/python3 bench/python_benchmark.py --quick   # small sizes: seconds

(a) a panel of 20,000 series of 5,000 bars at length 50: hann.smooth on one
    worker thread against one per core (os.cpu_count());
(b) the same panel through pandas' rolling(50, win_type="hann").mean(), a
    different filter (scipy's symmetric Hann window, centred weights, float64),
    but the work a user would otherwise run;
(c) a long table of 10 million rows, 2,000 symbols interleaved in time
    order: hann.smooth_by against pandas groupby().transform(hann.smooth, 50);
(d) the table of (c) through hann.dask.smooth(..., by=) on a local cluster
    of 4 worker processes with one thread each, in 16 partitions; the table
    is put on the workers first, untimed, as if they had read it there.

Each case is timed --repeat times and the best time kept. The library is the
checkout's build/native/libhann.so (or HANN_LIBRARY). Before the table, every
case is checked to give the bits of the one it is compared with (the pandas
filter of (b) excepted, which is another filter).
"""
import argparse
import os
import pathlib
import platform
import sys
import time

import numpy as np
import pandas as pd

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
import hann  # noqa: E402  (the checkout's module, not an installed one)
import hann.dask  # noqa: E402

LENGTH = 50
FULL = dict(series=20_000, bars=5_000, rows=10_000_000, symbols=2_000)
QUICK = dict(series=1_000, bars=2_000, rows=1_000_000, symbols=200)


def best_of(repeat, function):
    """(fewest seconds over `repeat` runs, the last result)."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times), result


def same_bits(a, b):
    a, b = np.asarray(a, dtype=np.float32), np.asarray(b, dtype=np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


def faster(reference, seconds):
    """How `seconds` compares with `reference` seconds, in words."""
    ratio = reference / seconds
    return f"{ratio:.1f}x faster" if ratio >= 1 else f"{1 / ratio:.1f}x slower"


def random_walks(rng, bars, count):
    """(bars, count) float32 prices, one random walk per column."""
    return (100 + rng.normal(0, 1, (bars, count)).cumsum(axis=0)).astype(np.float32)


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as file:
            model = next(line.split(":", 1)[1].strip() for line in file if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return f"{model}, {os.cpu_count()} logical cores, Python {platform.python_version()}"


def panel_cases(sizes, repeat, rng, rows):
    cores = os.cpu_count() or 1
    # Each row one contiguous series (axis=1): smooth reads it without a copy.
    panel = np.ascontiguousarray(random_walks(rng, sizes["bars"], sizes["series"]).T)
    label = f"{sizes['series']:,} series x {sizes['bars']:,} bars"
    one, one_result = best_of(repeat, lambda: hann.smooth(panel, LENGTH, axis=1, workers=1))
    every, every_result = best_of(repeat, lambda: hann.smooth(panel, LENGTH, axis=1, workers=cores))
    assert same_bits(one_result, every_result), "workers changed a bit"
    del one_result, every_result
    rows += [
        ("(a)", f"hann.smooth, workers=1, {label}", one, ""),
        ("(a)", f"hann.smooth, workers={cores}", every, f"{faster(one, every)} than workers=1"),
    ]
    try:
        import scipy.signal  # noqa: F401  (pandas takes its windows from scipy)
    except ImportError:
        print("(b) left out: pandas' win_type needs scipy (Debian: python3-scipy)")
        return
    frame = pd.DataFrame(panel.T)  # each column a series, as pandas has it; pandas runs column by column
    del panel
    rolling, _ = best_of(1, lambda: frame.rolling(LENGTH, win_type="hann").mean())
    rows.append(("(b)", "pandas rolling(50, win_type='hann').mean()", rolling,
                 f"{faster(one, rolling)} than (a) workers=1, {faster(every, rolling)} than workers={cores}"))


def long_table(sizes, rng):
    """Rows in time order, one per symbol and bar: symbols cycle, as in a
    table of daily closes."""
    symbols, bars = sizes["symbols"], sizes["rows"] // sizes["symbols"]
    names = np.array([f"S{number:04d}" for number in range(symbols)], dtype=object)
    return pd.DataFrame({"symbol": np.tile(names, bars), "close": random_walks(rng, bars, symbols).ravel()})


def table_cases(sizes, repeat, rng, rows):
    cores = os.cpu_count() or 1
    table = long_table(sizes, rng)
    label = f"{len(table):,} rows, {sizes['symbols']:,} symbols"
    by_one, one_result = best_of(repeat, lambda: hann.smooth_by(table["close"], table["symbol"], LENGTH, workers=1))
    by_all, by_result = best_of(repeat, lambda: hann.smooth_by(table["close"], table["symbol"], LENGTH))
    pandas, pandas_result = best_of(1, lambda: table.groupby("symbol")["close"].transform(hann.smooth, LENGTH))
    assert same_bits(by_result, pandas_result) and same_bits(by_result, one_result), "smooth_by differs"
    rows += [
        ("(c)", f"pandas groupby().transform(hann.smooth), {label}", pandas, ""),
        ("(c)", "hann.smooth_by, workers=1", by_one, f"{faster(pandas, by_one)} than transform"),
        ("(c)", f"hann.smooth_by, workers={cores}", by_all, f"{faster(pandas, by_all)} than transform"),
    ]
    return table, by_result, pandas, by_all


def dask_cases(table, expected, pandas, by_all, repeat, rows, workers=4):
    import dask.dataframe as dd
    import distributed

    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as client:
        frame = dd.from_pandas(table, npartitions=4 * workers).persist()
        distributed.wait(frame)

        def tasks_on_the_scheduler():
            return client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks))

        held = tasks_on_the_scheduler()
        kept = fetched = float("inf")
        for _ in range(repeat):
            start = time.perf_counter()
            smoothed = hann.dask.smooth(frame["close"], LENGTH, by=frame["symbol"]).persist()
            distributed.wait(smoothed)
            middle = time.perf_counter()
            result = smoothed.compute()
            end = time.perf_counter()
            kept, fetched = min(kept, middle - start), min(fetched, end - start)
            # The same graph again would find its results still held: let them go first.
            client.cancel(smoothed)
            del smoothed
            while tasks_on_the_scheduler() > held:
                time.sleep(0.05)
        assert same_bits(result, expected), "the cluster differs from smooth_by"
    rows += [
        ("(d)", f"hann.dask.smooth(by=), {workers} processes, {frame.npartitions} partitions, kept there", kept,
         f"{faster(pandas, kept)} than transform, {faster(by_all, kept)} than smooth_by"),
        ("(d)", "  and fetched to this process", fetched,
         f"{faster(pandas, fetched)} than transform, {faster(by_all, fetched)} than smooth_by"),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="small sizes, for a check in seconds")
    parser.add_argument("--repeat", type=int, default=3, help="runs per case of hann (best kept; pandas runs once)")
    arguments = parser.parse_args()
    if arguments.repeat < 1:
        parser.error(f"--repeat must be at least 1, got {arguments.repeat}")
    sizes = QUICK if arguments.quick else FULL
    rng = np.random.default_rng(2024)

    print(f"machine: {machine()}")
    print(f"library: {hann.library_path()}, length {LENGTH}")
    rows = []
    panel_cases(sizes, arguments.repeat, rng, rows)
    table, expected, pandas, by_all = table_cases(sizes, arguments.repeat, rng, rows)
    dask_cases(table, expected, pandas, by_all, arguments.repeat, rows)

    width = max(len(row[1]) for row in rows)
    print(f"\n{'':4}{'case':<{width}}  {'seconds':>8}  compared")
    for case, what, seconds, ratio in rows:
        print(f"{case:4}{what:<{width}}  {seconds:8.3f}  {ratio}")


if __name__ == "__main__":
    main()
