#!/usr/bin/env bash
# The PE loader's refusals, as hann-smooth --library reports them: one line
# on standard error, exit status 2, nothing on standard output. The DLLs it
# refuses are hann.dll with one field of its headers changed, a MinGW DLL
# that imports from KERNEL32.dll, and files that are no DLL at all.
#   pe_loader_refusals_test.sh HANN_DLL NOT_HANN_LIBRARY IMPORTING_DLL EXAMPLE_CSV -- COMMAND...
set -u
dll=$1 not_hann=$2 importing=$3 example=$4
shift 5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# hann.dll with the bytes at OFFSET replaced (printf escapes).
patched() {
  cp "$dll" "$work/$1"
  printf "$3" | dd of="$work/$1" bs=1 seek=$(($2)) conv=notrunc status=none
  echo "$work/$1"
}
pe=$(od -An -tu4 -j60 -N4 "$dll" | tr -d ' ')
other_machine=$(patched other-machine.dll $((pe + 4)) '\x64\x86')
not_a_dll=$(patched not-a-dll.dll $((pe + 22)) '\x06\x03')
with_tls=$(patched with-tls.dll $((pe + 24 + 96 + 8 * 9)) '\x00\x10\x00\x00\x18\x00\x00\x00')

check() {
  local library=$1 reason=$2 status
  "${command[@]}" --library "$library" --length 3 "$example" > "$work/out" 2> "$work/err"
  status=$?
  local expected="hann-smooth: cannot load $library: $reason"
  if [ "$status" -ne 2 ] || [ -s "$work/out" ] || [ "$(cat "$work/err")" != "$expected" ]; then
    echo "FAIL: --library $library: status $status, stderr:"
    cat "$work/err"
    echo "expected status 2 and: $expected"
    failures=$((failures + 1))
  else
    echo "ok: $expected"
  fi
}
command=("$@")
check "$other_machine" "not a 32-bit Windows DLL (machine 0x8664, not i386)"
check "$not_a_dll" "not a 32-bit Windows DLL (an executable, not a DLL)"
check "$with_tls" "it has thread-local storage (TLS callbacks), which this loader does not run"
check "$importing" "it imports from KERNEL32.dll, and this loader resolves no imports"
check "$not_hann" "not a 32-bit Windows DLL (no MZ header)"
check "$work" "is a directory"
check "$work/missing.dll" "not found"
[ "$failures" -eq 0 ]
