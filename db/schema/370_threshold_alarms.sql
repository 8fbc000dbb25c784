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

-- The threshold trees of the definitions: leaf rows (sa_logopr_id 0 for a root leaf, else
-- the logical operator they sit under) and logical-operator rows (parent_id 0 for a root).
-- The ids give the rows their stable order.
CREATE TABLE IF NOT EXISTS sa_threshold_snap (
    id              integer PRIMARY KEY,
    task_id         integer NOT NULL,
    field_id        integer,
    operator        varchar(8),
    aggregator_id   integer,
    threshold_value double precision,
    severity_id     integer,
    hyst_count      integer,
    hyst_range      integer,
    sa_logopr_id    integer NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS sa_threshold_snap_task ON sa_threshold_snap (task_id);

CREATE TABLE IF NOT EXISTS sa_logical_operator_snap (
    id        integer PRIMARY KEY,
    operator  varchar(8),
    parent_id integer NOT NULL DEFAULT 0,
    task_id   integer NOT NULL
);
CREATE INDEX IF NOT EXISTS sa_logical_operator_snap_task ON sa_logical_operator_snap (task_id);

CREATE TABLE IF NOT EXISTS sa_template_snap (
    task_id        integer NOT NULL,
    sa_template_id integer NOT NULL,
    name           varchar(255),
    causeid        integer,
    alarm_type_id  integer,
    summary        varchar(1024),
    message        varchar(4000),
    PRIMARY KEY (task_id, sa_template_id)
);

CREATE TABLE IF NOT EXISTS sa_severity (
    id          integer PRIMARY KEY,
    description varchar(255)
);

-- The archive of raised and cleared alarms, one partition per day of alarm_time, named
-- sa_archive_p + YYYYMMDD + 00 (the partition maintenance makes them).
CREATE TABLE IF NOT EXISTS sa_archive (
    entity_id            integer,
    instance_id          integer,
    scenario_instance_id integer,
    alarm_type           integer,
    probable_cause       integer,
    perceived_severity   integer,
    alarm_time           timestamp(0) NOT NULL,
    generation_time      timestamp(0),
    summary              varchar(1024),
    additional_text      varchar(4000),
    sa_template_id       integer,
    fdn                  varchar(1024),
    instance_name        varchar(1024)
) PARTITION BY RANGE (alarm_time);

CREATE SCHEMA IF NOT EXISTS sa_snap;

-- 1 when sa_archive has the partition of the day, else 0 (a count, as the loader reads it).
CREATE OR REPLACE FUNCTION sa_snap.archive_partition_count(p_day timestamp) RETURNS integer
LANGUAGE sql STABLE AS $$
    SELECT count(*)::integer
      FROM pg_catalog.pg_inherits i
      JOIN pg_catalog.pg_class c ON c.oid = i.inhrelid
     WHERE i.inhparent = 'sa_archive'::regclass
       AND c.relname = 'sa_archive_p' || to_char(p_day, 'YYYYMMDD') || '00'
$$;

-- Fills sa_task_max_freq_tmp for the tasks of sa_softalarm_tmp: per task the longest
-- frequency (cv_frequency by seconds, the lower id on a tie) of the tables that store the
-- fields of its thresholds. A task none of whose fields is stored gets no row (its
-- definition is then not loaded). The job id names the job in errors only.
CREATE OR REPLACE FUNCTION sa_snap.gen_max_frequency(p_job_id integer) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM sa_task_max_freq_tmp
     WHERE task_id IN (SELECT id FROM sa_softalarm_tmp);
    INSERT INTO sa_task_max_freq_tmp (task_id, frequency_id, seconds)
    SELECT DISTINCT ON (t.id) t.id, f.frequency_id, f.seconds
      FROM (SELECT DISTINCT id FROM sa_softalarm_tmp) t
      JOIN sa_threshold_snap s ON s.task_id = t.id
      JOIN cvd_col_def c ON c.field_id = s.field_id
      JOIN cvd_table_group g ON g.table_id = c.table_id
      JOIN cv_frequency f ON f.frequency_id = g.frequency_id
     ORDER BY t.id, COALESCE(f.seconds, 86400) DESC, f.frequency_id;
END
$$;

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

-- The alarm generator's state: the (instance, template) pairs of raised alarms.
CREATE TABLE IF NOT EXISTS sa_state (
    instance_id    integer NOT NULL,
    sa_template_id integer NOT NULL
);

-- KPI values of external soft alarms, one row per instance, definition and job time; a
-- second store of the same rows fails on the unique key.
CREATE TABLE IF NOT EXISTS saext_kpi_tab (
    instance_id         integer,
    tstamp              timestamp(0),
    sa_id               integer,
    correlation_task_id integer,
    value               double precision,
    CONSTRAINT saext_kpi_tab_uk UNIQUE (sa_id, tstamp, instance_id)
);

-- The instances the external script put into alarm for a task.
CREATE TABLE IF NOT EXISTS saext_alarm (
    task_id     integer,
    instance_id text,
    tstamp      timestamp(0)
);
CREATE INDEX IF NOT EXISTS saext_alarm_task_ix ON saext_alarm (task_id);
CREATE INDEX IF NOT EXISTS saext_alarm_tstamp_ix ON saext_alarm (tstamp);

-- Ids of the report tasks the alarm report engine makes for historical reports; they are
-- report ids only and never rows of sa_softalarm_snap. The job id names the job in errors
-- only.
CREATE SEQUENCE IF NOT EXISTS sa_snap.sa_task_id_seq;

CREATE OR REPLACE FUNCTION sa_snap.sa_new_taskid(job_id integer) RETURNS integer
LANGUAGE sql AS $$
    SELECT nextval('sa_snap.sa_task_id_seq')::integer
$$;

-- The staging table of the alarm archive loader: one batch's rows in alarm order (seq),
-- moved into sa_archive by sa_arc_tmp_postaction() in the loader's transaction.
CREATE TABLE IF NOT EXISTS sa_archive_tmp (
    entity_id            integer,
    instance_id          integer,
    scenario_instance_id integer,
    alarm_type           integer,
    probable_cause       integer,
    perceived_severity   integer,
    alarm_time           timestamp(0),
    generation_time      timestamp(0),
    summary              varchar(1024),
    additional_text      varchar(4000),
    sa_template_id       integer,
    fdn                  varchar(1024),
    instance_name        varchar(1024),
    seq                  bigserial
);

-- Makes sure the archive of p_name ('softalarm': sa_archive) has the partitions of p_day
-- and of the next day, named as sa_snap.archive_partition_count finds them. Idempotent.
CREATE SCHEMA IF NOT EXISTS part_prepare;

CREATE OR REPLACE FUNCTION part_prepare.makesure_highend(p_name text, p_day timestamp)
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
    d date;
BEGIN
    IF p_name IS NULL OR lower(p_name) <> 'softalarm' THEN
        RAISE EXCEPTION 'no partitioned archive named "%"', p_name USING ERRCODE = 'U0370';
    END IF;
    IF p_day IS NULL THEN
        RAISE EXCEPTION 'no day given for the archive partitions' USING ERRCODE = 'U0371';
    END IF;
    FOR i IN 0..1 LOOP
        d := p_day::date + i;
        IF sa_snap.archive_partition_count(d::timestamp) = 0 THEN
            BEGIN
                EXECUTE format('CREATE TABLE IF NOT EXISTS %I PARTITION OF sa_archive'
                               ' FOR VALUES FROM (%L) TO (%L)',
                               'sa_archive_p' || to_char(d, 'YYYYMMDD') || '00',
                               d::timestamp, (d + 1)::timestamp);
            EXCEPTION WHEN duplicate_table OR unique_violation THEN
                -- Another session made it at the same moment.
                NULL;
            END;
        END IF;
    END LOOP;
END
$$;

-- Moves the staged rows into sa_archive and keeps sa_state as if the rows were applied in
-- alarm order: a raised alarm (severity > 0) adds its (instance, template) key unless it is
-- there, a clear (0) removes it. Per key only its last such row decides.
CREATE INDEX IF NOT EXISTS sa_state_key ON sa_state (instance_id, sa_template_id);

CREATE OR REPLACE FUNCTION sa_arc_tmp_postaction() RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    last_seq bigint;
BEGIN
    SELECT max(seq) INTO last_seq FROM sa_archive_tmp;
    IF last_seq IS NULL THEN
        RETURN;
    END IF;
    INSERT INTO sa_archive (entity_id, instance_id, scenario_instance_id, alarm_type,
                            probable_cause, perceived_severity, alarm_time, generation_time,
                            summary, additional_text, sa_template_id, fdn, instance_name)
    SELECT entity_id, instance_id, scenario_instance_id, alarm_type, probable_cause,
           perceived_severity, alarm_time, generation_time, summary, additional_text,
           sa_template_id, fdn, instance_name
      FROM sa_archive_tmp WHERE seq <= last_seq ORDER BY seq;
    CREATE TEMP TABLE IF NOT EXISTS sa_arc_tmp_last (
        instance_id integer, sa_template_id integer, perceived_severity integer
    ) ON COMMIT DROP;
    DELETE FROM sa_arc_tmp_last;
    INSERT INTO sa_arc_tmp_last
    SELECT DISTINCT ON (instance_id, sa_template_id) instance_id, sa_template_id, perceived_severity
      FROM sa_archive_tmp
     WHERE seq <= last_seq AND perceived_severity >= 0
     ORDER BY instance_id, sa_template_id, seq DESC;
    DELETE FROM sa_state s USING sa_arc_tmp_last l
     WHERE l.perceived_severity = 0
       AND s.instance_id = l.instance_id AND s.sa_template_id = l.sa_template_id;
    INSERT INTO sa_state (instance_id, sa_template_id)
    SELECT l.instance_id, l.sa_template_id FROM sa_arc_tmp_last l
     WHERE l.perceived_severity > 0
       AND NOT EXISTS (SELECT 1 FROM sa_state s
                        WHERE s.instance_id = l.instance_id
                          AND s.sa_template_id = l.sa_template_id);
    DELETE FROM sa_archive_tmp WHERE seq <= last_seq;
END
$$;

-- The alarm queue of the queue sender: one row per alarm handed over, in call order.
CREATE SCHEMA IF NOT EXISTS sa_queue_api;

CREATE TABLE IF NOT EXISTS sa_alarm_queue (
    seq                  bigserial PRIMARY KEY,
    queue_name           varchar(255) NOT NULL,
    object_class         varchar(1024),
    managed_object       varchar(1024),
    alarm_event_type     integer,
    alarm_time           timestamp(0),
    alarm_severity       integer,
    alarm_probable_cause integer,
    generated_time       timestamp(0),
    additional_text      varchar(4000),
    enqueued             timestamp(0) NOT NULL DEFAULT LOCALTIMESTAMP(0)
);

CREATE OR REPLACE FUNCTION sa_queue_api.enqueue_soft_alarm(
    p_queue_name text, p_object_class text, p_managed_object text, p_alarm_event_type integer,
    p_alarm_time timestamp(0), p_alarm_severity integer, p_alarm_probable_cause integer,
    p_generated_time timestamp(0), p_additional_text text)
RETURNS void LANGUAGE plpgsql AS $$
BEGIN
    IF p_queue_name IS NULL OR p_queue_name = '' THEN
        RAISE EXCEPTION 'no alarm queue named' USING ERRCODE = 'U0372';
    END IF;
    INSERT INTO sa_alarm_queue (queue_name, object_class, managed_object, alarm_event_type,
                                alarm_time, alarm_severity, alarm_probable_cause,
                                generated_time, additional_text)
    VALUES (p_queue_name, p_object_class, p_managed_object, p_alarm_event_type, p_alarm_time,
            p_alarm_severity, p_alarm_probable_cause, p_generated_time, p_additional_text);
END
$$;

-- The SNMP managers that receive the engine's traps: a host, its UDP port and the SNMP
-- version ('1' or '2'), read through the view at the engine's start. inform 'Y': the
-- manager (version '2') is sent acknowledged INFORMs instead of traps.
CREATE TABLE IF NOT EXISTS pm_sa_snmp_managers (
    host    varchar(255),
    port    integer,
    version varchar(16)
);
ALTER TABLE pm_sa_snmp_managers ADD COLUMN IF NOT EXISTS inform char(1) DEFAULT 'N';

CREATE OR REPLACE VIEW pm_sa_snmp_managers_v AS
    SELECT host, port, version, inform FROM pm_sa_snmp_managers;

-- The functions qc runs for the alert sender ("al": cv_alert.send_all) and the external-
-- alarm listener ("saext": saext.listen). Made empty here only where no body exists yet,
-- so that the alarm engine's own definitions are never replaced.
CREATE SCHEMA IF NOT EXISTS cv_alert;
CREATE SCHEMA IF NOT EXISTS saext;
DO $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
                    WHERE n.nspname = 'cv_alert' AND p.proname = 'send_all') THEN
        EXECUTE 'CREATE FUNCTION cv_alert.send_all() RETURNS void LANGUAGE plpgsql AS '
                '$body$BEGIN END$body$';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
                    WHERE n.nspname = 'saext' AND p.proname = 'listen') THEN
        EXECUTE 'CREATE FUNCTION saext.listen() RETURNS void LANGUAGE plpgsql AS '
                '$body$BEGIN END$body$';
    END IF;
END
$$;
