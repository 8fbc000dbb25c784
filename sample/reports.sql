-- The sample's report task for the report data server (rs): task 20, an hourly report of
-- the calls and drops per cell of cvd_cell_15 on 2004-03-05 10:00 (the request is
-- queries/report.xml), over scenario 12 (cells 101 and 102). Load after dictionary.sql and
-- scenarios.sql. Re-runnable.
--
-- The report engine reads a measurement table by instance_id, tstamp and summary_id: the
-- cell's table gains the first and the last as generated columns (a cell id that is not a
-- number has no instance).
ALTER TABLE cvd_cell_15 ADD COLUMN IF NOT EXISTS instance_id integer
    GENERATED ALWAYS AS (CASE WHEN cell_id ~ '^[0-9]{1,9}$' THEN cell_id::integer END) STORED;
ALTER TABLE cvd_cell_15 ADD COLUMN IF NOT EXISTS summary_id integer GENERATED ALWAYS AS (0) STORED;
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
INSERT INTO PM_Scenario (Id, Name, Query_Id, folderId, Type) VALUES (12, 'Sample report cells', NULL, 0, 'S')
    ON CONFLICT DO NOTHING;
INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id)
    VALUES (12, 10, 101), (12, 10, 102) ON CONFLICT DO NOTHING;
-- Task 20 and its calendar scope 20: 2004-03-05, the hour 10:00.
INSERT INTO PM_DTScope (Id, ScopeType) VALUES (20, 'C') ON CONFLICT DO NOTHING;
INSERT INTO PM_Calendar (Id, DTScopeId, CalendarDate, FirstSeconds, LastSeconds)
    VALUES (2001, 20, '2004-03-05', 36000, 36000) ON CONFLICT DO NOTHING;
INSERT INTO RG_TaskList (Id, ScenarioId, DTScopeId) VALUES (20, 12, 20) ON CONFLICT DO NOTHING;
