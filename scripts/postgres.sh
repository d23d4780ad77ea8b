#!/usr/bin/env bash
# Builds the PostgreSQL extension (postgres/) for the PostgreSQL that
# pg_config names (PG_CONFIG, default: pg_config on the PATH): hann.so, with
# the library linked in, and its control and SQL files. Then either installs
# them into that PostgreSQL, or, with --check, tests them in a throwaway
# cluster without installing anything.
#
#   bash scripts/postgres.sh [--build-dir DIR] [--check]
#
#   --build-dir DIR  a native build of the library to link (default:
#                    build/native, configured and built here)
#   --check          install into a private copy of the server's tree instead
#                    (tests/postgres/private_server.sh) and run the regression
#                    tests there, against DIR's hann-smooth, then check that a
#                    long call stops at a cancel and at a fast shutdown
#
# Installing needs write access to pg_config's folders (root, for Debian's
# server); --check needs none. The objects and the tests' results go to
# DIR/postgres.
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

if [ "$check" = no ]; then
  for folder in "$("$pg_config" --pkglibdir)" "$("$pg_config" --sharedir)/extension"; do
    if [ ! -w "$folder" ]; then
      echo "postgres.sh: cannot write $folder, where $pg_config installs extensions: run as root (sudo)," \
        "or test without installing: --check" >&2
      exit 2
    fi
  done
fi

if [ -z "$build_dir" ]; then
  build_dir=$root/build/native
  cmake --preset native -S "$root" > /dev/null
  cmake --build "$build_dir" --parallel 4 --target hann_pic hann-smooth
fi
objects=$build_dir/postgres
mkdir -p "$objects"
pgxs=(make -C "$objects" -f "$root/postgres/Makefile" VPATH="$root/postgres" PG_CONFIG="$pg_config"
      HANN_PIC="$build_dir/libhann_pic.a" HANN_SMOOTH="$build_dir/hann-smooth")
"${pgxs[@]}" --no-print-directory
if [ "$check" = no ]; then
  "${pgxs[@]}" --no-print-directory install
  echo "postgres.sh: installed hann into $("$pg_config" --pkglibdir) and $("$pg_config" --sharedir)/extension"
  exit 0
fi

# The private tree and the cluster: in the build folder, or, as root, in a
# temporary folder that the server's user (nobody) can reach.
umask 022
source "$root/tests/postgres/private_server.sh"
if [ "$(id -u)" = 0 ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/hann-postgres.XXXXXX")
  chmod 755 "$work"
else
  work=$objects/check
  rm -rf "$work"
  mkdir -p "$work"
  # A socket's path must be short; a long build path gets one in /tmp.
  if [ ${#work} -gt 70 ]; then work=$(mktemp -d "${TMPDIR:-/tmp}/hann-postgres.XXXXXX"); fi
fi
trap 'private_cluster_stop immediate 2> /dev/null || true; rm -rf "$work"' EXIT
"${pgxs[@]}" --no-print-directory install DESTDIR="$work/server" > /dev/null
private_server_tree "$work/server"
private_cluster_start "$work/server" "$work/cluster"

rm -f "$objects/regression.diffs"
if ! "${pgxs[@]}" --no-print-directory installcheck; then
  [ -f "$objects/regression.diffs" ] && cat "$objects/regression.diffs"
  echo "postgres.sh: the regression tests failed" >&2
  exit 1
fi

# A long call (a NaN series at a long length, minutes of work in one call of
# the library) ends within seconds of a cancel and of a fast shutdown.
long_call="SELECT count(h) FROM (SELECT hann('NaN'::real, 200000) OVER () AS h FROM generate_series(1, 3000000)) s"
psql -X -q -c "CREATE EXTENSION IF NOT EXISTS hann"
wait_until_running() {
  for _ in $(seq 100); do
    [ "$(psql -X -At -c "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'SELECT count(h)%' AND state = 'active'")" = 1 ] && return 0
    sleep 0.1
  done
  echo "postgres.sh: the long call did not start" >&2
  return 1
}
seconds_since() { echo "$(( (${EPOCHREALTIME/./} - $1) / 1000 ))"; }
psql -X -q -c "$long_call" > "$work/cancelled.log" 2>&1 &
caller=$!
wait_until_running
sleep 2
started=${EPOCHREALTIME/./}
psql -X -At -c "SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE query LIKE 'SELECT count(h)%'" > /dev/null
wait "$caller" || true
cancelled_ms=$(seconds_since "$started")
grep -q 'canceling statement due to user request' "$work/cancelled.log" \
  || { cat "$work/cancelled.log"; echo "postgres.sh: the long call was not cancelled" >&2; exit 1; }

psql -X -q -c "$long_call" > "$work/shutdown.log" 2>&1 &
caller=$!
wait_until_running
sleep 2
started=${EPOCHREALTIME/./}
private_cluster_stop fast
stopped_ms=$(seconds_since "$started")
wait "$caller" || true
echo "postgres.sh: a long call ended ${cancelled_ms} ms after pg_cancel_backend; a fast shutdown took ${stopped_ms} ms"
if [ "$cancelled_ms" -gt 5000 ] || [ "$stopped_ms" -gt 5000 ]; then
  echo "postgres.sh: a long call must end within 5 s of a cancel or a shutdown" >&2
  exit 1
fi
