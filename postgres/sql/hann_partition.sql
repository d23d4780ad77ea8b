-- PARTITION BY symbol against hann-smooth --by symbol on interleaved symbols
-- with extreme values: 1e30, the largest real, subnormals, negatives, zeros.
\set csv `cat "$HANN_PG_FIXTURES/partition.csv"`
CREATE TEMP TABLE bars AS
SELECT split_part(line, ',', 1)::int AS len, split_part(line, ',', 2)::int AS t,
       split_part(line, ',', 3) AS symbol, split_part(line, ',', 4)::real AS x,
       nullif(split_part(line, ',', 5), '')::real AS expected
FROM regexp_split_to_table(:'csv', E'\n') WITH ORDINALITY AS lines(line, n)
WHERE n > 1;

SELECT count(*) FILTER (WHERE abs(x) = 1e30::real) > 0 AS huge,
       count(*) FILTER (WHERE x <> 0 AND abs(x) < 1.1754944e-38) > 0 AS subnormal,
       count(*) FILTER (WHERE float4send(x) = float4send('-0'::real)) > 0 AS negative_zero
FROM bars;

SELECT len, symbol, count(*) AS rows, count(h) AS written,
       count(*) FILTER (WHERE float4send(h) IS DISTINCT FROM float4send(expected)) AS differing
FROM (SELECT len, symbol, expected, hann(x, len) OVER (PARTITION BY len, symbol ORDER BY t) AS h FROM bars) r
GROUP BY len, symbol ORDER BY len, symbol;

-- A constant length, one partition per symbol, the rows in the opposite order.
SELECT count(*) FILTER (WHERE float4send(h) IS DISTINCT FROM float4send(expected)) AS differing
FROM (SELECT expected, hann(x, 14) OVER (PARTITION BY symbol ORDER BY t)
      FROM (SELECT * FROM bars WHERE len = 14 ORDER BY t DESC) d) r(expected, h);
