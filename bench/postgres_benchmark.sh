#!/usr/bin/env bash
# How fast the PostgreSQL extension's window function is, beside the
# server's own moving average over the same rows and beside the same weighted
# average written in plain SQL, in a throwaway cluster (pg_virtualenv). Prints
# the table of docs/speed.md ("The PostgreSQL extension").
#
#   bash scripts/postgres.sh && bash bench/postgres_benchmark.sh [--runs N]
#
# Each query is run N times (default 3) and the best time is shown; its rows
# are counted on the server, so that none is sent to the client. The session
# has work_mem = 1GB, so that the window's rows stay in memory, and the JIT
# off, so that the times are the functions' own.
set -euo pipefail
runs=3
if [ "${1:-}" = --runs ]; then runs=${2:?--runs needs a number}; fi
pg_config=${PG_CONFIG:-pg_config}
version=$("$pg_config" --version | sed -E 's/^PostgreSQL ([0-9]+).*/\1/')
if [ ! -f "$("$pg_config" --sharedir)/extension/hann.control" ]; then
  echo "postgres_benchmark: the extension is not installed: run bash scripts/postgres.sh first" >&2
  exit 2
fi

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
  "$(nproc) cores, $("$pg_config" --version): bash bench/postgres_benchmark.sh --runs $runs"
echo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cat > "$work/benchmark.sql" <<'EOF'
\set ON_ERROR_STOP on
SET client_min_messages = warning;
CREATE EXTENSION hann;
SET work_mem = '1GB';
SET jit = off;
-- 1,000,000 rows of one series; 500 symbols x 5,000 bars, interleaved in time.
CREATE TABLE series AS
SELECT t, (100 + 10 * sin(t / 1000.0) + random())::real AS x FROM generate_series(1, 1000000) AS t;
ALTER TABLE series ADD PRIMARY KEY (t);
CREATE TABLE bars AS
SELECT symbol, t, (100 + 10 * sin(t / 100.0 + symbol) + random())::real AS x
FROM generate_series(1, 5000) AS t, generate_series(1, 500) AS symbol;
ALTER TABLE bars ADD PRIMARY KEY (symbol, t);
CREATE TABLE weights AS SELECT k::int, weight FROM unnest(hann_weights(50)) WITH ORDINALITY AS w(weight, k);
VACUUM ANALYZE;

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

CREATE TEMP TABLE cases (n int, name text, query text);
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
   'SELECT count(h) FROM (SELECT row_number() OVER (PARTITION BY symbol ORDER BY t) AS h FROM bars) s');
CREATE TEMP TABLE timings AS SELECT n, name, pg_temp.best_ms(query, :runs) AS ms FROM cases;

\pset format unaligned
\pset tuples_only on
SELECT '| case | seconds | compared |';
SELECT '|---|---:|---|';
SELECT format('| %s | %s | %s |', t.name, to_char(t.ms / 1000, 'FM990.000'),
              CASE WHEN t.n IN (1, 6) THEN format('%sx the `avg` below it', to_char(t.ms / a.ms, 'FM990.00'))
                   WHEN t.n IN (4, 5) THEN format('%sx `hann`', to_char(t.ms / h.ms, 'FM99990'))
                   ELSE '' END)
FROM timings t
JOIN timings a ON a.n = CASE WHEN t.n < 6 THEN 2 ELSE 7 END
JOIN timings h ON h.n = 1
ORDER BY t.n;
EOF
cd "$work"
pg_virtualenv -t -v "$version" psql -X -q -v runs="$runs" -f benchmark.sql 2>&1 | grep -v '^Creating new\|^Dropping cluster'
