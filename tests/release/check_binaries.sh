#!/usr/bin/env bash
# Checks the built library as a loader sees it: exactly one export, Hann, under
# its bare name; for Windows, no imports at all in the DLL, only system DLLs in
# the program, and no x87 instruction in the 32-bit DLL; for Linux, glibc's
# record of the processor's features (GLIBC_2.33) as the one thing it takes
# from libc.so.6, its only dependency, on x86-64, and nothing beyond the C
# library of glibc's first AArch64 release on 64-bit ARM (and, in a hardened
# build, the stack protector's guard from the dynamic loader), where no
# instruction fuses a multiply with an add. No instruction fuses a multiply
# with an add on x86 either (AVX-512F has them; -ffp-contract=off keeps them
# out). The processor is asked with cpuid only in the fallback for systems
# that record nothing, and never on Linux; and no function but the kernels
# of an instruction set beyond the baseline (AVX2, AVX-512F) has a
# VEX- or EVEX-encoded instruction, so that no such code can run where the
# processor has only SSE2.
#   check_binaries.sh OBJDUMP LIBRARY PROGRAM
set -u
objdump=$1 library=$2 program=$3
failures=0 passes=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then passes=$((passes + 1)); else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
same() { [ "$1" = "$2" ] || { echo "  got: [$1]"; echo "  expected: [$2]"; return 1; }; }
# What the library takes from the C library, less what a hardened build (a
# distribution's flags) adds by itself: the stack protector's
# __stack_chk_fail and __stack_chk_guard, and _FORTIFY_SOURCE's checked
# copies of the C library's functions, __*_chk. Anything else stays.
c_library_imports() {
  nm -D --undefined-only "$library" | awk '$1 == "U" { print $2 }' |
    grep -v -E '^(__stack_chk_fail|__stack_chk_guard|__[a-z0-9_]+_chk)@' || true
}
# The symbols the library takes from the shared object $1: those whose
# version index is one of the versions its version needs name for that file.
imports_from() {
  local versions
  versions=$(readelf -VW "$library" | awk -v file="$1" '
    $2 == "Version:" && $4 == "File:" { current = ($5 == file) }
    current && $2 == "Name:" { printf " %s ", $NF }')
  readelf --dyn-syms -W "$library" | awk -v versions="$versions" '
    $7 == "UND" && $8 ~ /@/ { version = $9; gsub(/[()]/, "", version)
      if (index(versions, " " version " ")) { name = $8; sub(/@.*/, "", name); print name } }' | sort
}
# The functions in which an instruction whose mnemonic matches $1 appears, one a line.
functions_with() {
  "$objdump" -d --no-show-raw-insn "$library" |
    awk -F'\t' -v pattern="^($1)\$" '/^[0-9a-f]+ <.*>:$/ { name = $0; sub(/^[^<]*</, "", name); sub(/>:$/, "", name) }
      NF >= 2 { split($2, word, " "); if (word[1] ~ pattern) print name }' | sort -u
}

# Names of functions with a VEX- or EVEX-encoded instruction (AT&T mnemonics
# v...) that are not kernels of a wider instruction set: every function
# compiled for one bears its name, as NameOf in src/kernels.h gives it, in
# its own or its namespace's.
names=$(sed -n '/constexpr std::string_view NameOf(InstructionSet/,/^}/p' "$(dirname "$0")/../../src/kernels.h" |
  sed -n 's/.*return "\([a-z0-9_]\{1,\}\)";.*/\1/p' | sort -u | paste -s -d '|' -)
check "NameOf names the wider instruction sets" [ -n "$names" ]
check "only the kernels of $names have VEX or EVEX instructions" same \
  "$(functions_with 'v[a-z0-9]+' | grep -v -i -E "${names:-none}")" ""
# -ffp-contract=off: each product is rounded before it is added.
check "no instruction fuses a multiply with an add" same \
  "$(functions_with 'v?f(n?m(add|sub)|madd|msub|nmadd|nmsub|mla|mls)[a-z0-9]*')" ""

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
    check "hann.dll asks cpuid only in its fallback" same "$(functions_with cpuid | sed -E 's/^_+//')" \
      "ZN4hann16ProcessorByCpuidEv"
    if printf '%s\n' "$headers" | grep -q 'file format pei-i386'; then
      x87=$("$objdump" -d --no-show-raw-insn "$library" |
        awk -F'\t' 'NF >= 2 { split($2, word, " "); if (word[1] ~ /^f/) print }')
      check "32-bit hann.dll has no x87 instruction" same "$x87" ""
    fi
    ;;
  *)
    exports=$(nm -D --defined-only "$library" | awk '{ print $3 }')
    check "libhann.so exports exactly Hann" same "$exports" "Hann"
    check "libhann.so never asks cpuid" same "$(functions_with cpuid)" ""
    headers=$("$objdump" -p "$library")
    if "$objdump" -f "$library" | grep -q 'architecture: aarch64'; then
      beyond=$(printf '%s\n' "$headers" | awk '$1 == "NEEDED" && $2 != "libc.so.6" { print $2 }')
      # On AArch64 the stack protector's guard, __stack_chk_guard, is the
      # dynamic loader's: a hardened build needs ld-linux-aarch64.so.1 for
      # it, and may take nothing else from there.
      if [ "$beyond" = ld-linux-aarch64.so.1 ]; then
        check "libhann.so takes only the stack protector's guard from ld-linux-aarch64.so.1" same \
          "$(imports_from ld-linux-aarch64.so.1)" "__stack_chk_guard"
      else
        check "libhann.so depends on nothing beyond libc.so.6 (and the loader, for the stack protector)" same \
          "$beyond" ""
      fi
      check "libhann.so takes nothing from the C library (beyond hardening's)" same "$(c_library_imports)" ""
      newest=$(printf '%s\n' "$headers" | grep -o 'GLIBC_[0-9.]*' | sort -V | tail -n 1)
      check "libhann.so needs no glibc newer than 2.17" same "$(printf '%s\n' "$newest" GLIBC_2.17 | sort -V | tail -n 1)" \
        "GLIBC_2.17"
    # A sanitized build also links the sanitizers' runtimes.
    elif ! printf '%s\n' "$headers" | grep -q 'NEEDED.*libasan'; then
      check "libhann.so depends on libc.so.6 only" same \
        "$(printf '%s\n' "$headers" | awk '$1 == "NEEDED" { print $2 }')" "libc.so.6"
      # Weak references are the C runtime's start files', which need not be there.
      check "libhann.so takes only glibc's record of the processor from libc.so.6 (beyond hardening's)" same \
        "$(c_library_imports)" "__x86_get_cpuid_feature_leaf@GLIBC_2.33"
      newest=$(printf '%s\n' "$headers" | grep -o 'GLIBC_[0-9.]*' | sort -V | tail -n 1)
      check "libhann.so needs glibc 2.33, no newer" same "$newest" "GLIBC_2.33"
    fi
    ;;
esac
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
