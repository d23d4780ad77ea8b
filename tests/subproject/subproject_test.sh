#!/usr/bin/env bash
# hann as a subproject of a parent built with -O3 -ffast-math -march=native:
# the parent's flags must not change a bit of the library, and the library's
# own tests, benchmarks and tools must not be built.
#   subproject_test.sh SOURCE_DIR WORK_DIR CSV [TOOLCHAIN_FILE -- EMULATOR...]
set -euo pipefail
source=$1 work=$2 csv=$3
toolchain=${4:-}
shift $(($# < 4 ? $# : 4))
[ "${1:-}" = -- ] && shift
emulator=("$@")

rm -rf "$work"
flags="-O3 -ffast-math -march=native"
# A cross compiler for 64-bit ARM knows no native processor; a server's, then.
case $toolchain in *aarch64*) flags="-O3 -ffast-math -mcpu=neoverse-n1" ;; esac
configure=(-S "$source/tests/subproject/parent" -B "$work" -DHANN_SOURCE_DIR="$source"
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=$flags")
[ -n "$toolchain" ] && configure+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
cmake "${configure[@]}" > /dev/null
cmake --build "$work" > /dev/null

status=0
for name in $(ls "$work/bin"); do
  case $name in
    parent_check|parent_check.exe|libhann.so*|hann.dll) ;;
    *) echo "subproject: the parent's build made $name"; status=1 ;;
  esac
done
if cmake --build "$work" --target help | grep -E 'hann_(host|kernel)_test|hann_benchmark|hann_timing|hann-smooth|package'; then
  echo "subproject: hann's own tests, benchmarks, tools or packaging are targets of the parent"; status=1
fi
"${emulator[@]}" "$work/bin/"parent_check* "$csv" || status=1
exit $status
