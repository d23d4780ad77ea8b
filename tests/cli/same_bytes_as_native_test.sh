#!/usr/bin/env bash
# This build's hann-smooth gives the native build's bytes on the bundled
# prices: for the win32-pe preset, hann-smooth for 32-bit x86 Linux calling
# the Windows DLL through the project's PE loader (under qemu-i386 where the
# machine runs no 32-bit code).
#   same_bytes_as_native_test.sh NATIVE_HANN_SMOOTH EXAMPLE_CSV -- COMMAND...
set -u
native=$1 example=$2
shift 3
if [ ! -x "$native" ]; then
  echo "same_bytes_as_native: skipped, $native is not built (cmake --preset native && cmake --build --preset native)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
arguments=(--length 14 --column FTSE "$example")
"$native" "${arguments[@]}" > "$work/native.csv" || { echo "the native hann-smooth failed"; exit 1; }
"$@" "${arguments[@]}" > "$work/this.csv" || { echo "this build's hann-smooth failed (status $?)"; exit 1; }
if ! cmp "$work/native.csv" "$work/this.csv"; then
  diff "$work/native.csv" "$work/this.csv" | head -5
  exit 1
fi
echo "same bytes as $native: $(wc -c < "$work/this.csv") bytes, sha256 $(sha256sum < "$work/this.csv" | cut -c1-16)..."
