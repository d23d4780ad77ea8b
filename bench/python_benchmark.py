#!/usr/bin/python3
"""How fast the Python module is on panels, on long tables and on a Dask
cluster: against the library's own time from C threads, against one worker,
and against what a pandas user would otherwise run.

    /usr/bin/python3 bench/python_benchmark.py           # full sizes: a minute, some 4 GB of memory
    /usr/bin/python3 bench/python_benchmark.py --quick   # small sizes: seconds

(a) panels, hann.smooth with workers=1 and with every CPU this process may
    use, each beside build/native/hann_panel (bench/hann_panel.c): the library
    called from as many C threads on the same values, already float32 and
    laid out series after series, one call per block of series, as the
    module calls it. The module's time includes reading the caller's layout
    and dtype and allocating the result.
      - 20,000 series of 5,000 bars at length 50, float32 in C order with
        axis=0: each series is a strided column, as in a DataFrame's block;
      - the same panel in float64;
      - a float64 DataFrame of 2,520 rows and 5,000 columns at length 14,
        made from a 2-D array (each column strided), and copied (each column
        contiguous, as read_csv makes it);
      - the float32 and the float64 panel into an out= array given each
        time (float64 is read once first, to make sure that no value is
        refused, since a refusal must leave out as it was).
    Memory bandwidth is measured beside them: a copy of the float64 panel
    into float32 by one thread and by all.
(b) the float32 panel through pandas' rolling(50, win_type="hann").mean(),
    another filter (scipy's symmetric Hann window of 50 points, zero at
    both ends, trailing as called, float64), but the work a user would
    otherwise run;
(c) a long table of 10 million rows, 2,000 symbols interleaved in time
    order: hann.smooth_by with workers=1 and with all, for symbols as
    strings, as a categorical and as integers; and pandas
    groupby().transform(hann.smooth, 50) for the strings;
(d) the table of (c) through hann.dask.smooth(..., by=) on a local cluster
    of 4 worker processes with one thread each, in 16 partitions; the table
    is put on the workers first, untimed, as if they had read it there.
(e) hann.Stream at length 14: update() bar by bar, and update_many() of
    1,000 bars at a time, per bar.
(f) small calls, beside the library's own call on the same 1,000 float32
    bars at length 14 from C (hann_panel, one series, best of 100,000
    calls): hann.smooth of them as a float32 and as a float64 array,
    through hann._fast (the C extension pip builds where it can; built
    here into a temporary folder for the checkout's module) and through
    ctypes alone, and
    Stream.update of one float, each the mean of 10,000 calls; and
    hann.c_function() called from @numba.njit code, where numba is.
(g) one long series, 10,000,000 float64 values, at lengths 1,000 and
    5,000: hann.smooth with workers=1 and with the default workers (every
    CPU this process may use: run under `taskset -c 0-7` for 8), against
    scipy.signal.oaconvolve with the library's weights (float64 overlap-add
    FFT; not the literal sums: the largest difference from hann.smooth in
    float32 ulps is printed), and, timed on the first tenth of the series
    and multiplied by ten (their cost grows with the values), np.convolve
    with the same weights and pandas' rolling(length, win_type="hann").mean().
(h) threads of the caller's own: a ThreadPoolExecutor of 8 threads (fewer
    where this process may use fewer CPUs) mapping hann.smooth(series,
    length, workers=1) over many series, each a contiguous row, against a
    pool of one thread, through hann._fast and through ctypes alone: 800
    series of 20,000 float32 and float64 values at lengths 14 and 1,000,
    400 series of 20,000 float32 values and 600 of 32,767 at length 1,000,
    and 400 of 100,000 float64 values at lengths 1,000 and 14 (where the
    conversion is much of the work); beside the float32 ones, the
    machine's own limit: hann_panel on the same series from as many C
    threads. The machine's load average is printed beside each pool. Then
    what serialises a pool at length 14, on 800 float32 series of 20,000:
    the pool's own hand-over of calls that do nothing, of calls that
    allocate an 80 KB result, of the library's call through hann._fast
    into a result given, and of hann.smooth, in pools of 1 and 8 threads;
    and hann.smooth from 1 and 8 plain threads without a pool.
(i) where hann._fast should let go of Python's lock: the time per call of
    hann.smooth(series, length, workers=1) from 8 threads at once (and from
    1), with hann._fast built by setup.py to release the lock for every call
    and for none (HANN_RELEASE_LOCK_FROM_WORK), each in a process of its
    own, over calls of growing work (hann._core.work_of, units of about
    0.05 ns). Releasing pays from the work where the 8 threads' calls take
    less time released than held; below it, giving the lock back and
    waiting for it again cost more than the work.
(j) a DataFrame of 2,000 rows and 1,000 columns at length 14 in float64,
    in nullable Float64 and in Int64, with workers=1 and the default; and
    one series of 10,000,000 float64 values with 1% NaN at length 200,
    skipna=True beside the mask, smooth and scatter written by hand.

The machine may be shared, so the times that are compared with each other
are taken in turns, round after round (--repeat rounds), and the best of
each kept (in (a), each round takes the best of three calls on either
side); pandas runs once. Every case is checked to give the bits of the
one it is compared with (the pandas filter of (b) excepted), the C program's
by a checksum of its outputs. The library is the checkout's
build/native/libhann.so (or HANN_LIBRARY).
"""
import argparse
import os
import pathlib
import platform
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd

