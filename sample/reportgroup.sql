-- The sample's report group: group 20 of report 20, run by the task manager through rgz,
-- whose server task sends the report to the report data server (rs, the reportmaker
-- plug-in). The report definition rgz reads: PM_Report 20 (the task's Sched_Task_Fk), its
-- template of CALLS and DROPS on entity 10, an hourly report spec row, an output to file.
-- Load after reports.sql. Re-runnable; sample_jobs.schedule_report_group() adds a
-- report-group schedule row run once, whose job the schedule's trigger makes and queues.

-- rg_software row 1: the report generator behind rs (a server task of rgz).
INSERT INTO rg_software (id, program) VALUES (1, 'reportmaker')
    ON CONFLICT (id) DO UPDATE SET program = EXCLUDED.program;
-- Job type 4: the report group program rgz with the sample's dependency entity
-- (scripts/rgzsample, found on PATH), registered with the process manager of PM_PORT
-- (cvpm's status table lists it with its job while it runs).
INSERT INTO sched_job_types (job_type, command) VALUES (4, 'rgzsample -cvpm ${PM_PORT}')
    ON CONFLICT (job_type) DO UPDATE SET command = EXCLUDED.command;

INSERT INTO pm_user (id, name) VALUES (10, 'telvora') ON CONFLICT DO NOTHING;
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

CREATE SCHEMA IF NOT EXISTS sample_jobs;
DROP FUNCTION IF EXISTS sample_jobs.queue_report_group();
CREATE SEQUENCE IF NOT EXISTS sample_jobs.rg_schedule_seq START 1000;
-- One run of the report group: a report-group schedule row run once (RunMode 'I'), which
-- makes the job of type 4, its task of report 20 and its queue entry. Answers the job id.
CREATE OR REPLACE FUNCTION sample_jobs.schedule_report_group() RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    sid integer := nextval('sample_jobs.rg_schedule_seq');
BEGIN
    INSERT INTO rg_schedule (Id, UserId, Name, ScheduleActive, RptGrpId, RunMode, FirstDateTime)
    VALUES (sid, 10, 'Sample report group', 'Y', 20, 'I', LOCALTIMESTAMP(0));
    RETURN (SELECT job_id FROM active_job WHERE schedule_id = sid AND job_type = 4);
END
$$;
