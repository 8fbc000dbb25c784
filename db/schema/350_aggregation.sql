-- Aggregation definitions. ag_ruleset_snap holds the rule sets of the aggregation tasks
-- (one per task, naming the entity whose data its rules extend and the rule-set file);
-- ag_def_tmp is a session table that holds the task ids of the job being loaded, filled
-- and read on one connection within one transaction.
CREATE TABLE IF NOT EXISTS ag_ruleset_snap (
    task_id   integer PRIMARY KEY,
    entity_id integer NOT NULL,
    name      varchar(255),
    filename  varchar(1024)
);

CREATE OR REPLACE FUNCTION cvcompat.session_init_350() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    CREATE TEMP TABLE IF NOT EXISTS ag_def_tmp (
        id integer
    ) ON COMMIT DELETE ROWS;
END
$$;

INSERT INTO cvcompat.session_init_steps (step, ord) VALUES ('session_init_350', 350)
    ON CONFLICT (step) DO NOTHING;

-- The definition of each aggregation task (its entity, definition file, interval and rule
-- set) and the loader control of each entity (the load filter column, the interval of its
-- input data, the order of its rows).
CREATE TABLE IF NOT EXISTS ag_def_snap (
    task_id           integer PRIMARY KEY,
    entity_id         integer NOT NULL,
    name              varchar(255),
    filename          varchar(1024),
    interval          integer,
    ruleset_id        integer,
    load_filter_value varchar(1024)
);

CREATE TABLE IF NOT EXISTS ag_loader_control (
    entity_id        integer PRIMARY KEY,
    load_filter_attr varchar(255),
    interval         integer,
    orderby          varchar(1024)
);