REPOSITORY = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPOSITORY / "python"))
# The checkout's module finds the checkout's build only when told.
os.environ.setdefault("HANN_LIBRARY", str(REPOSITORY / "build" / "native" / "libhann.so"))
import hann  # noqa: E402  (the checkout's module, not an installed one)
import hann.dask  # noqa: E402

PANEL_PROGRAM = REPOSITORY / "build" / "native" / "hann_panel"
FULL = dict(series=20_000, bars=5_000, frame_rows=2_520, frame_columns=5_000, rows=10_000_000, symbols=2_000,
            long=10_000_000, many=1)
QUICK = dict(series=2_000, bars=2_000, frame_rows=1_000, frame_columns=500, rows=1_000_000, symbols=200,
             long=1_000_000, many=10)  # many: the series of (h) divided by this


def seconds_of(function):
    """(seconds, result) of one call."""
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def in_turns(rounds, cases):
    """{name: fewest seconds}, running the cases in turn, round after round.
    Each case is (name, function); a function may return (seconds, result)
    of its own timing, marked by returning a Timed."""
    best = {name: float("inf") for name, _ in cases}
    results = {}
    for _ in range(rounds):
        for name, function in cases:
            seconds, result = seconds_of(function)
            if isinstance(result, Timed):
                seconds, result = result.seconds, result.result
            best[name], results[name] = min(best[name], seconds), result
    return best, results


class Timed:
    """A result with the time its producer measured itself."""

    def __init__(self, seconds, result):
        self.seconds, self.result = seconds, result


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


