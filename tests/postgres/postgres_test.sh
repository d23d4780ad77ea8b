#!/usr/bin/env bash
# postgres_test.sh SOURCE BUILD: scripts/postgres.sh --check for this build,
# which installs the extension into a private copy of the server's tree and
# writes nothing into the server's folders. Without the server's tools the
# test is skipped (77), but never under CI=true.
set -uo pipefail
source_dir=$1 build_dir=$2
pg_config=${PG_CONFIG:-pg_config}
missing=()
if ! command -v "$pg_config" > /dev/null; then
  missing+=("$pg_config (postgresql-server-dev-15)")
else
  bindir=$("$pg_config" --bindir)
  for program in postgres initdb pg_ctl psql; do
    [ -x "$bindir/$program" ] || missing+=("$bindir/$program (postgresql-15)")
  done
fi
command -v python3 > /dev/null || missing+=("python3")
if [ "$(id -u)" = 0 ] && ! command -v setpriv > /dev/null; then missing+=("setpriv (util-linux), to run the server as nobody"); fi
if [ ${#missing[@]} -ne 0 ]; then
  echo "postgres_test: skipped, for want of: ${missing[*]}"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
bash "$source_dir/scripts/postgres.sh" --build-dir "$build_dir" --check || exit 1

# hann.so is the one file to copy: it needs no libhann.so, and keeps the
# library's symbols to itself.
extension=$build_dir/postgres/hann.so
functions='real_window\|double_window\|numeric_window\|unknown_window\|array\|weights'
needed=$(readelf -d "$extension" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
exported=$(nm -D --defined-only "$extension" | awk '{print $3}' | grep -v "^\(Pg_magic_func\|\(pg_finfo_\)\?hann_\($functions\)\)$" | tr '\n' ' ')
if [ "$needed" != "libc.so.6 " ] || [ -n "$exported" ]; then
  echo "postgres_test: hann.so needs ${needed:-nothing} (only libc.so.6) and exports ${exported:-nothing else} (nothing else)"
  exit 1
fi
echo "postgres_test: hann.so needs only libc.so.6 and exports only its SQL functions"
