#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 600), from its seed corpus
# in tests/fuzz/corpus/, with AddressSanitizer and UndefinedBehaviorSanitizer.
# New inputs collect in build/fuzz/tests/fuzz/NAME-corpus; a finding is saved
# beside it as NAME-crash-*, NAME-timeout-* or NAME-oom-*, and fails the run.
# --long-windows gives the kernel fuzzer long windows on every input. It
# builds with half the machine's cores and fuzzes on one core, the least
# busy, or HANN_BENCH_CPU (bench/least_busy_cpu.sh).
#   bash scripts/fuzz.sh [--long-windows] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--long-windows" ]; then
  export HANN_FUZZ_LONG_WINDOWS=1
  shift
fi
seconds=${1:-600}
cores=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
cmake --preset fuzz -DHANN_FUZZ_SECONDS="$seconds" > /dev/null
cmake --build --preset fuzz --parallel "$cores"
cpu=$(bash bench/least_busy_cpu.sh)
pin=()
if command -v taskset > /dev/null; then pin=(taskset -c "$cpu"); fi
"${pin[@]}" ctest --preset fuzz
