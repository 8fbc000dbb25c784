-- Gateway repositories. A database repository calls rg_common.initialize() on its connection
-- before every load; later schema files give it its body (the per-connection work tables).
CREATE SCHEMA IF NOT EXISTS rg_common;

CREATE OR REPLACE FUNCTION rg_common.initialize() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    NULL;
END
$$;
