#!/usr/bin/env bash
# Builds the three presets and runs every benchmark on this machine: Google
# Benchmark natively, then the timing program of each Windows build under
# Wine, with the native 64-bit AVX2 peak loop as their reference.
#   bash bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh native win32 win64 > /dev/null

echo "== native x86-64 (Google Benchmark) =="
build/native/hann_benchmark --benchmark_min_time=0.2 --benchmark_format=console \
  --benchmark_counters_tabular=true | tee build/native/benchmark.txt
peak=$(build/native/hann_timing | sed -n 's/.*avx2 \([0-9.]*\) G.*/\1/p')
echo
echo "== native x86-64 (timing program) =="
build/native/hann_timing
for preset in win32 win64; do
  echo
  echo "== $preset under Wine, against the native AVX2 peak of ${peak} G multiply-adds/s =="
  bash scripts/wine-run.sh "build/$preset" "build/$preset/hann_timing.exe" --reference-peak "${peak}e9"
done
