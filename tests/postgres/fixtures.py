#!/usr/bin/python3
"""Writes the PostgreSQL regression tests' fixtures: series and hann-smooth's
output for them, which the tests (postgres/sql/) read through
$HANN_PG_FIXTURES and compare with the extension's, bit for bit.

usage: fixtures.py HANN_SMOOTH FOLDER

  window.csv     len,t,x,expected: one series of 300 values, smoothed by
                 hann-smooth for each length (one beyond the series too).
  partition.csv  len,t,symbol,x,expected: three symbols interleaved at
                 random, with extreme values, smoothed with --by symbol.
  pieces.csv     len,t,x,expected: 5,000 values at lengths 3 and 1,500, so
                 that the window function's pieces of rows and their history
                 are crossed.
  long_length.csv  len,t,x,expected: 100,600 values at length 100,000, whose
                 outputs take several calls of the library, each of bounded
                 work.
"""
import csv
import random
import struct
import subprocess
import sys
from pathlib import Path

WINDOW_LENGTHS = [1, 2, 14, 50, 200, 400]
PARTITION_LENGTHS = [3, 14]
# Extremes among the prices: large, tiny, subnormal, negative, both zeros.
EXTREMES = [1e30, -1e30, 3.4028234663852886e38, -3.4028234663852886e38, 1.1754943508222875e-38,
            1e-40, -1.401298464324817e-45, 5e-45, -0.0, 0.0, -7.25, -123456.78]


def real(value):
    """The value as single precision, written so that it reads back the same."""
    return repr(struct.unpack("<f", struct.pack("<f", value))[0])


def smooth(hann_smooth, source, length, extra=()):
    result = subprocess.run([hann_smooth, "--length", str(length), "--column", "x", *extra, str(source)],
                            check=True, capture_output=True, text=True)
    return list(csv.reader(result.stdout.splitlines()))[1:]


def main():
    hann_smooth, folder = sys.argv[1], Path(sys.argv[2])
    rng = random.Random(32)

    price = 100.0
    series = folder / "series.csv"
    with series.open("w") as out:
        out.write("t,x\n")
        for t in range(1, 301):
            price *= 1 + rng.gauss(0, 0.02)
            out.write(f"{t},{real(price)}\n")
    with (folder / "window.csv").open("w") as out:
        out.write("len,t,x,expected\n")
        for length in WINDOW_LENGTHS:
            for t, x, expected in smooth(hann_smooth, series, length):
                out.write(f"{length},{t},{x},{expected}\n")

    prices = {"AAA": 10.0, "BBB": 2500.0, "CCC": 0.5}
    table = folder / "long.csv"
    with table.open("w") as out:
        out.write("t,symbol,x\n")
        for t in range(1, 901):
            symbol = rng.choice(sorted(prices))
            if rng.random() < 0.08:
                value = rng.choice(EXTREMES)
            else:
                prices[symbol] *= 1 + rng.gauss(0, 0.03)
                value = prices[symbol]
            out.write(f"{t},{symbol},{real(value)}\n")
    with (folder / "partition.csv").open("w") as out:
        out.write("len,t,symbol,x,expected\n")
        for length in PARTITION_LENGTHS:
            for t, symbol, x, expected in smooth(hann_smooth, table, length, ["--by", "symbol"]):
                out.write(f"{length},{t},{symbol},{x},{expected}\n")

    for name, size, lengths in [("pieces.csv", 5000, [3, 1500]), ("long_length.csv", 100600, [100000])]:
        source = folder / ("source-" + name)
        with source.open("w") as out:
            out.write("t,x\n")
            price = 50.0
            for t in range(1, size + 1):
                price *= 1 + rng.gauss(0, 0.01)
                out.write(f"{t},{real(price)}\n")
        with (folder / name).open("w") as out:
            out.write("len,t,x,expected\n")
            for length in lengths:
                for t, x, expected in smooth(hann_smooth, source, length):
                    out.write(f"{length},{t},{x},{expected}\n")


if __name__ == "__main__":
    main()
