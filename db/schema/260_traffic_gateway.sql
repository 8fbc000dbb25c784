-- The traffic gateway's per-connection work table. rg_busyhour_tmp holds the busy hours a
-- report's SQL selects from; it is written and read on one connection only, so it is a
-- temporary table that rg_common.initialize() (below, with the report run's other session
-- temporaries) makes on each connection that loads.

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

-- ---------------------------------------------------------------------------------------
-- A report run's work tables and the procedures that prepare, check and clean them.
--
-- Ordinary work tables, keyed by task_id, because the gateway's pool threads read them on
-- other connections:
--   rg_dtscope        one row per report period (data period of the scope)
--   rg_trunc          the periods at the report's aggregation level
--   rg_tstamp_range   one row per unbroken run of periods
--   rg_scenario       the task's instances, with parent and local key
--   rg_scenario_remap synthetic instances of remapped ones (empty: no remap is configured)
--   rg_busyhour_mv    the task's busy hours (from rg_busyhour_tmp)
--   rg_instance_tree_mv the scenario instances related to a busy-hour instance
--                     (bhinstance_id: the busy-hour instance at or above, or below, them)
-- tstamp_id is always extract(epoch FROM tstamp): the seconds from 1970-01-01 00:00 to the
-- period start, as the generated SQL's epoch-id expression computes it. rg_dtscope's
-- period_id is the same id of the report period (rg_trunc) the period lies in.
--
-- Session temporaries (rg_common.initialize makes them; filled and read on one connection):
--   cvda_entitylist_tmp(entity_id), rg_frequency_tmp(frequency_id), cvd_dict_field_tmp
--   (field_id): id lists the caller fills; rg_busyhour_tmp; rg_dtscope_tmp, rg_trunc_tmp,
--   rg_tstamp_tmp (tstamp, tstamp_id) and rg_tstamp_range_tmp (min_tstamp, max_tstamp):
--   this session's copy of the task's periods; cvda_scenario_instance_tmp (instance_id,
--   entity_id, fullkey, localkey, parentinstance_id); rgda_check_log (the data found
--   missing by rgda.check_traffic); hrx_cfg_scenario_tmp (entity_id, instance_id: scenario
--   instances bulk-loaded through the data server); rg_dtscopedef_tmp and
--   rg_calendardef_tmp (cvcompat.session_init's).
--
-- The preparing functions rg_util.prepareReportTables, prepareNormalized,
-- prepareNormalizedDetail, prepareCPFReportTables (task_id, trending 'Y'/'N'),
-- expandBusyHourTmp (the same) and prepareBusyHourTables (task_id, first and last day,
-- trending) replace the task's rows of every work table above and the session's period and
-- instance temporaries, then ANALYZE the session temporaries they filled. The shared work
-- tables are never analyzed here: ANALYZE locks the table against every other ANALYZE up to
-- the end of the transaction, so one report's run would hold back every other report's
-- preparation. Autovacuum keeps their statistics fresh (the settings below), and the traffic
-- gateway's manager analyzes them after its preparation committed, in a statement of its own
-- that skips a table another session is analyzing (TrafficDBConnection::analyzeWorkTables).
--   * Periods come from the session's scope (a rg_dtscopedef_tmp row, written for a
--     transient definition) or else from the task's stored scope (RG_TaskList.DTScopeId:
--     PM_DTScope, PM_Calendar); prepareBusyHourTables takes its days from its arguments.
--     A calendar scope ('C') has its dated hour ranges (first and last period start, in
--     seconds of the day; 86400 means the whole day); another one counts HowManyUnits time
--     units back from the job time (active_job.job_time of the task, else now), including
--     the current partial period when IncludeCurrent is 'Y', keeping the weekdays and the
--     holiday rule (PM_Holidays) it names. A period lasts as long as the smallest frequency
--     of rg_frequency_tmp (cv_frequency.seconds, a day when empty), an hour when none.
--   * rg_trunc: the periods truncated to the task's report frequency (PM_GroupBy of its
--     report settings), or the periods themselves when the task names none.
--   * Instances: rows a caller wrote for the task (ScenarioLoader: resolved false) are kept
--     as they are; otherwise the instances of the entities of cvda_entitylist_tmp in
--     cvn_instance_context, under the instances of the task's scenario (pm_scenario_instance
--     of RG_TaskList.ScenarioId) when it lists any. No instance at all raises SQLSTATE
--     U0200 (ORA-20200).
--   * The busy-hour variants (expandBusyHourTmp, prepareBusyHourTables and the two
--     normalized ones) also fill rg_busyhour_mv and rg_instance_tree_mv from the session's
--     rg_busyhour_tmp.
-- rg_util.resolveReportDef (task_id, scenario_id, job_time, frequency_id, trending) prepares
-- a transient definition the same way, with the run's scenario, job time and report
-- frequency in place of the task's stored ones; resolveSBHReportDef (the same, bh_id,
-- bh_entity_id) also takes the busy hours stored under bh_id (rg_stored_dbh) on the scope's
-- days into rg_busyhour_tmp and the busy-hour tables.
-- rg_util.resolveScenario (task_id, trending) fills only the instances; cleanTaskData
-- (task_id) deletes the task's rows of every work table; cleanTempData () empties the
-- session temporaries; rgda.check_traffic () replaces rgda_check_log by the instances and
-- periods of the session whose data for the fields of cvd_dict_field_tmp has not been
-- loaded (cv_available_data_vw); cv_date.setStartOfWeek (1 Monday .. 7 Sunday) sets the
-- session setting cv.start_of_week.
-- ---------------------------------------------------------------------------------------

