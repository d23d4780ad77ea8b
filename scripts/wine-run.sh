#!/usr/bin/env bash
# Runs a Windows program of a build under Wine: the one place that says how.
# Each build folder has a Wine prefix of its own, made quietly before its
# first program runs; Wine's own messages, and the .NET and HTML engines it
# would offer to install, are turned off.
#   wine-run.sh BUILD_DIR PROGRAM [ARGS...]
#   wine-run.sh BUILD_DIR --make-prefix    only make the prefix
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
exec wine "$@"
