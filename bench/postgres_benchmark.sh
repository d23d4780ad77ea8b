#!/usr/bin/env bash
# How fast the PostgreSQL extension's window function is, beside the
# server's own window functions over the same rows and beside the same
# weighted average written in plain SQL, in a throwaway cluster of a private
# copy of the server's tree (tests/postgres/private_server.sh: nothing is
# installed into the server's folders). Prints the tables of docs/speed.md
# ("The PostgreSQL extension").
#
#   bash bench/postgres_benchmark.sh [--runs RUNS] [--build-dir DIR] [--big-rows N]
#
# DIR is a native build of the library (default: build/native, built here).
# Each query is run RUNS times (default 3) and the best time is shown; its
# rows are counted on the server, so that none is sent to the client. The
# first eight cases have work_mem = 1GB, so that the window's rows stay in
# memory; the last three are one partition of N rows (default 10,000,000), at
# the server's default work_mem (4MB), read in order through its primary key,
# with what the WindowAgg node itself wrote to temporary files and read back
# (EXPLAIN (ANALYZE, BUFFERS), its blocks less its input's) and the
# backend's peak anonymous memory during the query (RssAnon, sampled every
# 20 ms). The JIT is off and no query runs in parallel, so that the times are
# the functions' own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
big_rows=10000000
build_dir=$root/build/native
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=${2:?--runs needs a number}; shift 2 ;;
    --big-rows) big_rows=${2:?--big-rows needs a number}; shift 2 ;;
    --build-dir) build_dir=$(cd "${2:?--build-dir needs a folder}" && pwd); shift 2 ;;
    *) echo "postgres_benchmark: unknown argument: $1" >&2; exit 2 ;;
  esac
done
pg_config=${PG_CONFIG:-pg_config}
if [ "$build_dir" = "$root/build/native" ]; then
  cmake --preset native -S "$root" > /dev/null
  cmake --build "$build_dir" --parallel 4 --target hann_pic hann-smooth > /dev/null
fi
objects=$build_dir/postgres
mkdir -p "$objects"
make -C "$objects" -f "$root/postgres/Makefile" VPATH="$root/postgres" PG_CONFIG="$pg_config" \
  HANN_PIC="$build_dir/libhann_pic.a" --no-print-directory > /dev/null

umask 022
source "$root/tests/postgres/private_server.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/hann-postgres-benchmark.XXXXXX")
chmod 755 "$work"
trap 'private_cluster_stop immediate 2> /dev/null || true; rm -rf "$work"' EXIT
make -C "$objects" -f "$root/postgres/Makefile" VPATH="$root/postgres" PG_CONFIG="$pg_config" \
  HANN_PIC="$build_dir/libhann_pic.a" --no-print-directory install DESTDIR="$work/server" > /dev/null
private_server_tree "$work/server"
private_cluster_start "$work/server" "$work/cluster"

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
  "$(nproc) cores, $("$pg_config" --version): bash bench/postgres_benchmark.sh --runs $runs --big-rows $big_rows"
echo

# Samples a backend's anonymous memory until told to stop; prints the peak in MB.
cat > "$work/sample.sh" <<'EOF'
pid=$1 peak=0
while [ ! -e "$2" ]; do
  kb=$(awk '/^RssAnon/ {print $2}' "/proc/$pid/status" 2> /dev/null || echo 0)
  [ "${kb:-0}" -gt "$peak" ] && peak=$kb
  sleep 0.02
done
echo "$(( (peak + 512) / 1024 ))" > "$2.peak"
EOF

cat > "$work/functions.sql" <<'EOF'
CREATE FUNCTION pg_temp.best_ms(query text, runs int) RETURNS double precision LANGUAGE plpgsql AS $$
DECLARE
  best double precision;
  started timestamptz;
  elapsed double precision;
BEGIN
  FOR i IN 1 .. runs LOOP
    started := clock_timestamp();
    EXECUTE query;
    elapsed := extract(epoch FROM clock_timestamp() - started) * 1000;
    best := least(best, elapsed);
  END LOOP;
  RETURN best;
END $$;

-- What the query's WindowAgg node wrote to temporary files and read back
-- itself, in MB: its blocks less those of the node under it.
CREATE FUNCTION pg_temp.window_temp_mb(query text, OUT written double precision, OUT read double precision)
LANGUAGE plpgsql AS $$
DECLARE
  plan jsonb;
  node jsonb;
