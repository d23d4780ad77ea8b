#!/usr/bin/env bash
# Prints the number of the core that was least busy over the next second
# (from /proc/stat), or HANN_BENCH_CPU where it is set: the core that
# bench/run.sh and scripts/fuzz.sh pin their timing runs to.
#   bash bench/least_busy_cpu.sh
set -euo pipefail
if [ -n "${HANN_BENCH_CPU:-}" ]; then echo "$HANN_BENCH_CPU"; exit 0; fi
sample() { awk '$1 ~ /^cpu[0-9]+$/ { busy = $2 + $3 + $4 + $7 + $8; print substr($1, 4), busy, busy + $5 + $6 }' /proc/stat; }
before=$(sample)
sleep 1
after=$(sample)
# The busy share of each core over the second; the least, the highest-numbered on a tie.
join <(printf '%s\n' "$before" | sort -k1,1) <(printf '%s\n' "$after" | sort -k1,1) |
  awk '{ total = $5 - $3; share = total > 0 ? ($4 - $2) / total : 1; print share, $1 }' |
  sort -k1,1g -k2,2nr | head -n 1 | awk '{ print $2 }'
