#!/usr/bin/env bash
# Makes the release archive of a build with cpack, unpacks it into a fresh
# folder and uses it as a user would: checks its files and checksums, builds
# tests/release/consumer against it (find_package, pkg-config as C89 and, on Windows,
# an import library made from hann.def as MSVC's lib.exe makes it) and runs
# the programs, under Wine for Windows and under qemu for 64-bit ARM Linux,
# with nothing but the unpacked folder. A Linux cross build gives - for the
# two dlltool arguments.
#   release_package_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
#     [TOOLCHAIN_FILE C_COMPILER LLVM_DLLTOOL DLLTOOL_MACHINE -- EMULATOR...]
set -euo pipefail
shopt -s nullglob
build=$1 source=$2 work=$3
shift 3
toolchain=${1:-} cross_cc=${2:-} dlltool=${3:-} dlltool_machine=${4:-}
if [ -n "$toolchain" ]; then shift 4; fi
[ "${1:-}" = -- ] && shift
emulator=("$@")
run() { "${emulator[@]}" "$@"; }   # no emulator natively
fail() { echo "release_package: $*" >&2; exit 1; }
# Where the build installs the library: lib, or a distribution's
# lib/x86_64-linux-gnu when the prefix is /usr.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in $build/CMakeCache.txt"

