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

-- A report task's scenario: its instances with their entity and parent instance, and its
-- time stamps. The report fills these on one connection and the repositories read them on
-- another, so they are ordinary tables keyed by task_id, cleared by the report that filled
-- them. The *_mv tables hold the same for the busy hours of a task.
-- rg_scenario's localkey is the instance's local key, read by the instance gateway.
CREATE TABLE IF NOT EXISTS rg_scenario (
    task_id           integer NOT NULL,
    instance_id       integer NOT NULL,
    entity_id         integer NOT NULL,
    parentinstance_id integer,
    localkey          text
);
CREATE INDEX IF NOT EXISTS rg_scenario_task ON rg_scenario (task_id, entity_id, instance_id);

CREATE TABLE IF NOT EXISTS rg_instance_tree_mv (
    task_id           integer NOT NULL,
    instance_id       integer NOT NULL,
    entity_id         integer NOT NULL,
    parentinstance_id integer
);
CREATE INDEX IF NOT EXISTS rg_instance_tree_mv_task ON rg_instance_tree_mv (task_id, entity_id);

CREATE TABLE IF NOT EXISTS rg_dtscope (
    task_id   integer NOT NULL,
    tstamp    timestamp(0) NOT NULL,
    tstamp_id integer NOT NULL
);
CREATE INDEX IF NOT EXISTS rg_dtscope_task ON rg_dtscope (task_id);

CREATE TABLE IF NOT EXISTS rg_busyhour_mv (
    task_id   integer NOT NULL,
    tstamp    timestamp(0) NOT NULL,
    tstamp_id integer NOT NULL
);
CREATE INDEX IF NOT EXISTS rg_busyhour_mv_task ON rg_busyhour_mv (task_id);