BEGIN
  EXECUTE 'EXPLAIN (ANALYZE, BUFFERS, TIMING OFF, FORMAT JSON) ' || query INTO plan;
  node := jsonb_path_query_first(plan, 'strict $.**?(@."Node Type" == "WindowAgg")');
  written := ((node->>'Temp Written Blocks')::bigint
              - coalesce((SELECT sum((c->>'Temp Written Blocks')::bigint) FROM jsonb_array_elements(node->'Plans') c), 0))
             * 8192 / 1e6;
  read := ((node->>'Temp Read Blocks')::bigint
           - coalesce((SELECT sum((c->>'Temp Read Blocks')::bigint) FROM jsonb_array_elements(node->'Plans') c), 0))
          * 8192 / 1e6;
END $$;
EOF
cat > "$work/benchmark.sql" <<'EOF'
\set ON_ERROR_STOP on
SET client_min_messages = warning;
CREATE EXTENSION hann;
SET jit = off;
SET max_parallel_workers_per_gather = 0;
SET work_mem = '1GB';
-- 1,000,000 rows of one series; 500 symbols x 5,000 bars, interleaved in time.
CREATE TABLE series AS
SELECT t, (100 + 10 * sin(t / 1000.0) + random())::real AS x FROM generate_series(1, 1000000) AS t;
ALTER TABLE series ADD PRIMARY KEY (t);
CREATE TABLE bars AS
SELECT symbol, t, (100 + 10 * sin(t / 100.0 + symbol) + random())::real AS x
FROM generate_series(1, 5000) AS t, generate_series(1, 500) AS symbol;
ALTER TABLE bars ADD PRIMARY KEY (symbol, t);
CREATE TABLE weights AS SELECT k::int, weight FROM unnest(hann_weights(50)) WITH ORDINALITY AS w(weight, k);
CREATE TABLE big AS
SELECT t::bigint, (100 + 10 * sin(t / 1000.0) + random())::real AS close FROM generate_series(1, :big_rows) AS t;
ALTER TABLE big ADD PRIMARY KEY (t);
VACUUM ANALYZE;

\i functions.sql

CREATE TABLE cases (n int, name text, query text);
INSERT INTO cases VALUES
  (1, '1,000,000 rows: `hann(x, 50) OVER (ORDER BY t)`',
   'SELECT count(h) FROM (SELECT hann(x, 50) OVER (ORDER BY t) AS h FROM series) s'),
  (2, '1,000,000 rows: `avg(x) OVER (ORDER BY t ROWS 49 PRECEDING)`',
   'SELECT count(h) FROM (SELECT avg(x) OVER (ORDER BY t ROWS 49 PRECEDING) AS h FROM series) s'),
  (3, '1,000,000 rows: `row_number() OVER (ORDER BY t)`, the window itself',
   'SELECT count(h) FROM (SELECT row_number() OVER (ORDER BY t) AS h FROM series) s'),
  (4, '1,000,000 rows: plain SQL, a self-join on the 50 weights, the same bits',
   'SELECT count(h) FROM (SELECT (sum(w.weight * p.x ORDER BY w.k) / sum(w.weight ORDER BY w.k))::real AS h
      FROM series s CROSS JOIN weights w JOIN series p ON p.t = s.t - 1 - w.k GROUP BY s.t) r'),
  (5, '1,000,000 rows: plain SQL, the same without the sums'' order (not the same bits)',
   'SELECT count(h) FROM (SELECT (sum(w.weight * p.x) / sum(w.weight))::real AS h
      FROM series s CROSS JOIN weights w JOIN series p ON p.t = s.t - 1 - w.k GROUP BY s.t) r'),
  (6, '500 symbols x 5,000 bars: `hann(x, 50) OVER (PARTITION BY symbol ORDER BY t)`',
   'SELECT count(h) FROM (SELECT hann(x, 50) OVER (PARTITION BY symbol ORDER BY t) AS h FROM bars) s'),
  (7, '500 symbols x 5,000 bars: `avg(x) OVER (PARTITION BY symbol ORDER BY t ROWS 49 PRECEDING)`',
   'SELECT count(h) FROM (SELECT avg(x) OVER (PARTITION BY symbol ORDER BY t ROWS 49 PRECEDING) AS h FROM bars) s'),
  (8, '500 symbols x 5,000 bars: `row_number() OVER (PARTITION BY symbol ORDER BY t)`',
   'SELECT count(h) FROM (SELECT row_number() OVER (PARTITION BY symbol ORDER BY t) AS h FROM bars) s'),
  (9, 'N rows, one partition, work_mem 4MB: `hann(close, 50) OVER (ORDER BY t)`',
   'SELECT count(h) FROM (SELECT hann(close, 50) OVER (ORDER BY t) AS h FROM big) s'),
  (10, 'N rows, one partition, work_mem 4MB: `lag(close) OVER (ORDER BY t)`',
   'SELECT count(h) FROM (SELECT lag(close) OVER (ORDER BY t) AS h FROM big) s'),
  (11, 'N rows, one partition, work_mem 4MB: `hann(close, 5000) OVER (ORDER BY t)`',
   'SELECT count(h) FROM (SELECT hann(close, 5000) OVER (ORDER BY t) AS h FROM big) s');
