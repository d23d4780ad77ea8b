#!/usr/bin/env bash
# Builds native, win32 and win64 and prints the figures of docs/speed.md: for
# each build, the grid of the calls a chart makes and the long calls, in
# microseconds per call and as a share of the peak loop measured beside each
# call; for the Windows builds (under Wine) also each cell's share against
# the native one; and, for each build, the export beside every kernel forced,
# which shows the kernel that the export runs. It builds with half the
# machine's cores, and pins the timing runs to one core: the least busy
# (bench/least_busy_cpu.sh), or HANN_BENCH_CPU.
#   bash bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cores=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
for preset in native win32 win64; do
  cmake --preset "$preset" > /dev/null
  cmake --build --preset "$preset" --parallel "$cores" > /dev/null
done
cpu=$(bash bench/least_busy_cpu.sh)
pin=()
if command -v taskset > /dev/null; then pin=(taskset -c "$cpu"); fi

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
  "$(nproc) cores${pin:+, timing pinned to core $cpu}: bash bench/run.sh"
echo
echo "### Native x86-64 (libhann.so)"
echo
"${pin[@]}" build/native/hann_timing --kernels --save build/native/figures.txt
for preset in win32 win64; do
  echo
  case $preset in win32) build="32-bit DLL" ;; win64) build="64-bit DLL" ;; esac
  echo "### $build, $preset (hann.dll under $(wine --version))"
  echo
  "${pin[@]}" bash scripts/wine-run.sh "build/$preset" "build/$preset/hann_timing.exe" --kernels \
    --compare build/native/figures.txt
done