CREATE SCHEMA IF NOT EXISTS rg_util;
CREATE SCHEMA IF NOT EXISTS rgda;

ALTER TABLE rg_scenario ADD COLUMN IF NOT EXISTS resolved boolean NOT NULL DEFAULT false;
ALTER TABLE rg_busyhour_mv ADD COLUMN IF NOT EXISTS instance_id integer,
                           ADD COLUMN IF NOT EXISTS value double precision;
ALTER TABLE rg_instance_tree_mv ADD COLUMN IF NOT EXISTS bhinstance_id integer,
                                ADD COLUMN IF NOT EXISTS localkey text;
CREATE INDEX IF NOT EXISTS rg_dtscope_task_id ON rg_dtscope (task_id, tstamp_id);
-- The report period (its epoch id, as rg_trunc's tstamp_id) that a period lies in: the
-- traffic packages group a report period's rows by it.
ALTER TABLE rg_dtscope ADD COLUMN IF NOT EXISTS period_id integer;
CREATE INDEX IF NOT EXISTS rg_busyhour_mv_task_instance ON rg_busyhour_mv (task_id, instance_id, tstamp_id);
CREATE INDEX IF NOT EXISTS rg_instance_tree_mv_task_bh ON rg_instance_tree_mv (task_id, entity_id, bhinstance_id);
-- Each run writes thousands of rows into these two: an index whose columns lead another one
-- only costs its upkeep (about a quarter of rg_busyhour_mv's insert).
DROP INDEX IF EXISTS rg_busyhour_mv_task;
DROP INDEX IF EXISTS rg_instance_tree_mv_task;

CREATE UNLOGGED TABLE IF NOT EXISTS rg_trunc (
    task_id   integer NOT NULL,
    tstamp    timestamp(0) NOT NULL,
    tstamp_id integer NOT NULL
);
CREATE INDEX IF NOT EXISTS rg_trunc_task ON rg_trunc (task_id, tstamp_id);

CREATE UNLOGGED TABLE IF NOT EXISTS rg_scenario_remap (
    task_id      integer NOT NULL,
    entity_id    integer NOT NULL,
    instance_id  integer NOT NULL,
    starttime    timestamp(0),
    endtime      timestamp(0),
    synthetic_id integer
);
CREATE INDEX IF NOT EXISTS rg_scenario_remap_task ON rg_scenario_remap (task_id, entity_id, instance_id);

CREATE UNLOGGED TABLE IF NOT EXISTS rg_tstamp_range (
    task_id    integer NOT NULL,
    min_tstamp timestamp(0) NOT NULL,
    max_tstamp timestamp(0) NOT NULL
);
CREATE INDEX IF NOT EXISTS rg_tstamp_range_task ON rg_tstamp_range (task_id);

-- Every report replaces its task's rows of the shared work tables: autovacuum analyzes them
-- after a few changed rows, in place of an ANALYZE in the report's own transaction.
DO $$
DECLARE
    t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['rg_dtscope', 'rg_trunc', 'rg_tstamp_range', 'rg_scenario',
                             'rg_scenario_remap', 'rg_busyhour_mv', 'rg_instance_tree_mv'] LOOP
        EXECUTE format('ALTER TABLE %I SET (autovacuum_analyze_threshold = 50,'
                       ' autovacuum_analyze_scale_factor = 0.02,'
                       ' autovacuum_vacuum_threshold = 200, autovacuum_vacuum_scale_factor = 0.05)', t);
    END LOOP;
END
$$;

-- The instances a stored scenario selects (its instances and everything under them).
CREATE TABLE IF NOT EXISTS pm_scenario_instance (
    scenario_id integer NOT NULL,
    entity_id   integer NOT NULL,
    instance_id integer NOT NULL,
    PRIMARY KEY (scenario_id, instance_id)
);

-- What the loaders have loaded: one row per file type, instance and period start loaded
-- (the period lasts as long as the file type's frequency).
CREATE TABLE IF NOT EXISTS cv_available_data (
    file_type_id varchar(64) NOT NULL,
    instance_id  integer NOT NULL,
    tstamp       timestamp(0) NOT NULL,
    PRIMARY KEY (file_type_id, instance_id, tstamp)
);
-- Defined again with more columns below: a re-run starts from the first form.
DROP VIEW IF EXISTS cv_available_data_vw;
CREATE OR REPLACE VIEW cv_available_data_vw AS
SELECT a.file_type_id, a.instance_id, a.tstamp,
       a.tstamp + make_interval(secs => COALESCE(f.seconds, 86400)) AS endtime
  FROM cv_available_data a
  LEFT JOIN cv_file_control c ON c.file_type_id = a.file_type_id
  LEFT JOIN cv_frequency f ON f.frequency_id = c.frequency_id;

-- The tables are made once a session (marked by the session setting
-- rg_common.session_ready); later calls cost a setting's read.
CREATE OR REPLACE FUNCTION rg_common.initialize() RETURNS void
LANGUAGE plpgsql
SET client_min_messages = warning  -- no notice when a table already exists
AS $$
BEGIN
    IF current_setting('rg_common.session_ready', true) = 'on' THEN
        PERFORM cvcompat.session_init();
        RETURN;
    END IF;
    CREATE TEMP TABLE IF NOT EXISTS rg_busyhour_tmp (
        instance_id integer,
        tstamp      timestamp(0),
        rank        integer,
        value       double precision
    );
    CREATE TEMP TABLE IF NOT EXISTS cvda_entitylist_tmp (entity_id integer);
    CREATE TEMP TABLE IF NOT EXISTS rg_frequency_tmp (frequency_id integer);
    CREATE TEMP TABLE IF NOT EXISTS cvd_dict_field_tmp (field_id integer);
    CREATE TEMP TABLE IF NOT EXISTS rg_dtscope_tmp (tstamp timestamp(0), tstamp_id integer);
    CREATE TEMP TABLE IF NOT EXISTS rg_trunc_tmp (tstamp timestamp(0), tstamp_id integer);
    CREATE TEMP TABLE IF NOT EXISTS rg_tstamp_tmp (tstamp timestamp(0), tstamp_id integer);
    CREATE TEMP TABLE IF NOT EXISTS rg_tstamp_range_tmp (
        min_tstamp timestamp(0),
        max_tstamp timestamp(0)
    );
    CREATE TEMP TABLE IF NOT EXISTS cvda_scenario_instance_tmp (
        instance_id       integer,
        entity_id         integer,
        fullkey           varchar(4000),
        localkey          varchar(4000),
        parentinstance_id integer
    );
    CREATE TEMP TABLE IF NOT EXISTS rgda_check_log (
        tstamp       timestamp(0),
        instance_id  integer,
        file_type_id varchar(64),
        file_type    varchar(64),
        fullkey      varchar(4000),
        status       varchar(32)
    );
    -- Filled per report inside its transaction; the commit empties it, so a task's next
    -- report does not read this one's instances.
    CREATE TEMP TABLE IF NOT EXISTS hrx_cfg_scenario_tmp (entity_id integer, instance_id integer)
        ON COMMIT DELETE ROWS;
    PERFORM set_config('rg_common.session_ready', 'on', false);
    PERFORM cvcompat.session_init();
END
$$;

-- The length in seconds of the session's data periods.
CREATE OR REPLACE FUNCTION rg_util.period_seconds() RETURNS integer
LANGUAGE plpgsql STABLE AS $$
BEGIN
    RETURN (SELECT COALESCE(min(COALESCE(NULLIF(f.seconds, 0), 86400)), 3600)
              FROM rg_frequency_tmp t JOIN cv_frequency f ON f.frequency_id = t.frequency_id);
END
$$;

-- Whether a day passes a relative scope's weekday and holiday rules (flags 'Y'/'N';
-- weekday flags Sunday first, as extract(dow) counts).
CREATE OR REPLACE FUNCTION rg_util.day_wanted(p_day date, p_days text[], p_include_holidays text,
                                              p_holidays_only text) RETURNS boolean
LANGUAGE sql STABLE AS $$
    SELECT COALESCE(p_days[extract(dow FROM p_day)::integer + 1], 'Y') <> 'N'
       AND CASE WHEN COALESCE(p_holidays_only, 'N') = 'Y'
                     THEN EXISTS (SELECT 1 FROM pm_holidays h WHERE h.holiday::date = p_day)
                WHEN COALESCE(p_include_holidays, 'Y') = 'N'
                     THEN NOT EXISTS (SELECT 1 FROM pm_holidays h WHERE h.holiday::date = p_day)
                ELSE true END
$$;

-- The period starts of the task's scope (see the top of this section). p_first and p_last
-- (days), when given, replace the scope by every whole day between them.
CREATE OR REPLACE FUNCTION rg_util.scope_periods(p_task integer, p_len integer,
                                                 p_first timestamp(0), p_last timestamp(0),
                                                 p_job timestamp(0) DEFAULT NULL)
RETURNS TABLE (tstamp timestamp(0))
LANGUAGE plpgsql STABLE AS $$
DECLARE
    v_def      record;
    v_transient boolean;
    v_scope_id integer;
    v_job      timestamp(0);
    v_unit     text;
    v_n        integer;
    v_current  boolean;
    v_last     timestamp(0);
    v_first    timestamp(0);
    v_hour     timestamp(0);
    v_step     interval := make_interval(secs => p_len);
BEGIN
    IF p_first IS NOT NULL THEN
        RETURN QUERY
            SELECT g::timestamp(0)
              FROM generate_series(date_trunc('day', p_first),
                                   date_trunc('day', COALESCE(p_last, p_first)) + interval '1 day' - interval '1 second',
                                   v_step) g;
        RETURN;
    END IF;

    SELECT d.scopetype, d.timeunit, d.howmanyunits, d.includecurrent, d.includeholidays,
           d.holidaysonly,
           ARRAY[d.sundays, d.mondays, d.tuesdays, d.wednesdays, d.thursdays, d.fridays,
                 d.saturdays]::text[] AS days
      INTO v_def FROM rg_dtscopedef_tmp d LIMIT 1;
    v_transient := FOUND;
    IF NOT v_transient THEN
        SELECT t.dtscopeid INTO v_scope_id FROM rg_tasklist t WHERE t.id = p_task;
        SELECT s.scopetype, s.timeunit, s.howmanyunits, s.includecurrent, s.includeholidays,
               s.holidaysonly,
               ARRAY[s.sundays, s.mondays, s.tuesdays, s.wednesdays, s.thursdays, s.fridays,
                     s.saturdays]::text[] AS days
          INTO v_def FROM pm_dtscope s WHERE s.id = v_scope_id;
        IF NOT FOUND THEN
            RETURN;
        END IF;
    END IF;

    IF upper(v_def.scopetype) = 'C' THEN
        -- Dated hour ranges: the period starts from the first hour given to the end of the
        -- last one (an hour "10:00 to 10:00" holds the quarters 10:00 to 10:45). A range
        -- that ends inside an hour (an alarm job's quarter, 10:00:00 to 10:14:59) is taken
        -- as it stands.
        RETURN QUERY
            SELECT DISTINCT (c.calendardate::date + make_interval(secs => s))::timestamp(0)
              FROM (SELECT calendardate, firstseconds, lastseconds FROM rg_calendardef_tmp
                     WHERE v_transient
                    UNION ALL
                    SELECT calendardate, firstseconds, lastseconds FROM pm_calendar
                     WHERE NOT v_transient AND dtscopeid = v_scope_id) c,
                   generate_series(GREATEST(COALESCE(c.firstseconds, 0), 0),
                                   LEAST(COALESCE(c.lastseconds, 86400)
                                         + CASE WHEN c.lastseconds % 3600 = 0 THEN GREATEST(3600 - p_len, 0) ELSE 0 END,
                                         86399),
                                   p_len) s
             ORDER BY 1;
        RETURN;
    END IF;

    -- Relative: HowManyUnits units back from the job time (the caller's, else the task's
    -- job, else now).
    v_job := p_job;
    IF v_job IS NULL THEN
        SELECT j.job_time INTO v_job
          FROM active_task t JOIN active_job j ON j.job_id = t.job_id
         WHERE t.task_id = p_task;
    END IF;
    v_job := COALESCE(v_job, LOCALTIMESTAMP(0));
    v_unit := upper(COALESCE(v_def.timeunit, 'H'));
    v_n := GREATEST(COALESCE(NULLIF(v_def.howmanyunits, 0), 1), 1);
    v_current := upper(COALESCE(v_def.includecurrent, 'N')) = 'Y';
    v_hour := date_trunc('hour', v_job);
    v_last := CASE v_unit
        WHEN 'D' THEN date_trunc('day', v_job) + CASE WHEN v_current THEN interval '1 day' ELSE interval '0' END
        WHEN 'W' THEN date_trunc('day', v_job)
                      - make_interval(days => ((extract(isodow FROM v_job)::integer
                                                - COALESCE(NULLIF(current_setting('cv.start_of_week', true), '')::integer, 1)
                                                + 7) % 7))
                      + CASE WHEN v_current THEN interval '7 days' ELSE interval '0' END
        WHEN 'M' THEN date_trunc('month', v_job) + CASE WHEN v_current THEN interval '1 month' ELSE interval '0' END
        WHEN 'Y' THEN date_trunc('year', v_job) + CASE WHEN v_current THEN interval '1 year' ELSE interval '0' END
        ELSE v_hour END;
    v_first := CASE v_unit
        WHEN 'D' THEN v_last - make_interval(days => v_n)
        WHEN 'W' THEN v_last - make_interval(days => 7 * v_n)
        WHEN 'M' THEN v_last - make_interval(months => v_n)
        WHEN 'Y' THEN v_last - make_interval(years => v_n)
        ELSE v_last - make_interval(hours => v_n) END;
    IF v_last > v_job THEN
        v_last := v_hour;
    END IF;
    RETURN QUERY
        SELECT g::timestamp(0)
          FROM generate_series(v_first, v_last - interval '1 second', v_step) g
         WHERE rg_util.day_wanted(g::date, v_def.days, v_def.includeholidays, v_def.holidaysonly);
END
$$;

-- Replaces the task's period rows and the session's period temporaries.
CREATE OR REPLACE FUNCTION rg_util.fill_periods(p_task integer, p_first timestamp(0),
                                                p_last timestamp(0),
                                                p_job timestamp(0) DEFAULT NULL,
                                                p_frequency integer DEFAULT NULL) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    v_len    integer := rg_util.period_seconds();
    v_report integer;
BEGIN
    -- The report's aggregation period: the caller's frequency, else the one the task's
    -- settings name, else the run's (cv.report_frequency, set by the report's connection).
    SELECT COALESCE(NULLIF(f.seconds, 0), 86400) INTO v_report
      FROM cv_frequency f
     WHERE f.frequency_id = COALESCE(p_frequency,
                                     (SELECT g.frequency_id
                                        FROM rg_tasklist t
                                        JOIN pm_reportspec r ON r.id = t.reportspecid
                                        JOIN pm_groupby g ON g.id = r.groupbyid
                                       WHERE t.id = p_task),
                                     NULLIF(current_setting('cv.report_frequency', true), '')::integer);

    DELETE FROM rg_dtscope WHERE task_id = p_task;
    DELETE FROM rg_trunc WHERE task_id = p_task;
    DELETE FROM rg_tstamp_range WHERE task_id = p_task;
    TRUNCATE rg_dtscope_tmp, rg_trunc_tmp, rg_tstamp_tmp, rg_tstamp_range_tmp;

    INSERT INTO rg_dtscope_tmp (tstamp, tstamp_id)
        SELECT p.tstamp, extract(epoch FROM p.tstamp)::integer
          FROM rg_util.scope_periods(p_task, v_len, p_first, p_last, p_job) p;
    -- Each period with the report period it lies in (period_id: that period's epoch id).
    INSERT INTO rg_dtscope (task_id, tstamp, tstamp_id, period_id)
        SELECT p_task, d.tstamp, d.tstamp_id, extract(epoch FROM x.t)::integer
          FROM rg_dtscope_tmp d,
               LATERAL (SELECT CASE WHEN v_report IS NULL THEN d.tstamp
                                    WHEN v_report >= 86400 THEN date_trunc('day', d.tstamp)
                                    ELSE date_trunc('day', d.tstamp)
                                         + make_interval(secs => (extract(epoch FROM d.tstamp - date_trunc('day', d.tstamp))::integer
                                                                  / v_report) * v_report)
                               END::timestamp(0) AS t) x;
    INSERT INTO rg_tstamp_tmp (tstamp, tstamp_id) SELECT tstamp, tstamp_id FROM rg_dtscope_tmp;

    INSERT INTO rg_trunc_tmp (tstamp, tstamp_id)
        SELECT DISTINCT (to_timestamp(period_id) AT TIME ZONE 'UTC')::timestamp(0), period_id
          FROM rg_dtscope WHERE task_id = p_task;
    INSERT INTO rg_trunc (task_id, tstamp, tstamp_id) SELECT p_task, tstamp, tstamp_id FROM rg_trunc_tmp;

    -- Unbroken runs: consecutive periods share start minus position times the length.
    INSERT INTO rg_tstamp_range_tmp (min_tstamp, max_tstamp)
        SELECT min(tstamp), max(tstamp)
          FROM (SELECT tstamp, tstamp_id - v_len * row_number() OVER (ORDER BY tstamp) AS run
                  FROM rg_dtscope_tmp) r
         GROUP BY run;
    INSERT INTO rg_tstamp_range (task_id, min_tstamp, max_tstamp)
        SELECT p_task, min_tstamp, max_tstamp FROM rg_tstamp_range_tmp;

    ANALYZE rg_dtscope_tmp;
    ANALYZE rg_trunc_tmp;
    ANALYZE rg_tstamp_tmp;
    ANALYZE rg_tstamp_range_tmp;
END
$$;

-- Replaces the task's instances (unless a caller wrote them) and the session's copy.
CREATE OR REPLACE FUNCTION rg_util.fill_scenario(p_task integer,
                                                 p_scenario integer DEFAULT NULL) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    v_scenario integer := p_scenario;
BEGIN
    DELETE FROM rg_scenario WHERE task_id = p_task AND resolved;
    DELETE FROM rg_scenario_remap WHERE task_id = p_task;
    IF NOT EXISTS (SELECT 1 FROM rg_scenario WHERE task_id = p_task) THEN
        IF v_scenario IS NULL THEN
            SELECT t.scenarioid INTO v_scenario FROM rg_tasklist t WHERE t.id = p_task;
        END IF;
        INSERT INTO rg_scenario (task_id, instance_id, entity_id, parentinstance_id, localkey, resolved)
            WITH RECURSIVE under (instance_id) AS (
                SELECT s.instance_id FROM pm_scenario_instance s WHERE s.scenario_id = v_scenario
                UNION
                SELECT c.instance_id FROM cvn_instance_context c JOIN under u
                    ON c.parentinstance_id = u.instance_id
            )
            SELECT DISTINCT p_task, c.instance_id, c.entity_id, c.parentinstance_id, c.localkey, true
              FROM cvn_instance_context c
              JOIN cvda_entitylist_tmp e ON e.entity_id = c.entity_id
             WHERE NOT EXISTS (SELECT 1 FROM pm_scenario_instance s WHERE s.scenario_id = v_scenario)
                OR c.instance_id IN (SELECT instance_id FROM under);
    END IF;

    TRUNCATE cvda_scenario_instance_tmp;
    INSERT INTO cvda_scenario_instance_tmp (instance_id, entity_id, fullkey, localkey, parentinstance_id)
        SELECT s.instance_id, s.entity_id, c.fullkey, COALESCE(s.localkey, c.localkey),
               COALESCE(s.parentinstance_id, c.parentinstance_id)
          FROM rg_scenario s
          LEFT JOIN cvn_instance_context c ON c.instance_id = s.instance_id
         WHERE s.task_id = p_task;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'rg_util: task % has no instance in its scenario', p_task
            USING ERRCODE = 'U0200';
    END IF;
    ANALYZE cvda_scenario_instance_tmp;
END
$$;

-- The task's busy hours and the instances related to each busy-hour instance.
CREATE OR REPLACE FUNCTION rg_util.fill_busyhours(p_task integer) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM rg_busyhour_mv WHERE task_id = p_task;
    DELETE FROM rg_instance_tree_mv WHERE task_id = p_task;
    INSERT INTO rg_busyhour_mv (task_id, instance_id, tstamp, tstamp_id, value)
        SELECT p_task, b.instance_id, b.tstamp, extract(epoch FROM b.tstamp)::integer, b.value
          FROM rg_busyhour_tmp b;
    -- Every scenario instance with each of its ancestors (itself included).
    INSERT INTO rg_instance_tree_mv (task_id, entity_id, instance_id, bhinstance_id,
                                     parentinstance_id, localkey)
        WITH RECURSIVE up (instance_id, ancestor_id) AS (
            SELECT s.instance_id, s.instance_id FROM cvda_scenario_instance_tmp s
            UNION
            SELECT u.instance_id, c.parentinstance_id
              FROM up u JOIN cvn_instance_context c ON c.instance_id = u.ancestor_id
             WHERE c.parentinstance_id IS NOT NULL
        ),
        bh AS (SELECT DISTINCT instance_id FROM rg_busyhour_tmp),
        -- A scenario instance with a busy-hour instance at or above it, or below it: the
        -- pairs of up both ways round, joined on equality (an OR of two EXISTS tests made
        -- a join of every scenario instance with every busy-hour instance).
        related (instance_id, bhinstance_id) AS (
            SELECT instance_id, ancestor_id FROM up
            UNION
            SELECT ancestor_id, instance_id FROM up
        )
        SELECT DISTINCT p_task, s.entity_id, s.instance_id, b.instance_id, s.parentinstance_id,
               s.localkey
          FROM cvda_scenario_instance_tmp s
          JOIN related r ON r.instance_id = s.instance_id
          JOIN bh b ON b.instance_id = r.bhinstance_id;
END
$$;

CREATE OR REPLACE FUNCTION rg_util.prepare_task(p_task integer, p_busy_hours boolean,
                                                p_first timestamp(0) DEFAULT NULL,
                                                p_last timestamp(0) DEFAULT NULL,
                                                p_scenario integer DEFAULT NULL,
                                                p_job timestamp(0) DEFAULT NULL,
                                                p_frequency integer DEFAULT NULL) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM rg_common.initialize();
    PERFORM rg_util.fill_periods(p_task, p_first, p_last, p_job, p_frequency);
    PERFORM rg_util.fill_scenario(p_task, p_scenario);
    IF p_busy_hours THEN
        PERFORM rg_util.fill_busyhours(p_task);
    END IF;
END
$$;

CREATE OR REPLACE FUNCTION rg_util.prepareReportTables(task_id integer, trending varchar) RETURNS void
LANGUAGE sql AS $$ SELECT rg_util.prepare_task(task_id, false) $$;
CREATE OR REPLACE FUNCTION rg_util.prepareUDRReportTables(task_id integer, trending varchar) RETURNS void
LANGUAGE plpgsql AS $$
-- A user-defined report's task: its periods hourly (the report's driving frequency, so
-- rg_frequency_tmp is emptied first) in rg_dtscope and the session's period temporaries,
-- and its instances of the entities listed in cvda_entitylist_tmp in rg_scenario, as
-- prepareReportTables does. trending ('Y'/'N') is accepted and not used. No instance
-- raises SQLSTATE U0200.
BEGIN
    PERFORM rg_common.initialize();
    TRUNCATE rg_frequency_tmp;
    PERFORM rg_util.prepare_task(task_id, false);
END
$$;
-- The normalized variants run with busy hours given (rg_busyhour_tmp) and their gateway
-- reads them from rg_busyhour_mv: they fill the busy-hour tables too.
CREATE OR REPLACE FUNCTION rg_util.prepareNormalized(task_id integer, trending varchar) RETURNS void
LANGUAGE sql AS $$ SELECT rg_util.prepare_task(task_id, true) $$;
CREATE OR REPLACE FUNCTION rg_util.prepareNormalizedDetail(task_id integer, trending varchar) RETURNS void
LANGUAGE sql AS $$ SELECT rg_util.prepare_task(task_id, true) $$;
CREATE OR REPLACE FUNCTION rg_util.prepareCPFReportTables(task_id integer, trending varchar) RETURNS void
LANGUAGE sql AS $$ SELECT rg_util.prepare_task(task_id, false) $$;
CREATE OR REPLACE FUNCTION rg_util.expandBusyHourTmp(task_id integer, trending varchar) RETURNS void
LANGUAGE sql AS $$ SELECT rg_util.prepare_task(task_id, true) $$;
CREATE OR REPLACE FUNCTION rg_util.prepareBusyHourTables(task_id integer, first_date timestamp(0),
                                                         last_date timestamp(0), trending varchar)
RETURNS void
LANGUAGE sql AS $$ SELECT rg_util.prepare_task(task_id, true, first_date, last_date) $$;

-- A transient definition resolved: the session's scope (rg_dtscopedef_tmp and
-- rg_calendardef_tmp, which the report definition has just written) into the task's work
-- tables, with the run's own scenario, job time and report frequency (a transient run has
-- no stored task settings to take them from).
CREATE OR REPLACE FUNCTION rg_util.resolveReportDef(task_id integer, scenario_id integer,
                                                    job_time timestamp(0), frequency_id integer,
                                                    trending varchar) RETURNS void
