#!/usr/bin/env bash
# An estimate of the NEON kernel's speed where none can be measured (qemu
# says nothing of it): the inner loops of the NEON kernel's whole block and of
# the scalar loop, as the arm64 preset compiles them, through llvm-mca's
# models of Neoverse N1 and Apple M1. Prints cycles per pass of each loop and
# multiply-adds per cycle; docs/speed.md sets them beside each machine's limit.
#   bash bench/arm64_estimate.sh [LLVM_MCA]    (default llvm-mca-19: Debian's llvm-19)
set -euo pipefail
cd "$(dirname "$0")/.."
mca=${1:-llvm-mca-19}
command -v "$mca" > /dev/null || { echo "arm64_estimate: $mca not found (Debian: llvm-19)" >&2; exit 1; }
cmake --preset arm64 > /dev/null
make -s -C build/arm64/src kernel_neon.s kernel_scalar.s > /dev/null
assembly=build/arm64/src/CMakeFiles/hann_core.dir
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tap loop (from a label to the conditional branch back to it) into
# FILE: of the loops with the most products (PATTERN) per weight broadcast
# (ld1r), the shortest, which is the innermost. Prints its products.
tap_loop() {  # tap_loop ASSEMBLY PATTERN FILE
  awk -v pattern="$2" -v out="$3" '
    /^\.L[0-9]+:/ { label = substr($1, 1, length($1) - 1); start[label] = NR }
    { line[NR] = $0 }
    ($1 == "bne" || $1 == "b.ne") && ($2 in start) {
      products = 0; broadcasts = 0
      for (i = start[$2] + 1; i <= NR; ++i) {
        if (line[i] ~ pattern) ++products
        if (line[i] ~ /ld1r/) ++broadcasts
      }
      score = products / (broadcasts > 0 ? broadcasts : 1)
      if (products > 0 && (score > best || (score == best && NR - start[$2] < last - first))) {
        best = score; most = products; first = start[$2] + 1; last = NR
      }
    }
    END {
      for (i = first; i <= last; ++i) if (line[i] !~ /^[[:space:]]*\./) print line[i] > out
      print most
    }' "$1"
}
neon_products=$(tap_loop "$assembly/kernel_neon.cpp.s" 'fmul[[:space:]]+v[0-9]+\.2d' "$work/neon.s")
scalar_products=$(tap_loop "$assembly/kernel_scalar.cpp.s" 'fmul[[:space:]]+d[0-9]+' "$work/scalar.s")

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
  "$(nproc) cores (the estimate does not depend on them): bash bench/arm64_estimate.sh"
echo
echo "| llvm-mca model | loop | instructions | multiply-adds a pass | cycles a pass | multiply-adds a cycle |"
echo "|---|---|---|---|---|---|"
for cpu in neoverse-n1 apple-m1; do
  for loop in neon scalar; do
    if [ $loop = neon ]; then madds=$((2 * neon_products)); else madds=$scalar_products; fi
    cycles=$("$mca" -mtriple=aarch64-linux-gnu -mcpu=$cpu -iterations=1000 "$work/$loop.s" |
      awk '/^Total Cycles:/ { print $3 }')
    printf '| %s | %s | %d | %d | %.2f | %.2f |\n' "$cpu" "$loop" "$(wc -l < "$work/$loop.s")" "$madds" \
      "$(echo "$cycles / 1000" | bc -l)" "$(echo "$madds * 1000 / $cycles" | bc -l)"
  done
done
echo
echo "$("$mca" --version | grep -i 'LLVM version' | sed 's/^ *//'); aarch64-linux-gnu-g++ $(aarch64-linux-gnu-g++ -dumpfullversion)"