def load():
    """The machine's load average over the last minute, to print beside figures
    taken on a machine that may be shared."""
    try:
        return f"{os.getloadavg()[0]:.1f}"
    except OSError:
        return "unknown"


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as file:
            model = next(line.split(":", 1)[1].strip() for line in file if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    return (f"{model}, {os.cpu_count()} logical cores ({hann._threads.available_cpus()} for this process), "
            f"Python {platform.python_version()}, numpy {np.__version__}, pandas {pd.__version__}")


def checksum(series_results, length):
    """The sum of the bits of each series' outputs past its warm-up, as hann_panel sums them."""
    return int(series_results[:, hann.lookback(length):].view(np.uint32).sum(dtype=np.uint64))


def best_of(repeat, function):
    """The fewest seconds of `repeat` calls, and the last result."""
    times = [seconds_of(function) for _ in range(repeat)]
    return Timed(min(seconds for seconds, _ in times), times[-1][1])


class PanelProgram:
    """hann_panel over one set of values, written once to a file. Each run
    times REPEAT calls and keeps the best, and so does each round of the
    module beside it."""

    REPEAT = 3

    def __init__(self, folder, name, laid_out, length):
        self.path = pathlib.Path(folder) / f"{name}.f32"
        laid_out.tofile(self.path)
        self.series, self.bars = laid_out.shape
        self.length = length

    def run(self, threads):
        command = [str(PANEL_PROGRAM), str(hann.library_path()), str(self.path), str(self.series),
                   str(self.bars), str(self.length), str(threads), str(self.REPEAT)]
        seconds, total = subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()
        return Timed(float(seconds), int(total))


def panel_cases(sizes, rounds, rng, rows):
    if not PANEL_PROGRAM.exists():
        print(f"(a) left out: no {PANEL_PROGRAM} (cmake --build --preset native)")
        return
    cpus = hann._threads.available_cpus()
    panel32 = random_walks(rng, sizes["bars"], sizes["series"])       # (bars, series), C order
    panel64 = panel32.astype(np.float64)
    # pandas keeps a DataFrame made from a 2-D array as that array, each
    # column strided; read_csv, and a copy, make each column contiguous.
    frame = pd.DataFrame(random_walks(rng, sizes["frame_rows"], sizes["frame_columns"]).astype(np.float64))
    frame_copy = frame.copy()
    label = f"{sizes['series']:,} series x {sizes['bars']:,} bars"
    with tempfile.TemporaryDirectory() as folder:
        panels = PanelProgram(folder, "panel", np.ascontiguousarray(panel32.T), 50)
        frames = PanelProgram(folder, "frame", np.ascontiguousarray(frame.to_numpy(np.float32).T), 14)
        for what, values, program, length in [
            (f"float32 {label}, C order, axis=0, length 50", panel32, panels, 50),
            ("  the same panel in float64", panel64, panels, 50),
            (f"float64 DataFrame from a 2-D array, {sizes['frame_rows']:,} rows x {sizes['frame_columns']:,} "
             "columns, length 14", frame, frames, 14),
            ("  the same DataFrame copied (each column contiguous, as read_csv makes it)", frame_copy, frames, 14),
            ("the float32 panel again, into out= (no new result array)", panel32, panels, 50),
            ("the float64 panel again, into out= (no new result array)", panel64, panels, 50),
        ]:
            out = np.empty(values.shape, dtype=np.float32, order="F") if what.endswith("array)") else None
            if out is not None:
                out.fill(0)
            cases = []
            for workers in (1, cpus):
                cases += [(("C", workers), lambda workers=workers: program.run(workers)),
                          (("module", workers), lambda workers=workers: best_of(
                              PanelProgram.REPEAT, lambda: hann.smooth(values, length, out=out, workers=workers)))]
            best, results = in_turns(rounds, cases)
            for workers in (1, cpus):
                module = np.asarray(results["module", workers]).T   # each series a row
                assert checksum(module, length) == results["C", workers], f"{what}: the module differs from C"
                c, ours = best["C", workers], best["module", workers]
                rows.append(("(a)", f"{what}, workers={workers}" if workers == 1 else f"  workers={workers}", ours,
                             f"{ours / c:.2f}x the C library's {c:.4f} s on {workers} thread{'s' * (workers > 1)}"))
            del results
    bandwidth(panel64, cpus, rounds, rows)
    transposition(panel32, panel64, cpus, rounds, rows)
    panel_against_pandas(panel32, rows)


def bandwidth(panel64, cpus, rounds, rows):
    """What memory alone costs, by one thread and by all: the float64 panel
    copied into float32 in order (into memory in use), and a new float32
    array of the panel's size filled (the page faults that a new result
    costs)."""
    flat = panel64.ravel()
    target = np.empty(flat.size, dtype=np.float32)
    target.fill(0)
    with ThreadPoolExecutor(cpus) as pool:
        def in_blocks(threads, work):
            bounds = np.linspace(0, flat.size, threads + 1).astype(np.int64)
            list(pool.map(lambda i: work(slice(bounds[i], bounds[i + 1])), range(threads)))

        def copy(threads):
            in_blocks(threads, lambda part: np.copyto(target[part], flat[part], casting="unsafe"))

        def fill_new(threads):
            new = np.empty(flat.size, dtype=np.float32)
            in_blocks(threads, lambda part: new[part].fill(0))

        cases = [(("copy", threads), lambda threads=threads: copy(threads)) for threads in (1, cpus)]
        cases += [(("new", threads), lambda threads=threads: fill_new(threads)) for threads in (1, cpus)]
        best, _ = in_turns(rounds, cases)
    moved = flat.nbytes + target.nbytes
    for threads in (1, cpus):
        on = f"{threads} thread{'s' * (threads > 1)}"
        rows.append(("(a)", f"memory: float64 panel copied to float32 in order, {on}", best["copy", threads],
                     f"{moved / best['copy', threads] / 1e9:.0f} GB/s read and written"))
        rows.append(("(a)", f"memory: a new float32 array of the panel's size filled, {on}", best["new", threads],
                     "the page faults of a new result, and the writing"))


def transposition(panel32, panel64, cpus, rounds, rows):
    """The module's conversion of the panels alone: strided columns into
    float32 series laid out, in the module's blocks and threads, into memory
    in use."""
    from hann import _adapt, _core, _threads

    target = np.zeros((panel32.shape[1], panel32.shape[0]), dtype=np.float32)
    step = _core.BUFFER_ELEMENTS // panel32.shape[0]
    blocks = [(start, min(len(target), start + step)) for start in range(0, len(target), step)]

    def convert(panel, threads):
        series, scratch = panel.T, threading.local()

        def block(start, stop):
            if not hasattr(scratch, "memory"):
                scratch.memory = np.empty(step * panel.shape[0], dtype=np.float32)
            _adapt.to_float32(series[start:stop], target[start:stop], scratch.memory)

        _threads.run_blocks(block, blocks, threads)

    cases = [((panel.dtype.name, threads), lambda panel=panel, threads=threads: convert(panel, threads))
             for panel in (panel32, panel64) for threads in (1, cpus)]
    best, _ = in_turns(rounds, cases)
    for dtype in ("float32", "float64"):
        for threads in (1, cpus):
            rows.append(("(a)", f"the {dtype} panel's conversion alone, as the module makes it, "
                         f"{threads} thread{'s' * (threads > 1)}", best[dtype, threads], ""))


def panel_against_pandas(panel32, rows):
    try:
        import scipy.signal  # noqa: F401  (pandas takes its windows from scipy)
    except ImportError:
        print("(b) left out: pandas' win_type needs scipy (Debian: python3-scipy)")
        return
    one = min(seconds_of(lambda: hann.smooth(panel32, 50, workers=1))[0] for _ in range(2))
    rolling, _ = seconds_of(lambda: pd.DataFrame(panel32).rolling(50, win_type="hann").mean())
    rows.append(("(b)", "pandas rolling(50, win_type='hann').mean(), the float32 panel", rolling,
                 f"{faster(one, rolling)} than (a) workers=1"))


def long_table(sizes, rng):
    """Rows in time order, one per symbol and bar: symbols cycle, as in a
    table of daily closes."""
    symbols, bars = sizes["symbols"], sizes["rows"] // sizes["symbols"]
    names = np.array([f"S{number:04d}" for number in range(symbols)], dtype=object)
    return pd.DataFrame({"symbol": np.tile(names, bars), "close": random_walks(rng, bars, symbols).ravel()})


def table_cases(sizes, rounds, rng, rows):
    cpus = hann._threads.available_cpus()
    table = long_table(sizes, rng)
    keys = {"strings": table["symbol"], "categorical": table["symbol"].astype("category"),
            "integers": pd.Series(pd.factorize(table["symbol"])[0] * 7)}
    label = f"{len(table):,} rows, {sizes['symbols']:,} symbols"
    pandas, pandas_result = seconds_of(lambda: table.groupby("symbol")["close"].transform(hann.smooth, 50))
    rows.append(("(c)", f"pandas groupby().transform(hann.smooth), {label}", pandas, ""))
    by_all = None
    for kind, key in keys.items():
        best, results = in_turns(rounds, [
            (workers, lambda workers=workers: hann.smooth_by(table["close"], key, 50, workers=workers))
            for workers in (1, cpus)])
        assert same_bits(results[1], pandas_result) and same_bits(results[cpus], pandas_result), "smooth_by differs"
        rows += [
            ("(c)", f"hann.smooth_by, symbols as {kind}, workers=1", best[1], f"{faster(pandas, best[1])} than transform"),
            ("(c)", f"  workers={cpus}", best[cpus], f"{faster(best[1], best[cpus])} than workers=1"),
        ]
        by_all = best[cpus] if by_all is None else by_all
    return table, pandas_result, pandas, by_all


def dask_cases(table, expected, pandas, by_all, rounds, rows, workers=4):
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
        for _ in range(rounds):
            start = time.perf_counter()
            smoothed = hann.dask.smooth(frame["close"], 50, by=frame["symbol"]).persist()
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


def stream_cases(rounds, rng, rows):
    bars = random_walks(rng, 200_000, 1)[:, 0]
    as_floats = bars.astype(np.float64).tolist()
    expected = hann.smooth(bars, 14)

    def one_by_one():
        stream = hann.Stream(14)
        return np.array([stream.update(value) for value in as_floats], dtype=np.float32)

    def in_thousands():
        stream = hann.Stream(14)
        return np.concatenate([stream.update_many(bars[start:start + 1000]) for start in range(0, len(bars), 1000)])

    best, results = in_turns(rounds, [("update", one_by_one), ("update_many", in_thousands)])
    assert same_bits(results["update"], expected) and same_bits(results["update_many"], expected), "Stream differs"
    rows += [
        ("(e)", "hann.Stream(14).update(bar), per bar", best["update"] / len(bars), ""),
        ("(e)", "  update_many(1,000 bars), per bar", best["update_many"] / len(bars), ""),
    ]


def with_c_extension(folder):
    """hann._fast for the checkout's module, as pip builds it for an installed
    one: compiled by setup.py into `folder`. False where it cannot be built."""
    if hann._core.fast is not None:
        return True
    built = subprocess.run([sys.executable, "setup.py", "-q", "build_ext", "--build-lib", str(folder),
                            "--build-temp", str(pathlib.Path(folder) / "temp")],
                           cwd=REPOSITORY / "python", capture_output=True, text=True)
    if built.returncode != 0 or not list((pathlib.Path(folder) / "hann").glob("_fast*")):
        print("(f) hann._fast left out: it cannot be built here (a C compiler and python3-dev)")
        return False
    import importlib
    hann.__path__.append(str(pathlib.Path(folder) / "hann"))
    hann._core.fast = importlib.import_module("hann._fast")
    return True


def small_call_cases(rounds, rng, rows, folder):
    """The calls researchers make in loops, beside the library's own call on
    the same 1,000 bars from C, in the same run: through hann._fast, the C
    extension that pip builds where it can, and through ctypes alone."""
    if not PANEL_PROGRAM.exists():
        print(f"(f) left out: no {PANEL_PROGRAM} (cmake --build --preset native)")
        return
    extension = hann._core.fast if with_c_extension(folder) else None
    bars32 = random_walks(rng, 1_000, 1)[:, 0]
    bars64 = bars32.astype(np.float64)
    program = PanelProgram(folder, "small", bars32[np.newaxis, :], 14)
    program.REPEAT = 100_000
    calls = 10_000

    def per_call(function):
        def timed():
            start = time.perf_counter()
            for _ in range(calls):
                result = function()
            return Timed((time.perf_counter() - start) / calls, result)
        return timed

    stream = hann.Stream(14)
    values = bars64.tolist()

    def updates():
        start = time.perf_counter()
        for value in values * (calls // len(values)):
            stream.update(value)
        return Timed((time.perf_counter() - start) / calls, None)

    numba_cases = []
    try:
        import numba
    except ImportError:
        print("(f) hann.c_function in numba left out: no numba (Debian: python3-numba)")
    else:
        hann_c = hann.c_function()

        @numba.njit
        def in_numba(values, out, length, calls):
            for _ in range(calls):
                hann_c(values.ctypes, length, values.size, out.ctypes)

        from_numba = np.full(bars32.shape, np.nan, dtype=np.float32)
        in_numba(bars32, from_numba, 14, 1)  # compiled here, not timed

        def numba_calls():
            start = time.perf_counter()
            in_numba(bars32, from_numba, 14, calls)
            return Timed((time.perf_counter() - start) / calls, from_numba.copy())

        numba_cases = [("numba", numba_calls)]

    def through_ctypes(case):
        def run():
            hann._core.fast = None
            try:
                return case()
            finally:
                hann._core.fast = extension
        return run

    small = [("float32", per_call(lambda: hann.smooth(bars32, 14))),
             ("float64", per_call(lambda: hann.smooth(bars64, 14)))]
    paths = [("ctypes " + name, through_ctypes(case)) for name, case in small]
    if extension is not None:
        paths += small
    paths += [("ctypes update", through_ctypes(updates))] + ([("update", updates)] if extension is not None else [])
    best, results = in_turns(rounds, numba_cases + paths + [("C", lambda: program.run(1))])
    c = best["C"]
    rows.append(("(f)", "the library's own call, 1,000 float32 bars, length 14 (C)", c, "best of 100,000 calls"))
    targets = {"float32": 1.5, "float64": 2.5}
    for name in [name for name, _ in paths]:
        how = "through ctypes alone" if name.startswith("ctypes") else "through hann._fast"
        if name.endswith("update"):
            rows.append(("(f)", f"hann.Stream(14).update(float), per bar, {how}", best[name], "target: 1.5 us"))
            continue
        assert results["C"] == checksum(results[name][np.newaxis, :], 14), f"{name}: hann_panel differs"
        dtype = name.split()[-1]
        rows.append(("(f)", f"  hann.smooth of them, {dtype} array, {how}", best[name],
                     f"C + {(best[name] - c) * 1e6:.2f} us (target: C + {targets[dtype]} us)"))
    if numba_cases:
        assert same_bits(results["numba"], results["ctypes float32"]), "hann.c_function in numba differs"
        rows.append(("(f)", "hann.c_function() called in @numba.njit, per call", best["numba"],
                     f"C + {(best['numba'] - c) * 1e6:.2f} us"))


def library_weights(length):
    """The window's weights as include/hann.h defines them, w(1) ... w(length),
    in float64 (numpy's cosine, which may differ from the library's in the
    last bit: enough for another filter's comparison)."""
    degrees = np.floor(360 * np.arange(1, length + 1, dtype=np.int64) / (length + 1))
    return 1 - np.cos(degrees * 0.017453292519444445)


def as_convolution(length):
    """hann.smooth as a convolution: output i is the sum of weights[j] *
    values[i - j], with j = k + 1 for the weight w(k), normalised."""
    weights = library_weights(length)
    return np.r_[0.0, 0.0, weights / weights.sum()]


def ulps_apart(a, b):
    """The largest difference in float32 ulps between two float32 results,
    where both are numbers."""
    a, b = np.asarray(a, dtype=np.float32), np.asarray(b, dtype=np.float32)
    both = np.isfinite(a) & np.isfinite(b)

    def ordered(x):  # the float32 bits as integers in the floats' order
        bits = x[both].view(np.int32).astype(np.int64)
        return np.where(bits < 0, -(bits & 0x7FFFFFFF), bits)

    return int(np.abs(ordered(a) - ordered(b)).max()) if both.any() else 0


def long_series_cases(sizes, rounds, rng, rows):
    """(g): one long float64 series, on one worker, on every CPU, and through
    the filters a researcher would otherwise call."""
    cpus = hann._threads.available_cpus()
    values = 100 + rng.normal(0, 1, sizes["long"]).cumsum()
    values = values.astype(np.float32).astype(np.float64)  # prices a float32 holds: the same input for all
    tenth = values[:len(values) // 10]
    try:
        import scipy.signal
    except ImportError:
        scipy = None
        print("(g) scipy.signal.oaconvolve and pandas' win_type left out: no scipy (Debian: python3-scipy)")
    label = f"{len(values):,} float64 values"
    for length in (1_000, 5_000):
        kernel = as_convolution(length)
        cases = [(("hann", 1), lambda: hann.smooth(values, length, workers=1)),
                 (("hann", cpus), lambda: hann.smooth(values, length))]
        if scipy is not None:
            cases.append((("oaconvolve",), lambda: scipy.signal.oaconvolve(values, kernel)[:len(values)]))
        best, results = in_turns(rounds, cases)
        one, every = best["hann", 1], best["hann", cpus]
        assert same_bits(results["hann", 1], results["hann", cpus]), "the pieces differ from one worker"
        rows += [("(g)", f"hann.smooth, one series of {label}, length {length:,}, workers=1", one, ""),
                 ("(g)", f"  the default workers ({cpus})", every, f"{faster(one, every)} than workers=1")]
        if scipy is not None:
            fft = best["oaconvolve",]
            apart = ulps_apart(results["oaconvolve",][length + 1:], results["hann", 1][length + 1:])
            rows.append(("(g)", "  scipy.signal.oaconvolve, the same weights, float64", fft,
                         f"hann.smooth {faster(fft, every)}; up to {apart} float32 ulp apart"))
        direct, _ = seconds_of(lambda: np.convolve(tenth, kernel)[:len(tenth)])
        rows.append(("(g)", "  np.convolve, the same weights (a tenth of the series, x10)", 10 * direct,
                     f"hann.smooth {faster(10 * direct, every)}"))
        if scipy is not None:
            rolling, _ = seconds_of(lambda: pd.Series(tenth).rolling(length, win_type="hann").mean())
            rows.append(("(g)", "  pandas rolling(win_type='hann').mean() (a tenth, x10; another filter)",
                         10 * rolling, f"hann.smooth {faster(10 * rolling, every)}"))
        del results


def callers_threads_cases(sizes, rounds, rng, rows, folder):
    """(h): many series, each smoothed by hann.smooth(workers=1) on a thread
    of a pool of the caller's own, against one thread."""
    threads = min(8, hann._threads.available_cpus())
    extension = hann._core.fast if with_c_extension(folder) else None
    many = sizes["many"]
    for count, size, dtype, length in [(800, 20_000, np.float32, 14), (800, 20_000, np.float64, 14),
                                       (800, 20_000, np.float32, 1_000), (800, 20_000, np.float64, 1_000),
                                       (400, 20_000, np.float32, 1_000), (600, 32_767, np.float32, 1_000),
                                       (400, 100_000, np.float64, 1_000), (400, 100_000, np.float64, 14)]:
        count //= many
        # Each series a contiguous row (astype alone would keep the transpose's
        # Fortran order, each row strided, which takes smooth's general path).
        panel = np.ascontiguousarray(random_walks(rng, size, count).T, dtype=dtype)
        series = list(panel)
        expected = hann.smooth(panel, length, axis=1, workers=1)

        def pooled(workers, through):
            def run():
                hann._core.fast = through
                try:
                    with ThreadPoolExecutor(workers) as pool:
                        start = time.perf_counter()
                        results = list(pool.map(lambda one: hann.smooth(one, length, workers=1), series))
                        return Timed(time.perf_counter() - start, results)
                finally:
                    hann._core.fast = extension
            return run

        paths = [("hann._fast", extension)] if extension is not None else []
        paths.append(("ctypes alone", None))
        cases = [((name, workers), pooled(workers, through)) for name, through in paths for workers in (1, threads)]
        program = None
        if dtype == np.float32 and PANEL_PROGRAM.exists():  # the machine's own limit, from C threads
            program = PanelProgram(folder, f"pool{size}", panel, length)
            cases += [(("C", workers), lambda workers=workers: program.run(workers)) for workers in (1, threads)]
        best, results = in_turns(rounds, cases)
        if program is not None:
            assert results["C", 1] == results["C", threads] == checksum(expected, length), "hann_panel differs"
            rows += [("(h)", f"{count} series of {size:,} float32, length {length:,}: the library from C, "
                             "1 thread", best["C", 1], ""),
                     ("(h)", f"  {threads} C threads", best["C", threads],
                      f"{faster(best['C', 1], best['C', threads])} than 1 thread")]
        for name, _ in paths:
            assert all(same_bits(np.stack(results[name, workers]), expected) for workers in (1, threads)), name
            one, pool = best[name, 1], best[name, threads]
            rows += [("(h)", f"{count} series of {size:,} {np.dtype(dtype).name}, length {length:,}, through "
                             f"{name}, 1 thread", one, ""),
                     ("(h)", f"  {threads} threads", pool, f"{faster(one, pool)} than 1 thread (load {load()})")]
        del results


def nullable_cases(sizes, rounds, rng, rows):
    """(j): a frame of pandas' nullable dtypes beside the same frame in
    float64, and skipna=True beside the mask, smooth and scatter a user
    would write by hand."""
    shape = (2_000, 1_000) if sizes is FULL else (500, 200)
    frame = pd.DataFrame(random_walks(rng, *shape).astype(np.float64)).copy()  # each column contiguous
    kinds = {"float64": frame, "Float64": frame.astype("Float64"), "Int64": (frame * 100).round().astype("Int64")}
    for workers in (1, None):
        cases = [((name, workers), lambda values=values: hann.smooth(values, 14, workers=workers))
                 for name, values in kinds.items()]
        best, results = in_turns(rounds, cases)
        assert same_bits(results["Float64", workers].to_numpy(np.float32, na_value=np.nan),
                         results["float64", workers].to_numpy()), "Float64 differs"
        shown = "workers=1" if workers == 1 else f"the default workers ({hann._threads.available_cpus()})"
        rows.append(("(j)", f"float64 DataFrame {shape[0]:,} x {shape[1]:,}, length 14, {shown}",
                     best["float64", workers], f"(load {load()})"))
        for name in ("Float64", "Int64"):
            rows.append(("(j)", f"  the same in {name}", best[name, workers],
                         f"{best[name, workers] / best['float64', workers]:.2f}x the float64 frame's time"))
    size = sizes["long"]
    values = 100 + rng.normal(0, 1, size).cumsum()
    values[rng.random(size) < 0.01] = np.nan
    for workers in (1, None):
        def by_hand():
            valid = ~np.isnan(values)
            result = np.full(size, np.nan, dtype=np.float32)
            result[valid] = hann.smooth(values[valid], 200, workers=workers)
            return result

        best, results = in_turns(rounds, [("skipna", lambda: hann.smooth(values, 200, skipna=True, workers=workers)),
                                          ("by hand", by_hand)])
        assert same_bits(results["skipna"], results["by hand"]), "skipna differs"
        shown = "workers=1" if workers == 1 else f"the default workers ({hann._threads.available_cpus()})"
        rows += [("(j)", f"{size:,} float64 values, 1% NaN, length 200, by hand (mask, smooth, scatter), {shown}",
                  best["by hand"], f"(load {load()})"),
                 ("(j)", "  skipna=True", best["skipna"], f"{best['skipna'] / best['by hand']:.2f}x by hand's time")]


def pool_pieces_cases(rounds, rng, rows, folder):
    """(h), what serialises a pool at a short window: the parts of a call of
    hann.smooth(series, 14, workers=1) on 800 float32 series of 20,000
    values, each timed in a pool of 1 and of 8 threads, and the calls from
    plain threads without a pool."""
    if not with_c_extension(folder):
        return
    threads = min(8, hann._threads.available_cpus())
    panel = np.ascontiguousarray(random_walks(rng, 20_000, 800).T)
    series, given = list(panel), np.empty_like(panel)
    address, fast = hann._library.function_address(), hann._core.fast
    parts = {
        "the pool's hand-over of calls that do nothing": lambda i: None,
        "  with a new 80 KB result each": lambda i: np.empty(20_000, dtype=np.float32),
        "  the library's call into a result given (hann._fast)": lambda i: fast.smooth_into(address, series[i], 14,
                                                                                              given[i]),
        "  hann.smooth": lambda i: hann.smooth(series[i], 14, workers=1),
    }

    def pooled(workers, function):
        def run():
            with ThreadPoolExecutor(workers) as pool:
                start = time.perf_counter()
                list(pool.map(function, range(len(series))))
                return Timed(time.perf_counter() - start, None)
        return run

    def plain(workers):
        def run():
            def share(first):
                for i in range(first, len(series), workers):
                    hann.smooth(series[i], 14, workers=1)
            pool = [threading.Thread(target=share, args=(first,)) for first in range(workers)]
            start = time.perf_counter()
            for thread in pool:
                thread.start()
            for thread in pool:
                thread.join()
            return Timed(time.perf_counter() - start, None)
        return run

    cases = [((name, workers), pooled(workers, function)) for name, function in parts.items()
             for workers in (1, threads)]
    cases += [(("plain", workers), plain(workers)) for workers in (1, threads)]
    best, _ = in_turns(rounds, cases)
    for name in parts:
        what = f"800 series of 20,000 float32, length 14, {name.strip()}, pool of 1" if name[0] != " " else \
            f"{name}, pool of 1"
        rows += [("(h)", what, best[name, 1], ""),
                 ("(h)", f"    pool of {threads}", best[name, threads],
                  f"{faster(best[name, 1], best[name, threads])} than a pool of 1 (load {load()})")]
    rows += [("(h)", "  hann.smooth from plain threads (no pool), 1 thread", best["plain", 1], ""),
             ("(h)", f"    {threads} threads", best["plain", threads],
              f"{faster(best['plain', 1], best['plain', threads])} than 1 thread (load {load()})")]


LOCK_SETTINGS = {"released": "0", "held": "9000000000000000000"}  # HANN_RELEASE_LOCK_FROM_WORK
# (size, length): from 1 us of the library's work to 200 us, at a short and a long window.
LOCK_CALLS = [(size, 14) for size in (1_000, 5_000, 10_000, 20_000, 40_000, 60_000)] + \
             [(size, 1_000) for size in (1_100, 1_300, 1_500, 1_700, 2_000, 5_000)]
LOCK_THREADS = 8


def lock_measure(folder, rounds):
    """(i), in a process of its own: prints size, length, threads and seconds
    per call for each of LOCK_CALLS, through the hann._fast built in folder."""
    import importlib
    hann.__path__.insert(0, str(pathlib.Path(folder) / "hann"))
    hann._core.fast = importlib.import_module("hann._fast")
    rng = np.random.default_rng(1)
    for size, length in LOCK_CALLS:
        series = (100 + rng.normal(0, 1, size).cumsum()).astype(np.float32)
        calls = max(200, 4_000_000 // size)
        for threads in (1, LOCK_THREADS):
            best = float("inf")
            for _ in range(rounds):
                ready = threading.Barrier(threads + 1)

                def run():
                    ready.wait()
                    for _ in range(calls):
                        hann.smooth(series, length, workers=1)

                pool = [threading.Thread(target=run) for _ in range(threads)]
                for thread in pool:
                    thread.start()
                ready.wait()
                start = time.perf_counter()
                for thread in pool:
                    thread.join()
                best = min(best, (time.perf_counter() - start) / (calls * threads))
            print(size, length, threads, best)


def lock_cases(rounds, rows):
    """(i): hann._fast built to release the lock always and never, each
    measured by lock_measure in a process of its own."""
    times = {}
    with tempfile.TemporaryDirectory() as folder:
        for name, setting in LOCK_SETTINGS.items():
            built = pathlib.Path(folder) / name
            environment = dict(os.environ, CFLAGS=f"-DHANN_RELEASE_LOCK_FROM_WORK={setting}LL")
            made = subprocess.run([sys.executable, "setup.py", "-q", "build_ext", "--build-lib", str(built),
                                   "--build-temp", str(built / "temp")], cwd=REPOSITORY / "python",
                                  env=environment, capture_output=True)
            if made.returncode != 0 or not list((built / "hann").glob("_fast*")):
                print("(i) left out: hann._fast cannot be built here (a C compiler and python3-dev)")
                return
            output = subprocess.run([sys.executable, __file__, "--lock-measure", str(built), "--repeat",
                                     str(rounds)], check=True, capture_output=True, text=True).stdout
            for line in output.splitlines():
                size, length, threads, seconds = line.split()
                times[name, int(size), int(length), int(threads)] = float(seconds)
    for size, length in LOCK_CALLS:
        work = hann._core.work_of(size - hann.lookback(length), length)
        released, held = (times[name, size, length, LOCK_THREADS] for name in LOCK_SETTINGS)
        alone = " / ".join(f"{times[name, size, length, 1] * 1e6:.1f}" for name in LOCK_SETTINGS)
        rows.append(("(i)", f"{size:,} float32 values, length {length:,} (work {work:,}), {LOCK_THREADS} threads, "
                            "released", released,
                     f"held: {held * 1e6:.1f} us ({'released' if released < held else 'held'} faster); "
                     f"1 thread, released / held: {alone} us"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="small sizes, for a check in seconds")
    parser.add_argument("--repeat", type=int, default=5, help="rounds of the cases compared (best kept)")
    parser.add_argument("--only", choices=["panels", "tables", "streams", "small", "long", "threads", "lock",
                                           "nullable"],
                        help="only (a) and (b), (c) and (d), (e), (f), (g), (h), (i), or (j)")
    parser.add_argument("--lock-measure", metavar="FOLDER", help=argparse.SUPPRESS)  # (i): one build's process
    arguments = parser.parse_args()
    if arguments.repeat < 1:
        parser.error(f"--repeat must be at least 1, got {arguments.repeat}")
    if arguments.lock_measure:
        return lock_measure(arguments.lock_measure, arguments.repeat)
    sizes = QUICK if arguments.quick else FULL
    rng = np.random.default_rng(2024)

    print(f"machine: {machine()}")
    print(f"load before: {load()}")
    print(f"library: {hann.library_path()}")
    rows = []
    if arguments.only in (None, "panels"):
        panel_cases(sizes, arguments.repeat, rng, rows)
    if arguments.only in (None, "tables"):
        table, expected, pandas, by_all = table_cases(sizes, arguments.repeat, rng, rows)
        dask_cases(table, expected, pandas, by_all, arguments.repeat, rows)
    if arguments.only in (None, "streams"):
        stream_cases(arguments.repeat, rng, rows)
    if arguments.only in (None, "small"):
        with tempfile.TemporaryDirectory() as folder:
            small_call_cases(arguments.repeat, rng, rows, folder)
    if arguments.only in (None, "long"):
        long_series_cases(sizes, arguments.repeat, rng, rows)
    if arguments.only in (None, "threads"):
        with tempfile.TemporaryDirectory() as folder:
            callers_threads_cases(sizes, arguments.repeat, rng, rows, folder)
            pool_pieces_cases(arguments.repeat, rng, rows, folder)
    if arguments.only in (None, "lock"):
        lock_cases(arguments.repeat, rows)
    if arguments.only in (None, "nullable"):
        nullable_cases(sizes, arguments.repeat, rng, rows)

    print(f"load after: {load()}")
    width = max(len(row[1]) for row in rows)
    print(f"\n{'':4}{'case':<{width}}  {'seconds':>9}  compared")
    for case, what, seconds, ratio in rows:
        shown = (f"{seconds:9.3f}" if seconds >= 1e-3 else
                 f"{seconds * 1e6:6.2f} us" if seconds >= 1e-6 else f"{seconds * 1e9:6.1f} ns")
        print(f"{case:4}{what:<{width}}  {shown}  {ratio}")


if __name__ == "__main__":
    main()
