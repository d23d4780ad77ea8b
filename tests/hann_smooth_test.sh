#!/usr/bin/env bash
# hann-smooth end to end: real prices, the same bytes on every platform, and a
# clear message with exit status 2 for each kind of bad input.
#   hann_smooth_test.sh EXAMPLE_CSV NOT_HANN_LIBRARY -- COMMAND...
# COMMAND runs hann-smooth (under Wine for a Windows build).
set -u
example=$(realpath "$1") not_hann=$(realpath "$2")
shift 3
smooth=("$@")
last=$((${#smooth[@]} - 1))
[ -e "${smooth[$last]}" ] && smooth[$last]=$(realpath "${smooth[$last]}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0 passes=0
pass() { passes=$((passes + 1)); }
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# sha256 of the output for the bundled data: every build must give these bytes.
while read -r hash args; do
  got=$("${smooth[@]}" $args "$example" | sha256sum | cut -c1-64)
  if [ "$got" = "$hash" ]; then pass; else fail "output of $args has sha256 $got, expected $hash"; fi
done <<'HASHES'
f53fb71222e1f570e13bad07fdfdf68f272435e23f42f93dd7398d80164e7744 --length 14 --column FTSE
e27e79602c97a1e8417b1f83a3507e35ce5a6270897c27dc3a558309e2b504cd --length 1 --column DAX
3c689c3d1af45836fef854aceee515356eb0622fcd03155be1f6324bfa8edcfd --length 50 --column SMI
d72e28c501e45f938ecc58134394abb718b111deb8c759aa3e05d93d27dffe57 --length 200 --column CAC
798a8c8295036be6d91f279275ba8b2714a401fe700ed2ea1e0da036042b5d45 --length 400
dbad6d703ac505e90b72e37d80b8a992b257bd0f49d48fd42ebd5abd0bb7ba8e --length 1857
0fb40e113924228630cdcbd3b5a9f2923d9062cec604bf7c4177cf21325910db --length 0 --column DAX
b8772b25865c2076d8d65195eb0c29cdf057b661e489e76cdda12ec0dfd60ab5 --length -5 --column DAX
HASHES

# The rows come back as they were, with a hann column that is empty through
# the warm-up; with a window of one it repeats the price two rows earlier.
"${smooth[@]}" --length 1 --column DAX "$example" > one.csv
if [ "$(cut -d, -f1-5 one.csv)" = "$(cat "$example")" ] && [ "$(head -1 one.csv)" = "day,DAX,SMI,CAC,FTSE,hann" ]; then
  pass; else fail "rows or header changed"; fi
lagged=$(awk -F, 'NR > 1 { price[NR] = $2; if (NR > 3 && $6 != price[NR - 2]) bad++; if (NR <= 3 && $6 != "") bad++ }
                  END { print bad + 0 }' one.csv)
if [ "$lagged" = 0 ]; then pass; else fail "$lagged rows of --length 1 are not the price two rows earlier"; fi

# Standard input, the default column, CRLF line ends and quoted names.
"${smooth[@]}" --length 14 --column FTSE "$example" > file.csv
if "${smooth[@]}" --length 14 < "$example" | cmp -s - file.csv; then pass; else fail "standard input or default column differs"; fi
if "${smooth[@]}" --length 14 - < "$example" | cmp -s - file.csv; then pass; else fail "FILE - differs"; fi
printf '"date","a, b"\r\n1,10\r\n2,20\r\n3,30\r\n4,40\r\n' > crlf.csv
if [ "$("${smooth[@]}" --length 1 --column 'a, b' crlf.csv)" = "$(printf '"date","a, b",hann\n1,10,\n2,20,\n3,30,10\n4,40,20')" ]; then
  pass; else fail "quoted fields or CRLF line ends"; fi

# Bad input: exit status 2, nothing on standard output, and one line on
# standard error that starts with hann-smooth: and says where.
printf 'day,price\n1,10\n2,abc\n3,30\n' > word.csv
printf 'day,price\n1,10\n2\n' > short.csv
printf 'day,price\n1,1e39\n' > huge.csv
: > empty.csv
bad() {  # bad EXPECTED-MESSAGE-PART ARGS...
  local expected=$1
  shift
  "${smooth[@]}" "$@" > out.txt 2> err.txt
  local status=$? lines
  lines=$(wc -l < err.txt)
  if [ "$status" = 2 ] && [ ! -s out.txt ] && [ "$lines" = 1 ] && grep -q '^hann-smooth: ' err.txt &&
     grep -qF -- "$expected" err.txt; then
    pass
  else
    fail "$* gave status $status, $(wc -c < out.txt) bytes of output and: $(cat err.txt) (expected: $expected)"
  fi
}
bad 'cannot open missing.csv' --length 3 missing.csv
bad "$example:1: no column \"XYZ\"" --length 3 --column XYZ "$example"
bad 'word.csv:3: column "price": "abc" is not a number' --length 1 word.csv
bad 'short.csv:3: column "price": missing' --length 1 short.csv
bad 'huge.csv:2: column "price": "1e39" is out of single-precision range' --length 1 huge.csv
bad 'empty.csv: no header row' --length 1 empty.csv
bad '--length must be an integer' --length abc "$example"
bad '--length must be an integer' --length 2.5 "$example"
bad '--length must be an integer' --length 2147483648 "$example"
bad '--length is required' "$example"
bad '--length needs a value' --length
bad 'unknown option --window' --window 3 "$example"
bad 'cannot load' --length 3 --library "$work/nothing-here.so" "$example"
bad 'has no function Hann' --length 3 --library "$not_hann" "$example"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
