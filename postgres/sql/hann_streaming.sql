-- The window form streams: over a partition twenty times work_mem, the
-- WindowAgg node itself writes no temporary file, where ntile(), which
-- counts the partition first and so holds it whole, does.
CREATE TEMP TABLE long_series AS SELECT t, (t % 1000)::real AS x FROM generate_series(1, 500000) t;
ANALYZE long_series;
CREATE FUNCTION pg_temp.window_temp_blocks(query text) RETURNS bigint LANGUAGE plpgsql AS $$
DECLARE
  plan jsonb;
  node jsonb;
BEGIN
  EXECUTE 'EXPLAIN (ANALYZE, BUFFERS, TIMING OFF, COSTS OFF, FORMAT JSON) ' || query INTO plan;
  node := jsonb_path_query_first(plan, 'strict $.**?(@."Node Type" == "WindowAgg")');
  RETURN (node->>'Temp Written Blocks')::bigint
         - coalesce((SELECT sum((c->>'Temp Written Blocks')::bigint) FROM jsonb_array_elements(node->'Plans') c), 0);
END $$;
SET work_mem = '1MB';
SET max_parallel_workers_per_gather = 0;
SELECT pg_temp.window_temp_blocks('SELECT count(h) FROM (SELECT hann(x, 50) OVER () AS h FROM long_series) s') AS hann_blocks,
       pg_temp.window_temp_blocks('SELECT count(h) FROM (SELECT hann(x, 3000) OVER () AS h FROM long_series) s') AS hann_long_blocks,
       pg_temp.window_temp_blocks('SELECT count(h) FROM (SELECT ntile(2) OVER () AS h FROM long_series) s') > 0 AS ntile_spills;
SELECT count(h) AS written FROM (SELECT hann(x, 50) OVER () AS h FROM long_series) s;
RESET work_mem;
RESET max_parallel_workers_per_gather;
DROP TABLE long_series;
