#!/usr/bin/env bash
# postgres_test.sh SOURCE BUILD: scripts/postgres.sh --check for this build.
# Installing into the server's folders needs root (as in CI) or their owner;
# elsewhere the test is skipped (77), but never under CI=true.
set -uo pipefail
source_dir=$1 build_dir=$2
pg_config=${PG_CONFIG:-pg_config}
missing=()
command -v "$pg_config" > /dev/null || missing+=("$pg_config (postgresql-server-dev-15)")
command -v pg_virtualenv > /dev/null || missing+=("pg_virtualenv (postgresql-common)")
if [ ${#missing[@]} -eq 0 ]; then
  for folder in "$("$pg_config" --pkglibdir)" "$("$pg_config" --sharedir)/extension"; do
    [ -w "$folder" ] || missing+=("write access to $folder")
  done
fi
if [ ${#missing[@]} -ne 0 ]; then
  echo "postgres_test: skipped, for want of: ${missing[*]}"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
bash "$source_dir/scripts/postgres.sh" --build-dir "$build_dir" --check || exit 1

# hann.so is the one file to copy: it needs no libhann.so, and keeps the
# library's symbols to itself.
extension=$build_dir/postgres/hann.so
needed=$(readelf -d "$extension" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
exported=$(nm -D --defined-only "$extension" | awk '{print $3}' | grep -v '^\(Pg_magic_func\|\(pg_finfo_\)\?hann_\(real_window\|double_window\|array\|weights\)\)$' | tr '\n' ' ')
if [ "$needed" != "libc.so.6 " ] || [ -n "$exported" ]; then
  echo "postgres_test: hann.so needs ${needed:-nothing} (only libc.so.6) and exports ${exported:-nothing else} (nothing else)"
  exit 1
fi
echo "postgres_test: hann.so needs only libc.so.6 and exports only its SQL functions"
