#!/usr/bin/env bash
# Runs a Windows program of a build under Wine: the one place that says how.
# Each build folder has a Wine prefix of its own, made quietly before its
# first program runs; Wine's own messages, and the .NET and HTML engines it
# would offer to install, are turned off.
#   wine-run.sh BUILD_DIR PROGRAM [ARGS...]
#   wine-run.sh BUILD_DIR --make-prefix    only make the prefix
#   wine-run.sh BUILD_DIR --rerun-unstarted PROGRAM [ARGS...]
#     for a test program, whose output may wait until it ends: a run that
#     Wine's start.exe could not start at all is run once more, and says so
#     on standard error. Under load start.exe at times fails so: exit status
#     1 and "Application could not be started, or no application associated
#     with the specified file." on standard output, which none of our
#     programs print. Any other failure stands.
# The toolchain files name this script as CMake's emulator for cross builds.
# The loader follows the build and the machine. Where the machine runs
# 32-bit code, Debian's wine script, as ever, for either build. Where it does
# not, a 64-bit build's programs run under wine64 itself (the script would
# take the 32-bit loader whenever that is installed, and it cannot start
# there), and a 32-bit build's cannot run at all: exit status 77, with the
# reason.
set -euo pipefail
build=$(realpath "$1")
shift
here=$(dirname "$0")

# The build's bitness, from the PE header of its DLL (or of the program).
machine_of() {
  local offset
  offset=$(od -An -t u4 -j 60 -N 4 "$1" 2> /dev/null | tr -d ' ') || return 1
  [ -n "$offset" ] && od -An -t x2 -j $((offset + 4)) -N 2 "$1" | tr -d ' '
}
machine=$(machine_of "$build/hann.dll" || true)
if [ -z "$machine" ] && [ -f "${1:-}" ]; then machine=$(machine_of "$1" || true); fi
loader=wine
if ! bash "$here/runs-i386.sh" --quiet; then
  if [ "$machine" != 8664 ]; then
    echo "skipped: this machine runs no 32-bit x86 code, so Wine's 32-bit loader cannot start" \
      "(the 32-bit DLL is tested by the win32-pe preset under qemu-i386)" >&2
    exit 77
  fi
  loader=/usr/lib/wine/wine64
  export WINELOADER=$loader
fi
# Wine wants a home folder even with its own prefix.
if [ -z "${HOME:-}" ]; then HOME=$(getent passwd "$(id -u)" | cut -d: -f6); export HOME; fi
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
# A new prefix announces itself on standard error ("wine: created the
# configuration directory"), which is no output of the program's; one
# process makes it while any others wait.
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$build"
  (
    flock 9
    if [ ! -e "$WINEPREFIX/system.reg" ]; then
      "$loader" wineboot --init > "$build/wineprefix.log" 2>&1 ||
        { cat "$build/wineprefix.log" >&2; exit 1; }
    fi
  ) 9> "$build/wineprefix.lock"
fi
[ "${1:-}" = --make-prefix ] && exit 0
if [ "${1:-}" = --rerun-unstarted ]; then
  shift
  output=$(mktemp)
  trap 'rm -f "$output"' EXIT
  for attempt in first last; do
    status=0
    "$loader" "$@" > "$output" || status=$?
    if [ $attempt = first ] && [ $status = 1 ] && head -c 40 "$output" | grep -q '^Application could not be started'; then
      echo "wine-run: Wine's start.exe could not start $1; once more" >&2
      continue
    fi
    break
  done
  cat "$output"
  exit $status
fi
exec "$loader" "$@"
