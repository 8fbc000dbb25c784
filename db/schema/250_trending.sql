-- Trending: raw busy-hour samples, stored regression results per report date, function
-- fingerprints, KCI limits, and the procedures the trending engine calls.
-- The INSERTs of the engine name no columns: the declared column order is the contract.

CREATE TABLE IF NOT EXISTS rg_trending_c_bhvalue (
    task_id        integer NOT NULL,
    fingerprint_id integer NOT NULL,
    instance_id    integer NOT NULL,
    tstamp         bigint NOT NULL,  -- POSIX seconds of the day start
    value          double precision
);
CREATE INDEX IF NOT EXISTS rg_trending_c_bhvalue_task ON rg_trending_c_bhvalue (task_id);

CREATE TABLE IF NOT EXISTS rg_trending_c_data_store (
    report_id      integer,
    scenario_id    integer NOT NULL,
    report_date    timestamp(0) NOT NULL,
    fingerprint_id integer NOT NULL,
    instance_id    integer NOT NULL,
    slope          double precision,
    intercept      double precision,
    nrows          integer
);
-- One stored series per scenario, fingerprint, day and instance: two runs of one trending
-- function that both found nothing stored keep the copy written first. Copies stored
-- twice before this key existed are dropped first.
DELETE FROM rg_trending_c_data_store a
 USING rg_trending_c_data_store b
 WHERE a.ctid > b.ctid AND a.scenario_id = b.scenario_id AND a.fingerprint_id = b.fingerprint_id
   AND a.report_date = b.report_date AND a.instance_id = b.instance_id;
CREATE UNIQUE INDEX IF NOT EXISTS rg_trending_c_data_store_once
    ON rg_trending_c_data_store (scenario_id, fingerprint_id, report_date, instance_id);

CREATE SEQUENCE IF NOT EXISTS rg_trending_c_fingerprint_seq;
CREATE TABLE IF NOT EXISTS rg_trending_c_fingerprint (
    id         integer PRIMARY KEY DEFAULT nextval('rg_trending_c_fingerprint_seq'),
    key        text NOT NULL UNIQUE,
    report_id  integer,
    created    timestamp(0) NOT NULL DEFAULT now()
);

-- Stored daily busy hours (summary_id is the busy hour's id).
CREATE TABLE IF NOT EXISTS rg_stored_dbh (
    summary_id  integer NOT NULL,
    instance_id integer NOT NULL,
    tstamp      timestamp(0) NOT NULL,
    value       double precision
);
CREATE INDEX IF NOT EXISTS rg_stored_dbh_day ON rg_stored_dbh (summary_id, tstamp);

CREATE SCHEMA IF NOT EXISTS rg_trending;

-- The id of a fingerprint key, made on first use. Keyed by the text alone, so that later
-- runs (new tasks, other reports) find the results stored by earlier ones.
CREATE OR REPLACE FUNCTION rg_trending.getfingerprintid(p_report_id integer, p_key text)
RETURNS integer LANGUAGE plpgsql AS $$
DECLARE
    v_id integer;
BEGIN
    INSERT INTO rg_trending_c_fingerprint (key, report_id) VALUES (p_key, p_report_id)
        ON CONFLICT (key) DO NOTHING;
    SELECT id INTO v_id FROM rg_trending_c_fingerprint WHERE key = p_key;
    RETURN v_id;
END $$;

-- Rows of stored results of one scenario, fingerprint and day (YYYYMMDD).
CREATE OR REPLACE FUNCTION rg_trending.istrendingdatastored(p_scenario_id integer,
    p_report_date text, p_fingerprint_id integer)
RETURNS integer LANGUAGE sql STABLE AS $$
    SELECT count(*)::integer FROM rg_trending_c_data_store
     WHERE scenario_id = p_scenario_id AND fingerprint_id = p_fingerprint_id
       AND report_date = pg_catalog.to_date(p_report_date, 'YYYYMMDD')::timestamp(0)
$$;

-- Rows of stored daily busy hours of one busy hour on one day (YYYYMMDD).
CREATE OR REPLACE FUNCTION rg_trending.isbusyhourdatagenerated(p_busyhour_id integer,
    p_report_date text)
RETURNS integer LANGUAGE sql STABLE AS $$
    SELECT count(*)::integer FROM rg_stored_dbh
     WHERE summary_id = p_busyhour_id
       AND tstamp >= pg_catalog.to_date(p_report_date, 'YYYYMMDD')::timestamp(0)
       AND tstamp < pg_catalog.to_date(p_report_date, 'YYYYMMDD')::timestamp(0) + interval '1 day'
$$;

-- Removes one task's raw samples.
CREATE OR REPLACE FUNCTION rg_trending.cleantrendingtables(p_task_id integer)
RETURNS integer LANGUAGE sql AS $$
    WITH gone AS (DELETE FROM rg_trending_c_bhvalue WHERE task_id = p_task_id RETURNING 1)
    SELECT count(*)::integer FROM gone
$$;

-- KCI limits: one value per entity, KCI and limit name.
CREATE TABLE IF NOT EXISTS rg_syscap_limit (
    entity_name varchar(255) NOT NULL,
    kci_name    varchar(255) NOT NULL,
    limit_name  varchar(255) NOT NULL,
    value       double precision,
    PRIMARY KEY (entity_name, kci_name, limit_name)
);

CREATE SCHEMA IF NOT EXISTS rg_syscap_util;

-- The limit value, NULL when there is none.
CREATE OR REPLACE FUNCTION rg_syscap_util.getfieldlimit(p_entity text, p_kci text, p_limit text)
RETURNS double precision LANGUAGE sql STABLE AS $$
    SELECT value FROM rg_syscap_limit
     WHERE entity_name = p_entity AND kci_name = p_kci AND limit_name = p_limit
$$;
