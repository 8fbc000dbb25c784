-- The report engine's own database objects: the stored data-availability check of stored
-- summaries and busy hours, the weekly and monthly busy hours computed in the database
-- from the stored daily ones, and the stored peak average busy hours.

-- The periods of the stored summaries (summary_id: PM_BusyHour.Id) with the state of the
-- data they rest on; the aggregation side writes them. A period whose status is not
-- 'COMPLETE' is a finding of the data-availability check.
CREATE TABLE IF NOT EXISTS rgda_summary_status (
    summary_id   integer NOT NULL,
    period_start timestamp(0) NOT NULL,
    period_end   timestamp(0) NOT NULL,
    name         varchar(255),
    status       varchar(32) NOT NULL
);
CREATE INDEX IF NOT EXISTS rgda_summary_status_period
    ON rgda_summary_status (summary_id, period_start);

CREATE SCHEMA IF NOT EXISTS rgda;

-- rgda.check_summary (first, last, summary_id): empties the session's temporary
-- rgda_checkbh_log (made here when missing, private to the session) and fills it with one
-- row per finding: every period of the summary overlapping [first, last] (last is the
-- last second of the range) whose status is not 'COMPLETE', numbered from 1 (line_no) in
-- time order. No row: the data is available.
CREATE OR REPLACE FUNCTION rgda.check_summary(p_first timestamp, p_last timestamp,
                                              p_summary_id integer) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    CREATE TEMP TABLE IF NOT EXISTS rgda_checkbh_log (
        line_no   integer,
        startdate varchar(19),
        enddate   varchar(19),
        name      varchar(255),
        status    varchar(32)
    );
    TRUNCATE rgda_checkbh_log;
    INSERT INTO rgda_checkbh_log (line_no, startdate, enddate, name, status)
        SELECT row_number() OVER (ORDER BY s.period_start, s.period_end, s.name, s.status),
               to_char(s.period_start, 'YYYY-MM-DD HH24:MI:SS'),
               to_char(s.period_end, 'YYYY-MM-DD HH24:MI:SS'),
               s.name, s.status
          FROM rgda_summary_status s
         WHERE s.summary_id = p_summary_id
           AND s.period_start <= p_last
           AND s.period_end > p_first
           AND s.status <> 'COMPLETE';
END
$$;

-- The weekly (Span 'W') and monthly (Span 'M') busy hours computed from the stored daily
-- busy hours: per busy-hour definition, instance and period the day's busy hour with the
-- highest value (the earliest of equal ones).
CREATE TABLE IF NOT EXISTS rg_stored_wmbh (
    summary_id   integer NOT NULL,
    instance_id  integer NOT NULL,
    period_start timestamp(0) NOT NULL,
    tstamp       timestamp(0) NOT NULL,
    value        double precision
);
CREATE INDEX IF NOT EXISTS rg_stored_wmbh_period ON rg_stored_wmbh (summary_id, period_start);

CREATE SCHEMA IF NOT EXISTS bh_update;

-- bh_update.GetBHUsingDBH (id): 0 when it computed the weekly or monthly busy hours of the
-- busy-hour definition id (PM_BusyHour, Span 'W' or 'M') from its stored daily busy hours
-- (rg_stored_dbh, summary_id = id) into rg_stored_wmbh, replacing the ones stored before;
-- otherwise (no such definition, another span, no daily busy hours) 1, and nothing changes.
CREATE OR REPLACE FUNCTION bh_update.GetBHUsingDBH(p_id integer) RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    v_unit text;
BEGIN
    SELECT CASE upper(Span) WHEN 'W' THEN 'week' WHEN 'M' THEN 'month' END
      INTO v_unit FROM PM_BusyHour WHERE Id = p_id;
    IF v_unit IS NULL THEN
        RETURN 1;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM rg_stored_dbh WHERE summary_id = p_id) THEN
        RETURN 1;
    END IF;
    DELETE FROM rg_stored_wmbh WHERE summary_id = p_id;
    INSERT INTO rg_stored_wmbh (summary_id, instance_id, period_start, tstamp, value)
        SELECT DISTINCT ON (d.instance_id, date_trunc(v_unit, d.tstamp))
               p_id, d.instance_id, date_trunc(v_unit, d.tstamp), d.tstamp, d.value
          FROM rg_stored_dbh d
         WHERE d.summary_id = p_id
         ORDER BY d.instance_id, date_trunc(v_unit, d.tstamp), d.value DESC NULLS LAST, d.tstamp;
    RETURN 0;
END
$$;

