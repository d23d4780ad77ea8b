#!/usr/bin/env bash
# The main job: builds the Linux library and both Windows DLLs, then smooths
# the bundled FTSE closes with a 14-day Hann window, natively and with the
# 32-bit DLL under Wine, and shows that both give the same numbers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh native win32 win64

data=examples/eu-stock-markets.csv
build/native/hann-smooth --length 14 --column FTSE "$data" > build/native/ftse-hann-14.csv
bash scripts/wine-run.sh build/win32 build/win32/hann-smooth.exe --length 14 --column FTSE "$data" > build/win32/ftse-hann-14.csv

echo
echo "FTSE closes with a 14-day Hann window (build/native/ftse-hann-14.csv), last rows:"
tail -n 5 build/native/ftse-hann-14.csv
if cmp -s build/native/ftse-hann-14.csv build/win32/ftse-hann-14.csv; then
  echo "The 32-bit Windows DLL under Wine gives the same bytes (build/win32/ftse-hann-14.csv)."
else
  echo "The 32-bit Windows DLL under Wine gives different output:" >&2
  diff build/native/ftse-hann-14.csv build/win32/ftse-hann-14.csv | head >&2
  exit 1
fi
