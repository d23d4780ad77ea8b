-- NULL values, NaN and infinity, double precision input, the length's rules.
CREATE TEMP TABLE series AS SELECT t, x, expected FROM window_rows WHERE len = 14;

-- NULLs are skipped: a NULL between every two values changes no bit of the
-- others, and a NULL row gets NULL.
CREATE TEMP TABLE with_nulls AS
SELECT 2 * t AS t, x, expected FROM series
UNION ALL SELECT 2 * t + 1, NULL, NULL FROM series;
SELECT count(*) AS rows, count(h) AS written,
       count(*) FILTER (WHERE float4send(h) IS DISTINCT FROM float4send(expected)) AS differing
FROM (SELECT expected, hann(x, 14) OVER (ORDER BY t) AS h FROM with_nulls) r;

-- NaN and infinity are values; the windows that hold them say so.
SELECT t, x, hann(x, 1) OVER w AS one, hann(x, 2) OVER w AS two
FROM (VALUES (1, 1::real), (2, 2), (3, 'NaN'), (4, 4), (5, 'Infinity'), (6, 6), (7, '-Infinity'), (8, 8), (9, 9),
             (10, 10)) v(t, x)
WINDOW w AS (ORDER BY t) ORDER BY t;

-- double precision: each value rounded once to real, then the real form's bits.
SELECT count(*) FILTER (WHERE float4send(from_double) IS DISTINCT FROM float4send(from_real)) AS differing
FROM (SELECT hann(d, 14) OVER (ORDER BY t) AS from_double, hann(d::real, 14) OVER (ORDER BY t) AS from_real
      FROM (SELECT t, x * (1 + (t % 7 - 3) * 1e-9::float8) AS d FROM series) s) r;
-- Halfway between 1 and the next real: to even, down; just beyond it, up.
SELECT t, float4send(hann(d, 1) OVER (ORDER BY t)) AS bits
FROM (VALUES (1, 1.00000005960464477539::float8), (2, 1.000000059604645::float8), (3, 0), (4, 0)) v(t, d)
ORDER BY t;
-- Beyond real's range is an error naming the value; infinity is a value.
SELECT hann(d, 1) OVER (ORDER BY t) FROM (VALUES (1, 1e39::float8), (2, 0)) v(t, d);
SELECT hann(d, 1) OVER (ORDER BY t) FROM (VALUES (1, -3.5e38::float8), (2, 0)) v(t, d);
SELECT t, hann(d, 1) OVER (ORDER BY t)
FROM (VALUES (1, 'Infinity'::float8), (2, 3.4028234e38), (3, 0), (4, 0)) v(t, d) ORDER BY t;

-- The length: the same on every row of a partition, or an error naming both.
SELECT hann(x, CASE WHEN t < 20 THEN 14 ELSE 15 END) OVER (ORDER BY t) FROM series;
SELECT count(*) FROM (SELECT hann(x, CASE WHEN t < 20 THEN 14 ELSE 15 END) OVER (PARTITION BY t < 20 ORDER BY t)
                      FROM series) r;
-- A NULL length gives NULL, on its rows only.
SELECT count(h) AS written FROM (SELECT hann(x, NULL) OVER (ORDER BY t) AS h FROM series) r;
SELECT t, hann(x, CASE WHEN t <> 4 THEN 1 END) OVER (ORDER BY t)
FROM (VALUES (1, 1), (2, 2), (3, 3), (4, 4), (5, 5)) v(t, x) ORDER BY t;
-- Zero: every row but the first is 0. Negative: every row is 0. The longest
-- int length writes nothing, without overflowing length + 1.
SELECT t, hann(x, 0) OVER w AS zero, hann(x, -1) OVER w AS negative,
       hann(x, -2147483648) OVER w AS most_negative, hann(x, 2147483647) OVER w AS longest
FROM (VALUES (1, 1), (2, 2), (3, 3)) v(t, x) WINDOW w AS (ORDER BY t) ORDER BY t;

-- Empty and all-NULL partitions, and a partition of 3,000,000 rows.
SELECT count(*) FROM (SELECT hann(x, 3) OVER (ORDER BY t) FROM series WHERE false) r;
SELECT count(h) FROM (SELECT hann(NULL::real, 3) OVER (ORDER BY t) AS h FROM series) r;
SELECT count(h) AS written, min(h) AS low, max(h) AS high
FROM (SELECT hann(1::real, 50) OVER (ORDER BY t) AS h FROM generate_series(1, 3000000) t) r;
