-- Threshold alarms. sa_softalarm_snap holds one alarm definition per alarm task: its
-- scenario, entity and owner, the time range it looks at and its yes/no settings ('Y' for
-- yes). The definition loader fills two session tables on one connection within one
-- transaction: sa_softalarm_tmp with the task ids of the job being loaded, and
-- sa_task_max_freq_tmp with each of those tasks' evaluation frequency (id and seconds);
-- the definition query joins both.
CREATE TABLE IF NOT EXISTS sa_softalarm_snap (
    task_id          integer PRIMARY KEY,
    id               integer NOT NULL,
    name             varchar(255),
    userid           integer,
    auto_clear       char(1),
    alarm_id         integer,
    time_range_id    integer,
    time_range_value integer,
    exclude_weekends char(1),
    exclude_holidays char(1),
    active           char(1),
    scenarioid       integer,
    entity_id        integer
);

CREATE OR REPLACE FUNCTION cvcompat.session_init_370() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    CREATE TEMP TABLE IF NOT EXISTS sa_softalarm_tmp (
        id integer
    ) ON COMMIT DELETE ROWS;
    CREATE TEMP TABLE IF NOT EXISTS sa_task_max_freq_tmp (
        task_id      integer,
        frequency_id integer,
        seconds      integer
    ) ON COMMIT DELETE ROWS;
END
$$;

INSERT INTO cvcompat.session_init_steps (step, ord) VALUES ('session_init_370', 370)
    ON CONFLICT (step) DO NOTHING;