rm -rf "$work"
mkdir -p "$work/unpacked"
cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" > "$work/cpack.log" ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
archives=("$work/cpack"/hann-*.zip "$work/cpack"/hann-*.tar.gz)
[ ${#archives[@]} -eq 1 ] || fail "expected one archive, found ${#archives[@]}"
archive=${archives[0]}
name=$(basename "$archive"); name=${name%.zip}; name=${name%.tar.gz}
(cd "$work/unpacked" && cmake -E tar xf "$archive")
[ "$(ls "$work/unpacked")" = "$name" ] || fail "$archive does not unpack into one folder $name"
root=$work/unpacked/$name
echo "release_package: unpacked $(basename "$archive")"

# The files a user reads first.
windows=no
case $archive in *.zip) windows=yes ;; esac
if [ "$windows" = yes ]; then docs=$root exe=.exe; else docs=$root/share/doc/hann exe=""; fi
cmp "$source/LICENSE" "$docs/LICENSE" || fail "LICENSE missing or not the repository's"
[ -x "$root/bin/hann-smooth$exe" ] || fail "bin/hann-smooth$exe missing"
(cd "$root" && sha256sum --quiet --strict -c SHA256SUMS) || fail "SHA256SUMS does not verify"
listed=$(cut -c67- "$root/SHA256SUMS")
present=$(cd "$root" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)
[ "$listed" = "$present" ] || fail "SHA256SUMS does not list exactly the files: $(diff <(echo "$listed") <(echo "$present") | grep '^[<>]' | tr '\n' ' ')"

# Every file the README names, in `code` or in a command, is in the archive:
# paths under bin/, include/, lib/ or share/ (with \ as on Windows), and
# names with an extension or in capitals standing alone in `code`.
readme_names=$(
  { grep -oE '(^|[[:space:]`:=(])(bin|include|lib|share)[/\\][^[:space:]`)"]*' "$docs/README.md" |
      sed -E 's/^[[:space:]`:=(]//'
    grep -oE '`[A-Za-z0-9_.-]+\.[A-Za-z0-9]+`|`[A-Z0-9]+`' "$docs/README.md" | tr -d '`'
  } | tr '\\' / | LC_ALL=C sort -u)
for file in $readme_names; do
  [ -e "$root/$file" ] || fail "the README names $file, which the archive lacks"
done
echo "release_package: LICENSE, hann-smooth, SHA256SUMS and the $(echo "$readme_names" | wc -l) files the README names are there"

# hann-smooth finds the library of the archive on its own.
run "$root/bin/hann-smooth$exe" --length 14 --column FTSE "$source/examples/eu-stock-markets.csv" > "$work/smoothed.csv"
run "$build/hann-smooth$exe" --length 14 --column FTSE "$source/examples/eu-stock-markets.csv" |
  cmp - "$work/smoothed.csv" || fail "bin/hann-smooth from the archive writes other rows than the build's"
echo "release_package: bin/hann-smooth$exe smoothed $(($(wc -l < "$work/smoothed.csv") - 1)) rows"

consumer=$source/tests/release/consumer/consumer.c
strict_c89=(-std=c89 -pedantic-errors -Wall -Wextra -Werror)
if [ "$windows" = yes ]; then
  # A cross toolchain searches only its own root, so the package is named directly.
  cmake -S "$source/tests/release/consumer" -B "$work/cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dhann_DIR="$root/$libdir/cmake/hann" > /dev/null
  cmake --build "$work/cmake" > /dev/null

  flags=$(PKG_CONFIG_PATH="$root/$libdir/pkgconfig" pkg-config --cflags --libs hann)
  mkdir "$work/pkg-config"
  # shellcheck disable=SC2086
  "$cross_cc" "${strict_c89[@]}" -o "$work/pkg-config/consumer.exe" "$consumer" $flags

  # MSVC's route: an import library of the kind lib.exe makes from hann.def
  # (llvm-dlltool writes the same short-import format), linked with nothing else.
  mkdir "$work/def"
  [ -x "$dlltool" ] || fail "llvm-dlltool not found (Debian package llvm-14)"
  "$dlltool" -m "$dlltool_machine" -d "$root/lib/hann.def" -l "$work/def/hann.lib"
  "$cross_cc" "${strict_c89[@]}" -I "$root/include" -o "$work/def/consumer.exe" "$consumer" "$work/def/hann.lib"

  # A Windows program finds its DLLs beside it.
  for folder in cmake pkg-config def; do
    cp "$root/bin/hann.dll" "$work/$folder/"
    run "$work/$folder/consumer.exe" | sed "s/\$/ ($folder)/"
  done
elif [ -n "$toolchain" ]; then
  # Linux on another processor: the same two routes, run under the emulator.
  cmake -S "$source/tests/release/consumer" -B "$work/cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dhann_DIR="$root/$libdir/cmake/hann" > /dev/null
  cmake --build "$work/cmake" > /dev/null
  run "$work/cmake/consumer" | sed 's/$/ (cmake)/'

  flags=$(PKG_CONFIG_PATH="$root/$libdir/pkgconfig" pkg-config --cflags --libs hann)
  run_path_flags=$(PKG_CONFIG_PATH="$root/$libdir/pkgconfig" pkg-config --variable=run_path hann)
  # shellcheck disable=SC2086
  "$cross_cc" "${strict_c89[@]}" -o "$work/consumer-pkg-config" "$consumer" $flags $run_path_flags -lm
  # No ldd for another processor: the run path it records, and a run that
  # can find the library there only.
  run_path=$(readelf -d "$work/consumer-pkg-config" | awk -F'[][]' '/\((RUNPATH|RPATH)\)/ { print $2 }')
  [ "$(realpath -q "$run_path")" = "$(realpath "$root/$libdir")" ] ||
    fail "the pkg-config build does not record the archive's lib/ as its run path: ${run_path:-none}"
  env -u LD_LIBRARY_PATH "${emulator[@]}" "$work/consumer-pkg-config" | sed 's/$/ (pkg-config)/'
else
  cmake -S "$source/tests/release/consumer" -B "$work/cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$root" > /dev/null
  cmake --build "$work/cmake" > /dev/null
  "$work/cmake/consumer" | sed 's/$/ (cmake)/'

  # The README's route: PKG_CONFIG_PATH, and the run path that hann.pc's
  # run_path names. A system install's hann.pc (prefix /usr) names /usr
  # itself, not the folder: tests/release/deb_package_test.sh takes that route.
  pc="$root/$libdir/pkgconfig/hann.pc"
  ! grep -q '^Libs:.*rpath' "$pc" || fail "hann.pc's Libs adds a run path: $(grep '^Libs:' "$pc")"
  if [ "$(PKG_CONFIG_PATH="${pc%/*}" pkg-config --variable=prefix hann)" = /usr ]; then
    echo "release_package: hann.pc names /usr, a system install's prefix; no pkg-config build from the folder"
  else
    flags=$(PKG_CONFIG_PATH="$root/$libdir/pkgconfig" pkg-config --cflags --libs hann)
    run_path_flags=$(PKG_CONFIG_PATH="$root/$libdir/pkgconfig" pkg-config --variable=run_path hann)
    # shellcheck disable=SC2086
    cc "${strict_c89[@]}" -o "$work/consumer-pkg-config" "$consumer" $flags $run_path_flags -lm
    found=$(env -u LD_LIBRARY_PATH ldd "$work/consumer-pkg-config" | awk '$1 == "libhann.so.1"')
    [ "$(realpath -q "$(awk '{ print $3 }' <<< "$found")")" = "$(realpath "$root/$libdir/libhann.so.1")" ] ||
      fail "the pkg-config build does not find the archive's library: ${found:-no libhann.so.1}"
    env -u LD_LIBRARY_PATH "$work/consumer-pkg-config" | sed 's/$/ (pkg-config)/'
  fi
fi
rm -rf "$work"
