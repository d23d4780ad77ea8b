-- Series longer than the window function's piece of rows, against
-- hann-smooth: lengths below and beyond a piece, a NULL between every two
-- values, and a length whose outputs take several calls of the library.
\set csv `cat "$HANN_PG_FIXTURES/pieces.csv"`
CREATE TEMP TABLE pieces AS
SELECT split_part(line, ',', 1)::int AS len, split_part(line, ',', 2)::int AS t,
       split_part(line, ',', 3)::real AS x, nullif(split_part(line, ',', 4), '')::real AS expected
FROM regexp_split_to_table(:'csv', E'\n') WITH ORDINALITY AS lines(line, n)
WHERE n > 1;
\set csv `cat "$HANN_PG_FIXTURES/long_length.csv"`
INSERT INTO pieces
SELECT split_part(line, ',', 1)::int, split_part(line, ',', 2)::int,
       split_part(line, ',', 3)::real, nullif(split_part(line, ',', 4), '')::real
FROM regexp_split_to_table(:'csv', E'\n') WITH ORDINALITY AS lines(line, n)
WHERE n > 1;

SELECT len, count(*) AS rows, count(h) AS written,
       count(*) FILTER (WHERE float4send(h) IS DISTINCT FROM float4send(expected)) AS differing
FROM (SELECT len, expected, hann(x, len) OVER (PARTITION BY len ORDER BY t) AS h FROM pieces) r
GROUP BY len ORDER BY len;

-- A NULL row between every two values: twice the rows, the same outputs.
SELECT len, count(*) AS rows, count(h) AS written,
       count(*) FILTER (WHERE float4send(h) IS DISTINCT FROM float4send(expected)) AS differing
FROM (SELECT len, expected, hann(x, len) OVER (PARTITION BY len ORDER BY t) AS h
      FROM (SELECT len, 2 * t AS t, x, expected FROM pieces
            UNION ALL SELECT len, 2 * t + 1, NULL, NULL FROM pieces) d) r
GROUP BY len ORDER BY len;

-- A length NULL on the rows of the first pieces and known from row 1,500 on:
-- the values before it are still the series.
SELECT count(h) FILTER (WHERE t < 1500) AS written_before,
       count(*) FILTER (WHERE t >= 1500 AND float4send(h) IS DISTINCT FROM float4send(expected)) AS differing_after
FROM (SELECT t, expected, hann(x, CASE WHEN t >= 1500 THEN len END) OVER (ORDER BY t) AS h
      FROM pieces WHERE len = 1500) r;

-- The array form, in pieces of bounded work too.
SELECT len, count(*) FILTER (WHERE float4send(a) IS DISTINCT FROM float4send(expected)) AS differing
FROM (SELECT len, unnest(hann(array_agg(x ORDER BY t), len)) AS a, unnest(array_agg(expected ORDER BY t)) AS expected
      FROM pieces GROUP BY len) r
GROUP BY len ORDER BY len;
DROP TABLE pieces;
