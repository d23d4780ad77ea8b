-- The extension is trusted: a role that is no superuser, with CREATE on the
-- database, creates it and runs it, and owns it.
DROP EXTENSION hann;
CREATE ROLE regress_hann_owner;
SELECT format('GRANT CREATE ON DATABASE %I TO regress_hann_owner', current_database()) \gexec
SET ROLE regress_hann_owner;
SELECT rolsuper FROM pg_roles WHERE rolname = current_user;
CREATE SCHEMA regress_hann;
CREATE EXTENSION hann SCHEMA regress_hann;
SELECT extowner::regrole AS owner FROM pg_extension WHERE extname = 'hann';
SELECT regress_hann.hann(ARRAY[1, 2, 3, 4, 5]::real[], 1) AS array_form,
       regress_hann.hann_weights(2) AS weights;
SELECT t, regress_hann.hann(t::real, 2) OVER (ORDER BY t) FROM generate_series(1, 5) AS t ORDER BY t;
-- A trusted extension's objects belong to the bootstrap superuser, so its
-- owner cannot move them: the schema is chosen at CREATE EXTENSION.
CREATE SCHEMA regress_hann_moved;
ALTER EXTENSION hann SET SCHEMA regress_hann_moved;
DROP SCHEMA regress_hann_moved;
DROP EXTENSION hann;
DROP SCHEMA regress_hann;
RESET ROLE;
SELECT format('REVOKE CREATE ON DATABASE %I FROM regress_hann_owner', current_database()) \gexec
DROP ROLE regress_hann_owner;
DROP TABLE window_rows, shuffled;
