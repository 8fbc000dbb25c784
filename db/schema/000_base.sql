-- The base of every Telvora database: the schema that holds the few functions whose
-- Oracle meaning must win over PostgreSQL's built-ins. It comes first on the search path
-- (cvcompat, pg_catalog, public, oracle); later files add the system's tables, views,
-- sequences and functions.
CREATE SCHEMA IF NOT EXISTS cvcompat;
COMMENT ON SCHEMA cvcompat IS 'Oracle-compatible replacements that take precedence over pg_catalog';
