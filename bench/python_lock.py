#!/usr/bin/python3
"""Where hann._fast should let go of Python's lock: the time per call of
hann.smooth(series, length, workers=1) from 1 thread and from 8 at once, with
hann._fast built to release the lock for every call and for none, over calls
of growing work (hann._core.work_of, units of about 0.05 ns). Releasing pays
from the work where the 8 threads' calls take less time released than held;
below it, giving the lock back and waiting for it again cost more than the
work. The extension is compiled by setup.py into a temporary folder, once
per setting of HANN_RELEASE_LOCK_FROM_WORK; each runs in a process of its own.

    /usr/bin/python3 bench/python_lock.py            # some 30 s
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import time

REPOSITORY = pathlib.Path(__file__).resolve().parents[1]
SETTINGS = {"always": "0", "never": "9000000000000000000"}
# (size, length): from 1 us of work to 300 us, at a short and a long window.
CALLS = [(size, 14) for size in (1_000, 5_000, 10_000, 20_000, 40_000, 60_000)] + \
        [(size, 1_000) for size in (1_100, 1_300, 1_500, 1_700, 2_000, 5_000)]
THREADS = 8


def measure(folder, rounds):
    """Prints size, length, work, threads and microseconds per call, as this
    process's hann._fast (from folder) makes them."""
    sys.path.insert(0, str(REPOSITORY / "python"))
    import importlib

    import numpy as np

    import hann
    hann.__path__.insert(0, str(pathlib.Path(folder) / "hann"))
    hann._core.fast = importlib.import_module("hann._fast")
    rng = np.random.default_rng(1)
    for size, length in CALLS:
        series = (100 + rng.normal(0, 1, size).cumsum()).astype(np.float32)
        calls = max(200, 4_000_000 // size)
        for threads in (1, THREADS):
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
            print(size, length, hann._core.work_of(size - hann.lookback(length), length), threads, best * 1e6)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=5, help="rounds of each case (best kept)")
    parser.add_argument("--measure", metavar="FOLDER", help=argparse.SUPPRESS)  # one setting's process
    arguments = parser.parse_args()
    if arguments.measure:
        return measure(arguments.measure, arguments.repeat)
    times = {}
    with tempfile.TemporaryDirectory() as folder:
        for name, setting in SETTINGS.items():
            built = pathlib.Path(folder) / name
            environment = dict(os.environ, CFLAGS=f"-DHANN_RELEASE_LOCK_FROM_WORK={setting}LL")
            subprocess.run([sys.executable, "setup.py", "-q", "build_ext", "--build-lib", str(built),
                            "--build-temp", str(built / "temp")], cwd=REPOSITORY / "python", env=environment,
                           check=True, capture_output=True)
            if not list((built / "hann").glob("_fast*")):
                sys.exit("python_lock.py: hann._fast cannot be built here (a C compiler and python3-dev)")
            output = subprocess.run([sys.executable, __file__, "--measure", str(built), "--repeat",
                                     str(arguments.repeat)], check=True, capture_output=True, text=True).stdout
            for line in output.splitlines():
                size, length, work, threads, micro = line.split()
                times[name, int(size), int(length), int(threads)] = (int(work), float(micro))
    print(f"| size, length | work | 1 thread, released / held (us a call) | {THREADS} threads, released / held |")
    print("|---|---:|---:|---:|")
    for size, length in CALLS:
        work = times["always", size, length, 1][0]
        cells = [f"{times['always', size, length, t][1]:.1f} / {times['never', size, length, t][1]:.1f}"
                 for t in (1, THREADS)]
        print(f"| {size:,}, {length:,} | {work:,} | {cells[0]} | {cells[1]} |")


if __name__ == "__main__":
    main()
