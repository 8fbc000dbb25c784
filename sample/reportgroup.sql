-- The sample's report group: group 20 of report 20, run by the task manager through rgz,
-- whose server task sends the report to the report data server (rs, the reportmaker
-- plug-in). The report definition rgz reads: PM_Report 20 (the task's Sched_Task_Fk), its
-- template of CALLS and DROPS on entity 10, an hourly report spec row, an output to file.
-- Load after reports.sql. Re-runnable. The group's schedule: report-group schedule 20
-- (rg_schedule), run every 3 minutes by schedule 4 of job type 4, whose job the schedule
-- monitor makes whole; sample_jobs.schedule_report_group() adds a copy of it run once,
-- whose job the trigger of rg_schedule makes and queues at once.

-- rg_software row 1: the report generator behind rs (a server task of rgz).
INSERT INTO rg_software (id, program) VALUES (1, 'reportmaker')
    ON CONFLICT (id) DO UPDATE SET program = EXCLUDED.program;
-- Job type 4: the report group program rgz with the sample's dependency entity
-- (scripts/rgzsample, found on PATH), registered with the process manager of PM_PORT
-- (cvpm's status table lists it with its job while it runs).
INSERT INTO sched_job_types (job_type, command) VALUES (4, 'rgzsample -cvpm ${PM_PORT}')
    ON CONFLICT (job_type) DO UPDATE SET command = EXCLUDED.command;

INSERT INTO pm_user (id, name) VALUES (10, 'telvora') ON CONFLICT DO NOTHING;
-- The owner's quota of report files (the configuration report program checks it).
UPDATE pm_user SET maxusagemb = 100 WHERE id = 10 AND maxusagemb IS NULL;
INSERT INTO PM_Schedule (Id, UserId) VALUES (20, 10) ON CONFLICT DO NOTHING;
-- The groupings the definition reader needs, one row each.
INSERT INTO PM_GroupBy (Id, GroupBy, frequency_id)
    SELECT v.id, v.name, v.freq FROM (VALUES (20, 'Network Element and Hour', 7),
                                             (21, 'Network Element and Day', NULL)) v (id, name, freq)
    WHERE NOT EXISTS (SELECT 1 FROM PM_GroupBy g WHERE g.GroupBy = v.name);
INSERT INTO PM_ReportSpec (Id, ReportKind, DoIndividual, DoSummary, DoMissingData, DoStored,
                           RangeMin, RangeMax, groupById)
    SELECT 20, 'B', 'Y', 'N', 'N', 'N', 1, 1, g.Id FROM PM_GroupBy g
     WHERE g.GroupBy = 'Network Element and Hour'
    ON CONFLICT DO NOTHING;
INSERT INTO PM_Template (Id, name, entity_id, folderId) VALUES (20, 'Sample cell template', 10, NULL)
    ON CONFLICT DO NOTHING;
INSERT INTO PM_TemplateField (TemplateId, Ordinal, field_id, SortOrder, IsShown, comment_attr_name)
    VALUES (20, 1, 101, 'A', 'Y', NULL), (20, 2, 102, 'A', 'Y', NULL) ON CONFLICT DO NOTHING;
INSERT INTO PM_FileFormat (Id, ExcelFormat, FileFormat, Name) VALUES (20, 'N', 1, 'Text')
    ON CONFLICT DO NOTHING;
INSERT INTO PM_Destination (Id, ToDisplay, ToPrinter, ToFile, Delimiter, Directory, FormatId)
    VALUES (20, 'N', 'N', 'Y', ',', NULL, 20) ON CONFLICT DO NOTHING;
INSERT INTO PM_PageSetup (Id, Orientation, ScalingType, ReductionRatio, PagesWide, PagesTall,
                          StyleSheet, UserMacro, SplitKey)
    VALUES (20, 'Portrait', 'None', 100, 1, 1, '<None>', NULL, NULL) ON CONFLICT DO NOTHING;
INSERT INTO PM_Report (Id, Name, FileName, folderId, ScenarioId, ReportType, ReportSpecId,
                       TemplateId, DestinationId, PageSetupId, DTScopeId)
    VALUES (20, 'Sample cell traffic', 'sample_report.txt', NULL, 12, 'Traffic', 20, 20, 20, 20, 20)
    ON CONFLICT DO NOTHING;
-- Task 20's snapshot of the report (RG_TaskList 20 of reports.sql) and its calendar scope.
UPDATE RG_TaskList SET ReportType = 'Traffic', ReportSpecId = 20, TemplateId = 20,
                       DestinationId = 20, PageSetupId = 20
 WHERE Id = 20 AND ReportSpecId IS NULL;
UPDATE PM_DTScope SET IncludeCurrent = 'N', SameHoursEachDay = 'N', HolidaysOnly = 'N',
                      IncludeHolidays = 'Y', WeekendsOnly = 'N', IncludeWeekends = 'Y',
                      Sundays = 'Y', Mondays = 'Y', Tuesdays = 'Y', Wednesdays = 'Y',
                      Thursdays = 'Y', Fridays = 'Y', Saturdays = 'Y', DTPERIOD = 24,
                      TimeUnit = 'D', HowManyUnits = 0, EXTENDRANGE = 'N'
 WHERE Id = 20 AND IncludeCurrent IS NULL;

-- The sample's report group 20: the one report 20, run by job type 4 with report tasks of
-- rg_software row 1.
UPDATE sched_job_types SET report_software_id = 1 WHERE job_type = 4;
INSERT INTO Job_Group (Id, UserId, Name) VALUES (20, 10, 'Sample report group') ON CONFLICT DO NOTHING;
INSERT INTO JOB_GROUP_ITEM (ID, GROUP_ID, DOCUMENT_ID, ORDINAL) VALUES (20, 20, 20, 1) ON CONFLICT DO NOTHING;

-- The group's second report: a configuration report (the scenario report "Frame Gain
-- Differential" over cells 101 and 102), run by the configuration report program through
-- scripts/vrqrun (rg_software row 3). Its scenario 13 lists ECP 2-21 (Traffic context, use
-- 'R', the program's default), under system 2 and the parent of the two cells;
-- the frame gain rows of the cells and the ECP's load time are the configuration it reads.
INSERT INTO rg_software (id, program, report_type) VALUES (3, 'vrqrun', 'CFG')
    ON CONFLICT (id) DO UPDATE SET program = EXCLUDED.program, report_type = EXCLUDED.report_type;
INSERT INTO cvn_entity (entity_id, entity_name) VALUES (40, 'System'), (41, 'ECP') ON CONFLICT DO NOTHING;
INSERT INTO cvn_entity_context (entity_id, context_id, parent_entity_id)
    SELECT v.entity, 1, v.parent FROM (VALUES (40, NULL::integer), (41, 40)) v (entity, parent)
    WHERE NOT EXISTS (SELECT 1 FROM cvn_entity_context c WHERE c.entity_id = v.entity AND c.context_id = 1);
INSERT INTO cvn_instance (instance_id, entity_id, instance_name, label)
    VALUES (500, 40, 'Sys B', 'System 2'), (521, 41, 'ECP 21/B', 'ECP 2-21') ON CONFLICT DO NOTHING;
INSERT INTO cvn_instance_context (instance_id, context_id, entity_id, parentinstance_id, fullkey, localkey)
    VALUES (500, 1, 40, NULL, '2', '2'), (521, 1, 41, 500, '2-21', '21')
    ON CONFLICT DO NOTHING;
-- Cells 101 and 102 already have their one dictionary row (scenarios.sql, context 2): they
-- get ECP 2-21 as their parent there.
UPDATE cvn_instance_context SET parentinstance_id = 521 WHERE instance_id IN (101, 102) AND parentinstance_id IS NULL;
INSERT INTO cvd_loader_source (loadersource_id, loadersource_name) VALUES (9, 'CFG RAW') ON CONFLICT DO NOTHING;
INSERT INTO PM_Folder (Id, Name) VALUES (30, 'Sample configuration') ON CONFLICT DO NOTHING;
INSERT INTO PM_Scenario (Id, Name, Query_Id, folderId, Type) VALUES (13, 'Sample configuration cells', NULL, 30, 'S')
    ON CONFLICT DO NOTHING;
INSERT INTO pm_scenario_instance (scenario_id, entity_id, instance_id)
    SELECT 13, 41, 521 WHERE NOT EXISTS (SELECT 1 FROM pm_scenario_instance WHERE scenario_id = 13);
INSERT INTO hrx_cfg_ecp_load (instance_id, load_time)
    SELECT 521, '2004-03-05 06:00:00' WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_ecp_load WHERE instance_id = 521);
INSERT INTO hrx_cfg_fgdiff (system_id, ecp, cell, instance_id, fgdiff_rssu, fgdiff_db)
    SELECT 2, 21, v.cell, v.cell, v.rssu, v.db FROM (VALUES (101, 12, 1.5), (102, 18, -2.0)) v (cell, rssu, db)
    WHERE NOT EXISTS (SELECT 1 FROM hrx_cfg_fgdiff f WHERE f.instance_id = v.cell);
INSERT INTO pm_cfgtpl (id, name, category, type, entity_id)
    VALUES (30, 'Frame Gain Differential', 'Config', 'S', NULL) ON CONFLICT DO NOTHING;
INSERT INTO PM_Report (Id, Name, FileName, folderId, ScenarioId, ReportType, TemplateId, DestinationId,
                       PageSetupId, channelnumber, mapradiusscale, testchannels, equippedonly)
    VALUES (30, 'Sample frame gain', 'fgdiff_$ID.xls', 30, 13, 'CFG', 30, 20, 20, 0, 1, 'n', 'n')
    ON CONFLICT DO NOTHING;
INSERT INTO JOB_GROUP_ITEM (ID, GROUP_ID, DOCUMENT_ID, ORDINAL) VALUES (21, 20, 30, 2) ON CONFLICT DO NOTHING;

-- The group's schedule, as a scheduling client writes it: report-group schedule 20 of user
-- 10 (its PM_Schedule row above), run every 3 minutes by schedule 4 (job type 4, its
-- sched_fk the group's schedule) from the next minute on. A start time left from an earlier
-- run is kept: the schedule monitor makes one job for the periods missed meanwhile.
INSERT INTO rg_schedule (Id, UserId, Name, ScheduleActive, RptGrpId, RunMode, FirstDateTime,
                         Periodicity, Frequency)
    VALUES (20, 10, 'Sample report group', 'Y', 20, 'S', date_trunc('minute', LOCALTIMESTAMP(0)) + interval '1 minute',
            'N', 3)
    ON CONFLICT (Id) DO NOTHING;
INSERT INTO schedule (schedule_id, job_type, start_time, period, frequency, sched_fk)
    VALUES (4, 4, date_trunc('minute', LOCALTIMESTAMP(0)) + interval '1 minute', 'N', 3, 20)
    ON CONFLICT (schedule_id) DO NOTHING;

CREATE SCHEMA IF NOT EXISTS sample_jobs;
DROP FUNCTION IF EXISTS sample_jobs.queue_report_group();
CREATE SEQUENCE IF NOT EXISTS sample_jobs.rg_schedule_seq START 1000;
-- One run of the report group now: a copy of its schedule 20 run once (RunMode 'I'), whose
-- trigger makes the whole job of type 4 (a task per report, its snapshot and software) and
-- its queue entry. Answers the job id.
CREATE OR REPLACE FUNCTION sample_jobs.schedule_report_group() RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    sid integer := nextval('sample_jobs.rg_schedule_seq');
    job integer;
BEGIN
    INSERT INTO rg_schedule (Id, FolderId, UserId, Name, ScheduleActive, ClientMachineId, RptGrpId,
                             OvrScenarioId, OvrDTScopeId, OvrDestinationId, RunMode, FirstDateTime)
    SELECT sid, s.FolderId, s.UserId, s.Name, 'Y', s.ClientMachineId, s.RptGrpId,
           s.OvrScenarioId, s.OvrDTScopeId, s.OvrDestinationId, 'I', LOCALTIMESTAMP(0)
      FROM rg_schedule s WHERE s.Id = 20;
    SELECT job_id INTO job FROM active_job WHERE schedule_id = sid AND job_type = 4;
    RETURN job;
END
$$;
