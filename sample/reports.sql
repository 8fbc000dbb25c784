-- The sample's report task for the report data server (rs): task 20, an hourly report of
-- the calls and drops per cell of cvd_cell_15 on 2004-03-05 10:00 (the request is
-- queries/report.xml), over scenario 12 (cells 101 and 102). Load after dictionary.sql and
-- scenarios.sql. Re-runnable.
--
-- The report engine reads a measurement table by instance_id, tstamp and summary_id: the
-- cell's table gains the first, set from the cells' instance mapping below as rows arrive,
-- and the last as a generated column.
ALTER TABLE cvd_cell_15 ADD COLUMN IF NOT EXISTS instance_id integer;
ALTER TABLE cvd_cell_15 ADD COLUMN IF NOT EXISTS summary_id integer GENERATED ALWAYS AS (0) STORED;
-- A database made when instance_id was the cell id cast to a number ("0101" and "101" both
-- 101) keeps the column as a plain one; its rows are mapped again below.
DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM information_schema.columns
                WHERE table_name = 'cvd_cell_15' AND column_name = 'instance_id' AND is_generated = 'ALWAYS') THEN
        ALTER TABLE cvd_cell_15 ALTER COLUMN instance_id DROP EXPRESSION;
    END IF;
END
$$;

-- The cells' instances: every distinct cell id has its own. A cell id written as a plain
-- number ("101") keeps that number when no instance has it; any other ("0101", "A7") takes
-- the next free id from 1000000000 on. A new cell's first row makes its instance (entity
-- 10, named by the cell id) and its place in the Traffic context (cvn_instance_context),
-- where reports and the fx gateway's Cell package find it.
CREATE TABLE IF NOT EXISTS cvd_cell_instance (
    cell_id     varchar(30) PRIMARY KEY,
    instance_id integer NOT NULL UNIQUE
);
CREATE SEQUENCE IF NOT EXISTS cvd_cell_instance_seq START 1000000000 MAXVALUE 2147483647;

CREATE OR REPLACE FUNCTION cvd_cell_instance_of(p_cell varchar) RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    v_id integer;
BEGIN
    IF p_cell IS NULL THEN
        RETURN NULL;
    END IF;
    SELECT instance_id INTO v_id FROM cvd_cell_instance WHERE cell_id = p_cell;
    IF FOUND THEN
        RETURN v_id;
    END IF;
    IF p_cell ~ '^[1-9][0-9]{0,8}$' THEN
        v_id := p_cell::integer;
    END IF;
    LOOP
        IF v_id IS NULL OR EXISTS (SELECT 1 FROM cvn_instance WHERE instance_id = v_id)
           OR EXISTS (SELECT 1 FROM cvn_instance_context WHERE instance_id = v_id)
           OR EXISTS (SELECT 1 FROM cvd_cell_instance WHERE instance_id = v_id) THEN
            v_id := nextval('cvd_cell_instance_seq')::integer;
            CONTINUE;
        END IF;
        INSERT INTO cvd_cell_instance (cell_id, instance_id) VALUES (p_cell, v_id) ON CONFLICT DO NOTHING;
        EXIT WHEN FOUND;
        -- Another session mapped the cell (or took the id) at the same moment.
        SELECT instance_id INTO v_id FROM cvd_cell_instance WHERE cell_id = p_cell;
        IF FOUND THEN
            RETURN v_id;
        END IF;
        v_id := NULL;
    END LOOP;
    INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label)
        VALUES (v_id, 10, p_cell, 'Cell ' || p_cell) ON CONFLICT DO NOTHING;
    INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, fullkey, localkey)
        VALUES (v_id, 1, 10, p_cell || '/', p_cell) ON CONFLICT DO NOTHING;
    RETURN v_id;
END
$$;

CREATE OR REPLACE FUNCTION cvd_cell_15_instance() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    NEW.instance_id := cvd_cell_instance_of(NEW.cell_id);
    RETURN NEW;
END
$$;
CREATE OR REPLACE TRIGGER cvd_cell_15_instance BEFORE INSERT OR UPDATE OF cell_id, instance_id ON cvd_cell_15
    FOR EACH ROW EXECUTE FUNCTION cvd_cell_15_instance();
-- The report periods of the installation: hourly reports, hourly busy hours.
INSERT INTO cv_frequency (frequency_id, tag, seconds) VALUES (7, 'hour', 3600) ON CONFLICT DO NOTHING;
INSERT INTO cv_system_variable (name)
    SELECT v.name FROM (VALUES ('MinReportPeriod'), ('BusyHourFrequencyId')) v (name)
    WHERE NOT EXISTS (SELECT 1 FROM cv_system_variable s WHERE s.name = v.name);
INSERT INTO cv_system_value (variable_id, value)
    SELECT s.id, '7' FROM cv_system_variable s
    WHERE s.name IN ('MinReportPeriod', 'BusyHourFrequencyId')
      AND NOT EXISTS (SELECT 1 FROM cv_system_value v WHERE v.variable_id = s.id);
-- The cells' instances and scenario 12 of the report.
INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label)
    VALUES (101, 10, '101', 'Cell 101'), (102, 10, '102', 'Cell 102') ON CONFLICT DO NOTHING;
INSERT INTO cvd_cell_instance (cell_id, instance_id) VALUES ('101', 101), ('102', 102) ON CONFLICT DO NOTHING;
-- Rows loaded before the mapping (or mapped by the old cast) get their cell's instance.
UPDATE cvd_cell_15 SET instance_id = NULL
 WHERE instance_id IS NULL
    OR instance_id IS DISTINCT FROM (SELECT m.instance_id FROM cvd_cell_instance m WHERE m.cell_id = cvd_cell_15.cell_id);
INSERT INTO PM_Scenario (Id, Name, Query_Id, folderId, Type) VALUES (12, 'Sample report cells', NULL, 0, 'S')
    ON CONFLICT DO NOTHING;
INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id)
    VALUES (12, 10, 101), (12, 10, 102) ON CONFLICT DO NOTHING;
-- Task 20 and its calendar scope 20: 2004-03-05, the hour 10:00.
INSERT INTO PM_DTScope (Id, ScopeType) VALUES (20, 'C') ON CONFLICT DO NOTHING;
INSERT INTO PM_Calendar (Id, DTScopeId, CalendarDate, FirstSeconds, LastSeconds)
    VALUES (2001, 20, '2004-03-05', 36000, 36000) ON CONFLICT DO NOTHING;
INSERT INTO RG_TaskList (Id, ScenarioId, DTScopeId) VALUES (20, 12, 20) ON CONFLICT DO NOTHING;