LANGUAGE sql AS $$
    SELECT rg_util.prepare_task(task_id, false, NULL, NULL, scenario_id, job_time, frequency_id)
$$;

-- The same over stored busy hours: also the busy hours stored under busy-hour id bh_id
-- (rg_stored_dbh) on the scope's days, of the instances of entity bh_entity_id (0: of any
-- entity), ranked per instance and day, into rg_busyhour_tmp and the task's busy-hour tables.
CREATE OR REPLACE FUNCTION rg_util.resolveSBHReportDef(task_id integer, scenario_id integer,
                                                       job_time timestamp(0), frequency_id integer,
                                                       trending varchar, bh_id integer,
                                                       bh_entity_id integer) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM rg_util.prepare_task(task_id, false, NULL, NULL, scenario_id, job_time, frequency_id);
    TRUNCATE rg_busyhour_tmp;
    INSERT INTO rg_busyhour_tmp (instance_id, tstamp, rank, value)
        SELECT d.instance_id, d.tstamp,
               row_number() OVER (PARTITION BY d.instance_id, date_trunc('day', d.tstamp)
                                  ORDER BY d.value DESC NULLS LAST, d.tstamp),
               d.value
          FROM rg_stored_dbh d
         WHERE d.summary_id = bh_id
           AND date_trunc('day', d.tstamp) IN (SELECT DISTINCT date_trunc('day', t.tstamp)
                                                 FROM rg_dtscope_tmp t)
           AND (COALESCE(bh_entity_id, 0) = 0
                OR EXISTS (SELECT 1 FROM cvn_instance_context c
                            WHERE c.instance_id = d.instance_id AND c.entity_id = bh_entity_id));
    ANALYZE rg_busyhour_tmp;
    PERFORM rg_util.fill_busyhours(task_id);
