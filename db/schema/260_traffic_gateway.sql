-- The traffic gateway's per-connection work table. rg_busyhour_tmp holds the busy hours a
-- report's SQL selects from; it is written and read on one connection only, so it is a
-- temporary table that rg_common.initialize() makes on each connection that loads.
CREATE OR REPLACE FUNCTION rg_common.initialize() RETURNS void
LANGUAGE plpgsql
SET client_min_messages = warning  -- no notice when the table already exists
AS $$
BEGIN
    CREATE TEMP TABLE IF NOT EXISTS rg_busyhour_tmp (
        instance_id integer,
        tstamp      timestamp(0),
        rank        integer,
        value       double precision
    );
END
$$;
