#!/usr/bin/env python3
"""Draws the pictures in docs/ from the bundled prices, through the Python module:

    python3 examples/plot.py [--output-dir DIR]

ftse-hann.png: the FTSE closes with Hann over 10 and 40 bars.
hann-weights.png: the normalised weights of a few window lengths against the
age of the sample they multiply, and how far each weight is from its mirror
image (the whole-degree weights are not quite symmetric).
hann-response.png: the filter's frequency response, the gain of a cycle
against its frequency, for a few window lengths, with each length's lag.
"""
import argparse
import csv
import os
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

REPOSITORY = pathlib.Path(__file__).resolve().parents[1]
try:
    import hann
except ImportError:  # not installed: use the checkout's module and native build
    sys.path.insert(0, str(REPOSITORY / "python"))
    os.environ.setdefault("HANN_LIBRARY", str(REPOSITORY / "build" / "native" / "libhann.so"))
    import hann


def closes(column):
    with open(REPOSITORY / "examples" / "eu-stock-markets.csv", newline="") as file:
        return np.array([float(row[column]) for row in csv.DictReader(file)], dtype=np.float32)


def normalised_weights(length):
    """Sample age (bars before the output's own bar) and weight, read off an impulse."""
    impulse_at = length  # every output that sees the impulse has a full window
    impulse = np.zeros(impulse_at + length + 3, dtype=np.float32)
    impulse[impulse_at] = 1.0
    response = hann.smooth(impulse, length)
    ages = np.arange(2, length + 2)  # output i uses inputs i - 2 down to i - 1 - length
    return ages, response[impulse_at + ages]


def draw_prices(path):
    ftse = closes("FTSE")
    days = np.arange(1, ftse.size + 1)
    figure, axes = plt.subplots(figsize=(10, 4.8), dpi=100)
    axes.plot(days, ftse, color="0.65", linewidth=0.8, label="FTSE close")
    for length, colour in ((10, "tab:blue"), (40, "tab:red")):
        axes.plot(days, hann.smooth(ftse, length), color=colour, linewidth=1.3, label=f"Hann, {length} bars")
    axes.set_title("FTSE 100 daily closes, 1991-1998 (R's EuStockMarkets), smoothed by Hann")
    axes.set_xlabel("trading day")
    axes.set_ylabel("index points")
    axes.grid(alpha=0.3)
    axes.legend(loc="upper left")
    inset = axes.inset_axes([0.55, 0.08, 0.42, 0.38])
    window = slice(1300, 1420)
    inset.plot(days[window], ftse[window], color="0.65", linewidth=0.8)
    for length, colour in ((10, "tab:blue"), (40, "tab:red")):
        inset.plot(days[window], hann.smooth(ftse, length)[window], color=colour, linewidth=1.2)
    inset.set_title("days 1300-1420: the longer window lags more", fontsize=8)
    inset.tick_params(labelsize=7)
    figure.tight_layout()
    figure.savefig(path, metadata={"Software": None})
    plt.close(figure)


def draw_weights(path):
    figure, (weights, asymmetry) = plt.subplots(1, 2, figsize=(10, 4.2), dpi=100)
    for length, colour in ((5, "tab:green"), (10, "tab:blue"), (20, "tab:orange"), (40, "tab:red")):
        ages, w = normalised_weights(length)
        weights.plot(ages, w, marker="o", markersize=3, color=colour, label=f"length {length}")
        asymmetry.plot(np.arange(1, length + 1), (w - w[::-1]) / w.max(), marker="o", markersize=3,
                       color=colour, label=f"length {length}")
    weights.axvspan(-0.5, 1.5, color="0.9")
    weights.annotate("ages 0 and 1 have no weight:\nthe two-bar lag", xy=(1.5, 0.30), xytext=(8, 0.30),
                     fontsize=8, va="center", arrowprops={"arrowstyle": "->", "color": "0.4"})
    weights.set_xlim(-0.5, 42)
    weights.set_title("Normalised weights against sample age")
    weights.set_xlabel("age of the sample, in bars before the output's bar")
    weights.set_ylabel("weight / sum of weights")
    weights.grid(alpha=0.3)
    weights.legend()
    asymmetry.axhline(0.0, color="0.5", linewidth=0.8)
    asymmetry.set_title("Asymmetry of the whole-degree weights")
    asymmetry.set_xlabel("k, newest sample first")
    asymmetry.set_ylabel("(w(k) - w(length + 1 - k)) / largest weight")
    asymmetry.grid(alpha=0.3)
    figure.tight_layout()
    figure.savefig(path, metadata={"Software": None})
    plt.close(figure)


def draw_response(path):
    """The gain of the normalised weights (hann.weights, the library's own)
    for a sine of f cycles per bar: |sum_k w_k e^(-2 pi i f k)|, in dB."""
    frequencies = np.linspace(0.0, 0.5, 2001)
    figure, axes = plt.subplots(figsize=(10, 4.2), dpi=100)
    for length, colour in ((5, "tab:green"), (10, "tab:blue"), (20, "tab:orange"), (40, "tab:red")):
        w = hann.weights(length, normalized=True)
        gain = np.abs(np.exp(-2j * np.pi * np.outer(frequencies, np.arange(length))) @ w)
        lag = (length + 3) / 2  # rows between output i and the middle of its window
        axes.plot(frequencies, 20 * np.log10(np.maximum(gain, 1e-6)), color=colour, linewidth=1.2,
                  label=f"length {length}: lag {lag:g} bars; half gain at a {length + 1}-bar cycle")
    axes.set_ylim(-80, 3)
    axes.set_xlim(0, 0.5)
    axes.set_title("Frequency response of the Hann window (the library's weights)")
    axes.set_xlabel("frequency, cycles per bar (0.1 = a cycle of 10 bars; 0.5 = every other bar)")
    axes.set_ylabel("gain, dB")
    axes.grid(alpha=0.3)
    axes.legend(fontsize=8, loc="upper right")
    figure.tight_layout()
    figure.savefig(path, metadata={"Software": None})
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output-dir", type=pathlib.Path, default=REPOSITORY / "docs")
    arguments = parser.parse_args()
    arguments.output_dir.mkdir(parents=True, exist_ok=True)
    for name, draw in (("ftse-hann.png", draw_prices), ("hann-weights.png", draw_weights),
                       ("hann-response.png", draw_response)):
        path = arguments.output_dir / name
        draw(path)
        print(f"plot: wrote {path}")


if __name__ == "__main__":
    main()
