-- A long call stops at a statement timeout. A NaN series makes the library
-- sum every tap: 300,000 outputs of 300,000 taps, many seconds in one call,
-- end within a piece of the timeout.
CREATE TEMP TABLE nans AS SELECT 'NaN'::real AS x FROM generate_series(1, 600000);
SET statement_timeout = '1s';
SELECT clock_timestamp() AS started \gset
SELECT count(h) FROM (SELECT hann(x, 300000) OVER () AS h FROM nans) s;
SELECT clock_timestamp() - :'started'::timestamptz < interval '5 s' AS window_form_stopped;
SELECT clock_timestamp() AS started \gset
SELECT cardinality(hann(array_fill('NaN'::real, ARRAY[600000]), 300000));
SELECT clock_timestamp() - :'started'::timestamptz < interval '5 s' AS array_form_stopped;
RESET statement_timeout;
DROP TABLE nans;
