-- The report engine's own database objects: the stored data-availability check of stored
-- summaries and busy hours, and the weekly and monthly busy hours computed in the database
-- from the stored daily ones.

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
