#!/usr/bin/env bash
# Runs a Windows program of a build under Wine: the one place that says how.
# Each build folder has a Wine prefix of its own; Wine's own messages, and the
# .NET and HTML engines it would offer to install, are turned off.
#   wine-run.sh BUILD_DIR PROGRAM [ARGS...]
# The toolchain files name this script as CMake's emulator for cross builds.
set -euo pipefail
build=$(realpath "$1")
shift
# Wine wants a home folder even with its own prefix.
if [ -z "${HOME:-}" ]; then HOME=$(getent passwd "$(id -u)" | cut -d: -f6); export HOME; fi
exec env WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wine "$@"