CREATE TABLE timings (n int, ms double precision, written double precision, read double precision, peak_mb int);
INSERT INTO timings (n, ms) SELECT n, pg_temp.best_ms(query, :runs) FROM cases WHERE n <= 8;

EOF

# The big partition in a session of its own, so that the backend's memory is
# its own.
cat > "$work/big.sql" <<'EOF'
\set ON_ERROR_STOP on
SET client_min_messages = warning;
SET jit = off;
SET max_parallel_workers_per_gather = 0;
\i functions.sql
\pset format unaligned
\pset tuples_only on
-- One partition of big_rows rows at the default work_mem, in order by the key.
SET enable_sort = off;
SELECT pg_backend_pid() AS backend \gset
\setenv HANN_BACKEND :backend
SELECT query AS big_query FROM cases WHERE n = 9 \gset
\! rm -f "$HANN_BENCH_WORK/stop" && (bash "$HANN_BENCH_WORK/sample.sh" "$HANN_BACKEND" "$HANN_BENCH_WORK/stop" &)
INSERT INTO timings (n, ms) SELECT 9, pg_temp.best_ms(:'big_query', :runs);
\! touch "$HANN_BENCH_WORK/stop"; sleep 0.2
\set peak `cat "$HANN_BENCH_WORK/stop.peak"`
UPDATE timings SET peak_mb = :peak WHERE n = 9;
SELECT query AS big_query FROM cases WHERE n = 10 \gset
\! rm -f "$HANN_BENCH_WORK/stop" && (bash "$HANN_BENCH_WORK/sample.sh" "$HANN_BACKEND" "$HANN_BENCH_WORK/stop" &)
INSERT INTO timings (n, ms) SELECT 10, pg_temp.best_ms(:'big_query', :runs);
\! touch "$HANN_BENCH_WORK/stop"; sleep 0.2
\set peak `cat "$HANN_BENCH_WORK/stop.peak"`
UPDATE timings SET peak_mb = :peak WHERE n = 10;
SELECT query AS big_query FROM cases WHERE n = 11 \gset
\! rm -f "$HANN_BENCH_WORK/stop" && (bash "$HANN_BENCH_WORK/sample.sh" "$HANN_BACKEND" "$HANN_BENCH_WORK/stop" &)
INSERT INTO timings (n, ms) SELECT 11, pg_temp.best_ms(:'big_query', :runs);
\! touch "$HANN_BENCH_WORK/stop"; sleep 0.2
\set peak `cat "$HANN_BENCH_WORK/stop.peak"`
UPDATE timings SET peak_mb = :peak WHERE n = 11;
UPDATE timings t SET written = m.written, read = m.read
FROM cases c, LATERAL pg_temp.window_temp_mb(c.query) m WHERE c.n = t.n AND c.n >= 9;

SELECT '| case | seconds | compared | temporary files written, read | peak anonymous memory of the backend |';
SELECT '|---|---:|---|---|---:|';
SELECT format('| %s | %s | %s | %s | %s |', c.name, to_char(t.ms / 1000, 'FM990.000'),
              CASE WHEN t.n IN (1, 6) THEN format('%sx the `avg` below it', to_char(t.ms / a.ms, 'FM990.00'))
                   WHEN t.n IN (4, 5) THEN format('%sx `hann`', to_char(t.ms / h.ms, 'FM99990'))
                   WHEN t.n IN (9, 11) THEN format('%sx `lag`', to_char(t.ms / l.ms, 'FM990.00'))
                   ELSE '' END,
              CASE WHEN t.n >= 9 THEN format('%s MB, %s MB', to_char(t.written, 'FM999990.0'), to_char(t.read, 'FM999990.0'))
                   ELSE '' END,
              CASE WHEN t.n >= 9 THEN format('%s MB', t.peak_mb) ELSE '' END)
FROM timings t
JOIN cases c USING (n)
JOIN timings a ON a.n = CASE WHEN t.n < 6 THEN 2 ELSE 7 END
JOIN timings h ON h.n = 1
JOIN timings l ON l.n = 10
ORDER BY t.n;
EOF
cd "$work"
HANN_BENCH_WORK=$work psql -X -q -v runs="$runs" -v big_rows="$big_rows" -f benchmark.sql
HANN_BENCH_WORK=$work psql -X -q -v runs="$runs" -v big_rows="$big_rows" -f big.sql
