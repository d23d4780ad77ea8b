#!/usr/bin/env bash
# Every test: the Linux library, the same as a distribution builds it (its
# flags, hardening on, prefix /usr), the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, both Windows builds under Wine, and a bounded run
# of each fuzzer (scripts/fuzz.sh runs them longer), and the WebAssembly
# modules with the npm package in Node and the chart page in Chromium, against
# the native build, and the 64-bit ARM Linux library under qemu.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

failed=()
for preset in native distribution sanitize win32 win64 fuzz wasm arm64; do
  echo "=== $preset"
  if (
    # Debian's own flags, hardening on, as its packages are built.
    if [ "$preset" = distribution ]; then eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"; fi
    cmake --preset "$preset" > /dev/null && cmake --build --preset "$preset" --parallel "$(nproc)" &&
      ctest --preset "$preset"
  ); then
    :
  else
    failed+=("$preset")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "test: failed in ${failed[*]}" >&2
  exit 1
fi
echo "test: all presets passed"
