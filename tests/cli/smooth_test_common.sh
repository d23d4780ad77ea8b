# Sourced by the hann-smooth shell tests once `smooth` holds the command that
# runs the program: whether it runs under Wine or qemu-user (which finds an
# absolute path under its -L folder first, "/" itself among them, so that
# paths from / cannot be resolved there as they are), a work folder that is removed
# on exit (and made the current folder), the pass/fail counters, and what
# tells Wine's failure to start the program from the program's own.
#   ... ; finish   # prints the counts; fails when anything failed, else 77 when any was skipped
under_wine=0 under_qemu=0
case "${smooth[*]}" in *wine-run.sh*) under_wine=1 ;; *qemu-*) under_qemu=1 ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0 passes=0 skips=0
pass() { passes=$((passes + 1)); }
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
# skipped REASON: checks that cannot run here. A run that skipped some and
# failed none ends with status 77, which ctest reports as skipped
# (SKIP_RETURN_CODE), so that a partial run is never taken for a full pass.
skipped() { echo "skipped: $*"; skips=$((skips + 1)); }
# missing_tool REASON: checks that need a tool the machine lacks; skipped,
# but a failure under CI=true, where everything is installed.
missing_tool() {
  if [ "${CI:-}" = true ]; then fail "$* (under CI=true nothing may be missing)"; else skipped "$*"; fi
}
finish() {
  echo "$passes passed, $failures failed, $skips groups skipped"
  [ "$failures" -eq 0 ] || return 1
  [ "$skips" -eq 0 ] || return 77
}

# Under load, Wine's start.exe (which starts a program given by a Unix path)
# at times cannot start it: exit status 1, its "Application could not be
# started, or no application associated with the specified file." and
# "ShellExecuteEx failed: File not found." on standard output (129 bytes),
# nothing on standard error. The program itself exits only 0 or 2. Such a
# run, and only such a run, may be run once more; the rerun is logged.
wine_could_not_start() {  # wine_could_not_start STATUS OUTPUT_FILE
  [ "$under_wine" = 1 ] && [ "$1" = 1 ] && head -c 40 "$2" | grep -q '^Application could not be started'
}

# smooth_to FILE ARGS...: runs the program on ARGS with standard input from
# /dev/null and standard output to FILE, once more where Wine could not start
# it; returns the program's status.
smooth_to() {
  local file=$1
  shift
  "${smooth[@]}" "$@" < /dev/null > "$file"
  local status=$?
  if wine_could_not_start $status "$file"; then
    echo "Wine's start.exe could not start the program; once more: $*" >&3
    "${smooth[@]}" "$@" < /dev/null > "$file"
    status=$?
  fi
  return $status
}
exec 3>&1  # where smooth_to logs a rerun, whatever its caller redirects
