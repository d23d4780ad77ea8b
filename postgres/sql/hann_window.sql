-- hann(real, integer) OVER (...) against hann-smooth on the same series, bit
-- for bit (float4send), for windows from 1 to one longer than the series.
CREATE EXTENSION hann;
\set csv `cat "$HANN_PG_FIXTURES/window.csv"`
CREATE TABLE window_rows AS
SELECT split_part(line, ',', 1)::int AS len, split_part(line, ',', 2)::int AS t,
       split_part(line, ',', 3)::real AS x, nullif(split_part(line, ',', 4), '')::real AS expected
FROM regexp_split_to_table(:'csv', E'\n') WITH ORDINALITY AS lines(line, n)
WHERE n > 1;

-- Each length a partition; the length read from a column, row by row.
SELECT len, count(*) AS rows, count(h) AS written,
       count(*) FILTER (WHERE float4send(h) IS DISTINCT FROM float4send(expected)) AS differing
FROM (SELECT len, expected, hann(x, len) OVER (PARTITION BY len ORDER BY t) AS h FROM window_rows) r
GROUP BY len ORDER BY len;

-- One series without PARTITION BY, the length a constant, the rows stored out of order.
CREATE TABLE shuffled AS SELECT t, x, expected FROM window_rows WHERE len = 14 ORDER BY md5(t::text);
SELECT count(*) AS rows, count(h) AS written,
       count(*) FILTER (WHERE float4send(h) IS DISTINCT FROM float4send(expected)) AS differing
FROM (SELECT expected, hann(x, 14) OVER (ORDER BY t) AS h FROM shuffled) r;

-- The first written row is row length + 2, whatever the query's output order.
SELECT min(t) FILTER (WHERE h IS NOT NULL) AS first_written, max(t) FILTER (WHERE h IS NULL) AS last_null
FROM (SELECT t, hann(x, 50) OVER (ORDER BY t) AS h FROM shuffled) r;

-- Beside other window functions with their own frames, and twice in one window.
SELECT count(*) FILTER (WHERE float4send(a) IS DISTINCT FROM float4send(expected)) AS differing_a,
       count(*) FILTER (WHERE float4send(b) IS DISTINCT FROM float4send(expected)) AS differing_b,
       count(*) FILTER (WHERE moving IS NULL) AS moving_nulls
FROM (SELECT expected, hann(x, 14) OVER w AS a, hann(x, 14) OVER w AS b,
             avg(x) OVER (w ROWS 3 PRECEDING) AS moving
      FROM shuffled WINDOW w AS (ORDER BY t)) r;

-- The same weighted average written in SQL from hann_weights(): each product
-- rounded, each sum in increasing k, the quotient rounded to real.
SELECT len, count(*) AS rows,
       count(*) FILTER (WHERE float4send(plain) IS DISTINCT FROM float4send(expected)) AS differing
FROM (SELECT s.len, s.t, s.expected,
             (sum(w.weight * p.x ORDER BY w.k) / sum(w.weight ORDER BY w.k))::real AS plain
      FROM window_rows s
      CROSS JOIN LATERAL unnest(hann_weights(s.len)) WITH ORDINALITY AS w(weight, k)
      JOIN window_rows p ON p.len = s.len AND p.t = s.t - 1 - w.k
      WHERE s.len IN (14, 50) AND s.t > s.len + 1
      GROUP BY s.len, s.t, s.expected) r
GROUP BY len ORDER BY len;
SELECT hann_weights(3) AS three, hann_weights(0) AS none, hann_weights(-5) AS negative;
