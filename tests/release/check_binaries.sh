#!/usr/bin/env bash
# Checks the built library as a loader sees it: exactly one export, Hann, under
# its bare name; for Windows, no imports at all in the DLL, only system DLLs in
# the program, and no x87 instruction in the 32-bit DLL.
#   check_binaries.sh OBJDUMP LIBRARY PROGRAM
set -u
objdump=$1 library=$2 program=$3
failures=0 passes=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then passes=$((passes + 1)); else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
same() { [ "$1" = "$2" ] || { echo "  got: [$1]"; echo "  expected: [$2]"; return 1; }; }

case $library in
  *.dll)
    headers=$("$objdump" -p "$library")
    exports=$(printf '%s\n' "$headers" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
      sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p')
    check "hann.dll exports exactly Hann" same "$exports" "Hann"
    imports=$(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p')
    check "hann.dll imports nothing" same "$imports" ""
    program_imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '\n' ' ')
    system_only() {
      local name
      for name in $program_imports; do
        case ${name,,} in
          kernel32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-*.dll|user32.dll|advapi32.dll|shell32.dll) ;;
          *) echo "  $program imports $name"; return 1 ;;
        esac
      done
    }
    check "$(basename "$program") imports only Windows system DLLs" system_only
    if printf '%s\n' "$headers" | grep -q 'file format pei-i386'; then
      x87=$("$objdump" -d --no-show-raw-insn "$library" |
        awk -F'\t' 'NF >= 2 { split($2, word, " "); if (word[1] ~ /^f/) print }')
      check "32-bit hann.dll has no x87 instruction" same "$x87" ""
    fi
    ;;
  *)
    exports=$(nm -D --defined-only "$library" | awk '{ print $3 }')
    check "libhann.so exports exactly Hann" same "$exports" "Hann"
    ;;
esac
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