END
$$;

CREATE OR REPLACE FUNCTION rg_util.resolveScenario(task_id integer, trending varchar) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM rg_common.initialize();
    PERFORM rg_util.fill_scenario(task_id);
END
$$;

CREATE OR REPLACE FUNCTION rg_util.cleanTaskData(task_id integer) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM rg_dtscope d WHERE d.task_id = cleanTaskData.task_id;
    DELETE FROM rg_trunc d WHERE d.task_id = cleanTaskData.task_id;
    DELETE FROM rg_tstamp_range d WHERE d.task_id = cleanTaskData.task_id;
    DELETE FROM rg_scenario d WHERE d.task_id = cleanTaskData.task_id;
    DELETE FROM rg_scenario_remap d WHERE d.task_id = cleanTaskData.task_id;
    DELETE FROM rg_busyhour_mv d WHERE d.task_id = cleanTaskData.task_id;
    DELETE FROM rg_instance_tree_mv d WHERE d.task_id = cleanTaskData.task_id;
END
$$;

CREATE OR REPLACE FUNCTION rg_util.cleanTempData() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM rg_common.initialize();
    TRUNCATE cvda_entitylist_tmp, rg_frequency_tmp, cvd_dict_field_tmp, rg_busyhour_tmp,
             rg_dtscope_tmp, rg_trunc_tmp, rg_tstamp_tmp, rg_tstamp_range_tmp,
             cvda_scenario_instance_tmp, rgda_check_log, hrx_cfg_scenario_tmp,
             rg_dtscopedef_tmp, rg_calendardef_tmp;
