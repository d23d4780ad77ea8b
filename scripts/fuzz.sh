#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 600), from its seed corpus
# in tests/fuzz/corpus/, with AddressSanitizer and UndefinedBehaviorSanitizer.
# New inputs collect in build/fuzz/tests/fuzz/NAME-corpus; a finding is saved
# beside it as NAME-crash-*, NAME-timeout-* or NAME-oom-*, and fails the run.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
cmake --preset fuzz -DHANN_FUZZ_SECONDS="$seconds" > /dev/null
cmake --build --preset fuzz --parallel "$(nproc)"
ctest --preset fuzz
