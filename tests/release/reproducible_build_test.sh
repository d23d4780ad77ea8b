#!/usr/bin/env bash
# Builds the library twice from the same sources in two unrelated folders and
# compares the results byte for byte: no time stamp, build path or date may
# reach the binary.
#   reproducible_build_test.sh SOURCE_DIR WORK_DIR LIBRARY_FILE_NAME [TOOLCHAIN_FILE]
set -euo pipefail
source=$1 work=$2 library=$3 toolchain=${4:-}
rm -rf "$work"
options=(-DCMAKE_BUILD_TYPE=Release -DHANN_BUILD_TESTS=OFF)
[ -n "$toolchain" ] && options+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
for folder in first "second/with a longer name"; do
  cmake -S "$source" -B "$work/$folder" "${options[@]}" > /dev/null
  cmake --build "$work/$folder" --target hann > /dev/null
done
if cmp "$work/first/$library" "$work/second/with a longer name/$library"; then
  echo "reproducible: $library is byte-identical from two build folders ($(sha256sum < "$work/first/$library" | cut -c1-16)...)"
  rm -rf "$work"
else
  echo "reproducible: $library differs between the two build folders" >&2
  exit 1
fi
