#!/usr/bin/env bash
# Installs a build into a fresh prefix, then builds and runs a separate
# project against it: with find_package(hann CONFIG), and natively also with
# pkg-config.
#   consumer_test.sh BUILD_DIR SOURCE_DIR WORK_DIR [TOOLCHAIN_FILE -- EMULATOR...]
set -euo pipefail
build=$1 source=$2 work=$3
shift 3
toolchain=${1:-}
[ $# -gt 0 ] && shift
[ "${1:-}" = -- ] && shift
emulator=("$@")

rm -rf "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null

configure=(-S "$source/tests/consumer" -B "$work/build" -DCMAKE_BUILD_TYPE=Release)
if [ -n "$toolchain" ]; then
  # A cross toolchain only searches its own root, so the package is named directly.
  configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dhann_DIR="$prefix/lib/cmake/hann")
else
  configure+=(-DCMAKE_PREFIX_PATH="$prefix")
fi
cmake "${configure[@]}" > /dev/null
cmake --build "$work/build" > /dev/null

if [ -n "$toolchain" ]; then
  cp "$prefix/bin/hann.dll" "$work/build/"   # a Windows program finds its DLLs beside it
  "${emulator[@]}" "$work/build/consumer.exe"
else
  "$work/build/consumer"
  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs hann)
  # shellcheck disable=SC2086
  cc -std=c89 -o "$work/consumer-pkg-config" "$source/tests/consumer/consumer.c" $flags -lm
  LD_LIBRARY_PATH="$prefix/lib" "$work/consumer-pkg-config"
fi
