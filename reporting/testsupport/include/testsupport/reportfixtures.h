// Report-definition rows of the test database shared by the tests of the report libraries:
// SQL statements run in order on a fresh test database.
#pragma once

namespace tvtest {

// Task 42 of job 7 runs report 5; the task's snapshot (RG_TaskList 42) differs from the
// live report in scenario, report type, destination, page set-up and scope.
inline const char* const taskDefinitionFixture[] = {
    "DELETE FROM active_task",
    "DELETE FROM active_job",
    "DELETE FROM PM_Schedule",
    "DELETE FROM pm_user",
    "DELETE FROM PM_Report",
    "DELETE FROM RG_TaskList",
    "DELETE FROM PM_ReportSpec",
    "DELETE FROM PM_Template",
    "DELETE FROM PM_TemplateField",
    "DELETE FROM PM_Filter",
    "DELETE FROM PM_Scenario",
    "DELETE FROM cvn_context",
    "DELETE FROM PM_GroupBy",
    "DELETE FROM cv_frequency",
    "DELETE FROM PM_Destination",
    "DELETE FROM PM_PageSetup",
    "DELETE FROM PM_FileFormat",
    "DELETE FROM PM_DimensionType",
    "DELETE FROM PM_PABH",
    "DELETE FROM RG_SNAP_REPORT_ATTR",
    "DELETE FROM PM_DTScope",
    "DELETE FROM PM_Calendar",
    "DELETE FROM PM_Holidays",
    "DELETE FROM PM_HourRange",
    "DELETE FROM PM_BusyHour",
    "DELETE FROM PM_Folder",
    "DELETE FROM cvd_dict_name",
    "DELETE FROM cvd_field_def",
    "DELETE FROM cvn_entity",
    "INSERT INTO active_job (job_id, job_time, tzregion, Sched_FK) VALUES (7, '2024-03-01 "
    "10:30:00', 'US/Central', 3)",
    "INSERT INTO active_task (task_id, job_id, Sched_Task_Fk) VALUES (42, 7, 5), (43, 7, 5)",
    "INSERT INTO PM_Schedule VALUES (3, 11)",
    "INSERT INTO pm_user (id, name) VALUES (11, 'alice')",
    "INSERT INTO PM_Folder VALUES (100, 'Public', NULL), (101, 'Traffic', 100), (102, 'Scenarios', "
    "100)",
    "INSERT INTO PM_Report VALUES (5, 'Cell traffic', 'celltraffic.csv', 101, 1, 'Live', 8, 20, "
    "30, 31, 60)",
    "INSERT INTO RG_TaskList (Id, ScenarioId, ReportType, ReportSpecId, TemplateId, DestinationId, "
    "PageSetupId,"
    " DTScopeId) VALUES (42, 2, 'Traffic', 9, 20, 32, 33, 61)",
    "INSERT INTO PM_ReportSpec (Id, ReportKind, DoIndividual, DoSummary, DoMissingData, DoStored, "
    "RangeMin,"
    " RangeMax, groupById, busyHourId, dimensionTypeId, cluster_entity_id) VALUES"
    " (8, 'T', 'N', 'N', 'N', 'N', 1, 1, 2, NULL, NULL, NULL), (9, 'T', 'Y', 'N', 'N', 'N', 1, 5, "
    "1, 17, 1, 3)",
    "INSERT INTO PM_GroupBy VALUES (1, 'Network Element and Hour', 1), (2, 'Network Element and "
    "Day', 2)",
    "INSERT INTO cv_frequency (frequency_id, tag, seconds) VALUES (1, 'H', 3600), (2, 'D', NULL)",
    "INSERT INTO cvn_context (context_id, context_use) VALUES (1, 'R'), (2, 'U')",
    "INSERT INTO PM_Scenario VALUES (1, 'Live scenario', 'q1', NULL), (2, 'Busy cells', 'q2', 102)",
    "INSERT INTO PM_Template VALUES (20, 'Cell template', 3, 101)",
    "INSERT INTO cvn_entity VALUES (3, 'Cell')",
    "INSERT INTO cvd_field_def (field_id, entity_id) VALUES (45, 3), (46, 3)",
    "INSERT INTO cvd_dict_name (field_id, namespace_id, name, report_header, report_header2) VALUES"
    " (45, 0, 'calls', 'Calls', 'count'), (45, 1, 'appels', NULL, NULL), (46, 0, 'drops', 'Drops', "
    "'count')",
    "INSERT INTO PM_TemplateField VALUES (20, 2, 46, 'D', 'N', NULL), (20, 1, 45, 'A', 'Y', "
    "'report_header')",
    "INSERT INTO PM_Filter VALUES (20, 1, 1, '> 10')",
    "INSERT INTO PM_FileFormat VALUES (40, 'Y', 6, 'CSV'), (41, 'N', 1, 'Text')",
    "INSERT INTO PM_Destination VALUES (30, 'Y', 'Y', 'N', ';', '/live', 41),"
    " (32, 'N', 'N', 'Y', ',', '/tmp/reports', 40)",
    "INSERT INTO PM_PageSetup VALUES (31, 'Portrait', 'None', 100, 1, 1, 'live.xsl', NULL, NULL),"
    " (33, 'Landscape', 'Fit', 80, 2, 3, '<None>', 'macro1', NULL)",
    "INSERT INTO PM_DimensionType VALUES (1, 'DABH')",
    "INSERT INTO RG_SNAP_REPORT_ATTR VALUES (42, 'NHAttemptsEntity', 0, '45'), (42, "
    "'NHAttemptsFieldID', 0, '99'),"
    " (42, 'UseReparenting', 0, 'Y'), (43, 'OtherTask', 0, 'x')",
    "INSERT INTO PM_DTScope VALUES (60, 'R', 'N', 'N', 'N', 'Y', 'N', 'Y', 'Y', 'Y', 'Y', 'Y', "
    "'Y', 'Y', 'Y', 24,"
    " 'D', 7, 'N'), (61, 'C', 'N', 'N', 'N', 'Y', 'N', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 24, "
    "'D', 0, 'N')",
    "INSERT INTO PM_Calendar VALUES (1, 61, '2024-02-27', 28800, 64800), (2, 61, '2024-02-28', "
    "36000, 43200),"
    " (3, 60, '2024-01-01', 0, 86400)",
    "INSERT INTO PM_Holidays VALUES ('2024-12-25')",
    "INSERT INTO PM_BusyHour VALUES (17, 'weekly', 'W', 3, 45, '2024-01-01', '2024-01-31', 1, 3),"
    " (18, 'plain', NULL, 5, NULL, NULL, NULL, NULL, NULL)",
    "INSERT INTO PM_HourRange VALUES (1, 17, 28800, 72000)",
};

// Task 42 of job 7 updates BH_ReportSpec row 42 ("PABH3" over busy hour 17, monthly,
// ranks 1 to 3, cluster entity 12, field 45 "Calls" of entity 3, scenario 2); the job's
// schedule 3 is its parameter row. Direct report 42 (report 5) carries the task's
// snapshot attributes.
inline const char* const bhUpdateFixture[] = {
    "DELETE FROM active_task",
    "DELETE FROM active_job",
    "DELETE FROM BH_ReportSpec",
    "DELETE FROM BH_Parameter",
    "DELETE FROM BH_Calendar",
    "DELETE FROM PM_PRODUCT_INFO",
    "DELETE FROM PM_DirectReport",
    "DELETE FROM PM_Report",
    "DELETE FROM PM_ReportSpec",
    "DELETE FROM PM_BusyHour",
    "DELETE FROM PM_Scenario",
    "DELETE FROM cvn_context",
    "DELETE FROM cv_frequency",
    "DELETE FROM RG_SNAP_REPORT_ATTR",
    "DELETE FROM PM_Holidays",
    "DELETE FROM cvd_dict_name",
    "DELETE FROM cvd_field_def",
    "INSERT INTO active_job (job_id, job_time, tzregion, Sched_FK) VALUES (7, '2024-03-01 "
    "10:30:00', 'US/Central', 3)",
    "INSERT INTO active_task (task_id, job_id) VALUES (42, 7), (43, 7)",
    "INSERT INTO BH_Parameter VALUES (3, 'Y')",
    "INSERT INTO BH_ReportSpec VALUES (42, 'PABH3', 2, 17)",
    "INSERT INTO PM_BusyHour VALUES (17, 'cell calls', 'M', 12, 45, NULL, NULL, 1, 3)",
    "INSERT INTO PM_Scenario VALUES (2, 'Busy cells', 'q2', NULL)",
    "INSERT INTO cvn_context (context_id, context_use) VALUES (1, 'R'), (2, 'U')",
    "INSERT INTO cv_frequency (frequency_id, tag, seconds) VALUES (1, 'H', 3600), (2, 'D', 86400)",
    "INSERT INTO cvd_field_def (field_id, entity_id) VALUES (45, 3), (46, 3)",
    "INSERT INTO cvd_dict_name (field_id, namespace_id, name, entity_id) VALUES"
    " (45, 0, 'Calls', 3), (45, 1, 'Appels', 3), (46, 0, 'Drops', 3)",
    "INSERT INTO PM_PRODUCT_INFO VALUES ('BusyHourTimeSlices', '24'), ('Other', '7')",
    "INSERT INTO BH_Calendar VALUES (42, '2024-02-27', 9, 17), (42, '2024-02-28', 1, 24),"
    " (43, '2024-01-01', 1, 2)",
    "INSERT INTO PM_Holidays VALUES ('2024-12-25')",
    "INSERT INTO PM_ReportSpec (Id, ReportKind) VALUES (9, 'T')",
    "INSERT INTO PM_Report (Id, Name, ReportSpecId) VALUES (5, 'Cell traffic', 9)",
    "INSERT INTO PM_DirectReport VALUES (42, 5)",
    "INSERT INTO RG_SNAP_REPORT_ATTR VALUES (42, 'ServingFieldID', 0, '45'),"
    " (42, 'ServingFieldID', 1, '46'), (42, 'OtherFieldID', 0, '999'),"
    " (42, 'UseReparenting', 0, 'Y'),"
    // Another running task's settings are not this task's.
    " (43, 'UseReparenting', 0, 'N'), (43, 'ServingFieldID', 0, '46')",
};

}  // namespace tvtest