-- bh_update.runupdate (task_id_in): the busy-hour store procedure of the report options
-- (their default name). Moves the busy hours the connection's rg_busyhour_tmp holds into
-- rg_stored_dbh under the task's busy-hour definition (BH_ReportSpec.busyhourid of a
-- busy-hour update task, else PM_ReportSpec.busyHourId of the task's report), replacing
-- what was stored before for the same instances and days (a re-run of the days). A task
-- that names no busy-hour definition is an error; rows without an instance or a time are
-- dropped.
CREATE OR REPLACE FUNCTION bh_update.runupdate(task_id_in integer) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    v_summary integer;
BEGIN
    SELECT s.busyhourid INTO v_summary FROM BH_ReportSpec s WHERE s.Id = task_id_in;
    IF v_summary IS NULL THEN
        SELECT rs.busyHourId INTO v_summary
          FROM RG_TaskList tl JOIN PM_ReportSpec rs ON rs.Id = tl.ReportSpecId
         WHERE tl.Id = task_id_in;
    END IF;
    IF v_summary IS NULL THEN
        RAISE EXCEPTION 'busy hours of task % that names no busy hour', task_id_in USING ERRCODE = 'U0310';
    END IF;
    PERFORM rg_common.initialize();
    DELETE FROM rg_stored_dbh d
     USING (SELECT DISTINCT b.instance_id, date_trunc('day', b.tstamp) AS day
              FROM rg_busyhour_tmp b
             WHERE b.instance_id IS NOT NULL AND b.tstamp IS NOT NULL) n
     WHERE d.summary_id = v_summary AND d.instance_id = n.instance_id
       AND d.tstamp >= n.day AND d.tstamp < n.day + interval '1 day';
    INSERT INTO rg_stored_dbh (summary_id, instance_id, tstamp, value)
        SELECT v_summary, b.instance_id, b.tstamp, b.value
          FROM rg_busyhour_tmp b
         WHERE b.instance_id IS NOT NULL AND b.tstamp IS NOT NULL;
    DELETE FROM rg_busyhour_tmp;
END
$$;

-- The stored peak average busy hours (PABH): per busy-hour definition (summary_id:
-- PM_BusyHour.Id), instance, week start (tstamp) and hour of day, one average value per
-- weekday.
CREATE TABLE IF NOT EXISTS RG_Stored_PABH (
    summary_id     integer NOT NULL,
    instance_id    integer NOT NULL,
    tstamp         timestamp(0) NOT NULL,
    hour           integer NOT NULL,
    mondayValue    double precision,
    tuesdayValue   double precision,
    wednesdayValue double precision,
    thursdayValue  double precision,
    fridayValue    double precision,
    saturdayValue  double precision,
    sundayValue    double precision,
    PRIMARY KEY (summary_id, instance_id, tstamp, hour)
);

