-- The report group processor: the report programs a report task can run. A task row of
-- active_task names its program by software_id. maxprocesssize is a percentage of the
-- physical memory, maxrunduration seconds; 0 (or NULL) means no limit.
CREATE TABLE IF NOT EXISTS rg_software (
    id             integer PRIMARY KEY,
    program        varchar(1024) NOT NULL,
    maxprocesssize integer DEFAULT 0,
    maxrunduration integer DEFAULT 0
);
-- The report type (PM_Report.ReportType) whose tasks the program runs in a report-group
-- job; a report of a type no row names runs on its job type's report_software_id.
ALTER TABLE rg_software ADD COLUMN IF NOT EXISTS report_type varchar(30);

-- Report groups and their items (the reports a group runs, in ordinal order).
CREATE SEQUENCE IF NOT EXISTS job_group_seq;
CREATE SEQUENCE IF NOT EXISTS JOB_GROUP_ITEM_SEQ;
CREATE TABLE IF NOT EXISTS Job_Group (
    Id          integer PRIMARY KEY,
    FolderId    integer,
    UserId      integer,
    Name        varchar(255),
    Description varchar(1024),
    Group_Type  integer
);
CREATE TABLE IF NOT EXISTS JOB_GROUP_ITEM (
    ID          integer PRIMARY KEY,
    GROUP_ID    integer NOT NULL,
    DOCUMENT_ID integer NOT NULL,
    ORDINAL     integer
);
