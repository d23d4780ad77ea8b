# Sourced by the tests' scripts: what to do when a test needs what the
# machine lacks. The test is skipped with its reason (exit status 77, which
# ctest reports as skipped through the test's SKIP_RETURN_CODE), except under
# CI=true, where everything is installed and a missing tool is a failure.
#   skip_test REASON           ends the test: skipped, or failed under CI=true
#   missing_command COMMAND    true when COMMAND (a name or a path) is not found
#   need COMMAND PACKAGE       skip_test unless COMMAND is found (PACKAGE: Debian's)
#   skip_part REASON           a part of the test cannot run: fails under
#                              CI=true, else noted; `end_skipped_parts` then
#                              ends the test with 77 when any part was skipped
skipped_parts=()
skip_test() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $* (under CI=true nothing the tests need may be missing)" >&2
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}
missing_command() { ! command -v "$1" > /dev/null 2>&1; }
need() {
  if missing_command "$1"; then skip_test "no $1 (Debian package $2)"; fi
}
skip_part() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $* (under CI=true nothing the tests need may be missing)" >&2
    exit 1
  fi
  echo "skipped: $*"
  skipped_parts+=("$*")
}
end_skipped_parts() {
  if [ ${#skipped_parts[@]} -gt 0 ]; then
    printf 'skipped, of this test: %s\n' "${skipped_parts[@]}"
    exit 77
  fi
}
