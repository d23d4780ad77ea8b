#!/usr/bin/env bash
# Every test: the Linux library, the same as a distribution builds it (its
# flags, hardening on, prefix /usr), the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, both Windows builds under Wine, the 32-bit DLL
# through the project's own loader on 32-bit Linux (win32-pe: under qemu-i386
# where the machine runs no 32-bit code, and then the win32 preset's tests
# that run Windows programs are disabled), a bounded run of each fuzzer
# (scripts/fuzz.sh runs them longer), and the WebAssembly modules with the npm
# package in Node and the chart page in Chromium, against the native build,
# and the 64-bit ARM Linux library under qemu. It ends with what did not run,
# and why.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1
bash scripts/runs-i386.sh || true
# The tests' own builds (a subproject, every switch off, the packages) take
# the parallel level from here, never a number of their own.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

failed=()
ran=()
for preset in native distribution sanitize win32 win32-pe win64 fuzz wasm arm64; do
  echo "=== $preset"
  start=$SECONDS
  rm -f "build/$preset/ctest-junit.xml"
  if (
    # Debian's own flags, hardening on, as its packages are built.
    if [ "$preset" = distribution ]; then eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"; fi
    cmake --preset "$preset" > /dev/null && cmake --build --preset "$preset" &&
      ctest --preset "$preset" --output-junit "$PWD/build/$preset/ctest-junit.xml"
  ); then
    :
  else
    failed+=("$preset")
  fi
  ran+=("build/$preset")
  echo "=== $preset: $((SECONDS - start)) s"
done
echo "=== not run, and why:"
python3 scripts/skipped.py "${ran[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "test: failed in ${failed[*]}" >&2
  exit 1
fi
echo "test: all presets passed"
