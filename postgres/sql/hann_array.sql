-- hann(real[], integer): the window form's bits for the same series, NULL
-- elements skipped, the warm-up NULL.
SELECT len, count(*) AS rows,
       count(*) FILTER (WHERE float4send(a) IS DISTINCT FROM float4send(expected)) AS differing
FROM (SELECT len, unnest(hann(array_agg(x ORDER BY t), len)) AS a, unnest(array_agg(expected ORDER BY t)) AS expected
      FROM window_rows GROUP BY len) r
GROUP BY len ORDER BY len;

-- With a NULL between every two values, against the window form over the same rows.
CREATE TEMP TABLE with_nulls AS
SELECT 2 * t AS t, x FROM window_rows WHERE len = 50
UNION ALL SELECT 2 * t + 1, NULL FROM window_rows WHERE len = 50;
SELECT count(*) AS rows, count(a) AS written,
       count(*) FILTER (WHERE float4send(a) IS DISTINCT FROM float4send(w)) AS differing
FROM (SELECT unnest(hann(array_agg(x ORDER BY t), 50)) AS a,
             unnest(array_agg(w ORDER BY t)) AS w
      FROM (SELECT t, x, hann(x, 50) OVER (ORDER BY t) AS w FROM with_nulls) s) r;

SELECT hann(ARRAY[1, 2, NULL, 4, 'NaN', 6, 7, 8]::real[], 1) AS one,
       hann('[5:8]={1,2,3,4}'::real[], 1) AS bounds_kept,
       hann('{}'::real[], 3) AS empty,
       hann(ARRAY[1, 2, 3]::real[], 0) AS zero,
       hann(ARRAY[1, 2, 3]::real[], -7) AS negative,
       hann(ARRAY[NULL, NULL]::real[], 1) AS all_null,
       hann(NULL::real[], 3) AS null_array,
       hann(ARRAY[1, 2]::real[], NULL) AS null_length;
SELECT hann('{{1,2},{3,4}}'::real[], 1);
