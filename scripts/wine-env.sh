# Sourced by the scripts: the settings under which the Windows builds run in
# Wine, each build folder with a prefix of its own (as in the toolchain files).
#   hann_wine BUILD_DIR PROGRAM ARGS...
hann_wine() {
  local build=$1
  shift
  env WINEPREFIX="$(realpath "$build")/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wine "$@"
}
# Wine wants a home folder even with its own prefix.
if [ -z "${HOME:-}" ]; then HOME=$(getent passwd "$(id -u)" | cut -d: -f6); export HOME; fi