-- Uploaded PABH rows on their way into RG_Stored_PABH, in the column order of the upload
-- (the PABH collector's). The upload and the merge (bh_update.updatepabh) run in one
-- transaction; whatever that transaction leaves behind is deleted when it commits, so no
-- row outlives the transaction that wrote it and a later merge never takes up another
-- upload's leftovers.
CREATE TABLE IF NOT EXISTS rg_pabh_tmp (
    summary_id     integer NOT NULL,
    instance_id    integer,
    tstamp         timestamp(0),
    hour           integer,
    mondayValue    double precision,
    tuesdayValue   double precision,
    wednesdayValue double precision,
    thursdayValue  double precision,
    fridayValue    double precision,
    saturdayValue  double precision,
    sundayValue    double precision
);
CREATE INDEX IF NOT EXISTS rg_pabh_tmp_summary ON rg_pabh_tmp (summary_id);

-- The clearing runs once per summary and transaction, not once per uploaded row: each
-- upload statement notes its summaries in rg_pabh_tmp_pending, and the deferred trigger of
-- a noted row clears the summary's work rows at commit, unless an earlier note of the
-- same transaction did (each delete of the work rows walks every index entry the merge
-- left dead, so a delete per row made the commit quadratic in the rows).
CREATE TABLE IF NOT EXISTS rg_pabh_tmp_pending (
    summary_id integer NOT NULL
);
CREATE INDEX IF NOT EXISTS rg_pabh_tmp_pending_summary ON rg_pabh_tmp_pending (summary_id);

DROP TRIGGER IF EXISTS rg_pabh_tmp_clear ON rg_pabh_tmp;

CREATE OR REPLACE FUNCTION bh_update.rg_pabh_tmp_note() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO rg_pabh_tmp_pending (summary_id) SELECT DISTINCT u.summary_id FROM uploaded u;
    RETURN NULL;
END
$$;

DROP TRIGGER IF EXISTS rg_pabh_tmp_note ON rg_pabh_tmp;
CREATE TRIGGER rg_pabh_tmp_note AFTER INSERT ON rg_pabh_tmp REFERENCING NEW TABLE AS uploaded
    FOR EACH STATEMENT EXECUTE FUNCTION bh_update.rg_pabh_tmp_note();

CREATE OR REPLACE FUNCTION bh_update.rg_pabh_tmp_clear() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM rg_pabh_tmp_pending WHERE summary_id = NEW.summary_id;
    IF FOUND THEN
        DELETE FROM rg_pabh_tmp WHERE summary_id = NEW.summary_id;
    END IF;
    RETURN NULL;
END
$$;

DROP TRIGGER IF EXISTS rg_pabh_tmp_clear ON rg_pabh_tmp_pending;
CREATE CONSTRAINT TRIGGER rg_pabh_tmp_clear AFTER INSERT ON rg_pabh_tmp_pending
    DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION bh_update.rg_pabh_tmp_clear();

-- bh_update.updatepabh (id): merges the uploaded rows of busy-hour definition id
-- (rg_pabh_tmp, summary_id = id) into RG_Stored_PABH, inserting a new key and replacing
-- the values of a stored one, then deletes them; runs in the caller's transaction. Rows
-- without a complete key are dropped; of rows with the same key one counts (the one stored
-- last in the table).
CREATE OR REPLACE FUNCTION bh_update.updatepabh(p_id integer) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO RG_Stored_PABH (summary_id, instance_id, tstamp, hour, mondayValue, tuesdayValue,
                                wednesdayValue, thursdayValue, fridayValue, saturdayValue, sundayValue)
        SELECT DISTINCT ON (t.instance_id, t.tstamp, t.hour)
               p_id, t.instance_id, t.tstamp, t.hour, t.mondayValue, t.tuesdayValue, t.wednesdayValue,
               t.thursdayValue, t.fridayValue, t.saturdayValue, t.sundayValue
          FROM rg_pabh_tmp t
         WHERE t.summary_id = p_id
           AND t.instance_id IS NOT NULL AND t.tstamp IS NOT NULL AND t.hour IS NOT NULL
         ORDER BY t.instance_id, t.tstamp, t.hour, t.ctid DESC
    ON CONFLICT (summary_id, instance_id, tstamp, hour) DO UPDATE
       SET mondayValue = EXCLUDED.mondayValue,
           tuesdayValue = EXCLUDED.tuesdayValue,
           wednesdayValue = EXCLUDED.wednesdayValue,
           thursdayValue = EXCLUDED.thursdayValue,
           fridayValue = EXCLUDED.fridayValue,
           saturdayValue = EXCLUDED.saturdayValue,
           sundayValue = EXCLUDED.sundayValue;
    DELETE FROM rg_pabh_tmp WHERE summary_id = p_id;
END
$$;

-- rgu_scenario.parsescenario(scenario, first, second, reparent): the scenario's instances of
-- the entities listed in the session's cvda_entitylist_tmp, through the shared
-- cv_dictionary_schema.scenario_instances per entity, into the session's
-- cvda_scenario_instance_tmp (emptied first), and the remapped instances of those entities
-- whose remap overlaps [first, second] from rg_scenario_remap into the session's
-- rg_scenario_remap_tmp (instance_id, starttime, endtime, synthetic_id; made when missing,
-- emptied first). Reparented instances (those remapped in the window) stay in the scenario
-- only with reparent 'Y'. Both temporaries are private to the session.
CREATE SCHEMA IF NOT EXISTS rgu_scenario;
CREATE OR REPLACE FUNCTION rgu_scenario.parsescenario(scenario integer, first timestamp(0),
                                                      second timestamp(0), reparent varchar)
RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM rg_common.initialize();
    CREATE TEMP TABLE IF NOT EXISTS rg_scenario_remap_tmp (
        instance_id  integer,
        starttime    timestamp(0),
        endtime      timestamp(0),
        synthetic_id integer
    );
    TRUNCATE rg_scenario_remap_tmp;
    INSERT INTO rg_scenario_remap_tmp (instance_id, starttime, endtime, synthetic_id)
        SELECT DISTINCT r.instance_id, r.starttime, r.endtime, r.synthetic_id
          FROM rg_scenario_remap r
         WHERE r.entity_id IN (SELECT e.entity_id FROM cvda_entitylist_tmp e)
           AND (r.endtime IS NULL OR first IS NULL OR r.endtime >= first)
           AND (r.starttime IS NULL OR second IS NULL OR r.starttime <= second);

    TRUNCATE cvda_scenario_instance_tmp;
    INSERT INTO cvda_scenario_instance_tmp (instance_id, entity_id, fullkey, localkey, parentinstance_id)
        SELECT p.instance_id, p.entity_id, p.fullkey, p.localkey, p.parentinstance_id
          FROM (SELECT DISTINCT e.entity_id FROM cvda_entitylist_tmp e WHERE e.entity_id IS NOT NULL) l
          CROSS JOIN LATERAL cv_dictionary_schema.scenario_instances(parsescenario.scenario, l.entity_id) p
         WHERE COALESCE(reparent, 'N') = 'Y'
            OR p.instance_id NOT IN (SELECT m.instance_id FROM rg_scenario_remap_tmp m
                                      WHERE m.instance_id IS NOT NULL);
    ANALYZE cvda_scenario_instance_tmp;
END
$$;

-- The measurement file type that carries each report field (cv_file_control.file_type_id),
-- read by the confidence report.
CREATE TABLE IF NOT EXISTS ava_map (
    field_id     integer PRIMARY KEY,
    file_type_id varchar(64)
);