END
$$;

-- The session's instances and periods whose data for a field of cvd_dict_field_tmp (through
-- the file types that load the field's tables) has not been loaded.
CREATE OR REPLACE FUNCTION rgda.check_traffic() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM rg_common.initialize();
    TRUNCATE rgda_check_log;
    INSERT INTO rgda_check_log (tstamp, instance_id, file_type_id, file_type, fullkey, status)
        SELECT DISTINCT t.tstamp, i.instance_id, fc.file_type_id, fc.file_type, i.fullkey, 'MISSING'
          FROM cvd_dict_field_tmp df
          JOIN cvd_col_def cd ON cd.field_id = df.field_id
          JOIN cv_file_table_map m ON m.table_id = cd.table_id
          JOIN cv_file_control fc ON fc.file_type_id = m.file_type_id::text
          JOIN cvda_scenario_instance_tmp i ON fc.entity_id IS NULL OR i.entity_id = fc.entity_id
          CROSS JOIN rg_tstamp_tmp t
         WHERE NOT EXISTS (SELECT 1 FROM cv_available_data_vw a
                            WHERE a.file_type_id = fc.file_type_id
                              AND a.instance_id = i.instance_id
                              AND t.tstamp >= a.tstamp AND t.tstamp < a.endtime);
END
$$;

