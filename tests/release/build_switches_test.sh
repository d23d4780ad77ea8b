#!/usr/bin/env bash
# Every build switch off in turn, the tools and the benchmarks off together,
# and the fuzz preset without the tools: each must configure and build. The
# builds take the parallel level the test is given (CMAKE_BUILD_PARALLEL_LEVEL,
# or make's job server), never one of their own. Where clang++-14 cannot link
# a libFuzzer target, the fuzz build is skipped (a failure under CI=true),
# and with it the test.
#   build_switches_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source=$1 work=$2
source "$(dirname "${BASH_SOURCE[0]}")/../support/needs.sh"
rm -rf "$work"
fuzzer_links() {
  mkdir -p "$work"
  ! missing_command clang++-14 &&
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    clang++-14 -fsanitize=fuzzer,address,undefined -x c++ - -o "$work/fuzzer-probe" 2> /dev/null
}
failures=0
while read -r name needs options; do
  # NEEDS is - for nothing beyond the build's own, or fuzzer: clang++-14
  # linking a libFuzzer target with the sanitizers, as the fuzz preset does.
  if [ "$needs" = fuzzer ] && ! fuzzer_links; then
    skip_part "clang++-14 cannot link a libFuzzer target with ASan and UBSan (Debian packages clang-14, libfuzzer-14-dev, libclang-rt-14-dev): the build $name"
    continue
  fi
  folder=$work/$name
  log=$folder.log
  mkdir -p "$work"
  # shellcheck disable=SC2086  # the options are words
  if cmake -S "$source" -B "$folder" -DCMAKE_BUILD_TYPE=Release $options > "$log" 2>&1 &&
     cmake --build "$folder" >> "$log" 2>&1; then
    echo "build_switches: $name configures and builds"
    rm -rf "$folder"
  else
    echo "build_switches: FAILED: $name ($options); the end of $log:"
    tail -n 15 "$log"
    failures=$((failures + 1))
  fi
done <<'SWITCHES'
no-tests - -DHANN_BUILD_TESTS=OFF
no-benchmarks - -DHANN_BUILD_BENCHMARKS=OFF
no-tools - -DHANN_BUILD_TOOLS=OFF
no-install - -DHANN_INSTALL=OFF
no-tools-no-benchmarks - -DHANN_BUILD_TOOLS=OFF -DHANN_BUILD_BENCHMARKS=OFF
fuzz-no-tools fuzzer -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DHANN_FUZZ=ON -DHANN_BUILD_TESTS=OFF -DHANN_BUILD_BENCHMARKS=OFF -DHANN_INSTALL=OFF -DHANN_BUILD_TOOLS=OFF
SWITCHES
[ "$failures" -eq 0 ] || exit 1
end_skipped_parts
