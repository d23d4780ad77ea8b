#!/usr/bin/env bash
# The Debian packages as a Debian user gets them: made with `cpack -G DEB`
# from a build for the prefix /usr (this build, or else one made here with the
# same toolchain and Debian's flags for its architecture), checked by lintian
# (no error, and no warning but those that only an upload to Debian's archive
# can clear), installed with dpkg into a clean root of their own, used there
# (hann-smooth, which finds libhann.so.1 through the loader's search, and a
# program built through pkg-config, with no run path), then purged, leaving
# nothing but dpkg's own records. Under qemu for 64-bit ARM.
#   deb_package_test.sh BUILD_DIR SOURCE_DIR WORK_DIR C_COMPILER [TOOLCHAIN_FILE] [-- EMULATOR...]
# Installing into a root needs root (dpkg --root); as another user, the
# packages are made and checked and the rest is reported as skipped (77), as
# lintian's check is without lintian (tests/support/needs.sh: a failure under
# CI=true).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/needs.sh"
need dpkg-shlibdeps dpkg-dev
need pkg-config pkg-config
build=$1 source=$2 work=$3 cc=$4
shift 4
toolchain=""
if [ $# -gt 0 ] && [ "$1" != -- ]; then toolchain=$1; shift; fi
[ "${1:-}" = -- ] && shift
emulator=("$@")
run() { "${emulator[@]}" "$@"; }   # no emulator natively
# run_installed: run with the root's /usr/lib/MULTIARCH in the loader's
# search, as the system's ldconfig cache would have it. (qemu's own -E
# LD_LIBRARY_PATH would override the environment's: the last -E wins.)
run_installed() {
  if [ ${#emulator[@]} -gt 0 ]; then
    "${emulator[@]}" -E "LD_LIBRARY_PATH=$libdir:/lib" "$@"
  else
    LD_LIBRARY_PATH=$libdir "$@"
  fi
}
fail() { echo "deb_package: $*" >&2; exit 1; }
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$2/CMakeCache.txt"; }

rm -rf "$work"
mkdir -p "$work"
architecture=$(cache_value CPACK_DEBIAN_PACKAGE_ARCHITECTURE "$build")
[ -n "$architecture" ] || architecture=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$architecture" ] || fail "no Debian architecture in $build/CPackConfig.cmake"
multiarch=$(dpkg-architecture -a"$architecture" -qDEB_HOST_MULTIARCH 2> /dev/null)

if [ "$(cache_value CMAKE_INSTALL_PREFIX "$build")" != /usr ]; then
  # A build for /usr, as Debian builds: its flags for this architecture, and
  # its multiarch libdir (which GNUInstallDirs picks natively only).
  echo "deb_package: building for the prefix /usr ($architecture)"
  (
    eval "$(DEB_HOST_ARCH=$architecture DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh 2> /dev/null)"
    cmake -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" \
      ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} -DHANN_BUILD_TESTS=OFF -DHANN_BUILD_BENCHMARKS=OFF \
      -DCMAKE_C_FLAGS="$CPPFLAGS $CFLAGS" -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" > "$work/configure.log" ||
      { cat "$work/configure.log" >&2; exit 1; }
    cmake --build "$work/build" > "$work/build.log" || { tail -30 "$work/build.log" >&2; exit 1; }
  ) || fail "the /usr build failed"
  build=$work/build
  # Its library as library_exports_and_imports checks a build's, with the
  # hardening that Debian's flags add (on arm64, the stack protector's guard).
  bash "$source/tests/release/check_binaries.sh" "$(cache_value CMAKE_OBJDUMP "$build")" "$build/libhann.so" \
    "$build/hann-smooth" > "$work/check_binaries.log" || { cat "$work/check_binaries.log" >&2; fail "check_binaries.sh"; }
  echo "deb_package: the hardened library's exports and imports: $(tail -n 1 "$work/check_binaries.log")"
fi

# The packages' Maintainer is whoever makes them (HANN_DEB_MAINTAINER, or
# DEBFULLNAME and DEBEMAIL); a test's stand-in, on the reserved .invalid
# domain, where the tester has none.
if [ -z "$(cache_value HANN_DEB_MAINTAINER "$build")" ] && [ -z "${DEBEMAIL:-}" ]; then
  export DEBFULLNAME="hann deb_package test" DEBEMAIL="deb-package-test@hann.invalid"
fi
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" > "$work/cpack.log" ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$work/cpack"/*.deb)
names=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done | sort | tr '\n' ' ')
[ "$names" = "hann-smooth libhann-dev libhann1 " ] || fail "expected hann-smooth, libhann-dev and libhann1, made: $names"
for deb in "${debs[@]}"; do
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$architecture" ] || fail "$(basename "$deb") is not for $architecture"
done
libhann1=$(ls "$work/cpack"/libhann1_*.deb)
control=$(dpkg-deb --ctrl-tarfile "$libhann1" | tar -t | sed 's|^\./||' | grep . | sort | tr '\n' ' ')
[ "$control" = "control md5sums shlibs symbols triggers " ] || fail "libhann1's control files: $control"
[ "$(dpkg-deb --info "$libhann1" shlibs)" = "libhann 1 libhann1 (>= 1.0.0)" ] || fail "libhann1's shlibs"
dpkg-deb --info "$libhann1" symbols | grep -qx ' Hann@Base 1.0.0' || fail "libhann1's symbols lack Hann"
echo "deb_package: made $names"

# initial-upload-closes-no-bugs: the first upload to Debian closes its ITP
# bug, which only an upload can do.
if missing_command lintian; then
  skip_part "no lintian (Debian package lintian): the packages' check"
else
  lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "${debs[@]}" 2>&1 |
    grep -v '^running with root privileges' || true
  lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "${debs[@]}" > /dev/null 2>&1 ||
    fail "lintian finds an error or a warning"
  echo "deb_package: lintian finds no error and no warning"
fi

if [ "$(id -u)" != 0 ]; then
  # Not a missing tool: a packager's build runs as an ordinary user.
  echo "skipped: installing into a clean root with dpkg --root needs root"
  rm -rf "$work"
  exit 77
fi

# A clean root: dpkg's empty database only. The packages' dependencies (the
# C and C++ libraries) are the machine's own, so they are not installed there.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: > "$root/var/lib/dpkg/status"
: > "$root/var/lib/dpkg/available"
dpkg --root="$root" --add-architecture "$architecture"
before=$(cd "$root" && find . | sort)
dpkg --root="$root" --force-depends --force-script-chrootless -i "${debs[@]}" > "$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
libdir=$root/usr/lib/$multiarch
[ -e "$libdir/libhann.so.1" ] && [ ! -e "$root/usr/bin/libhann.so" ] || fail "the library is not in /usr/lib/$multiarch alone"
[ -s "$root/usr/share/man/man1/hann-smooth.1.gz" ] || fail "no man page"

# hann-smooth loads libhann.so.1 through the loader's search, as the
# system's ldconfig cache would find it in /usr/lib/MULTIARCH.
example=$source/examples/eu-stock-markets.csv
run_installed "$root/usr/bin/hann-smooth" --length 14 --column FTSE "$example" > "$work/installed.csv" ||
  fail "the installed hann-smooth failed"
run "$build/hann-smooth" --length 14 --column FTSE "$example" | cmp -s - "$work/installed.csv" ||
  fail "the installed hann-smooth writes other rows than the build's"
echo "deb_package: the installed hann-smooth smoothed $(($(wc -l < "$work/installed.csv") - 1)) rows"

# A program built through the installed hann.pc, as a package that
# build-depends on libhann-dev is: no run path, libhann.so.1 recorded.
flags=$(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 \
  PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 pkg-config --cflags --libs hann)
# shellcheck disable=SC2086
"$cc" -std=c89 -pedantic-errors -Wall -Wextra -Werror -o "$work/consumer" "$source/tests/release/consumer/consumer.c" \
  $flags -lm
dynamic=$(readelf -d "$work/consumer")
! grep -qE '\((RPATH|RUNPATH)\)' <<< "$dynamic" || fail "the pkg-config build has a run path"
grep -q 'Shared library: \[libhann.so.1\]' <<< "$dynamic" || fail "the pkg-config build does not record libhann.so.1"
run_installed "$work/consumer" | sed 's/$/ (pkg-config, installed)/'

dpkg --root="$root" --force-script-chrootless --purge hann-smooth libhann-dev libhann1 > "$work/dpkg-purge.log" 2>&1 ||
  { cat "$work/dpkg-purge.log" >&2; fail "dpkg --purge failed"; }
left=$(comm -13 <(echo "$before") <(cd "$root" && find . | grep -v '^\./var/lib/dpkg' | sort))
[ -z "$left" ] || fail "purged, yet left: $(echo "$left" | tr '\n' ' ')"
echo "deb_package: installed, used and purged, leaving nothing"
rm -rf "$work"
end_skipped_parts
