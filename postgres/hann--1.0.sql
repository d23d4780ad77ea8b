-- The hann extension: the library's Hann-weighted moving average in SQL.
\echo Use "CREATE EXTENSION hann" to load this file. \quit

-- Over the window's partition, in its window order: NULL values are skipped,
-- the first length + 1 values give NULL. Not STRICT: a NULL value is skipped
-- rather than ending the series. The length is bigint, so that an integer or
-- a bigint is taken, and one past int's range refused in one line.
CREATE FUNCTION hann(value real, length bigint) RETURNS real
    AS 'MODULE_PATHNAME', 'hann_real_window'
    LANGUAGE C WINDOW IMMUTABLE PARALLEL SAFE;

-- The same, each value rounded once to real first.
CREATE FUNCTION hann(value double precision, length bigint) RETURNS real
    AS 'MODULE_PATHNAME', 'hann_double_window'
    LANGUAGE C WINDOW IMMUTABLE PARALLEL SAFE;

-- The same, each decimal rounded once to real from its digits, not through
-- double precision.
CREATE FUNCTION hann(value numeric, length bigint) RETURNS real
    AS 'MODULE_PATHNAME', 'hann_numeric_window'
    LANGUAGE C WINDOW IMMUTABLE PARALLEL SAFE;

-- A literal of unknown type, hann('1.5', 2), is read as a real: these match
-- it exactly, where the forms above would be equally good.
CREATE FUNCTION hann(value unknown, length integer) RETURNS real
    AS 'MODULE_PATHNAME', 'hann_unknown_window'
    LANGUAGE C WINDOW IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION hann(value unknown, length bigint) RETURNS real
    AS 'MODULE_PATHNAME', 'hann_unknown_window'
    LANGUAGE C WINDOW IMMUTABLE PARALLEL SAFE;

-- One series as an array: the same length back, NULL where the window gives none.
CREATE FUNCTION hann(series real[], length bigint) RETURNS real[]
    AS 'MODULE_PATHNAME', 'hann_array'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION hann(series double precision[], length bigint) RETURNS real[]
    AS 'MODULE_PATHNAME', 'hann_array'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

-- The weights w(1) ... w(length), element k for the value k + 1 rows back.
CREATE FUNCTION hann_weights(length bigint) RETURNS double precision[]
    AS 'MODULE_PATHNAME', 'hann_weights'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

COMMENT ON FUNCTION hann(real, bigint) IS
    'Hann-weighted average of the length values before the one before each row (lag 2), over the partition''s non-NULL values in window order; the first length + 1 values give NULL; no frame clause: the whole partition is read, as lag reads it';
COMMENT ON FUNCTION hann(double precision, bigint) IS
    'hann(real, bigint) of each value rounded once to real: lag 2, the first length + 1 values NULL, no frame clause (the whole partition is read, as lag reads it)';
COMMENT ON FUNCTION hann(numeric, bigint) IS
    'hann(real, bigint) of each decimal rounded once to real: lag 2, the first length + 1 values NULL, no frame clause (the whole partition is read, as lag reads it)';
COMMENT ON FUNCTION hann(unknown, integer) IS
    'hann(real, bigint) of a literal of unknown type read as real: lag 2, the first length + 1 values NULL, no frame clause (the whole partition is read, as lag reads it)';
COMMENT ON FUNCTION hann(unknown, bigint) IS
    'hann(real, bigint) of a literal of unknown type read as real: lag 2, the first length + 1 values NULL, no frame clause (the whole partition is read, as lag reads it)';
COMMENT ON FUNCTION hann(real[], bigint) IS
    'Hann-weighted average of one series as an array, bits as the window form: lag 2, NULL for NULL elements and the first length + 1 values, the same length and bounds back';
COMMENT ON FUNCTION hann(double precision[], bigint) IS
    'hann(real[], bigint) of each element rounded once to real: lag 2, NULL for NULL elements and the first length + 1 values, the same length and bounds back';
COMMENT ON FUNCTION hann_weights(bigint) IS
    'The weights w(1) ... w(length) that hann multiplies by, element k for the value k + 1 rows back (lag 2), from the library''s own table of cosines';
