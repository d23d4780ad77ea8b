-- The hann extension: the library's Hann-weighted moving average in SQL.
\echo Use "CREATE EXTENSION hann" to load this file. \quit

-- Over the window's partition, in its window order: NULL values are skipped,
-- the first length + 1 values give NULL. Not STRICT: a NULL value is skipped
-- rather than ending the series.
CREATE FUNCTION hann(value real, length integer) RETURNS real
    AS 'MODULE_PATHNAME', 'hann_real_window'
    LANGUAGE C WINDOW IMMUTABLE PARALLEL SAFE;

-- The same, each value rounded to real first.
CREATE FUNCTION hann(value double precision, length integer) RETURNS real
    AS 'MODULE_PATHNAME', 'hann_double_window'
    LANGUAGE C WINDOW IMMUTABLE PARALLEL SAFE;

-- One series as an array: the same length back, NULL where the window gives none.
CREATE FUNCTION hann(series real[], length integer) RETURNS real[]
    AS 'MODULE_PATHNAME', 'hann_array'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

-- The weights w(1) ... w(length), element k for the value k + 1 rows back.
CREATE FUNCTION hann_weights(length integer) RETURNS double precision[]
    AS 'MODULE_PATHNAME', 'hann_weights'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
