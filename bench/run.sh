#!/usr/bin/env bash
# Builds the three presets and runs every benchmark on this machine, for the
# README's table: Google Benchmark natively, the timing program natively
# (with every kernel forced, too), then the timing program of each Windows
# build under Wine. Every case is compared with the peak loops measured
# beside it; the Windows rows are also compared with the native 64-bit AVX2
# peak, the highest that the native timing program measured.
#   bash bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh native win32 win64 > /dev/null

echo "== native x86-64 (Google Benchmark) =="
build/native/hann_benchmark --benchmark_min_time=0.2 --benchmark_format=console \
  --benchmark_counters_tabular=true | tee build/native/benchmark.txt
echo
echo "== native x86-64 (timing program) =="
build/native/hann_timing --kernels | tee build/native/timing.txt
peak=$(awk '/^forced kernels/ { exit } $1 ~ /^(Hann|Literal)\// && $5 > best { best = $5 } END { print best }' build/native/timing.txt)
for preset in win32 win64; do
  echo
  echo "== $preset under Wine; of ref: against the native AVX2 peak of ${peak} G multiply-adds/s =="
  bash scripts/wine-run.sh "build/$preset" "build/$preset/hann_timing.exe" --reference-peak "${peak}e9" --kernels |
    tee "build/$preset/timing.txt"
done