CREATE OR REPLACE FUNCTION cv_date.setStartOfWeek(first_day integer) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    IF first_day IS NULL OR first_day NOT BETWEEN 1 AND 7 THEN
        RAISE EXCEPTION 'cv_date.setStartOfWeek: day % is not 1 (Monday) to 7 (Sunday)', first_day
            USING ERRCODE = 'U0001';
    END IF;
    PERFORM set_config('cv.start_of_week', first_day::text, false);
END
$$;

-- ---------------------------------------------------------------------------------------
-- Call-processing-failure reports.
--
-- cv_available_data_vw (above) also answers, after its own columns, "timestamp" (the period
-- start) and file_type (cv_file_control.file_type: 'Cph', 'PCMD', ...), which the
-- missing-data package of a call-failure report compares with the task's scenario instances
-- and periods.
CREATE OR REPLACE VIEW cv_available_data_vw AS
SELECT a.file_type_id, a.instance_id, a.tstamp,
       a.tstamp + make_interval(secs => COALESCE(f.seconds, 86400)) AS endtime,
       a.tstamp AS "timestamp", c.file_type
  FROM cv_available_data a
  LEFT JOIN cv_file_control c ON c.file_type_id = a.file_type_id
  LEFT JOIN cv_frequency f ON f.frequency_id = c.frequency_id;

