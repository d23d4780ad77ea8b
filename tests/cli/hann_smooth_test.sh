#!/usr/bin/env bash
# hann-smooth end to end: real prices, the same bytes on every platform and
# for every chunk size, long tables with --by, the number syntax, --output,
# and a clear message with exit status 2 for each kind of bad input.
#   hann_smooth_test.sh EXAMPLE_CSV NOT_HANN_LIBRARY DOCS_PAGE -- COMMAND...
# COMMAND runs hann-smooth (under Wine for a Windows build); DOCS_PAGE is
# docs/hann-smooth.md, whose copy of --help must be the program's. From the
# environment: HANN_VERSION, the version the program must print, and
# HANN_SANITIZED=1 for a sanitizer build (no out-of-memory case there).
set -u
example=$(realpath "$1") not_hann=$(realpath "$2") docs=$(realpath "$3")
shift 4
smooth=("$@")
last=$((${#smooth[@]} - 1))
[ -e "${smooth[$last]}" ] && smooth[$last]=$(realpath "${smooth[$last]}")
source "$(dirname "${BASH_SOURCE[0]}")/smooth_test_common.sh"

# sha256 of the output for the bundled data: every build must give these
# bytes, whether the file goes through in one chunk or in many.
while read -r hash args; do
  for chunk in "" "--chunk-rows 1" "--chunk-rows 7" "--chunk-rows 400"; do
    smooth_to hashed.csv $args $chunk "$example"
    status=$?
    got=$(sha256sum < hashed.csv | cut -c1-64)
    if [ "$status" = 0 ] && [ "$got" = "$hash" ]; then pass; else
      fail "output of $args $chunk (exit status $status, $(wc -c < hashed.csv) bytes) has sha256 $got, expected $hash"
    fi
  done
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

# Standard input, the default column, line ends, quoted names, a byte-order mark.
"${smooth[@]}" --length 14 --column FTSE "$example" > file.csv
if "${smooth[@]}" --length 14 < "$example" | cmp -s - file.csv; then pass; else fail "standard input or default column differs"; fi
if "${smooth[@]}" --length 14 - < "$example" | cmp -s - file.csv; then pass; else fail "FILE - differs"; fi
# Every output line ends in LF, whatever the input's line ends; line breaks
# inside a quoted field stay as they were.
expected=$(printf '"date","a, b",hann\n1,10,\n2,20,\n3,30,10\n"4\r\nx",40,20')
while read -r name bytes; do
  printf "$bytes" > "$name.csv"
  got=$("${smooth[@]}" --length 1 --column 'a, b' "$name.csv")
  if [ "$got" = "$expected" ]; then pass; else fail "$name: got $(printf '%s' "$got" | od -c | head -3)"; fi
done <<'FORMS'
crlf "date","a, b"\r\n1,10\r\n2,20\r\n3,30\r\n"4\r\nx",40\r\n
bare-cr "date","a, b"\r1,10\r2,20\r3,30\r"4\r\nx",40\r
mixed "date","a, b"\n1,10\r2,20\r\n3,30\n"4\r\nx",40
no-final-end "date","a, b"\n1,10\n2,20\n\n\n3,30\n"4\r\nx",40
byte-order-mark \xef\xbb\xbf"date","a, b"\n1,10\n2,20\n3,30\n"4\r\nx",40\n
FORMS
# --output-column names the new column, in quotes where CSV needs them.
printf 'k,hann\na,1\n' > named.csv
for name in smooth 'a, b' 'say "hi"'; do
  got=$("${smooth[@]}" --length 1 --output-column "$name" --by k --column hann named.csv 2>&1 | head -1)
  quoted=$name
  case $name in *[,\"]*) quoted=\"${name//\"/\"\"}\" ;; esac
  if [ "$got" = "k,hann,$quoted" ]; then pass; else fail "--output-column $name: header $got"; fi
done
printf 'x,y\r\n' > header-only.csv
if [ "$("${smooth[@]}" --length 3 header-only.csv)" = "x,y,hann" ]; then pass; else fail "a header without rows"; fi
printf '\xef\xbb\xbfx,y\n1,5\n2,6\n3,7\n' > mark.csv
if [ "$("${smooth[@]}" --length 1 --column x mark.csv)" = "$(printf 'x,y,hann\n1,5,\n2,6,\n3,7,1')" ]; then
  pass; else fail "--column x after a byte-order mark"; fi

# The number syntax: each cell is read as the nearest single-precision value,
# which --length 1 prints two rows later.
accepted=(1.5 ' +2 ' -0 .5 5. 1e3 1E+3 2.5e-3 1e-40 7.1e-46 7e-46 1e-50 -1e-50 3.4028235677e38
          -3.4028235677e38 0e999999999 1e-99999999999999 nan NaN -nan inf +Infinity -INF '"1.25"'
          1.00000005960464477539062500000001 0.1)
read_as=(1.5 2 0 0.5 5 1000 1000 0.0025 1e-40 1e-45 0 0 0 3.4028235e+38
         -3.4028235e+38 0 0 nan nan -nan inf inf -inf 1.25
         1.0000001 0.1)
{ echo v; printf '%s\n' "${accepted[@]}" 0 0; } > accepted.csv
mapfile -t got < <("${smooth[@]}" --length 1 accepted.csv | awk -F, 'NR > 3 { print $2 }')
for i in "${!accepted[@]}"; do
  if [ "${got[$i]:-}" = "${read_as[$i]}" ]; then pass; else fail "cell [${accepted[$i]}] read as [${got[$i]:-}], expected [${read_as[$i]}]"; fi
done

"${smooth[@]}" --version > version.txt 2>&1
if [ "$(cat version.txt)" = "hann-smooth ${HANN_VERSION:-?}" ]; then pass; else fail "--version printed $(cat version.txt)"; fi

# The docs show --help as the program prints it.
"${smooth[@]}" --help > help.txt
awk '/^<!-- the output of hann-smooth --help/ { getline; inside = 1; next } inside && /^```$/ { exit } inside' \
  "$docs" > docs-help.txt
if [ -s help.txt ] && cmp -s help.txt docs-help.txt; then
  pass; else fail "the copy of --help in $docs differs: $(diff docs-help.txt help.txt | head -5)"; fi

# --by: each symbol of a long table is a series of its own, bit for bit what
# its column alone gives, however its rows are spread over the file and the
# chunks.
awk -F, 'NR == 1 { for (i = 2; i <= NF; i++) name[i] = $i; print "day,symbol,price"; next }
         { for (i = 2; i <= NF; i++) print $1 "," name[i] "," $i }' "$example" > long.csv
awk -F, 'NR == 1 || $2 != "SMI"' long.csv > without-smi.csv
{ head -1 long.csv; tail -n +2 long.csv | sort -t, -k2,2 -s; } > sorted.csv
{ head -1 long.csv; tail -n +2 long.csv | tac; } > reversed.csv
{ head -1 "$example"; tail -n +2 "$example" | tac; } > reversed-example.csv
check_by() {  # check_by TABLE EXAMPLE ARGS...: each symbol's hann column equals its column's
  local table=$1 prices=$2
  shift 2
  smooth_to by.csv --by symbol --column price "$@" "$table" || { fail "--by $* $table failed"; return; }
  local symbol differences=0 status
  for symbol in DAX SMI CAC FTSE; do
    [ "$table" = without-smi.csv ] && [ $symbol = SMI ] && continue
    smooth_to alone.csv --column $symbol "$@" "$prices"
    status=$?
    awk -F, 'NR > 1 { print $NF }' alone.csv > alone.txt
    if [ $status != 0 ] || ! awk -F, -v s=$symbol '$2 == s { print $4 }' by.csv | cmp -s - alone.txt; then
      differences=$((differences + 1))
      echo "$symbol alone: status $status, $(wc -c < alone.csv) bytes"
    fi
  done
  if [ "$differences" = 0 ] && [ "$(wc -l < by.csv)" = "$(wc -l < "$table")" ] &&
     [ "$(cut -d, -f1-3 by.csv)" = "$(cat "$table")" ]; then
    pass; else fail "--by $* on $table: $differences symbols differ from their columns, or rows changed"; fi
}
check_by long.csv "$example" --length 14
check_by long.csv "$example" --length 400 --chunk-rows 5
check_by long.csv "$example" --length 0 --chunk-rows 3
check_by long.csv "$example" --length -2
check_by without-smi.csv "$example" --length 50 --chunk-rows 1000
check_by sorted.csv "$example" --length 14 --chunk-rows 100
check_by reversed.csv reversed-example.csv --length 200
# A NaN in one series stays in it; a key of one row is a series of one.
printf 'k,v\na,1\nb,5\na,nan\nb,6\na,3\nb,7\na,4\nb,8\nc,9\n' > nan.csv
if [ "$("${smooth[@]}" --by k --length 1 nan.csv | cut -d, -f3)" = "$(printf 'hann\n\n\n\n\n1\n5\nnan\n6\n')" ]; then
  pass; else fail "--by: NaN spread to another series, or a key of one row"; fi
if [ "$("${smooth[@]}" --by k --length -1 nan.csv | cut -d, -f3 | sort -u | tr '\n' ' ')" = "0 hann " ]; then
  pass; else fail "--by with a negative length"; fi

# --missing skip: at each row with a value, the bits of the same file without
# the missing rows; an empty cell at a missing row. Every spelling of a
# missing value, in one series and per key, in any chunks.
awk -F, 'NR == 1 { print; next }
         { m = NR % 7; if (m == 3) $5 = ""; else if (m == 5) $5 = "NA"; else if (NR % 11 == 0) $5 = "null";
           else if (NR % 13 == 0) $5 = " n/a "; else if (NR % 17 == 0) $5 = "-"; else if (NR % 19 == 0) $5 = "NaN";
           print }' OFS=, "$example" > holes.csv
awk -F, 'NR == 1 || ($5 != "" && $5 != "NA" && $5 != "null" && $5 != " n/a " && $5 != "-" && $5 != "NaN")' holes.csv > no-holes.csv
for args in "--length 14" "--length 50 --chunk-rows 7" "--length 1 --chunk-rows 1" "--length 0" "--length -3"; do
  smooth_to skipped.csv $args --column FTSE --missing skip holes.csv
  status=$?
  smooth_to whole.csv $args --column FTSE no-holes.csv
  awk -F, 'NR == 1 || ($5 != "" && $5 != "NA" && $5 != "null" && $5 != " n/a " && $5 != "-" && $5 != "NaN")' skipped.csv > kept.txt
  gaps=$(awk -F, 'NR > 1 && ($5 == "" || $5 == "NA" || $5 == "null" || $5 == " n/a " || $5 == "-" || $5 == "NaN") && $6 != ""' skipped.csv | wc -l)
  if [ $status = 0 ] && cmp -s kept.txt whole.csv && [ "$gaps" = 0 ] && [ "$(wc -l < skipped.csv)" = "$(wc -l < holes.csv)" ]; then
    pass; else fail "--missing skip $args: status $status, $gaps missing rows with a value, or the rows with values differ"; fi
done
awk -F, 'NR == 1 { print "day,symbol,price"; next } { print $1 ",FTSE," $5; print $1 ",DAX," $2 }' holes.csv > long-holes.csv
smooth_to skipped.csv --length 20 --chunk-rows 9 --by symbol --missing skip long-holes.csv
awk -F, '$2 == "FTSE" { print $4 }' skipped.csv | grep -v '^$' > ftse-skipped.txt
awk -F, 'NR > 1 && $6 != "" { print $6 }' "$(smooth_to w.csv --length 20 --column FTSE no-holes.csv; echo w.csv)" > ftse-whole.txt
awk -F, 'NR > 1 { print $NF }' "$(smooth_to d.csv --length 20 --column DAX "$example"; echo d.csv)" > dax.txt
if cmp -s ftse-skipped.txt ftse-whole.txt && awk -F, '$2 == "DAX" { print $4 }' skipped.csv | cmp -s - dax.txt; then
  pass; else fail "--missing skip with --by: a key's values differ from its file without the missing rows"; fi
# --missing nan reads each of them as NaN, as a nan cell is read.
sed -E '2,$ s/,(|NA|null| n\/a |-|NaN)$/,nan/' holes.csv | sed 's/,NaN$/,nan/' > as-nan.csv
smooth_to nan-mode.csv --length 14 --column FTSE --missing nan holes.csv
smooth_to nan-cells.csv --length 14 --column FTSE as-nan.csv
if [ "$(cut -d, -f6 nan-mode.csv)" = "$(cut -d, -f6 nan-cells.csv)" ] && grep -q ',nan$' nan-mode.csv; then
  pass; else fail "--missing nan"; fi
# In refuse, the default, a missing value is refused with a hint; NaN stays a value.
printf 'day,price\n1,10\n2,\n' > blank-cell.csv
printf 'day,price\n1,10\n2,NaN\n3,30\n' > nan-cell.csv
if [ "$("${smooth[@]}" --length 0 nan-cell.csv | cut -d, -f3 | tr '\n' ' ')" = "hann  0 0 " ]; then
  pass; else fail "NaN is no longer a value without --missing"; fi

# --time: rows that run oldest first (each series' own with --by) go through
# with the bytes they give without it; a row earlier than the one before is
# refused, naming both. Times with a zone compare as the instants they name.
{ echo "Date,Close"; seq 1 40 | awk '{ printf "2024-%02d-%02d,%d\n", int(($1 - 1) / 28) + 1, ($1 - 1) % 28 + 1, $1 }'; } > dated.csv
if [ "$("${smooth[@]}" --length 3 --time Date dated.csv)" = "$("${smooth[@]}" --length 3 dated.csv)" ]; then
  pass; else fail "--time on an ascending file changed its bytes"; fi
while read -r expected cells; do
  { echo "t,v"; for cell in $cells; do echo "$cell,1"; done; } > times.csv
  "${smooth[@]}" --length 1 --time t times.csv > /dev/null 2> err.txt
  status=$?
  if { [ "$expected" = ok ] && [ $status = 0 ]; } || { [ "$expected" != ok ] && [ $status = 2 ] && grep -qF "times.csv:${expected//_/ }" err.txt; }; then
    pass; else fail "--time over $cells: status $status, $(cat err.txt) (expected $expected)"; fi
done <<'TIMES'
ok 2024-03-04 2024-03-04 2024-03-05T00:00 2024-03-05T09:30:00 2024-03-05T09:30:00.5 2024-03-05T09:31:00Z
ok 2024-03-04T10:00:00+01:00 2024-03-04T09:30:00Z 2024-03-04T06:00:00-04:00 2024-03-04T10:00:00+0000
ok 1709548200 1709548200.25 1709548201 2024-03-05
ok -1.5 -1 0 1970-01-01T00:00:01
3:_column_"t":_"2024-03-04"_is_earlier_than_"2024-03-05"_on_line_2 2024-03-05 2024-03-04
3:_column_"t":_"2024-03-04T09:30:00Z"_is_earlier 2024-03-04T10:00:00+00:29 2024-03-04T09:30:00Z
4:_column_"t":_"1709548199"_is_earlier_than_"2024-03-04T10:30:00Z" 1709548200 2024-03-04T10:30:00Z 1709548199
2:_column_"t":_"04/03/2024"_is_not_a_time:_D/M/YYYY_or_M/D/YYYY?_(--dates_dmy_or_mdy_says_which) 04/03/2024
2:_column_"t":_"2024-02-30"_is_not_a_time 2024-02-30
2:_column_"t":_"2024-03-04T25:00"_is_not_a_time 2024-03-04T25:00
2:_column_"t":_"2024-03-04T09:30+5"_is_not_a_time 2024-03-04T09:30+5
2:_column_"t":_"1e9"_is_not_a_time 1e9
TIMES
# The table of time cells that the page reads too: a cell and its instant
# written in ISO form are not earlier than each other either way round.
while IFS=$'\t' read -r cell order instant; do
  case "$cell" in '#'*|'') continue ;; esac
  dates=(); [ "$order" != - ] && dates=(--dates "$order")
  if [ "$instant" = - ]; then
    printf 't,v\n"%s",1\n' "$cell" > cell.csv
    if "${smooth[@]}" --length 1 --time t "${dates[@]}" cell.csv > /dev/null 2> err.txt || ! grep -q 'is not a time' err.txt; then
      fail "--time read \"$cell\" ($order): $(cat err.txt)"; else pass; fi
    continue
  fi
  printf 't,v\n"%s",1\n"%s",2\n' "$cell" "$instant" > cell.csv
  printf 't,v\n"%s",1\n"%s",2\n' "$instant" "$cell" > cell-after.csv
  if "${smooth[@]}" --length 1 --time t "${dates[@]}" cell.csv > /dev/null 2> err.txt &&
     "${smooth[@]}" --length 1 --time t "${dates[@]}" cell-after.csv > /dev/null 2>> err.txt; then
    pass; else fail "--time: \"$cell\" ($order) is not $instant: $(cat err.txt)"; fi
done < "$(dirname "${BASH_SOURCE[0]}")/../data/time-cells.tsv"
# A Time column after the Date column gives the time of its day; the hour a
# local clock repeats when it goes back is read in file order, once; another
# step back of an hour names the clock change it could be.
printf 'Date,Time,v\n03/07/2024,09:30,1\n03/07/2024,09:31,2\n03/07/2024,09:29,3\n' > date-time.csv
"${smooth[@]}" --length 1 --time Date --dates mdy date-time.csv > /dev/null 2> err.txt
if grep -qF 'date-time.csv:4: column "Date" and "Time": "03/07/2024 09:29" is earlier than "03/07/2024 09:31" on line 3: rows must' err.txt; then
  pass; else fail "--time with a Time column: $(cat err.txt)"; fi
while read -r expected cells; do
  { echo "t,v"; for cell in $cells; do echo "${cell/_/ },1"; done; } > clock.csv
  "${smooth[@]}" --length 1 --time t clock.csv > /dev/null 2> err.txt
  status=$?
  if { [ "$expected" = ok ] && [ $status = 0 ]; } || { [ "$expected" != ok ] && [ $status = 2 ] && grep -qF "${expected//_/ }" err.txt; }; then
    pass; else fail "--time over $cells: status $status, $(cat err.txt) (expected $expected)"; fi
done <<'CLOCK'
ok 2024-10-27_02:30 2024-10-27_02:55 2024-10-27_02:00 2024-10-27_02:30 2024-10-27_03:00
ok 2024-11-03_01:55 2024-11-03_01:00 2024-11-03_01:55 2024-11-04_01:00 2025-11-02_01:50 2025-11-02_01:10
clock.csv:5:_column_"t":_"2024-11-03_01:00"_is_earlier_than_"2024-11-03_01:30"_on_line_4_(the_clock_went_back_an_hour_on_line_3_already 2024-11-03_01:55 2024-11-03_01:10 2024-11-03_01:30 2024-11-03_01:00
clock.csv:3:_column_"t":_"2024-11-03_13:00"_is_earlier_than_"2024-11-03_13:55"_on_line_2_(a_local_clock_going_back_an_hour 2024-11-03_13:55 2024-11-03_13:00
clock.csv:3:_column_"t":_"2024-11-03T01:00Z"_is_earlier_than_"2024-11-03T01:55Z"_on_line_2:_rows 2024-11-03T01:55Z 2024-11-03T01:00Z
CLOCK
printf 'day,symbol,v\n2024-01-02,A,1\n2024-01-01,B,2\n2024-01-03,A,3\n2024-01-02,B,4\n2024-01-01,A,5\n' > by-time.csv
"${smooth[@]}" --length 1 --by symbol --time day by-time.csv > /dev/null 2> err.txt
if grep -qF 'by-time.csv:6: column "day": "2024-01-01" is earlier than "2024-01-03" on line 4, the row before of its key: rows must run oldest first (reverse a newest-first file with tac' err.txt; then
  pass; else fail "--time with --by: $(cat err.txt)"; fi

# --thousands: digits grouped in threes, and a currency sign, where it is
# given; anything else refused, with the hint that names the option.
while read -r expected options cell; do
  [ "$options" = - ] && options=""
  options=${options//__/ } expected=${expected//_/ }
  printf 'd;c\n1;%s\n2;1\n3;2\n' "$cell" > grouped.csv
  got=$("${smooth[@]}" --length 1 --delimiter ';' $options grouped.csv 2>&1 | tail -1)
  if [ "$got" = "$expected" ] || { [ "${expected#hint:}" != "$expected" ] && [[ "$got" == *"${expected#hint:}"* ]]; }; then
    pass; else fail "--thousands over $cell ($options): $got (expected $expected)"; fi
done <<'GROUPED'
3;2;3516.1 --thousands=, 3,516.10
3;2;1234567 --thousands=, 1,234,567
3;2;-1200.5 --thousands=, -$1,200.50
3;2;-1200.5 --thousands=, $-1,200.50
3;2;1000 --thousands=, £1,000
3;2;15.5 --thousands=, €15.50
3;2;15472,71 --thousands=.__--decimal=, 15.472,71
3;2;999 --thousands=, 999
hint:"35,16.10"_is_not_a_number --thousands=, 35,16.10
hint:"1,2345"_is_not_a_number --thousands=, 1,2345
hint:"1,234,56"_is_not_a_number --thousands=, 1,234,56
hint:"$$1"_is_not_a_number --thousands=, $$1
hint:"3,516.10"_is_not_a_number_(--thousands_,_reads_it) - 3,516.10
hint:"$179.74"_is_not_a_number_(--thousands_,_reads_it) - $179.74
hint:"15.472,71"_is_not_a_number_(--thousands_._reads_it) --decimal=, 15.472,71
hint:"1,5"_is_not_a_number_(--decimal_,_reads_it) - 1,5
GROUPED
if ! "${smooth[@]}" --length 1 --thousands . "$example" 2>&1 >/dev/null | grep -qF -- '--thousands . is the decimal mark'; then
  fail "--thousands . with the decimal point"; else pass; fi

# --delimiter and --decimal: a semicolon file with decimal commas gives the
# bits of the same prices written with commas and points, in its own syntax.
tr ',.' ';,' < "$example" > semicolons.csv
tr ',' '\t' < "$example" > tabs.csv
smooth_to commas.csv --length 14 --column FTSE "$example"
smooth_to semis.csv --length 14 --column FTSE --delimiter ';' --decimal , semicolons.csv
smooth_to tabbed.csv --length 14 --column FTSE --delimiter tab tabs.csv
if [ "$(tr ';,' ',.' < semis.csv)" = "$(cat commas.csv)" ] && [ "$(tr '\t' , < tabbed.csv)" = "$(cat commas.csv)" ] &&
   "${smooth[@]}" --length 14 --column FTSE --delimiter "$(printf '\t')" tabs.csv | cmp -s - tabbed.csv; then
  pass; else fail "--delimiter ';' --decimal , or --delimiter tab: $(diff <(tr ';,' ',.' < semis.csv) commas.csv | head -3)"; fi
printf 'day;price;"a;b"\n1;2;3\n' > quoted-semi.csv
if [ "$("${smooth[@]}" --length 1 --column price --delimiter ';' --output-column 'x;y' quoted-semi.csv | head -1)" = 'day;price;"a;b";"x;y"' ]; then
  pass; else fail "a name with the delimiter in it"; fi

# --output: the file appears whole on success and nothing changes on failure.
"${smooth[@]}" --length 14 --column FTSE -o out.csv "$example" > stdout.txt
if cmp -s out.csv file.csv && [ ! -s stdout.txt ]; then pass; else fail "-o out.csv differs from standard output"; fi
"${smooth[@]}" --length 14 --column FTSE --output=out2.csv "$example"
if cmp -s out2.csv file.csv; then pass; else fail "--output=out2.csv"; fi
# A FIFO or a device (below) has no atomic replace: it is written straight through.
mkfifo fifo
timeout 20 cat fifo > from-fifo.csv &
"${smooth[@]}" --length 14 --column FTSE -o fifo "$example"
wait $!
if [ -p fifo ] && cmp -s from-fifo.csv file.csv; then pass; else fail "-o fifo: not written through it, or replaced"; fi

# A symbolic link is followed, also from a link in another folder: the file
# it names is replaced in its own folder, and the links stay.
mkdir linked
ln -s linked/again.csv link.csv
ln -s target.csv linked/again.csv
echo old > linked/target.csv
"${smooth[@]}" --length 14 --column FTSE -o link.csv "$example"
if [ -L link.csv ] && [ -L linked/again.csv ] && cmp -s linked/target.csv file.csv && [ "$(ls linked | wc -l)" = 2 ]; then
  pass; else fail "-o through links: $(ls -l link.csv linked)"; fi
# A link to standard output, as /dev/stdout is, writes it, whether it is a
# pipe or a file. (Under Wine /dev/stdout would be the wineserver's; under
# qemu-user paths from / are not what they are.)
if [ "$under_wine" = 0 ] && [ "$under_qemu" = 0 ]; then
  ln -s /proc/self/fd/1 stdout-link.csv
  if "${smooth[@]}" --length 14 --column FTSE -o stdout-link.csv "$example" | cmp -s - file.csv &&
     "${smooth[@]}" --length 14 --column FTSE -o stdout-link.csv "$example" > to-file.csv && cmp -s to-file.csv file.csv &&
     [ -L stdout-link.csv ]; then pass; else fail "-o a link to standard output"; fi
fi

# A file with another hard link is replaced under its own name only, as the
# docs say.
echo old > hard.csv && ln hard.csv hard-other.csv
"${smooth[@]}" --length 14 --column FTSE -o hard.csv "$example"
if cmp -s hard.csv file.csv && [ "$(cat hard-other.csv)" = old ]; then pass; else fail "-o on a hard link"; fi
# A replaced file keeps its mode; on Windows its DACL, so that a private file
# stays private, whatever its folder gives. Wine turns a DACL into a mode as
# best it can: the owner's rights go to the group too, everyone's to all
# three, and read comes with execute (600 becomes 770, 604 becomes 775), so
# under Wine only the owner's and everyone's read and write must be kept.
kept=7777
[ "$under_wine" = 1 ] && kept=0606
for folder in 700 750 755 777 1777; do
  mkdir -m $folder "modes-$folder"
  for mode in 600 640 644 660 604 664; do
    echo old > "modes-$folder/mode.csv" && chmod $mode "modes-$folder/mode.csv"
    "${smooth[@]}" --length 14 --column FTSE -o "modes-$folder/mode.csv" "$example"
    got=$(stat -c %a "modes-$folder/mode.csv")
    if (( (0$got & 0$kept) == (0$mode & 0$kept) )) && cmp -s "modes-$folder/mode.csv" file.csv; then
      pass; else fail "-o on a file of mode $mode in a folder of mode $folder made it $got"; fi
  done
done
# A replaced file keeps its group where the caller may set it (as root, any;
# hann_smooth_output_test.sh has the owner and the set-ID bits).
if [ "$(id -u)" = 0 ] && [ "$under_wine" = 0 ]; then
  echo old > grouped.csv && chmod 640 grouped.csv && chgrp 12345 grouped.csv
  "${smooth[@]}" --length 14 --column FTSE -o grouped.csv "$example"
  if [ "$(stat -c '%g %a' grouped.csv)" = "12345 640" ] && cmp -s grouped.csv file.csv; then
    pass; else fail "-o grouped.csv: group and mode $(stat -c '%g %a' grouped.csv)"; fi
fi

# - is standard output, as it is standard input.
for dash in "-o -" "--output -" "--output=-"; do
  if "${smooth[@]}" --length 14 --column FTSE $dash "$example" | cmp -s - file.csv && [ ! -e ./- ]; then
    pass; else fail "$dash is not standard output"; rm -f ./-; fi
done
cp "$example" same.csv
"${smooth[@]}" --length 14 --column FTSE -o same.csv same.csv
if cmp -s same.csv file.csv; then pass; else fail "-o onto the input file"; fi
printf 'day,price\n' > long-bad.csv
awk 'BEGIN { for (i = 1; i <= 30; i++) print i "," i; print "31,oops" }' >> long-bad.csv
echo "old contents" > kept.csv
if ! "${smooth[@]}" --length 3 --chunk-rows 10 -o kept.csv long-bad.csv 2> /dev/null &&
   [ "$(cat kept.csv)" = "old contents" ]; then pass; else fail "a failed run changed kept.csv"; fi
"${smooth[@]}" --length 3 -o fresh.csv long-bad.csv 2> /dev/null
if [ ! -e fresh.csv ]; then pass; else fail "a failed run left fresh.csv"; fi
if ! ls | grep -q 'tmp-'; then pass; else fail "temporary files left: $(ls | grep tmp-)"; fi

# A failure after the first chunk: standard output ends at a whole line
# before the bad row.
"${smooth[@]}" --length 3 --chunk-rows 10 long-bad.csv > partial.csv 2> err.txt
status=$?
if [ $status = 2 ] && [ "$(wc -l < partial.csv)" = 31 ] && [ "$(tail -c1 partial.csv | od -An -c | tr -d ' ')" = '\n' ] &&
   grep -q 'long-bad.csv:32: column "price": "oops" is not a number' err.txt; then
  pass; else fail "failure after the first chunk: status $status, $(wc -l < partial.csv) lines, $(cat err.txt)"; fi

# A reader that goes early: natively SIGPIPE ends the program, as any Unix
# filter; a Windows program is told, and says so rather than "Invalid
# argument".
if [ "$under_wine" = 1 ]; then
  awk 'BEGIN { print "day,price"; for (i = 1; i <= 200000; i++) print i "," i }' > many-rows.csv
  "${smooth[@]}" --length 3 --chunk-rows 100 many-rows.csv 2> err.txt | head -c 10 > /dev/null
  if [ "$(tr -d '\r' < err.txt)" = "hann-smooth: cannot write standard output: it was closed by its reader" ]; then
    pass; else fail "a closed pipe under Wine: $(cat err.txt)"; fi
fi

# Bad input: exit status 2, nothing on standard output, and one line on
# standard error that starts with hann-smooth: and says where.
printf 'day,price\n1,10\n2,abc\n3,30\n' > word.csv
printf 'day,price\n1,10\n2\n' > short.csv
printf 'day,price,volume\n1,10,5\n2,20\n' > short-other.csv
printf 'day,price\n1,10\n2,1,5\n' > decimal-comma.csv
printf 'day,price\n1,1e39\n' > huge.csv
printf 'day,price\n1,-3.4028236e38\n' > huge-negative.csv
printf 'day,price\n1,"10\n2,20\n' > open-quote.csv
printf 'day,price\n1,"10"x\n' > after-quote.csv
printf 'day,price\n1,a\001b\n' > control.csv
printf 'day,price\n1,a\000b\n' > nul-byte.csv  # not nul.csv: Windows reads that as its NUL device
printf 'day,price\n1,"line\nbreak"\n' > newline-cell.csv
printf 'day,price,price\n1,2,3\n' > twice.csv
printf 'day,price\n1,%s\n' "$(printf '9%.0s' {1..100})x" > long-cell.csv
{ echo price; printf '"'; head -c $((4 * 1024 * 1024 - 1)) /dev/zero | tr '\0' 9; echo '"'; } > long-record.csv
# A record of 4 MiB is read, as --help says.
{ echo note,price; head -c $((4 * 1024 * 1024 - 2)) /dev/zero | tr '\0' x; echo ,1; } > largest-record.csv
if "${smooth[@]}" --length 1 largest-record.csv | cmp -s - <(sed '1s/$/,hann/; 2s/$/,/' largest-record.csv) &&
   "${smooth[@]}" --help | grep -q 'up to 4 MiB'; then pass; else fail "a record of 4 MiB, or --help on it"; fi
: > empty.csv
printf '\n\n' > blank.csv
mkdir folder
bad() {  # bad EXPECTED-MESSAGE-PART ARGS...
  local expected=$1
  shift
  smooth_to out.txt "$@" 2> err.txt
  local status=$? lines
  lines=$(wc -l < err.txt)
  if [ "$status" = 2 ] && [ ! -s out.txt ] && [ "$lines" = 1 ] && grep -q '^hann-smooth: ' err.txt &&
     grep -qF -- "$expected" err.txt && ! grep -q '%[0-9]' err.txt && [ "$(wc -c < err.txt)" -lt 400 ]; then
    pass
  else
    fail "$* gave status $status, $(wc -c < out.txt) bytes of output and: $(cat err.txt) (expected: $expected)"
  fi
}
bad 'cannot open missing.csv: not found' --length 3 missing.csv
bad 'cannot open folder: is a directory' --length 3 folder
bad 'cannot open new\nline.csv: not found' --length 3 $'new\nline.csv'
bad "$example:1: no column \"XYZ\"" --length 3 --column XYZ "$example"
bad "$example:1: no column \"XYZ\"" --length 3 --by XYZ "$example"
bad "$example:1: column \"DAX\" is both the one smoothed and the --by column" --length 3 --by DAX --column DAX "$example"
bad "$example:1: column \"FTSE\" is both the one smoothed and the --by column" --length 3 --by FTSE "$example"
printf 'day,"hann"\n1,2\n' > has-hann.csv
bad 'has-hann.csv:1: the header has a column "hann" already: name the new one with --output-column' --length 1 has-hann.csv
bad "$example:1: the header has a column \"day\" already" --length 1 --output-column day "$example"
bad '--output-column needs a value' --length 1 --output-column= "$example"
printf 'day, close,volume\n1,2,3\n' > spaced.csv
bad 'spaced.csv:1: no column "close" in the header, but column 2 is " close"' --length 1 --column close spaced.csv
bad 'spaced.csv:1: no column "Volume" in the header, but column 3 is "volume"' --length 1 --by Volume spaced.csv
printf '\xef\xbb\xbf\xef\xbb\xbfday,price\n1,2\n' > two-marks.csv
bad 'two-marks.csv:1: no column "day" in the header, but column 1 is "day" after a second byte-order mark' \
  --length 1 --column day two-marks.csv
bad 'twice.csv:1: column "price" appears more than once' --length 1 --column price twice.csv
bad 'word.csv:3: column "price": "abc" is not a number' --length 1 word.csv
bad 'short.csv:3: column "price": missing' --length 1 short.csv
bad 'short-other.csv:3: the row has 2 fields, the header 3' --length 1 --column price short-other.csv
bad 'decimal-comma.csv:3: the row has 3 fields, the header 2' --length 1 decimal-comma.csv
bad 'huge.csv:2: column "price": "1e39" is out of single-precision range' --length 1 huge.csv
bad 'huge-negative.csv:2: column "price": "-3.4028236e38" is out of single-precision range' --length 1 huge-negative.csv
bad 'open-quote.csv:2: unterminated quoted field' --length 1 open-quote.csv
bad 'after-quote.csv:2: field 2: text after the closing quote' --length 1 after-quote.csv
bad 'control.csv:2: column "price": "a\x01b" is not a number' --length 1 control.csv
bad 'nul-byte.csv:2: column "price": "a\x00b" is not a number' --length 1 nul-byte.csv
bad 'newline-cell.csv:2: column "price": "line\nbreak" is not a number' --length 1 newline-cell.csv
bad 'long-cell.csv:2: column "price": "9999999999999999999999999999999999999999"... (101 bytes) is not a number' \
  --length 1 long-cell.csv
bad 'long-record.csv:2: a record of more than 4 MiB' --length 1 long-record.csv
bad 'empty.csv: no header row' --length 1 empty.csv
bad 'blank.csv: no header row' --length 1 blank.csv
for cell in +-12 +-inf 1.2.3 -- 1e 1e+ . e5 0x10 1_000 '1 000' nan1 'nan(1)' infinit infinityy 1.5f 1,5 '' ' ' '١'; do
  printf 'day,price\n1,"%s"\n' "$cell" > cell.csv
  bad "cell.csv:2: column \"price\": \"$cell\" is not a number" --length 1 cell.csv
done
bad 'blank-cell.csv:3: column "price": "" is not a number (--missing nan or skip reads it as missing)' --length 1 blank-cell.csv
bad '--missing must be one of refuse, nan, skip, not "drop"' --length 1 --missing drop blank-cell.csv
bad '--delimiter must be one of ,, ;, |, tab, not ":"' --length 1 --delimiter : blank-cell.csv
bad '--decimal , needs another --delimiter' --length 1 --decimal , blank-cell.csv
bad "$example:1: no column \"Date\"" --length 1 --time Date "$example"
bad 'semicolons.csv:2: the row has 5 fields, the header 1: the header has 5 fields separated by '"';'"' in a file read with '"','"' (--delimiter '"';'"')' \
  --length 1 semicolons.csv
printf 'a\tb\n1\t2\n' > tabbed-one.csv
bad 'tabbed-one.csv:2: column "a\tb": "1\t2" is not a number: the header has 2 fields separated by tab in a file read with '"','"' (--delimiter tab)' \
  --length 1 tabbed-one.csv
bad 'semicolons.csv:2: column "FTSE": "2443,6" is not a number (--decimal , reads it)' --length 1 --delimiter ';' semicolons.csv
bad 'semicolons.csv:2: column "FTSE": "2443,6" is not a number' --length 1 --delimiter ';' --decimal . semicolons.csv
printf 'day;price\n1;1.5\n' > point-in-comma-file.csv
bad 'point-in-comma-file.csv:2: column "price": "1.5" is not a number' --length 1 --delimiter ';' --decimal , point-in-comma-file.csv
bad '--length must be an integer' --length abc "$example"
bad '--length must be an integer' --length 2.5 "$example"
bad '--length must be an integer' --length 2147483648 "$example"
bad '--length must be an integer' --length= "$example"
bad '--length is required' "$example"
bad '--length needs a value' --length
bad '--length needs a value' --length --column DAX "$example"
bad '--column needs a value' --length 3 --column --by x "$example"
bad '--column needs a value' --column --help --length 3 "$example"
bad '--by needs a value' --length 3 "$example" --by
bad '-o needs a value' --length 3 -o --column DAX "$example"
bad '--length is given twice' --length 3 --length 4 "$example"
bad '--length must be an integer from -2147483648 to 2147483647, not "-x"' --length -x "$example"
bad '--chunk-rows must be an integer from 1 to 16777216, not "-5"' --length 3 --chunk-rows -5 "$example"
bad '--length needs a value' --length -o out.csv "$example"
bad '--report-peak-memory takes no value' --length 3 --report-peak-memory=yes "$example"
bad '--version takes no value' --version=1
bad '--version takes no other arguments: extra' --version extra
bad '--version takes no other arguments: --length' --length 3 --version
bad '--chunk-rows must be an integer from 1' --length 3 --chunk-rows 0 "$example"
bad "$example:1: no column \"--help\"" --length 3 --column=--help "$example"
bad 'unknown option --window' --window 3 "$example"
bad 'more than one input file' --length 3 "$example" "$example"
bad 'cannot load' --length 3 --library "$work/nothing-here.so" "$example"
bad 'cannot load' --length 3 --library "$example" "$example"
bad 'is a directory' --length 3 --library ./folder "$example"
bad 'has no function Hann' --length 3 --library "$not_hann" "$example"
# Natively on Linux: where no library is beside the program, it looks up the
# SONAME, libhann.so.1, as the loader does (a distribution's install); a
# --library name without a slash is looked up so too, never taken from the
# working folder.
if [ "$under_wine" = 0 ] && [ "$under_qemu" = 0 ] && [ "$(uname -s)" = Linux ]; then
  built=${smooth[$last]}
  mkdir alone system && cp "$built" alone/ && cp -L "$(dirname "$built")/libhann.so" system/libhann.so.1
  alone=(alone/hann-smooth --length 14 --column FTSE "$example")
  "${smooth[@]}" --length 14 --column FTSE "$example" > expected-rows.csv
  if LD_LIBRARY_PATH=$work/system "${alone[@]}" < /dev/null | cmp -s - expected-rows.csv; then pass; else
    fail "with no library beside it, hann-smooth did not load libhann.so.1 through the loader's search"; fi
  env -u LD_LIBRARY_PATH "${alone[@]}" < /dev/null > out.txt 2> err.txt
  if [ $? = 2 ] && [ ! -s out.txt ] && grep -qF 'hann-smooth: cannot load libhann.so.1: ' err.txt; then pass; else
    fail "with no library anywhere: $(cat err.txt)"; fi
  cp -L "$(dirname "$built")/libhann.so" libhann.so.1
  env -u LD_LIBRARY_PATH "${smooth[@]}" --length 3 --library libhann.so.1 "$example" < /dev/null > out.txt 2> err.txt
  if [ $? = 2 ] && grep -qF 'cannot load libhann.so.1: ' err.txt; then pass; else
    fail "--library libhann.so.1 was taken from the working folder, not looked up"; fi
  if LD_LIBRARY_PATH=$work/system "${smooth[@]}" --length 14 --column FTSE --library libhann.so.1 "$example" < /dev/null |
     cmp -s - expected-rows.csv; then pass; else fail "--library libhann.so.1 not found through LD_LIBRARY_PATH"; fi
  rm -r alone system libhann.so.1 expected-rows.csv
fi
bad 'cannot write folder: is a directory' --length 3 -o folder "$example"
bad '--output is empty: name a file' --length 3 -o '' "$example"
# Windows' device names, with or without an extension, and the characters it
# allows in no name, refused before the input is read.
if [ "$under_wine" = 1 ]; then
  for name in CON con.csv aux.csv nul.csv AUX NUL COM1 LPT1.txt folder/prn.csv COM¹ COM².csv LPT³ lpt².txt; do
    bad "cannot write $name: \"${name#folder/}\" names a device on Windows" --length 3 -o "$name" "$example"
  done
  for name in 'a?b.csv' 'a<b.csv' 'a|b.csv' 'a*b.csv'; do
    bad "cannot write $name: Windows allows '${name:1:1}' in no file name" --length 3 -o "$name" "$example"
  done
fi
if [ "$under_wine" = 0 ]; then
  echo x > plain.csv
  bad "cannot write plain.csv/: the name ends in '/', which names a folder" --length 3 -o plain.csv/ "$example"
  bad "cannot write absent.csv/: the name ends in '/', which names a folder" --length 3 -o absent.csv/ "$example"
fi
# A loop of links is refused, on every platform; so is a link to nothing
# (not under Wine, which shows no link to a Windows program: there the link
# itself is replaced). So is a link of another user in a sticky folder that
# anyone may write: as root, such a planted link would otherwise replace any
# file.
ln -s loop-b.csv loop-a.csv && ln -s loop-a.csv loop-b.csv
bad 'cannot write loop-a.csv: a loop of symbolic links' --length 3 -o loop-a.csv "$example"
if [ -L loop-a.csv ] && [ -L loop-b.csv ]; then pass; else fail "a loop of links replaced"; fi
if [ "$under_wine" = 0 ]; then
  ln -s nowhere.csv dangling.csv
  bad 'cannot write dangling.csv: a symbolic link to nothing' --length 3 -o dangling.csv "$example"
  if [ -L dangling.csv ] && [ ! -e nowhere.csv ]; then pass; else fail "a link to nothing replaced"; fi
  if [ "$(id -u)" = 0 ]; then
    mkdir -m 1777 sticky
    echo private > secret.csv
    ln -s "$work/secret.csv" sticky/planted.csv && chown -h 65534 sticky/planted.csv
    bad 'cannot write sticky/planted.csv: a symbolic link of another user in a sticky folder' \
      --length 3 -o sticky/planted.csv "$example"
    # As input, the kernel refuses such a link where fs.protected_symlinks is set; the message names the rule.
    if [ "$(cat /proc/sys/fs/protected_symlinks 2> /dev/null)" = 1 ]; then
      bad 'cannot open sticky/planted.csv: a symbolic link of another user in a sticky folder that anyone may write, which the kernel does not follow (fs.protected_symlinks)' \
        --length 3 sticky/planted.csv
    else
      echo "fs.protected_symlinks is off here: the check of its message skipped"
    fi
    ln -s "$work/secret.csv" sticky/own.csv
    if [ "$under_qemu" = 1 ]; then :  # the link's absolute target is not what it is there
    elif [ "$(cat secret.csv)" = private ] && "${smooth[@]}" --length 14 --column FTSE -o sticky/own.csv "$example" &&
       cmp -s secret.csv file.csv; then pass; else fail "a link in a sticky folder"; fi
  fi
fi
# A read-only file is not replaced, on any platform.
echo locked > read-only.csv && chmod 444 read-only.csv
bad 'cannot write read-only.csv: the file is read-only' --length 3 -o read-only.csv "$example"
if [ "$(cat read-only.csv)" = locked ]; then pass; else fail "-o replaced a read-only file"; fi
# As root the device is one of our own, so that no fault can replace /dev/full.
device=/dev/full
[ "$(id -u)" = 0 ] && mknod full c 1 7 && device=full
bad "cannot write $device: No space left on device" --length 14 -o "$device" "$example"
if [ -c "$device" ]; then pass; else fail "-o $device replaced the device"; fi
bad 'cannot write no-such-folder/out.csv: its folder does not exist' --length 3 -o no-such-folder/out.csv "$example"
if [ "$(id -u)" != 0 ]; then  # root may read anything
  cp "$example" locked.csv && chmod 000 locked.csv
  bad 'cannot open locked.csv: permission denied' --length 3 locked.csv
fi

# Out of memory is the one-line message too, never an abort: three million
# keys under a limit of 200 MB of address space. (Not under Wine, which needs
# more address space than that, nor under a sanitizer, whose allocator aborts.)
# Under qemu the limit also holds its 128 MB buffer of translated code.
if [ "$under_wine" = 0 ] && [ "${HANN_SANITIZED:-0}" != 1 ]; then
  { echo k,v; seq 3000000 | sed 's/$/,1/'; } > many.csv
  limit_kb=200000
  case "${smooth[*]}" in *qemu-*) limit_kb=$((limit_kb + 131072)) ;; esac
  (ulimit -v $limit_kb; "${smooth[@]}" --by k --length 1 many.csv > out.txt 2> err.txt)
  status=$?
  if [ $status = 2 ] && [ "$(cat err.txt)" = "hann-smooth: out of memory" ]; then
    pass; else fail "out of memory gave status $status and $(head -c 300 err.txt)"; fi
  rm -f many.csv
fi

finish
