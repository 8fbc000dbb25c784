-- The sample's report group: one report-group job of task 20 (reports.sql), run by the
-- task manager through rgz, whose server task sends the report to the report data server
-- (rs, the reportmaker plug-in). The report definition rgz reads: PM_Report 20 (the
-- task's Sched_Task_Fk), its template of CALLS and DROPS on entity 10, an hourly report
-- spec row, an output to file, the schedule row 20 of user 10. Load after
-- reports.sql. Re-runnable; sample_jobs.queue_report_group() makes and queues one job.

-- rg_software row 1: the report generator behind rs (a server task of rgz).
INSERT INTO rg_software (id, program) VALUES (1, 'reportmaker')
    ON CONFLICT (id) DO UPDATE SET program = EXCLUDED.program;
-- Job type 4: the report group program rgz with the sample's dependency entity
-- (scripts/rgzsample, found on PATH).
INSERT INTO sched_job_types (job_type, command) VALUES (4, 'rgzsample')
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

CREATE SCHEMA IF NOT EXISTS sample_jobs;
-- One report-group job of task 20 queued for the task manager (job type 4, schedule row
-- 20): the task of an earlier job is moved to this one. Answers the job id.
CREATE OR REPLACE FUNCTION sample_jobs.queue_report_group() RETURNS integer
LANGUAGE plpgsql AS $$
DECLARE
    new_job integer := nextval('active_job_seq');
BEGIN
    INSERT INTO active_job (job_id, job_time, Sched_FK, schedule_id, job_type)
    VALUES (new_job, LOCALTIMESTAMP(0), 20, NULL, 4);
    DELETE FROM active_task WHERE task_id = 20;
    INSERT INTO active_task (task_id, job_id, Sched_Task_Fk, software_id) VALUES (20, new_job, 20, 1);
    UPDATE RG_TaskList SET jobid = new_job WHERE Id = 20;
    PERFORM active.enqueue(4, NULL, new_job, 20, 0, 20);
    RETURN new_job;
END
$$;
