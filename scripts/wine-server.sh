#!/usr/bin/env bash
# Starts or stops the one wineserver of a build's Wine prefix, which the test
# run keeps up from its first Windows program to its last (the wine_server_*
# ctest fixture): a program that connects just as a wineserver exits after
# its last client fails with "recvmsg: Connection reset by peer".
#   wine-server.sh BUILD_DIR start|stop
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$0")
export WINEPREFIX="$build/wineprefix"
case $2 in
  start)
    bash "$here/wine-run.sh" "$build" --make-prefix
    # Whatever server is left (from listing the tests, or a run that was
    # stopped) goes first, so that the one that stays is persistent.
    wineserver -k 2> /dev/null || true
    wineserver -w
    # The server and the services that the first program starts stay up, so
    # none of them may hold a test's output open: ctest would wait for it.
    wineserver -p < /dev/null > /dev/null 2>&1
    bash "$here/wine-run.sh" "$build" cmd /c exit < /dev/null > /dev/null 2>&1
    ;;
  stop)
    wineserver -k 2> /dev/null || true
    wineserver -w
    ;;
  *) echo "usage: wine-server.sh BUILD_DIR start|stop" >&2; exit 2 ;;
esac
