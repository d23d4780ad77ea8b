-- The types a column or a literal has: numeric, double precision[], a bigint
-- length, literals of unknown type; and the frame clause refused.
CREATE TEMP TABLE series AS SELECT t, x, expected FROM window_rows WHERE len = 14;

-- numeric: each decimal rounded once to real, from its digits, as hann-smooth
-- reads it. Just above halfway between 1 and the next real goes up (through
-- double precision it would be the tie, and go down to 1); at the tie, to even.
SELECT t, float4send(hann(d, 1) OVER (ORDER BY t)) AS bits
FROM (VALUES (1, 1.00000005960464477539062500001), (2, 1.000000059604644775390625), (3, 0), (4, 0)) v(t, d)
ORDER BY t;
-- The same bits as the real form over the same decimals cast to real.
SELECT count(*) FILTER (WHERE float4send(from_numeric) IS DISTINCT FROM float4send(from_real)) AS differing
FROM (SELECT hann(d, 14) OVER (ORDER BY t) AS from_numeric, hann(d::real, 14) OVER (ORDER BY t) AS from_real
      FROM (SELECT t, x::numeric * 1.000000001 AS d FROM series) s) r;
-- NaN and infinities are values; beyond real's range is refused; below the
-- smallest subnormal is zero.
SELECT t, hann(d, 1) OVER (ORDER BY t)
FROM (VALUES (1, 'NaN'::numeric), (2, 'Infinity'), (3, 0), (4, 0), (5, 1e-50), (6, 0), (7, 0)) v(t, d) ORDER BY t;
SELECT hann(d, 1) OVER (ORDER BY t) FROM (VALUES (1, 1e39::numeric), (2, 0)) v(t, d);

-- double precision[]: each element rounded once, then the real form's bits.
SELECT count(*) FILTER (WHERE float4send(a) IS DISTINCT FROM float4send(w)) AS differing
FROM (SELECT unnest(hann(array_agg(d ORDER BY t), 14)) AS a, unnest(array_agg(w ORDER BY t)) AS w
      FROM (SELECT t, d, hann(d, 14) OVER (ORDER BY t) AS w
            FROM (SELECT t, x * (1 + (t % 7 - 3) * 1e-9::float8) AS d FROM series) s) s) r;
SELECT hann(ARRAY[1, NULL, 2, 3, 4]::float8[], 1) AS doubles, hann('{}'::float8[], 1) AS empty;
SELECT hann(ARRAY[1e39, 0, 0]::float8[], 1);

-- A bigint length; past int's range, refused in one line.
SELECT t, hann(t::real, 2::bigint) OVER (ORDER BY t) FROM generate_series(1, 4) t;
SELECT hann(x, 3000000000) OVER (ORDER BY t) FROM series;
SELECT hann(ARRAY[1, 2, 3]::real[], -3000000000);
SELECT hann_weights(3::bigint) AS weights;
SELECT hann_weights(3000000000);

-- A literal of unknown type is a real, as '1.5'::real would be.
SELECT t, hann('1.5', 1) OVER (ORDER BY t) AS half, float4send(hann('1.00000005960464477539062500001', 1) OVER (ORDER BY t)) AS bits,
       hann(NULL, 1) OVER (ORDER BY t) AS nothing
FROM generate_series(1, 3) t;
-- An integer column goes through double precision, exactly.
SELECT t, hann(t * 3, 1) OVER (ORDER BY t) FROM generate_series(1, 3) t;

-- A frame clause is refused, whichever it is; hann reads the whole partition.
SELECT hann(x, 2) OVER (ORDER BY t ROWS BETWEEN 10 PRECEDING AND CURRENT ROW) FROM series;
SELECT hann(x, 2) OVER (ORDER BY t RANGE UNBOUNDED PRECEDING) FROM series;
SELECT hann(x, 2) OVER w FROM series WINDOW w AS (ORDER BY t GROUPS 1 PRECEDING);

-- Every function says what it does.
SELECT p.oid::regprocedure AS function, obj_description(p.oid, 'pg_proc') IS NOT NULL AS described
FROM pg_proc p JOIN pg_depend d ON d.objid = p.oid AND d.classid = 'pg_proc'::regclass
JOIN pg_extension e ON e.oid = d.refobjid AND e.extname = 'hann'
ORDER BY p.oid::regprocedure::text;
DROP TABLE series;
