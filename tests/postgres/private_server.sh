# Sourced by scripts/postgres.sh --check and bench/postgres_benchmark.sh: a
# private copy of the server's tree with the extension installed into it,
# and a throwaway cluster that runs it. Nothing is written into the server's
# own folders, as root or not.
#
# PostgreSQL finds its share and library folders relative to its binary, so
# a copy of the `postgres` binary at ROOT/$(pg_config --bindir) reads
# ROOT/$(pg_config --sharedir) and ROOT/$(pg_config --pkglibdir): those hold
# the extension (make install DESTDIR=ROOT) and links to the server's own
# files beside it.

# private_server_tree ROOT: ROOT mirrors the server's tree, once the extension
# is installed there with DESTDIR=ROOT.
private_server_tree() {
  local root=$1 entry name bindir pkglibdir sharedir
  bindir=$("$pg_config" --bindir) pkglibdir=$("$pg_config" --pkglibdir) sharedir=$("$pg_config" --sharedir)
  mkdir -p "$root$bindir" "$root$pkglibdir" "$root$sharedir/extension"
  # A copy, not a link: the server resolves links to find its folders.
  cp "$bindir/postgres" "$root$bindir/postgres"
  for entry in "$pkglibdir"/* "$sharedir"/* "$sharedir"/extension/*; do
    name=${entry#/}
    case "$entry" in
      "$sharedir/extension" | */hann.so | */hann.control | */hann--*.sql) continue ;;
    esac
    [ -e "$root/$name" ] || ln -s "$entry" "$root/$name"
  done
}

# private_cluster_start ROOT WORK: a cluster in WORK (a new folder) run by
# ROOT's server, reached through a socket in WORK; sets PGHOST, PGPORT and
# PGUSER. As root, the server runs as nobody (65534), as it may not run as
# root; ROOT and WORK must then be open to it.
private_cluster_start() {
  local root=$1 work=$2 bindir
  bindir=$("$pg_config" --bindir)
  as_server=()
  if [ "$(id -u)" = 0 ]; then as_server=(setpriv --reuid=65534 --regid=65534 --clear-groups); fi
  mkdir -p "$work/data"
  chmod 700 "$work/data"
  [ ${#as_server[@]} -eq 0 ] || chown 65534:65534 "$work/data"
  "${as_server[@]}" env HOME="$work" "$bindir/initdb" -D "$work/data" -U postgres -A trust --no-locale -E UTF8 \
    --no-sync > "$work/initdb.log" 2>&1 || { cat "$work/initdb.log" >&2; return 1; }
  "${as_server[@]}" env HOME="$work" "$bindir/pg_ctl" -D "$work/data" -p "$root$bindir/postgres" -l "$work/data/log" \
    -w -t 60 -o "-k '$work/data' -c listen_addresses='' -p 5432" start > /dev/null \
    || { cat "$work/data/log" >&2; return 1; }
  export PGHOST=$work/data PGPORT=5432 PGUSER=postgres PGDATABASE=postgres
  private_cluster_data=$work/data
}

# private_cluster_stop [MODE]: stops the cluster (MODE fast by default).
private_cluster_stop() {
  [ -n "${private_cluster_data:-}" ] || return 0
  "${as_server[@]}" "$("$pg_config" --bindir)/pg_ctl" -D "$private_cluster_data" -m "${1:-fast}" -w stop > /dev/null
  private_cluster_data=
}
