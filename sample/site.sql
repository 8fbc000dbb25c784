-- The site objects of the sample: the fact table of cell counters every 15 minutes
-- (partitioned by time, one default partition), the cell map and the calendar table
-- with the calendar cvc_15min (every 15 minutes from 2004-01-01 00:00). Run in the run
-- database; creates what is missing and leaves what exists.
CREATE TABLE IF NOT EXISTS cvd_cell_15 (
    cell_id varchar(30),
    tstamp  timestamp(0),
    calls   integer,
    drops   integer,
    PRIMARY KEY (cell_id, tstamp)
) PARTITION BY RANGE (tstamp);
CREATE TABLE IF NOT EXISTS cvd_cell_15_default PARTITION OF cvd_cell_15 DEFAULT;
-- The rows arrive in time order, file by file: a BRIN index on tstamp lets a query of a
-- few hours (an aggregation block) read those hours' pages rather than the whole table.
CREATE INDEX IF NOT EXISTS cvd_cell_15_tstamp_brin ON cvd_cell_15 USING brin (tstamp);

CREATE TABLE IF NOT EXISTS cvd_cell_map (
    cell_id varchar(30) PRIMARY KEY,
    calname varchar(30)
);

CREATE TABLE IF NOT EXISTS temp_cals OF cvts.calendar (name WITH OPTIONS CONSTRAINT temp_cals_key PRIMARY KEY);
INSERT INTO temp_cals (caltype, name, frequency, pattern, anchor)
VALUES (0, 'cvc_15min', 1, '{1,0,0,0,0,0,0,0,0,0,0,0,0,0,0}', '2004-01-01 00:00')
ON CONFLICT (name) DO NOTHING;

-- The data server's gateway reloads CELL15 when rows reach cvd_cell_15: one alert per
-- statement, CELL15_LOADED (fx.cfg's DBMS_ALERTS input).
CREATE OR REPLACE FUNCTION cvd_cell_15_loaded() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_notify('CELL15_LOADED', '');
    RETURN NULL;
END
$$;
CREATE OR REPLACE TRIGGER cvd_cell_15_loaded AFTER INSERT OR UPDATE ON cvd_cell_15
    FOR EACH STATEMENT EXECUTE FUNCTION cvd_cell_15_loaded();

-- The gateway's other packages reload on their tables' alerts as well: CELL (cvd_cell_map,
-- where the loader adds the cells it meets) on CELLMAP_CHANGED, and Cell (the instances of
-- entity 10 in cvn_instance_context, which the dictionary and the sample's instance mapping
-- change) on CELL_INSTANCES_CHANGED. Deletions count: a package stays equal to its table.
CREATE OR REPLACE FUNCTION cvd_cell_map_changed() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_notify('CELLMAP_CHANGED', '');
    RETURN NULL;
END
$$;
CREATE OR REPLACE TRIGGER cvd_cell_map_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON cvd_cell_map
    FOR EACH STATEMENT EXECUTE FUNCTION cvd_cell_map_changed();

CREATE OR REPLACE FUNCTION cvn_cell_instances_changed() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM pg_notify('CELL_INSTANCES_CHANGED', '');
    RETURN NULL;
END
$$;
CREATE OR REPLACE TRIGGER cvn_cell_instances_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE
    ON cvn_instance_context FOR EACH STATEMENT EXECUTE FUNCTION cvn_cell_instances_changed();
