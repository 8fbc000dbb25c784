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