-- cvn_cpf_handoff: one row per failed handoff, read by the handoff counts of the
-- call-failure library (reporting/callfail) as the classes CPFHOANA and CPFHOSUM. Each end
-- (from_: the old cell, to_: the new cell) has its system, switch processor (ecp), cell,
-- antenna face, server group and message, and the instance id of its cell, by which the
-- report's scenario picks the rows; to_mesgname is the failure message.
CREATE TABLE IF NOT EXISTS cvn_cpf_handoff (
    handoff_id            integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
    from_tstamp           timestamp(0) NOT NULL,
    dir_no                integer,
    serial_no             integer,
    from_instance_id      integer,
    from_systemid         integer,
    from_ecp              integer,
    from_cell             integer,
    from_phy_antenna_face integer,
    from_server_grp_no    integer,
    from_mesgname         varchar(64),
    to_instance_id        integer,
    to_systemid           integer,
    to_ecp                integer,
    to_cell               integer,
    to_phy_antenna_face   integer,
    to_server_grp_no      integer,
    to_mesgname           varchar(64)
);
CREATE INDEX IF NOT EXISTS cvn_cpf_handoff_from ON cvn_cpf_handoff (from_instance_id, from_tstamp);
CREATE INDEX IF NOT EXISTS cvn_cpf_handoff_to ON cvn_cpf_handoff (to_instance_id, from_tstamp);


