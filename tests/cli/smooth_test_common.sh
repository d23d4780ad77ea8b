# Sourced by the hann-smooth shell tests once `smooth` holds the command that
# runs the program: whether it runs under Wine, a work folder that is removed
# on exit (and made the current folder), and the pass/fail counters.
#   ... ; finish   # prints the counts; fails when anything failed
under_wine=0
case "${smooth[*]}" in *wine-run.sh*) under_wine=1 ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0 passes=0
pass() { passes=$((passes + 1)); }
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
finish() {
  echo "$passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
