#!/usr/bin/env bash
# hann-smooth on a 10-million-row file, made here: peak memory stays under
# 64 MB for windows up to 100,000 rows and for a long table of 2,000 symbols,
# and every row comes back. The program reports its own peak (the peak
# working set of the Windows process under Wine, the peak resident set on
# Linux); natively /usr/bin/time measures it from outside as well (without it,
# that measure is skipped, as the test then is; under CI=true, failed). The
# 32-bit Windows program must be linked large-address-aware.
#   hann_smooth_memory_test.sh OBJDUMP -- COMMAND...
set -u
objdump=$1
shift 2
smooth=("$@")
program=${smooth[$((${#smooth[@]} - 1))]}
source "$(dirname "${BASH_SOURCE[0]}")/smooth_test_common.sh"
outside=no
if [ "$under_wine" = 0 ] && [ -x /usr/bin/time ]; then
  outside=yes
elif [ "$under_wine" = 0 ]; then
  missing_tool "no /usr/bin/time (Debian package time): the peak measured from outside"
fi
limit_kb=65536
rows=10000000

if "$objdump" -p "$program" | grep -q 'file format pei-i386'; then
  if "$objdump" -p "$program" | grep -qi 'large address aware'; then pass; else fail "$program is not large-address-aware"; fi
fi

# Prices that wander, and a long table of the same rows over 2,000 symbols.
awk -v rows=$rows 'BEGIN { print "day,price"; x = 1000
  for (i = 1; i <= rows; i++) { x += (i * 7919 % 201 - 100) / 100; printf "%d,%.2f\n", i, x } }' > big.csv
awk -F, 'NR == 1 { print "day,symbol,price"; next } { print $1 ",S" ($1 % 2000) "," $2 }' big.csv > long.csv

measure() {  # measure FILE ARGS...
  local file=$1
  shift
  local start=$SECONDS
  if [ "$outside" = no ]; then
    "${smooth[@]}" "$@" --report-peak-memory "$file" 2> err.txt | wc -l > lines.txt
  else
    /usr/bin/time -f 'outside %M' -o outside.txt "${smooth[@]}" "$@" --report-peak-memory "$file" 2> err.txt |
      wc -l > lines.txt
  fi
  local seconds=$((SECONDS - start))
  local own outside_kb=0 shown="not seen under Wine"
  # (Windows ends the line on standard error in CR LF.)
  own=$(tr -d '\r' < err.txt | sed -n 's/^hann-smooth: peak [a-z ]* \([0-9]*\) kB$/\1/p')
  if [ "$outside" = yes ]; then
    outside_kb=$(sed -n 's/^outside //p' outside.txt); shown="$outside_kb kB"
  elif [ "$under_wine" = 0 ]; then
    shown="not measured"
  fi
  echo "$* on $rows rows: peak ${own:-?} kB (own report), $shown (outside), ${seconds} s"
  if [ -n "$own" ] && [ "$own" -gt 0 ] && [ "$own" -lt $limit_kb ] && [ "${outside_kb:-0}" -lt $limit_kb ] &&
     [ "$(cat lines.txt)" = $((rows + 1)) ]; then
    pass
  else
    fail "$*: $(cat err.txt), $(cat lines.txt) lines"
  fi
}
measure big.csv --length 50
measure big.csv --length -1
measure big.csv --length 100000
measure long.csv --length 50 --by symbol

finish