-- The busy-hour global update that a busy-hour report-group job ends with: it leaves one
-- task_status row per task of the job of the given task (a task without one gets it,
-- marked done; rows already there are kept as they are).
CREATE SCHEMA IF NOT EXISTS bh_update;
CREATE OR REPLACE FUNCTION bh_update.GlobalUpdate(task_id_in integer) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO task_status (job_id, task_id, status_code, message, started, ended)
    SELECT a.job_id, a.task_id, 4, 'OK', LOCALTIMESTAMP, LOCALTIMESTAMP
      FROM active_task a
     WHERE a.job_id = (SELECT t.job_id FROM active_task t WHERE t.task_id = task_id_in)
       AND NOT EXISTS (SELECT 1 FROM task_status s
                        WHERE s.job_id = a.job_id AND s.task_id = a.task_id);
END
$$;

-- The failure counts of the call-failure library's element counts (reporting/callfail).
-- cvn_cpf_count (count types 1 to 6, from the 'Cph' data files): the failures of one count
-- type per element (instance_id), period (mtstamp) and directory number (dir_no; null when
-- the row counts every number). cvn_cpf_pcmd (count types 20 and 21, from the 'PCMD' data
-- files): one row per failure record.
CREATE TABLE IF NOT EXISTS cvn_cpf_count (
    count_type    integer NOT NULL,
    instance_id   integer NOT NULL,
    mtstamp       timestamp(0) NOT NULL,
    dir_no        varchar(15),
    totalfailures integer NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS cvn_cpf_count_element ON cvn_cpf_count (count_type, instance_id, mtstamp);
CREATE TABLE IF NOT EXISTS cvn_cpf_pcmd (
    record_id   integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
    count_type  integer NOT NULL,
    instance_id integer NOT NULL,
    tstamp      timestamp(0) NOT NULL,
    dir_no      varchar(15)
);
CREATE INDEX IF NOT EXISTS cvn_cpf_pcmd_element ON cvn_cpf_pcmd (count_type, instance_id, tstamp);

-- The session tables of this file's reports, made by cvcompat.session_init(): the work table
-- of the message reports' missing-data check (the required hour and ECP instance pairs, in
-- this column order: its fill names no columns).
CREATE OR REPLACE FUNCTION cvcompat.session_init_260() RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    CREATE TEMP TABLE IF NOT EXISTS cpfm_tstamp_tmp (tstamp timestamp(0), instance_id integer);
END
$$;

INSERT INTO cvcompat.session_init_steps (step, ord) VALUES ('session_init_260', 260)
    ON CONFLICT (step) DO NOTHING;
