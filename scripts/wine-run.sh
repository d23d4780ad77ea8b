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
set -euo pipefail
build=$(realpath "$1")
shift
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
      wine wineboot --init > "$build/wineprefix.log" 2>&1 ||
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
    wine "$@" > "$output" || status=$?
    if [ $attempt = first ] && [ $status = 1 ] && head -c 40 "$output" | grep -q '^Application could not be started'; then
      echo "wine-run: Wine's start.exe could not start $1; once more" >&2
      continue
    fi
    break
  done
  cat "$output"
  exit $status
fi
exec wine "$@"
