#!/usr/bin/env bash
# The main job: builds the Linux library and both Windows DLLs, then smooths
# the bundled FTSE closes with a 14-day Hann window, natively and with the
# 32-bit DLL, and shows that both give the same numbers. The 32-bit DLL runs
# in hann-smooth.exe under Wine where this machine runs 32-bit code, else in
# the win32-pe preset's hann-smooth (32-bit Linux, loading hann.dll with the
# project's own loader) under qemu-i386; the last lines say which.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh native win32 win64

data=examples/eu-stock-markets.csv
build/native/hann-smooth --length 14 --column FTSE "$data" > build/native/ftse-hann-14.csv
if bash scripts/runs-i386.sh --quiet; then
  way="under Wine"
  bash scripts/wine-run.sh build/win32 build/win32/hann-smooth.exe --length 14 --column FTSE "$data" > build/win32/ftse-hann-14.csv
else
  way="loaded by the project's own PE loader in a 32-bit Linux program under qemu-i386, since this machine runs no 32-bit x86 code"
  bash scripts/build.sh win32-pe
  qemu-i386 build/win32-pe/hann-smooth --length 14 --column FTSE "$data" > build/win32/ftse-hann-14.csv
fi

echo
echo "FTSE closes with a 14-day Hann window (build/native/ftse-hann-14.csv), last rows:"
tail -n 5 build/native/ftse-hann-14.csv
if cmp -s build/native/ftse-hann-14.csv build/win32/ftse-hann-14.csv; then
  echo "The 32-bit Windows DLL, $way, gives the same bytes (build/win32/ftse-hann-14.csv)."
else
  echo "The 32-bit Windows DLL, $way, gives different output:" >&2
  diff build/native/ftse-hann-14.csv build/win32/ftse-hann-14.csv | head >&2
  exit 1
fi
