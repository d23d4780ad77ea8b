#!/usr/bin/env bash
# Builds the PostgreSQL extension (postgres/) and installs it into the
# PostgreSQL that pg_config names (PG_CONFIG, default: pg_config on the PATH):
# hann.so, with the library linked in, and its control and SQL files.
#
#   bash scripts/postgres.sh [--build-dir DIR] [--check]
#
#   --build-dir DIR  a native build of the library to link (default:
#                    build/native, configured and built here)
#   --check          then run the regression tests in a throwaway cluster
#                    (pg_virtualenv), against DIR's hann-smooth
#
# Installing needs write access to pg_config's folders (root, for Debian's
# server). The objects and the tests' results go to DIR/postgres.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=""
check=no
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$(cd "${2:?--build-dir needs a folder}" && pwd); shift 2 ;;
    --check) check=yes; shift ;;
    *) echo "postgres.sh: unknown argument: $1 (usage: postgres.sh [--build-dir DIR] [--check])" >&2; exit 2 ;;
  esac
done
pg_config=${PG_CONFIG:-pg_config}
if ! command -v "$pg_config" > /dev/null; then
  echo "postgres.sh: no $pg_config: install postgresql-server-dev-15 (scripts/install-deps.sh)" >&2
  exit 2
fi

for folder in "$("$pg_config" --pkglibdir)" "$("$pg_config" --sharedir)/extension"; do
  if [ ! -w "$folder" ]; then
    echo "postgres.sh: cannot write $folder, where $pg_config installs extensions: run as root (sudo)" >&2
    exit 2
  fi
done

if [ -z "$build_dir" ]; then
  build_dir=$root/build/native
  cmake --preset native -S "$root" > /dev/null
  cmake --build "$build_dir" --parallel 4 --target hann_pic hann-smooth
fi
objects=$build_dir/postgres
mkdir -p "$objects"
pgxs=(make -C "$objects" -f "$root/postgres/Makefile" VPATH="$root/postgres" PG_CONFIG="$pg_config"
      HANN_PIC="$build_dir/libhann_pic.a")
"${pgxs[@]}" --no-print-directory
"${pgxs[@]}" --no-print-directory install
echo "postgres.sh: installed hann into $("$pg_config" --pkglibdir) and $("$pg_config" --sharedir)/extension"
[ "$check" = yes ] || exit 0

# The tests read hann-smooth's output for their series from HANN_PG_FIXTURES.
fixtures=$(mktemp -d)
trap 'rm -rf "$fixtures"' EXIT
chmod 755 "$fixtures"
/usr/bin/python3 "$root/tests/postgres/fixtures.py" "$build_dir/hann-smooth" "$fixtures"
version=$("$pg_config" --version | sed -E 's/^PostgreSQL ([0-9]+).*/\1/')
rm -f "$objects/regression.diffs"
if ! HANN_PG_FIXTURES=$fixtures pg_virtualenv -t -v "$version" "${pgxs[@]}" --no-print-directory installcheck; then
  [ -f "$objects/regression.diffs" ] && cat "$objects/regression.diffs"
  echo "postgres.sh: the regression tests failed" >&2
  exit 1
fi
