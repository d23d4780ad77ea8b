#!/usr/bin/env bash
# Every build switch off in turn, the tools and the benchmarks off together,
# and the fuzz preset without the tools: each must configure and build.
#   build_switches_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source=$1 work=$2
rm -rf "$work"
failures=0
while read -r name options; do
  folder=$work/$name
  log=$folder.log
  mkdir -p "$work"
  # shellcheck disable=SC2086  # the options are words
  if cmake -S "$source" -B "$folder" -DCMAKE_BUILD_TYPE=Release $options > "$log" 2>&1 &&
     cmake --build "$folder" --parallel 8 >> "$log" 2>&1; then
    echo "build_switches: $name configures and builds"
    rm -rf "$folder"
  else
    echo "build_switches: FAILED: $name ($options); the end of $log:"
    tail -n 15 "$log"
    failures=$((failures + 1))
  fi
done <<'SWITCHES'
no-tests -DHANN_BUILD_TESTS=OFF
no-benchmarks -DHANN_BUILD_BENCHMARKS=OFF
no-tools -DHANN_BUILD_TOOLS=OFF
no-install -DHANN_INSTALL=OFF
no-tools-no-benchmarks -DHANN_BUILD_TOOLS=OFF -DHANN_BUILD_BENCHMARKS=OFF
fuzz-no-tools -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DHANN_FUZZ=ON -DHANN_BUILD_TESTS=OFF -DHANN_BUILD_BENCHMARKS=OFF -DHANN_INSTALL=OFF -DHANN_BUILD_TOOLS=OFF
SWITCHES
[ "$failures" -eq 0 ]
